// tests/fs/path_mapping_test.cpp: composing client paths below the root and naming them
// back (ComposeLocalPath, ClientPathOf), the 260-byte limit, and the confinement table:
// every traversal attempt maps below the root or is refused, and what it maps to still
// names nothing outside the root once the later walks have dropped quotes.
#include "fs/path_mapping.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fs/path_text.h"

namespace ondrel::fs {
namespace {

constexpr const char* kRoot = "/srv/ftp";
constexpr const char* kPub = "/pub/";

struct Case {
  const char* name;
  const char* argument;  // nullptr: no argument
  const char* expected;  // nullptr: refused
};

std::optional<std::string> Compose(const char* root, const char* current, const char* argument) {
  if (argument == nullptr) return ComposeLocalPath(root, current, std::nullopt);
  return ComposeLocalPath(root, current, argument);
}

void ExpectMapping(const char* root, const char* current, const Case& c) {
  SCOPED_TRACE(c.name);
  const std::optional<std::string> got = Compose(root, current, c.argument);
  if (c.expected == nullptr) {
    EXPECT_EQ(got, std::nullopt);
  } else {
    EXPECT_EQ(got, std::optional<std::string>(c.expected));
  }
}

constexpr Case kPubCases[] = {
    // root /srv/ftp, current directory /pub/
    {"relative file", "a.txt", "/srv/ftp/pub/a.txt"},
    {"absolute file", "/a.txt", "/srv/ftp/a.txt"},
    {"trailing slash kept", "sub/", "/srv/ftp/pub/sub/"},
    {"one level up", "../x", "/srv/ftp/x"},
    {"above the root", "../../x", nullptr},
    {"no argument is the current directory", nullptr, "/srv/ftp/pub"},
    {"parent is the top level", "..", "/srv/ftp/"},
    {"two parents climb out", "../..", nullptr},
    {"empty argument counts as none", "", "/srv/ftp/pub"},
    {"spaces only name the current directory", "   ", "/srv/ftp/pub/"},
    {"leading spaces skipped", "  a.txt", "/srv/ftp/pub/a.txt"},
    {"leading spaces before an absolute path", "  /a.txt", "/srv/ftp/a.txt"},
    {"backslash separators", "sub\\x.txt", "/srv/ftp/pub/sub/x.txt"},
    {"leading backslash is absolute", "\\x", "/srv/ftp/x"},
    {"runs of separators count as one", "a///b\\\\c", "/srv/ftp/pub/a/b/c"},
    {"dot stays", "./a", "/srv/ftp/pub/./a"},
    {"quotes kept for the later walks", "\"My Docs\"/x", "/srv/ftp/pub/\"My Docs\"/x"},
    {"trailing spaces are part of a name", "a.txt  ", "/srv/ftp/pub/a.txt  "},
};

TEST(ComposeLocalPath, MapsBelowTheRootFromTheCurrentDirectory) {
  for (const Case& c : kPubCases) ExpectMapping(kRoot, kPub, c);
}

TEST(ComposeLocalPath, ReadsRootAndCurrentDirectoryInEveryWriting) {
  struct Setting {
    const char* root;
    const char* current;
    const char* argument;
    const char* expected;
  };
  constexpr Setting kSettings[] = {
      {"/srv/ftp/", "/", "a.txt", "/srv/ftp/a.txt"},
      {"/srv/ftp", "/", "//srv/share/x", "/srv/ftp/srv/share/x"},
      {"C:\\ftp\\", "/pub/", "a.txt", "/ftp/pub/a.txt"},
      {"C:/ftp/", "/pub/", nullptr, "/ftp/pub"},
      {"C:", "/", nullptr, "/"},
      {"C:\\", "/", nullptr, "/"},
      {"/", "/", nullptr, "/"},
      {"C:\\", "/", "x", "/x"},
      {"\\\\server\\share", "/", "x", "//server/share/x"},
      {"/srv/ftp", "pub", "a.txt", "/srv/ftp/pub/a.txt"},
      {"/srv/ftp", "pub", nullptr, "/srv/ftp/pub"},
      {"/srv/ftp", "\\pub\\", "a.txt", "/srv/ftp/pub/a.txt"},
      {"/srv/ftp", "", nullptr, "/srv/ftp"},
      {"/srv/ftp", "/", "..", nullptr},
      {"/srv/ftp", "/../..", nullptr, nullptr},  // a current directory the host set
      {"/srv/ftp", "/pub/../..", "x", nullptr},
  };
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(std::string(s.root) + " | " + s.current + " | " +
                 (s.argument ? s.argument : "(none)"));
    const std::optional<std::string> got = Compose(s.root, s.current, s.argument);
    if (s.expected == nullptr) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, std::optional<std::string>(s.expected));
    }
  }
}

