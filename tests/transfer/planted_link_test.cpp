// tests/transfer/planted_link_test.cpp: while links are followed, no client can write a
// link file: STOR, APPE and RNTO of any spelling of a link file's name are refused before
// anything is written, so an uploaded link never leads out of the root; with links not
// followed such names are plain names as before. A raw line client and raw data ends on
// loopback; the link bytes are a real shell link file naming a directory outside the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/shelllink/link_file_writer.h"
#include "tests/transfer/transfer_commands_fixture.h"

namespace ondrel::test::transfers {
namespace {

constexpr std::string_view kRenameWaiting = "350 Command OK - waiting for name\r\n";

class PlantedLinks : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    if (HasFatalFailure()) return;
    outside_ = Root().string() + "-outside";
    ASSERT_TRUE(std::filesystem::create_directory(outside_));
    WriteFileBytes(outside_ / "secret.txt", "secret");
  }
  void TearDown() override {
    TransferTest::TearDown();
    std::error_code error;
    std::filesystem::remove_all(outside_, error);
  }

  // A shell link file naming the directory outside the root, as a client would upload it.
  std::string LinkBytesToOutside() const {
    testing::LinkFileLayout layout;
    layout.basePath = "C:" + outside_.string();
    for (char& c : layout.basePath) {
      if (c == '/') c = '\\';
    }
    const std::vector<unsigned char> bytes = testing::WriteLinkFile(layout).bytes;
    return std::string(bytes.begin(), bytes.end());
  }

  // A passive STOR or APPE (command) of bytes: the opening reply, and the closing reply
  // after it when the transfer began.
  std::string Store(LineClient& client, const std::string& command, std::string_view bytes) {
    LoopbackPeer data = OpenPassive(client);
    std::string replies = client.Command(command);
    if (replies != kPassiveOpen) return replies;
    EXPECT_TRUE(data.Send(bytes, kWaitMs));
    data.Close();
    return replies + client.ReadLine();
  }

  std::filesystem::path outside_;
};

TEST_F(PlantedLinks, NoSpellingOfALinkFileIsStoredWhileLinksAreFollowed) {
  engine->ResolveLinks = Always;
  std::filesystem::create_directory(PathOf("sub"));
  const std::string link = LinkBytesToOutside();
  auto client = ConnectLoggedIn();
  for (const char* command :
       {"STOR out.lnk", "STOR OUT.LNK", "STOR sub/out.Lnk", "STOR \"out.lnk\"",
        "STOR sub/../out.lnk", "STOR sub\\out.lnk", "APPE out.lnk", "APPE sub/x.LNK"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Store(*client, command, link), kAccessDenied);
  }
  // Nothing was written, and the directory outside is not reachable through any name.
  EXPECT_TRUE(std::filesystem::is_empty(Root() / "sub"));
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(Root()), {}),
            std::vector<std::filesystem::path>{PathOf("sub")});
  EXPECT_EQ(client->Command("RETR out/secret.txt"),
            "550 out/secret.txt: No such file or directory.\r\n");
  EXPECT_EQ(Store(*client, "STOR out/planted.txt", "x"), kAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(outside_ / "planted.txt"));
  // The host heard each request; none became a transfer.
  EXPECT_EQ(events.Entries("PutFile").size(), 9u);
  EXPECT_TRUE(events.Entries("TransferFinished").empty());
}

TEST_F(PlantedLinks, ALinkFileReachedThroughALinkOrNamedByTheHostIsRefusedToo) {
  engine->ResolveLinks = Always;
  // The server owner's link w.lnk leads to t.lnk, a file that is itself read as a link.
  WriteFileBytes(PathOf("t.lnk"), "owner's");
  std::filesystem::create_symlink(PathOf("t.lnk"), PathOf("w.lnk"));
  auto client = ConnectLoggedIn();
  EXPECT_EQ(Store(*client, "STOR w", LinkBytesToOutside()), kAccessDenied);
  EXPECT_EQ(ReadFileBytes(PathOf("t.lnk")), "owner's");

  events.onPutFile = [](IFtpUser*, BSTR* filename, VARIANT_BOOL*, BSTR*) {
    ReplaceString(filename, "/given.lnk");
  };
  EXPECT_EQ(Store(*client, "STOR plain.txt", LinkBytesToOutside()), kAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(PathOf("given.lnk")));
  EXPECT_FALSE(std::filesystem::exists(PathOf("plain.txt")));

  // A host that refuses a link file itself keeps its own words.
  events.onPutFile = [](IFtpUser*, BSTR*, VARIANT_BOOL* cancel, BSTR* message) {
    *cancel = VARIANT_TRUE;
    ReplaceString(message, "553 No links here");
  };
  EXPECT_EQ(Store(*client, "STOR x.lnk", LinkBytesToOutside()), "553 No links here\r\n");
}

TEST_F(PlantedLinks, AnUploadIsNeverRenamedToALinkFile) {
  const std::string link = LinkBytesToOutside();
  auto client = ConnectLoggedIn();
  ASSERT_EQ(Store(*client, "STOR up.bin", link),
            std::string(kPassiveOpen) + std::string(kTransferComplete));
  engine->ResolveLinks = Always;
  for (const char* target : {"out.LNK", "out.lnk", "/out.lnk/", "\"out.lnk\""}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(client->Command("RNFR up.bin"), kRenameWaiting);
    EXPECT_EQ(client->Command(std::string("RNTO ") + target), kAccessDenied);
  }
  EXPECT_TRUE(std::filesystem::exists(PathOf("up.bin")));
  EXPECT_EQ(client->Command("RETR out/secret.txt"),
            "550 out/secret.txt: No such file or directory.\r\n");
  // Renames to other names go on as before.
  EXPECT_EQ(client->Command("RNFR up.bin"), kRenameWaiting);
  EXPECT_EQ(client->Command("RNTO up.lnk.txt"), "250 File/dir renamed to /up.lnk.txt\r\n");
}

TEST_F(PlantedLinks, WithoutLinkResolutionLinkNamesArePlainNames) {
  const std::string link = LinkBytesToOutside();
  const std::string stored = std::string(kPassiveOpen) + std::string(kTransferComplete);
  auto client = ConnectLoggedIn();
  EXPECT_EQ(Store(*client, "STOR out.lnk", link), stored);
  EXPECT_EQ(Store(*client, "APPE out.lnk", "!"), stored);
  EXPECT_EQ(ReadFileBytes(PathOf("out.lnk")), link + "!");
  EXPECT_EQ(client->Command("RNFR out.lnk"), kRenameWaiting);
  EXPECT_EQ(client->Command("RNTO x.LNK"), "250 File/dir renamed to /x.LNK\r\n");
  EXPECT_EQ(ReadFileBytes(PathOf("x.LNK")), link + "!");
}

}  // namespace
}  // namespace ondrel::test::transfers
