// tests/support/runtime_baseline.h: what the runtime holds (open sockets, live windows,
// running timers), counted when a test starts, so that its end can check that it left
// none of them behind. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"

namespace ondrel::test {

struct RuntimeBaseline {
  int sockets = winsock::OpenSocketCount();
  std::size_t windows = msgloop::LiveWindowCount();
  std::size_t timers = msgloop::LiveTimerCount();

  // Expects every count back where it was taken.
  void ExpectRestored() const {
    EXPECT_EQ(winsock::OpenSocketCount(), sockets);
    EXPECT_EQ(msgloop::LiveWindowCount(), windows);
    EXPECT_EQ(msgloop::LiveTimerCount(), timers);
  }
};

}  // namespace ondrel::test
