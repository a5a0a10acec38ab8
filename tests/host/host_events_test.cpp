// tests/host/host_events_test.cpp: the program's notification object met directly: it
// answers the extended notification interface, so the server offers it the extension
// events, and it judges SetFileTime as every change of the tree: logged and let through,
// or refused with the read-only reply on a read-only server.
#include "host/host_events.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "host/event_log.h"
#include "host/host_string.h"

namespace ondrel::host {
namespace {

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

TEST(HostEvents, AnswersTheExtendedNotificationInterface) {
  CapturedStream events;
  EventLog log(events.Get(), nullptr);
  HostEvents* const host = new HostEvents(ServerPolicy{}, &log);
  void* extended = nullptr;
  ASSERT_EQ(host->QueryInterface(IID_IOndrelObjNotify2, &extended), S_OK);
  void* base = nullptr;
  ASSERT_EQ(host->QueryInterface(IID_IOndrelObjNotify, &base), S_OK);
  // One object, one address: the extended interface continues the base's table.
  EXPECT_EQ(extended, base);
  static_cast<IOndrelObjNotify2*>(extended)->Release();
  static_cast<IOndrelObjNotify*>(base)->Release();
  EXPECT_EQ(host->Release(), 0u);
}

TEST(HostEvents, SetFileTimeIsLoggedOrRefusedWhenReadOnly) {
  struct Case {
    bool isReadOnly;
    VARIANT_BOOL cancel;
    const char* message;
    const char* logged;
  };
  const Case cases[] = {
      {false, VARIANT_FALSE, "", "set modification time of /pub/a.txt to 20200229123456\n"},
      {true, VARIANT_TRUE, kReadOnlyReply,
       "refused set modification time of /pub/a.txt to 20200229123456 (read-only)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isReadOnly ? "read-only" : "writable");
    CapturedStream events;
    EventLog log(events.Get(), nullptr);
    ServerPolicy policy;
    policy.isReadOnly = c.isReadOnly;
    HostEvents* const host = new HostEvents(policy, &log);
    // The engine's own variables, as it hands them to every event.
    BSTR filename = nullptr;
    ReplaceString(&filename, "/pub/a.txt");
    BSTR message = nullptr;
    ReplaceString(&message, "");
    const HostString time("20200229123456");
    VARIANT_BOOL cancel = VARIANT_FALSE;
    EXPECT_EQ(host->SetFileTime(nullptr, &filename, time.Get(), &cancel, &message), S_OK);
    host->Release();
    EXPECT_EQ(cancel, c.cancel);
    EXPECT_EQ(Utf8Of(message), c.message);
    EXPECT_EQ(Utf8Of(filename), "/pub/a.txt") << "the file is not renamed";
    EXPECT_TRUE(events.Text().ends_with(c.logged)) << events.Text();
    SysFreeString(filename);
    SysFreeString(message);
  }
}

}  // namespace
}  // namespace ondrel::host
