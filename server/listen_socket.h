// server/listen_socket.h: CFtpListenSocket, the engine's listening socket. Its accept
// notification runs the engine's accept step; it reacts to nothing else. While the
// system has no descriptor to spare it can pause accepting for a while, on a timer of
// its own window, and choose its accept notification again afterwards. Owned by its
// engine; host thread only. The accept step may destroy this object (a host that stops
// the server inside the greeting's Debug event), so OnAccept touches nothing afterwards.
#pragma once

#include <cstdint>

#include "net/cn_socket.h"

namespace ondrel::server {

class ServerEngine;

class CFtpListenSocket : public net::CNSocket {
 public:
  // The events the listener chooses while it accepts.
  static constexpr long kEvents = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_ACCEPT | winsock::FD_CLOSE;

  CFtpListenSocket(ServerEngine& owner, net::StartupBlock* startupBlock);

  // Withdraws the accept notification for pauseMs, then chooses kEvents again, which
  // raises it at once while a client still waits. False (and nothing paused) when the
  // timer could not be set. A pause already running is not extended.
  bool PauseAccepting(std::uint32_t pauseMs);

 protected:
  void OnAccept(int error) override;

 private:
  static void ResumeCallback(msgloop::HWND window, msgloop::UINT message, std::uintptr_t timerId,
                             std::uint32_t tickMs);
  void ResumeAccepting();

  ServerEngine& engine;
  bool isAcceptPaused = false;  // set by PauseAccepting, cleared when its timer runs
};

}  // namespace ondrel::server
