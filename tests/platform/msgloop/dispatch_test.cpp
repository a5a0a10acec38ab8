// tests/platform/msgloop/dispatch_test.cpp: targets and posted messages: order, one at
// a time, messages of destroyed targets, procedures that destroy, post or pump inside
// a dispatch, RemovePostedMessages, the quit code, and one loop per thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "ondrel/msgloop.h"
#include "platform/msgloop/message_loop.h"
#include "tests/platform/msgloop/loop_fixture.h"

namespace ondrel::msgloop::test {
namespace {

using Dispatch = LoopTest;
using Targets = LoopTest;
using Quit = LoopTest;

TEST_F(Dispatch, DeliversOneAtATimeInPostingOrderAcrossTargets) {
  Recorder recorder;
  int depth = 0;
  int deepest = 0;
  recorder.hook = [&](const Seen&) {
    ++depth;
    deepest = std::max(deepest, depth);
    --depth;
  };
  HWND a = MakeTarget(recorder);
  HWND b = MakeTarget(recorder);
  for (UINT i = 0; i < 10; ++i) {
    // Targets a and b are interleaved, with a taking 0, 3, 6 and 9, so delivery grouped by target
    // would break the order checked below. The cast comes before the minus sign because negating
    // the unsigned i would wrap to a large positive number.
    ASSERT_TRUE(PostMessage(i % 3 == 0 ? a : b, WM_USER + i, i * 10, -static_cast<LPARAM>(i)));
  }
  EXPECT_TRUE(recorder.seen.empty()) << "posting must never run the procedure";
  EXPECT_EQ(QueuedMessageCount(), 10u);

  // The return value counts the messages dispatched.
  EXPECT_EQ(PumpMessages(0), 10);
  ASSERT_EQ(recorder.seen.size(), 10u);
  for (UINT i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recorder.seen[i].window, i % 3 == 0 ? a : b);
    EXPECT_EQ(recorder.seen[i].message, WM_USER + i);
    EXPECT_EQ(recorder.seen[i].wParam, i * 10);
    EXPECT_EQ(recorder.seen[i].lParam, -static_cast<LPARAM>(i));
  }
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(PumpMessages(0), 0);
}

TEST_F(Dispatch, MessagesOfADestroyedTargetAreDropped) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  HWND b = MakeTarget(recorder);
  PostMessage(a, WM_USER + 1, 0, 0);
  PostMessage(b, WM_USER + 2, 0, 0);
  PostMessage(a, WM_USER + 3, 0, 0);
  ASSERT_TRUE(DestroyWindow(a));
  // The two messages for a leave the queue when it is destroyed, not when the pump reaches them,
  // so one of three remains.
  EXPECT_EQ(QueuedMessageCount(), 1u);
  EXPECT_FALSE(PostMessage(a, WM_USER + 4, 0, 0));
  EXPECT_EQ(PumpMessages(0), 1);
  EXPECT_EQ(Messages(recorder), std::vector<UINT>{WM_USER + 2});
}

TEST_F(Dispatch, ProcedureMayDestroyItsOwnTargetAndOthers) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  HWND b = MakeTarget(recorder);
  HWND c = MakeTarget(recorder);
  recorder.hook = [&](const Seen& s) {
    if (s.message == WM_USER + 1) {
      // The target goes away while its own procedure is still on the stack, and its handle must
      // stop being valid at once, not after the procedure returns.
      EXPECT_TRUE(DestroyWindow(s.window));
      EXPECT_TRUE(DestroyWindow(b));
      EXPECT_FALSE(IsWindow(s.window));
    }
  };
  PostMessage(a, WM_USER + 1, 0, 0);
  PostMessage(a, WM_USER + 2, 0, 0);
  PostMessage(b, WM_USER + 3, 0, 0);
  PostMessage(c, WM_USER + 4, 0, 0);
  // Of the four messages, 1 runs and destroys a and b, which takes 2 and 3 with them. Only 4, for
  // c, is left to deliver.
  EXPECT_EQ(PumpMessages(0), 2);
  EXPECT_EQ(Messages(recorder), (std::vector<UINT>{WM_USER + 1, WM_USER + 4}));
  EXPECT_EQ(LiveWindowCount(), 1u);
}

