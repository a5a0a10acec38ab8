// server/listen_socket.cpp: the listener's one notification.
#include "server/listen_socket.h"

#include "server/server_engine.h"

namespace ondrel::server {

CFtpListenSocket::CFtpListenSocket(ServerEngine& owner, net::StartupBlock* startupBlock)
    : CNSocket(winsock::kModuleName, startupBlock), engine(owner) {}

void CFtpListenSocket::OnAccept(int /*error*/) { engine.AcceptStep(); }

}  // namespace ondrel::server
