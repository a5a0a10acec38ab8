// tests/platform/com/registry_test.cpp: the per-user registry through its handle
// functions, against a store file in a fresh temporary directory: round trips through
// the file, case rules, deletion, sizes, changes made by another process, and keys of any
// name that the file holds kept through every save.
#include "ondrel/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/com/registry_tree.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

// A temporary directory with the registry pointed at registry.reg inside it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and directory_ is taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "ondrel-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    storePath_ = (directory_ / "registry.reg").string();
    OndrelSetRegistryPath(storePath_.c_str());
  }
  void TearDown() override {
    // The override is dropped before the directory is removed, so the registry no longer points
    // into a directory that is about to vanish.
    OndrelSetRegistryPath(nullptr);
    fs::remove_all(directory_);
  }

  // Forces the next call to read the store from the file.
  void Reload() {
    // No registry call is made between the two path changes, so this does not touch the store
    // file; it only makes the registry let go of the tree it holds for storePath_.
    OndrelSetRegistryPath((directory_ / "elsewhere.reg").c_str());
    OndrelSetRegistryPath(storePath_.c_str());
  }

  std::string FileText() const {
    // Binary mode keeps the bytes as they are, which the exact comparisons of the file's text rely
    // on.
    std::ifstream in(storePath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Replaces the file the way another writer would: a new file renamed over the old.
  void ReplaceFile(const std::string& text) const {
    const std::string temporary = storePath_ + ".new";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. The rename therefore moves a complete file into place.
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, storePath_);
  }

  fs::path directory_;
  std::string storePath_;
};

