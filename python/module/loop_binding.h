// python/module/loop_binding.h: makes ondrel.pump, ondrel.loop_fd and ondrel.post part of
// the module.
#pragma once

#include <pybind11/pybind11.h>

namespace ondrel::python {

void BindLoop(pybind11::module_& module);

// One pump of the calling thread's loop with the GIL released (timeoutMs as
// OndrelPumpMessages takes it): raises again an interrupt a handler raised, and
// ondrel.Error when the loop cannot be made; the number dispatched.
int PumpOnce(int timeoutMs);

}  // namespace ondrel::python
