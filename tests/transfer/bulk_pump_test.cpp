// tests/transfer/bulk_pump_test.cpp: the pumps' large steps over loopback: ASCII sends at
// the edges of the large chunk and of the read-ahead, image sends read and sent in order
// for a socket library without the file send, a file that shrinks or grows between the
// runs of a send, stores far larger than one receive (from a start position too), and
// ASCII stores whose CR LF pairs straddle the receive block.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/module/module_table.h"
#include "platform/winsock/winsock.h"
#include "server/limits.h"
#include "tests/support/slow_reader.h"
#include "tests/transfer/data_fixture.h"
#include "tests/transfer/text_forms.h"

namespace ondrel::test {
namespace {

using protocol::HandlerResult;
using transfer::AttachTransfer;
using transfer::DataConnectionOf;
using transfer::DataDirection;

constexpr std::size_t kChunk = server::kAsciiChunkBytes;
constexpr std::size_t kBlock = server::kTransferBlockBytes;
constexpr std::size_t kReceiveBlock = server::kReceiveBlockBytes;
// Where the read-ahead of an ASCII send from position 0 ends: the send buffer less the
// chunk's room, the first byte the one before the position.
constexpr std::size_t kReadAhead = kBlock - (kChunk + 1);

TEST_F(DataTest, AsciiRetrievalIsExactAtTheEdgesOfTheLargeChunkAndTheReadAhead) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t start;
    bool isSlow;
  };
  const std::string lineFeeds(3 * kChunk + 7, '\n');
  const Case cases[] = {
      {"an LF as the last byte of a full chunk",
       std::string(kChunk - 1, 'q') + "\n" + std::string(kChunk, 'r') + "\n", 0, false},
      {"a CR LF across the chunk edge",
       std::string(kChunk - 1, 'q') + "\r\n\n" + std::string(kChunk, 'r'), 0, false},
      {"a CR LF across the read-ahead edge",
       std::string(kReadAhead - 2, 'w') + "\r\n\n" + std::string(kReadAhead, 'v') + "\n", 0, false},
      {"only LFs: every chunk fills at half its file bytes", lineFeeds, 0, false},
      {"only LFs to a slow reader: sends stop between CR and LF", lineFeeds, 0, true},
      {"only LFs from a start inside the first chunk", lineFeeds, 1001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(PathOf("a.txt"), c.content);
    std::string closing;
    const std::string received = RetrievePassive(PathOf("a.txt"), c.start, true, &closing, c.isSlow);
    EXPECT_TRUE(received == SentForm(c.content.substr(static_cast<std::size_t>(c.start))))
        << received.size() << " bytes received";
    EXPECT_EQ(closing, kTransferComplete);
    EXPECT_EQ(BytesTransferred(), static_cast<LONG>(c.content.size()));
  }
}

TEST_F(DataTest, ImageRetrievalFollowsAFileThatShrinksOrGrowsBetweenRuns) {
  struct Case {
    const char* name;
    bool isCut;  // else bytes are appended
  };
  constexpr Case kCases[] = {{"cut a little past the position", true}, {"grown at the end", false}};
  const std::string content = SampleBytes(kLargeFileBytes);
  const std::string appended = SampleBytes(5000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(PathOf("big.bin"), content);
    if (client == nullptr) client = ConnectLoggedIn();
    LoopbackPeer data = ConnectSlowReader(Pasv(*client), kWaitMs);
    ASSERT_TRUE(data.IsOpen());
    Control()->transferMode.asciiMode = false;
    ASSERT_EQ(AttachTransfer(*Control(), PathOf("big.bin").string(), 0, DataDirection::ToClient, false),
              HandlerResult::Done);
    EXPECT_EQ(client->ReadLine(), kPassiveOpen);
    // The reader takes nothing yet, so the send stops at a full socket, far from the end.
    ASSERT_TRUE(PumpUntil(
        [] { return DataConnectionOf(*Control()) != nullptr && DataConnectionOf(*Control())->transferBytesOut > 0; },
        kWaitMs));
    const std::int64_t position = DataConnectionOf(*Control())->filePosition;
    ASSERT_LT(position + 5000, static_cast<std::int64_t>(content.size()));
    std::string expected = content + appended;
    if (c.isCut) {
      std::filesystem::resize_file(PathOf("big.bin"), static_cast<std::uintmax_t>(position + 5000));
      expected = content.substr(0, static_cast<std::size_t>(position + 5000));
    } else {
      std::ofstream(PathOf("big.bin"), std::ios::binary | std::ios::app) << appended;
    }
    const std::string received = ReadToEnd(data);
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
    EXPECT_EQ(BytesTransferred(), static_cast<LONG>(expected.size()));
  }
}

TEST_F(DataTest, ImageStoreLargerThanOneReceiveIsExactFromTheStartPosition) {
  const std::string content = SampleBytes(5 * kReceiveBlock + 17);
  WriteFileBytes(PathOf("new.bin"), "");
  EXPECT_EQ(StorePassive(PathOf("new.bin"), 0, false, content), kTransferComplete);
  EXPECT_TRUE(ReadFileBytes(PathOf("new.bin")) == content);
  EXPECT_EQ(BytesTransferred(), static_cast<LONG>(content.size()));
  // Written in place from the position: the bytes before it stay.
  WriteFileBytes(PathOf("kept.bin"), "0123456789");
  EXPECT_EQ(StorePassive(PathOf("kept.bin"), 4, false, content), kTransferComplete);
  EXPECT_TRUE(ReadFileBytes(PathOf("kept.bin")) == "0123" + content);
  EXPECT_EQ(BytesTransferred(), static_cast<LONG>(content.size() + 4));
}

TEST_F(DataTest, AsciiStoreIsExactWithCarriageReturnsAtTheReceiveBlockEdges) {
  // A CR LF straddles each edge a receive of kReceiveBlock bytes could have, and a lone CR
  // ends the last block before one more byte.
  std::string sent;
  for (int edge = 1; edge <= 4; ++edge) {
    sent += std::string(kReceiveBlock * static_cast<std::size_t>(edge) - 1 - sent.size(), 'a' + edge);
    sent += "\r\n";
  }
  sent += std::string(kReceiveBlock * 5 - 1 - sent.size(), 'z') + "\rx\r";
  WriteFileBytes(PathOf("a.txt"), "");
  EXPECT_EQ(StorePassive(PathOf("a.txt"), 0, true, sent), kTransferComplete);
  EXPECT_TRUE(ReadFileBytes(PathOf("a.txt")) == StoredForm(sent));
  EXPECT_EQ(BytesTransferred(), static_cast<LONG>(StoredForm(sent).size()));
}

// The socket module with its standard entry points only, taken from the module that is
// registered: image sends then read the file and send what they read.
class WithoutFileSend {
 public:
  WithoutFileSend() {
    const module::HMODULE loaded = module::LoadLibrary(winsock::kModuleName);
    if (loaded == nullptr) return;
    for (const char* name : kNames) {
      const module::FARPROC address = module::GetProcAddress(loaded, name);
      if (address != nullptr) exports_.push_back(module::ModuleExport{name, address});
    }
    (void)module::FreeLibrary(loaded);
    if (!module::UnregisterModule(winsock::kModuleName)) return;
    isInstalled_ = module::RegisterModule(winsock::kModuleName, exports_.data(), exports_.size());
    if (!isInstalled_) (void)winsock::RegisterSocketModule();
  }
  ~WithoutFileSend() {
    if (!isInstalled_) return;
    (void)module::UnregisterModule(winsock::kModuleName);
    (void)winsock::RegisterSocketModule();
  }
  WithoutFileSend(const WithoutFileSend&) = delete;
  WithoutFileSend& operator=(const WithoutFileSend&) = delete;
  bool IsInstalled() const { return isInstalled_; }