// Reads a value in two calls: the first, without a buffer, asks for the size, and the second
// fetches the data. A missing key and a missing value both give nullopt, while a value that is
// present but empty gives an empty string, so tests can tell the two apart.
std::optional<std::string> Query(HKEY root, const char* subKey, const char* valueName) {
  HKEY key = nullptr;
  if (RegOpenKey(root, subKey, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0;
  std::optional<std::string> result;
  if (RegQueryValue(key, valueName, nullptr, &size) == ERROR_SUCCESS) {
    std::string buffer(size, '?');
    if (RegQueryValue(key, valueName, buffer.data(), &size) == ERROR_SUCCESS) {
      // The reported size counts the terminating zero. For "12345" it is 6, and the string is cut
      // back to 5 characters.
      buffer.resize(size - 1);
      result = buffer;
    }
  }
  RegCloseKey(key);
  return result;
}

// Creates the key along with any missing parents, then sets one value. The result is the first
// status that is not success, so a caller sees a failed create as well as a failed set. The handle
// is closed on both outcomes of the set.
LONG Set(HKEY root, const char* subKey, const char* valueName, const char* data) {
  HKEY key = nullptr;
  const LONG status = RegCreateKey(root, subKey, &key);
  if (status != ERROR_SUCCESS) return status;
  const LONG setStatus = RegSetValue(key, valueName, data);
  RegCloseKey(key);
  return setStatus;
}

// Any failure to open counts as absent, not just ERROR_FILE_NOT_FOUND.
bool KeyExists(HKEY root, const char* subKey) {
  HKEY key = nullptr;
  if (RegOpenKey(root, subKey, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(RegistryTest, ValuesSurviveTheFileByteForByte) {
  struct Case {
    const char* name;
    const char* data;
  };
  // Each case's label doubles as its value name, so all of them sit side by side in one key. The
  // escape look-alikes hold real backslashes: the text is a backslash and an n, not a line break,
  // and it must not be decoded on the way back. The section look-alike would open a key named evil
  // if its line breaks reached the file raw.
  const Case kCases[] = {
      {"plain", "VirtualFolders Class"},
      {"empty", ""},
      {"backslashes", "C:\\dir\\file.dll"},
      {"quotes", "say \"hi\""},
      {"escape look-alikes", "\\n \\x41 \\\\"},
      {"line breaks", "one\ntwo\r\nthree\n"},
      {"tab and control bytes", "a\tb\x01\x1f\x7f"},
      {"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"invalid UTF-8", "\xFF\xFE\x80"},
      {"section look-alike", "]\n[HKEY_CLASSES_ROOT\\evil]\n@=\"x\""},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Values", c.name, c.data), ERROR_SUCCESS) << c.name;
  }
  // A null name writes the default value, and the check after the reload reads it with an empty
  // name: both stand for the same value.
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Values", nullptr, "the default"), ERROR_SUCCESS);
  // Without this the queries could be answered from the tree in memory and would say nothing about
  // the file.
  Reload();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Values", c.name), std::string(c.data));
  }
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Values", ""), "the default");
  // Shows that the section look-alike stayed data and did not turn into a key when the file was
  // parsed.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "evil"));
}

TEST_F(RegistryTest, FileHasTheRegFileShape) {
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "CLSID\\{1}\\InprocServer32", nullptr, "/lib/x.so"),
            ERROR_SUCCESS);
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "CLSID\\{1}\\InprocServer32", "ThreadingModel", "both"),
            ERROR_SUCCESS);
  // A key without values or subkeys has only its section line to keep it alive, so this one checks
  // that such a section is written and, after the reload, read.
  HKEY empty = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "CLSID\\{1}\\Programmable", &empty), ERROR_SUCCESS);
  RegCloseKey(empty);
  // The parents CLSID and {1} were created only on the way to deeper keys, yet each has a section
  // of its own. The default value is written as @ and a named value with its name in quotes.
  EXPECT_EQ(FileText(),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{1}]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32]\n"
            "@=\"/lib/x.so\"\n"
            "\"ThreadingModel\"=\"both\"\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{1}\\Programmable]\n"
            "\n");
  // Nothing but the store is left in its directory: the temporary file was renamed.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
  Reload();
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{1}\\Programmable"));
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirCase) {
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "CLSID\\{AbCd}", "ThreadingModel", "Apartment"), ERROR_SUCCESS);
  // Both the key path and the value name differ from the first call only in case, so this must
  // overwrite the data of the existing value and add nothing. The spelling from the first call is
  // the one that stays.
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "clsid\\{ABCD}", "threadingmodel", "both"), ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "cLsId\\{abcd}", "THREADINGMODEL"), "both");

  char name[64];
  ASSERT_EQ(RegEnumKey(HKEY_CLASSES_ROOT, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "CLSID");
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "clsid", &clsid), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumKey(clsid, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "{AbCd}");
  // Index 1 is already past the end, which shows that {ABCD} did not become a second key next to
  // {AbCd}.
  EXPECT_EQ(RegEnumKey(clsid, 1, name, sizeof name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(clsid);
  // The file joins the spelling of the first call with the data of the second.
  EXPECT_NE(FileText().find("\"ThreadingModel\"=\"both\""), std::string::npos);
}

TEST_F(RegistryTest, EnumerationIsInNameOrderAndReportsShortBuffers) {
  // The names are created out of order, so the expected list cannot come from the order of
  // creation. List itself comes into being as the parent of the first one.
  for (const char* name : {"beta", "Alpha", "gamma"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, (std::string("List\\") + name).c_str(), &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  HKEY list = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, "List", &list), ERROR_SUCCESS);
  char name[16];
  std::string seen;
  // The limit of 10 ends the loop even if the enumeration never reports its end, so a mistake
  // there shows up as a failed comparison and not as a hang.
  for (DWORD i = 0; RegEnumKey(list, i, name, sizeof name) == ERROR_SUCCESS && i < 10; ++i) {
    seen += std::string(name) + ",";
  }
  EXPECT_EQ(seen, "Alpha,beta,gamma,");
  EXPECT_EQ(RegEnumKey(list, 0, name, 5), ERROR_MORE_DATA);  // "Alpha" needs 6
  EXPECT_EQ(RegEnumKey(list, 0, name, 6), ERROR_SUCCESS);
  RegCloseKey(list);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "List"));  // the roots are separate trees
}

