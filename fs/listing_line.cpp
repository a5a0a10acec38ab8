// fs/listing_line.cpp: formatting of the long-listing line. The fixed part goes through
// snprintf; the name is appended afterwards, so a name holding "%" is never read as a
// directive. A month outside 1..12 (a broken-down time the C library could not give)
// shows as January rather than reading outside the table.
#include "fs/listing_line.h"

#include <array>
#include <cstdio>
#include <limits>

namespace ondrel::fs {
namespace {

constexpr std::array<const char*, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

// One digit of a two-digit field; out-of-range values show as their last digit.
char Digit(int value) { return static_cast<char>('0' + (value % 10 + 10) % 10); }

bool IsDirectory(const winfs::FindData& found) {
  return (found.attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string ListingLine(const ListingEntry& entry) {
  const int month =
      entry.lastWrite.month >= 1 && entry.lastWrite.month <= 12 ? entry.lastWrite.month : 1;
  const std::uint64_t shownSize = entry.isDirectory ? 0 : entry.size;
  const long long size =
      shownSize > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
          ? std::numeric_limits<long long>::max()
          : static_cast<long long>(shownSize);
  // The fixed part is at most 55 bytes with a 19-digit size.
  char fixed[96];
  const int length =
      std::snprintf(fixed, sizeof fixed, "%c%s  1 %-8s %-8s %11lld %s %2d %c%c:%c%c ",
                    entry.isDirectory ? 'd' : '-', "rwxr-xr-x", "User", "Group", size,
                    kMonthNames[static_cast<std::size_t>(month - 1)], entry.lastWrite.day % 100,
                    Digit(entry.lastWrite.hour / 10), Digit(entry.lastWrite.hour),
                    Digit(entry.lastWrite.minute / 10), Digit(entry.lastWrite.minute));
  std::string line(fixed, length > 0 ? static_cast<std::size_t>(length) : 0);
  line.append(entry.name);
  return line;
}

winfs::LocalTime LocalWriteTime(const winfs::FindData& found) {
  winfs::LocalTime local;
  if (!winfs::FileTimeToLocalTime(found.lastWriteTime, local)) {
    local = winfs::LocalTime{};
    local.month = 1;
    local.day = 1;
  }
  return local;
}

std::string ListingLineOf(const winfs::FindData& found) {
  return ListingLineOf(found, IsDirectory(found), found.name);
}

std::string ListingLineOf(const winfs::FindData& found, bool isDirectory,
                          std::string_view shownName) {
  return ListingLine({isDirectory, found.size, LocalWriteTime(found), shownName});
}

}  // namespace ondrel::fs
