// fs/machine_listing_facts.h: the entry text of the machine-readable listings (MLSD,
// MLST): the chosen facts, each "name=value;", a blank and the name as it stands
// ("type=file;size=10;modify=20210102030405;perm=adfrw;unix.mode=0644; a.txt"), and
// the values: UTC timestamps and the perm letters this server derives from permission
// bits. The text carries no CR LF; writers add it. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/winfs/file_system.h"
#include "protocol/mlst_facts.h"

namespace ondrel::fs {

// The type fact's values: a file, a directory, and the directory an MLSD lists.
enum class MachineEntryType { File, Directory, ListedDirectory };

// What one entry can tell; a fact without a value is left out even when chosen.
struct MachineEntry {
  MachineEntryType type = MachineEntryType::File;
  std::uint64_t size = 0;                 // given for files only
  std::optional<winfs::FileTime> modify;  // the last write
  std::optional<std::string> perm;        // letters of PermLetters
  std::optional<std::uint32_t> unixMode;  // permission bits, shown in octal ("0644")
  std::string_view name;                  // as stored, bytes of 128 and above included
};

// The entry's chosen facts in the order of protocol::kMlstFacts, then a blank and the
// name; with no fact chosen, the blank and the name alone.
std::string MachineListingLine(const MachineEntry& entry, protocol::MlstFactSet chosen);

// The perm letters of an entry, in alphabetical order, from the rights its permission
// bits give this process (winfs::AccessRightsOf) and those of the directory holding it.
// A file: "r" readable, "a" and "w" writable (append, store over it). A directory: "e"
// searchable, "l" readable and searchable, "c", "m" and "p" writable and searchable
// (store files, make directories, remove entries in it). Either: "d" and "f" (delete,
// rename) when the holding directory is writable and searchable. The host's events may
// still refuse any of these; the letters say what the file system allows.
std::string PermLetters(bool isDirectory, winfs::DWORD rights, winfs::DWORD holderRights);

// Whether name can stand in a listing: a CR or LF in it would end the line early and let
// the rest pass for another entry, so such a name is not listed.
bool IsListableName(std::string_view name);

}  // namespace ondrel::fs
