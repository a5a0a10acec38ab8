// platform/winfs/local_time.cpp: file times and the clock as broken-down local time, by the C
// library's TZ rules. GetLocalTime and FileTimeToLocalTime read TZ again on every call, so a
// host that changes it sees the change at once; FileTimeToLocalTimeAsRead keeps the rules the
// latest reading left, since with TZ unset each reading looks at the system's zone file.
// Any thread, though changing TZ while another thread converts is unsafe.
#include <ctime>

#include "platform/winfs/file_system.h"
#include "platform/winfs/system_error.h"

namespace ondrel::winfs {

namespace {

// localtime_r itself reads TZ only on its first use; tzset reads it again.
bool BreakDown(std::int64_t seconds, std::int32_t nanoseconds, LocalTime& local) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (::localtime_r(&time, &parts) == nullptr) return detail::Fail(ERROR_INVALID_PARAMETER);
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.dayOfWeek = parts.tm_wday;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  local.milliseconds = nanoseconds / 1000000;
  return true;
}

}  // namespace

bool FileTimeToLocalTime(const FileTime& time, LocalTime& local) {
  ::tzset();
  return FileTimeToLocalTimeAsRead(time, local);
}

bool FileTimeToLocalTimeAsRead(const FileTime& time, LocalTime& local) {
  if (time.nanoseconds < 0 || time.nanoseconds >= 1000000000) {
    return detail::Fail(ERROR_INVALID_PARAMETER);
  }
  return BreakDown(time.seconds, time.nanoseconds, local);
}

LocalTime GetLocalTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::tzset();
  LocalTime local;
  BreakDown(now.tv_sec, static_cast<std::int32_t>(now.tv_nsec), local);
  return local;
}

}  // namespace ondrel::winfs
