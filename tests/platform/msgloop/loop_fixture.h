// tests/platform/msgloop/loop_fixture.h: a fixture for the message-loop tests. Targets
// it makes record every message their procedure receives and may run a test's hook
// inside the procedure (destroy, post, pump, quit). Each test ends with no targets,
// timers, queued messages, posted calls or watches left on the thread's loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/msgloop/message_loop.h"

namespace ondrel::msgloop::test {

struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// What a recording target's procedure writes to and calls; the target's user-data slot
// points here.
struct Recorder {
  std::vector<Seen> seen;
  std::function<void(const Seen&)> hook;
};

class LoopTest : public ::testing::Test {
 protected:
  static constexpr const char* kClassName = "MsgloopTestTarget";

  void SetUp() override {
    if (!IsWindowClassRegistered(kClassName)) {
      ASSERT_TRUE(RegisterWindowClass(kClassName, &Record));
    }
  }

  void TearDown() override {
    for (HWND window : made_) DestroyWindow(window);
    EXPECT_EQ(LiveWindowCount(), 0u);
    EXPECT_EQ(LiveTimerCount(), 0u);
    EXPECT_EQ(QueuedMessageCount(), 0u);
    EXPECT_EQ(QueuedAfterDispatchCount(), 0u);
    EXPECT_EQ(WatchedDescriptorCount(), 0u);
    EXPECT_EQ(QueuedPostedCallCount(), 0u);
  }

  // A target that records into recorder; destroyed at the end of the test if still alive.
  HWND MakeTarget(Recorder& recorder) {
    HWND window = CreateWindow(kClassName, "test target");
    EXPECT_NE(window, nullptr);
    SetWindowUserData(window, reinterpret_cast<std::intptr_t>(&recorder));
    made_.push_back(window);
    return window;
  }

  // The message numbers a recorder saw, in order.
  static std::vector<UINT> Messages(const Recorder& recorder) {
    std::vector<UINT> numbers;
    for (const Seen& s : recorder.seen) numbers.push_back(s.message);
    return numbers;
  }

 private:
  static LRESULT Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* recorder = reinterpret_cast<Recorder*>(GetWindowUserData(window));
    if (recorder == nullptr) return DefWindowProc(window, message, wParam, lParam);
    const Seen seen{window, message, wParam, lParam};
    recorder->seen.push_back(seen);
    if (recorder->hook) recorder->hook(seen);
    return 0;
  }

  std::vector<HWND> made_;
};

}  // namespace ondrel::msgloop::test
