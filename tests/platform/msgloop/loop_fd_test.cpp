// tests/platform/msgloop/loop_fd_test.cpp: the loop descriptor a host polls, and
// descriptor watches: readable exactly while messages wait or a timer is due, pipe
// readiness turned into posted messages, changed and parked watches, and watches
// removed by a callback of the same round.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "ondrel/msgloop.h"
#include "platform/msgloop/message_loop.h"
#include "tests/platform/msgloop/loop_fixture.h"
#include "tests/platform/msgloop/test_pipe.h"
#include "tests/support/pump_until.h"

namespace ondrel::msgloop::test {
namespace {

// What a watch callback saw; the context of every callback in these tests.
struct WatchLog {
  HWND notify = nullptr;  // posted WM_USER with the descriptor, as the socket library does
  std::vector<std::uint32_t> ready;
  std::vector<int> unwatchOnCall;
};

void OnReady(void* context, int fd, std::uint32_t readyEvents) {
  auto* log = static_cast<WatchLog*>(context);
  log->ready.push_back(readyEvents);
  for (int other : log->unwatchOnCall) UnwatchDescriptor(other);
  if (log->notify != nullptr) PostMessage(log->notify, WM_USER, static_cast<WPARAM>(fd), 0);
  if (readyEvents & EPOLLIN) {
    char byte = 0;
    (void)!read(fd, &byte, 1);
  }
}

// Records the readiness without reading, so a readable descriptor stays readable.
void NoteReady(void* context, int /*fd*/, std::uint32_t readyEvents) {
  static_cast<WatchLog*>(context)->ready.push_back(readyEvents);
}

using LoopFd = LoopTest;
using Watches = LoopTest;

TEST_F(LoopFd, ReadableExactlyWhileMessagesWait) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  const int fd = GetMessageLoopFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(OndrelGetMessageLoopFd(), fd);
  EXPECT_FALSE(PollsReadable(fd));

  PostMessage(a, WM_USER, 0, 0);
  PostMessage(a, WM_USER, 1, 0);
  EXPECT_TRUE(PollsReadable(fd));
  EXPECT_EQ(PumpMessages(0), 2);
  EXPECT_FALSE(PollsReadable(fd));

  PostMessage(a, WM_USER, 2, 0);
  RemovePostedMessages(a, WM_USER, 2);
  EXPECT_FALSE(PollsReadable(fd)) << "removing the last message";

