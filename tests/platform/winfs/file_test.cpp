// tests/platform/winfs/file_test.cpp: File in a scratch directory: which entries each way of
// opening accepts, exclusive creation, and the 64-bit position, read, write, length and
// cut-to-length calls with their errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/winfs/file_system.h"
#include "tests/platform/winfs/scratch_directory.h"

namespace ondrel::winfs {
namespace {

using ondrel::testing::ScratchDirectory;

struct Opener {
  const char* name;
  File (*open)(const std::string&);
  bool creates;
};

constexpr Opener kOpeners[] = {
    {"OpenForRead", &File::OpenForRead, false},        {"OpenForWrite", &File::OpenForWrite, true},
    {"OpenForUpdate", &File::OpenForUpdate, true},     {"OpenExisting", &File::OpenExisting, false},
    {"CreateExclusive", &File::CreateExclusive, true},
};

std::string ReadRest(File& file) {
  std::string content;
  char block[7];  // small on purpose: several reads per file
  for (int pass = 0; pass < 1000; ++pass) {
    std::size_t got = 0;
    EXPECT_TRUE(file.Read(block, sizeof block, got));
    if (got == 0) break;
    content.append(block, got);
  }
  return content;
}

bool WriteText(File& file, std::string_view text) {
  std::size_t done = 0;
  const bool ok = file.Write(text.data(), text.size(), done);
  EXPECT_EQ(done, ok ? text.size() : done);
  return ok;
}

TEST(File, NoWayOfOpeningAcceptsADirectoryOrAPipe) {
  ScratchDirectory scratch;
  const std::string directory = scratch.MakeDirectory("dir");
  const std::string pipe = scratch.MakePipe("pipe");  // opening it for reading would block
  const std::string linkToDirectory = scratch.MakeSymlink("link", "dir");
  for (const Opener& opener : kOpeners) {
    for (const std::string& path : {directory, pipe, linkToDirectory}) {
      SCOPED_TRACE(std::string(opener.name) + " " + path);
      SetLastError(ERROR_SUCCESS);
      const File file = opener.open(path);
      EXPECT_FALSE(file.IsValid());
      const DWORD expected =
          opener.open == &File::CreateExclusive ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED;
      EXPECT_EQ(GetLastError(), expected);
    }
  }
  struct stat status {};
  ASSERT_EQ(::stat(directory.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));  // untouched
}

TEST(File, MissingNamesAreCreatedOnlyByTheCreatingOpens) {
  ScratchDirectory scratch;
  for (const Opener& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    const std::string path = scratch / (std::string(opener.name) + ".new");
    SetLastError(ERROR_SUCCESS);
    File file = opener.open(path);
    EXPECT_EQ(file.IsValid(), opener.creates);
    EXPECT_EQ(ScratchDirectory::Exists(path), opener.creates);
    if (!opener.creates) {
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }

    const File inMissingDirectory = opener.open(scratch / "missing/x");
    EXPECT_FALSE(inMissingDirectory.IsValid());
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  }
}

TEST(File, WriteTruncatesUpdateKeepsAndExistingOpensInPlace) {
  ScratchDirectory scratch;
  const std::string path = scratch.WriteFile("f.txt", "0123456789");
  {
    File update = File::OpenForUpdate(path);
    ASSERT_TRUE(update.IsValid());
    EXPECT_EQ(ReadRest(update), "0123456789");
    ASSERT_TRUE(update.Seek(2, SeekOrigin::Begin));
    EXPECT_TRUE(WriteText(update, "ab"));
  }
  EXPECT_EQ(ScratchDirectory::ReadAll(path), "01ab456789");
  {
    File existing = File::OpenExisting(path);
    ASSERT_TRUE(existing.IsValid());
    ASSERT_TRUE(existing.Seek(0, SeekOrigin::End));
    EXPECT_TRUE(WriteText(existing, "!"));
  }
  EXPECT_EQ(ScratchDirectory::ReadAll(path), "01ab456789!");
  {
    File write = File::OpenForWrite(path);
    ASSERT_TRUE(write.IsValid());
    std::uint64_t length = 99;
    ASSERT_TRUE(write.Length(length));
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(WriteText(write, "new"));
  }
  EXPECT_EQ(ScratchDirectory::ReadAll(path), "new");
}

TEST(File, HandlesRefuseTheAccessTheyWereNotOpenedFor) {
  ScratchDirectory scratch;
  const std::string path = scratch.WriteFile("f.txt", "data");
  File reader = File::OpenForRead(path);
  ASSERT_TRUE(reader.IsValid());
  std::size_t done = 7;
  EXPECT_FALSE(reader.Write("x", 1, done));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);

  File writer = File::OpenForWrite(scratch / "g.txt");
  ASSERT_TRUE(writer.IsValid());
  char byte = 0;
  EXPECT_FALSE(writer.Read(&byte, 1, done));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ScratchDirectory::ReadAll(path), "data");
}