TEST_F(RegistryTest, QueryReportsTheSizeItNeeds) {
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Sized", nullptr, "12345"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "Sized", &key), ERROR_SUCCESS);
  char buffer[8] = "xxxxxxx";
  // The data is five characters and a terminating zero, so a capacity of 5 is one byte short. The
  // call then puts the needed 6 into size.
  DWORD size = 5;
  EXPECT_EQ(RegQueryValue(key, nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(buffer, "xxxxxxx");  // nothing copied when it does not fit
  size = 6;
  EXPECT_EQ(RegQueryValue(key, "", buffer, &size), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "12345");
  EXPECT_EQ(RegQueryValue(key, "missing", buffer, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size pointer is refused, since the call has no way to learn how much fits.
  EXPECT_EQ(RegQueryValue(key, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Tree\\a\\b", "v", "1"), ERROR_SUCCESS);
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Tree\\c", nullptr, "2"), ERROR_SUCCESS);
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Tree", "top", "3"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "Tree\\a"), ERROR_ACCESS_DENIED);  // has a subkey
  // The key still holds the value v. Values do not stop a delete; only subkeys do, as the refusal
  // above shows.
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "Tree\\a\\b"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "Tree\\a\\b"), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Tree\\a"));

  HKEY tree = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "Tree", &tree), ERROR_SUCCESS);
  // The value was set as "top", so this delete has to match without regard to case. The second
  // delete then finds nothing, which shows that it was the same value.
  EXPECT_EQ(RegDeleteValue(tree, "TOP"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(tree, "top"), ERROR_FILE_NOT_FOUND);
  // Builds two levels under a again while the handle tree stays open. The tree delete must remove
  // them all at once, where RegDeleteKey would refuse.
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Tree\\a\\deep\\deeper", nullptr, "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(tree, "A"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Tree\\a"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Tree\\c"));
  EXPECT_EQ(RegDeleteTree(tree, "a"), ERROR_FILE_NOT_FOUND);

  // Without a subkey the tree delete empties the key and keeps it.
  EXPECT_EQ(RegDeleteTree(tree, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Tree"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Tree\\c"));

  // A handle whose key went away says so.
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "Tree"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValue(tree, nullptr, "x"), ERROR_KEY_DELETED);
  RegCloseKey(tree);
  // A null subkey names the key of the handle itself, and a root cannot be deleted.
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, nullptr), ERROR_ACCESS_DENIED);

  // Repeats the check against the file, so the deletion is known to have been saved and not just
  // made in memory.
  Reload();
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Tree"));
}

TEST_F(RegistryTest, RefusesBadHandlesAndArguments) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "K", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // key still holds the old handle value, as closing cannot clear the caller's variable. Closing
  // it again or querying through it has to be recognised as invalid.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValue(key, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValue(nullptr, nullptr, "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "K", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "bad\nname", &key), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "v", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "missing\\key", &key), ERROR_FILE_NOT_FOUND);
  // key held the closed handle earlier in the test, so null here shows that a failed call clears
  // its output.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ChangesByAnotherProcessAreSeen) {
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Shared", nullptr, "before"), ERROR_SUCCESS);
  // Makes sure that this process has the old value loaded before the child changes the file;
  // otherwise the later query could pass simply by reading the file for the first time.
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Shared", nullptr), "before");

  // The child gets a copy of this process's memory, so its changes can reach the parent only
  // through the store file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = Set(HKEY_CLASSES_ROOT, "Shared", nullptr, "after") == ERROR_SUCCESS &&
                    Set(HKEY_CLASSES_ROOT, "Shared\\New", "n", "1") == ERROR_SUCCESS;
    // _exit ends the child without returning into the test framework. A normal return would run
    // TearDown in the child and delete the directory the parent is still using.
    _exit(ok ? 0 : 1);
  }
  ASSERT_EQ(ondrel::test::WaitForChild(child, 10000), 0);

  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Shared", nullptr), "after");
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Shared\\New", "n"), "1");
}

TEST_F(RegistryTest, HandEditedFileIsReadLeniently) {
  ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Old", nullptr, "gone soon"), ERROR_SUCCESS);
  // The text mixes what must be read with what must be skipped. The byte order mark, the CRLF line
  // ends, the comment and the blanks after "yes" do no harm. The dword line and the string without
  // a closing quote are dropped one by one, and Kept, which follows them, is still read. The
  // section with a leading minus creates no key, and its value line goes nowhere.
  ReplaceFile(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CLASSES_ROOT\\Kestova.Thing\\CLSID]\r\n"
      "@=\"{42}\"\r\n"
      "\"Count\"=dword:00000001\r\n"
      "\"Broken\"=\"no end\r\n"
      "\"Kept\"=\"yes\"  \r\n"
      "[-HKEY_CLASSES_ROOT\\Deleted]\r\n"
      "@=\"ignored\"\r\n");
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Kestova.Thing\\CLSID", nullptr), "{42}");
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Kestova.Thing\\CLSID", "Kept"), "yes");
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Kestova.Thing\\CLSID", "Count"), std::nullopt);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Kestova.Thing\\CLSID", "Broken"), std::nullopt);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Deleted"));
  // Old was saved before the file was replaced. Its absence shows that the new file takes the
  // place of the loaded tree and is not merged into it.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Old"));
}

