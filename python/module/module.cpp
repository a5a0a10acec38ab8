// python/module/module.cpp: the extension module ondrel._ondrel, which the package
// ondrel re-exports. Each part binds itself; the order makes the base classes first.
#include <pybind11/pybind11.h>

#include "python/module/errors.h"
#include "python/module/event_objects.h"
#include "python/module/loop_binding.h"
#include "python/module/server_binding.h"

PYBIND11_MODULE(_ondrel, module) {
  module.doc() = "The FTP server component for Python; use it through the ondrel package.";
  ondrel::python::BindErrors(module);
  ondrel::python::BindEventObjects(module);
  ondrel::python::BindServer(module);
  ondrel::python::BindLoop(module);
}
