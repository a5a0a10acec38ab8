// tests/platform/msgloop/timer_test.cpp: callback timers and the tick count: a timer
// fires while pumped, a late one runs once, a callback may kill its own timer or pump,
// window timers send WM_TIMER, restarting replaces the interval, and timers die with
// their window. Most tests move the loop clock instead of waiting.
#include <gtest/gtest.h>

#include <vector>

#include "platform/msgloop/message_loop.h"
#include "tests/platform/msgloop/loop_fixture.h"
#include "tests/support/pump_until.h"

namespace ondrel::msgloop::test {
namespace {

constexpr UINT kLongMs =
    10'000;  // far longer than any test runs, so only the clock jump makes it due

// Timer callbacks are plain functions; they report through this.
struct TimerRun {
  HWND window;
  UINT message;
  std::uintptr_t id;
  std::uint32_t tickMs;
};
std::vector<TimerRun> runs;
bool killInCallback = false;
bool pumpInCallback = false;

void OnTimer(HWND window, UINT message, std::uintptr_t id, std::uint32_t tickMs) {
  runs.push_back({window, message, id, tickMs});
  if (killInCallback) {
    EXPECT_TRUE(KillTimer(window, id));
  }
  if (pumpInCallback && runs.size() < 10) PumpMessages(0);  // bounded even if it re-enters
}

class Timers : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    runs.clear();
    killInCallback = false;
    pumpInCallback = false;
  }
};

TEST_F(Timers, ThreadTimerFiresWhilePumped) {
  const std::uint32_t before = GetTickCount();
  const std::uintptr_t id = SetTimer(nullptr, 0, 20, &OnTimer);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(LiveTimerCount(), 1u);
  ASSERT_TRUE(PumpUntil([] { return runs.size() >= 2; }, 5000));
  EXPECT_EQ(runs[0].window, nullptr);
  EXPECT_EQ(runs[0].message, WM_TIMER);
  EXPECT_EQ(runs[0].id, id);
  EXPECT_GE(runs[1].tickMs - before, 40u) << "two runs of a 20 ms timer";
  EXPECT_TRUE(KillTimer(nullptr, id));
  EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST_F(Timers, LateTimerRunsOnceNotInABurst) {
  ASSERT_NE(SetTimer(nullptr, 0, kLongMs, &OnTimer), 0u);
  EXPECT_EQ(PumpMessages(0), 0);
  AdvanceClockForTesting(kLongMs * 20);
  EXPECT_EQ(PumpMessages(0), 1);
  EXPECT_EQ(PumpMessages(0), 0) << "the next run is a full interval after the late one";
  EXPECT_EQ(runs.size(), 1u);
  KillTimer(nullptr, runs[0].id);
}

TEST_F(Timers, CallbackMayKillItsOwnTimer) {
  killInCallback = true;
  ASSERT_NE(SetTimer(nullptr, 0, kLongMs, &OnTimer), 0u);
  AdvanceClockForTesting(kLongMs);
  EXPECT_EQ(PumpMessages(0), 1);
  EXPECT_EQ(LiveTimerCount(), 0u);
  AdvanceClockForTesting(kLongMs);
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(Timers, NestedPumpInsideTheCallbackDoesNotRunItAgain) {
  pumpInCallback = true;
  const std::uintptr_t first = SetTimer(nullptr, 0, kLongMs, &OnTimer);
  const std::uintptr_t second = SetTimer(nullptr, 0, kLongMs, &OnTimer);
  ASSERT_NE(first, second);
  AdvanceClockForTesting(kLongMs);
  PumpMessages(0);
  // Each ran exactly once, whether the outer round or the nested one got to it first.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].id, runs[1].id);
  KillTimer(nullptr, first);
  KillTimer(nullptr, second);
}

TEST_F(Timers, WindowTimerWithoutCallbackSendsWmTimer) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  EXPECT_EQ(SetTimer(a, 7, kLongMs, nullptr), 7u);
  AdvanceClockForTesting(kLongMs);
  EXPECT_EQ(PumpMessages(0), 1);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].message, WM_TIMER);
  EXPECT_EQ(recorder.seen[0].wParam, 7u);
  EXPECT_TRUE(KillTimer(a, 7));
}

TEST_F(Timers, RestartReplacesTheInterval) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  ASSERT_EQ(SetTimer(a, 1, kLongMs, nullptr), 1u);
  ASSERT_EQ(SetTimer(a, 1, kLongMs * 5, &OnTimer), 1u);
  EXPECT_EQ(LiveTimerCount(), 1u);
  AdvanceClockForTesting(kLongMs * 2);
  EXPECT_EQ(PumpMessages(0), 0);
  AdvanceClockForTesting(kLongMs * 3);
  EXPECT_EQ(PumpMessages(0), 1);
  EXPECT_TRUE(recorder.seen.empty()) << "the restart also replaced the callback";
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].window, a);
  EXPECT_EQ(runs[0].id, 1u);
  KillTimer(a, 1);
}

TEST_F(Timers, TimersDieWithTheirWindow) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  HWND b = MakeTarget(recorder);
  SetTimer(a, 1, kLongMs, nullptr);
  SetTimer(a, 2, kLongMs, &OnTimer);
  SetTimer(b, 1, kLongMs, nullptr);
  ASSERT_EQ(LiveTimerCount(), 3u);
  DestroyWindow(a);
  EXPECT_EQ(LiveTimerCount(), 1u);
  EXPECT_FALSE(KillTimer(a, 1));
  AdvanceClockForTesting(kLongMs);
  EXPECT_EQ(PumpMessages(0), 1);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].window, b);
  DestroyWindow(b);
}

TEST_F(Timers, RefusesTimersWithNowhereToGo) {
  Recorder recorder;
  HWND dead = MakeTarget(recorder);
  DestroyWindow(dead);
  EXPECT_EQ(SetTimer(nullptr, 0, 10, nullptr), 0u);
  EXPECT_EQ(SetTimer(dead, 1, 10, &OnTimer), 0u);
  EXPECT_FALSE(KillTimer(nullptr, 12345));
  EXPECT_EQ(LiveTimerCount(), 0u);
}

TEST_F(Timers, TickCountFollowsTheLoopClock) {
  const std::uint32_t before = GetTickCount();
  AdvanceClockForTesting(5000);
  const std::uint32_t after = GetTickCount();
  EXPECT_GE(after - before, 5000u);
  EXPECT_LT(after - before, 65000u);
}

}  // namespace
}  // namespace ondrel::msgloop::test
