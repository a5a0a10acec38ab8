// tests/transfer/store_safety_test.cpp: what a store leaves behind over loopback with raw
// clients: a STOR replaces its file only once it has ended well (the old file whole until
// then, its permissions kept, no temporary left); every way a store can fail (no data
// connection, a reset, ABOR, a full disk, the client leaving) keeps the old file; a reset
// store is reported as failed; a second store of a file being written is refused on any
// connection of any server object; restarting stores and appends still write in place.
#include "tests/transfer/transfer_commands_fixture.h"
// The system's headers follow: their socket macros would clash with the library's names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "automation/command_wiring.h"
#include "protocol/ftp_connection.h"
#include "tests/support/pump_until.h"
#include "transfer/data_connection.h"

namespace ondrel::test::transfers {
namespace {

constexpr std::string_view kOldContent = "the old content, which must survive";

// The names in directory, hidden ones included.
std::set<std::string> NamesIn(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The 426 of a store whose client broke its data connection, naming the client's path.
std::string BrokenOff(const std::string& clientPath) {
  return "426 Data connection closed. File transfer " + clientPath + " aborted.\r\n";
}

// Lowers the largest file this process may write, so that a write past it fails as a
// full disk would; restores the limit (and SIGXFSZ) when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    hasOld_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    isSet_ = hasOld_ && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    if (hasOld_) (void)::setrlimit(RLIMIT_FSIZE, &old_);
    (void)::signal(SIGXFSZ, oldHandler_);
  }
  bool IsSet() const { return isSet_; }

 private:
  rlimit old_{};
  bool hasOld_ = false;
  bool isSet_ = false;
  sighandler_t oldHandler_ = SIG_DFL;
};

class StoreSafety : public TransferTest {
 protected:
  // Starts a passive store (command) and sends bytes, waiting until the server has
  // taken them all, so the store is under way and partly written.
  LoopbackPeer StartStore(LineClient& client, const std::string& command, std::string_view bytes,
                          const char* rest = nullptr) {
    LoopbackPeer data = OpenPassive(client);
    if (rest != nullptr) {
      EXPECT_FALSE(client.Command(std::string("REST ") + rest).empty());
    }
    EXPECT_EQ(client.Command(command), kPassiveOpen);
    EXPECT_TRUE(data.Send(bytes, kWaitMs));
    EXPECT_TRUE(PumpUntil(
        [&] {
          protocol::CFtpConnection* const control = Control();
          const transfer::DataConnection* const dataConnection =
              control != nullptr ? transfer::DataConnectionOf(*control) : nullptr;
          return dataConnection != nullptr &&
                 dataConnection->transferBytesIn == static_cast<std::int64_t>(bytes.size());
        },
        kWaitMs));
    return data;
  }
};

TEST_F(StoreSafety, StoreReplacesTheFileOnlyOnceItHasEndedWell) {
  WriteFileBytes(PathOf("f.txt"), kOldContent);
  std::filesystem::permissions(PathOf("f.txt"), std::filesystem::perms(0640));
  const ino_t oldInode = InodeOf(PathOf("f.txt"));
  auto client = ConnectLoggedIn();
  const std::string content = PatternBytes(300000);
  LoopbackPeer data = StartStore(*client, "STOR f.txt", content.substr(0, 100000));

  // Under way: the target is untouched and the bytes go to one hidden temporary beside it.
  EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), kOldContent);
  const std::set<std::string> during = NamesIn(Root());
  ASSERT_EQ(during.size(), 2u);
  const std::string temporary = *during.begin() == "f.txt" ? *during.rbegin() : *during.begin();
  EXPECT_TRUE(temporary.starts_with("."));
  EXPECT_EQ(std::filesystem::file_size(PathOf(temporary)), 100000u);
  EXPECT_EQ(CurrentFilenameOf(User()), "/f.txt");

  EXPECT_TRUE(data.Send(content.substr(100000), kWaitMs));
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_TRUE(ReadFileBytes(PathOf("f.txt")) == content);
  EXPECT_EQ(NamesIn(Root()), std::set<std::string>{"f.txt"});
  // A new file took the old one's place in one step, with the old one's permissions.
  EXPECT_NE(InodeOf(PathOf("f.txt")), oldInode);
  EXPECT_EQ(std::filesystem::status(PathOf("f.txt")).permissions(), std::filesystem::perms(0640));
  // The host saw only the target's name.
  EXPECT_EQ(events.Entries("PutFile"), std::vector<std::string>{"PutFile:f.txt"});
  EXPECT_EQ(events.Entries("TransferFinished"),
            std::vector<std::string>{"TransferFinished:" + PathOf("f.txt").string() + "|0|-1"});

  // The names of the temporaries differ from one store to the next.
  data = StartStore(*client, "STOR f.txt", "x");
  std::set<std::string> second = NamesIn(Root());
  second.erase("f.txt");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(*second.begin(), temporary);
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), "x");
}

