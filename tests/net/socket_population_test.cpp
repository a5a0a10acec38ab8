// tests/net/socket_population_test.cpp: when the count of socket objects says the heap's
// freed pages should go back: once a crowd has shrunk to an eighth, never for a few.
#include "net/socket_population.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace ondrel::net::test {
namespace {

// Joins count objects, then lets them leave one by one; the counts left at each release.
std::vector<std::int64_t> ReleasesWhileLeaving(SocketPopulation& population, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) population.Joined();
  std::vector<std::int64_t> releases;
  for (std::int64_t i = 0; i < count; ++i) {
    if (population.Left()) releases.push_back(population.Count());
  }
  return releases;
}

TEST(SocketPopulation, ReleasesAsACrowdShrinksToAnEighthAndNeverForAFew) {
  struct Case {
    const char* name;
    std::int64_t count;
    std::vector<std::int64_t> releases;
  };
  const Case kCases[] = {
      {"below a crowd", SocketPopulation::kCrowd - 1, {}},
      {"a crowd", SocketPopulation::kCrowd, {32}},
      {"ten thousand", 10000, {1250, 156}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SocketPopulation population;
    EXPECT_EQ(ReleasesWhileLeaving(population, c.count), c.releases);
    EXPECT_EQ(population.Count(), 0);
  }
}

TEST(SocketPopulation, SteadyComingAndGoingAfterARelease) {
  SocketPopulation population;
  EXPECT_EQ(ReleasesWhileLeaving(population, 1000), (std::vector<std::int64_t>{125}));
  // A few connections coming and going for a long time never ask again.
  for (int round = 0; round < 10000; ++round) {
    population.Joined();
    EXPECT_FALSE(population.Left());
  }
  // A new crowd is watched from where it peaks.
  EXPECT_EQ(ReleasesWhileLeaving(population, 2000), (std::vector<std::int64_t>{250}));
}

}  // namespace
}  // namespace ondrel::net::test
