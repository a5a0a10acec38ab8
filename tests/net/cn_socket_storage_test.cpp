// tests/net/cn_socket_storage_test.cpp: the receive buffer's storage over real loopback
// connections: none while nothing waits, a quiet socket's recv kept to a few KiB, a
// burst read in large pieces after that, every byte delivered once and in order.
#include "net/cn_socket.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/net_limits.h"
#include "tests/net/socket_test_support.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

using StorageTest = ConnectedTest;

// What one read notification found buffered, and what was held after the owner read.
struct Piece {
  std::int32_t buffered;
  std::int32_t leftAfterRead;
  std::int32_t storageAfterRead;
};

// Makes socket read up to chunk bytes per notification, noting each piece.
void RecordPieces(TestSocket& socket, std::vector<Piece>& pieces, int chunk) {
  socket.onReceive = [&pieces, chunk](TestSocket& s, int) {
    const std::int32_t buffered = s.RecvCount();
    (void)s.ReadInto(chunk);
    pieces.push_back({buffered, s.RecvCount(), s.RecvStorageBytes()});
  };
}

TEST_F(StorageTest, StorageIsHeldOnlyWhileReceivedBytesWaitToBeRead) {
  Connect();
  EXPECT_EQ(socket->RecvStorageBytes(), 0) << "nothing is made before anything arrives";
  std::vector<Piece> pieces;
  RecordPieces(*socket, pieces, 4);
  const std::string line = "USER anonymous\r\n";
  ASSERT_TRUE(peer.Send(line, kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->received.size() >= line.size(); }, kWaitMs));
  EXPECT_EQ(socket->received, line);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().buffered, static_cast<std::int32_t>(line.size()));
  for (const Piece& piece : pieces) {
    if (piece.leftAfterRead > 0) {
      EXPECT_GE(piece.storageAfterRead, piece.leftAfterRead);
    }
  }
  EXPECT_EQ(pieces.back().leftAfterRead, 0);
  EXPECT_EQ(pieces.back().storageAfterRead, 0) << "an emptied buffer gives its storage back";
  EXPECT_EQ(socket->RecvStorageBytes(), 0);
}

TEST_F(StorageTest, QuietSocketReadsAFewKibThenTheRestOfABurstAtOnce) {
  Connect();
  std::vector<Piece> pieces;
  RecordPieces(*socket, pieces, 1 << 20);
  ASSERT_GT(socket->RecvCapacity(), 3 * kQuietReceiveBytes);
  // On loopback the whole burst waits in the socket once the peer's send returns.
  const std::string burst = Payload(2 * kQuietReceiveBytes + 1000);
  ASSERT_TRUE(peer.Send(burst, kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->received.size() >= burst.size(); }, kWaitMs));
  EXPECT_TRUE(socket->received == burst) << socket->received.size() << " bytes received";
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].buffered, kQuietReceiveBytes);
  EXPECT_EQ(pieces[1].buffered, static_cast<std::int32_t>(burst.size()) - kQuietReceiveBytes);
  EXPECT_EQ(socket->RecvStorageBytes(), 0) << "a recv that did not fill the buffer ends the burst";

  // Quiet again: the next line is read in a quiet piece and gives its storage back.
  const std::string line = "NOOP\r\n";
  ASSERT_TRUE(peer.Send(line, kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return socket->received.size() >= burst.size() + line.size(); }, kWaitMs));
  EXPECT_EQ(socket->received.substr(burst.size()), line);
  EXPECT_EQ(socket->RecvStorageBytes(), 0);
  EXPECT_EQ(socket->RecvCount(), 0);
}

}  // namespace
}  // namespace ondrel::net::test
