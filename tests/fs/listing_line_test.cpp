// tests/fs/listing_line_test.cpp: the long-listing line field by field (widths, sizes
// past 32 bits, every month, names with "%" in them), the time of day or the year against
// a fixed now, and the last-write time of a real file read through the time-zone rules.
#include "fs/listing_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/winfs/file_system.h"
#include "tests/fs/listing_fixture.h"
#include "tests/fs/temp_tree.h"

namespace ondrel::test {
namespace {

winfs::LocalTime At(int month, int day, int hour, int minute, int year = 2021, int second = 0) {
  winfs::LocalTime time;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return time;
}

TEST(ListingLine, ShowsEveryFieldAtItsWidth) {
  struct Case {
    const char* name;
    fs::ListingEntry entry;
    const char* expected;
  };
  const Case cases[] = {
      {"a file of 1234 bytes",
       {false, 1234, At(3, 5, 9, 7), "file.txt"},
       "-rwxr-xr-x  1 User     Group           1234 Mar  5 09:07 file.txt"},
      {"a directory shows size 0",
       {true, 4096, At(1, 2, 3, 4), "sub"},
       "drwxr-xr-x  1 User     Group              0 Jan  2 03:04 sub"},
      {"past 4 GiB",
       {false, 5000000000ULL, At(12, 31, 23, 59), "big.iso"},
       "-rwxr-xr-x  1 User     Group     5000000000 Dec 31 23:59 big.iso"},
      {"wider than the field",
       {false, 123456789012345ULL, At(10, 10, 0, 0), "huge"},
       "-rwxr-xr-x  1 User     Group    123456789012345 Oct 10 00:00 huge"},
      {"format directives in the name",
       {false, 7, At(2, 28, 18, 5), "100%s %n%d%%.txt"},
       "-rwxr-xr-x  1 User     Group              7 Feb 28 18:05 100%s %n%d%%.txt"},
      {"a name with blanks and UTF-8",
       {false, 1, At(6, 9, 1, 2), "my r\xc3\xa9sum\xc3\xa9 .txt"},
       "-rwxr-xr-x  1 User     Group              1 Jun  9 01:02 my r\xc3\xa9sum\xc3\xa9 .txt"},
      {"an empty name",
       {true, 0, At(8, 1, 0, 0), ""},
       "drwxr-xr-x  1 User     Group              0 Aug  1 00:00 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::ListingLine(c.entry, c.entry.lastWrite), c.expected);  // written just now
  }
}

// The line as printf lays it out, for fields of every range: the reference the line keeps
// to byte for byte.
std::string PrintedLine(const fs::ListingEntry& entry, long long size, const char* timeOrYear) {
  const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month =
      entry.lastWrite.month >= 1 && entry.lastWrite.month <= 12 ? entry.lastWrite.month : 1;
  char fixed[96];
  const int length = std::snprintf(fixed, sizeof fixed, "%c%s  1 %-8s %-8s %11lld %s %2d %s ",
                                   entry.isDirectory ? 'd' : '-', "rwxr-xr-x", "User", "Group",
                                   size, kMonths[month - 1], entry.lastWrite.day % 100, timeOrYear);
  return std::string(fixed, static_cast<std::size_t>(length)) + std::string(entry.name);
}

TEST(ListingLine, LaysOutEveryFieldAsPrintfWouldForAnyValue) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t sizes[] = {
      0, 9, 99999999999ULL, 100000000000ULL, 9223372036854775807ULL, kLargest};
  const int days[] = {-123, -99, -10, -9, 0, 1, 9, 10, 31, 99, 100, 123};
  for (const std::uint64_t size : sizes) {
    for (const int day : days) {
      SCOPED_TRACE(std::to_string(size) + " on day " + std::to_string(day));
      const fs::ListingEntry file{false, size, At(13, day, 7, 5, 12345), "n%1$s"};
      const long long shown =
          size > 9223372036854775807ULL ? 9223372036854775807LL : static_cast<long long>(size);
      EXPECT_EQ(fs::ListingLine(file, At(1, 1, 0, 0, 1970)), PrintedLine(file, shown, " 2345"));
      const fs::ListingEntry directory{true, size, At(2, day, 23, 59), ""};
      EXPECT_EQ(fs::ListingLine(directory, At(2, day, 23, 59)), PrintedLine(directory, 0, "23:59"));
    }
  }
}

TEST(ListingLine, ShowsTheYearForEntriesOlderThanSixMonthsOrInTheFuture) {
  struct Case {
    const char* name;
    winfs::LocalTime lastWrite;
    winfs::LocalTime now;
    const char* dateField;  // month, day and time or year
  };
  const winfs::LocalTime now = At(12, 25, 14, 30, 2026);
  // Six months are 15778476 seconds: 182 days, 14:54:36 before now.
  const Case cases[] = {
      {"now itself", now, now, "Dec 25 14:30"},
      {"earlier today", At(12, 25, 0, 5, 2026), now, "Dec 25 00:05"},
      {"182 days ago", At(6, 26, 14, 30, 2026), now, "Jun 26 14:30"},
      {"a second inside six months", At(6, 25, 23, 35, 2026, 25), now, "Jun 25 23:35"},
      {"six months exactly", At(6, 25, 23, 35, 2026, 24), now, "Jun 25  2026"},
      {"183 days ago", At(6, 25, 14, 30, 2026), now, "Jun 25  2026"},
      {"years ago", At(3, 5, 10, 20, 2019), now, "Mar  5  2019"},
      {"a second in the future", At(12, 25, 14, 30, 2026, 1), now, "Dec 25  2026"},
      {"next year", At(1, 2, 3, 4, 2027), now, "Jan  2  2027"},
      {"recent across the new year", At(11, 30, 8, 0, 2026), At(1, 10, 9, 0, 2027), "Nov 30 08:00"},
      {"old across a leap day", At(8, 31, 12, 0, 2023), At(3, 1, 12, 0, 2024), "Aug 31  2023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::ListingLine({false, 0, c.lastWrite, "x"}, c.now),
              std::string("-rwxr-xr-x  1 User     Group              0 ") + c.dateField + " x");
  }
}

TEST(ListingLine, NamesEveryMonthAndStaysInsideTheTable) {
  const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month) {
    const std::string line = fs::ListingLine({false, 0, At(month, 1, 0, 0), "x"}, At(12, 31, 0, 0));
    EXPECT_EQ(line.substr(44, 3), kMonths[month - 1]) << line;
  }
  // A broken-down time out of range never reads past the table.
  EXPECT_EQ(fs::ListingLine({false, 0, At(0, 1, 0, 0), "x"}, At(1, 1, 0, 0)).substr(44, 3), "Jan");
  EXPECT_EQ(fs::ListingLine({false, 0, At(13, 1, 0, 0), "x"}, At(1, 1, 0, 0)).substr(44, 3), "Jan");
}

TEST(ListingLine, DatesAFoundEntryInLocalTime) {
  TempTree tree;
  tree.MakeFile("a.txt", "0123456789");
  SetWriteTime(tree.Path("a.txt"), UtcTime(2021, 1, 2, 3, 4));
  struct Case {
    const char* zone;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC", "-rwxr-xr-x  1 User     Group             10 Jan  2 03:04 a.txt"},
      {"EST5", "-rwxr-xr-x  1 User     Group             10 Jan  1 22:04 a.txt"},
      {"JST-9", "-rwxr-xr-x  1 User     Group             10 Jan  2 12:04 a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const ScopedEnvironment zone("TZ", c.zone);
    winfs::DirectorySearch search;
    winfs::FindData found;
    ASSERT_TRUE(search.First(tree.Path("a.txt"), found));
    EXPECT_EQ(fs::ListingLineOf(found, At(1, 3, 0, 0)), c.expected);
  }
}

}  // namespace
}  // namespace ondrel::test
