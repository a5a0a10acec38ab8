// python/module/server_object.cpp: the events of ondrel::Server as calls of Python
// handlers, and starting, serving and shutting down. A handler's call is made with the
// vectorcall protocol on wrappers lent for the call (no argument tuple, no new DirItem
// per listing line); its exception is reported and counts as a failed delivery.
#include "python/module/server_object.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "python/module/errors.h"
#include "python/module/loop_binding.h"
#include "python/module/text.h"

namespace py = pybind11;

namespace ondrel::python {

const char* const kEventNames[kEventCount] = {"on_login",
                                              "on_logout",
                                              "on_debug",
                                              "on_change_dir",
                                              "on_make_dir",
                                              "on_remove_dir",
                                              "on_delete_file",
                                              "on_rename_file",
                                              "on_put_file",
                                              "on_get_file",
                                              "on_transfer_finished",
                                              "on_dir_item",
                                              "on_site_command",
                                              "on_unrecognized_command",
                                              "on_user_command",
                                              "on_set_file_time"};

namespace {

// How long serving waits in one pump, so that signals are seen at least this often.
constexpr int kServePumpMs = 100;

// A Python str made from the text of an event argument.
py::object TextObject(const std::string& text) { return py::cast(MakeText(text)); }

PyObject* DirectionName(Direction direction) {
  // The client's view, as the event's names say: it sent (STOR, APPE) or received (RETR).
  static PyObject* const sent = PyUnicode_InternFromString("sent");
  static PyObject* const received = PyUnicode_InternFromString("received");
  return direction == Direction::client_sent ? sent : received;
}

}  // namespace

ServerObject::ServerObject() try : server_() {
} catch (const std::system_error& failure) {
  RaiseError(EIO, std::string("cannot create the server object: ") + failure.code().message());
}

ServerObject::~ServerObject() {
  // The server's stop() below may still call logout handlers, with the GIL held here.
  (void)server_.stop();
}

void ServerObject::CheckThread() const { python::CheckThread(owner_, "ondrel.Server"); }

void ServerObject::SetHandler(Event event, py::object function) {
  CheckThread();
  if (function.is_none()) {
    handlers_[static_cast<std::size_t>(event)] = py::object();
    return;
  }
  if (!PyCallable_Check(function.ptr()))
    throw py::type_error(std::string(kEventNames[static_cast<std::size_t>(event)]) +
                         ": the handler must be callable");
  handlers_[static_cast<std::size_t>(event)] = std::move(function);
  if (!isInstalled_[static_cast<std::size_t>(event)]) {
    Install(event);
    isInstalled_[static_cast<std::size_t>(event)] = true;
  }
}

int ServerObject::VisitHandlers(visitproc visit, void* arg) {
  for (const py::object& handler : handlers_) Py_VISIT(handler.ptr());
  return 0;
}

void ServerObject::ClearHandlers() {
  for (py::object& handler : handlers_) handler = py::object();
}

template <typename... Arguments>
bool ServerObject::Call(Event event, const User& user, Arguments... arguments) {
  // Held for the call: the handler may replace itself.
  const py::object function = handlers_[static_cast<std::size_t>(event)];
  if (!function) return true;
  PyObject* const vector[] = {users_.Wrap(user), arguments...};
  PyObject* result = PyObject_Vectorcall(function.ptr(), vector, sizeof...(Arguments) + 1, nullptr);
  if (result == nullptr) {
    ReportHandlerException(kEventNames[static_cast<std::size_t>(event)]);
    return false;
  }
  Py_DECREF(result);
  return true;
}

template <typename Body>
bool ServerObject::Dispatch(Event event, Body&& body) {
  if (!HasHandler(event)) return false;  // before the GIL: an unheard event never waits for it
  const DispatchScope dispatching(*this);
  py::gil_scoped_acquire gil;
  body();
  return true;
}

void ServerObject::Install(Event event) {
  switch (event) {
    case Event::login:
      server_.on_login([this](User& user, Login& login) {
        // Nobody to check the credentials refuses, as with no handler at all.
        const bool isHeard = Dispatch(Event::login, [&] {
          HandleSlot<DecisionHandle>::Lease decision(decisions_, static_cast<Decision*>(&login));
          if (!Call(Event::login, user, decision.Object())) login.refuse();
        });
        if (!isHeard) login.refuse();
      });
      break;
    case Event::logout:
      server_.on_logout([this](User& user) {
        Dispatch(Event::logout, [&] { (void)Call(Event::logout, user); });
      });
      break;
    case Event::debug:
      server_.on_debug([this](User& user, const std::string& message) {
        Dispatch(Event::debug, [&] { (void)Call(Event::debug, user, TextObject(message).ptr()); });
      });
      break;
    case Event::change_dir:
    case Event::make_dir:
    case Event::remove_dir: {
      auto handler = [this, event](User& user, const std::string& directory, Decision& decision) {
        Dispatch(event, [&] {
          HandleSlot<DecisionHandle>::Lease lent(decisions_, &decision);
          (void)Call(event, user, TextObject(directory).ptr(), lent.Object());
        });
      };
      if (event == Event::change_dir) server_.on_change_dir(handler);
      if (event == Event::make_dir) server_.on_make_dir(handler);
      if (event == Event::remove_dir) server_.on_remove_dir(handler);
      break;
    }
    case Event::delete_file:
    case Event::put_file:
    case Event::get_file: {
      auto handler = [this, event](User& user, FileRequest& request) {
        Dispatch(event, [&] {
          HandleSlot<FileRequestHandle>::Lease lent(fileRequests_, &request);
          (void)Call(event, user, lent.Object());
        });
      };
      if (event == Event::delete_file) server_.on_delete_file(handler);
      if (event == Event::put_file) server_.on_put_file(handler);
      if (event == Event::get_file) server_.on_get_file(handler);
      break;
    }
    case Event::rename_file:
      server_.on_rename_file([this](User& user, const std::string& oldName,
                                    const std::string& newName, Decision& decision) {
        Dispatch(Event::rename_file, [&] {
          HandleSlot<DecisionHandle>::Lease lent(decisions_, &decision);
          (void)Call(Event::rename_file, user, TextObject(oldName).ptr(), TextObject(newName).ptr(),
                     lent.Object());
        });
      });
      break;
    case Event::transfer_finished:
      server_.on_transfer_finished(
          [this](User& user, const std::string& filename, Direction direction, bool isSuccessful) {
            Dispatch(Event::transfer_finished, [&] {
              (void)Call(Event::transfer_finished, user, TextObject(filename).ptr(),
                         DirectionName(direction), isSuccessful ? Py_True : Py_False);
            });
          });
      break;
    case Event::dir_item:
      server_.on_dir_item([this](User& user, DirItem& item) {
        Dispatch(Event::dir_item, [&] {
          HandleSlot<DirItemHandle>::Lease lent(dirItems_, &item);
          (void)Call(Event::dir_item, user, lent.Object());
        });
      });
      break;
    case Event::site_command:
    case Event::unrecognized_command:
    case Event::user_command: {
      auto handler = [this, event](User& user, Command& command) {
        Dispatch(event, [&] {
          HandleSlot<CommandHandle>::Lease lent(commands_, &command);
          (void)Call(event, user, lent.Object());
        });
      };
      if (event == Event::site_command) server_.on_site_command(handler);
      if (event == Event::unrecognized_command) server_.on_unrecognized_command(handler);
      if (event == Event::user_command) server_.on_user_command(handler);
      break;
    }
    case Event::set_file_time:
      server_.on_set_file_time([this](User& user, const std::string& time, FileRequest& request) {
        Dispatch(Event::set_file_time, [&] {
          HandleSlot<FileRequestHandle>::Lease lent(fileRequests_, &request);
          (void)Call(Event::set_file_time, user, TextObject(time).ptr(), lent.Object());
        });
      });
      break;
    case Event::count:
      break;
  }
}

void ServerObject::Start() {
  CheckThread();
  if (server_.listening_port() > 0) return;
  const std::error_code failure = server_.start();
  if (!failure) return;
  if (failure == std::errc::io_error) {
    const std::string address = server_.listen_address();
    RaiseError(EADDRNOTAVAIL, "cannot listen on " +
                                  (address.empty() ? std::string("every address") : address) +
                                  " port " + std::to_string(server_.port()));
  }
  // The component's own reason (a TLS file, say) already begins "Cannot start:".
  if (failure.category() == hresult_category()) {
    const std::string described = Server::error_description();
    if (!described.empty()) RaiseError(EIO, described);
  }
  Check(failure, "cannot start");
}

void ServerObject::Stop() {
  CheckThread();
  Check(server_.stop(), "stop");
  users_.Clear();
  RaisePendingInterrupt();  // a logout handler's Ctrl-C belongs to this call
}

void ServerObject::ServeForever() {
  Start();
  try {
    while (!isShutdownRequested_.load()) {
      (void)PumpOnce(kServePumpMs);
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  } catch (...) {
    FinishServing();
    throw;
  }
  FinishServing();
  RaisePendingInterrupt();  // from a logout handler the stop ran
}

void ServerObject::RequestShutdown() {
  isShutdownRequested_.store(true);
  // A pump waiting on the server's thread wakes for the posted call; nothing to run.
  (void)server_.loop().post([] {});
}

void ServerObject::FinishServing() {
  (void)server_.stop();
  users_.Clear();
  isShutdownRequested_.store(false);
}

namespace {

// Frees server from its own loop, in a later round, once none of its handlers runs (a
// handler that pumps runs posted work inside the event, so the check is made again
// there). A loop that cannot take it leaves the object alive: never a freed one in use,
// nor one freed from the wrong thread.
void DeleteFromOwnLoop(ServerObject* server) {
  (void)server->OwnLoop().post([server] {
    if (server->IsDispatching()) {
      DeleteFromOwnLoop(server);
      return;
    }
    py::gil_scoped_acquire gil;
    delete server;
  });
}

}  // namespace

void ServerDeleter::operator()(ServerObject* server) const {
  // The last reference may go on another thread, or inside one of the server's handlers.
  if (server->IsOwnerThread() && !server->IsDispatching()) {
    delete server;
    return;
  }
  DeleteFromOwnLoop(server);
}

}  // namespace ondrel::python
