// tests/transfer/writing_files_test.cpp: the process's list of files being written: one
// claim per path at a time, released by its owner, moved with it, and shared by every
// thread, so servers on different threads refuse each other's files too.
#include "transfer/writing_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondrel::transfer {
namespace {

TEST(WriteClaim, OnePathHasOneClaimUntilItsOwnerLetsGo) {
  const std::string path = "/srv/claims-test/a.txt";
  WriteClaim first;
  ASSERT_TRUE(WriteClaim::Take(path, first));
  WriteClaim second;
  EXPECT_FALSE(WriteClaim::Take(path, second));
  EXPECT_FALSE(second.IsHeld());
  EXPECT_TRUE(WriteClaim::Take(path + "x", second));  // another file is free

  WriteClaim moved = std::move(first);
  EXPECT_FALSE(first.IsHeld());
  first.Release();  // an empty claim gives nothing up
  EXPECT_TRUE(WriteClaim::IsClaimed(path));
  moved.Release();
  EXPECT_FALSE(WriteClaim::IsClaimed(path));
  {
    WriteClaim scoped;
    EXPECT_TRUE(WriteClaim::Take(path, scoped));
  }
  EXPECT_FALSE(WriteClaim::IsClaimed(path));   // released when it went
  EXPECT_FALSE(WriteClaim::Take("", second));  // no path, no claim
  EXPECT_TRUE(second.IsHeld());                // the one it had is kept
}

TEST(WriteClaim, ThreadsRacingForOnePathGetOneClaim) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  const std::string path = "/srv/claims-test/raced.txt";
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> winners{0};
    std::vector<WriteClaim> claims(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
      threads.emplace_back([&, index] {
        if (WriteClaim::Take(path, claims[index])) ++winners;
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
  EXPECT_FALSE(WriteClaim::IsClaimed(path));
}

}  // namespace
}  // namespace ondrel::transfer
