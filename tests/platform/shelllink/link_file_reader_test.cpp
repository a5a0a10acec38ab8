// tests/platform/shelllink/link_file_reader_test.cpp: the shell link file reader over bytes
// from the test writer: the layouts it must read, every truncation, patched lengths and
// offsets that point outside the file or the block, random damage, and the reading of Windows
// paths as POSIX paths.
#include "platform/shelllink/link_file_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/shelllink/link_file_writer.h"

namespace ondrel::shelllink {
namespace {

using ondrel::testing::LinkFileBytes;
using ondrel::testing::LinkFileLayout;
using ondrel::testing::PatchU16;
using ondrel::testing::PatchU32;
using ondrel::testing::WriteLinkFile;

std::optional<std::string> Read(const std::vector<unsigned char>& bytes) {
  return ReadLinkFilePath(std::span<const unsigned char>(bytes.data(), bytes.size()));
}

struct ValidCase {
  const char* name;
  LinkFileLayout layout;
  const char* expected;
};

std::vector<ValidCase> ValidCases() {
  std::vector<ValidCase> cases;
  cases.push_back({"8-bit base path", {}, "C:\\ftp\\docs"});
  LinkFileLayout layout;
  layout.withIdList = true;
  cases.push_back({"behind a target ID list", layout, "C:\\ftp\\docs"});
  layout = {};
  layout.basePath = "C:\\ftp\\";
  layout.suffix = "pub\\a.txt";
  cases.push_back({"base path and suffix", layout, "C:\\ftp\\pub\\a.txt"});
  layout.basePath = "C:\\ftp";
  cases.push_back({"suffix joined by a backslash", layout, "C:\\ftp\\pub\\a.txt"});
  layout = {};
  layout.unicode = true;
  layout.basePath =
      "D:\\Donn\xc3\xa9"
      "es";
  layout.ansiBasePath = "D:\\Donn?es";
  cases.push_back({"UTF-16 base path wins", layout,
                   "D:\\Donn\xc3\xa9"
                   "es"});
  layout.withIdList = true;
  layout.suffix = "x";
  layout.withName = false;
  cases.push_back({"UTF-16 with ID list and suffix", layout,
                   "D:\\Donn\xc3\xa9"
                   "es\\x"});
  layout = {};
  layout.basePath = "C:\\";
  layout.withName = false;
  cases.push_back({"the drive root", layout, "C:\\"});
  return cases;
}

TEST(ReadLinkFilePath, ReadsEachLayout) {
  for (const ValidCase& c : ValidCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(WriteLinkFile(c.layout).bytes), c.expected);
  }
}

TEST(ReadLinkFilePath, EveryTruncationBeforeTheLinkInfoEndsFails) {
  for (const ValidCase& c : ValidCases()) {
    SCOPED_TRACE(c.name);
    const LinkFileBytes file = WriteLinkFile(c.layout);
    ASSERT_LT(file.linkInfoEnd, 4096u);
    for (std::size_t length = 0; length <= file.bytes.size(); ++length) {
      SCOPED_TRACE(length);
      // An exact-size copy, so the sanitizers see any read past its end.
      const std::vector<unsigned char> prefix(file.bytes.begin(), file.bytes.begin() + length);
      const std::optional<std::string> got = Read(prefix);
      if (length < file.linkInfoEnd) {
        EXPECT_FALSE(got.has_value());
      } else {
        EXPECT_EQ(got, c.expected);  // the string data behind is never needed
      }
    }
  }
}

struct Patch {
  const char* name;
  std::function<void(std::vector<unsigned char>&, std::size_t info)> apply;
};

std::vector<Patch> HostilePatches(const LinkFileBytes& file) {
  const std::size_t infoSize = file.linkInfoEnd - file.linkInfoStart;
  return {
      {"header size", [](auto& b, auto) { PatchU32(b, 0, 0x4D); }},
      {"class identifier", [](auto& b, auto) { b[4] ^= 0x01; }},
      {"no link info flag", [](auto& b, auto) { PatchU32(b, 0x14, 0x04 | 0x80); }},
      {"link info to be ignored", [](auto& b, auto) { PatchU32(b, 0x14, 0x02 | 0x100); }},
      {"ID list flag toggled", [](auto& b, auto) { b[0x14] ^= 0x01; }},
      {"info size past the file", [](auto& b, auto i) { PatchU32(b, i, 0xFFFFFFFF); }},
      {"info size one past the file",
       [](auto& b, auto i) { PatchU32(b, i, static_cast<std::uint32_t>(b.size() - i + 1)); }},
      {"info size below its header", [](auto& b, auto i) { PatchU32(b, i, 0x10); }},
      {"info header size beyond the block",
       [infoSize](auto& b, auto i) {
         PatchU32(b, i + 4, static_cast<std::uint32_t>(infoSize + 1));
       }},
      {"info header size huge", [](auto& b, auto i) { PatchU32(b, i + 4, 0xFFFFFFFF); }},
      {"info header size too small", [](auto& b, auto i) { PatchU32(b, i + 4, 0x18); }},
      {"no local base path flag", [](auto& b, auto i) { PatchU32(b, i + 8, 0x2); }},
      {"base path offset huge", [](auto& b, auto i) { PatchU32(b, i + 16, 0xFFFFFFFF); }},
      {"base path offset at the block end",
       [infoSize](auto& b, auto i) { PatchU32(b, i + 16, static_cast<std::uint32_t>(infoSize)); }},
      {"base path offset into the header", [](auto& b, auto i) { PatchU32(b, i + 16, 4); }},
      {"base path absent", [](auto& b, auto i) { PatchU32(b, i + 16, 0); }},
      {"suffix offset huge", [](auto& b, auto i) { PatchU32(b, i + 24, 0x7FFFFFF0); }},
      {"strings unterminated within the block",
       [infoSize](auto& b, auto i) {
         // Zero bytes still follow in the file, but none inside the block.
         for (std::size_t k = 0x1C + 0x11; k < infoSize; ++k) b[i + k] = 'A';
       }},
  };
}

TEST(ReadLinkFilePath, RefusesHostileLengthsAndOffsets) {
  for (const bool withIdList : {false, true}) {
    LinkFileLayout layout;
    layout.withIdList = withIdList;
    const LinkFileBytes file = WriteLinkFile(layout);
    for (const Patch& patch : HostilePatches(file)) {
      SCOPED_TRACE(std::string(patch.name) + (withIdList ? " with ID list" : ""));
      std::vector<unsigned char> bytes = file.bytes;
      patch.apply(bytes, file.linkInfoStart);
      EXPECT_FALSE(Read(bytes).has_value());
    }
  }
}

TEST(ReadLinkFilePath, RefusesHostileIdListSizes) {
  LinkFileLayout layout;
  layout.withIdList = true;
  const LinkFileBytes file = WriteLinkFile(layout);
  for (const std::uint32_t size : {0xFFFFu, static_cast<unsigned>(file.bytes.size()), 0u, 1u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes = file.bytes;
    PatchU16(bytes, 0x4C, size);  // the link info is then looked for in the wrong place
    EXPECT_FALSE(Read(bytes).has_value());
  }
}

TEST(ReadLinkFilePath, RefusesHostileUnicodeOffsets) {
  LinkFileLayout layout;
  layout.unicode = true;
  const LinkFileBytes file = WriteLinkFile(layout);
  const std::size_t info = file.linkInfoStart;
  const std::size_t infoSize = file.linkInfoEnd - info;
  const std::vector<std::pair<const char*, std::function<void(std::vector<unsigned char>&)>>>
      patches = {
          {"base offset huge", [&](auto& b) { PatchU32(b, info + 28, 0xFFFFFFFE); }},
          {"base offset at the last byte",
           [&](auto& b) { PatchU32(b, info + 28, static_cast<std::uint32_t>(infoSize - 1)); }},
          {"suffix offset huge", [&](auto& b) { PatchU32(b, info + 32, 0xFFFFFFFE); }},
          {"base offset into the header", [&](auto& b) { PatchU32(b, info + 28, 0x20); }},
          {"suffix unterminated",
           [&](auto& b) {
             b[info + infoSize - 1] = 'A';
             b[info + infoSize - 2] = 'A';
           }},
      };
  for (const auto& [name, apply] : patches) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> bytes = file.bytes;
    apply(bytes);
    EXPECT_FALSE(Read(bytes).has_value());
  }
  // A header too short for the UTF-16 offsets makes the reader take the 8-bit strings.
  std::vector<unsigned char> bytes = file.bytes;
  PatchU32(bytes, info + 4, 0x1C);
  EXPECT_EQ(Read(bytes), "C:\\ftp\\docs");
}

TEST(ReadLinkFilePath, SurvivesRandomDamage) {
  std::mt19937 random(20240305);  // fixed seed: the same damage on every run
  LinkFileLayout layout;
  layout.withIdList = true;
  layout.unicode = true;
  layout.suffix = "s";
  const LinkFileBytes file = WriteLinkFile(layout);
  std::uniform_int_distribution<std::size_t> position(0, file.linkInfoEnd - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  int refused = 0;
  for (int round = 0; round < 5000; ++round) {
    std::vector<unsigned char> bytes = file.bytes;
    for (int flip = 0; flip < 1 + round % 4; ++flip) {
      bytes[position(random)] = static_cast<unsigned char>(byte(random));
    }
    bytes.resize(file.linkInfoEnd);
    if (!Read(bytes).has_value()) ++refused;
  }
  EXPECT_GT(refused, 0);  // the run reached the refusals, and nothing read out of bounds
}

TEST(LocalPathFromWindows, ReadsDrivesAsTheRoot) {
  struct Case {
    const char* windows;
    const char* expected;  // nullptr: refused
  };
  constexpr Case kCases[] = {
      {"C:\\ftp\\x", "/ftp/x"},
      {"C:\\", "/"},
      {"C:", "/"},
      {"d:\\Store\\", "/Store/"},
      {"Z:/mixed\\seps", "/mixed/seps"},
      {"\\abs\\path", "/abs/path"},
      {"C:rel", "/rel"},
      {"relative\\path", nullptr},
      {"1:\\x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.windows);
    const std::optional<std::string> got = LocalPathFromWindows(c.windows);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  EXPECT_FALSE(LocalPathFromWindows(std::string("C:\\a\0b", 6)).has_value());
}

}  // namespace
}  // namespace ondrel::shelllink
