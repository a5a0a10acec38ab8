// python/module/event_objects.cpp: the bindings of ondrel.User and of the decision
// objects. Every accessor goes through Get(), which checks the thread and, for the
// decisions, that the handler is still running.
#include "python/module/event_objects.h"

#include <functional>
#include <string>

#include "python/module/errors.h"
#include "python/module/text.h"

namespace py = pybind11;

namespace ondrel::python {

// pybind11 turns the std::runtime_error into Python's RuntimeError, and what opens its message.
// Both kinds of wrapper come through here: UserObject::Get() and EventHandle::Get() pass the
// thread that constructed the wrapper.
void CheckThread(std::thread::id owner, const char* what) {
  if (owner != std::this_thread::get_id()) {
    throw std::runtime_error(std::string(what) + " is used from a thread other than its server's");
  }
}

// The reference points into this wrapper, so it lasts no longer than the wrapper does. Raw() skips
// the thread check, which is why equality and hashing below use it instead.
User& UserObject::Get() {
  CheckThread(owner_, "ondrel.User");
  return user_;
}

// Returns a borrowed reference: the cache holds the owning one, so a caller that needs the object
// past the next Wrap() or Clear() must take its own. Events of clients A, A, B make two wrappers,
// the second call reusing the first.
PyObject* UserCache::Wrap(const User& user) {
  // Comparing addresses is enough because the cached wrapper holds a reference to its user object,
  // so that address cannot pass to another client meanwhile. The test of wrapper_ covers the first
  // call and the one after Clear(), when there is nothing to return.
  if (user.raw() != raw_ || !wrapper_) {
    wrapper_ = py::cast(UserObject(user), py::return_value_policy::move);
    // Set only after the cast has succeeded: if it throws, wrapper_ and raw_ still describe the
    // same earlier client.
    raw_ = user.raw();
  }
  return wrapper_.ptr();
}

namespace {

void BindUser(py::module_& module) {
  using U = UserObject;
  // No constructor is bound, so Python code gets a User only from an event. Each lambda calls
  // Get() anew, so the thread check is made on every access and not only on the first.
  py::class_<U>(module, "User", "One client, as an event shows it; may be kept past the event.")
      .def_property_readonly("name", [](U& u) { return MakeText(u.Get().name()); })
      .def_property_readonly("password", [](U& u) { return MakeText(u.Get().password()); })
      .def_property_readonly("address", [](U& u) { return MakeText(u.Get().address()); })
      .def_property_readonly("current_directory",
                             [](U& u) { return MakeText(u.Get().current_directory()); })
      .def_property(
          "root_directory", [](U& u) { return MakeText(u.Get().root_directory()); },
          [](U& u, const Text& directory) {
            // The setter reports failure as an error code; Check turns it into the exception that
            // the Python assignment raises.
            Check(u.Get().set_root_directory(directory.bytes), "root_directory");
          })
      .def_property_readonly("current_filename",
                             [](U& u) { return MakeText(u.Get().current_filename()); })
      .def_property_readonly("bytes_sent", [](U& u) { return u.Get().bytes_sent(); })
      .def_property_readonly("bytes_received", [](U& u) { return u.Get().bytes_received(); })
      .def_property_readonly("bytes_transferred", [](U& u) { return u.Get().bytes_transferred(); })
      .def_property_readonly("connect_time", [](U& u) { return u.Get().connect_time(); })
      .def_property_readonly("state", [](U& u) { return static_cast<int>(u.Get().state()); })
      .def_property_readonly("index", [](U& u) { return u.Get().index(); })
      .def_property_readonly("is_protected", [](U& u) { return u.Get().is_protected(); })
      .def(
          "kill", [](U& u) { Check(u.Get().kill(), "kill"); }, "Ends the client's connection.")
      .def("abort_transfer", [](U& u) { Check(u.Get().abort_transfer(), "abort_transfer"); })
      .def(
          "send_text",
          [](U& u, const Text& text) { Check(u.Get().send_text(text.bytes), "send_text"); },
          py::arg("text"), "Sends text to the client as one line (the server adds CR LF).")
      .def(
          "real_directory",
          [](U& u, const Text& path) { return MakeText(u.Get().real_directory(path.bytes)); },
          py::arg("path") = Text{},
          "The local path a client path maps to (\"\" when it cannot be mapped).")
      // Wrappers of one client compare equal and hash alike, so a host may key a dict by
      // the user across events; a kept wrapper keeps the object, so no other takes its place.
      .def("__eq__",
           [](const U& u, py::handle other) {
             // The type is tested first because the cast would throw for a foreign object.
             // Comparing with None or a string therefore gives False and no exception.
             const U* otherUser = py::isinstance<U>(other) ? &other.cast<const U&>() : nullptr;
             return otherUser != nullptr && otherUser->Raw() == u.Raw();
           })
      .def("__hash__", [](const U& u) { return std::hash<const void*>()(u.Raw()); })
      .def("__repr__", [](U& u) {
        // Unlike == and hash(), this reads through Get(), so printing a User on another thread
        // raises RuntimeError.
        return MakeText("<ondrel.User " + u.Get().name() + "@" + u.Get().address() + ">");
      });
}

void BindDecisions(py::module_& module) {
  // Registered before FileRequest, which names it as its base: pybind11 refuses a class whose base
  // type is still unknown to it.
  py::class_<DecisionHandle>(module, "Decision",
                             "A request the handler may refuse; valid while its handler runs.")
      .def(
          "refuse", [](DecisionHandle& d, const Text& message) { d.Get().refuse(message.bytes); },
          py::arg("message") = Text{},
          "Refuses the request; a non-empty message is the reply the client sees.")
      .def_property_readonly("refused", [](DecisionHandle& d) { return d.Get().is_refused(); });

  // Inherits refuse() and refused from Decision. Naming DecisionHandle here also lets a
  // FileRequest be passed wherever a bound function takes a Decision.
  py::class_<FileRequestHandle, DecisionHandle>(
      module, "FileRequest", "A request on a file; filename may name another client path.")
      .def_property(
          "filename", [](FileRequestHandle& r) { return MakeText(r.Request().filename()); },
          [](FileRequestHandle& r, const Text& name) { r.Request().set_filename(name.bytes); });

  // The wrapper may be lent again for the next entry, so nothing about an entry is stored in it:
  // each access reads or writes the engine's item attached at that moment.
  py::class_<DirItemHandle>(module, "DirItem",
                            "One line of a listing about to be written, without its CR LF.")
      .def_property(
          "line", [](DirItemHandle& i) { return MakeText(i.Get().line()); },
          [](DirItemHandle& i, const Text& line) { i.Get().set_line(line.bytes); })
      .def(
          "hide", [](DirItemHandle& i) { i.Get().hide(); }, "Leaves the entry out of the listing.")
      .def_property_readonly("files_left", [](DirItemHandle& i) { return i.Get().files_left(); });

  py::class_<CommandHandle>(module, "Command",
                            "A command line; cancel() when the handler has answered it.")
      .def_property_readonly("command",
                             [](CommandHandle& c) { return MakeText(c.Get().command()); })
      .def_property(
          "parameters", [](CommandHandle& c) { return MakeText(c.Get().parameters()); },
          [](CommandHandle& c, const Text& parameters) {
            c.Get().set_parameters(parameters.bytes);
          })
      .def("cancel", [](CommandHandle& c) { c.Get().cancel(); })
      .def_property_readonly("cancelled", [](CommandHandle& c) { return c.Get().is_cancelled(); });
}

}  // namespace

void BindEventObjects(py::module_& module) {
  BindUser(module);
  BindDecisions(module);
}

}  // namespace ondrel::python
