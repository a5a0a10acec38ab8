// tests/transfer/pump_fairness_test.cpp: one transfer does not hold the thread. A large
// retrieval to a reader that drains its data connection as fast as it can (its own
// thread) never makes the socket refuse, so only the pump's own bound lets other
// connections in: a NOOP on a second connection is answered while the retrieval is
// still under way, and the retrieval still ends byte-exact and complete.
#include "tests/transfer/transfer_commands_fixture.h"
// The system's headers follow: their socket macros would clash with the library's names.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/pump_until.h"

namespace ondrel::test::transfers {
namespace {

// Large enough that sending it takes many runs; sparse in image mode, so it costs no disk.
constexpr std::uintmax_t kLargeRetrievalBytes = 256u << 20;

// Reads fd on its own thread until the stream ends or a time bound passes, counting
// the bytes and checking that each is the file's one byte value.
class DrainingReader {
 public:
  DrainingReader(int fd, char expected) : thread_([this, fd, expected] { Run(fd, expected); }) {}
  ~DrainingReader() { thread_.join(); }
  std::uint64_t Bytes() const { return bytes_.load(); }
  bool SawOnlyExpected() const { return !sawOther_.load(); }
  bool HasEnded() const { return hasEnded_.load(); }

 private:
  void Run(int fd, char expected) {
    static char buffer[1 << 20];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      for (ssize_t index = 0; index < got; ++index) {
        if (buffer[index] != expected) sawOther_ = true;
      }
      bytes_ += static_cast<std::uint64_t>(got);
    }
    hasEnded_ = true;
  }

  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<bool> sawOther_{false};
  std::atomic<bool> hasEnded_{false};
  std::thread thread_;
};

TEST_F(TransferTest, OtherConnectionsAreServedWhileALargeRetrievalRuns) {
  struct Case {
    const char* type;
    std::uintmax_t bytes;
    char content;  // every byte of the file; zeros make it sparse
  };
  // ASCII moves its chunks of 1000 bytes more slowly; a smaller file still takes many runs.
  const Case kCases[] = {{"I", kLargeRetrievalBytes, '\0'}, {"A", kLargeRetrievalBytes / 16, 'x'}};
  auto retriever = ConnectLoggedIn();
  auto other = ConnectLoggedIn();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    if (c.content == '\0') {
      std::ofstream(PathOf("huge.bin"), std::ios::binary).close();
      std::filesystem::resize_file(PathOf("huge.bin"), c.bytes);
    } else {
      WriteFileBytes(PathOf("huge.bin"), std::string(static_cast<std::size_t>(c.bytes), c.content));
    }
    EXPECT_FALSE(retriever->Command(std::string("TYPE ") + c.type).empty());
    LoopbackPeer data = OpenPassive(*retriever);
    ASSERT_TRUE(data.IsOpen());
    bool wasUnderWay = false;
    LONG transferredAtReply = 0;
    {
      const DrainingReader reader(data.Fd(), c.content);
      ASSERT_EQ(retriever->Command("RETR huge.bin"), kPassiveOpen);
      ASSERT_TRUE(PumpUntil([] { return CounterOf(User(1), &IFtpUser::get_BytesTransferred) > 0; },
                            kWaitMs));
      EXPECT_EQ(other->Command("NOOP"), "200 NOOP command successful\r\n");
      transferredAtReply = CounterOf(User(1), &IFtpUser::get_BytesTransferred);
      wasUnderWay = Control(1)->dataConn != nullptr;
      EXPECT_EQ(retriever->ReadLine(60000), kTransferComplete);
      EXPECT_TRUE(PumpUntil([&] { return reader.HasEnded(); }, kWaitMs));
      EXPECT_EQ(reader.Bytes(), c.bytes);
      EXPECT_TRUE(reader.SawOnlyExpected());
    }
    // The answer came between two runs of the retrieval, long before its end.
    EXPECT_TRUE(wasUnderWay);
    EXPECT_LT(static_cast<std::uintmax_t>(transferredAtReply), c.bytes);
    EXPECT_EQ(CounterOf(User(1), &IFtpUser::get_BytesTransferred), static_cast<LONG>(c.bytes));
  }
}

}  // namespace
}  // namespace ondrel::test::transfers
