// server/control_connection.h: what the engine's accept step needs of a new control
// connection, and the maker through which the engine gets one. The engine lives below
// the connection class (protocol/), so whoever builds an engine hands it a maker (the
// protocol layer's ConnectionMaker, wired by the layer that assembles the server). Host
// thread only; every call that sends may fire Debug and so end the connection.
#pragma once

#include <cstdint>

#include "ondrel/ondrel.h"
#include "server/live_connection.h"

namespace ondrel::server {

class ServerEngine;
class CFtpListenSocket;

class ControlConnection : public LiveConnection {
 public:
  // Queues a table reply that takes no argument and starts sending. False when the
  // connection ended meanwhile (a host's Debug handler): it may no longer be touched.
  [[nodiscard]] virtual bool SendTableReply(FtpReplyEnum index) = 0;
  // Closes the connection once everything queued has been written; lines that arrive
  // meanwhile are read and dropped.
  virtual void CloseWhenSent() = 0;

 protected:
  ~ControlConnection() = default;
};

class ControlConnectionMaker {
 public:
  // Makes a control connection for engine (with its user object, listed), takes the
  // pending connection from listener into it and chooses its events. Null when that
  // failed: the half-made connection has already ended and the pending one is closed,
  // with nothing sent; the last socket error is then the accept's (0 when the accept
  // itself succeeded, WSAENOBUFS when no memory was left to try it).
  virtual ControlConnection* Make(ServerEngine& engine, CFtpListenSocket& listener) const = 0;

 protected:
  ~ControlConnectionMaker() = default;
};

}  // namespace ondrel::server
