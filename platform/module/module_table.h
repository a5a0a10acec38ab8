// platform/module/module_table.h: the process's table of named modules, standing in for
// loading a dynamic library by name and looking up its entry points by name. Modules
// are built into the runtime and registered under their name (matched without regard to
// ASCII case, as module names are); loading counts references, and the last FreeLibrary
// unloads. Not thread-safe beyond what its callers need: the socket library is bound on
// the host's thread.
#pragma once

#include <cstddef>

namespace ondrel::module {

using HMODULE = struct ModuleHandleTag*;
using FARPROC = void (*)();

struct ModuleExport {
  const char* name;
  FARPROC address;
};

// Adds a module that LoadLibrary can find under name. The exports array must outlive the
// registration. False when the name is already registered.
bool RegisterModule(const char* name, const ModuleExport* exports, std::size_t exportCount);
// Removes a registration (tests swap in modules of their own). False when unknown or
// still loaded.
bool UnregisterModule(const char* name);

// Loads a registered module and returns its handle (the same handle for every load while
// loaded), or null with nothing loaded when the name is unknown.
HMODULE LoadLibrary(const char* name);
// An entry point by name, or null when the module has no such export.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Drops one load; the last one unloads. False for a handle that is not loaded.
bool FreeLibrary(HMODULE module);
// Outstanding loads of a module by name, 0 when not loaded.
int ModuleLoadCount(const char* name);

}  // namespace ondrel::module
