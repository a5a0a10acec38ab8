// tests/transfer/data_pump_test.cpp: the pumps over loopback: byte-exact image transfers
// at the block edges and of several megabytes, restart positions, the ASCII rule both
// ways with slow readers that take chunks in part, files that cannot be opened, positions
// past 4 GiB in sparse files, and what a running transfer keeps between runs: the
// activity stamps of both connections and no open file.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "tests/transfer/data_fixture.h"
#include "tests/transfer/text_forms.h"
#include "transfer/ascii_text.h"

namespace ondrel::test {
namespace {

using protocol::HandlerResult;
using transfer::AttachTransfer;
using transfer::DataConnectionOf;
using transfer::DataDirection;

constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;

// A Linux text of LF lines of varying length with tabs, about bytes long.
std::string LfText(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    text += std::string(static_cast<std::size_t>(line % 5), '\t');
    text += std::string(static_cast<std::size_t>(1 + (line * 37) % 120),
                        static_cast<char>('A' + line % 26));
    text += "\n";
  }
  return text;
}

// A text of CR LF lines of varying length, about bytes long.
std::string CrLfText(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    text += std::string(static_cast<std::size_t>(1 + (line * 37) % 120),
                        static_cast<char>('A' + line % 26));
    text += "\r\n";
  }
  return text;
}

// Writes bytes at offset into path, making a sparse file of length offset + bytes.
void WriteAt(const std::filesystem::path& path, std::int64_t offset, const std::string& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string ReadAt(const std::filesystem::path& path, std::int64_t offset, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Whether any descriptor of this process names path.
bool IsOpenInProcess(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError) == wanted) return true;
  }
  return false;
}

TEST_F(DataTest, ImageRetrievalIsByteExactAtEveryBlockEdge) {
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192 + 808, 3 << 20};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = SampleBytes(size);
    WriteFileBytes(PathOf("a.bin"), content);
    std::string closing;
    EXPECT_EQ(RetrievePassive(PathOf("a.bin"), 0, false, &closing), content);
    EXPECT_EQ(closing, kTransferComplete);
    EXPECT_EQ(BytesTransferred(), static_cast<LONG>(size));
  }
}

