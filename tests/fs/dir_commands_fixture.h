// tests/fs/dir_commands_fixture.h: what the directory and file command tests share: an
// event channel that accepts every login and records ChangeDir, MakeDir, RemoveDir,
// DeleteFile and RenameFile with their arguments, letting a test answer each (Cancel,
// Message, a replaced Filename, a Kill), and a listening engine whose root is a fresh
// temporary tree. Clients are loopback line clients. Host thread only; every wait pumps
// the loop with a deadline, and each test ends with nothing left alive.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/component_module.h"
#include "ondrel/ondrel.h"
#include "platform/com/bstring.h"
#include "platform/com/text_convert.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "protocol/ftp_connection.h"
#include "server/engine_events.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
#include "tests/fs/temp_tree.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/pump_until.h"

namespace ondrel::test {

// How the host answers one of the refusable events: it runs inside the event with the
// user, Cancel and Message.
using HostAnswer = std::function<void(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message)>;

// An answer that sets Cancel to cancel and Message to message (none: left as it is).
inline HostAnswer Answer(VARIANT_BOOL cancel, const char* message = nullptr) {
  return [cancel, message](IFtpUser*, VARIANT_BOOL* flag, BSTR* text) {
    *flag = cancel;
    if (message != nullptr) ReplaceString(text, message);
  };
}

// An answer that ends the user's connection inside the event.
inline HostAnswer KillUser() {
  return [](IFtpUser* user, VARIANT_BOOL*, BSTR*) { EXPECT_EQ(user->Kill(), S_OK); };
}

// Accepts every login; logs the directory and file events as "Event:argument" (RenameFile
// as "RenameFile:old|new") and lets answer decide each of them.
class DirectoryEvents final : public server::EngineEvents {
 public:
  std::vector<std::string> log;
  HostAnswer answer;                               // every refusable event
  std::function<void(BSTR* filename)> onDeleteFile;  // before answer, in DeleteFile

  bool HasChannel() const override { return true; }
  void FireUserLogin(IFtpUser*, VARIANT_BOOL*, BSTR*) override {}
  void FireUserLogout(IFtpUser*) override {}
  void FireDebug(IFtpUser*, BSTR) override {}
  void FireChangeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) override {
    Record("ChangeDir:" + com::BstrToUtf8(directory), user, cancel, message);
  }
  void FireMakeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) override {
    Record("MakeDir:" + com::BstrToUtf8(directory), user, cancel, message);
  }
  void FireRemoveDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) override {
    Record("RemoveDir:" + com::BstrToUtf8(directory), user, cancel, message);
  }
  void FireDeleteFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override {
    const std::string entry = "DeleteFile:" + com::BstrToUtf8(*filename);
    if (onDeleteFile) onDeleteFile(filename);
    Record(entry, user, cancel, message);
  }
  void FireRenameFile(IFtpUser* user, BSTR oldFilename, BSTR newFilename, VARIANT_BOOL* cancel,
                      BSTR* message) override {
    Record("RenameFile:" + com::BstrToUtf8(oldFilename) + "|" + com::BstrToUtf8(newFilename), user,
           cancel, message);
  }
  void FirePutFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override {}
  void FireGetFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override {}
  void FireTransferFinished(IFtpUser*, BSTR, FtpDirectionEnum, VARIANT_BOOL) override {}
  void FireDirItem(IFtpUser*, BSTR*, LONG) override {}
  void FireSiteCommand(IFtpUser*, VARIANT_BOOL*, BSTR*) override {}
  void FireUnrecognizedCommand(IFtpUser*, VARIANT_BOOL*, BSTR*, BSTR*) override {}
  void FireUserCommand(IFtpUser*, BSTR*, BSTR*, VARIANT_BOOL*) override {}

  // The log since the last call, emptied.
  std::vector<std::string> Take() { return std::exchange(log, {}); }

 private:
  void Record(std::string entry, IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message) {
    // Every event starts with Cancel false and Message empty.
    EXPECT_EQ(*cancel, VARIANT_FALSE) << entry;
    EXPECT_EQ(SysStringLen(*message), 0u) << entry;
    log.push_back(std::move(entry));
    if (answer) answer(user, cancel, message);
  }
};

// A listening engine on a free loopback port whose root is tree.
class DirCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&automation::GetComponentClassObject)));
    socketsAtStart_ = winsock::OpenSocketCount();
    windowsAtStart_ = msgloop::LiveWindowCount();
    timersAtStart_ = msgloop::LiveTimerCount();
    objectsAtStart_ = automation::ComponentModuleCounter().Objects();
    engine = std::make_unique<server::ServerEngine>(&events, &protocol::MakeControlConnection);
    engine->SetRootDirectory(tree.Path());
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
  std::unique_ptr<LineClient> ConnectAndLogIn() {
    auto client = Connect();
    EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
    EXPECT_EQ(client->Command("PASS pw"), "230 User anna logged in.\r\n");
    return client;
  }

  // The user object of the oldest connection.
  static IFtpUser* FirstUser() {
    const server::LiveEntry* entry = server::LiveConnectionList::Current().At(1);
    if (entry == nullptr) return nullptr;
    auto* connection = dynamic_cast<protocol::CFtpConnection*>(entry->connection);
    return connection == nullptr ? nullptr : connection->user.Get();
  }
  static std::string CurrentDirectory() {
    IFtpUser* const user = FirstUser();
    if (user == nullptr) return "(no user)";
    com::BString text;
    EXPECT_EQ(user->get_CurrentDirectory(text.Put()), S_OK);
    return text.Utf8();
  }
  static void SetCurrentDirectory(const char* directory) {
    IFtpUser* const user = FirstUser();
    ASSERT_NE(user, nullptr);
    const com::BString text = com::BString::FromUtf8(directory);
    ASSERT_EQ(user->put_CurrentDirectory(text.Get()), S_OK);
  }
  // Adds a virtual folder to the first user's own folders.
  static void AddUserFolder(const std::string& name, const std::string& source,
                            const std::string& destination) {
    IFtpUser* const user = FirstUser();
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

  bool Exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(tree.Path(name)));
  }

  // Declared first: the engine is gone before the tree is removed.
  TempTree tree;
  DirectoryEvents events;
  std::unique_ptr<server::ServerEngine> engine;
  std::uint16_t port = 0;

 private:
  int socketsAtStart_ = 0;
  std::size_t windowsAtStart_ = 0;
  std::size_t timersAtStart_ = 0;
  long objectsAtStart_ = 0;
};

}  // namespace ondrel::test
