// tests/platform/winsock/winsock_fixture.h: what the socket-library tests share: a target
// window that records every socket notification it is sent, and a fixture that starts
// the library, makes sockets on loopback and checks at the end that no socket, watch or
// start-up was left behind. Everything runs on the test's thread; waits pump the loop
// with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"

namespace ondrel::winsock::test {

constexpr UINT kNotifyMessage = 0x373;  // the message number the tests choose
constexpr int kWaitMs = 5000;           // longest wait for something that must happen
constexpr int kQuietMs = 60;            // how long the loop runs to show nothing more comes

struct Notice {
  SOCKET socket;
  long event;
  int error;
};

// A message target that records the notifications delivered to it, in order.
class NotificationSink {
 public:
  NotificationSink();
  ~NotificationSink();
  NotificationSink(const NotificationSink&) = delete;
  NotificationSink& operator=(const NotificationSink&) = delete;

  HWND Window() const { return window_; }
  const std::vector<Notice>& Notices() const { return notices_; }
  // Notifications of this event for this socket so far.
  int Count(SOCKET s, long event) const;
  // Pumps until Count(s, event) reaches count; false at the deadline.
  bool WaitFor(SOCKET s, long event, int count = 1, int timeoutMs = kWaitMs);
  // The error of the first notification of this event for s, -1 when none came.
  int ErrorOf(SOCKET s, long event) const;
  // Position of the first notification of this event for s, -1 when none came.
  int IndexOf(SOCKET s, long event) const;

 private:
  static msgloop::LRESULT Procedure(HWND window, UINT message, msgloop::WPARAM wParam,
                                    msgloop::LPARAM lParam);
  HWND window_ = nullptr;
  std::vector<Notice> notices_;
};

// Runs the loop for kQuietMs so that anything wrongly raised would be delivered.
void PumpQuietly(int durationMs = kQuietMs);

// The fixture: the library is started for each test and must be left clean.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A stream socket listening on 127.0.0.1 with a system-chosen port.
  SOCKET MakeListener(int backlog = 8);
  // A new stream socket, recorded for closing at the end of the test.
  SOCKET MakeSocket();
  // Closes a socket made by the helpers before the test ends.
  void Close(SOCKET s);
  // The local port of s in host byte order.
  u_short PortOf(SOCKET s);
  // Accepts a connection that is known to be waiting, pumping until one can be taken.
  SOCKET AcceptWaiting(SOCKET listener);

  NotificationSink sink;

 private:
  std::vector<SOCKET> sockets_;
};

// The 127.0.0.1 address record for a port in host byte order.
SOCKADDR_IN LoopbackAddress(u_short port);
// Pointer casts for the address-taking calls.
inline SOCKADDR* AsAddress(SOCKADDR_IN& address) { return reinterpret_cast<SOCKADDR*>(&address); }

}  // namespace ondrel::winsock::test
