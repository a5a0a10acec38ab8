// tools/ondrel-regsvr/main.cpp: ondrel-regsvr [-u] [-s] MODULE loads a component module
// and calls its DllRegisterServer (or, with -u, DllUnregisterServer), which writes the
// per-user registry of the runtime the module links; the store's location follows the
// environment ($XDG_DATA_HOME). Prints the outcome unless -s is given; exits 0 on
// success, 1 when the module cannot be loaded or its call fails, 2 on a usage error.
// ondrel-regsvr --version MODULE prints the version the module's file carries, without
// loading it.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ondrel/com.h"
#include "tools/ondrel-regsvr/version_note.h"

namespace {

using RegistrationFunction = HRESULT (*)();

struct Options {
  bool unregister = false;
  bool silent = false;
  bool printVersion = false;
  const char* module = nullptr;
};

bool ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-u") == 0) {
      options->unregister = true;
    } else if (std::strcmp(argument, "-s") == 0) {
      options->silent = true;
    } else if (std::strcmp(argument, "--version") == 0) {
      options->printVersion = true;
    } else if (argument[0] == '-' || options->module != nullptr) {
      return false;
    } else {
      options->module = argument;
    }
  }
  return options->module != nullptr && !(options->printVersion && options->unregister);
}

// A module named without a slash is taken from the current directory, not from the
// loader's search path, so that the file registered is the one the user pointed at.
std::string LoadablePath(const char* module) {
  if (std::strchr(module, '/') != nullptr) return module;
  return std::string("./") + module;
}

int PrintVersion(const Options& options) {
  const ondrel::tools::VersionNoteResult note = ondrel::tools::ReadModuleVersion(options.module);
  if (!note.isFound) {
    if (!options.silent)
      std::fprintf(stderr, "no version of %s: %s\n", options.module, note.error.c_str());
    return 1;
  }
  std::printf("%s\n", note.version.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) {
    const char* name = argc > 0 ? argv[0] : "ondrel-regsvr";
    std::fprintf(stderr, "usage: %s [-u] [-s] MODULE\n       %s [-s] --version MODULE\n", name,
                 name);
    return 2;
  }
  if (options.printVersion) return PrintVersion(options);
  const char* entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  void* library = dlopen(LoadablePath(options.module).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (!options.silent) std::fprintf(stderr, "cannot load %s: %s\n", options.module, dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<RegistrationFunction>(dlsym(library, entryName));
  if (entry == nullptr) {
    if (!options.silent) std::fprintf(stderr, "%s has no %s\n", options.module, entryName);
    dlclose(library);
    return 1;
  }
  const HRESULT result = entry();
  dlclose(library);
  if (FAILED(result)) {
    if (!options.silent) {
      std::fprintf(stderr, "%s in %s failed: 0x%08X\n", entryName, options.module,
                   static_cast<unsigned>(result));
    }
    return 1;
  }
  if (!options.silent) std::printf("%s in %s succeeded.\n", entryName, options.module);
  return 0;
}