TEST_F(RegistryTest, KeysOfEveryNameInTheFileOutliveEverySave) {
  ReplaceFile(
      "Windows Registry Editor Version 5.00\n\n"
      "[\\-\x01]\n@=\"hidden root\"\n\n"
      "[HKEY_CLASSES_ROOT\\a\x01b]\n@=\"raw byte\"\n\n");
  // Two rounds are needed: the second save starts from a tree parsed from the first save's output,
  // so a name written in a form that does not load back would be lost by then.
  for (const char* data : {"first save", "second save"}) {
    ASSERT_EQ(Set(HKEY_CLASSES_ROOT, "Other", nullptr, data), ERROR_SUCCESS);
    Reload();
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, "Other", nullptr), data);
  }
  ondrel::com::RegistryKey stored = ondrel::com::ParseRegistry(FileText());
  // This root is none of the predefined handles, so the test parses the file itself and looks the
  // key up by path. The backslash before the minus in the file makes the minus part of the name
  // and not a deletion mark.
  const ondrel::com::RegistryKey* hidden = ondrel::com::FindRegistryKey(stored, {"-\x01"});
  ASSERT_NE(hidden, nullptr) << FileText();
  EXPECT_EQ(hidden->values.at(""), "hidden root");
  const ondrel::com::RegistryKey* raw =
      ondrel::com::FindRegistryKey(stored, {"HKEY_CLASSES_ROOT", "a\x01b"});
  ASSERT_NE(raw, nullptr) << FileText();
  EXPECT_EQ(raw->values.at(""), "raw byte");
}

TEST_F(RegistryTest, FailedWriteLeavesNoChangeBehind) {
  // A store below a regular file can never be written.
  std::ofstream(directory_ / "plain-file") << "x";
  const std::string unwritable = (directory_ / "plain-file" / "registry.reg").string();
  OndrelSetRegistryPath(unwritable.c_str());
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "Never", &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegSetValue(HKEY_CLASSES_ROOT, "v", "x"), ERROR_ACCESS_DENIED);
  // The failed create must not linger in memory either, or later calls would see a key that was
  // never saved.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Never"));
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, nullptr, "v"), std::nullopt);
}

TEST_F(RegistryTest, DefaultLocationFollowsXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The text is copied before the variable is changed, because setenv may invalidate the pointer
  // that getenv returned.
  const std::optional<std::string> savedText =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_DATA_HOME", directory_.c_str(), 1);
  // A null path selects the default location. The checks from here on use EXPECT, so a failed one
  // does not skip the code at the end that restores the environment.
  OndrelSetRegistryPath(nullptr);
  EXPECT_EQ(Set(HKEY_CLASSES_ROOT, "Located", nullptr, "here"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(directory_ / "ondrel" / "registry.reg"));

  // A relative XDG_DATA_HOME does not count; the store moves under $HOME.
  const char* savedHome = std::getenv("HOME");
  const std::string homeText = savedHome ? savedHome : "";
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  setenv("HOME", (directory_ / "home").c_str(), 1);
  // The path function is not called again after the variables change, so the location must be
  // worked out anew. Located lies in the earlier store and is therefore not found.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Located"));
  EXPECT_EQ(Set(HKEY_CLASSES_ROOT, "AtHome", nullptr, "yes"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(directory_ / "home" / ".local" / "share" / "ondrel" / "registry.reg"));

  // The environment belongs to the whole process, so both variables go back to their old text, or
  // are removed if they were not set, before other tests run.
  if (savedHome)
    setenv("HOME", homeText.c_str(), 1);
  else
    unsetenv("HOME");
  if (savedText)
    setenv("XDG_DATA_HOME", savedText->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(RegistryTree, SerializeThenParseGivesTheSameTree) {
  using ondrel::com::RegistryKey;
  RegistryKey top;
  bool created = false;
  RegistryKey& deep =
      ondrel::com::CreateRegistryKey(top, {"HKEY_CLASSES_ROOT", "a [1]", "b"}, &created);
  EXPECT_TRUE(created);
  deep.values[""] = "d";
  deep.values["x=y"] = "\"@\"";
  top.subkeys["HKEY_CURRENT_USER"] = std::make_unique<RegistryKey>();
  top.subkeys["HKEY_CURRENT_USER"]->values["rootValue"] = "r";
  const std::string text = ondrel::com::SerializeRegistry(top);
  RegistryKey parsed = ondrel::com::ParseRegistry(text);
  // Comparing a second serialization covers the whole tree, including the value held directly by
  // the HKEY_CURRENT_USER root, which is not looked up below.
  EXPECT_EQ(ondrel::com::SerializeRegistry(parsed), text);
  RegistryKey* found = ondrel::com::FindRegistryKey(parsed, {"hkey_classes_root", "A [1]", "B"});
  ASSERT_NE(found, nullptr);
  // The value was stored as "x=y". The map must treat "X=Y" as the same name, since operator[]
  // would otherwise insert an empty string and the comparison would fail.
  EXPECT_EQ(found->values["X=Y"], "\"@\"");
}

}  // namespace
