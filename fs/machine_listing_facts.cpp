// fs/machine_listing_facts.cpp: formatting of the machine-readable entry text, field by
// field with no format string, so a name holding "%" or ";" is written as it stands (the
// name is everything after the first blank, so it needs no quoting). Dates come from
// the seconds since 1970 by the Gregorian calendar, with no time-zone rules involved.
#include "fs/machine_listing_facts.h"

#include <charconv>

namespace ondrel::fs {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// The proleptic Gregorian date of a day counted from 1 January 1970 (Howard Hinnant's
// civil-from-days).
CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// value in decimal with zeros before it up to width.
void AppendZeroPadded(std::string& text, std::int64_t value, std::size_t width) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  const std::size_t length = static_cast<std::size_t>(end.ptr - digits);
  if (length < width) text.append(width - length, '0');
  text.append(digits, length);
}

std::string_view TypeName(MachineEntryType type) {
  switch (type) {
    case MachineEntryType::Directory:
      return "dir";
    case MachineEntryType::ListedDirectory:
      return "cdir";
    case MachineEntryType::File:
      break;
  }
  return "file";
}

// The value of fact for entry; none when the entry has none to give.
std::optional<std::string> FactValue(const MachineEntry& entry, protocol::MlstFact fact) {
  switch (fact) {
    case protocol::MlstFact::Type:
      return std::string(TypeName(entry.type));
    case protocol::MlstFact::Size:
      if (entry.type != MachineEntryType::File) return std::nullopt;
      return std::to_string(entry.size);
    case protocol::MlstFact::Modify:
      if (!entry.modify.has_value()) return std::nullopt;
      return UtcTimestamp(*entry.modify);
    case protocol::MlstFact::Perm:
      return entry.perm;
    case protocol::MlstFact::UnixMode: {
      if (!entry.unixMode.has_value()) return std::nullopt;
      std::string octal;
      char digits[12];
      const std::to_chars_result end =
          std::to_chars(digits, digits + sizeof digits, *entry.unixMode & 07777u, 8);
      octal.append(digits, static_cast<std::size_t>(end.ptr - digits));
      // Four digits at least, the leading zero included, as chmod writes them.
      if (octal.size() < 4) octal.insert(0, 4 - octal.size(), '0');
      return octal;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string MachineListingLine(const MachineEntry& entry, protocol::MlstFactSet chosen) {
  std::string line;
  for (const protocol::MlstFactName& fact : protocol::kMlstFacts) {
    if (!protocol::HasFact(chosen, fact.fact)) continue;
    const std::optional<std::string> value = FactValue(entry, fact.fact);
    if (!value.has_value()) continue;
    line += fact.name;
    line += '=';
    line += *value;
    line += ';';
  }
  line += ' ';
  line += entry.name;
  return line;
}

std::optional<std::string> UtcTimestamp(const winfs::FileTime& time) {
  // Floor division, so a time before 1970 falls on the day it lies in.
  std::int64_t days = time.seconds / kSecondsPerDay;
  std::int64_t secondOfDay = time.seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  if (date.year < 1 || date.year > 9999) return std::nullopt;
  std::string text;
  text.reserve(14);
  AppendZeroPadded(text, date.year, 4);
  AppendZeroPadded(text, date.month, 2);
  AppendZeroPadded(text, date.day, 2);
  AppendZeroPadded(text, secondOfDay / 3600, 2);
  AppendZeroPadded(text, secondOfDay / 60 % 60, 2);
  AppendZeroPadded(text, secondOfDay % 60, 2);
  return text;
}

std::string PermLetters(bool isDirectory, winfs::DWORD rights, winfs::DWORD holderRights) {
  const auto has = [](winfs::DWORD set, winfs::DWORD wanted) { return (set & wanted) == wanted; };
  const bool canChangeHolder = has(holderRights, winfs::ACCESS_WRITE | winfs::ACCESS_EXECUTE);
  std::string letters;
  if (isDirectory) {
    const bool canChangeEntries = has(rights, winfs::ACCESS_WRITE | winfs::ACCESS_EXECUTE);
    if (canChangeEntries) letters += 'c';
    if (canChangeHolder) letters += 'd';
    if (has(rights, winfs::ACCESS_EXECUTE)) letters += 'e';
    if (canChangeHolder) letters += 'f';
    if (has(rights, winfs::ACCESS_READ | winfs::ACCESS_EXECUTE)) letters += 'l';
    if (canChangeEntries) letters += "mp";
    return letters;
  }
  const bool canWrite = has(rights, winfs::ACCESS_WRITE);
  if (canWrite) letters += 'a';
  if (canChangeHolder) letters += "df";
  if (has(rights, winfs::ACCESS_READ)) letters += 'r';
  if (canWrite) letters += 'w';
  return letters;
}

bool IsListableName(std::string_view name) {
  return name.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace ondrel::fs
