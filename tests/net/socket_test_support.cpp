// tests/net/socket_test_support.cpp: the recording socket, the leak-check fixture, the
// loopback connection helper and the socket module swap used by the socket tests.
#include "tests/net/socket_test_support.h"

#include <algorithm>
#include <cstring>

#include "net/socket_library.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {

// Notifications are appended to a list before any hook runs, so a test can pump messages until an
// event shows up and then read its error. SocketTest notes the counts of windows, sockets,
// start-ups and module loads in SetUp and compares them in TearDown, so what a test creates must
// be gone by then; ConnectedTest drops its socket and peer just before. To replace library
// functions, a test alters the list from SocketExports and hands it to SocketModuleSwap, whose
// destructor brings the real module back.
TestSocket::TestSocket() : CNSocket(winsock::kModuleName, &startupBlock) {}

int TestSocket::Count(Event event) const {
  return static_cast<int>(std::count_if(notifications.begin(), notifications.end(),
                                        [event](const Notification& n) { return n.event == event; }));
}

int TestSocket::ReadInto(int maxBytes) {
  // A negative size is clamped for the buffer only, since converting it to size_t would ask for a
  // huge string; Receive still gets the original value.
  std::string chunk(static_cast<std::size_t>(std::max(maxBytes, 0)), '\0');
  const int got = Receive(chunk.data(), maxBytes, 0);
  if (got > 0) received.append(chunk, 0, static_cast<std::size_t>(got));
  return got;
}

void TestSocket::Record(Event event, int error, const Hook& hook) {
  notifications.push_back({event, error});
  // A copy, so a hook that deletes this object does not destroy what is running.
  const Hook call = hook;
  // The hook may delete this object, so no member may be touched after the call.
  if (call) call(*this, error);
}

void TestSocket::OnReceive(int error) {
  // A hook replaces the automatic reading below, so it has to call ReadInto or Receive itself if
  // the data is to be taken.
  if (onReceive) {
    Record(Event::Receive, error, onReceive);
    return;
  }
  notifications.push_back({Event::Receive, error});
  if (readChunk > 0) ReadInto(readChunk);
}

void TestSocket::OnSend(int error) { Record(Event::Send, error, onSend); }
void TestSocket::OnOutOfBandData(int error) { Record(Event::OutOfBandData, error, nullptr); }
void TestSocket::OnAccept(int error) { Record(Event::Accept, error, onAccept); }
void TestSocket::OnConnect(int error) { Record(Event::Connect, error, onConnect); }
void TestSocket::OnClose(int error) { Record(Event::Close, error, onClose); }

void SocketTest::SetUp() {
  windows_ = msgloop::LiveWindowCount();
  sockets_ = winsock::OpenSocketCount();
  startups_ = winsock::StartupCount();
  moduleLoads_ = module::ModuleLoadCount(winsock::kModuleName);
}

void SocketTest::TearDown() {
  // Lets queued messages run before the comparison, so clean-up still waiting in the queue is not
  // counted as a leak.
  PumpUntilIdle(5);
  EXPECT_EQ(msgloop::LiveWindowCount(), windows_);
  EXPECT_EQ(winsock::OpenSocketCount(), sockets_);
  EXPECT_EQ(winsock::StartupCount(), startups_);
  EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), moduleLoads_);
}

void PumpUntilIdle(int maxRounds) {
  for (int round = 0; round < maxRounds; ++round) {
    if (msgloop::PumpMessages(10) == 0) return;
  }
}

bool ConnectToListener(TestSocket& socket, ondrel::test::LoopbackListener& listener,
                       ondrel::test::LoopbackPeer& peer, long events) {
  // FD_CONNECT is added whatever the caller asks for, because the wait below depends on the
  // Connect notification.
  if (!socket.CreateUnbound(winsock::SOCK_STREAM, events | winsock::FD_CONNECT)) return false;
  // On a non-blocking socket WSAEWOULDBLOCK means the connection is under way, so only other
  // errors end the attempt.
  if (!socket.Connect("127.0.0.1", listener.Port()) && LastError() != winsock::WSAEWOULDBLOCK) return false;
  peer = listener.Accept(kWaitMs);
  if (!peer.IsOpen()) return false;
  if (!PumpUntil([&] { return socket.HasSeen(Event::Connect); }, kWaitMs)) return false;
  const auto connected = std::find_if(socket.notifications.begin(), socket.notifications.end(),
                                      [](const Notification& n) { return n.event == Event::Connect; });
  return connected->error == 0;
}

