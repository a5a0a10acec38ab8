// python/module/errors.cpp: ondrel.Error, the mapping of error codes to Python
// exceptions, and the reporting of exceptions raised in handlers. The objects kept here
// live as long as the interpreter: they are never released, so nothing is freed after
// the interpreter has gone.
#include "python/module/errors.h"

#include <cerrno>

#include "ondrel/server.hpp"

namespace py = pybind11;

namespace ondrel::python {
namespace {

PyObject* errorType = nullptr;         // ondrel.Error
PyObject* reporter = nullptr;          // the package's reporter: reporter(event, exception)
// A KeyboardInterrupt or SystemExit to raise again, by the thread whose handler raised it.
thread_local PyObject* pendingInterrupt = nullptr;

// Keeps exception (a reference handed over) for RaisePendingInterrupt.
void KeepInterrupt(PyObject* exception) {
  Py_XDECREF(pendingInterrupt);
  pendingInterrupt = exception;
}

// The exception set now, taken (the indicator is clear afterwards); a new reference.
PyObject* TakeException() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

void SetReporter(py::object function) {
  PyObject* replaced = reporter;
  reporter = function.is_none() ? nullptr : function.release().ptr();
  Py_XDECREF(replaced);
}

}  // namespace

void BindErrors(py::module_& module) {
  if (errorType == nullptr) {
    errorType = PyErr_NewExceptionWithDoc("ondrel.Error",
                                          "A server operation failed; errno and strerror tell why.",
                                          PyExc_OSError, nullptr);
    if (errorType == nullptr) throw py::error_already_set();
  }
  module.add_object("Error", py::handle(errorType).inc_ref());
  module.def(
      "_set_exception_reporter", &SetReporter, py::arg("reporter"),
      "Sets the function called as reporter(event, exception) for an exception a handler raised.");
}

void RaiseError(int errnoValue, const std::string& reason) {
  const py::tuple arguments = py::make_tuple(errnoValue, reason);
  PyErr_SetObject(errorType, arguments.ptr());
  throw py::error_already_set();
}

void Check(const std::error_code& failure, const char* what) {
  if (!failure) return;
  const bool isHresult = failure.category() == hresult_category();
  if (failure == std::errc::invalid_argument || (isHresult && failure.value() == E_INVALIDARG)) {
    throw py::value_error(std::string(what) + ": value refused");
  }
  if (isHresult && failure.value() == CTL_E_INVALIDPROPERTYARRAYINDEX) {
    throw py::index_error(std::string(what) + ": index out of range");
  }
  const std::string described = isHresult ? Server::error_description() : std::string();
  RaiseError(isHresult ? EIO : failure.value(),
             std::string(what) + ": " + (described.empty() ? failure.message() : described));
}

void ReportHandlerException(const char* event) {
  PyObject* exception = TakeException();
  if (exception == nullptr) return;
  if (!PyObject_IsInstance(exception, PyExc_Exception)) {
    // Ctrl-C (or sys.exit) inside a handler stops the pump, not only the handler.
    KeepInterrupt(exception);
    return;
  }
  if (reporter != nullptr) {
    PyObject* name = PyUnicode_FromString(event);
    PyObject* result = name != nullptr
                           ? PyObject_CallFunctionObjArgs(reporter, name, exception, nullptr)
                           : nullptr;
    Py_XDECREF(name);
    if (result != nullptr) {
      Py_DECREF(result);
      Py_DECREF(exception);
      return;
    }
    // A reporter that fails falls back to the interpreter's own report; Ctrl-C while it
    // ran is kept like one from the handler.
    if (PyObject* failure = TakeException(); failure != nullptr) {
      if (PyObject_IsInstance(failure, PyExc_Exception)) {
        Py_DECREF(failure);
      } else {
        KeepInterrupt(failure);
      }
    }
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
  Py_DECREF(exception);
  PyErr_WriteUnraisable(nullptr);
}

void RaisePendingInterrupt() {
  if (pendingInterrupt == nullptr) return;
  PyObject* exception = pendingInterrupt;
  pendingInterrupt = nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
  Py_DECREF(exception);
  throw py::error_already_set();
}

}  // namespace ondrel::python
