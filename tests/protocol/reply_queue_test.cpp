// tests/protocol/reply_queue_test.cpp: the bound on a control connection's reply queue
// over loopback. A client that pipelines lines and reads nothing pauses the line reader
// once the queue passes its limit; reading the replies restarts it, and every reply
// comes once and in order. A client that closes while the reader is paused leaves the
// loop idle. The clients are non-blocking sockets driven between pumps of the loop.
#include "protocol/output_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "server/limits.h"
#include "tests/support/engine_harness.h"

namespace ondrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHelpReplyLines = 6;
// The most the queue may hold: its limit and the replies of the one line read before
// the reader noticed.
constexpr std::size_t kQueueBound = server::kMaxQueuedReplyBytes + server::kReplyBufferBytes;

// The client side of a pipelining client: it writes what its socket takes of the lines
// and reads what has arrived, never waiting, so the test thread pumps the server between
// the calls.
class Pipeliner {
 public:
  Pipeliner(LoopbackPeer& peer, std::string lines) : peer_(peer), lines_(std::move(lines)) {}

  // Writes what the socket takes of the lines not yet sent; true when it took any.
  bool SendSome() {
    const std::size_t taken = peer_.SendAvailable(std::string_view(lines_).substr(sent_));
    sent_ += taken;
    return taken > 0;
  }
  // What has arrived, empty when nothing has.
  std::string ReadSome() { return peer_.ReadSome(0); }
  bool IsAllSent() const { return sent_ == lines_.size(); }

 private:
  LoopbackPeer& peer_;
  std::string lines_;
  std::size_t sent_ = 0;
};

// Compares arriving bytes with the expected replies, one reply at a time.
class ReplyStream {
 public:
  ReplyStream(std::function<std::string(int)> expected, int count) : expected_(std::move(expected)), count_(count) {}

  // Takes bytes; false once a reply differs from the one expected at its place.
  bool Take(std::string_view bytes) {
    pending_.append(bytes);
    while (matched_ < count_) {
      const std::string next = expected_(matched_);
      if (pending_.size() < next.size()) return pending_ == next.substr(0, pending_.size());
      if (pending_.compare(0, next.size(), next) != 0) return false;
      pending_.erase(0, next.size());
      ++matched_;
    }
    return pending_.empty();
  }
  int Matched() const { return matched_; }
  bool IsComplete() const { return matched_ == count_ && pending_.empty(); }

 private:
  std::function<std::string(int)> expected_;
  int count_;
  int matched_ = 0;
  std::string pending_;
};

class ReplyQueueTest : public EngineHarness<SilentEvents> {
 protected:
  // A client that has read the greeting and the server's reply to HELP as this engine
  // words it. Both ends' socket buffers are small, as with a slow client far away, so
  // replies queue in the server early instead of in the kernel.
  std::unique_ptr<LineClient> ConnectSlowReader(std::string& helpReply) {
    auto client = std::make_unique<LineClient>(port, kSocketBufferBytes);
    EXPECT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
    protocol::CFtpConnection* const connection = ConnectionAt(1);
    EXPECT_NE(connection, nullptr);
    if (connection == nullptr) return client;
    const int sendBufferBytes = kSocketBufferBytes;
    EXPECT_EQ(winsock::setsockopt(connection->SocketHandle(), winsock::SOL_SOCKET, winsock::SO_SNDBUF,
                                  reinterpret_cast<const char*>(&sendBufferBytes), sizeof sendBufferBytes),
              0);
    EXPECT_TRUE(client->Send("HELP\r\n"));
    for (int i = 0; i < kHelpReplyLines; ++i) helpReply += client->ReadLine();
    return client;
  }

  static constexpr int kSocketBufferBytes = 4096;
};

TEST(OutputQueue, CountsTheBytesItHoldsAcrossPartialSends) {
  protocol::OutputQueue queue;
  EXPECT_TRUE(queue.IsEmpty());
  queue.Push("200 a\r\n");
  queue.Push("211 bc\r\n");
  EXPECT_EQ(queue.QueuedBytes(), 15u);
  queue.DropSent(3);
  EXPECT_EQ(queue.Front(), " a\r\n");
  EXPECT_EQ(queue.QueuedBytes(), 12u);
  queue.DropSent(4);
  EXPECT_EQ(queue.PieceCount(), 1u);
  EXPECT_EQ(queue.Front(), "211 bc\r\n");
  queue.DropSent(8);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.QueuedBytes(), 0u);
  queue.Push("x");
  queue.Clear();
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.QueuedBytes(), 0u);
}

