// tests/platform/winsock/thread_sockets_test.cpp: sockets of several threads at once, each
// thread with its own loop, listener and connections, the way the workers of one server
// use the library. Accepting, option and name calls and closing run outside the table's
// lock; these tests show that handles stay unique, every event still reaches its own
// thread's target, and the table and start-up count end where they began.
#include "tests/platform/winsock/winsock_fixture.h"


#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace ondrel::winsock::test {
namespace {

constexpr int kThreads = 4;
constexpr int kRoundsPerThread = 40;

// Pumps this thread's loop until accept takes a connection or the wait runs out.
SOCKET AcceptWithin(SOCKET listener, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const SOCKET accepted = accept(listener, nullptr, nullptr);
    if (accepted != INVALID_SOCKET) return accepted;
    msgloop::PumpMessages(10);
  }
  return INVALID_SOCKET;
}

u_short LocalPort(SOCKET s) {
  SOCKADDR_IN address{};
  int length = sizeof(address);
  if (getsockname(s, AsAddress(address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// One thread's share: rounds of connect, accept, option and name calls, one byte through
// and both ends closed. Returns every handle it was given.
std::vector<SOCKET> RunRounds() {
  std::vector<SOCKET> handles;
  WSADATA data{};
  EXPECT_EQ(WSAStartup(0x0101, &data), 0);
  {
    NotificationSink sink;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN any = LoopbackAddress(0);
    EXPECT_EQ(bind(listener, AsAddress(any), sizeof(any)), 0);
    EXPECT_EQ(listen(listener, 8), 0);
    EXPECT_EQ(WSAAsyncSelect(listener, sink.Window(), kNotifyMessage, FD_ACCEPT | FD_READ | FD_CLOSE), 0);
    handles.push_back(listener);
    SOCKADDR_IN target = LoopbackAddress(LocalPort(listener));
    for (int round = 0; round < kRoundsPerThread; ++round) {
      const SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
      handles.push_back(client);
      const int connected = connect(client, AsAddress(target), sizeof(target));
      EXPECT_TRUE(connected == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
      const SOCKET accepted = AcceptWithin(listener, kWaitMs);
      EXPECT_NE(accepted, INVALID_SOCKET);
      if (accepted == INVALID_SOCKET) break;
      handles.push_back(accepted);

      SOCKADDR_IN peer{};
      int peerLength = sizeof(peer);
      EXPECT_EQ(getpeername(accepted, AsAddress(peer), &peerLength), 0);
      EXPECT_EQ(ntohs(peer.sin_port), LocalPort(client));
      const int on = 1;
      EXPECT_EQ(setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)), 0);
      int seen = 0;
      int seenLength = sizeof(seen);
      EXPECT_EQ(getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&seen), &seenLength), 0);
      EXPECT_NE(seen, 0);

      EXPECT_EQ(send(client, "x", 1, 0), 1);
      EXPECT_TRUE(sink.WaitFor(accepted, FD_READ));
      char byte = 0;
      EXPECT_EQ(recv(accepted, &byte, 1, 0), 1);
      EXPECT_EQ(byte, 'x');
      EXPECT_EQ(closesocket(accepted), 0);
      EXPECT_EQ(closesocket(client), 0);
    }
    // Every notification delivered here named a socket of this thread.
    for (const Notice& notice : sink.Notices()) {
      EXPECT_NE(std::find(handles.begin(), handles.end(), notice.socket), handles.end());
    }
    EXPECT_EQ(closesocket(listener), 0);
    PumpQuietly();
  }
  EXPECT_EQ(WSACleanup(), 0);
  return handles;
}

TEST(WinsockThreads, SeveralThreadsAcceptAndCloseAtOnceWithUniqueHandles) {
  // The sink's window class is registered once, here, before the threads make theirs.
  { NotificationSink registersTheClass; }
  const int openBefore = OpenSocketCount();
  const int startedBefore = StartupCount();

  std::vector<std::vector<SOCKET>> handlesByThread(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&handlesByThread, i] { handlesByThread[i] = RunRounds(); });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<SOCKET> unique;
  std::size_t total = 0;
  for (const auto& handles : handlesByThread) {
    EXPECT_EQ(handles.size(), 1u + 2u * kRoundsPerThread);
    total += handles.size();
    unique.insert(handles.begin(), handles.end());
  }
  EXPECT_EQ(unique.size(), total) << "a handle was given twice";
  EXPECT_EQ(OpenSocketCount(), openBefore);
  EXPECT_EQ(StartupCount(), startedBefore);
}

// A handle closed on one thread is gone for every thread at once, and one thread's
// socket stays usable while another thread closes its own.
TEST(WinsockThreads, AClosedHandleIsNoSocketForAnotherThread) {
  WSADATA data{};
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  const SOCKET mine = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(mine, INVALID_SOCKET);
  SOCKET theirs = INVALID_SOCKET;
  std::thread other([&theirs] {
    theirs = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(closesocket(theirs), 0);
  });
  other.join();
  int type = 0;
  int typeLength = sizeof(type);
  WSASetLastError(0);
  EXPECT_EQ(getsockopt(theirs, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeLength), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  SOCKADDR_IN address{};
  int length = sizeof(address);
  WSASetLastError(0);
  EXPECT_EQ(getpeername(theirs, AsAddress(address), &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(getsockopt(mine, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeLength), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  EXPECT_EQ(closesocket(mine), 0);
  EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
}  // namespace ondrel::winsock::test