 private:
  static constexpr const char* kNames[] = {
      "accept", "bind", "closesocket", "connect", "gethostbyaddr", "gethostbyname", "gethostname",
      "getpeername", "getsockname", "getsockopt", "htonl", "htons", "inet_addr", "inet_ntoa",
      "ioctlsocket", "listen", "ntohs", "recv", "recvfrom", "send", "sendto", "setsockopt",
      "shutdown", "socket", "WSAStartup", "WSACleanup", "WSAGetLastError", "WSAIsBlocking",
      "WSAAsyncSelect", "WSACancelBlockingCall", "WSASetBlockingHook", "WSASetLastError",
      "WSAUnhookBlockingHook"};
  std::vector<module::ModuleExport> exports_;
  bool isInstalled_ = false;
};

class ReadAndSendTest : public DataTest {
 protected:
  void SetUp() override {
    swap_.emplace();
    ASSERT_TRUE(swap_->IsInstalled());
    DataTest::SetUp();
  }
  void TearDown() override {
    DataTest::TearDown();
    swap_.reset();
  }

 private:
  std::optional<WithoutFileSend> swap_;
};

TEST_F(ReadAndSendTest, ImageRetrievalIsByteExactAtEveryBlockEdgeAndFromAStartPosition) {
  struct Case {
    std::size_t size;
    std::int64_t start;
    bool isSlow;
  };
  const Case cases[] = {
      {0, 0, false},          {1, 0, false},           {kBlock - 1, 0, false},
      {kBlock, 0, false},     {kBlock + 1, 0, false},  {3 * kBlock + 5, kBlock + 3, false},
      {600 * 1024, 0, true},  {kLargeFileBytes, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes from " << c.start);
    const std::string content = SampleBytes(c.size);
    WriteFileBytes(PathOf("a.bin"), content);
    std::string closing;
    const std::string received = RetrievePassive(PathOf("a.bin"), c.start, false, &closing, c.isSlow);
    EXPECT_TRUE(received == content.substr(static_cast<std::size_t>(c.start)))
        << received.size() << " bytes received";
    EXPECT_EQ(closing, kTransferComplete);
    EXPECT_EQ(BytesTransferred(), static_cast<LONG>(c.size));
  }
}

}  // namespace
}  // namespace ondrel::test
