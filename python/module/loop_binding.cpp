// python/module/loop_binding.cpp: the calling thread's message loop for Python. pump()
// releases the GIL while it waits and dispatches (handlers take it back), then raises a
// KeyboardInterrupt or SystemExit a handler raised. post() hands a callable from any
// thread to the thread that made the first server; the callable is called, and its last
// reference dropped, with the GIL taken there.
#include "python/module/loop_binding.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <memory>
#include <system_error>

#include "ondrel/server.hpp"
#include "python/module/errors.h"

namespace py = pybind11;

namespace ondrel::python {
namespace {

// A Python callable that may be destroyed on a thread without the GIL.
class PostedCallable {
 public:
  explicit PostedCallable(py::object callable) : callable_(std::move(callable)) {}
  PostedCallable(const PostedCallable&) = delete;
  PostedCallable& operator=(const PostedCallable&) = delete;
  ~PostedCallable() {
    py::gil_scoped_acquire gil;
    callable_ = py::object();
  }
  void Run() {
    py::gil_scoped_acquire gil;
    PyObject* result = PyObject_CallNoArgs(callable_.ptr());
    if (result == nullptr) {
      ReportHandlerException("post");
      return;
    }
    Py_DECREF(result);
  }

 private:
  py::object callable_;
};

// Seconds as the loop's milliseconds, rounded up so that a short wait still waits;
// negative waits until work arrives.
int TimeoutMs(double seconds) {
  if (std::isnan(seconds)) throw py::value_error("timeout: not a number");
  if (seconds < 0) return -1;
  const double milliseconds = std::ceil(seconds * 1000.0);
  return milliseconds >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
}

int Pump(double timeoutSeconds) { return PumpOnce(TimeoutMs(timeoutSeconds)); }

int LoopFd() {
  const int descriptor = OndrelGetMessageLoopFd();
  if (descriptor < 0) RaiseError(EIO, "the thread's message loop cannot be made");
  return descriptor;
}

void Post(py::object callable) {
  if (!PyCallable_Check(callable.ptr()))
    throw py::type_error("post: the argument must be callable");
  auto held = std::make_shared<PostedCallable>(std::move(callable));
  const std::error_code failure = ondrel::post([held] { held->Run(); });
  if (!failure) return;
  if (failure == std::errc::resource_unavailable_try_again) {
    RaiseError(EAGAIN, "post: too many calls wait on the server's thread");
  }
  RaiseError(ESRCH,
             "post: no server's thread to run on (make a Server first, and keep its thread alive)");
}

}  // namespace

void BindLoop(py::module_& module) {
  module.def(
      "pump", &Pump, py::arg("timeout") = 0.0,
      "Waits at most timeout seconds for work and dispatches what is ready; returns the count.");
  module.def("loop_fd", &LoopFd, "A descriptor that polls readable while work waits for pump().");
  module.def(
      "post", &Post, py::arg("callable"),
      "Thread-safe: calls callable on the thread that made the first Server, from its next pump.");
}

int PumpOnce(int timeoutMs) {
  int dispatched = 0;
  {
    pybind11::gil_scoped_release released;
    dispatched = OndrelPumpMessages(timeoutMs);
  }
  RaisePendingInterrupt();
  if (dispatched < 0) RaiseError(EIO, "the thread's message loop cannot be made");
  return dispatched;
}

}  // namespace ondrel::python
