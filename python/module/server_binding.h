// python/module/server_binding.h: makes ondrel.Server part of the module.
#pragma once

#include <pybind11/pybind11.h>

namespace ondrel::python {

void BindServer(pybind11::module_& module);

}  // namespace ondrel::python
