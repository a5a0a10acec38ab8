// tools/ondrel-regsvr/version_note.h: reads the version note of a component module from
// its file, without loading it: the ELF note of the module's version section (see
// automation/module_version_note.h). Every offset and size read from the file is checked
// against the file before use; a damaged or foreign file is an error, never a crash.
#pragma once

#include <string>

namespace ondrel::tools {

struct VersionNoteResult {
  bool isFound = false;
  std::string version;  // when isFound
  std::string error;    // otherwise: why not, for a message
};

// The version text the module at path carries.
VersionNoteResult ReadModuleVersion(const std::string& path);

}  // namespace ondrel::tools
