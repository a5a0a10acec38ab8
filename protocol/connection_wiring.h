// protocol/connection_wiring.h: what the layer that assembles the server hands every
// control connection: the handler of each command and the services of the layers above
// this one (the path mapping behind RealDirectory, the two ends of a transfer that the
// control side asks for), and the engine's maker of connections wired so. The protocol
// layer calls up only through this record; it names no function of those layers.
// Constant once built; host thread only where a service runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/command_table.h"
#include "server/control_connection.h"

namespace ondrel::protocol {

class CFtpConnection;

// A client path mapped for a connection's user, and with it, when asked for, the
// mapping of the user's "/", both worked out from one reading of the user's settings.
struct MappedPath {
  std::string localPath;
  std::string localRoot;  // empty when not asked for, or when "/" is refused
};

struct ConnectionServices {
  // The local path the user reaches with clientPath (empty: the current directory);
  // none when the path is refused. Reaches no host.
  using PathMappingFunction = std::optional<MappedPath> (*)(CFtpConnection& connection,
                                                            std::string_view clientPath,
                                                            bool withRoot);
  // How a transfer ends from the control side: abortTransfer ends the running one as
  // incomplete (the user object's AbortTransfer); closeTransfer ends it as failed when
  // the client closes the control connection, before the connection goes. Both may
  // reach the host.
  using TransferEndFunction = void (*)(CFtpConnection& control);

  // A service left null is skipped: no path is mapped, and a data connection ends only
  // with its control connection.
  PathMappingFunction mapPath = nullptr;
  TransferEndFunction abortTransfer = nullptr;
  TransferEndFunction closeTransfer = nullptr;
};

struct ConnectionWiring {
  const CommandTable& commands;
  ConnectionServices services;
};

// Makes control connections for the engine's accept step (see
// server/control_connection.h; defined in ftp_connection.cpp), each wired with wiring,
// which must outlive them.
class ConnectionMaker final : public server::ControlConnectionMaker {
 public:
  constexpr explicit ConnectionMaker(const ConnectionWiring& wiring) : wiring_(wiring) {}
  server::ControlConnection* Make(server::ServerEngine& engine,
                                  server::CFtpListenSocket& listener) const override;

 private:
  const ConnectionWiring& wiring_;
};

}  // namespace ondrel::protocol
