// server/listen_socket.cpp: the listener's accept notification and its pause. The pause
// runs on a timer of the listener's own window, so it dies with the listener.
#include "server/listen_socket.h"

#include "server/server_engine.h"

namespace ondrel::server {
namespace {

constexpr std::uintptr_t kResumeTimerId = 1;

}  // namespace

CFtpListenSocket::CFtpListenSocket(ServerEngine& owner, net::StartupBlock* startupBlock)
    : CNSocket(winsock::kModuleName, startupBlock), engine(owner) {}

void CFtpListenSocket::OnAccept(int /*error*/) {
  // A notification raised before the pause began is not followed: the client waits
  // until the pause ends.
  if (isAcceptPaused) return;
  engine.AcceptStep();
}

bool CFtpListenSocket::PauseAccepting(std::uint32_t pauseMs) {
  if (isAcceptPaused) return true;
  if (notifyWindow == nullptr || msgloop::SetTimer(notifyWindow, kResumeTimerId, pauseMs, &ResumeCallback) == 0) {
    return false;
  }
  isAcceptPaused = true;
  (void)SelectEvents(kEvents & ~winsock::FD_ACCEPT);
  return true;
}

void CFtpListenSocket::ResumeCallback(msgloop::HWND window, msgloop::UINT /*message*/, std::uintptr_t timerId,
                                      std::uint32_t /*tickMs*/) {
  (void)msgloop::KillTimer(window, timerId);
  // Only a listener sets this timer on its window, whose user data is the listener.
  auto* const socket = reinterpret_cast<net::CNSocket*>(msgloop::GetWindowUserData(window));
  if (socket != nullptr) static_cast<CFtpListenSocket*>(socket)->ResumeAccepting();
}

void CFtpListenSocket::ResumeAccepting() {
  isAcceptPaused = false;
  (void)SelectEvents(kEvents);
}

}  // namespace ondrel::server