// Message 2 pumps from inside its procedure, and so does message 4 when it arrives. Each inner
// pump must carry on behind the message being handled: starting over would repeat messages, and an
// outer pump resuming from an old position could skip or repeat some.
TEST_F(Dispatch, NestedPumpGoesOnWithTheNextMessageAndLosesNone) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  HWND b = MakeTarget(recorder);
  recorder.hook = [&](const Seen& s) {
    if (recorder.seen.size() > 20) return;  // bounded even if a message were repeated
    if (s.message == WM_USER + 2) {
      PostMessage(b, WM_USER + 100, 0, 0);  // behind everything already queued
      PumpMessages(0);
    }
    if (s.message == WM_USER + 4) PumpMessages(0);  // nested twice deep
  };
  for (UINT i = 1; i <= 6; ++i) PostMessage(i % 2 ? a : b, WM_USER + i, 0, 0);
  PumpMessages(0);
  // Collects whatever the first pump left queued, so the test fixes the order and the absence of
  // losses but not which pump delivers message 100.
  PumpMessages(0);
  EXPECT_EQ(Messages(recorder),
            (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_USER + 5,
                               WM_USER + 6, WM_USER + 100}));
  EXPECT_EQ(QueuedMessageCount(), 0u);
}

TEST_F(Dispatch, MessagesPostedDuringARoundWaitForTheNextRound) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  recorder.hook = [&](const Seen& s) {
    if (s.wParam < 1000) PostMessage(s.window, s.message, s.wParam + 1, 0);  // bounded if it fails
  };
  PostMessage(a, WM_USER, 0, 0);
  for (WPARAM round = 0; round < 3; ++round) {
    // Each delivery posts its successor, yet the pump returns after one message and leaves one
    // queued. If a round also took messages posted during it, this target would keep the pump busy
    // up to the bound in the hook.
    EXPECT_EQ(PumpMessages(0), 1);
    EXPECT_EQ(recorder.seen.back().wParam, round);
    EXPECT_EQ(QueuedMessageCount(), 1u);
  }
  DestroyWindow(a);  // the self-posting target takes its last message with it
}

TEST_F(Dispatch, RemovePostedMessagesTakesOnlyExactMatches) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  HWND b = MakeTarget(recorder);
  PostMessage(a, WM_USER, 5, 1);
  PostMessage(a, WM_USER, 6, 2);
  PostMessage(a, WM_USER + 1, 5, 3);
  PostMessage(b, WM_USER, 5, 4);
  PostMessage(a, WM_USER, 5, 5);
  // Target, message and wParam must all match, while lParam is ignored and serves here as a label.
  // Posts 1 and 5 go. Post 2 differs in wParam, 3 in message and 4 in target, and these stay in
  // their order.
  EXPECT_EQ(RemovePostedMessages(a, WM_USER, 5), 2u);
  EXPECT_EQ(RemovePostedMessages(a, WM_USER, 5), 0u);
  EXPECT_EQ(PumpMessages(0), 3);
  std::vector<LPARAM> left;
  for (const Seen& s : recorder.seen) left.push_back(s.lParam);
  EXPECT_EQ(left, (std::vector<LPARAM>{2, 3, 4}));
}

TEST_F(Dispatch, RemovingFromInsideAProcedureStopsTheLaterDelivery) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  recorder.hook = [&](const Seen& s) {
    // The removed message was already queued when the round began, so the pump must not deliver
    // from a list fixed at its start. The last message has the same wParam but another number and
    // still arrives.
    if (s.message == WM_USER) RemovePostedMessages(a, WM_USER + 1, 9);
  };
  PostMessage(a, WM_USER, 0, 0);
  PostMessage(a, WM_USER + 1, 9, 0);
  PostMessage(a, WM_USER + 2, 9, 0);
  EXPECT_EQ(PumpMessages(0), 2);
  EXPECT_EQ(Messages(recorder), (std::vector<UINT>{WM_USER, WM_USER + 2}));
}

TEST_F(Targets, RegistrationRefusesEmptyTakenAndMissingProcedure) {
  const WNDPROC procedure = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
  EXPECT_FALSE(RegisterWindowClass(nullptr, procedure));
  EXPECT_FALSE(RegisterWindowClass("", procedure));
  EXPECT_FALSE(RegisterWindowClass("MsgloopNoProcedure", nullptr));
  // This name is already registered when the test body starts, so a second registration must be
  // refused even with a valid procedure.
  EXPECT_FALSE(RegisterWindowClass(kClassName, procedure));
  EXPECT_FALSE(IsWindowClassRegistered("MsgloopNeverRegistered"));
  EXPECT_EQ(CreateWindow("MsgloopNeverRegistered", "x"), nullptr);
  EXPECT_EQ(CreateWindow(nullptr, "x"), nullptr);
}