std::string Payload(std::size_t byteCount) {
  std::string bytes(byteCount, '\0');
  // Yields characters from '!' to '{'. Within 91 bytes the pattern repeats every 13, and i / 91
  // shifts each following block by one: byte 0 is '!', byte 91 is '"'. The whole sequence repeats
  // only after 8281 bytes, so lost or reordered blocks tend to show.
  for (std::size_t i = 0; i < byteCount; ++i) bytes[i] = static_cast<char>('!' + (i * 7 + i / 91) % 91);
  return bytes;
}

void ConnectedTest::SetUp() {
  // The base goes first so its counts are taken before the socket exists; TearDown works in the
  // opposite order.
  SocketTest::SetUp();
  socket = std::make_unique<TestSocket>();
}

void ConnectedTest::TearDown() {
  socket.reset();
  peer.Close();
  SocketTest::TearDown();
}

// A failed ASSERT leaves only this function, so the calling test carries on unless it checks for a
// fatal failure.
void ConnectedTest::Connect(long events) {
  ASSERT_TRUE(listener.IsOpen());
  ASSERT_TRUE(ConnectToListener(*socket, listener, peer, events));
}

namespace {

template <typename Function>
module::ModuleExport Export(const char* name, Function* function) {
  return {name, reinterpret_cast<module::FARPROC>(function)};
}

}  // namespace

std::vector<module::ModuleExport> SocketExports() {
  using namespace winsock;
  return {
      Export("accept", &accept),
      Export("bind", &bind),
      Export("closesocket", &closesocket),
      Export("connect", &connect),
      Export("gethostbyaddr", &gethostbyaddr),
      Export("gethostbyname", &gethostbyname),
      Export("gethostname", &gethostname),
      Export("getpeername", &getpeername),
      Export("getsockname", &getsockname),
      Export("getsockopt", &getsockopt),
      Export("htonl", &htonl),
      Export("htons", &htons),
      Export("inet_addr", &inet_addr),
      Export("inet_ntoa", &inet_ntoa),
      Export("ioctlsocket", &ioctlsocket),
      Export("listen", &listen),
      Export("ntohs", &ntohs),
      Export("recv", &recv),
      Export("recvfrom", &recvfrom),
      Export("send", &send),
      Export("sendto", &sendto),
      Export("setsockopt", &setsockopt),
      Export("shutdown", &shutdown),
      Export("socket", &socket),
      Export("WSAStartup", &WSAStartup),
      Export("WSACleanup", &WSACleanup),
      Export("WSAGetLastError", &WSAGetLastError),
      Export("WSAIsBlocking", &WSAIsBlocking),
      Export("WSAAsyncSelect", &WSAAsyncSelect),
      Export("WSACancelBlockingCall", &WSACancelBlockingCall),
      Export("WSASetBlockingHook", &WSASetBlockingHook),
      Export("WSASetLastError", &WSASetLastError),
      Export("WSAUnhookBlockingHook", &WSAUnhookBlockingHook),
  };
}

// The cast to FARPROC drops the type, so the new function must have the signature of the one it
// replaces. A name not in the list changes nothing.
void ReplaceExport(std::vector<module::ModuleExport>& exports, const char* name, module::FARPROC address) {
  for (module::ModuleExport& entry : exports) {
    if (std::strcmp(entry.name, name) == 0) entry.address = address;
  }
}

void RemoveExport(std::vector<module::ModuleExport>& exports, const char* name) {
  std::erase_if(exports, [name](const module::ModuleExport& entry) { return std::strcmp(entry.name, name) == 0; });
}

// The list is moved into a member because RegisterModule is given a pointer to its data, which has
// to stay valid while the module is registered.
SocketModuleSwap::SocketModuleSwap(std::vector<module::ModuleExport> exports) : exports_(std::move(exports)) {
  if (!module::UnregisterModule(winsock::kModuleName)) return;
  isInstalled_ = module::RegisterModule(winsock::kModuleName, exports_.data(), exports_.size());
  if (!isInstalled_) winsock::RegisterSocketModule();
}

SocketModuleSwap::~SocketModuleSwap() {
  // After a failed swap there is nothing to undo.
  if (!isInstalled_) return;
  module::UnregisterModule(winsock::kModuleName);
  winsock::RegisterSocketModule();
}

// Reports 256 bytes whatever the real size is; a socket that doubles the reported size arrives at
// a capacity of 512.
int SmallReceiveBuffer(winsock::SOCKET s, int level, int option, char* value, int* valueLength) {
  if (level == winsock::SOL_SOCKET && option == winsock::SO_RCVBUF) {
    const int bytes = 256;
    std::memcpy(value, &bytes, sizeof bytes);
    *valueLength = sizeof bytes;
    return 0;
  }
  return winsock::getsockopt(s, level, option, value, valueLength);
}

}  // namespace ondrel::net::test