TEST(File, CreateExclusiveRefusesExistingNamesAndLinks) {
  ScratchDirectory scratch;
  const std::string existing = scratch.WriteFile("listing.tmp", "keep");
  const std::string victim = scratch.WriteFile("victim", "precious");
  const std::string link = scratch.MakeSymlink("link.tmp", victim);
  const std::string dangling = scratch.MakeSymlink("dangling.tmp", scratch / "would-appear");
  for (const std::string& path : {existing, link, dangling}) {
    SCOPED_TRACE(path);
    const File file = File::CreateExclusive(path);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  }
  EXPECT_EQ(ScratchDirectory::ReadAll(existing), "keep");
  EXPECT_EQ(ScratchDirectory::ReadAll(victim), "precious");
  EXPECT_FALSE(ScratchDirectory::Exists(scratch / "would-appear"));

  File fresh = File::CreateExclusive(scratch / "fresh.tmp");
  ASSERT_TRUE(fresh.IsValid());
  struct stat status {};
  ASSERT_EQ(::stat((scratch / "fresh.tmp").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_TRUE(WriteText(fresh, "abc"));
  ASSERT_TRUE(fresh.Seek(0, SeekOrigin::Begin));
  EXPECT_EQ(ReadRest(fresh), "abc");  // opened for reading too
}

TEST(File, SeeksFromEachOriginAndRefusesToGoBeforeTheStart) {
  ScratchDirectory scratch;
  File file = File::OpenForUpdate(scratch.WriteFile("f", "0123456789"));
  ASSERT_TRUE(file.IsValid());
  struct Step {
    std::int64_t distance;
    SeekOrigin origin;
    bool ok;
    std::uint64_t position;  // where the file stands afterwards
  };
  const Step steps[] = {
      {4, SeekOrigin::Begin, true, 4},     {2, SeekOrigin::Current, true, 6},
      {-1, SeekOrigin::Current, true, 5},  {-3, SeekOrigin::End, true, 7},
      {-8, SeekOrigin::Current, false, 7}, {-11, SeekOrigin::End, false, 7},
      {-1, SeekOrigin::Begin, false, 7},   {20, SeekOrigin::End, true, 30},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.distance);
    std::uint64_t position = 12345;
    EXPECT_EQ(file.Seek(step.distance, step.origin, &position), step.ok);
    if (!step.ok) {
      EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    }
    std::uint64_t now = 0;
    ASSERT_TRUE(file.Seek(0, SeekOrigin::Current, &now));
    EXPECT_EQ(now, step.position);
    if (step.ok) {
      EXPECT_EQ(position, step.position);
    }
  }
  EXPECT_TRUE(WriteText(file, "X"));  // a write past the end extends the file with zeros
  std::uint64_t length = 0;
  ASSERT_TRUE(file.Length(length));
  EXPECT_EQ(length, 31u);
  const std::string content = ScratchDirectory::ReadAll(scratch / "f");
  EXPECT_EQ(content, std::string("0123456789") + std::string(20, '\0') + "X");
}

TEST(File, SetLengthCutsAndExtendsWithoutMovingThePosition) {
  ScratchDirectory scratch;
  File file = File::OpenForUpdate(scratch.WriteFile("f", "0123456789"));
  ASSERT_TRUE(file.IsValid());
  ASSERT_TRUE(file.Seek(8, SeekOrigin::Begin));
  ASSERT_TRUE(file.SetLength(3));
  std::uint64_t position = 0;
  ASSERT_TRUE(file.Seek(0, SeekOrigin::Current, &position));
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(ScratchDirectory::ReadAll(scratch / "f"), "012");
  ASSERT_TRUE(file.SetLength(0));
  EXPECT_EQ(ScratchDirectory::ReadAll(scratch / "f"), "");

  constexpr std::uint64_t kBeyond32Bits = (std::uint64_t{4} << 30) + 1;
  ASSERT_TRUE(file.SetLength(kBeyond32Bits));  // sparse
  std::uint64_t length = 0;
  ASSERT_TRUE(file.Length(length));
  EXPECT_EQ(length, kBeyond32Bits);
  ASSERT_TRUE(file.Seek(-1, SeekOrigin::End, &position));
  EXPECT_EQ(position, kBeyond32Bits - 1);
  EXPECT_TRUE(WriteText(file, "Z"));
  ASSERT_TRUE(file.Seek(static_cast<std::int64_t>(kBeyond32Bits) - 2, SeekOrigin::Begin));
  EXPECT_EQ(ReadRest(file), std::string(1, '\0') + "Z");
  ASSERT_TRUE(file.SetLength(0));

  EXPECT_FALSE(file.SetLength(~std::uint64_t{0}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(File, AnInvalidOrClosedHandleRefusesEveryCall) {
  ScratchDirectory scratch;
  File opened = File::OpenForUpdate(scratch / "f");
  ASSERT_TRUE(opened.IsValid());
  File moved = std::move(opened);
  EXPECT_TRUE(moved.IsValid());
  EXPECT_TRUE(moved.Close());
  EXPECT_TRUE(moved.Close());  // closing twice is harmless
  for (File* file : {&opened, &moved}) {
    char byte = 0;
    std::size_t done = 0;
    std::uint64_t value = 0;
    EXPECT_FALSE(file->IsValid());
    EXPECT_FALSE(file->Read(&byte, 1, done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(file->Write(&byte, 1, done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(file->Seek(0, SeekOrigin::Begin, &value));
    EXPECT_FALSE(file->Length(value));
    EXPECT_FALSE(file->SetLength(0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(File, MoveAssignmentClosesTheHandleItReplaces) {
  ScratchDirectory scratch;
  File first = File::OpenForWrite(scratch / "a");
  File second = File::OpenForWrite(scratch / "b");
  ASSERT_TRUE(first.IsValid() && second.IsValid());
  first = std::move(second);
  EXPECT_TRUE(WriteText(first, "to b"));
  first = File();
  EXPECT_FALSE(first.IsValid());
  EXPECT_EQ(ScratchDirectory::ReadAll(scratch / "b"), "to b");
  EXPECT_EQ(ScratchDirectory::ReadAll(scratch / "a"), "");
}

TEST(File, TheLastErrorBelongsToEachThread) {
  SetLastError(ERROR_DISK_FULL);
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_READ_FAULT);
  });
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

}  // namespace
}  // namespace ondrel::winfs
