// tests/platform/winfs/file_operations_test.cpp: delete, move, make and remove directory with
// their errors, moves to another file system, the temporary directory and local time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/winfs/file_system.h"
#include "tests/platform/winfs/scratch_directory.h"

namespace ondrel::winfs {
namespace {

using ondrel::testing::ScratchDirectory;

// Sets an environment variable for one scope and puts the old value back afterwards.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
    ::tzset();
  }
  ~EnvironmentOverride() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(DeleteFile, RemovesFilesAndLinksButNoDirectory) {
  ScratchDirectory scratch;
  const std::string file = scratch.WriteFile("f");
  const std::string target = scratch.WriteFile("target", "kept");
  const std::string link = scratch.MakeSymlink("link", target);
  const std::string directory = scratch.MakeDirectory("dir");

  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(ScratchDirectory::Exists(file));
  EXPECT_TRUE(DeleteFile(link));
  EXPECT_EQ(ScratchDirectory::ReadAll(target), "kept");

  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {directory, ERROR_ACCESS_DENIED},
      {scratch / "none", ERROR_FILE_NOT_FOUND},
      {scratch / "none/x", ERROR_PATH_NOT_FOUND},
      {scratch / "target/x", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(DeleteFile(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(ScratchDirectory::Exists(directory));
}

TEST(MoveFile, RenamesAndMovesFilesAndDirectories) {
  ScratchDirectory scratch;
  scratch.MakeDirectory("dir");
  scratch.WriteFile("dir/inner", "in");
  scratch.MakeDirectory("other");
  const std::string file = scratch.WriteFile("a.txt", "A");

  EXPECT_TRUE(MoveFile(file, scratch / "b.txt"));
  EXPECT_TRUE(MoveFile(scratch / "b.txt", scratch / "other/c.txt"));
  EXPECT_TRUE(MoveFile(scratch / "dir", scratch / "other/dir2"));
  EXPECT_EQ(ScratchDirectory::ReadAll(scratch / "other/c.txt"), "A");
  EXPECT_EQ(ScratchDirectory::ReadAll(scratch / "other/dir2/inner"), "in");
  EXPECT_FALSE(ScratchDirectory::Exists(file));
  EXPECT_FALSE(ScratchDirectory::Exists(scratch / "dir"));
}

TEST(MoveFile, NeverReplacesAnExistingTarget) {
  ScratchDirectory scratch;
  const std::string from = scratch.WriteFile("from", "new");
  const std::string to = scratch.WriteFile("to", "old");
  const std::string emptyDirectory = scratch.MakeDirectory("empty");
  const std::string sourceDirectory = scratch.MakeDirectory("source");
  struct Case {
    std::string from;
    std::string to;
  };
  const Case cases[] = {
      {from, to},
      {from, emptyDirectory},
      {sourceDirectory, emptyDirectory},  // rename(2) alone would replace an empty directory
      {sourceDirectory, to},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_FALSE(MoveFile(c.from, c.to));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  EXPECT_EQ(ScratchDirectory::ReadAll(from), "new");
  EXPECT_EQ(ScratchDirectory::ReadAll(to), "old");
  EXPECT_TRUE(ScratchDirectory::Exists(sourceDirectory));
}

TEST(MoveFile, NamesWhatIsMissing) {
  ScratchDirectory scratch;
  const std::string file = scratch.WriteFile("f");
  EXPECT_FALSE(MoveFile(scratch / "none", scratch / "x"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFile(scratch / "none/a", scratch / "x"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(MoveFile(file, scratch / "missing/x"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(ScratchDirectory::Exists(file));
}

// A second file system for moves across devices: the shared-memory one, when it is separate.
std::optional<std::string> OtherFileSystemRoot(const std::string& here) {
  struct stat local {};
  struct stat shared {};
  if (::stat(here.c_str(), &local) != 0 || ::stat("/dev/shm", &shared) != 0) return std::nullopt;
  if (local.st_dev == shared.st_dev || ::access("/dev/shm", W_OK) != 0) return std::nullopt;
  return std::string("/dev/shm/");
}

TEST(MoveFile, CopiesAFileToAnotherFileSystemAndRefusesADirectory) {
  ScratchDirectory scratch;
  const std::optional<std::string> otherRoot = OtherFileSystemRoot(scratch.path());
  if (!otherRoot) GTEST_SKIP() << "no second file system to move to";
  ScratchDirectory other(*otherRoot);
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const std::string file = scratch.WriteFile("big", content);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  ASSERT_TRUE(MoveFile(file, other / "big"));
  EXPECT_FALSE(ScratchDirectory::Exists(file));
  EXPECT_EQ(ScratchDirectory::ReadAll(other / "big"), content);
  struct stat status {};
  ASSERT_EQ(::stat((other / "big").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_mtim.tv_sec, 1000000000);

  const std::string kept = scratch.WriteFile("kept", "mine");
  EXPECT_FALSE(MoveFile(other / "big", kept));  // no replacement across devices either
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ScratchDirectory::ReadAll(kept), "mine");
  EXPECT_TRUE(ScratchDirectory::Exists(other / "big"));

  const std::string directory = scratch.MakeDirectory("dir");
  EXPECT_FALSE(MoveFile(directory, other / "dir"));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(ScratchDirectory::Exists(directory));
  EXPECT_FALSE(ScratchDirectory::Exists(other / "dir"));
}

TEST(CreateDirectory, MakesOneLevelAndNamesWhatIsInTheWay) {
  ScratchDirectory scratch;
  const std::string file = scratch.WriteFile("f");
  EXPECT_TRUE(CreateDirectory(scratch / "d"));
  EXPECT_NE(GetFileAttributes(scratch / "d") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {scratch / "d", ERROR_ALREADY_EXISTS},
      {file, ERROR_ALREADY_EXISTS},
      {scratch / "x/y", ERROR_PATH_NOT_FOUND},
      {scratch / "f/y", ERROR_PATH_NOT_FOUND},
      {scratch / std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    EXPECT_FALSE(CreateDirectory(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(RemoveDirectory, RemovesOnlyEmptyDirectories) {
  ScratchDirectory scratch;
  const std::string empty = scratch.MakeDirectory("empty");
  const std::string full = scratch.MakeDirectory("full");
  scratch.WriteFile("full/x");
  const std::string file = scratch.WriteFile("f");
  const std::string link = scratch.MakeSymlink("link", "empty");
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {full, ERROR_DIR_NOT_EMPTY},
      {file, ERROR_DIRECTORY},
      {link, ERROR_DIRECTORY},  // a link to a directory is not one
      {scratch / "none", ERROR_FILE_NOT_FOUND},
      {scratch / "none/x", ERROR_PATH_NOT_FOUND},
      {scratch / "f/x", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(RemoveDirectory(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(ScratchDirectory::Exists(full + "/x"));
  EXPECT_TRUE(RemoveDirectory(empty));
  EXPECT_FALSE(ScratchDirectory::Exists(empty));
}

TEST(SetLastWriteTime, SetsTheModificationTimeOfFilesAndDirectoriesAndKeepsTheAccessTime) {
  ScratchDirectory scratch;
  const std::string file = scratch.WriteFile("f");
  const std::string directory = scratch.MakeDirectory("d");
  const std::string link = scratch.MakeSymlink("link", "f");
  const struct timespec start[2] = {{1'000'000, 0}, {2'000'000, 0}};
  for (const std::string& path : {file, directory}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), start, 0), 0);
    ASSERT_TRUE(SetLastWriteTime(path, FileTime{1'582'979'696, 250'000'000}));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1'582'979'696);
    EXPECT_EQ(status.st_atim.tv_sec, 1'000'000) << "the access time is kept";
  }
  // A link's target takes the time.
  ASSERT_TRUE(SetLastWriteTime(link, FileTime{0, 0}));
  struct stat target {};
  ASSERT_EQ(::stat(file.c_str(), &target), 0);
  EXPECT_EQ(target.st_mtim.tv_sec, 0);
}

TEST(SetLastWriteTime, RefusesWhatItCannotSetAndLeavesTheTimeBefore) {
  ScratchDirectory scratch;
  const std::string file = scratch.WriteFile("f");
  const struct timespec start[2] = {{1'000'000, 0}, {2'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), start, 0), 0);
  EXPECT_FALSE(SetLastWriteTime(scratch / "none", FileTime{0, 0}));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetLastWriteTime(file, FileTime{0, 1'000'000'000}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Year 9999 is set where the file system holds it, else refused with the time kept.
  const std::int64_t lastSecond = 253'402'300'799;
  const bool isSet = SetLastWriteTime(file, FileTime{lastSecond, 0});
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  if (isSet) {
    EXPECT_EQ(status.st_mtim.tv_sec, lastSecond);
  } else {
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(status.st_mtim.tv_sec, 2'000'000);
  }
}

TEST(GetTempPath, UsesTmpdirOrTmpAndEndsWithASlash) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const char* expected;
  };
  constexpr Case kCases[] = {
      {nullptr, "/tmp/"},
      {"", "/tmp/"},
      {"/var/scratch", "/var/scratch/"},
      {"/var/scratch/", "/var/scratch/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tmpdir == nullptr ? "unset" : c.tmpdir);
    const EnvironmentOverride tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(GetTempPath(), c.expected);
  }
}

TEST(LocalTime, FollowsTheTimeZoneRules) {
  // 2024-03-05 09:07:30.250 UTC, a Tuesday.
  const FileTime time{1709629650, 250000000};
  struct Case {
    const char* zone;
    int day;
    int hour;
  };
  constexpr Case kCases[] = {{"UTC0", 5, 9}, {"XST-5", 5, 14}, {"YST10", 4, 23}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.zone);
    const EnvironmentOverride zone("TZ", c.zone);
    LocalTime local;
    ASSERT_TRUE(FileTimeToLocalTime(time, local));
    EXPECT_EQ(local.year, 2024);
    EXPECT_EQ(local.month, 3);
    EXPECT_EQ(local.day, c.day);
    EXPECT_EQ(local.hour, c.hour);
    EXPECT_EQ(local.minute, 7);
    EXPECT_EQ(local.second, 30);
    EXPECT_EQ(local.milliseconds, 250);
    EXPECT_EQ(local.dayOfWeek, c.day == 5 ? 2 : 1);
  }
}

TEST(LocalTime, DatingAsReadKeepsTheRulesTheLatestReadingLeft) {
  // 2024-03-05 09:07:30 UTC.
  const FileTime time{1709629650, 0};
  const EnvironmentOverride zone("TZ", "UTC0");
  LocalTime local;
  ::setenv("TZ", "XST-5", 1);  // changed, not yet read
  ASSERT_TRUE(FileTimeToLocalTimeAsRead(time, local));
  EXPECT_EQ(local.hour, 9);
  ASSERT_TRUE(FileTimeToLocalTime(time, local));  // reads the change
  EXPECT_EQ(local.hour, 14);
  ASSERT_TRUE(FileTimeToLocalTimeAsRead(time, local));
  EXPECT_EQ(local.hour, 14);

  ::setenv("TZ", "YST10", 1);
  (void)GetLocalTime();  // reads it too
  ASSERT_TRUE(FileTimeToLocalTimeAsRead(time, local));
  EXPECT_EQ(local.day, 4);
  EXPECT_EQ(local.hour, 23);
  EXPECT_FALSE(FileTimeToLocalTimeAsRead(FileTime{0, -1}, local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(LocalTime, RefusesTimesItCannotBreakDown) {
  LocalTime local;
  EXPECT_FALSE(FileTimeToLocalTime(FileTime{0, 1000000000}, local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(FileTimeToLocalTime(FileTime{0, -1}, local));
  EXPECT_FALSE(FileTimeToLocalTime(FileTime{INT64_MAX, 0}, local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(LocalTime, TheCurrentTimeIsTheClocksTime) {
  const EnvironmentOverride zone("TZ", "UTC0");
  const std::time_t before = std::time(nullptr);
  const LocalTime now = GetLocalTime();
  const std::time_t after = std::time(nullptr);
  std::tm parts{};
  ASSERT_NE(::gmtime_r(&before, &parts), nullptr);
  const int minutesBefore = parts.tm_hour * 60 + parts.tm_min;
  ASSERT_NE(::gmtime_r(&after, &parts), nullptr);
  const int minutesAfter = parts.tm_hour * 60 + parts.tm_min;
  const int minutesNow = now.hour * 60 + now.minute;
  EXPECT_TRUE(minutesNow == minutesBefore || minutesNow == minutesAfter);
  EXPECT_EQ(now.year, parts.tm_year + 1900);
}

}  // namespace
}  // namespace ondrel::winfs
