// server/engine_events.h: the events the engine raises towards its host, one call per
// event with the arguments of the host's notification interface (by-reference
// arguments as addresses of the caller's variables). The server object's event source
// implements it and delivers each call to the notification object or to the advised
// sinks. Every call runs host code that may re-enter the engine (Kill, Stop, pumping):
// fire through server::AskHost (server/ask_host.h), which tells whether the connection
// is ending afterwards. Host thread only.
#pragma once

#include <type_traits>

#include "ondrel/ondrel.h"

namespace ondrel::server {

class EngineEvents {
 public:
  // Whether any channel is attached (a notification object or at least one sink); a
  // login is refused without one.
  virtual bool HasChannel() const = 0;

  // One Fire per event of ondrel/ondrel_events.def: FireUserLogin, FireUserLogout, ...
  // FireUserCommand, and the extension events (FireSetFileTime), each with the
  // parameters of the notification interface's member.
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  virtual void Fire##name parameters = 0;
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names) \
  ONDREL_EVENT(name, dispId, parameters, arguments, names)
#include "ondrel/ondrel_events.def"

 protected:
  ~EngineEvents() = default;
};

// For a channel that ignores an event: uses its arguments, so that a body generated from the
// list names every parameter without a warning.
template <class... Arguments>
constexpr void IgnoreEventArguments(const Arguments&...) noexcept {}

// The notification interface of ondrel/ondrel.h is written out for its readers; each of its
// members must have exactly the parameter types of the list, the extension events those
// of IOndrelObjNotify2.
#define ONDREL_EVENT(name, dispId, parameters, arguments, names)                           \
  static_assert(std::is_same_v<decltype(&IOndrelObjNotify::name),                          \
                               HRESULT(IOndrelObjNotify::*) parameters>,                   \
                "IOndrelObjNotify::" #name " disagrees with ondrel/ondrel_events.def");
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names)                 \
  static_assert(std::is_same_v<decltype(&IOndrelObjNotify2::name),                         \
                               HRESULT(IOndrelObjNotify2::*) parameters>,                  \
                "IOndrelObjNotify2::" #name " disagrees with ondrel/ondrel_events.def");
#include "ondrel/ondrel_events.def"

}  // namespace ondrel::server
