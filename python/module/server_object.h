// python/module/server_object.h: ServerObject, the C++ side of ondrel.Server: one
// ondrel::Server, the Python handlers of its events and the wrappers it lends them. A
// handler is installed in the C++ server the first time one is set and stays there; an
// unset handler leaves an empty Python slot, which the installed function sees before it
// takes the GIL (an unset login handler still refuses). Every member but RequestShutdown
// runs on the thread that made the object, with the GIL held; the handlers run inside
// the pump, with the GIL released there, and take it. The last reference of Python may
// go while the server runs one of its handlers (a handler drops it, or the collector
// takes a cycle): ServerDeleter then leaves the object to the loop, which frees it after
// the event, never under the engine's feet.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "ondrel/server.hpp"
#include "python/module/event_objects.h"

namespace ondrel::python {

// The events, in the order of ondrel::Handlers.
enum class Event : std::size_t {
  login,
  logout,
  debug,
  change_dir,
  make_dir,
  remove_dir,
  delete_file,
  rename_file,
  put_file,
  get_file,
  transfer_finished,
  dir_item,
  site_command,
  unrecognized_command,
  user_command,
  set_file_time,
  count
};
constexpr std::size_t kEventCount = static_cast<std::size_t>(Event::count);
// The decorator names, which also name the event in a report of a handler's exception.
extern const char* const kEventNames[kEventCount];

class ServerObject {
 public:
  // Throws ondrel.Error when no server object can be made.
  ServerObject();
  ServerObject(const ServerObject&) = delete;
  ServerObject& operator=(const ServerObject&) = delete;
  ~ServerObject();

  // Throws RuntimeError unless called on the thread that made the server.
  void CheckThread() const;
  Server& Get() {
    CheckThread();
    return server_;
  }

  // Sets (None: unsets) the Python handler of event; TypeError when not callable.
  void SetHandler(Event event, pybind11::object function);
  // The garbage collector's view of the handlers, which may refer back to the server.
  int VisitHandlers(visitproc visit, void* arg);  // names Py_VISIT expects
  void ClearHandlers();

  // Starts listening unless listening already; raises ondrel.Error with the reason.
  void Start();
  void Stop();
  // Serves until RequestShutdown, KeyboardInterrupt or a handler's SystemExit; stops the
  // server on the way out.
  void ServeForever();
  // Safe from any thread: ends ServeForever (or serve()) and wakes the loop for it.
  void RequestShutdown();
  bool IsShutdownRequested() const { return isShutdownRequested_.load(); }
  // What serving does on its way out: stops the server and forgets the shutdown request.
  void FinishServing();
  // Whether one of the handlers is running (or pumping) now; on the owner thread only.
  bool IsDispatching() const { return dispatchDepth_ > 0; }
  bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }
  // The loop of the thread that made the server, which runs its events.
  Loop OwnLoop() const { return server_.loop(); }

 private:
  void Install(Event event);
  // Runs body with the GIL, counted in dispatchDepth_, when event has a Python handler;
  // false (body not run) when it has none.
  template <typename Body>
  bool Dispatch(Event event, Body&& body);
  // Calls the handler of event with the user's wrapper and arguments; false when it
  // raised (reported).
  template <typename... Arguments>
  bool Call(Event event, const User& user, Arguments... arguments);
  // Counts one handler's run in dispatchDepth_.
  class DispatchScope {
   public:
    explicit DispatchScope(ServerObject& server) : server_(server) { ++server_.dispatchDepth_; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    ~DispatchScope() { --server_.dispatchDepth_; }

   private:
    ServerObject& server_;
  };
  bool HasHandler(Event event) const {
    return handlers_[static_cast<std::size_t>(event)].ptr() != nullptr;
  }

  std::thread::id owner_ = std::this_thread::get_id();
  std::array<pybind11::object, kEventCount> handlers_;
  std::array<bool, kEventCount> isInstalled_{};
  UserCache users_;
  HandleSlot<DecisionHandle> decisions_;
  HandleSlot<FileRequestHandle> fileRequests_;
  HandleSlot<DirItemHandle> dirItems_;
  HandleSlot<CommandHandle> commands_;
  std::atomic<bool> isShutdownRequested_{false};
  int dispatchDepth_ = 0;  // handlers of this server running now, nested ones counted
  // Last, so that it goes first: its stop() still reaches the handlers above.
  Server server_;
};

// The holder's deleter of ondrel.Server: frees the object at once, or, while one of its
// handlers runs, from the loop after the event (never freed if the loop cannot take it).
struct ServerDeleter {
  void operator()(ServerObject* server) const;
};
using ServerHolder = std::unique_ptr<ServerObject, ServerDeleter>;

}  // namespace ondrel::python
