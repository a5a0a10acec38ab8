// platform/com/module_file.h: the file a loaded module was read from, as a module needs
// it to register itself. Answers for any address inside a shared library or the program,
// whoever asks. Safe on any thread.
#pragma once

#include <string>

namespace ondrel::com {

// The full path of the module that holds address (a function or object of it); a path
// the loader knows only relatively is made absolute. Empty when no module holds it.
std::string ModuleFileName(const void* address);

}  // namespace ondrel::com
