// tests/net/socket_test_support.h: what the socket object's tests share: a socket that
// records its notifications and can be steered per notification, a fixture that checks
// no window, socket, start-up or module load is left behind, a loopback connection
// helper, and a way to swap the socket module for one built from altered entry points.
// Host thread only; every wait is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/cn_socket.h"
#include "platform/module/module_table.h"
#include "platform/winsock/winsock.h"
#include "tests/support/loopback_peer.h"

namespace ondrel::net::test {

constexpr int kWaitMs = 5000;  // the longest any test waits for one network event

enum class Event { Receive, Send, OutOfBandData, Accept, Connect, Close };

struct Notification {
  Event event;
  int error;
};

// Keeps the start-up block alive for the whole life of the socket built on it.
struct StartupBlockOwner {
  StartupBlock startupBlock{};
};

// A CNSocket that records every notification. Unless a hook replaces it, OnReceive
// reads up to readChunk bytes into received. A hook is called last and may delete the
// object.
class TestSocket : private StartupBlockOwner, public CNSocket {
 public:
  using Hook = std::function<void(TestSocket& socket, int error)>;

  TestSocket();

  int Count(Event event) const;
  bool HasSeen(Event event) const { return Count(event) > 0; }
  // Receives up to maxBytes into received; returns what Receive returned.
  int ReadInto(int maxBytes);

  msgloop::HWND Window() const { return notifyWindow; }
  std::int32_t RecvCount() const { return recvCount; }
  std::int32_t RecvCapacity() const { return recvCapacity; }
  std::int32_t RecvStorageBytes() const { return recvStorageBytes; }
  bool RecvPending() const { return recvPending; }

  std::vector<Notification> notifications;
  std::string received;
  int readChunk = 1 << 20;
  Hook onReceive, onSend, onAccept, onConnect, onClose;

 protected:
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnOutOfBandData(int error) override;
  void OnAccept(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;

 private:
  void Record(Event event, int error, const Hook& hook);
};

// Checks at the end of each test that the counts of live windows, open sockets,
// outstanding start-ups and socket module loads are back where they started.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::size_t windows_ = 0;
  int sockets_ = 0;
  int startups_ = 0;
  int moduleLoads_ = 0;
};

// Runs pump rounds (each waiting briefly for work) until one dispatches nothing, at most
// maxRounds. For checking that something does not happen.
void PumpUntilIdle(int maxRounds = 20);

// Connects socket (made unbound with events plus FD_CONNECT) to listener and accepts
// the peer end; true once the socket has seen OnConnect(0) and peer is open.
bool ConnectToListener(TestSocket& socket, ondrel::test::LoopbackListener& listener,
                       ondrel::test::LoopbackPeer& peer, long events);

// Bytes whose order shows: a repeat or a drop changes the text.
std::string Payload(std::size_t byteCount);

// A getsockopt export that reports an SO_RCVBUF of 256 bytes (and passes every other
// option on): a socket buffer far smaller than what the network holds, so an owner's
// reads must refill it from the network while it drains.
int SmallReceiveBuffer(winsock::SOCKET s, int level, int option, char* value, int* valueLength);

// A TestSocket connected to a loopback peer, torn down before the leak checks.
class ConnectedTest : public SocketTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Connects socket, choosing events (plus FD_CONNECT).
  void Connect(long events = winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE);

  ondrel::test::LoopbackListener listener;
  ondrel::test::LoopbackPeer peer;
  std::unique_ptr<TestSocket> socket;  // made after the start counts are taken
};

// The socket library's entry points by name, as the runtime exports them.
std::vector<module::ModuleExport> SocketExports();
void ReplaceExport(std::vector<module::ModuleExport>& exports, const char* name, module::FARPROC address);
void RemoveExport(std::vector<module::ModuleExport>& exports, const char* name);

// Registers exports under the socket module's name for the life of the object, and puts
// the runtime's own module back afterwards. No socket object may be alive at either end.
class SocketModuleSwap {
 public:
  explicit SocketModuleSwap(std::vector<module::ModuleExport> exports);
  SocketModuleSwap(const SocketModuleSwap&) = delete;
  SocketModuleSwap& operator=(const SocketModuleSwap&) = delete;
  ~SocketModuleSwap();

  bool IsInstalled() const { return isInstalled_; }

 private:
  std::vector<module::ModuleExport> exports_;
  bool isInstalled_ = false;
};

}  // namespace ondrel::net::test
