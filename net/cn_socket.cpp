// net/cn_socket.cpp: the operations of CNSocket: binding the library and making the
// window at construction, making, binding, accepting, connecting and closing sockets,
// their options, sending, the receive buffer, and the names of the two ends. The window
// procedure and the deferred close live in net/cn_socket_dispatch.cpp. Every call into
// the socket library goes through SocketLibrary's entry points, and only while this
// object holds the library. Host thread only.
#include "net/cn_socket.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "net/socket_address.h"
#include "net/socket_library.h"
#include "net/socket_messages.h"
#include "net/socket_population.h"
#include "net/tls_session.h"
#include "platform/memory/heap_release.h"

namespace ondrel::net {
namespace {

const SocketEntryPoints& Library() { return SocketLibrary::Process().EntryPoints(); }

// The first IPv4 address of a host entry, or false when it has none.
bool FirstAddress(const winsock::HOSTENT* entry, winsock::u_long& address) {
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) return false;
  if (entry->h_length < static_cast<std::int16_t>(sizeof address)) return false;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return true;
}

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

CNSocket::CNSocket(const char* libraryName, StartupBlock* startupBlock) {
  SocketPopulation::Process().Joined();
  holdsLibrary = SocketLibrary::Process().Bind(libraryName, startupBlock == nullptr ? nullptr : &startupBlock->data);
  notifyWindow = CreateSocketWindow();
  if (notifyWindow != nullptr) msgloop::SetWindowUserData(notifyWindow, reinterpret_cast<std::intptr_t>(this));
}

CNSocket::~CNSocket() {
  recvBuffer.reset();
  recvReadPos = nullptr;
  recvCount = 0;
  CloseAndDetach();
  if (holdsLibrary) SocketLibrary::Process().Release();
  // After a crowd of connections has gone, their freed memory would stay resident.
  if (SocketPopulation::Process().Left()) memory::ReleaseFreeHeapPages();
}

bool CNSocket::CheckLibrary() const {
  if (holdsLibrary) return true;
  SetLastError(winsock::WSANOTINITIALISED);
  return false;
}

bool CNSocket::Create(winsock::u_short port, int type, long events, const char* address) {
  // The family follows the address; no address, or text that is no literal, makes an IPv4
  // socket, whose bind then takes every address or refuses the text.
  if (!MakeSocket(type, events, SocketFamilyFor(address))) return false;
  if (Bind(port, address)) return true;
  const int bindError = LastError();
  Close();
  SetLastError(bindError);
  return false;
}

bool CNSocket::CreateUnbound(int type, long events, int family) { return MakeSocket(type, events, family); }

bool CNSocket::MakeSocket(int type, long events, int family) {
  if (!CheckLibrary()) return false;
  // A socket left open behind a new one would go on notifying this window.
  CloseSocketHandle();
  socketHandle = Library().socket(family, type, 0);
  if (socketHandle == winsock::INVALID_SOCKET) return false;
  socketFamily = family;
  if (!SelectEvents(events)) return false;
  AllocateReceiveBuffer();
  return true;
}

void CNSocket::AllocateReceiveBuffer() {
  int socketBufferBytes = 0;
  int optionLength = sizeof socketBufferBytes;
  std::int64_t capacity = 0;
  if (Library().getsockopt(socketHandle, winsock::SOL_SOCKET, winsock::SO_RCVBUF,
                           reinterpret_cast<char*>(&socketBufferBytes), &optionLength) == 0 &&
      optionLength == sizeof socketBufferBytes && socketBufferBytes > 0) {
    capacity = std::int64_t{2} * socketBufferBytes;
  }
  if (capacity <= 0 || capacity > std::numeric_limits<std::int32_t>::max()) capacity = kFallbackReceiveBufferBytes;
  // The storage itself waits for the first recv: most sockets are quiet most of the time.
  recvBuffer.reset();
  recvStorageBytes = 0;
  recvCapacity = static_cast<std::int32_t>(capacity);
  recvReadPos = nullptr;
  recvCount = 0;
  recvPending = false;
  lastRecvBytes = 0;
}

bool CNSocket::SizeReceiveStorage(std::int32_t bytes) {
  if (recvStorageBytes == bytes) return true;
  // Never zeroed: only the pages a recv writes become resident.
  char* const storage = new (std::nothrow) char[static_cast<std::size_t>(bytes)];
  if (storage == nullptr) return false;
  recvBuffer.reset(storage);
  recvStorageBytes = bytes;
  return true;
}

void CNSocket::ReleaseEmptyReceiveStorage() {
  if (recvCount != 0 || recvBuffer == nullptr) return;
  if (recvStorageBytes == recvCapacity && lastRecvBytes == recvCapacity) return;
  recvBuffer.reset();
  recvStorageBytes = 0;
  recvReadPos = nullptr;
}

int CNSocket::LiteralFamily(const char* address) const {
  if (!holdsLibrary) return 0;
  return ReadAddressLiteral(address).family;
}

bool CNSocket::Bind(winsock::u_short port, const char* address) {
  if (!CheckLibrary()) return false;
  SocketAddress local = AnySocketAddress(socketFamily, port);
  // Only literals: names are not looked up for binding.
  if (!IsEmptyText(address) && !MakeSocketAddress(socketFamily, ReadAddressLiteral(address), port, local)) return false;
  return Library().bind(socketHandle, local.Record(), local.length) == 0;
}

bool CNSocket::SelectEvents(long events) {
  if (!CheckLibrary()) return false;
  if (notifyWindow == nullptr) {
    SetLastError(winsock::WSAEINVAL);
    return false;
  }
  return Library().WSAAsyncSelect(socketHandle, notifyWindow, WM_SOCKET_NOTIFY, events) == 0;
}

bool CNSocket::Listen(int backlog) {
  if (!CheckLibrary()) return false;
  return Library().listen(socketHandle, backlog) == 0;
}

bool CNSocket::SetNoDelay() { return TurnOnOption(winsock::IPPROTO_TCP, winsock::TCP_NODELAY); }

bool CNSocket::SetReuseAddress() { return TurnOnOption(winsock::SOL_SOCKET, winsock::SO_REUSEADDR); }

bool CNSocket::SetReusePort() { return TurnOnOption(winsock::SOL_SOCKET, winsock::SO_REUSEPORT); }

bool CNSocket::TurnOnOption(int level, int option) {
  if (!CheckLibrary()) return false;
  const int on = 1;
  return Library().setsockopt(socketHandle, level, option, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool CNSocket::Accept(CNSocket& listener, winsock::SOCKADDR* address, int* addressLength) {
  if (!CheckLibrary()) return false;
  const winsock::SOCKET accepted = Library().accept(listener.socketHandle, address, addressLength);
  if (accepted == winsock::INVALID_SOCKET) {
    // The listener is not touched, so an object that is its own listener keeps listening.
    if (&listener == this) return false;
    const int acceptError = LastError();
    CloseSocketHandle();
    SetLastError(acceptError);
    return false;
  }
  AdoptAccepted(accepted, listener.socketFamily);
  return true;
}

AcceptOutcome CNSocket::AcceptInPlaceIf(const std::function<bool(const std::string& peerAddress)>& isWanted) {
  if (!CheckLibrary()) return AcceptOutcome::Failed;
  SocketAddress from;
  from.length = sizeof from.storage;
  const winsock::SOCKET accepted = Library().accept(socketHandle, from.Record(), &from.length);
  if (accepted == winsock::INVALID_SOCKET) return AcceptOutcome::Failed;
  // Named as GetPeerName names the control connection's client, a mapped IPv4 address
  // as dotted text, so the two compare equal whichever family each socket has.
  std::string fromAddress;
  winsock::u_short fromPort = 0;
  (void)NameSocketAddress(from, fromAddress, fromPort);
  if (fromAddress.empty() || !isWanted(fromAddress)) {
    // Closing it withdraws the notifications it inherited from this socket.
    (void)Library().closesocket(accepted);
    return AcceptOutcome::Refused;
  }
  AdoptAccepted(accepted, socketFamily);
  return AcceptOutcome::Taken;
}

bool CNSocket::Close() {
  if (!CheckLibrary()) return false;
  return CloseSocketHandle();
}

void CNSocket::AdoptAccepted(winsock::SOCKET accepted, int family) {
  CloseSocketHandle();
  socketHandle = accepted;
  socketFamily = family;
  if (recvCapacity == 0) AllocateReceiveBuffer();
}

void CNSocket::CloseAndDetach() {
  if (holdsLibrary) CloseSocketHandle();
  if (notifyWindow == nullptr) return;
  // Detached first, so nothing dispatched from here on can reach this object.
  msgloop::SetWindowUserData(notifyWindow, 0);
  msgloop::DestroyWindow(notifyWindow);
  notifyWindow = nullptr;
}

bool CNSocket::CloseSocketHandle() {
  isCloseAwaitingRead = false;
  if (tlsSession != nullptr) {
    tlsSession->Shutdown();
    tlsSession.reset();
  }
  if (socketHandle == winsock::INVALID_SOCKET) return true;
  const winsock::SOCKET closing = socketHandle;
  socketHandle = winsock::INVALID_SOCKET;
  return Library().closesocket(closing) == 0;
}

bool CNSocket::Connect(const char* host, winsock::u_short port) {
  if (!CheckLibrary()) return false;
  AddressLiteral literal = ReadAddressLiteral(host);
  if (literal.family == 0) {
    // A name is looked up for its first IPv4 address.
    const winsock::HOSTENT* entry = IsEmptyText(host) ? nullptr : Library().gethostbyname(host);
    if (!FirstAddress(entry, literal.internet.s_addr)) {
      SetLastError(winsock::WSAEINVAL);
      return false;
    }
    literal.family = winsock::AF_INET;
  }
  SocketAddress remote;
  if (!MakeSocketAddress(socketFamily, literal, port, remote)) return false;
  return Library().connect(socketHandle, remote.Record(), remote.length) == 0;
}

int CNSocket::Send(const char* buffer, int length, int flags) {
  if (!CheckLibrary()) return winsock::SOCKET_ERROR;
  if (tlsSession != nullptr) return SendThroughTls(buffer, length);
  return Library().send(socketHandle, buffer, length, flags);
}

int CNSocket::ReceiveFromNetwork(char* buffer, int length) {
  return tlsSession == nullptr ? Library().recv(socketHandle, buffer, length, 0)
                               : ReceiveThroughTls(buffer, length);
}

void CNSocket::FillReceiveBuffer() {
  recvPending = false;
  if (!holdsLibrary || recvCapacity <= 0) return;
  const std::int32_t quietBytes = recvCapacity < kQuietReceiveBytes ? recvCapacity : kQuietReceiveBytes;
  // Storage that cannot be had at full size still reads in quiet pieces; without any,
  // the object reads nothing and the close still arrives as its own event.
  const bool isBusy = lastRecvBytes >= quietBytes;
  if (!(isBusy && SizeReceiveStorage(recvCapacity)) && !SizeReceiveStorage(quietBytes)) return;
  const int received = ReceiveFromNetwork(recvBuffer.get(), recvStorageBytes);
  recvReadPos = recvBuffer.get();
  lastRecvBytes = received > 0 ? received : 0;
  if (received > 0) recvCount = received;
  ReleaseEmptyReceiveStorage();
}

int CNSocket::Receive(char* buffer, int length, int /*flags*/) {
  if (!CheckLibrary()) return winsock::SOCKET_ERROR;
  if (recvCount == 0 || buffer == nullptr || length <= 0) return 0;
  const std::int32_t copied = length < recvCount ? length : recvCount;
  std::memcpy(buffer, recvReadPos, static_cast<std::size_t>(copied));
  recvReadPos += copied;
  recvCount -= copied;
  if (recvCount > 0) {
    msgloop::PostMessage(notifyWindow, WM_SOCKET_MORE_DATA, 0, 0);
  } else if (recvPending) {
    FillReceiveBuffer();
    if (recvCount > 0) msgloop::PostMessage(notifyWindow, WM_SOCKET_MORE_DATA, 0, 0);
  } else {
    ReleaseEmptyReceiveStorage();
  }
  if (recvCount == 0) PostAwaitedClose();
  return copied;
}

bool CNSocket::DescribeEnd(bool isPeer, std::string& address, winsock::u_short& port) {
  if (!CheckLibrary()) return false;
  SocketAddress end;
  end.length = sizeof end.storage;
  const int result = isPeer ? Library().getpeername(socketHandle, end.Record(), &end.length)
                            : Library().getsockname(socketHandle, end.Record(), &end.length);
  if (result != 0) return false;
  return NameSocketAddress(end, address, port);
}

bool CNSocket::GetPeerName(std::string& address, winsock::u_short& port) { return DescribeEnd(true, address, port); }

bool CNSocket::GetSockName(std::string& address, winsock::u_short& port) { return DescribeEnd(false, address, port); }

bool CNSocket::GetLocalHost(std::string& name, std::string& address) {
  if (!CheckLibrary()) return false;
  // gethostname is optional in the library; without it the local host has no name.
  if (Library().gethostname == nullptr) {
    SetLastError(winsock::WSAEOPNOTSUPP);
    return false;
  }
  char hostName[kHostNameBytes] = {};
  if (Library().gethostname(hostName, kHostNameBytes) != 0) return false;
  hostName[kHostNameBytes - 1] = '\0';
  const winsock::HOSTENT* entry = Library().gethostbyname(hostName);
  if (entry == nullptr) return false;
  winsock::IN_ADDR first{};
  if (!FirstAddress(entry, first.s_addr)) {
    SetLastError(winsock::WSANO_DATA);
    return false;
  }
  const char* text = Library().inet_ntoa(first);
  if (text == nullptr) {
    SetLastError(winsock::WSAEINVAL);
    return false;
  }
  name = hostName;
  address = text;
  return true;
}

}  // namespace ondrel::net
