// server/listen_socket.h: CFtpListenSocket, the engine's listening socket. Its accept
// notification runs the engine's accept step; it reacts to nothing else. Owned by its
// engine; host thread only. The accept step may destroy this object (a host that stops
// the server inside the greeting's Debug event), so OnAccept touches nothing afterwards.
#pragma once

#include "net/cn_socket.h"

namespace ondrel::server {

class ServerEngine;

class CFtpListenSocket : public net::CNSocket {
 public:
  CFtpListenSocket(ServerEngine& owner, net::StartupBlock* startupBlock);

 protected:
  void OnAccept(int error) override;

 private:
  ServerEngine& engine;
};

}  // namespace ondrel::server
