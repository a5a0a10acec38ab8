// net/socket_library.h: SocketLibrary, the process-wide binding of the socket library.
// The module is loaded by name and its entry points looked up once, on the first socket
// object; a count of holders decides when the library is started and when it is stopped
// and unloaded. The socket layer reaches the library only through EntryPoints(). Binding
// and releasing are safe on any thread (one lock covers the count with the loading and
// unloading it decides), so the socket objects of several threads share one binding.
// LastError and SetLastError give one error number per thread, bound library or not.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/module/module_table.h"
#include "platform/winsock/winsock.h"

namespace ondrel::net {

// The entry points of the socket library, in the order in which they are looked up.
// gethostname, WSAUnhookBlockingHook, the extension TransmitFileRange and the text
// functions inet_pton and inet_ntop (a library without them has IPv4 only) may be null;
// every other one is set while bound.
struct SocketEntryPoints {
  decltype(&winsock::accept) accept = nullptr;
  decltype(&winsock::bind) bind = nullptr;
  decltype(&winsock::closesocket) closesocket = nullptr;
  decltype(&winsock::connect) connect = nullptr;
  decltype(&winsock::gethostbyaddr) gethostbyaddr = nullptr;
  decltype(&winsock::gethostbyname) gethostbyname = nullptr;
  decltype(&winsock::gethostname) gethostname = nullptr;
  decltype(&winsock::getpeername) getpeername = nullptr;
  decltype(&winsock::getsockname) getsockname = nullptr;
  decltype(&winsock::getsockopt) getsockopt = nullptr;
  decltype(&winsock::htonl) htonl = nullptr;
  decltype(&winsock::htons) htons = nullptr;
  decltype(&winsock::inet_addr) inet_addr = nullptr;
  decltype(&winsock::inet_ntoa) inet_ntoa = nullptr;
  decltype(&winsock::ioctlsocket) ioctlsocket = nullptr;
  decltype(&winsock::listen) listen = nullptr;
  decltype(&winsock::ntohs) ntohs = nullptr;
  decltype(&winsock::recv) recv = nullptr;
  decltype(&winsock::recvfrom) recvfrom = nullptr;
  decltype(&winsock::send) send = nullptr;
  decltype(&winsock::sendto) sendto = nullptr;
  decltype(&winsock::setsockopt) setsockopt = nullptr;
  decltype(&winsock::shutdown) shutdown = nullptr;
  decltype(&winsock::socket) socket = nullptr;
  decltype(&winsock::WSAStartup) WSAStartup = nullptr;
  decltype(&winsock::WSACleanup) WSACleanup = nullptr;
  decltype(&winsock::WSAGetLastError) WSAGetLastError = nullptr;
  decltype(&winsock::WSAIsBlocking) WSAIsBlocking = nullptr;
  decltype(&winsock::WSAAsyncSelect) WSAAsyncSelect = nullptr;
  decltype(&winsock::WSACancelBlockingCall) WSACancelBlockingCall = nullptr;
  decltype(&winsock::WSASetBlockingHook) WSASetBlockingHook = nullptr;
  decltype(&winsock::WSASetLastError) WSASetLastError = nullptr;
  decltype(&winsock::WSAUnhookBlockingHook) WSAUnhookBlockingHook = nullptr;
  decltype(&winsock::TransmitFileRange) TransmitFileRange = nullptr;
  decltype(&winsock::inet_pton) inet_pton = nullptr;
  decltype(&winsock::inet_ntop) inet_ntop = nullptr;
};

class SocketLibrary {
 public:
  // The one binding of the process.
  static SocketLibrary& Process();

  // Makes the caller a holder: loads the module by libraryName unless it is loaded, then
  // starts the library (version 2.0, else 1.1, else 1.0) into startupBlock, leaving one
  // start-up outstanding for all holders together. False, with no holder counted, when
  // the module cannot be loaded, lacks a required entry point or will not start.
  bool Bind(const char* libraryName, winsock::WSADATA* startupBlock);
  // Ends one successful Bind. The last holder stops the library and unloads the module;
  // the next Bind loads it again.
  void Release();

  // Whether the module is loaded with every required entry point.
  bool IsBound() const { return module_.load(std::memory_order_acquire) != nullptr; }
  // The entry points; only meaningful while IsBound(), and stable while the caller holds.
  const SocketEntryPoints& EntryPoints() const { return entryPoints_; }
  int HolderCount() const { return holders_.load(); }

 private:
  SocketLibrary() = default;
  bool Load(const char* libraryName);
  void Unload();

  std::mutex mutex_;  // held by Bind and Release, around loading and unloading
  // Set once the entry points are filled in, cleared before the module goes.
  std::atomic<module::HMODULE> module_{nullptr};
  SocketEntryPoints entryPoints_;
  std::atomic<std::int32_t> holders_{0};
};

// The calling thread's last error number: the socket library's while it is bound, else
// the one this layer keeps for operations that found no library to call.
int LastError();
// Sets that number, in the library while it is bound, else in this layer.
void SetLastError(int error);

// Whether error says the system had no descriptor or memory to spare (an accept that
// fails so leaves its client waiting, and trying again at once would only fail again).
inline bool IsOutOfResources(int error) {
  return error == winsock::WSAEMFILE || error == winsock::WSAENOBUFS;
}

}  // namespace ondrel::net
