// fs/listing_line.h: the long-listing line of LIST and STAT, the Unix-style form that
// clients parse: type, fixed permissions, link count, owner and group, the size (64-bit),
// the month, day and time (or year) of the last write in local time, then the name as it
// stands. The line carries no CR LF; writers add it. Pure functions apart from the local-time
// rules of the C library (TZ); safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winfs/file_system.h"

namespace ondrel::fs {

// What one line shows of an entry.
struct ListingEntry {
  bool isDirectory = false;
  std::uint64_t size = 0;  // shown as 0 for a directory whatever it holds
  winfs::LocalTime lastWrite;
  std::string_view name;
};

// "-rwxr-xr-x  1 User     Group           1234 Mar  5 09:07 file.txt": the size
// right-aligned in 11 (wider when it needs more), the day in 2, and the time of day when
// the last write lies within the six months up to now, else (older, or after now) the
// year: "Mar  5  2019". The name is appended unchanged, "%" and all. A listing reads now
// once and passes it to each of its lines.
std::string ListingLine(const ListingEntry& entry, const winfs::LocalTime& now);

// The last-write time of a found entry in local time, by the TZ rules the listing's
// winfs::GetLocalTime read for now; 1 January 00:00 when the time cannot be broken down.
winfs::LocalTime LocalWriteTime(const winfs::FindData& found);

// The line of a found entry, under its own name or under shownName, dated against now.
std::string ListingLineOf(const winfs::FindData& found, const winfs::LocalTime& now);
std::string ListingLineOf(const winfs::FindData& found, bool isDirectory,
                          std::string_view shownName, const winfs::LocalTime& now);

}  // namespace ondrel::fs
