// server/ask_host.h: the one way to fire an event on behalf of a connection and learn
// whether the connection survived it. The host's handler may end the connection (Kill,
// Stop), pump messages or release the server; the connection object stays valid until
// the current dispatch returns (server/closing_list.h), so afterwards one question,
// IsEnding(), tells the caller whether it may go on. Host thread only.
#pragma once

#include <concepts>

#include "ondrel/ondrel.h"
#include "server/engine_events.h"

namespace ondrel::server {

// What AskHost needs of a connection: its event channel (null when nothing listens),
// its user object and its end (server::Closable).
template <typename Connection>
concept EventConnection = requires(Connection& connection) {
  { connection.EventChannel() } -> std::convertible_to<EngineEvents*>;
  { connection.user.Get() } -> std::convertible_to<IFtpUser*>;
  { connection.IsEnding() } -> std::same_as<bool>;
};

// Calls fire(channel, user) when a channel listens; without one nothing is fired and the
// by-reference values keep their initial values. True when the connection is still
// serving afterwards; false when it has ended (also before the call): the caller then
// returns HandlerResult::Gone, or simply returns, and touches nothing of it.
template <EventConnection Connection, typename Fire>
[[nodiscard]] bool AskHost(Connection& connection, Fire&& fire) {
  if (connection.IsEnding()) return false;
  EngineEvents* const channel = connection.EventChannel();
  if (channel == nullptr) return true;
  fire(*channel, connection.user.Get());
  return !connection.IsEnding();
}

}  // namespace ondrel::server
