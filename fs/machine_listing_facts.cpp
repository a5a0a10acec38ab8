// fs/machine_listing_facts.cpp: formatting of the machine-readable entry text, field by
// field with no format string, so a name holding "%" or ";" is written as it stands (the
// name is everything after the first blank, so it needs no quoting). The modify fact is
// the fourteen UTC digits MDTM answers (fs/file_time_text.h).
#include "fs/machine_listing_facts.h"

#include <charconv>

#include "fs/file_time_text.h"

namespace ondrel::fs {
namespace {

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
      return FileTimeDigits(*entry.modify);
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
