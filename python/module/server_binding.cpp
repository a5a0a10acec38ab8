// python/module/server_binding.cpp: the binding of ondrel.Server: its properties (each
// also a keyword of the constructor, with "root" for root_directory), the event
// decorators, start/stop and serving. The class takes part in garbage collection
// through its handlers, so a server whose handler refers back to it is still freed.
#include "python/module/server_binding.h"

#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <string>

#include "python/module/errors.h"
#include "python/module/server_object.h"
#include "python/module/text.h"

namespace py = pybind11;

namespace ondrel::python {
namespace {

using Class = py::class_<ServerObject, ServerHolder>;
// Sets one property from a constructor keyword.
using KeywordSetter = std::function<void(ServerObject&, py::handle)>;
using KeywordSetters = std::map<std::string, KeywordSetter, std::less<>>;

// Filled by AddProperty while the module is bound and read by MakeServer for each construction.
// One map serves all servers, so a setter must take its server as an argument and never capture
// one.
KeywordSetters& Setters() {
  static KeywordSetters setters;
  return setters;
}

// An int of Python as a C int; ValueError outside its range.
int ToInt(long long value, const char* name) {
  // Callers take a long long so that the range test happens here and names the property. With a
  // 32-bit int, 3000000000 fits a long long but exceeds INT_MAX, 2147483647, and gives ValueError
  // where a plain narrowing would pass on another number.
  if (value < INT_MIN || value > INT_MAX)
    throw py::value_error(std::string(name) + ": value out of range");
  return static_cast<int>(value);
}

// A property of type Value: read with get, written with set (which returns the server's
// error code), and a constructor keyword of the same name.
template <typename Value>
void AddProperty(Class& cls, const char* name, Value (*get)(Server&),
                 std::error_code (*set)(Server&, const Value&)) {
  // The lambdas keep get, set and the name pointer, not a copy of the text, so name must outlive
  // the module's use; string literals do. get and set are plain function pointers, so the lambdas
  // passed for them cannot capture anything.
  cls.def_property(
      name, [get](ServerObject& self) { return get(self.Get()); },
      [set, name](ServerObject& self, const Value& value) { Check(set(self.Get(), value), name); });
  // The same set function serves the keyword, so Server(port=21) and server.port = 21 meet the
  // same checks. A property added without this entry would be refused as a keyword.
  Setters()[name] = [set, name](ServerObject& self, py::handle value) {
    Value converted;
    // Attribute assignment has its argument converted by pybind11, but a keyword's value arrives
    // as a bare handle and is cast here. Uncaught, the cast_error would reach Python as
    // RuntimeError rather than the TypeError that assignment gives.
    try {
      converted = value.cast<Value>();
    } catch (const py::cast_error&) {
      // For example, Server(port="x") raises TypeError with "port: wrong type str".
      throw py::type_error(std::string(name) + ": wrong type " +
                           std::string(py::str(value.get_type().attr("__name__"))));
    }
    // Kept outside the try, so that only a failed conversion is reported as a wrong type.
    Check(set(self.Get(), converted), name);
  };
}

template <typename Value>
void AddReadOnly(Class& cls, const char* name, Value (*get)(Server&)) {
  // Nothing is added to Setters(), so Server(status=1) fails as an unexpected keyword, and
  // assigning to the attribute raises AttributeError.
  cls.def_property_readonly(name, [get](ServerObject& self) { return get(self.Get()); });
}

void AddProperties(Class& cls) {
  // The integer properties are declared long long, not int, so that ToInt can answer an oversized
  // value with ValueError before the server's setter is called.
  AddProperty<long long>(
      cls, "port", [](Server& s) -> long long { return s.port(); },
      [](Server& s, const long long& v) { return s.set_port(ToInt(v, "port")); });
  AddProperty<Text>(
      cls, "root_directory", [](Server& s) { return MakeText(s.root_directory()); },
      [](Server& s, const Text& v) { return s.set_root_directory(v.bytes); });
  AddProperty<long long>(
      cls, "time_out", [](Server& s) -> long long { return s.time_out().count(); },
      [](Server& s, const long long& v) {
        // Python gives whole seconds; pybind11's integer conversion refuses a float such as 1.5
        // with TypeError.
        return s.set_time_out(std::chrono::seconds(ToInt(v, "time_out")));
      });
  AddProperty<Text>(
      cls, "listen_address", [](Server& s) { return MakeText(s.listen_address()); },
      [](Server& s, const Text& v) { return s.set_listen_address(v.bytes); });
  AddProperty<Text>(
      cls, "ip", [](Server& s) { return MakeText(s.ip()); },
      [](Server& s, const Text& v) { return s.set_ip(v.bytes); });
  AddProperty<bool>(
      cls, "extensions", [](Server& s) { return s.extensions(); },
      [](Server& s, const bool& v) { return s.set_extensions(v); });
  AddProperty<bool>(
      cls, "share_port", [](Server& s) { return s.share_port(); },
      [](Server& s, const bool& v) { return s.set_share_port(v); });
  AddProperty<bool>(
      cls, "debug_mode", [](Server& s) { return s.debug_mode(); },
      [](Server& s, const bool& v) { return s.set_debug_mode(v); });
  AddProperty<bool>(
      cls, "connection_limit", [](Server& s) { return s.connection_limit(); },
      [](Server& s, const bool& v) { return s.set_connection_limit(v); });
  AddProperty<long long>(
      cls, "passive_port_min", [](Server& s) -> long long { return s.passive_port_min(); },
      [](Server& s, const long long& v) {
        return s.set_passive_port_min(ToInt(v, "passive_port_min"));
      });
  AddProperty<long long>(
      cls, "passive_port_max", [](Server& s) -> long long { return s.passive_port_max(); },
      [](Server& s, const long long& v) {
        return s.set_passive_port_max(ToInt(v, "passive_port_max"));
      });
  AddProperty<Text>(
      cls, "tls_certificate_file", [](Server& s) { return MakeText(s.tls_certificate_file()); },
      [](Server& s, const Text& v) { return s.set_tls_certificate_file(v.bytes); });
  AddProperty<Text>(
      cls, "tls_key_file", [](Server& s) { return MakeText(s.tls_key_file()); },
      [](Server& s, const Text& v) { return s.set_tls_key_file(v.bytes); });
  AddProperty<long long>(
      cls, "tls_mode", [](Server& s) -> long long { return s.tls_mode(); },
      [](Server& s, const long long& v) { return s.set_tls_mode(ToInt(v, "tls_mode")); });
  AddProperty<long long>(
      cls, "tls_minimum_version", [](Server& s) -> long long { return s.tls_minimum_version(); },
      [](Server& s, const long long& v) {
        return s.set_tls_minimum_version(ToInt(v, "tls_minimum_version"));
      });
  AddProperty<bool>(
      cls, "tls_require_session_reuse", [](Server& s) { return s.tls_require_session_reuse(); },
      [](Server& s, const bool& v) { return s.set_tls_require_session_reuse(v); });
  AddProperty<bool>(
      cls, "resolve_links", [](Server& s) { return s.resolve_links(); },
      [](Server& s, const bool& v) { return s.set_resolve_links(v); });
  AddReadOnly<int>(cls, "listening_port", [](Server& s) { return s.listening_port(); });
  AddReadOnly<bool>(cls, "tls_ready", [](Server& s) { return s.tls_ready(); });
  AddReadOnly<Text>(cls, "version", [](Server& s) { return MakeText(s.version()); });
  AddReadOnly<int>(cls, "status", [](Server& s) { return s.status(); });
}

// The constructor's keywords, applied in the order given.
ServerHolder MakeServer(const py::kwargs& properties) {
  // The holder owns the server before any setter runs, so a keyword that throws does not leak it.
  ServerHolder made(new ServerObject());
  // Python keeps keywords in call order, which matters when one setting depends on another. The
  // first refused value ends construction, and the caller gets no half-configured server.
  for (const auto& [key, value] : properties) {
    std::string name = py::cast<std::string>(key);
    // Python sees root and root_directory as different keywords, so a call may give both; the
    // later one wins. Errors for root name root_directory.
    if (name == "root") name = "root_directory";
    const auto setter = Setters().find(name);
    if (setter == Setters().end())
      throw py::type_error("Server() got an unexpected keyword argument '" + name + "'");
    setter->second(*made, value);
  }
  return made;
}

void AddEvents(Class& cls) {
  // The index serves both as the Event value and as the position in kEventNames, so the two must
  // keep the same order. Each lambda copies its own event, so it does not depend on the loop
  // variable afterwards.
  for (std::size_t index = 0; index < kEventCount; ++index) {
    const auto event = static_cast<Event>(index);
    cls.def(
        kEventNames[index],
        [event](ServerObject& self, py::object function) {
          // Returning the function leaves the decorated name bound to it, so one function can be
          // decorated for several events or servers. If SetHandler throws, the decoration raises
          // instead.
          self.SetHandler(event, function);
          return function;
        },
        py::arg("handler"),
        "Decorator: sets the event's handler (None unsets it) and returns it unchanged.");
  }
}

// The garbage collector sees the handlers; a handler's closure may hold the server.
void TakePartInCollection(PyHeapTypeObject* heapType) {
  // pybind11 calls this while it builds the type, before PyType_Ready. The flag has to be in place
  // by then, since it decides whether instances are allocated with the collector's header.
  PyTypeObject* type = &heapType->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
#if PY_VERSION_HEX >= 0x03090000
    // From Python 3.9 on, an instance of a heap type owns a reference to its type, and the
    // collector must be shown it to count correctly.
    Py_VISIT(Py_TYPE(self));
#endif
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    const py::detail::value_and_holder holder = instance->get_value_and_holder();
    // The Python object exists before MakeServer has returned, and a collection may start while
    // keywords are converted. Until the holder is built there is no ServerObject to ask, and 0
    // lets the traversal go on.
    if (!holder.holder_constructed()) return 0;
    // A nonzero result from visit must go back to the collector, so VisitHandlers' result is
    // returned as it is.
    return holder.value_ptr<ServerObject>()->VisitHandlers(visit, arg);
  };
  // Dropping the handlers breaks a cycle such as server, handler, closure, server; ordinary
  // reference counting then frees the objects in it.
  type->tp_clear = [](PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    const py::detail::value_and_holder holder = instance->get_value_and_holder();
    if (holder.holder_constructed()) holder.value_ptr<ServerObject>()->ClearHandlers();
    return 0;
  };
}

}  // namespace

