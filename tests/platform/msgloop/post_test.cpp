// tests/platform/msgloop/post_test.cpp: calls posted to a loop by id from any thread:
// they all arrive, once each, in each poster's order, on the loop's thread and as a
// dispatch; posting wakes every kind of wait; a loop that has ended refuses posts and
// never runs what was queued; and the queue stops at its cap. Through the C entry points.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ondrel/msgloop.h"
#include "platform/msgloop/message_loop.h"
#include "tests/platform/msgloop/loop_fixture.h"
#include "tests/platform/msgloop/test_pipe.h"
#include "tests/support/pump_until.h"

namespace ondrel::msgloop::test {
namespace {

using PostToLoop = LoopTest;
using Clock = std::chrono::steady_clock;

constexpr int kPostErrorNoSuchLoop = -1;
constexpr int kPostErrorQueueFull = -2;

// A log the callbacks of one test write to, on the loop's thread.
struct Journal {
  std::vector<std::string> entries;
  std::thread::id ranOn;
  bool wasDispatching = false;
};

void Note(void* context) {
  auto* const journal = static_cast<Journal*>(context);
  journal->entries.push_back("call");
  journal->ranOn = std::this_thread::get_id();
  journal->wasDispatching = IsDispatching();
}

void CountCall(void* context) { ++*static_cast<int*>(context); }

void NoteAfter(void* context) { static_cast<Journal*>(context)->entries.push_back("after"); }

TEST_F(PostToLoop, CallsFromSeveralThreadsArriveOnceEachInPerThreadOrder) {
  constexpr int kPosters = 4;
  constexpr int kCallsEach = 5000;
  struct Arrival {
    int poster;
    int index;
    std::vector<std::pair<int, int>>* log;
  };
  std::vector<std::pair<int, int>> log;
  std::vector<Arrival> arrivals;
  arrivals.reserve(kPosters * kCallsEach);
  for (int p = 0; p < kPosters; ++p) {
    for (int i = 0; i < kCallsEach; ++i) arrivals.push_back({p, i, &log});
  }
  const OndrelMessageLoopId loop = OndrelGetMessageLoopId();
  ASSERT_NE(loop, 0u);
  EXPECT_EQ(OndrelGetMessageLoopId(), loop) << "one id for the thread's loop";

  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kCallsEach; ++i) {
        const auto record = [](void* context) {
          auto* const arrival = static_cast<Arrival*>(context);
          arrival->log->emplace_back(arrival->poster, arrival->index);
        };
        if (OndrelPostToMessageLoop(loop, record, &arrivals[p * kCallsEach + i]) != 0) ++refused;
      }
    });
  }
  // Pumps while the posters run, so the calls really cross threads as they arrive.
  EXPECT_TRUE(PumpUntil([&] { return log.size() >= std::size_t{kPosters * kCallsEach}; }, 20000));
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(PumpMessages(0), 0) << "nothing runs twice";
  EXPECT_EQ(refused.load(), 0);

  ASSERT_EQ(log.size(), std::size_t{kPosters * kCallsEach});
  std::vector<int> nextIndex(kPosters, 0);
  for (const auto& [poster, index] : log) {
    ASSERT_EQ(index, nextIndex[poster]) << "poster " << poster << " out of order";
    ++nextIndex[poster];
  }
}

TEST_F(PostToLoop, RunsLaterAsADispatchWithAfterDispatchWorkBehindIt) {
  Journal journal;
  const auto callThenQueueAfter = [](void* context) {
    Note(context);
    ASSERT_TRUE(CallAfterDispatch(&NoteAfter, context));
    static_cast<Journal*>(context)->entries.push_back("call returns");
  };
  ASSERT_EQ(OndrelPostToMessageLoop(OndrelGetMessageLoopId(), callThenQueueAfter, &journal), 0);
  EXPECT_TRUE(journal.entries.empty()) << "never inside the call that posts";
  EXPECT_TRUE(PollsReadable(OndrelGetMessageLoopFd()));

  EXPECT_EQ(OndrelPumpMessages(0), 1);
  const std::vector<std::string> expected = {"call", "call returns", "after"};
  EXPECT_EQ(journal.entries, expected);
  EXPECT_TRUE(journal.wasDispatching);
  EXPECT_EQ(journal.ranOn, std::this_thread::get_id());
  EXPECT_FALSE(PollsReadable(OndrelGetMessageLoopFd()));
}