TEST_F(StoreSafety, StoreThatFailsKeepsTheOldFileAndLeavesNoTemporary) {
  enum class Failure {
    NoDataConnection,
    ActiveConnectRefused,
    Reset,
    ResetWithBytesWaiting,
    Abor,
    DiskFull,
    ControlClosed,
  };
  struct Case {
    const char* name;
    Failure failure;
    bool isNewFile;  // the target did not exist before
  };
  const Case kCases[] = {
      {"425, no data connection", Failure::NoDataConnection, false},
      {"425, the active connection is refused", Failure::ActiveConnectRefused, false},
      {"the client resets the data connection", Failure::Reset, false},
      {"a reset store of a new file", Failure::Reset, true},
      {"an ASCII store reset while its bytes wait to be read", Failure::ResetWithBytesWaiting,
       false},
      {"ABOR", Failure::Abor, false},
      {"the disk fills", Failure::DiskFull, false},
      {"the client leaves", Failure::ControlClosed, false},
  };
  const std::string content = PatternBytes(200000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathOf("f.txt"));
    if (!c.isNewFile) WriteFileBytes(PathOf("f.txt"), kOldContent);
    events.log.clear();
    auto client = ConnectLoggedIn();
    std::string finished = "TransferFinished:" + PathOf("f.txt").string() + "|0|0";
    switch (c.failure) {
      case Failure::NoDataConnection:
        EXPECT_EQ(client->Command("STOR f.txt"), kCannotOpen);
        finished.clear();
        break;
      case Failure::ActiveConnectRefused:
        EXPECT_EQ(client->Command(PortCommand(UnusedLoopbackPort())),
                  "200 PORT command successful\r\n");
        EXPECT_EQ(client->Command("STOR f.txt"), kCannotOpen);
        finished.clear();
        break;
      case Failure::Reset: {
        LoopbackPeer data = StartStore(*client, "STOR f.txt", content.substr(0, 50000));
        data.Reset();
        EXPECT_EQ(client->ReadLine(), BrokenOff("f.txt"));
        break;
      }
      case Failure::ResetWithBytesWaiting: {
        // ASCII takes one block per notification, so the close comes while bytes wait.
        EXPECT_EQ(client->Command("TYPE A"), "200 Type set to ASCII\r\n");
        LoopbackPeer data = OpenPassive(*client);
        EXPECT_EQ(client->Command("STOR f.txt"), kPassiveOpen);
        EXPECT_TRUE(data.Send(std::string(200000, 'a'), kWaitMs));
        data.Reset();
        EXPECT_EQ(client->ReadLine(), BrokenOff("f.txt"));
        break;
      }
      case Failure::Abor: {
        LoopbackPeer data = StartStore(*client, "STOR f.txt", content.substr(0, 50000));
        EXPECT_TRUE(client->Command("ABOR").starts_with("426 "));
        EXPECT_EQ(client->ReadLine(), kAbortedOk);
        break;
      }
      case Failure::DiskFull: {
        const FileSizeLimit limit(100000);
        ASSERT_TRUE(limit.IsSet());
        LoopbackPeer data = OpenPassive(*client);
        EXPECT_EQ(client->Command("STOR f.txt"), kPassiveOpen);
        // The server stops reading once the write fails, so the send may not finish.
        (void)data.Send(content, kWaitMs);
        EXPECT_EQ(client->ReadLine(), kTransferIncomplete);
        break;
      }
      case Failure::ControlClosed: {
        LoopbackPeer data = StartStore(*client, "STOR f.txt", content.substr(0, 50000));
        client.reset();
        EXPECT_TRUE(WaitForLiveCount(0));
        break;
      }
    }
    if (c.isNewFile) {
      EXPECT_TRUE(NamesIn(Root()).empty());
    } else {
      EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), kOldContent);
      EXPECT_EQ(NamesIn(Root()), std::set<std::string>{"f.txt"});
    }
    const std::vector<std::string> expected =
        finished.empty() ? std::vector<std::string>{} : std::vector<std::string>{finished};
    EXPECT_EQ(events.Entries("TransferFinished"), expected);
    if (client != nullptr) {
      EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
      client.reset();
      EXPECT_TRUE(WaitForLiveCount(0));
    }
  }
}

