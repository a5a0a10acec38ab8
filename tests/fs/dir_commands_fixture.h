// tests/fs/dir_commands_fixture.h: what the directory and file command tests share: an
// event channel that accepts every login and records ChangeDir, MakeDir, RemoveDir,
// DeleteFile, RenameFile, GetFile, PutFile and SetFileTime with their arguments, letting
// a test answer each (Cancel, Message, a replaced Filename, a Kill), and a listening engine
// whose root is a fresh temporary tree, built on tests/support/engine_harness.h. Host
// thread only; every wait pumps the loop with a deadline, and each test ends with
// nothing left alive.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ondrel/ondrel.h"
#include "platform/com/bstring.h"
#include "platform/com/text_convert.h"
#include "server/server_engine.h"
#include "tests/fs/temp_tree.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/engine_harness.h"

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

// Accepts every login; logs the directory, file and transfer events as "Event:argument"
// (RenameFile as "RenameFile:old|new") and lets answer decide each of them.
class DirectoryEvents final : public SilentEvents {
 public:
  std::vector<std::string> log;
  HostAnswer answer;                               // every refusable event
  std::function<void(BSTR* filename)> onDeleteFile;  // before answer, in DeleteFile
  std::function<void(BSTR* filename)> onSetFileTime;  // before answer, in SetFileTime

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
  void FireSetFileTime(IFtpUser* user, BSTR* filename, BSTR time, VARIANT_BOOL* cancel,
                       BSTR* message) override {
    const std::string entry =
        "SetFileTime:" + com::BstrToUtf8(*filename) + "|" + com::BstrToUtf8(time);
    if (onSetFileTime) onSetFileTime(filename);
    Record(entry, user, cancel, message);
  }
  void FireRenameFile(IFtpUser* user, BSTR oldFilename, BSTR newFilename, VARIANT_BOOL* cancel,
                      BSTR* message) override {
    Record("RenameFile:" + com::BstrToUtf8(oldFilename) + "|" + com::BstrToUtf8(newFilename), user,
           cancel, message);
  }
  void FireGetFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override {
    Record("GetFile:" + com::BstrToUtf8(*filename), user, cancel, message);
  }
  void FirePutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override {
    Record("PutFile:" + com::BstrToUtf8(*filename), user, cancel, message);
  }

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
class DirCommandsTest : public EngineHarness<DirectoryEvents> {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override { made.SetRootDirectory(tree.Path()); }

  // The user object of the oldest connection.
  static IFtpUser* FirstUser() { return UserAt(1); }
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

  bool Exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(tree.Path(name)));
  }

  // The engine is gone (TearDown) before the tree is removed.
  TempTree tree;
};

}  // namespace ondrel::test
