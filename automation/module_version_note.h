// automation/module_version_note.h: the layout of the note that carries the module's
// version inside libondrel.so, so that tools read it from the file without loading the
// module or adding an export: an ELF note of owner "Ondrel" and type kVersionNoteType in
// the section kVersionNoteSection, its descriptor the version text with its terminator.
// module_version_note.cpp places the note; ondrel-regsvr --version reads it.
#pragma once

#include <cstdint>

#include "server/version.h"

namespace ondrel::automation {

inline constexpr char kVersionNoteSection[] = ".note.ondrel.version";
inline constexpr char kVersionNoteOwner[] = "Ondrel";
inline constexpr std::uint32_t kVersionNoteType = 1;
// The file and product version, the Version property's text.
inline constexpr const char (&kModuleVersion)[sizeof server::kServerVersion] = server::kServerVersion;

}  // namespace ondrel::automation