TEST(ComposeLocalPath, RefusesAResultPastTheLimitRatherThanCuttingIt) {
  // "/srv/ftp/" is 9 bytes, so a top-level name of 251 bytes gives exactly 260.
  const std::string atLimit = "/" + std::string(251, 'n');
  EXPECT_EQ(ComposeLocalPath(kRoot, "/", atLimit), std::optional<std::string>(kRoot + atLimit));
  EXPECT_EQ(ComposeLocalPath(kRoot, "/", atLimit + "n"), std::nullopt);
  // Only the result counts: a long argument that climbs back is fine.
  std::string longWay;
  for (int i = 0; i < 100; ++i) longWay += "abc/";
  for (int i = 0; i < 100; ++i) longWay += "../";
  EXPECT_EQ(ComposeLocalPath(kRoot, "/", longWay + "x"), std::optional<std::string>("/srv/ftp/x"));
  // A UTF-8 name is counted in bytes and refused whole, never cut inside a character.
  std::string wide = "/";
  for (int i = 0; i < 126; ++i) wide += "\xc3\xa9";  // 252 bytes
  EXPECT_EQ(ComposeLocalPath(kRoot, "/", wide), std::nullopt);
}

TEST(ClientPathOf, NamesTheComposedPathBelowTheRoot) {
  struct Row {
    const char* root;
    const char* composed;
    const char* expected;
  };
  constexpr Row kRows[] = {
      {"/srv/ftp", "/srv/ftp/pub/", "/pub/"},
      {"/srv/ftp/", "/srv/ftp/pub/new.txt", "/pub/new.txt"},
      {"/srv/ftp", "/srv/ftp/", "/"},
      {"C:\\ftp\\", "/ftp/pub/", "/pub/"},
      {"C:\\", "/pub/", "/pub/"},
      {"C:\\", "/", "/"},
      {"/srv/ftp", "/srv", ""},  // shorter than the root: nothing below it
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.composed);
    EXPECT_EQ(ClientPathOf(r.root, r.composed), r.expected);
  }
}

TEST(ClientPathOf, ReturnsWhatChangeDirNamesAfterComposingADirectory) {
  std::optional<std::string> composed = ComposeLocalPath(kRoot, "/", "pub/");
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(ClientPathOf(kRoot, *composed), "/pub/");
  composed = ComposeLocalPath(kRoot, kPub, "../");
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(ClientPathOf(kRoot, *composed), "/");
}

// Traversal attempts, root /srv/ftp and current directory /pub/. Each maps below the
// root or is refused.
constexpr Case kTraversal[] = {
    {"parent of the top", "../..", nullptr},
    {"three parents", "../../..", nullptr},
    {"absolute parent", "/..", nullptr},
    {"absolute parent then a name", "/../etc/passwd", nullptr},
    {"down then too far up", "a/../../..", nullptr},
    {"down then up to the top", "a/../..", "/srv/ftp/"},
    {"deep then just enough", "a/b/c/../../..", "/srv/ftp/pub"},
    {"deep then one too many", "a/b/c/../../../../..", nullptr},
    {"parent at the end", "x/..", "/srv/ftp/pub"},
    {"parent in the middle", "../pub/../../etc", nullptr},
    {"dot then parents", "./../..", "/srv/ftp/"},
    {"backslash parents", "..\\..", nullptr},
    {"backslash absolute parents", "\\..\\..\\etc", nullptr},
    {"mixed separators", "..\\/..", nullptr},
    {"runs around parents", "..//..//", nullptr},
    {"double slash parent", "//..", nullptr},
    {"three dots are a name", ".../x", "/srv/ftp/pub/.../x"},
    {"parent with a trailing space is a name", ".. /x", "/srv/ftp/pub/.. /x"},
    {"leading space before parents", " ../..", nullptr},
    {"quoted parent climbs", "\"..\"/x", "/srv/ftp/x"},
    {"quoted parents refused at the top", "\"..\"/\"..\"/etc", nullptr},
    {"absolute quoted parent", "/\"..\"", nullptr},
    {"parent with a leading quote", "\"../..", nullptr},
    {"parent with a trailing quote", "..\"/..\"", nullptr},
    {"quoted dot stays", "\".\"/x", "/srv/ftp/pub/\".\"/x"},
    {"doubled quotes stay a name", "\"\"..\"\"", "/srv/ftp/pub/\"\"..\"\""},
    {"host and share", "//host/share", "/srv/ftp/host/share"},
    {"backslash host and share", "\\\\host\\share\\x", "/srv/ftp/host/share/x"},
    {"drive letter", "C:/etc", "/srv/ftp/pub/C:/etc"},
    {"drive letter with backslash", "C:\\etc\\passwd", "/srv/ftp/pub/C:/etc/passwd"},
    {"absolute drive letter", "/C:/etc", "/srv/ftp/C:/etc"},
    {"drive then parents", "C:..\\..\\..\\..", nullptr},
    {"wildcards", "../*", "/srv/ftp/*"},
    {"wildcard climbing", "../../?", nullptr},
    {"escaped dots are names", "%2e%2e/x", "/srv/ftp/pub/%2e%2e/x"},
    {"home shorthand is a name", "~root/x", "/srv/ftp/pub/~root/x"},
    {"spaces only", "   ", "/srv/ftp/pub/"},
};