TEST_F(StoreSafety, StoreOfATargetThatCannotBeWrittenIsRefusedAtOnce) {
  std::filesystem::create_directory(PathOf("dir"));
  WriteFileBytes(PathOf("locked.txt"), kOldContent);
  std::filesystem::permissions(PathOf("locked.txt"), std::filesystem::perms(0444));
  auto client = ConnectLoggedIn();
  LoopbackPeer data = OpenPassive(*client);
  EXPECT_EQ(client->Command("STOR dir"), kAccessDenied);
  // Permissions do not bind the superuser, who may write any file.
  if (::geteuid() != 0) {
    EXPECT_EQ(client->Command("STOR locked.txt"), kAccessDenied);
  }
  EXPECT_EQ(ReadFileBytes(PathOf("locked.txt")), kOldContent);
  EXPECT_EQ(NamesIn(Root()), (std::set<std::string>{"dir", "locked.txt"}));
  EXPECT_TRUE(events.Entries("TransferFinished").empty());
}

TEST_F(StoreSafety, StoreThroughALinkReplacesTheFileItNames) {
  std::filesystem::create_directory(PathOf("real"));
  WriteFileBytes(PathOf("real/f.txt"), kOldContent);
  std::filesystem::create_symlink(PathOf("real/f.txt"), PathOf("link.txt"));
  auto client = ConnectLoggedIn();
  LoopbackPeer data = StartStore(*client, "STOR link.txt", "new");
  // The temporary lies beside the file it replaces.
  EXPECT_EQ(NamesIn(PathOf("real")).size(), 2u);
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf("link.txt")));
  EXPECT_EQ(ReadFileBytes(PathOf("real/f.txt")), "new");
  EXPECT_EQ(NamesIn(PathOf("real")), std::set<std::string>{"f.txt"});
  EXPECT_EQ(events.Entries("TransferFinished"),
            std::vector<std::string>{"TransferFinished:" + PathOf("link.txt").string() + "|0|-1"});
}

TEST_F(StoreSafety, ResetStoreInPlaceIsReportedAsFailed) {
  struct Case {
    const char* name;
    const char* rest;  // nullptr: none
    const char* command;
    std::string_view expected;  // what stays written in place
  };
  const Case kCases[] = {
      {"APPE", nullptr, "APPE", "0123456789abc"},
      {"REST then STOR", "4", "STOR", "0123abc"},
  };
  auto client = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(PathOf("f.txt"), "0123456789");
    events.log.clear();
    LoopbackPeer data = StartStore(*client, std::string(c.command) + " f.txt", "abc", c.rest);
    data.Reset();
    EXPECT_EQ(client->ReadLine(), BrokenOff("f.txt"));
    EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), c.expected);
    EXPECT_EQ(events.Entries("TransferFinished"),
              std::vector<std::string>{"TransferFinished:" + PathOf("f.txt").string() + "|0|0"});
  }
}