TEST_F(Targets, HandlesAreNeverReusedAndDeadHandlesNameNothing) {
  Recorder recorder;
  HWND first = CreateWindow(kClassName, "first");
  ASSERT_NE(first, nullptr);
  // The call returns the previous value: 0 for a new target, then 42. A dead handle also gives 0,
  // so the return value alone cannot tell the two apart.
  EXPECT_EQ(SetWindowUserData(first, 42), 0);
  EXPECT_EQ(SetWindowUserData(first, 43), 42);
  ASSERT_TRUE(DestroyWindow(first));
  EXPECT_FALSE(DestroyWindow(first));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(GetWindowUserData(first), 0);
  EXPECT_EQ(SetWindowUserData(first, 1), 0);
  // Creating and destroying in turn gives a freed handle value a hundred chances to come back. A
  // reused value would let an old handle reach an unrelated target.
  for (int i = 0; i < 100; ++i) {
    HWND next = MakeTarget(recorder);
    EXPECT_NE(next, first);
    DestroyWindow(next);
  }
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
}

TEST_F(Targets, EachThreadHasItsOwnLoop) {
  Recorder recorder;
  HWND mine = MakeTarget(recorder);
  HWND theirs = nullptr;
  bool theirsDelivered = false;
  bool postedToMine = true;
  int theirFd = -1;
  // The thread only stores its results in locals. They are checked after join, which makes its
  // writes visible here without a lock.
  std::thread other([&] {
    Recorder otherRecorder;
    theirs = CreateWindow(kClassName, "other thread");
    // The window procedure finds its recorder through the user data, so this target gets one that
    // belongs to the thread. It lives on the thread's stack and must not be used after the thread
    // ends.
    SetWindowUserData(theirs, reinterpret_cast<std::intptr_t>(&otherRecorder));
    postedToMine = PostMessage(mine, WM_USER, 0, 0);
    PostMessage(theirs, WM_USER + 1, 0, 0);
    theirFd = GetMessageLoopFd();
    theirsDelivered = PumpMessages(0) == 1 && otherRecorder.seen.size() == 1;
    // The target is left alive: the thread's loop is freed at thread exit.
  });
  other.join();
  EXPECT_FALSE(postedToMine) << "another thread's loop has no such target";
  EXPECT_TRUE(theirsDelivered);
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_NE(theirs, mine);
  EXPECT_NE(theirFd, GetMessageLoopFd());
  // Confirms that the refused post left nothing behind in this thread's queue.
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_TRUE(recorder.seen.empty());
}

TEST_F(Quit, ProcedureEndsTheRunningLoopAfterItsDispatch) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  recorder.hook = [&](const Seen& s) {
    // The quit takes effect once this procedure has returned, and before message 3 is dispatched.
    if (s.message == WM_USER + 2) PostQuitMessage(7);
  };
  for (UINT i = 1; i <= 3; ++i) PostMessage(a, WM_USER + i, 0, 0);
  EXPECT_EQ(RunMessageLoop(), 7);
  EXPECT_EQ(Messages(recorder), (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(QueuedMessageCount(), 1u);
  EXPECT_EQ(PumpMessages(0), 1) << "what the quit left queued goes to the next pump";
}

TEST_F(Quit, QuitPostedBeforeTheLoopEndsItAtOnce) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  PostMessage(a, WM_USER, 0, 0);
  // The quit and loop calls use the Ondrel-prefixed functions while the message was posted through
  // PostMessage, so both sets must work on the same loop. The pending quit wins over the message
  // already queued, which the later pump still delivers.
  OndrelPostQuitMessage(3);
  EXPECT_EQ(OndrelRunMessageLoop(), 3);
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(OndrelPumpMessages(0), 1);
}

TEST_F(Quit, NestedLoopTakesOnlyItsOwnQuit) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  int innerCode = -1;
  recorder.hook = [&](const Seen& s) {
    if (s.message == WM_USER) {
      PostMessage(a, WM_USER + 1, 0, 0);
      // The inner loop delivers the message just posted, whose quit code 1 ends it. That quit must
      // be used up here: were it still pending, the outer loop would end with 1 instead of
      // delivering the next message and returning 2.
      innerCode = RunMessageLoop();
      PostMessage(a, WM_USER + 2, 0, 0);
    }
    if (s.message == WM_USER + 1) PostQuitMessage(1);
    if (s.message == WM_USER + 2) PostQuitMessage(2);
  };
  PostMessage(a, WM_USER, 0, 0);
  EXPECT_EQ(RunMessageLoop(), 2);
  EXPECT_EQ(innerCode, 1);
  EXPECT_EQ(Messages(recorder), (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2}));
}

}  // namespace
}  // namespace ondrel::msgloop::test
