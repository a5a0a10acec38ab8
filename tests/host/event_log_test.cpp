// tests/host/event_log_test.cpp: what the host program prints about its clients: the
// line format, client text that cannot forge lines, and transfer sizes and rates.
#include "host/event_log.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <regex>
#include <string>

#include "tests/host/captured_stream.h"

namespace {

using ondrel::host::DescribeTransfer;
using ondrel::host::EventLog;
using ondrel::test::CapturedStream;

TEST(EventLog, WritesOneStampedLinePerEventAndTracesApart) {
  CapturedStream events;
  CapturedStream traces;
  EventLog log(events.Get(), traces.Get());
  log.Event("127.0.0.1", "alice", "logged in");
  log.Event("", "", "greeted");  // before PASS a client has neither
  log.Trace("127.0.0.1", "alice", "PWD");
  const std::regex kEvents(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d 127\\.0\\.0\\.1 alice: logged in\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - -: greeted\n");
  EXPECT_TRUE(std::regex_match(events.Text(), kEvents)) << events.Text();
  EXPECT_TRUE(traces.Text().ends_with(" 127.0.0.1 alice: PWD\n")) << traces.Text();
}

TEST(EventLog, ClientTextCannotBreakALine) {
  CapturedStream events;
  EventLog log(events.Get(), nullptr);
  log.Event("127.0.0.1", "eve\n2024-01-01 00:00:00 127.0.0.1 root", "delete a\r\x1b[2Jb\x7f");
  const std::string text = events.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(text.ends_with("eve?2024-01-01 00:00:00 127.0.0.1 root: delete a??[2Jb?\n")) << text;
  log.Trace("127.0.0.1", "eve", "dropped");  // no trace stream: nothing, and no crash
}

TEST(DescribeTransfer, GivesSizeTimeAndRateInBinaryUnits) {
  struct Case {
    std::int64_t bytes;
    std::int64_t elapsedMs;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {0, 0, "0 bytes in 0.001 s (0.0 B/s)"},
      {6, 0, "6 bytes in 0.001 s (5.9 KiB/s)"},  // under a millisecond counts as one
      {1000, 1000, "1000 bytes in 1.000 s (1000.0 B/s)"},
      {1024, 1000, "1024 bytes in 1.000 s (1.0 KiB/s)"},
      {10485760, 2500, "10485760 bytes in 2.500 s (4.0 MiB/s)"},
      {5368709120, 1000, "5368709120 bytes in 1.000 s (5.0 GiB/s)"},
      {5497558138880, 1000, "5497558138880 bytes in 1.000 s (5120.0 GiB/s)"},
      {-3, 10, "0 bytes in 0.010 s (0.0 B/s)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DescribeTransfer(c.bytes, c.elapsedMs), c.expected);
  }
}

}  // namespace