TEST_F(DataTest, EmptyFileEndsWithAnOrderlyCloseForAClientThatConnectedFirst) {
  WriteFileBytes(PathOf("empty.bin"), "");
  client = ConnectLoggedIn();
  LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  // Attached before the server took the connection from its listening socket.
  ASSERT_EQ(
      AttachTransfer(*Control(), PathOf("empty.bin").string(), 0, DataDirection::ToClient, false),
      HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  // The end of the stream, not a reset of a connection that was never taken.
  EXPECT_TRUE(EndsInOrder(data));
}

// The send starts on a write notification, never inside the call that attaches it: even
// an empty file whose client is already connected and taken ends only once the loop runs.
TEST_F(DataTest, AttachedSendStartsOnTheNextWriteNotificationNeverInsideTheAttach) {
  WriteFileBytes(PathOf("empty.bin"), "");
  WriteFileBytes(PathOf("a.bin"), "abc");
  client = ConnectLoggedIn();
  for (const char* name : {"empty.bin", "a.bin"}) {
    SCOPED_TRACE(name);
    LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
    ASSERT_TRUE(data.IsOpen());
    ASSERT_TRUE(PumpUntil([] { return !DataConnectionOf(*Control())->isListening; }, kWaitMs));
    ASSERT_EQ(AttachTransfer(*Control(), PathOf(name).string(), 0, DataDirection::ToClient, false),
              HandlerResult::Done);
    ASSERT_NE(Control()->dataConn, nullptr) << "the transfer is still attached";
    EXPECT_EQ(DataConnectionOf(*Control())->filePosition, 0) << "nothing was sent yet";
    EXPECT_EQ(client->ReadLine(), kPassiveOpen);
    EXPECT_EQ(ReadToEnd(data), ReadFileBytes(PathOf(name)));
    EXPECT_EQ(client->ReadLine(), kTransferComplete);
    EXPECT_EQ(Control()->dataConn, nullptr);
  }
}

TEST_F(DataTest, ImageRetrievalByASlowReaderLosesAndRepeatsNothing) {
  const std::string content = SampleBytes(300 * 1024 + 123);
  WriteFileBytes(PathOf("a.bin"), content);
  std::string closing;
  EXPECT_EQ(RetrievePassive(PathOf("a.bin"), 0, false, &closing, true), content);
  EXPECT_EQ(closing, kTransferComplete);
}

TEST_F(DataTest, ImageRetrievalGoesOnFromTheStartPosition) {
  const std::string content = SampleBytes(8192 + 808);
  WriteFileBytes(PathOf("a.bin"), content);
  std::string closing;
  EXPECT_EQ(RetrievePassive(PathOf("a.bin"), static_cast<std::int64_t>(content.size()) - 100, false,
                            &closing),
            content.substr(content.size() - 100));
  EXPECT_EQ(closing, kTransferComplete);
  EXPECT_EQ(BytesTransferred(), static_cast<LONG>(content.size()));
  // A start at or past the end sends nothing and still succeeds.
  EXPECT_EQ(RetrievePassive(PathOf("a.bin"), static_cast<std::int64_t>(content.size()) + 5, false,
                            &closing),
            "");
  EXPECT_EQ(closing, kTransferComplete);
}

TEST_F(DataTest, AsciiRetrievalConvertsByTheRule) {
  struct Case {
    const char* name;
    std::string content;
    bool isSlow;
  };
  const Case cases[] = {
      {"tab and bare LF", "a\tb\r\nc\n", false},
      {"an LF as the 1000th byte", std::string(999, 'q') + "\ntail\r\n" + std::string(1500, 'r'),
       false},
      {"a CR LF across the chunk edge", std::string(999, 'q') + "\r\n\n" + std::string(1500, 'r'),
       false},
      {"CR LF text, taken in part by a slow reader", CrLfText(600 * 1024), true},
      {"LF text, taken in part by a slow reader", LfText(600 * 1024), true},
      {"all 256 byte values", SampleBytes(20000), false},
      {"LF text over several bounded runs", LfText(3 << 19), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(PathOf("a.txt"), c.content);
    std::string closing;
    EXPECT_EQ(RetrievePassive(PathOf("a.txt"), 0, true, &closing, c.isSlow), SentForm(c.content));
    EXPECT_EQ(closing, kTransferComplete);
  }
  EXPECT_EQ(SentForm("a\tb\r\nc\n"), "a\tb\r\nc\r\n");
}

TEST_F(DataTest, AsciiRetrievalCountsTheStartPositionInFileBytes) {
  WriteFileBytes(PathOf("a.txt"), "\t\t\tab\ncd");
  std::string closing;
  EXPECT_EQ(RetrievePassive(PathOf("a.txt"), 4, true, &closing), "b\r\ncd");
  EXPECT_EQ(BytesTransferred(), 8);
  // A restart between the CR and the LF of a file's CR LF sends the LF alone, as the
  // whole retrieval would have sent it.
  WriteFileBytes(PathOf("b.txt"), "ab\r\ncd\n");
  EXPECT_EQ(RetrievePassive(PathOf("b.txt"), 3, true, &closing), "\ncd\r\n");
  EXPECT_EQ(closing, kTransferComplete);
  EXPECT_EQ(RetrievePassive(PathOf("b.txt"), 6, true, &closing), "\r\n");
}

TEST_F(DataTest, ImageStoreWritesFromTheStartPosition) {
  const std::string content = SampleBytes(200000);
  WriteFileBytes(PathOf("new.bin"), "");
  EXPECT_EQ(StorePassive(PathOf("new.bin"), 0, false, content), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("new.bin")), content);
  EXPECT_EQ(BytesTransferred(), static_cast<LONG>(content.size()));

  // As a store after REST 5 leaves a 10-byte file: cut to 5, then written on.
  WriteFileBytes(PathOf("kept.bin"), "01234");
  EXPECT_EQ(StorePassive(PathOf("kept.bin"), 5, false, "abc"), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("kept.bin")), "01234abc");
  EXPECT_EQ(BytesTransferred(), 8);
}

