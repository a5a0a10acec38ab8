// python/module/errors.h: how failures cross into Python. A failed operation raises
// ondrel.Error (an OSError with errno and reason), ValueError for a value the server
// refuses, IndexError for a reply index out of range. An exception raised by a handler
// never unwinds into the server: ReportHandlerException hands it to the package's
// reporter (traceback on sys.stderr), except KeyboardInterrupt and SystemExit, which are
// kept and raised again by the pump that ran the handler. Everything here needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <system_error>

namespace ondrel::python {

// Makes ondrel.Error and the reporter's setter part of the module.
void BindErrors(pybind11::module_& module);

// Raises ondrel.Error(errnoValue, reason).
[[noreturn]] void RaiseError(int errnoValue, const std::string& reason);
// Raises the Python exception that matches a failed property write or call: ValueError,
// IndexError or ondrel.Error with what in its reason. Returns when failure is empty.
void Check(const std::error_code& failure, const char* what);

// Takes the Python exception the failed call of a handler for event left set and reports
// it; the error indicator is clear afterwards.
void ReportHandlerException(const char* event);
// Raises again a KeyboardInterrupt or SystemExit that a handler raised since the last call.
void RaisePendingInterrupt();

}  // namespace ondrel::python
