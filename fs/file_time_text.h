// fs/file_time_text.h: a file time as the fourteen digits "YYYYMMDDHHMMSS" in UTC that
// MDTM answers and MFMT takes, both ways. Reading is strict: exactly fourteen digits
// naming a real date and time of the years 1970 to 9999, no fraction, no sign, no blank.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/winfs/file_system.h"

namespace ondrel::fs {

// time's digits in UTC, fractions of a second dropped; none for a time before year 1 or
// after year 9999, which fourteen digits cannot hold.
std::optional<std::string> FileTimeDigits(const winfs::FileTime& time);

// The time text names (fourteen digits, UTC, seconds exact); none when text is anything
// else: another length, a non-digit, a month, day, hour, minute or second out of range
// (a 29 February only in a leap year; no leap second), a year before 1970.
std::optional<winfs::FileTime> FileTimeOfDigits(std::string_view text);

}  // namespace ondrel::fs
