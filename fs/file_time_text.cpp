// fs/file_time_text.cpp: the calendar arithmetic of the fourteen-digit UTC times, on the
// proleptic Gregorian calendar of <chrono>, so no time-zone rules take part.
#include "fs/file_time_text.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace ondrel::fs {
namespace {

constexpr int kFirstYear = 1970;          // the first a client may set
constexpr int kFirstFormattedYear = 1;    // the first shown: a file may be older than 1970
constexpr int kLastYear = 9999;
constexpr std::size_t kDigitCount = 14;
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC in seconds from 1970.
constexpr std::int64_t kFirstShownSecond = -62135596800;
constexpr std::int64_t kLastShownSecond = 253402300799;

// The number the digits text[at, at + count) spell; the caller has checked they are digits.
int NumberAt(std::string_view text, std::size_t at, std::size_t count) {
  int number = 0;
  for (std::size_t i = at; i < at + count; ++i) number = number * 10 + (text[i] - '0');
  return number;
}

}  // namespace

std::optional<std::string> FileTimeDigits(const winfs::FileTime& time) {
  using namespace std::chrono;
  // Outside the years the digits can show the calendar is not asked at all: a day count
  // that far out need not survive its conversion to a date.
  if (time.seconds < kFirstShownSecond || time.seconds > kLastShownSecond) return std::nullopt;
  // Whole days and the second of the day, rounding towards the past for times before 1970.
  std::int64_t days = time.seconds / kSecondsPerDay;
  std::int64_t secondOfDay = time.seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  const int yearNumber = static_cast<int>(date.year());
  if (yearNumber < kFirstFormattedYear || yearNumber > kLastYear) return std::nullopt;
  char text[32];  // room for any int the compiler cannot rule out; the checks keep it to 14
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", yearNumber,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60));
  return std::string(text);
}

std::optional<winfs::FileTime> FileTimeOfDigits(std::string_view text) {
  using namespace std::chrono;
  if (text.size() != kDigitCount) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int yearNumber = NumberAt(text, 0, 4);
  const int hour = NumberAt(text, 8, 2);
  const int minute = NumberAt(text, 10, 2);
  const int second = NumberAt(text, 12, 2);
  if (yearNumber < kFirstYear || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const year_month_day date{year{yearNumber}, month{static_cast<unsigned>(NumberAt(text, 4, 2))},
                            day{static_cast<unsigned>(NumberAt(text, 6, 2))}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  winfs::FileTime time;
  time.seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return time;
}

}  // namespace ondrel::fs