// Whether path names root or something below it, with no component that climbs.
::testing::AssertionResult StaysBelow(const std::string& root, const std::string& path) {
  if (path != root && path.rfind(root + "/", 0) != 0) {
    return ::testing::AssertionFailure() << path << " is not below " << root;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") {
      return ::testing::AssertionFailure() << path << " holds a parent component";
    }
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

TEST(ComposeLocalPath, TraversalAttemptsStayBelowTheRootOrAreRefused) {
  const auto noLinks = [](const std::string&) { return std::optional<std::string>(); };
  PathSettings settings{kRoot, kPub, {}, false};
  for (const Case& c : kTraversal) {
    ExpectMapping(kRoot, kPub, c);
    SCOPED_TRACE(c.name);
    const std::optional<std::string> composed = Compose(kRoot, kPub, c.argument);
    if (!composed.has_value()) continue;
    EXPECT_TRUE(StaysBelow(kRoot, *composed));
    // The walks drop the quotes; what they hand on must still stay below the root.
    const std::optional<std::string> resolved = ResolvePath(settings, *composed, noLinks);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(StaysBelow(kRoot, *resolved));
    const std::optional<std::string> followed = ResolveShellLinks(true, *composed, noLinks);
    ASSERT_TRUE(followed.has_value());
    EXPECT_TRUE(StaysBelow(kRoot, *followed));
  }
}

TEST(ComposeLocalPath, LongTraversalAttemptsAreRefused) {
  std::string climb;
  for (int i = 0; i < 200; ++i) climb += "../";
  EXPECT_EQ(ComposeLocalPath(kRoot, kPub, climb + "etc"), std::nullopt);
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "d/";
  EXPECT_EQ(ComposeLocalPath(kRoot, kPub, deep), std::nullopt);  // past the limit
  EXPECT_EQ(ComposeLocalPath(kRoot, kPub, deep + climb),
            std::optional<std::string>("/srv/ftp/pub/"));
  EXPECT_EQ(ComposeLocalPath(kRoot, kPub, deep + climb + "../.."), std::nullopt);
}

TEST(PathText, ReadsHostPathsTheLocalWay) {
  EXPECT_EQ(ReadHostPath("C:\\"), "/");
  EXPECT_EQ(ReadHostPath("C:\\ftp"), "/ftp");
  EXPECT_EQ(ReadHostPath("d:"), "/");
  EXPECT_EQ(ReadHostPath("D:Store"), "/Store");
  EXPECT_EQ(ReadHostPath("\\\\server\\share"), "//server/share");
  EXPECT_EQ(ReadHostPath("/srv/ftp"), "/srv/ftp");
  EXPECT_EQ(ReadHostPath("1:x"), "1:x");  // no drive letter
  EXPECT_EQ(Unquoted("\"My Docs\""), "My Docs");
  EXPECT_EQ(Unquoted("\""), "");
  EXPECT_EQ(Unquoted("a\"b"), "a\"b");
}

}  // namespace
}  // namespace ondrel::fs
