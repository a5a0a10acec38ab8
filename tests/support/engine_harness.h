// tests/support/engine_harness.h: the fixture base of the tests that run a whole engine:
// the component's classes announced to the object runtime, a listening engine on a free
// loopback port with the test's own event channel (or moved to an address of the test's),
// clients that read the greeting or log in, from the IPv4 loopback or an address, the live list by position, and the check at the end that no connection, socket,
// window, timer or object is left. Header only, since it names the component, which the
// support library does not link. Host thread only; every wait pumps with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "automation/command_wiring.h"
#include "automation/component_module.h"
#include "ondrel/ondrel.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "protocol/ftp_connection.h"
#include "server/closing_list.h"
#include "server/engine_events.h"
#include "server/listen_socket.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
#include "tests/support/line_client.h"
#include "tests/support/pump_until.h"
#include "tests/support/runtime_baseline.h"

namespace ondrel::test {

// A listening engine whose connections make the component's user objects; the event
// channel is events, of the fixture's own type.
template <class Events>
class EngineHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&automation::GetComponentClassObject)));
    objectsAtStart_ = automation::ComponentModuleCounter().Objects();
    runtimeAtStart_ = RuntimeBaseline();
    engine = std::make_unique<server::ServerEngine>(&events, &automation::ComponentConnectionMaker());
    engine->Port = 0;
    ConfigureEngine(*engine);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(engine->Start());
    port = engine->ListeningPort();
    ASSERT_NE(port, 0);
  }

  // Runs before Start: a root directory, an address, a check of the engine's defaults.
  virtual void ConfigureEngine(server::ServerEngine&) {}

  void TearDown() override {
    engine.reset();
    (void)msgloop::PumpMessages(0);  // drops what is still queued for the destroyed windows
    EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
    EXPECT_EQ(server::ClosingList::Current().Count(), 0u);  // every ended connection freed
    runtimeAtStart_.ExpectRestored();
    EXPECT_EQ(automation::ComponentModuleCounter().Objects(), objectsAtStart_);
    (void)CoRevokeModuleClassObjects(&automation::GetComponentClassObject);
  }

  // Listens on address in place of the engine's IPv4 socket, after Start; false when it
  // cannot (no IPv6 on this machine, say).
  bool ListenOn(const char* address) {
    if (!engine->listener->Create(0, winsock::SOCK_STREAM, server::CFtpListenSocket::kEvents,
                                  address) ||
        !engine->listener->Listen(winsock::SOMAXCONN)) {
      return false;
    }
    port = engine->ListeningPort();
    return port != 0;
  }

  // A client that has read the greeting; from address when given, else the IPv4 loopback.
  std::unique_ptr<LineClient> Connect(const char* address = nullptr) {
    auto client = address == nullptr ? std::make_unique<LineClient>(port)
                                     : std::make_unique<LineClient>(address, port);
    EXPECT_TRUE(client->IsOpen());
    EXPECT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
    return client;
  }
  // A client that has logged in as name (a host that says nothing accepts every login).
  std::unique_ptr<LineClient> ConnectAndLogIn(const std::string& name = "anna",
                                              const char* address = nullptr) {
    auto client = Connect(address);
    EXPECT_EQ(client->Command("USER " + name), "331 Password required for " + name + ".\r\n");
    EXPECT_EQ(client->Command("PASS pw"), "230 User " + name + " logged in.\r\n");
    return client;
  }

  // The control connection at a position of the live list (1: the oldest).
  static protocol::CFtpConnection* ConnectionAt(std::size_t position) {
    const server::LiveEntry* entry = server::LiveConnectionList::Current().At(position);
    return entry == nullptr ? nullptr : dynamic_cast<protocol::CFtpConnection*>(entry->connection);
  }
  static IFtpUser* UserAt(std::size_t position) {
    protocol::CFtpConnection* const connection = ConnectionAt(position);
    return connection == nullptr ? nullptr : connection->user.Get();
  }
  static std::size_t LiveCount() { return server::LiveConnectionList::Current().Count(); }
  bool WaitForLiveCount(std::size_t count) {
    return PumpUntil([&] { return LiveCount() == count; }, kWaitMs);
  }

  // Adds a virtual folder to the oldest connection's user's own folders.
  static void AddUserFolder(const std::string& name, const std::string& source,
                            const std::string& destination) {
    IFtpUser* const user = UserAt(1);
    ASSERT_NE(user, nullptr);
    com::ComPtr<IVirtualFolders> folders;
    ASSERT_EQ(user->get_VirtualFolders(folders.Put()), S_OK);
    const com::BString nameText = com::BString::FromUtf8(name);
    const com::BString sourceText = com::BString::FromUtf8(source);
    const com::BString destinationText = com::BString::FromUtf8(destination);
    VARIANT sourceArgument;
    VariantInit(&sourceArgument);
    sourceArgument.vt = VT_BSTR;
    sourceArgument.bstrVal = sourceText.Get();
    VARIANT destinationArgument;
    VariantInit(&destinationArgument);
    destinationArgument.vt = VT_BSTR;
    destinationArgument.bstrVal = destinationText.Get();
    com::ComPtr<IVirtualFolder> added;
    ASSERT_EQ(folders->Add(nameText.Get(), sourceArgument, destinationArgument, added.Put()), S_OK);
  }

  Events events;
  std::unique_ptr<server::ServerEngine> engine;
  std::uint16_t port = 0;

 private:
  long objectsAtStart_ = 0;
  RuntimeBaseline runtimeAtStart_;
};

// An event channel that is there and lets every event pass as it came; a test's channel
// overrides the events it records or answers, or Heard to note the others by name.
class SilentEvents : public server::EngineEvents {
 public:
  bool HasChannel() const override { return true; }
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  void Fire##name parameters override {                          \
    server::IgnoreEventArguments arguments;                        \
    Heard(#name);                                                  \
  }
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names) \
  ONDREL_EVENT(name, dispId, parameters, arguments, names)
#include "ondrel/ondrel_events.def"

 protected:
  // Runs inside every event the channel does not override, with the event's name.
  virtual void Heard(const char* /*event*/) {}
};

}  // namespace ondrel::test