  PostMessage(a, WM_USER, 3, 0);
  DestroyWindow(a);
  EXPECT_FALSE(PollsReadable(fd)) << "destroying the only target with mail";
}

TEST_F(LoopFd, ReadableWhenATimerIsDue) {
  const int fd = GetMessageLoopFd();
  int fired = 0;
  static int* firedCount = nullptr;
  firedCount = &fired;
  const TIMERPROC onTimer = [](HWND, UINT, std::uintptr_t, std::uint32_t) { ++*firedCount; };

  // On the real clock: the host's poll wakes without anyone pumping.
  const std::uintptr_t id = SetTimer(nullptr, 0, 30, onTimer);
  EXPECT_FALSE(PollsReadable(fd));
  EXPECT_TRUE(PollsReadable(fd, 5000));
  EXPECT_EQ(PumpMessages(0), 1);
  KillTimer(nullptr, id);
  EXPECT_FALSE(PollsReadable(fd)) << "a killed timer leaves nothing to poll";

  // On the moved clock.
  const std::uintptr_t slow = SetTimer(nullptr, 0, 60'000, onTimer);
  EXPECT_FALSE(PollsReadable(fd));
  AdvanceClockForTesting(60'000);
  EXPECT_TRUE(PollsReadable(fd));
  EXPECT_EQ(PumpMessages(0), 1);
  EXPECT_FALSE(PollsReadable(fd)) << "the next run is a minute away";
  EXPECT_EQ(fired, 2);
  KillTimer(nullptr, slow);
}

TEST_F(LoopFd, HostDrivesTheLoopByPollingItsDescriptor) {
  Recorder recorder;
  HWND a = MakeTarget(recorder);
  recorder.hook = [&](const Seen& s) {
    if (s.wParam < 5) PostMessage(a, WM_USER, s.wParam + 1, 0);
  };
  PostMessage(a, WM_USER, 0, 0);
  const int fd = OndrelGetMessageLoopFd();
  for (int round = 0; round < 100 && recorder.seen.size() < 6 && PollsReadable(fd, 1000); ++round) {
    OndrelPumpMessages(0);
  }
  EXPECT_EQ(recorder.seen.size(), 6u);
}

TEST_F(Watches, ReadablePipeRunsTheCallbackWhichPosts) {
  Recorder recorder;
  WatchLog log;
  log.notify = MakeTarget(recorder);
  Pipe p;
  ASSERT_TRUE(WatchDescriptor(p.readEnd(), EPOLLIN, &OnReady, &log));
  EXPECT_EQ(WatchedDescriptorCount(), 1u);
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_TRUE(log.ready.empty());

  ASSERT_EQ(write(p.writeEnd(), "x", 1), 1);
  EXPECT_TRUE(PollsReadable(GetMessageLoopFd()));
  ASSERT_TRUE(PumpUntil([&] { return !recorder.seen.empty(); }, 5000));
  ASSERT_EQ(log.ready.size(), 1u);
  EXPECT_NE(log.ready[0] & EPOLLIN, 0u);
  EXPECT_EQ(recorder.seen[0].wParam, static_cast<WPARAM>(p.readEnd()));
  EXPECT_EQ(PumpMessages(0), 0) << "the byte was read, so the pipe is quiet again";
  UnwatchDescriptor(p.readEnd());
  EXPECT_EQ(WatchedDescriptorCount(), 0u);
}

TEST_F(Watches, ChangedEventsApplyAndAWatchWithoutEventsIsParked) {
  WatchLog log;
  Pipe p;
  p.CloseWriteEnd();  // the read end now reports a hang-up for good
  ASSERT_TRUE(WatchDescriptor(p.readEnd(), EPOLLIN, &OnReady, &log));
  PumpMessages(0);
  ASSERT_EQ(log.ready.size(), 1u);
  EXPECT_NE(log.ready[0] & EPOLLHUP, 0u);

  ASSERT_TRUE(ModifyDescriptorWatch(p.readEnd(), 0));
  EXPECT_FALSE(PollsReadable(GetMessageLoopFd()));
  PumpMessages(0);
  EXPECT_EQ(log.ready.size(), 1u);
  EXPECT_EQ(WatchedDescriptorCount(), 1u);

  ASSERT_TRUE(ModifyDescriptorWatch(p.readEnd(), EPOLLIN));
  PumpMessages(0);
  EXPECT_EQ(log.ready.size(), 2u);

  WatchLog replaced;
  ASSERT_TRUE(WatchDescriptor(p.readEnd(), EPOLLIN, &OnReady, &replaced));
  PumpMessages(0);
  EXPECT_EQ(log.ready.size(), 2u);
  EXPECT_EQ(replaced.ready.size(), 1u);
  EXPECT_EQ(WatchedDescriptorCount(), 1u);
  UnwatchDescriptor(p.readEnd());
}

TEST_F(Watches, LazilyTakenAwayEventsAreNeverReportedAndComeBackWhenAskedAgain) {
  Pipe p;
  ASSERT_EQ(write(p.writeEnd(), "x", 1), 1);  // readable for the whole test: nothing reads it
  WatchLog log;
  ASSERT_TRUE(WatchDescriptor(p.readEnd(), EPOLLIN, &NoteReady, &log));

  // Taken away: not reported, and out of the set once the pump has waited.
  ASSERT_TRUE(ModifyDescriptorWatchLazily(p.readEnd(), 0));
  PumpMessages(0);
  EXPECT_TRUE(log.ready.empty());
  EXPECT_FALSE(PollsReadable(GetMessageLoopFd())) << "the descriptor left the set before the wait";
  PumpMessages(0);
  EXPECT_TRUE(log.ready.empty());

  // Asked for again: registered at once, so the host's own poll sees it.
  ASSERT_TRUE(ModifyDescriptorWatchLazily(p.readEnd(), EPOLLIN));
  EXPECT_TRUE(PollsReadable(GetMessageLoopFd()));
  PumpMessages(0);
  EXPECT_EQ(log.ready.size(), 1u);

  // Taken away and asked for again within one round: the readiness is still reported.
  ASSERT_TRUE(ModifyDescriptorWatchLazily(p.readEnd(), 0));
  ASSERT_TRUE(ModifyDescriptorWatchLazily(p.readEnd(), EPOLLIN));
  PumpMessages(0);
  EXPECT_EQ(log.ready.size(), 2u);

  // Taken away, then the descriptor unwatched and watched again by another watcher.
  WatchLog replaced;
  ASSERT_TRUE(ModifyDescriptorWatchLazily(p.readEnd(), 0));
  UnwatchDescriptor(p.readEnd());
  ASSERT_TRUE(WatchDescriptor(p.readEnd(), EPOLLIN, &NoteReady, &replaced));
  PumpMessages(0);
  EXPECT_EQ(log.ready.size(), 2u);
  EXPECT_EQ(replaced.ready.size(), 1u) << "the earlier lazy change does not touch the new watch";
  EXPECT_FALSE(ModifyDescriptorWatchLazily(12345, 0)) << "not watched";
  UnwatchDescriptor(p.readEnd());
}

TEST_F(Watches, CallbackMayUnwatchADescriptorReadyInTheSameRound) {
  Pipe first;
  Pipe second;
  WatchLog log;
  log.unwatchOnCall = {first.readEnd(), second.readEnd()};
  ASSERT_TRUE(WatchDescriptor(first.readEnd(), EPOLLIN, &OnReady, &log));
  ASSERT_TRUE(WatchDescriptor(second.readEnd(), EPOLLIN, &OnReady, &log));
  ASSERT_EQ(write(first.writeEnd(), "x", 1), 1);
  ASSERT_EQ(write(second.writeEnd(), "y", 1), 1);
  PumpMessages(0);
  EXPECT_EQ(log.ready.size(), 1u) << "the second report belonged to a removed watch";
  EXPECT_EQ(WatchedDescriptorCount(), 0u);
}

// What the loop's descriptor told the code that ran after a descriptor callback posted.
struct SignalSeen {
  HWND notify = nullptr;
  std::vector<bool> readable;  // in the order the observers ran
};

// Reads the byte, posts two messages and queues an after-dispatch call that polls.
void PostTwoAndPollAfterwards(void* context, int fd, std::uint32_t /*readyEvents*/) {
  auto* seen = static_cast<SignalSeen*>(context);
  char byte = 0;
  (void)!read(fd, &byte, 1);
  PostMessage(seen->notify, WM_USER, 1, 0);
  PostMessage(seen->notify, WM_USER, 2, 0);
  CallAfterDispatch(
      [](void* c) {
        static_cast<SignalSeen*>(c)->readable.push_back(PollsReadable(GetMessageLoopFd()));
      },
      seen);
}

// Posts made by descriptor callbacks leave the eventfd alone, but whatever runs next (an
// after-dispatch call, a procedure, the host after the pump) finds the loop's descriptor
// readable exactly while messages wait.
TEST_F(Watches, TheLoopDescriptorIsExactForEveryoneAfterADescriptorCallbackPosts) {
  Recorder recorder;
  SignalSeen seen;
  seen.notify = MakeTarget(recorder);
  recorder.hook = [&](const Seen&) { seen.readable.push_back(PollsReadable(GetMessageLoopFd())); };
  Pipe p;
  ASSERT_TRUE(WatchDescriptor(p.readEnd(), EPOLLIN, &PostTwoAndPollAfterwards, &seen));
  ASSERT_EQ(write(p.writeEnd(), "x", 1), 1);
  EXPECT_EQ(PumpMessages(0), 2);
  // The after-dispatch call sees both messages, the first procedure the second, the
  // second nothing.
  EXPECT_EQ(seen.readable, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(PollsReadable(GetMessageLoopFd()));

  // A message waiting before the round and removed by a callback: the eventfd was set,
  // and the pump clears it before it returns.
  PostMessage(seen.notify, WM_USER, 3, 0);
  WatchLog log;
  UnwatchDescriptor(p.readEnd());
  static HWND removeFrom = nullptr;
  removeFrom = seen.notify;
  ASSERT_TRUE(WatchDescriptor(
      p.readEnd(), EPOLLIN,
      [](void* c, int fd, std::uint32_t events) {
        RemovePostedMessages(removeFrom, WM_USER, 3);
        OnReady(c, fd, events);
      },
      &log));
  ASSERT_EQ(write(p.writeEnd(), "y", 1), 1);
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_EQ(log.ready.size(), 1u);
  EXPECT_FALSE(PollsReadable(GetMessageLoopFd())) << "no message waits";
  UnwatchDescriptor(p.readEnd());
}

// A pump nested in a descriptor callback dispatches what that callback posted and waits
// only when nothing waits.
TEST_F(Watches, APumpNestedInADescriptorCallbackDispatchesItsPosts) {
  Recorder recorder;
  static HWND target = nullptr;
  static int nestedDispatched = -1;
  target = MakeTarget(recorder);
  recorder.hook = [&](const Seen&) {
    EXPECT_FALSE(PollsReadable(GetMessageLoopFd())) << "the only message is being dispatched";
  };
  Pipe p;
  ASSERT_TRUE(WatchDescriptor(
      p.readEnd(), EPOLLIN,
      [](void*, int fd, std::uint32_t) {
        char byte = 0;
        (void)!read(fd, &byte, 1);
        PostMessage(target, WM_USER, 7, 0);
        nestedDispatched = PumpMessages(5000);
      },
      nullptr));
  ASSERT_EQ(write(p.writeEnd(), "x", 1), 1);
  EXPECT_EQ(PumpMessages(0), 0) << "the nested pump took the message";
  EXPECT_EQ(nestedDispatched, 1);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_FALSE(PollsReadable(GetMessageLoopFd()));
  UnwatchDescriptor(p.readEnd());
}

TEST_F(Watches, RefusesWhatEpollCannotWatch) {
  WatchLog log;
  EXPECT_FALSE(WatchDescriptor(-1, EPOLLIN, &OnReady, &log));
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(WatchDescriptor(fileno(file), EPOLLIN, &OnReady, &log)) << "a regular file";
  std::fclose(file);
  EXPECT_FALSE(ModifyDescriptorWatch(12345, EPOLLIN));
  UnwatchDescriptor(12345);
  EXPECT_EQ(WatchedDescriptorCount(), 0u);
}

}  // namespace
}  // namespace ondrel::msgloop::test
