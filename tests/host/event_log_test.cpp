// tests/host/event_log_test.cpp: what the host program prints about its clients: the
// line format, client text that cannot forge lines, transfer sizes and rates, and the
// byte-exact round trip of client text through automation strings.
#include "host/event_log.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <regex>
#include <string>

#include "host/host_string.h"

namespace {

using ondrel::host::DescribeTransfer;
using ondrel::host::EventLog;

// What the log wrote to an in-memory stream.
class CapturedStream {
 public:
  CapturedStream() : stream_(open_memstream(&buffer_, &size_)) {}
  ~CapturedStream() {
    if (stream_ != nullptr) fclose(stream_);
    free(buffer_);
  }
  FILE* Get() { return stream_; }
  std::string Text() {
    fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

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

TEST(HostString, ClientBytesSurviveTheTripThroughAutomationStrings) {
  using ondrel::host::Utf16FromUtf8;
  using ondrel::host::Utf8FromUtf16;
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case kCases[] = {
      {"ascii", u"ascii"},
      {"gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
      {"\xF0\x9F\x93\x81", u"\U0001F4C1"},
      {"caf\xE9", u"caf\xDCE9"},                // Latin-1 byte: a lone surrogate
      {"\xC0\xAF", u"\xDCC0\xDCAF"},            // overlong form
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate
      {"\xE2\x82", u"\xDCE2\xDC82"},            // cut short
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Utf16FromUtf8(c.bytes), c.wide);
    EXPECT_EQ(Utf8FromUtf16(c.wide), c.bytes);
    const ondrel::host::HostString held(c.bytes);
    EXPECT_EQ(held.Utf8(), c.bytes);
  }
}

}  // namespace
