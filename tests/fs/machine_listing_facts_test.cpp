// tests/fs/machine_listing_facts_test.cpp: the entry text of MLSD and MLST: the chosen
// facts in their fixed order, values left out where an entry has none, names kept byte
// for byte, UTC timestamps across the calendar's edges, and the perm letters for each
// combination of rights.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "fs/machine_listing_facts.h"
#include "protocol/mlst_facts.h"

namespace ondrel::fs {
namespace {

using protocol::MlstFact;
using protocol::MlstFactSet;

constexpr MlstFactSet Facts(std::initializer_list<MlstFact> facts) {
  MlstFactSet set = 0;
  for (const MlstFact fact : facts) set |= static_cast<MlstFactSet>(fact);
  return set;
}

// 2 January 2021, 03:04:05 UTC.
constexpr std::int64_t kSecondOf20210102 = 1609556645;

MachineEntry FileEntry(std::string_view name) {
  MachineEntry entry;
  entry.type = MachineEntryType::File;
  entry.size = 10;
  entry.modify = winfs::FileTime{kSecondOf20210102, 999999999};
  entry.perm = "adfrw";
  entry.unixMode = 0644;
  entry.name = name;
  return entry;
}

TEST(MachineListingLine, GivesTheChosenFactsInTheirOrderThenTheName) {
  MachineEntry directory = FileEntry("sub");
  directory.type = MachineEntryType::Directory;
  directory.perm = "cdeflmp";
  directory.unixMode = 04755;
  MachineEntry listed = directory;
  listed.type = MachineEntryType::ListedDirectory;
  listed.name = ".";
  MachineEntry folder;  // what a virtual folder knows
  folder.type = MachineEntryType::Directory;
  folder.name = "Data";
  struct Case {
    const char* name;
    const MachineEntry& entry;
    MlstFactSet chosen;
    const char* line;
  };
  const MachineEntry file = FileEntry("a.txt");
  const Case cases[] = {
      {"every fact", file, protocol::kAllMlstFacts,
       "type=file;size=10;modify=20210102030405;perm=adfrw;unix.mode=0644; a.txt"},
      {"no fact", file, 0, " a.txt"},
      {"order is fixed", file, Facts({MlstFact::UnixMode, MlstFact::Type}),
       "type=file;unix.mode=0644; a.txt"},
      {"a directory has no size", directory, protocol::kAllMlstFacts,
       "type=dir;modify=20210102030405;perm=cdeflmp;unix.mode=4755; sub"},
      {"the listed directory", listed, Facts({MlstFact::Type, MlstFact::Size}), "type=cdir; ."},
      {"facts without values are left out", folder, protocol::kAllMlstFacts, "type=dir; Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MachineListingLine(c.entry, c.chosen), c.line);
  }
}

TEST(MachineListingLine, KeepsEveryByteOfTheNameAndSmallModesPadded) {
  MachineEntry entry = FileEntry("");
  entry.unixMode = 0;
  const std::string names[] = {"caf\xc3\xa9 100%s;x=y.txt", "\xe9t\xe9", " lead"};
  for (const std::string& name : names) {
    entry.name = name;
    EXPECT_EQ(MachineListingLine(entry, Facts({MlstFact::UnixMode})), "unix.mode=0000; " + name);
  }
  EXPECT_EQ(MachineListingLine(FileEntry("big"), Facts({MlstFact::Size})), "size=10; big");
  MachineEntry huge = FileEntry("huge");
  huge.size = 18446744073709551615u;
  EXPECT_EQ(MachineListingLine(huge, Facts({MlstFact::Size})), "size=18446744073709551615; huge");
}

TEST(PermLetters, SayWhatTheRightsOfTheEntryAndItsDirectoryAllow) {
  constexpr winfs::DWORD r = winfs::ACCESS_READ;
  constexpr winfs::DWORD w = winfs::ACCESS_WRITE;
  constexpr winfs::DWORD x = winfs::ACCESS_EXECUTE;
  struct Case {
    bool isDirectory;
    winfs::DWORD rights;
    winfs::DWORD holderRights;
    const char* letters;
  };
  const Case cases[] = {
      {false, r | w, r | w | x, "adfrw"},
      {false, r, r | w | x, "dfr"},
      {false, r | w, r | x, "arw"},  // a directory that cannot be written keeps its entries
      {false, r, w, "r"},            // nor one that cannot be searched
      {false, 0, 0, ""},
      {true, r | w | x, r | w | x, "cdeflmp"},
      {true, r | x, r | x, "el"},
      {true, x, r | x, "e"},
      {true, r, r | x, ""},  // names without the right to search them list nothing
      {true, w | x, 0, "cemp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.isDirectory << " " << c.rights << " " << c.holderRights);
    EXPECT_EQ(PermLetters(c.isDirectory, c.rights, c.holderRights), c.letters);
  }
}

TEST(IsListableName, RefusesLineEndsAnywhere) {
  EXPECT_TRUE(IsListableName("a b;c=d"));
  EXPECT_TRUE(IsListableName("\xc3\xa9"));
  EXPECT_FALSE(IsListableName("a\nb"));
  EXPECT_FALSE(IsListableName("a\r"));
  EXPECT_FALSE(IsListableName("\r\nfake"));
}

}  // namespace
}  // namespace ondrel::fs
