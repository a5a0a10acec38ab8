// tests/fs/file_time_text_test.cpp: the fourteen-digit UTC times both ways: the calendar's
// edges (leap years, the century rules, the last second of a day), times before 1970,
// and every way a text can fail to be a time.
#include "fs/file_time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace ondrel::fs {
namespace {

winfs::FileTime At(std::int64_t seconds, std::int32_t nanoseconds = 0) {
  winfs::FileTime time;
  time.seconds = seconds;
  time.nanoseconds = nanoseconds;
  return time;
}

TEST(FileTimeText, DigitsAndTimesAgreeAcrossTheCalendar) {
  struct Case {
    const char* digits;
    std::int64_t seconds;
  };
  constexpr Case kCases[] = {
      {"19700101000000", 0},
      {"20231114221320", 1'700'000'000},
      {"20000229000000", 951'782'400},    // 2000 is a leap year (divisible by 400)
      {"21000301000000", 4'107'542'400},  // 2100 is not, so March follows 28 February
      {"20381231235959", 2'177'452'799},  // past the 32-bit end
      {"99991231235959", 253'402'300'799},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(FileTimeDigits(At(c.seconds)), std::optional<std::string>(c.digits));
    const std::optional<winfs::FileTime> parsed = FileTimeOfDigits(c.digits);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->seconds, c.seconds);
    EXPECT_EQ(parsed->nanoseconds, 0);
  }
}

TEST(FileTimeText, DigitsDropFractionsAndShowTimesBefore1970) {
  EXPECT_EQ(FileTimeDigits(At(59, 999'999'999)), "19700101000059");
  EXPECT_EQ(FileTimeDigits(At(-1)), "19691231235959");
  EXPECT_EQ(FileTimeDigits(At(-86'400)), "19691231000000");
  EXPECT_EQ(FileTimeDigits(At(-62'135'596'800)), "00010101000000");  // the first day of year 1
  EXPECT_EQ(FileTimeDigits(At(-62'135'596'801)), std::nullopt);
  EXPECT_EQ(FileTimeDigits(At(253'402'300'800)), std::nullopt);  // year 10000
}

TEST(FileTimeText, OnlyFourteenDigitsOfARealTimeFrom1970AreTaken) {
  constexpr const char* kRefused[] = {
      "",
      "2020010100000",     // thirteen digits
      "202001010000000",   // fifteen
      "20200101000000.1",  // a fraction
      " 20200101000000",
      "2020-01-01000000",
      "+2020010100000",
      "2020010100000\x80",
      "19691231235959",  // before 1970
      "20190229000000",
      "21000229000000",
      "20200431000000",
      "20200001000000",
      "20201301000000",
      "20200100000000",
      "20200101240000",
      "20200101236000",
      "20200101235960",
  };
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FileTimeOfDigits(text), std::nullopt);
  }
  EXPECT_TRUE(FileTimeOfDigits("20240229235959").has_value());
}

}  // namespace
TEST(FileTimeText, DigitsCountTheGregorianCalendarInUtcToTheEndsOfTheRange) {
  struct Case {
    std::int64_t seconds;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, "19700101000000"},
      {1609556645, "20210102030405"},
      {951782400, "20000229000000"},   // a leap day of a century divisible by 400
      {1709251199, "20240229235959"},  // the last second of a leap day
      {-1, "19691231235959"},          // before 1970 falls on the day before
      {-62135596800, "00010101000000"},
      {-62135596801, std::nullopt},  // year 0 has no four digits of its own
      {253402300799, "99991231235959"},
      {253402300800, std::nullopt},
      {(4294967296LL + 20000) * 86400, std::nullopt},  // a day count past 32 bits is no date of 2024
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},  // no overflow at the ends
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FileTimeDigits({c.seconds, 0}), c.text);
  }
}

}  // namespace ondrel::fs
