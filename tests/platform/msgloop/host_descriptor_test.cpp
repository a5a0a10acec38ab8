// tests/platform/msgloop/host_descriptor_test.cpp: OndrelPumpMessagesWatching, the pump
// that also waits for one descriptor of the host's: the host hears of its descriptor
// before anything of the round is dispatched, once per call that re-arms it (a nested
// pump's sighting included), the loop's descriptor does not stay awake for it, and it
// leaves the set when another one (or none) is named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ondrel/msgloop.h"
#include "platform/msgloop/message_loop.h"
#include "tests/platform/msgloop/loop_fixture.h"
#include "tests/platform/msgloop/test_pipe.h"

namespace ondrel::msgloop::test {
namespace {

void CountReady(void* context, int fd, std::uint32_t /*readyEvents*/) {
  ++*static_cast<int*>(context);
  char byte = 0;
  (void)!read(fd, &byte, 1);
}

class HostDescriptor : public LoopTest {
 protected:
  // Every test leaves the host's descriptor out of the loop's set, so the next test's
  // loop descriptor is not woken by a pipe of this one.
  void TearDown() override {
    int isReadable = 0;
    EXPECT_GE(OndrelPumpMessagesWatching(-1, 0, &isReadable), 0);
    LoopTest::TearDown();
  }

  // One call with no wait: what it returned and what it said of the host's descriptor.
  static std::pair<int, int> PumpOnce(int hostFd) {
    int isReadable = -1;
    const int dispatched = OndrelPumpMessagesWatching(hostFd, 0, &isReadable);
    return {dispatched, isReadable};
  }
};

TEST_F(HostDescriptor, ReadableHostDescriptorEndsTheRoundBeforeAnyDispatch) {
  Recorder recorder;
  HWND target = MakeTarget(recorder);
  Pipe host;
  Pipe watched;
  int callbacks = 0;
  ASSERT_TRUE(WatchDescriptor(watched.readEnd(), EPOLLIN, &CountReady, &callbacks));
  PostMessage(target, WM_USER, 7, 0);
  watched.Fill();
  host.Fill();

  EXPECT_EQ(PumpOnce(host.readEnd()), std::make_pair(0, 1));
  EXPECT_TRUE(recorder.seen.empty()) << "the host hears of its descriptor first";
  EXPECT_EQ(callbacks, 0);

  host.Drain();
  EXPECT_EQ(PumpOnce(host.readEnd()), std::make_pair(1, 0)) << "the round the host stopped";
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].wParam, 7u);
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(PumpOnce(host.readEnd()), std::make_pair(0, 0));
  UnwatchDescriptor(watched.readEnd());
}

TEST_F(HostDescriptor, ReportedOncePerCallThatRearmsIt) {
  Pipe host;
  const int loopFd = OndrelGetMessageLoopFd();
  EXPECT_EQ(PumpOnce(host.readEnd()), std::make_pair(0, 0));
  EXPECT_FALSE(PollsReadable(loopFd));
  host.Fill();
  EXPECT_TRUE(PollsReadable(loopFd)) << "the loop's descriptor wakes a host that polls it";
  EXPECT_EQ(PumpOnce(host.readEnd()).second, 1);

  // Left readable, it wakes neither the loop's descriptor nor a plain pump until the
  // host calls again; that call reports it again, since it still is readable.
  EXPECT_FALSE(PollsReadable(loopFd));
  EXPECT_EQ(PumpMessages(0), 0);
  EXPECT_EQ(PumpOnce(host.readEnd()).second, 1);
  EXPECT_EQ(PumpOnce(host.readEnd()).second, 1);
  host.Drain();
  EXPECT_EQ(PumpOnce(host.readEnd()).second, 0);
}

TEST_F(HostDescriptor, SeenByANestedPumpReachesTheHostAfterTheRound) {
  Recorder recorder;
  HWND target = MakeTarget(recorder);
  Pipe host;
  EXPECT_EQ(PumpOnce(host.readEnd()).second, 0);
  int nestedDispatched = -1;
  recorder.hook = [&](const Seen& seen) {
    if (seen.wParam != 1) return;
    host.Fill();
    PostMessage(target, WM_USER, 2, 0);
    nestedDispatched = PumpMessages(0);  // sees the host's descriptor, dispatches on
  };
  PostMessage(target, WM_USER, 1, 0);

  EXPECT_EQ(PumpOnce(host.readEnd()), std::make_pair(1, 1));
  EXPECT_EQ(nestedDispatched, 1);
  EXPECT_EQ(recorder.seen.size(), 2u);
  host.Drain();
  EXPECT_EQ(PumpOnce(host.readEnd()), std::make_pair(0, 0));
}

TEST_F(HostDescriptor, OneWaitWakesForTheHostDescriptorAndForTimers) {
  Pipe host;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.Fill();
  });
  int isReadable = 0;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(OndrelPumpMessagesWatching(host.readEnd(), 5000, &isReadable), 0);
  writer.join();
  EXPECT_EQ(isReadable, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  host.Drain();

  static int fired = 0;
  fired = 0;
  const std::uintptr_t timer =
      SetTimer(nullptr, 0, 20, [](HWND, UINT, std::uintptr_t, std::uint32_t) { ++fired; });
  int rounds = 0;
  while (fired == 0 && rounds < 50) {
    EXPECT_GE(OndrelPumpMessagesWatching(host.readEnd(), 5000, &isReadable), 0);
    EXPECT_EQ(isReadable, 0);
    ++rounds;
  }
  EXPECT_EQ(fired, 1);
  KillTimer(nullptr, timer);
}

TEST_F(HostDescriptor, NamingAnotherOrNoneTakesTheOldOneOut) {
  Pipe first;
  Pipe second;
  const int loopFd = OndrelGetMessageLoopFd();
  EXPECT_EQ(PumpOnce(first.readEnd()).second, 0);
  EXPECT_EQ(PumpOnce(second.readEnd()).second, 0);
  first.Fill();
  EXPECT_FALSE(PollsReadable(loopFd)) << "the first one left the set";
  EXPECT_EQ(PumpOnce(second.readEnd()).second, 0);
  second.Fill();
  EXPECT_EQ(PumpOnce(-1), std::make_pair(0, 0)) << "none named: none reported";
  EXPECT_FALSE(PollsReadable(loopFd));

  // Epoll refuses a regular file: the call fails and no descriptor is left in the set.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PumpOnce(fileno(file)).first, -1);
  std::fclose(file);
  EXPECT_EQ(PumpOnce(first.readEnd()).second, 1) << "a failed call spoils no later one";
}

}  // namespace
}  // namespace ondrel::msgloop::test
