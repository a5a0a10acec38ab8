// net/cn_socket_dispatch.cpp: the hidden window of a CNSocket and its procedure, which
// turns the library's event messages, the more-data message and the deferred close into
// calls of the object's notifications. The window class is registered once per copy of
// this code in the process. After calling a notification the procedure touches nothing
// of the object, since the notification may have deleted it; a window with no object
// attached ignores socket messages, and an object ignores the library's notifications of
// other sockets. Host thread only; notifications may pump and so re-enter the procedure.
#include "net/cn_socket.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/socket_library.h"
#include "net/socket_messages.h"
#include "net/tls_session.h"
#include "platform/winsock/winsock.h"

namespace ondrel::net {
namespace {

constexpr const char* kWindowClassName = "CNSocketWindow";
constexpr const char* kWindowTitle = "Kestova Socket Window";

// The event bit and the error number packed into a notification's second parameter.
long SelectedEvent(msgloop::LPARAM lParam) { return static_cast<long>(static_cast<std::uint32_t>(lParam) & 0xffffu); }
int SelectedError(msgloop::LPARAM lParam) { return static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xffffu); }

}  // namespace

msgloop::HWND CNSocket::CreateSocketWindow() {
  // One registration per copy of this code, never undone; when it fails no socket object
  // gets a window. A process may hold a second copy (the module loaded from two paths)
  // whose procedure already owns the class name: this copy then takes a name of its own,
  // told apart by its procedure's address, rather than leave its sockets without windows.
  static const std::string className = [] {
    if (msgloop::RegisterWindowClass(kWindowClassName, &CNSocket::Dispatch)) return std::string(kWindowClassName);
    char own[64];
    std::snprintf(own, sizeof own, "%s@%" PRIxPTR, kWindowClassName,
                  reinterpret_cast<std::uintptr_t>(&CNSocket::Dispatch));
    return msgloop::RegisterWindowClass(own, &CNSocket::Dispatch) ? std::string(own) : std::string();
  }();
  if (className.empty()) return nullptr;
  return msgloop::CreateWindow(className.c_str(), kWindowTitle);
}

msgloop::LRESULT CNSocket::Dispatch(msgloop::HWND window, msgloop::UINT message, msgloop::WPARAM wParam,
                                    msgloop::LPARAM lParam) {
  if (message != WM_SOCKET_NOTIFY && message != WM_SOCKET_MORE_DATA && message != WM_SOCKET_CLOSE) {
    return msgloop::DefWindowProc(window, message, wParam, lParam);
  }
  auto* const socket = reinterpret_cast<CNSocket*>(msgloop::GetWindowUserData(window));
  if (socket == nullptr) return 0;
  switch (message) {
    case WM_SOCKET_NOTIFY:
      // A socket accepted from this one notifies this window until its owner chooses its
      // own; those notifications are the owner's, who is told again once it chooses.
      if (static_cast<winsock::SOCKET>(wParam) != socket->socketHandle) break;
      socket->DispatchNetworkEvent(SelectedEvent(lParam), SelectedError(lParam));
      break;
    case WM_SOCKET_MORE_DATA:
      socket->OnReceive(0);
      break;
    default:
      socket->DispatchDeferredClose(static_cast<int>(lParam));
      break;
  }
  return 0;
}

void CNSocket::DispatchNetworkEvent(long event, int error) {
  switch (event) {
    case winsock::FD_READ:
      // Bytes already buffered are still the owner's to read; otherwise one recv, and
      // nothing to tell when it brought none (the close or error comes on its own).
      recvPending = true;
      if (recvCount == 0) FillReceiveBuffer();
      if (recvCount == 0) return;
      OnReceive(error);
      return;
    case winsock::FD_WRITE:
      if (tlsSession != nullptr && !ResumeTlsOnWrite()) return;
      OnSend(error);
      return;
    case winsock::FD_OOB:
      OnOutOfBandData(error);
      return;
    case winsock::FD_ACCEPT:
      OnAccept(error);
      return;
    case winsock::FD_CONNECT:
      OnConnect(error);
      return;
    case winsock::FD_CLOSE:
      // TLS may have seen this end already and told it.
      if (tlsSession != nullptr && !tlsSession->TakeEndNotice()) return;
      // Queued behind whatever is waiting, so the owner reads every buffered byte first.
      msgloop::PostMessage(notifyWindow, WM_SOCKET_CLOSE, 0, error);
      return;
    default:
      return;
  }
}

void CNSocket::DispatchDeferredClose(int error) {
  // The peer's close can be reported while its last bytes still wait in the network,
  // their read notification queued behind this message; they are read first as well.
  if (recvCount == 0 && HasWaitingNetworkBytes()) {
    FillReceiveBuffer();
    if (recvCount != 0) msgloop::PostMessage(notifyWindow, WM_SOCKET_MORE_DATA, 0, 0);
  }
  if (recvCount != 0) {
    // Receive posts the close again once it has emptied the buffer, so an owner that
    // holds off reading is not woken by the close meanwhile. The error goes with it:
    // a reset must not read as an orderly end.
    isCloseAwaitingRead = true;
    closeAwaitingError = error;
    return;
  }
  OnClose(error);
}

bool CNSocket::HasWaitingNetworkBytes() const {
  if (!holdsLibrary || socketHandle == winsock::INVALID_SOCKET) return false;
  if (tlsSession != nullptr && tlsSession->HasBufferedBytes()) return true;
  winsock::u_long waiting = 0;
  const SocketEntryPoints& library = SocketLibrary::Process().EntryPoints();
  return library.ioctlsocket(socketHandle, winsock::FIONREAD, &waiting) == 0 && waiting > 0;
}

void CNSocket::RequestClose() {
  if (notifyWindow != nullptr) msgloop::PostMessage(notifyWindow, WM_SOCKET_CLOSE, 0, 0);
}

void CNSocket::OnReceive(int /*error*/) {}
void CNSocket::OnSend(int /*error*/) {}
void CNSocket::OnOutOfBandData(int /*error*/) {}
void CNSocket::OnAccept(int /*error*/) {}
void CNSocket::OnConnect(int /*error*/) {}
void CNSocket::OnClose(int /*error*/) {}

void CNSocket::PostWriteNotification() {
  (void)msgloop::PostMessage(notifyWindow, WM_SOCKET_NOTIFY, static_cast<msgloop::WPARAM>(socketHandle),
                             winsock::FD_WRITE);
}

}  // namespace ondrel::net
