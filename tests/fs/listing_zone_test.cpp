// tests/fs/listing_zone_test.cpp: a listing dates its entries by the time zone in force
// when it starts: a host that changes TZ between two listings sees the second one in the
// new zone, the time of day and the date alike, though nothing else read TZ in between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "tests/fs/listing_fixture.h"

namespace ondrel::test {
namespace {

// A date field of a listing line for seconds in a zone offsetSeconds east of UTC.
std::string DateField(std::time_t seconds, int offsetSeconds, const char* format) {
  const std::time_t shifted = seconds + offsetSeconds;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

using ListingZoneTest = ListingTest;

TEST_F(ListingZoneTest, EachListingReadsTheZoneThatHoldsWhenItStarts) {
  const std::time_t old = UtcTime(2021, 1, 2, 3, 4);
  const std::time_t recent = std::time(nullptr) - 10 * 24 * 3600;
  tree.MakeFile("old.txt", "o");
  tree.MakeFile("recent.txt", "r");
  SetWriteTime(tree.Path("old.txt"), old);
  SetWriteTime(tree.Path("recent.txt"), recent);
  client = ConnectAndLogIn();
  const std::string start = "-rwxr-xr-x  1 User     Group              1 ";
  struct Case {
    const char* zone;  // fixed offsets, no daylight saving
    int offsetSeconds;
  };
  const Case cases[] = {{"EST5", -5 * 3600}, {"JST-9", 9 * 3600}, {"UTC", 0}, {"EST5", -5 * 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);  // no tzset: the listing must read the change itself
    const std::string data = Listing("LIST");
    const std::set<std::string> expected = {
        start + DateField(old, c.offsetSeconds, "%b %e  %Y") + " old.txt\r\n",
        start + DateField(recent, c.offsetSeconds, "%b %e %H:%M") + " recent.txt\r\n",
    };
    const std::size_t split = data.find("\r\n") + 2;
    EXPECT_EQ((std::set<std::string>{data.substr(0, split), data.substr(split)}), expected);
  }
}

}  // namespace
}  // namespace ondrel::test