// The round's messages go first; a call posted during the round waits for the next one,
// so a call that posts itself again cannot hold the pump.
TEST_F(PostToLoop, ACallPostedDuringTheRoundWaitsForTheNext) {
  static int runs = 0;
  runs = 0;
  Recorder recorder;
  HWND target = MakeTarget(recorder);
  const OndrelPostedCallback repost = [](void*) {
    ++runs;
    EXPECT_EQ(OndrelPostToMessageLoop(OndrelGetMessageLoopId(), &CountCall, &runs), 0);
  };
  ASSERT_EQ(OndrelPostToMessageLoop(OndrelGetMessageLoopId(), repost, nullptr), 0);
  ASSERT_TRUE(PostMessage(target, WM_USER, 0, 0));
  recorder.hook = [&](const Seen&) { EXPECT_EQ(runs, 0) << "messages of the round first"; };

  EXPECT_EQ(PumpMessages(0), 2);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(QueuedPostedCallCount(), 1u);
  EXPECT_EQ(PumpMessages(0), 1);
  EXPECT_EQ(runs, 2);
}

TEST_F(PostToLoop, AQuitFromACallEndsTheRoundAndTheRestRunNext) {
  static std::vector<int> ran;
  ran.clear();
  static int values[3] = {0, 1, 2};
  const OndrelPostedCallback record = [](void* context) {
    ran.push_back(*static_cast<int*>(context));
    if (ran.size() == 1) OndrelPostQuitMessage(7);
  };
  for (int& value : values) {
    ASSERT_EQ(OndrelPostToMessageLoop(OndrelGetMessageLoopId(), record, &value), 0);
  }
  EXPECT_EQ(OndrelRunMessageLoop(), 7);
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_EQ(OndrelPumpMessages(0), 2);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// Every way a host waits wakes for a call posted from another thread while it waits.
TEST_F(PostToLoop, WakesEveryKindOfBlockedWait) {
  enum class Wait { Run, Pump, PumpWatching, PollLoopFd };
  struct Case {
    const char* name;
    Wait wait;
  };
  constexpr Case kCases[] = {
      {"run until quit", Wait::Run},
      {"pump without limit", Wait::Pump},
      {"pump watching a host descriptor", Wait::PumpWatching},
      {"host polls the loop descriptor", Wait::PollLoopFd},
  };
  constexpr int kBoundMs = 10000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const OndrelMessageLoopId loop = OndrelGetMessageLoopId();
    static bool isDone = false;
    isDone = false;
    const OndrelPostedCallback finish = [](void*) {
      isDone = true;
      OndrelPostQuitMessage(0);
    };
    // Bounds the run-until-quit case should the post never wake it.
    const std::uintptr_t guard = SetTimer(nullptr, 0, kBoundMs, [](HWND, UINT, std::uintptr_t,
                                                                  std::uint32_t) {
      OndrelPostQuitMessage(-1);
    });
    ASSERT_NE(guard, 0u);
    std::thread poster([loop, finish] {
      // Gives the loop's thread time to block; the test holds either way.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(OndrelPostToMessageLoop(loop, finish, nullptr), 0);
    });
    const Clock::time_point start = Clock::now();
    Pipe host;
    int isHostReadable = 1;
    switch (c.wait) {
      case Wait::Run:
        EXPECT_EQ(OndrelRunMessageLoop(), 0);
        break;
      case Wait::Pump:
        EXPECT_EQ(OndrelPumpMessages(-1), 1);
        break;
      case Wait::PumpWatching:
        EXPECT_EQ(OndrelPumpMessagesWatching(host.readEnd(), kBoundMs, &isHostReadable), 1);
        EXPECT_EQ(isHostReadable, 0);
        EXPECT_EQ(OndrelPumpMessagesWatching(-1, 0, &isHostReadable), 0);
        break;
      case Wait::PollLoopFd:
        EXPECT_TRUE(PollsReadable(OndrelGetMessageLoopFd(), kBoundMs));
        EXPECT_EQ(OndrelPumpMessages(0), 1);
        break;
    }
    poster.join();
    EXPECT_TRUE(isDone);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kBoundMs / 2));
    EXPECT_TRUE(KillTimer(nullptr, guard));
    // The quit of the cases that do not run the loop ends nothing; clear it.
    if (c.wait != Wait::Run) {
      OndrelPostQuitMessage(0);
      EXPECT_EQ(OndrelRunMessageLoop(), 0);
    }
  }
}