void BindServer(py::module_& module) {
  Class cls(module, "Server", py::custom_type_setup(&TakePartInCollection),
            "An FTP server; properties are attributes (and constructor keywords), events are "
            "decorators.");
  // MakeServer takes only keywords, so a positional argument is a TypeError. The keyword map may
  // still be empty here, because it is read only when a Server is made.
  cls.def(py::init(&MakeServer));
  AddProperties(cls);
  AddEvents(cls);
  cls.def(
         "set_reply_string",
         [](ServerObject& self, long long index, const Text& text) {
           // ToInt checks only that index fits an int. Whether it names a reply is for the server
           // to decide, and its error code becomes the exception.
           Check(self.Get().set_reply_string(static_cast<FtpReplyEnum>(ToInt(index, "index")),
                                             text.bytes),
                 "set_reply_string");
         },
         py::arg("index"), py::arg("text"))
      .def(
          "reply_string",
          [](ServerObject& self, long long index) {
            // Calls the interface directly to get the HRESULT, so that a bad index can raise:
            // CTL_E_INVALIDPROPERTYARRAYINDEX becomes IndexError in Check. The text is read only
            // once Check has returned.
            detail::Bstr text;
            const HRESULT status = self.Get().raw()->get_ReplyString(
                static_cast<FtpReplyEnum>(ToInt(index, "index")), text.Put());
            Check(make_error_code_from(status), "reply_string");
            return MakeText(text.Utf8());
          },
          py::arg("index"))
      .def(
          "add_virtual_folder",
          [](ServerObject& self, const Text& name, const Text& source, const Text& destination) {
            Check(self.Get().add_virtual_folder(name.bytes, source.bytes, destination.bytes),
                  "add_virtual_folder");
          },
          py::arg("name"), py::arg("source") = Text{}, py::arg("destination") = Text{},
          "Adds a virtual folder: name as clients see it, source the client directory it is shown "
          "in\n"
          "(\"/\" for the top), destination the local directory it stands for.")
      .def("start", &ServerObject::Start, "Starts listening; raises ondrel.Error with the reason.")
      .def("stop", &ServerObject::Stop)
      .def("serve_forever", &ServerObject::ServeForever,
           "Starts if needed and runs the loop until shutdown() or KeyboardInterrupt; stops on the "
           "way out.")
      .def("shutdown", &ServerObject::RequestShutdown,
           "Ends serving; safe from a handler or another thread.")
      .def_property_readonly("_is_shutdown_requested", &ServerObject::IsShutdownRequested)
      .def("_finish_serving", [](ServerObject& self) {
        // The thread check comes first, so a call from elsewhere changes nothing. The interrupt
        // comes last because raising it leaves the function, and serving must be finished by then;
        // it is kept per thread, so only the thread whose handler raised it finds it.
        self.CheckThread();
        self.FinishServing();
        RaisePendingInterrupt();
      });
}

}  // namespace ondrel::python
