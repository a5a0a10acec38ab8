// tests/server/engine_fixture.h: what the engine and interpreter tests share: the
// component's classes announced to the object runtime, a recording event channel whose
// handlers a test can replace (to rewrite, cancel, Kill, Stop or pump inside an event),
// a line client on loopback, and a fixture that runs a listening engine on a free port
// and checks at the end that no connection, socket, window or timer is left. Host
// thread only; every wait pumps the loop with a deadline.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondrel/ondrel.h"
#include "automation/component_module.h"
#include "platform/com/text_convert.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "protocol/ftp_connection.h"
#include "server/engine_events.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::test {

constexpr int kWaitMs = 5000;  // the longest a test waits for one reply or close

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

// Records every event as a line of text and lets a test act inside each event.
class RecordingEvents final : public server::EngineEvents {
 public:
  bool hasChannel = true;
  std::vector<std::string> log;  // "Debug:<text>", "UserCommand:<word>|<parameters>", ...
  int userCommandCount = 0;
  // Run inside the event, after it was logged; they may rewrite the by-reference values.
  std::function<void(IFtpUser*, BSTR* command, BSTR* parameters, VARIANT_BOOL* cancel)> onUserCommand;
  std::function<void(IFtpUser*, const std::string& message)> onDebug;
  std::function<void(IFtpUser*)> onUserLogout;
  std::function<void(IFtpUser*, const std::string& command, VARIANT_BOOL* cancel)> onUnrecognized;

  bool HasChannel() const override { return hasChannel; }
  void FireUserLogin(IFtpUser*, VARIANT_BOOL*, BSTR*) override { log.push_back("UserLogin"); }
  void FireUserLogout(IFtpUser* user) override {
    log.push_back("UserLogout");
    if (onUserLogout) onUserLogout(user);
  }
  void FireDebug(IFtpUser* user, BSTR message) override {
    const std::string text = com::BstrToUtf8(message);
    log.push_back("Debug:" + text);
    if (onDebug) onDebug(user, text);
  }
  void FireChangeDir(IFtpUser*, BSTR, VARIANT_BOOL*, BSTR*) override { log.push_back("ChangeDir"); }
  void FireMakeDir(IFtpUser*, BSTR, VARIANT_BOOL*, BSTR*) override { log.push_back("MakeDir"); }
  void FireRemoveDir(IFtpUser*, BSTR, VARIANT_BOOL*, BSTR*) override { log.push_back("RemoveDir"); }
  void FireDeleteFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override { log.push_back("DeleteFile"); }
  void FireRenameFile(IFtpUser*, BSTR, BSTR, VARIANT_BOOL*, BSTR*) override { log.push_back("RenameFile"); }
  void FirePutFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override { log.push_back("PutFile"); }
  void FireGetFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override { log.push_back("GetFile"); }
  void FireTransferFinished(IFtpUser*, BSTR, FtpDirectionEnum, VARIANT_BOOL) override {
    log.push_back("TransferFinished");
  }
  void FireDirItem(IFtpUser*, BSTR*, LONG) override { log.push_back("DirItem"); }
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

// A client on the control connection that reads while the loop is pumped.
class LineClient {
 public:
  explicit LineClient(std::uint16_t port, int receiveBufferBytes = 0)
      : peer_(LoopbackPeer::Connect(port, kWaitMs, receiveBufferBytes)) {}

  bool IsOpen() const { return peer_.IsOpen(); }
  LoopbackPeer& Peer() { return peer_; }

  bool Send(std::string_view bytes) { return peer_.Send(bytes, kWaitMs); }
  // The next line with its CR LF, pumping until it is complete; "" on time-out.
  std::string ReadLine(int timeoutMs = kWaitMs) {
    const bool isComplete = PumpUntil([&] { return TakeAvailable(), pending_.find("\r\n") != std::string::npos; },
                                      timeoutMs);
    if (!isComplete) return std::string();
    const std::size_t end = pending_.find("\r\n") + 2;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end);
    return line;
  }
  // Sends one command line and reads one reply line.
  std::string Command(std::string_view line) {
    if (!Send(std::string(line) + "\r\n")) return "<send failed>";
    return ReadLine();
  }
  // Pumps until the server closed the connection; what arrived meanwhile is kept.
  bool WaitForClose(int timeoutMs = kWaitMs) {
    return PumpUntil([&] { return TakeAvailable(), peer_.SawEndOfStream(); }, timeoutMs);
  }
  // Pumps for about ms and returns whatever arrived (for "nothing is sent" checks).
  std::string Collect(int ms) {
    (void)PumpUntil([&] { return TakeAvailable(), false; }, ms);
    return std::exchange(pending_, std::string());
  }

 private:
  void TakeAvailable() {
    if (peer_.SawEndOfStream()) return;
    for (int reads = 0; reads < 64; ++reads) {
      const std::string got = peer_.ReadSome(0);
      if (got.empty()) return;
      pending_ += got;
    }
  }

  LoopbackPeer peer_;
  std::string pending_;
};

// A listening engine on a free loopback port with a recording event channel.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&automation::GetComponentClassObject)));
    objectsAtStart_ = automation::ComponentModuleCounter().Objects();
    socketsAtStart_ = winsock::OpenSocketCount();
    windowsAtStart_ = msgloop::LiveWindowCount();
    timersAtStart_ = msgloop::LiveTimerCount();
    engine = std::make_unique<server::ServerEngine>(&events, &protocol::MakeControlConnection);
    engine->Port = 0;
    ASSERT_TRUE(engine->Start());
    port = engine->ListeningPort();
    ASSERT_NE(port, 0);
  }

  void TearDown() override {
    engine.reset();
    (void)msgloop::PumpMessages(0);  // drops what is still queued for the destroyed windows
    EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
    EXPECT_EQ(winsock::OpenSocketCount(), socketsAtStart_);
    EXPECT_EQ(msgloop::LiveWindowCount(), windowsAtStart_);
    EXPECT_EQ(msgloop::LiveTimerCount(), timersAtStart_);
    EXPECT_EQ(automation::ComponentModuleCounter().Objects(), objectsAtStart_);
    (void)CoRevokeModuleClassObjects(&automation::GetComponentClassObject);
  }

  // A client that has read the greeting.
  std::unique_ptr<LineClient> Connect() {
    auto client = std::make_unique<LineClient>(port);
    EXPECT_TRUE(client->IsOpen());
    EXPECT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
    return client;
  }

  // The control connection at a position of the live list (1: the oldest).
  static protocol::CFtpConnection* ConnectionAt(std::size_t position) {
    const server::LiveEntry* entry = server::LiveConnectionList::Current().At(position);
    return entry == nullptr ? nullptr : dynamic_cast<protocol::CFtpConnection*>(entry->connection);
  }
  static std::size_t LiveCount() { return server::LiveConnectionList::Current().Count(); }
  bool WaitForLiveCount(std::size_t count) {
    return PumpUntil([&] { return LiveCount() == count; }, kWaitMs);
  }

  RecordingEvents events;
  std::unique_ptr<server::ServerEngine> engine;
  std::uint16_t port = 0;

 private:
  long objectsAtStart_ = 0;
  int socketsAtStart_ = 0;
  std::size_t windowsAtStart_ = 0;
  std::size_t timersAtStart_ = 0;
};

}  // namespace ondrel::test
