// fs/listing_line.cpp: formatting of the long-listing line, field by field into one string
// sized for it, with no format string, so a name holding "%" is never read as a directive.
// A month outside 1..12 (a broken-down time the C library could not give) shows as January
// rather than reading outside the table. Whether an entry is recent is judged on local
// clock readings, to the second, as a listing reader sees them.
#include "fs/listing_line.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

namespace ondrel::fs {
namespace {

constexpr std::array<const char*, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

// One digit of a two-digit field; out-of-range values show as their last digit.
char Digit(int value) { return static_cast<char>('0' + (value % 10 + 10) % 10); }

// Half of the average Gregorian year, as ls takes six months to be.
constexpr std::int64_t kSixMonthsSeconds = 31556952 / 2;

// Days from 1 January 1970 to a date of the proleptic Gregorian calendar, any month value
// carried into the year (Howard Hinnant's days-from-civil).
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  if (month <= 0) {
    month += 12;
    --year;
  }
  if (month <= 2) --year;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// A broken-down local time as seconds on one scale, for comparing two of them.
std::int64_t SecondsOf(const winfs::LocalTime& time) {
  return DaysFromCivil(time.year, time.month, time.day) * 86400 + std::int64_t{time.hour} * 3600 +
         std::int64_t{time.minute} * 60 + time.second;
}

// Within the six months up to now, now itself included.
bool IsRecent(const winfs::LocalTime& lastWrite, const winfs::LocalTime& now) {
  const std::int64_t written = SecondsOf(lastWrite);
  const std::int64_t current = SecondsOf(now);
  return written <= current && written > current - kSixMonthsSeconds;
}

// The fixed fields between the type letter and the size, blanks included.
constexpr std::string_view kPermissionsOwnerAndGroup = "rwxr-xr-x  1 User     Group    ";
constexpr std::size_t kSizeWidth = 11;
constexpr std::size_t kDayWidth = 2;
// Everything but the name with a size of 19 digits: 55 bytes.
constexpr std::size_t kFixedPartBytes =
    1 + kPermissionsOwnerAndGroup.size() + 19 + 1 + 3 + 1 + kDayWidth + 1 + 5 + 1;

// value in decimal, a minus sign first when negative, with blanks before it up to width.
void AppendRightAligned(std::string& line, long long value, std::size_t width) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  const std::size_t length = static_cast<std::size_t>(end.ptr - digits);
  if (length < width) line.append(width - length, ' ');
  line.append(digits, length);
}

bool IsDirectory(const winfs::FindData& found) {
  return (found.attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string ListingLine(const ListingEntry& entry, const winfs::LocalTime& now) {
  const int month =
      entry.lastWrite.month >= 1 && entry.lastWrite.month <= 12 ? entry.lastWrite.month : 1;
  const std::uint64_t shownSize = entry.isDirectory ? 0 : entry.size;
  const long long size =
      shownSize > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
          ? std::numeric_limits<long long>::max()
          : static_cast<long long>(shownSize);
  // Five characters either way: "09:07" or " 2019" (a year past 9999 shows its last four
  // digits).
  char timeOrYear[5];
  if (IsRecent(entry.lastWrite, now)) {
    timeOrYear[0] = Digit(entry.lastWrite.hour / 10);
    timeOrYear[1] = Digit(entry.lastWrite.hour);
    timeOrYear[2] = ':';
    timeOrYear[3] = Digit(entry.lastWrite.minute / 10);
    timeOrYear[4] = Digit(entry.lastWrite.minute);
  } else {
    timeOrYear[0] = ' ';
    for (int place = 0, value = entry.lastWrite.year; place < 4; ++place, value /= 10) {
      timeOrYear[4 - place] = Digit(value);
    }
  }
  std::string line;
  line.reserve(kFixedPartBytes + entry.name.size());
  line += entry.isDirectory ? 'd' : '-';
  line += kPermissionsOwnerAndGroup;
  AppendRightAligned(line, size, kSizeWidth);
  line += ' ';
  line += kMonthNames[static_cast<std::size_t>(month - 1)];
  line += ' ';
  AppendRightAligned(line, entry.lastWrite.day % 100, kDayWidth);
  line += ' ';
  line.append(timeOrYear, sizeof timeOrYear);
  line += ' ';
  line.append(entry.name);
  return line;
}

winfs::LocalTime LocalWriteTime(const winfs::FindData& found) {
  winfs::LocalTime local;
  if (!winfs::FileTimeToLocalTimeAsRead(found.lastWriteTime, local)) {
    local = winfs::LocalTime{};
    local.month = 1;
    local.day = 1;
  }
  return local;
}

std::string ListingLineOf(const winfs::FindData& found, const winfs::LocalTime& now) {
  return ListingLineOf(found, IsDirectory(found), found.name, now);
}

std::string ListingLineOf(const winfs::FindData& found, bool isDirectory,
                          std::string_view shownName, const winfs::LocalTime& now) {
  return ListingLine({isDirectory, found.size, LocalWriteTime(found), shownName}, now);
}

}  // namespace ondrel::fs
