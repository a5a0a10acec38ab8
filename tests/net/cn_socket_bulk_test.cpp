// tests/net/cn_socket_bulk_test.cpp: the socket object's bulk paths over real loopback
// connections: a receive that reads past the object's buffer, leaves nothing posted once
// it has emptied the stream and still brings the close after the last byte; a send from
// a file whose short sends and would-blocks lose and repeat nothing; a library without
// the file send.
#include "net/cn_socket.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket_library.h"
#include "net/socket_messages.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "tests/net/socket_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

using ondrel::test::LoopbackListener;
using ondrel::test::LoopbackPeer;

// An unlinked temporary file holding bytes, open for reading.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& bytes) {
    char name[] = "/tmp/ondrel-bulk-XXXXXX";
    fd_ = ::mkstemp(name);
    if (fd_ < 0) return;
    ::unlink(name);
    std::size_t written = 0;
    // Each round writes at least one byte or gives up.
    while (written < bytes.size()) {
      const ssize_t put = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (put <= 0) break;
      written += static_cast<std::size_t>(put);
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

TEST_F(SocketTest, BulkReceiveReadsPastTheBufferPostsNothingOnceEmptiedAndClosesAfterTheLastByte) {
  std::vector<module::ModuleExport> exports = SocketExports();
  ReplaceExport(exports, "getsockopt", reinterpret_cast<module::FARPROC>(&SmallReceiveBuffer));
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  LoopbackListener listener;
  LoopbackPeer peer;
  {
    TestSocket socket;
    ASSERT_TRUE(ConnectToListener(socket, listener, peer, winsock::FD_READ | winsock::FD_CLOSE));
    ASSERT_EQ(socket.RecvCapacity(), 512);
    std::vector<char> buffer(1 << 20);
    int largest = 0;
    std::size_t postedAfterShort = 0;
    std::size_t receivedAtClose = 0;
    socket.onReceive = [&](TestSocket& s, int) {
      // As a pump takes it: until a receive comes back short, at most 8 rounds.
      for (int round = 0; round < 8; ++round) {
        const int got = s.ReceiveBulk(buffer.data(), static_cast<int>(buffer.size()));
        if (got > 0) s.received.append(buffer.data(), static_cast<std::size_t>(got));
        largest = std::max(largest, got);
        if (got < static_cast<int>(buffer.size())) {
          postedAfterShort += msgloop::RemovePostedMessages(s.Window(), WM_SOCKET_MORE_DATA, 0);
          return;
        }
      }
    };
    socket.onClose = [&](TestSocket& s, int) { receivedAtClose = s.received.size(); };
    const std::string payload = Payload(3 << 20);
    std::size_t sent = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
          sent += peer.SendAvailable(std::string_view(payload).substr(sent));
          return sent == payload.size();
        },
        kWaitMs));
    peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return socket.HasSeen(Event::Close); }, kWaitMs));
    EXPECT_TRUE(socket.received == payload) << socket.received.size() << " bytes received";
    EXPECT_GT(largest, socket.RecvCapacity()) << "bytes came straight from the network";
    EXPECT_EQ(postedAfterShort, 0u) << "a short receive emptied the stream: nothing to tell";
    EXPECT_EQ(receivedAtClose, payload.size());
    PumpUntilIdle();
    EXPECT_EQ(socket.Count(Event::Close), 1);
  }
}

using BulkTest = ConnectedTest;

TEST_F(BulkTest, BulkReceiveShorterThanTheBufferedBytesGetsAFurtherNotification) {
  Connect();
  socket->onReceive = [](TestSocket& s, int) {
    char piece[7];
    const int got = s.ReceiveBulk(piece, sizeof piece);
    if (got > 0) s.received.append(piece, static_cast<std::size_t>(got));
  };
  const std::string payload = Payload(100);
  ASSERT_TRUE(peer.Send(payload, kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->received.size() >= payload.size(); }, kWaitMs));
  EXPECT_EQ(socket->received, payload);
  EXPECT_GE(socket->Count(Event::Receive), 15);
  char none[4];
  EXPECT_EQ(socket->ReceiveBulk(none, sizeof none), 0) << "nothing waits";
  EXPECT_EQ(socket->ReceiveBulk(nullptr, 4), 0);
}

TEST_F(BulkTest, FileSendStopsAtAFullSocketAndGoesOnAfterTheWriteNotification) {
  const std::string content = Payload(24 << 20);
  TemporaryFile file(content);
  ASSERT_GE(file.Fd(), 0);
  EXPECT_EQ(socket->SendFileRange(file.Fd(), 0, 10), -1) << "no socket";
  constexpr std::int64_t kStart = 1000;
  std::int64_t position = kStart;
  int wouldBlocks = 0;
  // Sends until the socket refuses or the file is sent; the write notification after a
  // refusal goes on from the position.
  auto sendSome = [&](TestSocket& s, int) {
    for (int round = 0; round < 1000 && position < static_cast<std::int64_t>(content.size()); ++round) {
      const int taken = s.SendFileRange(file.Fd(), position, 256 << 10);
      if (taken < 0) {
        EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
        ++wouldBlocks;
        return;
      }
      ASSERT_GT(taken, 0);
      position += taken;
    }
  };
  socket->onSend = sendSome;
  Connect();  // its write notification starts the sending
  ASSERT_TRUE(PumpUntil([&] { return socket->HasSeen(Event::Send); }, kWaitMs));
  EXPECT_GE(wouldBlocks, 1) << "the peer reads nothing yet, so the socket fills";
  std::string received;
  ASSERT_TRUE(PumpUntil(
      [&] {
        received += peer.ReadSome(0, 1 << 20);
        return received.size() >= content.size() - kStart;
      },
      60000));  // a bound for a loaded machine, not a measure of speed
  EXPECT_TRUE(received == content.substr(kStart)) << received.size() << " bytes received";
  EXPECT_GT(socket->Count(Event::Send), 1) << "each refusal armed a further write notification";
  EXPECT_EQ(socket->SendFileRange(file.Fd(), static_cast<std::int64_t>(content.size()), 10), 0)
      << "at the end of the file";
}

TEST_F(SocketTest, FileSendWithoutTheLibrarysExtensionIsNotSupported) {
  // The standard entry points only, without this library's extension.
  std::vector<module::ModuleExport> exports = SocketExports();
  RemoveExport(exports, "TransmitFileRange");
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  LoopbackListener listener;
  LoopbackPeer peer;
  {
    TestSocket socket;
    ASSERT_TRUE(ConnectToListener(socket, listener, peer, winsock::FD_WRITE | winsock::FD_CLOSE));
    TemporaryFile file("abc");
    EXPECT_EQ(socket.SendFileRange(file.Fd(), 0, 3), -1);
    EXPECT_EQ(LastError(), winsock::WSAEOPNOTSUPP);
    EXPECT_EQ(socket.Send("abc", 3, 0), 3) << "Send still works";
    EXPECT_EQ(peer.ReadExactly(3, kWaitMs), "abc");
  }
}

}  // namespace
}  // namespace ondrel::net::test