TEST_F(ReplyQueueTest, AClientThatReadsNothingPausesTheReaderAndLosesNoReply) {
  constexpr int kLineCount = 200'000;
  std::string helpReply;
  auto client = ConnectSlowReader(helpReply);
  protocol::CFtpConnection* const connection = ConnectionAt(1);
  ASSERT_NE(connection, nullptr);
  // HELP, the largest reply to the smallest line, and numbered lines whose replies
  // quote them, so that a lost or reordered reply shows.
  const auto lineAt = [](int i) { return i % 2 == 0 ? std::string("HELP") : "Z" + std::to_string(i); };
  const auto replyAt = [&](int i) {
    return i % 2 == 0 ? helpReply : "500 '" + lineAt(i) + "': command not understood.\r\n";
  };
  std::string lines;
  for (int i = 0; i < kLineCount; ++i) lines += lineAt(i) + "\r\n";
  Pipeliner pipeliner(client->Peer(), std::move(lines));

  // The client writes until neither it nor the server can go on.
  std::size_t mostQueued = 0;
  int quietRounds = 0;
  const Clock::time_point floodEnd = Clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 1'000'000 && quietRounds < 50 && Clock::now() < floodEnd; ++round) {
    const bool didSend = pipeliner.SendSome();
    const int dispatched = msgloop::PumpMessages(didSend ? 0 : 2);
    mostQueued = std::max(mostQueued, connection->replies.outputQueue.QueuedBytes());
    quietRounds = didSend || dispatched > 0 ? 0 : quietRounds + 1;
  }
  EXPECT_LE(mostQueued, kQueueBound) << "the queue grew with the client's lines";
  ASSERT_GT(mostQueued, server::kMaxQueuedReplyBytes) << "the queue never reached its limit";
  EXPECT_TRUE(connection->IsReadingPaused());

  // The client reads: the reader resumes, and every reply comes once, in order.
  ReplyStream stream(replyAt, kLineCount);
  const Clock::time_point readEnd = Clock::now() + std::chrono::seconds(90);
  for (int round = 0; round < 10'000'000 && !stream.IsComplete() && Clock::now() < readEnd; ++round) {
    const bool didSend = pipeliner.SendSome();
    const int dispatched = msgloop::PumpMessages(0);
    const std::string arrived = pipeliner.ReadSome();
    ASSERT_TRUE(stream.Take(arrived)) << "reply " << stream.Matched() << " differs";
    mostQueued = std::max(mostQueued, connection->replies.outputQueue.QueuedBytes());
    if (!didSend && dispatched == 0 && arrived.empty()) (void)msgloop::PumpMessages(1);
  }
  EXPECT_TRUE(pipeliner.IsAllSent());
  EXPECT_TRUE(stream.IsComplete()) << stream.Matched() << " of " << kLineCount << " replies";
  EXPECT_LE(mostQueued, kQueueBound);
  EXPECT_FALSE(connection->IsReadingPaused());
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
}

TEST_F(ReplyQueueTest, AClientThatClosesWhileTheReaderIsPausedLeavesTheLoopIdle) {
  struct Case {
    const char* name;
    std::size_t helpEndBytes;  // 0: the table's own HELP text
    int lineCount;
  };
  const Case kCases[] = {
      // 12 KB of lines: most still wait in the socket's receive buffer at the pause.
      {"lines left in the socket's buffer", 0, 2000},
      // One buffer of lines (170 x 6 bytes), taken whole into the line buffer; longer
      // replies make the queue pass its limit within them.
      {"lines left in the line buffer only", 1000, 170},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.helpEndBytes > 0) {
      ASSERT_TRUE(engine->replies.SetText(FtpReplyIMPLEMENTEDCOMMANDSEND, std::string(c.helpEndBytes, 'v') + "%s"));
    }
    std::string helpReply;
    auto client = ConnectSlowReader(helpReply);
    protocol::CFtpConnection* const connection = ConnectionAt(1);
    ASSERT_NE(connection, nullptr);
    std::string lines;
    for (int i = 0; i < c.lineCount; ++i) lines += "HELP\r\n";
    ASSERT_TRUE(client->Send(lines));
    client->Peer().ShutdownSend();

    // The loop falls idle once the kernel's buffers are full: nothing circles while the
    // lines and the close wait for the client to read.
    int quietRounds = 0;
    for (int round = 0; round < 10'000 && quietRounds < 50; ++round) {
      quietRounds = msgloop::PumpMessages(2) == 0 ? quietRounds + 1 : 0;
    }
    EXPECT_EQ(quietRounds, 50) << "the paused connection keeps the loop busy";
    EXPECT_TRUE(connection->IsReadingPaused());

    // Reading restarts the reader; the lines are answered in order and the close is
    // taken after them, dropping at most what the queue held then.
    Pipeliner reader(client->Peer(), std::string());
    ReplyStream stream([&](int) { return helpReply; }, c.lineCount);
    const Clock::time_point readEnd = Clock::now() + std::chrono::seconds(30);
    for (int round = 0; round < 1'000'000 && LiveCount() > 0 && Clock::now() < readEnd; ++round) {
      (void)msgloop::PumpMessages(1);
      ASSERT_TRUE(stream.Take(reader.ReadSome())) << "reply " << stream.Matched() << " differs";
    }
    EXPECT_EQ(LiveCount(), 0u);
    std::string rest;
    EXPECT_TRUE(client->Peer().WaitForClose(kWaitMs, &rest));
    EXPECT_TRUE(stream.Take(rest));
    const int mostDropped = static_cast<int>((server::kMaxQueuedReplyBytes + helpReply.size()) / helpReply.size()) + 1;
    EXPECT_GE(stream.Matched(), c.lineCount - mostDropped);
  }
}

}  // namespace
}  // namespace ondrel::test
