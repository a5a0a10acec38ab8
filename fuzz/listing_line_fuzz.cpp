// fuzz/listing_line_fuzz.cpp: the long-listing line over any entry: any size, any
// broken-down time (also ones the C library would never give), any time of the listing,
// any last-write time of a file and any name. The line keeps the fixed shape clients
// parse, ends with the name unchanged and never loses its time or year to a full buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "fs/listing_line.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ondrel;
using fuzz::Require;

constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The line up to its name: type and permissions, link count, owner and group, the size
// right-aligned in 11 or more, the month, the day in 2 or more, then HH:MM or a blank and
// a four-digit year, and a blank.
void CheckFixedPart(std::string_view fixed, bool isDirectory, std::uint64_t size) {
  const std::string_view lead =
      isDirectory ? "drwxr-xr-x  1 User     Group    " : "-rwxr-xr-x  1 User     Group    ";
  Require(fixed.starts_with(lead), "the line starts with type, permissions, owner and group");
  fixed.remove_prefix(lead.size());
  const std::size_t sizeEnd = fixed.find(' ', fixed.find_first_not_of(' '));
  Require(sizeEnd != std::string_view::npos && sizeEnd >= 11, "the size takes 11 or more bytes");
  const std::string sizeText(fixed.substr(0, sizeEnd));
  const std::uint64_t shown = isDirectory ? 0 : size;
  const std::uint64_t expected = std::min<std::uint64_t>(
      shown, static_cast<std::uint64_t>(std::numeric_limits<long long>::max()));
  Require(std::strtoull(sizeText.c_str(), nullptr, 10) == expected,
          "the size shows the entry's size");
  fixed.remove_prefix(sizeEnd + 1);
  Require(fixed.size() >= 4 && kMonths.find(fixed.substr(0, 3)) % 3 == 0 &&
              kMonths.find(fixed.substr(0, 3)) != std::string_view::npos && fixed[3] == ' ',
          "a month name follows the size");
  fixed.remove_prefix(4);
  const std::size_t dayEnd = fixed.find(' ', fixed.find_first_not_of(' '));
  Require(dayEnd != std::string_view::npos && dayEnd >= 2, "the day takes two or more bytes");
  fixed.remove_prefix(dayEnd + 1);
  const bool isTime = fixed.size() == 6 && IsDigit(fixed[0]) && IsDigit(fixed[1]) &&
                      fixed[2] == ':' && IsDigit(fixed[3]) && IsDigit(fixed[4]) && fixed[5] == ' ';
  const bool isYear = fixed.size() == 6 && fixed[0] == ' ' && IsDigit(fixed[1]) &&
                      IsDigit(fixed[2]) && IsDigit(fixed[3]) && IsDigit(fixed[4]) && fixed[5] == ' ';
  Require(isTime || isYear, "the time of day or the year ends the fixed part");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  fs::ListingEntry entry;
  entry.isDirectory = input.ConsumeBool();
  entry.size = input.ConsumeIntegral<std::uint64_t>();
  entry.lastWrite.year = input.ConsumeIntegral<int>();
  entry.lastWrite.month = input.ConsumeIntegral<int>();
  entry.lastWrite.day = input.ConsumeIntegral<int>();
  entry.lastWrite.hour = input.ConsumeIntegral<int>();
  entry.lastWrite.minute = input.ConsumeIntegral<int>();
  entry.lastWrite.second = input.ConsumeIntegral<int>();
  winfs::LocalTime now;
  now.year = input.ConsumeIntegral<int>();
  now.month = input.ConsumeIntegral<int>();
  now.day = input.ConsumeIntegral<int>();
  now.hour = input.ConsumeIntegral<int>();
  now.minute = input.ConsumeIntegral<int>();
  now.second = input.ConsumeIntegral<int>();
  winfs::FindData found;
  found.lastWriteTime.seconds = input.ConsumeIntegral<std::int64_t>();
  found.lastWriteTime.nanoseconds = input.ConsumeIntegral<std::int32_t>();
  found.attributes = input.ConsumeIntegral<std::uint32_t>();
  found.size = entry.size;
  const std::string name = input.ConsumeRemainingBytesAsString();
  entry.name = name;
  found.name = name;

  const std::string line = fs::ListingLine(entry, now);
  Require(line.ends_with(name), "the name ends the line unchanged");
  CheckFixedPart(std::string_view(line).substr(0, line.size() - name.size()), entry.isDirectory,
                 entry.size);

  const winfs::LocalTime local = fs::LocalWriteTime(found);
  Require(local.month >= 1 && local.month <= 12 && local.day >= 1 && local.day <= 31 &&
              local.hour >= 0 && local.hour <= 23 && local.minute >= 0 && local.minute <= 59,
          "a last-write time breaks down into a real date and time");
  const bool isDirectory = (found.attributes & winfs::FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string foundLine = fs::ListingLineOf(found, now);
  Require(foundLine.ends_with(name), "a found entry's line ends with its name");
  CheckFixedPart(std::string_view(foundLine).substr(0, foundLine.size() - name.size()), isDirectory,
                 found.size);
  return 0;
}
