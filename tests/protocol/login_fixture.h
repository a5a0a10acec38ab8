// tests/protocol/login_fixture.h: what the login and small-command tests share: a
// listening engine whose clients get the component's own user objects and virtual
// folders, an event channel whose UserLogin, SiteCommand and UnrecognizedCommand a test
// can script (cancel, reword, rename, Kill), and helpers to read the user object. The
// engine, its clients and the end-of-test check come from tests/support/engine_harness.h.
// Host thread only; every wait pumps the loop with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ondrel/ondrel.h"
#include "platform/com/bstring.h"
#include "platform/com/text_convert.h"
#include "server/engine_events.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/engine_harness.h"
#include "tests/support/pump_until.h"

namespace ondrel::test {

// Logs each event by name (SiteCommand and UnrecognizedCommand with their texts) and runs
// the test's hook inside it. A password never enters the log.
class LoginEvents final : public NamedEventLog {
 public:
  std::function<void(IFtpUser*, VARIANT_BOOL* cancel, BSTR* message)> onUserLogin;
  std::function<void(IFtpUser*, VARIANT_BOOL* cancel, BSTR* command)> onSiteCommand;
  std::function<void(IFtpUser*, VARIANT_BOOL* cancel)> onUnrecognized;

  void FireUserLogin(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message) override {
    log.push_back("UserLogin");
    if (onUserLogin) onUserLogin(user, cancel, message);
  }
  void FireUserLogout(IFtpUser*) override { log.push_back("UserLogout"); }
  void FireSiteCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command) override {
    log.push_back("SiteCommand:" + com::BstrToUtf8(*command));
    if (onSiteCommand) onSiteCommand(user, cancel, command);
  }
  void FireUnrecognizedCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command,
                               BSTR* parameters) override {
    log.push_back("Unrecognized:" + com::BstrToUtf8(*command) + "|" + com::BstrToUtf8(*parameters));
    if (onUnrecognized) onUnrecognized(user, cancel);
  }
  void FireUserCommand(IFtpUser*, BSTR*, BSTR*, VARIANT_BOOL*) override {}

  // How many logged entries start with prefix.
  std::size_t Count(const std::string& prefix) const {
    std::size_t found = 0;
    for (const std::string& entry : log) found += entry.rfind(prefix, 0) == 0 ? 1 : 0;
    return found;
  }
};

// A text property of the user object as UTF-8.
inline std::string ReadUserText(IFtpUser* user, HRESULT (IFtpUser::*get)(BSTR*)) {
  com::BString text;
  EXPECT_EQ((user->*get)(text.Put()), S_OK);
  return text.Utf8();
}
inline LONG ReadUserNumber(IFtpUser* user, HRESULT (IFtpUser::*get)(LONG*)) {
  LONG value = -1;
  EXPECT_EQ((user->*get)(&value), S_OK);
  return value;
}
inline void WriteUserText(IFtpUser* user, HRESULT (IFtpUser::*put)(BSTR), const char* utf8) {
  const com::BString text = com::BString::FromUtf8(utf8);
  EXPECT_EQ((user->*put)(text.Get()), S_OK);
}

// A listening engine on a free loopback port whose connections make the component's
// user objects; the event channel is events.
class LoginTest : public EngineHarness<LoginEvents> {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    ASSERT_NE(made.virtualFolders, nullptr);
  }

  // Closes the client and waits until the server has let the connection go.
  void Disconnect(std::unique_ptr<LineClient>& client) {
    client.reset();
    EXPECT_TRUE(
        PumpUntil([] { return server::LiveConnectionList::Current().Count() == 0; }, kWaitMs));
  }
};

}  // namespace ondrel::test
