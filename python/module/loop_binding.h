// python/module/loop_binding.h: makes ondrel.pump, ondrel.loop_fd and ondrel.post part of
// the module.
#pragma once

#include <pybind11/pybind11.h>

namespace ondrel::python {

void BindLoop(pybind11::module_& module);

}  // namespace ondrel::python