TEST_F(DataTest, AsciiStoreConvertsByTheRule) {
  struct Case {
    const char* name;
    std::string sent;
  };
  const Case cases[] = {
      {"CR LF and a bare LF", "x\r\ny\n"},
      {"tabs and a lone CR kept", "\ta\rb\t\r\n"},
      {"all 256 byte values", SampleBytes(5000)},
      {"a long CR LF text", CrLfText(100 * 1024)},
      {"a lone CR last", "end\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(PathOf("a.txt"), "");
    EXPECT_EQ(StorePassive(PathOf("a.txt"), 0, true, c.sent), kTransferComplete);
    EXPECT_EQ(ReadFileBytes(PathOf("a.txt")), StoredForm(c.sent));
  }
  EXPECT_EQ(StoredForm("\ta\rb\t\r\n"), "\ta\rb\t\n");
}

TEST_F(DataTest, AsciiStoreHoldsACarriageReturnThatEndsAReceive) {
  client = ConnectLoggedIn();
  const std::uint16_t dataPort = Pasv(*client);
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  WriteFileBytes(PathOf("a.txt"), "");
  Control()->transferMode.asciiMode = true;
  ASSERT_EQ(AttachTransfer(*Control(), PathOf("a.txt").string(), 0, DataDirection::FromClient,
                           false),
            HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  // Each piece is received on its own: the next goes out once the file shows the last.
  struct Piece {
    const char* bytes;
    std::size_t fileBytes;  // what the file holds once the piece was received
  };
  const Piece pieces[] = {{"abc\r", 3}, {"\ndef\r", 7}, {"\r", 8}, {"x\r", 10}};
  for (const Piece& piece : pieces) {
    SCOPED_TRACE(piece.bytes);
    ASSERT_TRUE(data.Send(piece.bytes, kWaitMs));
    EXPECT_TRUE(PumpUntil([&] { return ReadFileBytes(PathOf("a.txt")).size() >= piece.fileBytes; },
                          kWaitMs));
  }
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  // The CR before the close was a lone one and is written at the end.
  EXPECT_EQ(ReadFileBytes(PathOf("a.txt")), "abc\ndef\r\rx\r");
}

TEST_F(DataTest, FileThatCannotBeOpenedEndsTheTransferAsIncomplete) {
  std::string closing;
  EXPECT_EQ(RetrievePassive(PathOf("missing.bin"), 0, false, &closing), "");
  EXPECT_EQ(closing, kTransferIncomplete);
  EXPECT_EQ(RetrievePassive(PathOf("missing.txt"), 0, true, &closing), "");
  EXPECT_EQ(closing, kTransferIncomplete);
  // A store whose file vanished reports the failure instead of success.
  EXPECT_EQ(StorePassive(PathOf("missing.out"), 0, false, "data"), kTransferIncomplete);
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.out")));
}

TEST_F(DataTest, PositionsPastFourGiBInSparseFiles) {
  const std::string tail = SampleBytes(1000);
  WriteFileBytes(PathOf("huge.bin"), "");
  std::filesystem::resize_file(PathOf("huge.bin"), static_cast<std::uintmax_t>(kFourGiB));
  WriteAt(PathOf("huge.bin"), kFourGiB, tail);
  std::string closing;
  EXPECT_EQ(RetrievePassive(PathOf("huge.bin"), kFourGiB + 100, false, &closing), tail.substr(100));
  EXPECT_EQ(closing, kTransferComplete);
  // The host's 32-bit property stops at its largest value.
  EXPECT_EQ(BytesTransferred(), std::numeric_limits<LONG>::max());

  WriteFileBytes(PathOf("store.bin"), "");
  EXPECT_EQ(StorePassive(PathOf("store.bin"), kFourGiB + kFourGiB / 4, false, tail),
            kTransferComplete);
  EXPECT_EQ(std::filesystem::file_size(PathOf("store.bin")),
            static_cast<std::uintmax_t>(kFourGiB + kFourGiB / 4) + tail.size());
  EXPECT_EQ(ReadAt(PathOf("store.bin"), kFourGiB + kFourGiB / 4, tail.size()), tail);
}

TEST_F(DataTest, RunningSendStampsBothConnectionsAndHoldsNoFileBetweenRuns) {
  WriteFileBytes(PathOf("big.bin"), SampleBytes(kLargeFileBytes));
  client = ConnectLoggedIn();
  LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs, 4096);
  ASSERT_TRUE(data.IsOpen());
  ASSERT_EQ(
      AttachTransfer(*Control(), PathOf("big.bin").string(), 0, DataDirection::ToClient, false),
      HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  ASSERT_TRUE(PumpUntil(
      [] {
        const transfer::DataConnection* const dataConnection = DataConnectionOf(*Control());
        return dataConnection != nullptr && dataConnection->transferBytesOut > 0;
      },
      kWaitMs));
  EXPECT_FALSE(IsOpenInProcess(PathOf("big.bin")));

  // A second back: old enough to tell from a fresh stamp, young enough for the time-out.
  const std::uint32_t kStale = msgloop::GetTickCount() - 1000;
  Control()->lastActivity = kStale;
  Control()->dataConn->lastActivity = kStale;
  const std::int64_t before = DataConnectionOf(*Control())->transferBytesOut;
  ASSERT_TRUE(PumpUntil(
      [&] {
        (void)data.ReadSome(0, 4096);
        const transfer::DataConnection* const dataConnection = DataConnectionOf(*Control());
        return dataConnection != nullptr && dataConnection->transferBytesOut > before;
      },
      kWaitMs));
  EXPECT_NE(Control()->lastActivity, kStale);
  EXPECT_NE(Control()->dataConn->lastActivity, kStale);
  EXPECT_FALSE(IsOpenInProcess(PathOf("big.bin")));
  // The user object follows the position after every block.
  EXPECT_EQ(BytesTransferred(), DataConnectionOf(*Control())->filePosition);
}

TEST_F(DataTest, RunningStoreStampsBothConnections) {
  WriteFileBytes(PathOf("in.bin"), "");
  client = ConnectLoggedIn();
  LoopbackPeer data = LoopbackPeer::Connect(Pasv(*client), kWaitMs);
  ASSERT_TRUE(data.IsOpen());
  ASSERT_EQ(
      AttachTransfer(*Control(), PathOf("in.bin").string(), 0, DataDirection::FromClient, false),
      HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  // A second back: old enough to tell from a fresh stamp, young enough for the time-out.
  const std::uint32_t kStale = msgloop::GetTickCount() - 1000;
  Control()->lastActivity = kStale;
  Control()->dataConn->lastActivity = kStale;
  ASSERT_TRUE(data.Send("some bytes", kWaitMs));
  ASSERT_TRUE(PumpUntil(
      [] {
        const transfer::DataConnection* const dataConnection = DataConnectionOf(*Control());
        return dataConnection != nullptr && dataConnection->transferBytesIn == 10;
      },
      kWaitMs));
  EXPECT_NE(Control()->lastActivity, kStale);
  EXPECT_NE(Control()->dataConn->lastActivity, kStale);
  EXPECT_FALSE(IsOpenInProcess(PathOf("in.bin")));
  data.Close();
  EXPECT_EQ(client->ReadLine(), kTransferComplete);
  EXPECT_EQ(ReadFileBytes(PathOf("in.bin")), "some bytes");
}

}  // namespace
}  // namespace ondrel::test
