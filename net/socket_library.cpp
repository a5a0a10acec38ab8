// net/socket_library.cpp: loading the socket library by name, looking up its entry
// points, and the holder count that keeps exactly one start-up outstanding while any
// socket object holds the library. Bind and Release take the binding's lock, so socket
// objects made and destroyed on several threads at once load and start it only once.
#include "net/socket_library.h"

#include <cstdint>

namespace ondrel::net {
namespace {

// The start-up versions asked for, best first: 2.0, 1.1, 1.0.
constexpr winsock::WORD kStartupVersions[] = {0x0002, 0x0101, 0x0001};

// The error number of operations that found no bound library, per thread.
thread_local int unboundLastError = 0;

// Looks up entry points one by one and remembers whether a required one was missing.
class EntryLookup {
 public:
  explicit EntryLookup(module::HMODULE module) : module_(module) {}

  template <typename Function>
  void Take(const char* name, Function& slot, bool isRequired = true) {
    const module::FARPROC address = module::GetProcAddress(module_, name);
    if (address == nullptr && isRequired) isComplete_ = false;
    slot = reinterpret_cast<Function>(address);
  }

  bool IsComplete() const { return isComplete_; }

 private:
  module::HMODULE module_;
  bool isComplete_ = true;
};

// Fills the table in the library's own order; false when a required entry is missing.
bool LookUpEntryPoints(module::HMODULE module, SocketEntryPoints& table) {
  EntryLookup lookup(module);
  lookup.Take("accept", table.accept);
  lookup.Take("bind", table.bind);
  lookup.Take("closesocket", table.closesocket);
  lookup.Take("connect", table.connect);
  lookup.Take("gethostbyaddr", table.gethostbyaddr);
  lookup.Take("gethostbyname", table.gethostbyname);
  lookup.Take("gethostname", table.gethostname, false);
  lookup.Take("getpeername", table.getpeername);
  lookup.Take("getsockname", table.getsockname);
  lookup.Take("getsockopt", table.getsockopt);
  lookup.Take("htonl", table.htonl);
  lookup.Take("htons", table.htons);
  lookup.Take("inet_addr", table.inet_addr);
  lookup.Take("inet_ntoa", table.inet_ntoa);
  lookup.Take("ioctlsocket", table.ioctlsocket);
  lookup.Take("listen", table.listen);
  lookup.Take("ntohs", table.ntohs);
  lookup.Take("recv", table.recv);
  lookup.Take("recvfrom", table.recvfrom);
  lookup.Take("send", table.send);
  lookup.Take("sendto", table.sendto);
  lookup.Take("setsockopt", table.setsockopt);
  lookup.Take("shutdown", table.shutdown);
  lookup.Take("socket", table.socket);
  lookup.Take("WSAStartup", table.WSAStartup);
  lookup.Take("WSACleanup", table.WSACleanup);
  lookup.Take("WSAGetLastError", table.WSAGetLastError);
  lookup.Take("WSAIsBlocking", table.WSAIsBlocking);
  lookup.Take("WSAAsyncSelect", table.WSAAsyncSelect);
  lookup.Take("WSACancelBlockingCall", table.WSACancelBlockingCall);
  lookup.Take("WSASetBlockingHook", table.WSASetBlockingHook);
  lookup.Take("WSASetLastError", table.WSASetLastError);
  lookup.Take("WSAUnhookBlockingHook", table.WSAUnhookBlockingHook, false);
  // An extension of this library; a module without it sends files through send.
  lookup.Take("TransmitFileRange", table.TransmitFileRange, false);
  // The text functions of IPv6; a module without them binds and serves IPv4 alone.
  lookup.Take("inet_pton", table.inet_pton, false);
  lookup.Take("inet_ntop", table.inet_ntop, false);
  return lookup.IsComplete();
}

}  // namespace

SocketLibrary& SocketLibrary::Process() {
  static SocketLibrary library;
  return library;
}

bool SocketLibrary::Bind(const char* libraryName, winsock::WSADATA* startupBlock) {
  if (startupBlock == nullptr) {
    SetLastError(winsock::WSAEFAULT);
    return false;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!IsBound() && !Load(libraryName)) return false;
  bool isStarted = false;
  for (const winsock::WORD version : kStartupVersions) {
    if (entryPoints_.WSAStartup(version, startupBlock) == 0) {
      isStarted = true;
      break;
    }
  }
  if (!isStarted) {
    // A module loaded for this object alone goes again, so a failed start leaves
    // nothing loaded behind.
    if (holders_.load() <= 0) Unload();
    return false;
  }
  // Only the first holder keeps its start-up; later ones hand theirs back at once, so
  // the library is started exactly once however many objects hold it.
  if (holders_.fetch_add(1) != 0) entryPoints_.WSACleanup();
  return true;
}

void SocketLibrary::Release() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!IsBound()) return;
  if (holders_.fetch_sub(1) - 1 > 0) return;
  entryPoints_.WSACleanup();
  Unload();
}

bool SocketLibrary::Load(const char* libraryName) {
  if (libraryName == nullptr) return false;
  const module::HMODULE module = module::LoadLibrary(libraryName);
  if (module == nullptr) return false;
  SocketEntryPoints table;
  if (!LookUpEntryPoints(module, table)) {
    module::FreeLibrary(module);
    return false;
  }
  entryPoints_ = table;
  module_.store(module, std::memory_order_release);
  return true;
}

void SocketLibrary::Unload() {
  const module::HMODULE module = module_.exchange(nullptr, std::memory_order_acq_rel);
  entryPoints_ = SocketEntryPoints{};
  holders_.store(0);
  if (module != nullptr) module::FreeLibrary(module);
}

int LastError() {
  const SocketLibrary& library = SocketLibrary::Process();
  if (library.IsBound()) return library.EntryPoints().WSAGetLastError();
  return unboundLastError;
}

void SetLastError(int error) {
  const SocketLibrary& library = SocketLibrary::Process();
  if (library.IsBound()) {
    library.EntryPoints().WSASetLastError(error);
    return;
  }
  unboundLastError = error;
}

}  // namespace ondrel::net