TEST_F(PostToLoop, RefusesNoLoopAndANullCallback) {
  int runs = 0;
  const OndrelMessageLoopId loop = OndrelGetMessageLoopId();
  EXPECT_EQ(OndrelPostToMessageLoop(0, &CountCall, &runs), kPostErrorNoSuchLoop);
  EXPECT_EQ(OndrelPostToMessageLoop(loop + 1000000, &CountCall, &runs), kPostErrorNoSuchLoop);
  EXPECT_EQ(OndrelPostToMessageLoop(loop, nullptr, &runs), kPostErrorNoSuchLoop);
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_EQ(runs, 0);
}

// A loop whose thread has exited refuses posts, and the calls it still held are dropped
// uncalled, including those a racing poster got in just before the end.
TEST_F(PostToLoop, AnEndedLoopRefusesAndNeverRunsWhatItHeld) {
  static std::atomic<int> runs{0};
  runs = 0;
  const auto count = [](void*) { ++runs; };
  std::atomic<OndrelMessageLoopId> ended{0};
  std::atomic<bool> isRaceOn{false};
  std::atomic<int> refusedRacing{0};

  std::thread racer([&] {
    while (ended.load() == 0) std::this_thread::yield();
    isRaceOn = true;
    // Posts until the loop is gone; bounded in count and time.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 1000000 && Clock::now() < deadline; ++i) {
      const int result = OndrelPostToMessageLoop(ended.load(), count, nullptr);
      if (result == kPostErrorNoSuchLoop) {
        ++refusedRacing;
        return;
      }
    }
  });
  std::thread owner([&] {
    const OndrelMessageLoopId id = OndrelGetMessageLoopId();
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(OndrelPostToMessageLoop(id, count, nullptr), 0);
    ended = id;
    while (!isRaceOn.load()) std::this_thread::yield();
  });
  owner.join();
  racer.join();

  EXPECT_EQ(refusedRacing.load(), 1) << "the racer saw the end";
  EXPECT_EQ(OndrelPostToMessageLoop(ended.load(), count, nullptr), kPostErrorNoSuchLoop);
  EXPECT_NE(OndrelGetMessageLoopId(), ended.load()) << "ids are never shared or reused";
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(PostToLoop, TheQueueStopsAtItsCapUntilACallRuns) {
  static int runs = 0;
  runs = 0;
  // The first call ends its round, so exactly one call leaves the full queue.
  const OndrelPostedCallback countAndQuit = [](void*) {
    ++runs;
    OndrelPostQuitMessage(0);
  };
  const OndrelMessageLoopId loop = OndrelGetMessageLoopId();
  ASSERT_EQ(OndrelPostToMessageLoop(loop, countAndQuit, nullptr), 0);
  for (std::size_t i = 1; i < kMaxPostedCalls; ++i) {
    ASSERT_EQ(OndrelPostToMessageLoop(loop, &CountCall, &runs), 0) << i;
  }
  EXPECT_EQ(OndrelPostToMessageLoop(loop, &CountCall, &runs), kPostErrorQueueFull);
  EXPECT_EQ(QueuedPostedCallCount(), kMaxPostedCalls);

  EXPECT_EQ(PumpMessages(0), 1);
  EXPECT_EQ(OndrelRunMessageLoop(), 0) << "takes the quit back";
  EXPECT_EQ(OndrelPostToMessageLoop(loop, &CountCall, &runs), 0) << "room for one";
  EXPECT_EQ(OndrelPostToMessageLoop(loop, &CountCall, &runs), kPostErrorQueueFull);

  EXPECT_EQ(PumpMessages(0), static_cast<int>(kMaxPostedCalls));
  EXPECT_EQ(runs, static_cast<int>(kMaxPostedCalls) + 1) << "the refused calls never ran";
}

}  // namespace
}  // namespace ondrel::msgloop::test
