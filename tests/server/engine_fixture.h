// tests/server/engine_fixture.h: what the engine and interpreter tests share: a recording
// event channel whose handlers a test can replace (to rewrite, cancel, Kill, Stop or pump
// inside an event), readers of the user object, and the engine fixture over that channel.
// The listening engine, its clients and the end-of-test check come from
// tests/support/engine_harness.h. Host thread only; every wait pumps with a deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondrel/ondrel.h"
#include "platform/com/text_convert.h"
#include "server/engine_events.h"
#include "tests/support/engine_harness.h"
#include "tests/support/line_client.h"

namespace ondrel::test {

// Fields of a user object as the engine left them.
inline LONG ConnectTimeOf(IFtpUser* user) {
  LONG seconds = -1;
  (void)user->get_ConnectTime(&seconds);
  return seconds;
}
inline FtpStatesEnum StateOf(IFtpUser* user) {
  FtpStatesEnum state = FtpStateSending;
  (void)user->get_State(&state);
  return state;
}

// Logs the events no test answers by their names alone, and Debug with its text; the
// channels built on it log the rest their own way.
class NamedEventLog : public SilentEvents {
 public:
  bool hasChannel = true;
  std::vector<std::string> log;  // "Debug:<text>", "ChangeDir", ...
  std::function<void(IFtpUser*, const std::string& message)> onDebug;  // inside Debug, after the log

  bool HasChannel() const override { return hasChannel; }
  void FireDebug(IFtpUser* user, BSTR message) override {
    const std::string text = com::BstrToUtf8(message);
    log.push_back("Debug:" + text);
    if (onDebug) onDebug(user, text);
  }

 protected:
  void Heard(const char* event) override { log.push_back(event); }
};

// Records every event as a line of text and lets a test act inside each event.
class RecordingEvents final : public NamedEventLog {
 public:
  int userCommandCount = 0;  // each also logged as "UserCommand:<word>|<parameters>"
  // Run inside the event, after it was logged; they may rewrite the by-reference values.
  std::function<void(IFtpUser*, BSTR* command, BSTR* parameters, VARIANT_BOOL* cancel)> onUserCommand;
  std::function<void(IFtpUser*)> onUserLogout;
  std::function<void(IFtpUser*, const std::string& command, VARIANT_BOOL* cancel)> onUnrecognized;

  void FireUserLogin(IFtpUser*, VARIANT_BOOL*, BSTR*) override { log.push_back("UserLogin"); }
  void FireUserLogout(IFtpUser* user) override {
    log.push_back("UserLogout");
    if (onUserLogout) onUserLogout(user);
  }
  void FireSiteCommand(IFtpUser*, VARIANT_BOOL*, BSTR*) override { log.push_back("SiteCommand"); }
  void FireUnrecognizedCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command, BSTR* parameters) override {
    log.push_back("Unrecognized:" + com::BstrToUtf8(*command) + "|" + com::BstrToUtf8(*parameters));
    if (onUnrecognized) onUnrecognized(user, com::BstrToUtf8(*command), cancel);
  }
  void FireUserCommand(IFtpUser* user, BSTR* command, BSTR* parameters, VARIANT_BOOL* cancel) override {
    ++userCommandCount;
    log.push_back("UserCommand:" + com::BstrToUtf8(*command) + "|" + com::BstrToUtf8(*parameters));
    if (onUserCommand) onUserCommand(user, command, parameters, cancel);
  }

  // The logged entries that start with prefix.
  std::vector<std::string> Entries(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& entry : log) {
      if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
    }
    return found;
  }
};

// Replaces an automation string the host owns, as a host's event handler does.
inline void ReplaceString(BSTR* variable, const char* utf8) {
  SysFreeString(*variable);
  *variable = com::Utf8ToBstr(utf8);
}

// A listening engine on a free loopback port with a recording event channel.
using EngineTest = EngineHarness<RecordingEvents>;

}  // namespace ondrel::test
