// tests/platform/msgloop/after_dispatch_test.cpp: work queued to run after dispatch: it
// waits for the outermost procedure or timer callback to return (never inside a nested
// pump, never inside the call that queued it), runs before the next message, and, when
// queued outside any dispatch, runs at the start of the next pump. Also the dispatch
// depth it is judged by, and withdrawing queued work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/msgloop/message_loop.h"
#include "tests/platform/msgloop/loop_fixture.h"

namespace ondrel::msgloop::test {
namespace {

using AfterDispatch = LoopTest;

// A log the after-dispatch callback writes to, with what the loop said while it ran.
struct Journal {
  std::vector<std::string> entries;
  bool wasDispatching = true;
};

void Note(void* context) {
  auto* const journal = static_cast<Journal*>(context);
  journal->entries.push_back("after");
  journal->wasDispatching = IsDispatching();
}

TEST_F(AfterDispatch, WaitsForTheOutermostDispatchNotANestedOne) {
  Journal journal;
  Recorder recorder;
  HWND target = MakeTarget(recorder);
  recorder.hook = [&](const Seen& seen) {
    journal.entries.push_back("message " + std::to_string(seen.message - WM_USER));
    EXPECT_TRUE(IsDispatching());
    if (seen.message != WM_USER + 1) return;
    ASSERT_TRUE(CallAfterDispatch(&Note, &journal));
    EXPECT_EQ(journal.entries.back(), "message 1") << "never inside the call that queues it";
    // A nested pump dispatches message 2, yet this procedure is still on the stack.
    ASSERT_TRUE(PostMessage(target, WM_USER + 2, 0, 0));
    EXPECT_EQ(PumpMessages(0), 1);
    journal.entries.push_back("outer returns");
  };
  ASSERT_TRUE(PostMessage(target, WM_USER + 1, 0, 0));
  EXPECT_EQ(PumpMessages(0), 1);
  const std::vector<std::string> expected = {"message 1", "message 2", "outer returns", "after"};
  EXPECT_EQ(journal.entries, expected);
  EXPECT_FALSE(journal.wasDispatching) << "the work itself runs outside any dispatch";
  EXPECT_FALSE(IsDispatching());
}

TEST_F(AfterDispatch, RunsBeforeTheNextMessageOfTheRound) {
  Journal journal;
  Recorder recorder;
  HWND target = MakeTarget(recorder);
  recorder.hook = [&](const Seen& seen) {
    journal.entries.push_back("message " + std::to_string(seen.message - WM_USER));
    if (seen.message == WM_USER + 1) {
      ASSERT_TRUE(CallAfterDispatch(&Note, &journal));
    }
  };
  ASSERT_TRUE(PostMessage(target, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessage(target, WM_USER + 2, 0, 0));
  EXPECT_EQ(PumpMessages(0), 2);
  const std::vector<std::string> expected = {"message 1", "after", "message 2"};
  EXPECT_EQ(journal.entries, expected);
}

TEST_F(AfterDispatch, QueuedOutsideAnyDispatchRunsAtTheStartOfTheNextPump) {
  Journal journal;
  EXPECT_FALSE(IsDispatching());
  ASSERT_TRUE(CallAfterDispatch(&Note, &journal));
  ASSERT_TRUE(CallAfterDispatch(&Note, &journal));
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_EQ(QueuedAfterDispatchCount(), 2u);

  // Nothing else is waiting: the pump runs the work and dispatches nothing.
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"after", "after"}));
  EXPECT_EQ(QueuedAfterDispatchCount(), 0u);
}

TEST_F(AfterDispatch, ATimerCallbackIsADispatchToo) {
  static Journal journal;
  journal = Journal{};
  static bool wasDispatching = false;
  wasDispatching = false;
  const std::uintptr_t id = SetTimer(nullptr, 0, 10, [](HWND, UINT, std::uintptr_t, std::uint32_t) {
    wasDispatching = IsDispatching();
    if (journal.entries.empty()) {
      ASSERT_TRUE(CallAfterDispatch(&Note, &journal));
      journal.entries.push_back("timer");
    }
  });
  ASSERT_NE(id, 0u);
  AdvanceClockForTesting(20);
  (void)PumpMessages(0);
  EXPECT_TRUE(wasDispatching);
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"timer", "after"}));
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(AfterDispatch, CancelWithdrawsOnlyTheMatchingCalls) {
  Journal first;
  Journal second;
  ASSERT_TRUE(CallAfterDispatch(&Note, &first));
  ASSERT_TRUE(CallAfterDispatch(&Note, &second));
  ASSERT_TRUE(CallAfterDispatch(&Note, &first));
  EXPECT_EQ(CancelAfterDispatch(&Note, &first), 2u);
  EXPECT_EQ(CancelAfterDispatch(&Note, &first), 0u);
  (void)PumpMessages(0);
  EXPECT_TRUE(first.entries.empty());
  EXPECT_EQ(second.entries, std::vector<std::string>{"after"});
  EXPECT_FALSE(CallAfterDispatch(nullptr, &first));
}

// Work that queues further work does not run it in the same go, so a callback that
// queues itself again cannot hold the loop.
TEST_F(AfterDispatch, WorkQueuedByWorkWaitsForTheNextPump) {
  static int runs = 0;
  runs = 0;
  const AfterDispatchCallback requeue = [](void*) {
    ++runs;
    (void)CallAfterDispatch([](void*) { ++runs; }, nullptr);
  };
  ASSERT_TRUE(CallAfterDispatch(requeue, nullptr));
  (void)PumpMessages(0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(QueuedAfterDispatchCount(), 1u);
  (void)PumpMessages(0);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(QueuedAfterDispatchCount(), 0u);
}

}  // namespace
}  // namespace ondrel::msgloop::test