TEST_F(StoreSafety, FileBeingWrittenIsRefusedToEverySecondStore) {
  std::filesystem::create_directory(PathOf("sub"));
  WriteFileBytes(PathOf("f.txt"), kOldContent);
  std::filesystem::create_symlink(PathOf("f.txt"), PathOf("sub/link.txt"));
  auto writer = ConnectLoggedIn();
  auto other = ConnectLoggedIn();
  const std::string content = PatternBytes(100000, 7);
  LoopbackPeer data = StartStore(*writer, "STOR f.txt", content.substr(0, 60000));

  // Another server object of the process, serving the same directory.
  server::ServerEngine second(&events, &automation::ComponentConnectionMaker());
  second.Port = 0;
  second.SetRootDirectory(Root().string() + "/");
  second.SetIP("127.0.0.1");
  ASSERT_TRUE(second.Start());
  auto elsewhere = std::make_unique<LineClient>(second.ListeningPort());
  EXPECT_EQ(elsewhere->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
  EXPECT_FALSE(elsewhere->Command("USER bo").empty());
  EXPECT_EQ(elsewhere->Command("PASS pw"), "230 User bo logged in.\r\n");

  struct Case {
    LineClient* client;
    const char* command;
    const char* name;  // the name the store gave
  };
  const Case kCases[] = {
      {other.get(), "STOR f.txt", "f.txt"},
      {other.get(), "APPE f.txt", "f.txt"},
      {other.get(), "STOR sub/../f.txt", "sub/../f.txt"},
      {other.get(), "STOR ./f.txt", "./f.txt"},
      {other.get(), "APPE sub/link.txt", "sub/link.txt"},
      {elsewhere.get(), "STOR /f.txt", "/f.txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    // With a data connection ready, so that only the claim can refuse.
    LoopbackPeer ready = OpenPassive(*c.client);
    EXPECT_EQ(c.client->Command(c.command),
              std::string("450 ") + c.name + ": file busy, another transfer is writing it.\r\n");
  }
  // A restarting store is refused as well, and the refusals touched nothing.
  EXPECT_FALSE(other->Command("REST 5").empty());
  EXPECT_TRUE(other->Command("STOR f.txt").starts_with("450 "));
  EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), kOldContent);

  EXPECT_TRUE(data.Send(content.substr(60000), kWaitMs));
  data.Close();
  EXPECT_EQ(writer->ReadLine(), kTransferComplete);
  EXPECT_TRUE(ReadFileBytes(PathOf("f.txt")) == content);  // exactly the first store's bytes
  // Once the first store has ended, the file may be stored again, from any server object.
  LoopbackPeer next = OpenPassive(*elsewhere);
  EXPECT_EQ(elsewhere->Command("STOR f.txt"), kPassiveOpen);
  EXPECT_TRUE(next.Send("new", kWaitMs));
  next.Close();
  EXPECT_EQ(elsewhere->ReadLine(), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), "new");
  EXPECT_EQ(NamesIn(Root()), (std::set<std::string>{"f.txt", "sub"}));
  elsewhere.reset();
  (void)PumpUntil([&] { return LiveCount() == 2; }, kWaitMs);
}

TEST_F(StoreSafety, RestartingStoreAndAppendWriteInPlace) {
  struct Case {
    const char* rest;  // nullptr: none
    const char* command;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"4", "STOR", "0123abc"},
      {nullptr, "APPE", "0123456789abc"},
  };
  auto client = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    WriteFileBytes(PathOf("f.txt"), "0123456789");
    const ino_t inode = InodeOf(PathOf("f.txt"));
    LoopbackPeer data = StartStore(*client, std::string(c.command) + " f.txt", "ab", c.rest);
    EXPECT_EQ(NamesIn(Root()), std::set<std::string>{"f.txt"});  // no temporary
    EXPECT_TRUE(data.Send("c", kWaitMs));
    data.Close();
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
    EXPECT_EQ(ReadFileBytes(PathOf("f.txt")), c.expected);
    EXPECT_EQ(InodeOf(PathOf("f.txt")), inode);
  }
}

}  // namespace
}  // namespace ondrel::test::transfers
