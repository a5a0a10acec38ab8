// tests/host/host_events_test.cpp: the program's event handlers met directly: SetFileTime
// is judged as every change of the tree, logged and let through, or refused with the
// read-only reply on a read-only server, and the file is never renamed.
#include "host/host_events.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "host/event_log.h"
#include "tests/host/captured_stream.h"

namespace ondrel::host {
namespace {

using ondrel::test::CapturedStream;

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
    HostEvents host(policy, &log);
    // The engine's own variables, as it hands them to every event.
    BSTR filename = nullptr;
    ondrel::detail::ReplaceBstr(&filename, "/pub/a.txt");
    BSTR message = nullptr;
    ondrel::detail::ReplaceBstr(&message, "");
    VARIANT_BOOL cancel = VARIANT_FALSE;
    {
      User user(nullptr);
      FileRequest request(&filename, &cancel, &message);
      host.SetFileTime(user, "20200229123456", request);
    }
    EXPECT_EQ(cancel, c.cancel);
    EXPECT_EQ(ondrel::detail::Utf8Of(message), c.message);
    EXPECT_EQ(ondrel::detail::Utf8Of(filename), "/pub/a.txt") << "the file is not renamed";
    EXPECT_TRUE(events.Text().ends_with(c.logged)) << events.Text();
    SysFreeString(filename);
    SysFreeString(message);
  }
}

}  // namespace
}  // namespace ondrel::host
