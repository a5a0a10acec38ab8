// server/live_connection.h: what the host-visible objects may ask of a control
// connection they found in the live connection list. The connection class of the
// protocol layer implements it; the user object and the users collection call it.
// Every call may reach the host (UserLogout, Debug) and so end the connection, which
// then leaves the list; the object itself stays valid until the current dispatch has
// returned (server/closing_list.h). Host thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::server {

class LiveConnection {
 public:
  // Closes the control socket at once and ends the connection: no reply, no
  // TransferFinished; UserLogout fires when the user had logged in.
  virtual void Kill() = 0;
  // Queues one finished line (the caller adds CR LF) behind the replies already
  // queued and starts sending; no Debug echo.
  virtual void SendText(std::string_view line) = 0;
  // Ends the running transfer as incomplete; nothing happens without a data connection.
  virtual void AbortTransfer() = 0;
  // The local path a client path maps to for this user (the current directory when
  // clientPath is empty); none when the path is refused.
  virtual std::optional<std::string> RealDirectory(std::string_view clientPath) = 0;
  // The tick count (ms) of the connection's last activity, for the idle time-out; none
  // for a connection that never times out.
  virtual std::optional<std::uint32_t> LastActivity() const { return std::nullopt; }
  // How the connection is protected: 0 plain, 1 TLS on the control connection, 2 TLS on
  // the control connection and on its data connections. Never reaches the host.
  virtual std::int32_t Protection() const { return 0; }

 protected:
  ~LiveConnection() = default;
};

}  // namespace ondrel::server
