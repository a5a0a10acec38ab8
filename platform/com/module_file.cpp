// platform/com/module_file.cpp: ModuleFileName over the dynamic loader's address lookup.
// The loader reports the name a library was opened by, which may be relative to the
// directory the process was in then; such a name is resolved against the file system.
#include "platform/com/module_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace ondrel::com {

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return std::string();
  }
  if (info.dli_fname[0] == '/') return info.dli_fname;
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return std::string();
  return resolved;
}

}  // namespace ondrel::com
