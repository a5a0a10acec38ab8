// tests/platform/winsock/transmit_file_test.cpp: TransmitFileRange, the send from a file
// descriptor: the exact bytes of the range, the file's position untouched, short sends
// and a would-block followed by FD_WRITE under send's rule, the ends of the file and the
// refused arguments, and a connection that is gone (an error, never SIGPIPE). The peer
// is a real loopback socket, made slow to drain where a test needs the socket to fill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/platform/winsock/winsock_fixture.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::winsock::test {
namespace {

using ondrel::test::LoopbackPeer;

// A temporary file holding bytes that differ from block to block, removed at the end.
class PatternFile {
 public:
  explicit PatternFile(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      content_.push_back(static_cast<char>((i * 131 + i / 4096) & 0xff));
    }
    const char* directory = std::getenv("TMPDIR");
    const bool hasDirectory = directory != nullptr && *directory != '\0';
    path_ = std::string(hasDirectory ? directory : "/tmp") + "/transmitXXXXXX";
    fd_ = mkstemp(path_.data());
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(write(fd_, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
    EXPECT_EQ(lseek(fd_, 0, SEEK_SET), 0);
  }
  ~PatternFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  PatternFile(const PatternFile&) = delete;
  PatternFile& operator=(const PatternFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  std::string Range(std::size_t offset, std::size_t count) const {
    return content_.substr(offset, count);
  }
  std::size_t Size() const { return content_.size(); }

 private:
  std::string content_;
  std::string path_;
  int fd_ = -1;
};

class TransmitFile : public WinsockTest {
 protected:
  // A connection accepted from a fresh loopback peer, chosen for FD_WRITE and FD_CLOSE,
  // whose first FD_WRITE (it is established) has been delivered.
  SOCKET AcceptPeer(int peerReceiveBufferBytes = 0, int sendBufferBytes = 0) {
    const SOCKET listener = MakeListener();
    peer = LoopbackPeer::Connect(PortOf(listener), kWaitMs, peerReceiveBufferBytes);
    EXPECT_TRUE(peer.IsOpen());
    const SOCKET accepted = AcceptWaiting(listener);
    Close(listener);
    if (sendBufferBytes > 0) {
      const char* value = reinterpret_cast<const char*>(&sendBufferBytes);
      EXPECT_EQ(setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, value, sizeof sendBufferBytes), 0);
    }
    EXPECT_EQ(WSAAsyncSelect(accepted, sink.Window(), kNotifyMessage, FD_WRITE | FD_CLOSE), 0);
    EXPECT_TRUE(sink.WaitFor(accepted, FD_WRITE, 1));
    return accepted;
  }

  LoopbackPeer peer;
};

TEST_F(TransmitFile, SendsExactlyTheRangeAndLeavesTheFilePositionAlone) {
  const PatternFile file(100000);
  const SOCKET s = AcceptPeer();
  const std::size_t offset = 1000;
  const std::size_t count = 50000;
  std::size_t sent = 0;
  std::string received;
  for (int calls = 0; calls < 1000 && sent < count; ++calls) {
    const int taken = TransmitFileRange(s, file.Fd(), static_cast<std::int64_t>(offset + sent),
                                        static_cast<int>(count - sent));
    if (taken == SOCKET_ERROR) {
      ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
      received += peer.ReadExactly(sent - received.size(), kWaitMs);
      continue;
    }
    sent += static_cast<std::size_t>(taken);
  }
  ASSERT_EQ(sent, count);
  received += peer.ReadExactly(count - received.size(), kWaitMs);
  EXPECT_TRUE(received == file.Range(offset, count));
  EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), 0) << "the file's own position is not moved";
}

TEST_F(TransmitFile, ShortSendsThenWouldBlockThenWriteOnceDrained) {
  const PatternFile file(4 * 1024 * 1024);
  const SOCKET s = AcceptPeer(4096, 16384);
  std::size_t sent = 0;
  std::string received;
  bool sawShortSend = false;
  int blocks = 0;
  for (int calls = 0; calls < 100000 && sent < file.Size(); ++calls) {
    const int wanted = static_cast<int>(std::min<std::size_t>(file.Size() - sent, 1 << 20));
    const int taken = TransmitFileRange(s, file.Fd(), static_cast<std::int64_t>(sent), wanted);
    if (taken != SOCKET_ERROR) {
      if (taken < wanted) sawShortSend = true;
      sent += static_cast<std::size_t>(taken);
      continue;
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ++blocks;
    if (blocks == 1) {
      // Nothing has drained yet: the armed FD_WRITE stays quiet and nothing wakes the loop.
      const int wakes = NotificationWakeCount();
      PumpQuietly();
      EXPECT_EQ(sink.Count(s, FD_WRITE), 1);
      EXPECT_EQ(NotificationWakeCount(), wakes);
    }
    // The peer drains what was sent; sending is possible again and FD_WRITE says so, once.
    received += peer.ReadExactly(sent - received.size(), kWaitMs);
    ASSERT_EQ(received.size(), sent);
    ASSERT_TRUE(sink.WaitFor(s, FD_WRITE, blocks + 1)) << "after would-block number " << blocks;
  }
  ASSERT_EQ(sent, file.Size());
  received += peer.ReadExactly(sent - received.size(), kWaitMs);
  EXPECT_TRUE(received == file.Range(0, file.Size()))
      << "no byte repeated or lost at a short send's edge";
  EXPECT_TRUE(sawShortSend);
  EXPECT_GE(blocks, 2);
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_WRITE), blocks + 1)
      << "one FD_WRITE per would-block, none for a send that took bytes";
}

TEST_F(TransmitFile, EndsOfTheFileAndRefusedArguments) {
  const PatternFile file(5000);
  const int writeOnly = open(file.Path().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  const SOCKET s = AcceptPeer();
  struct Case {
    const char* name;
    int fd;
    std::int64_t offset;
    int count;
    int result;  // SOCKET_ERROR: refused with error
    int error;
  };
  const Case kCases[] = {
      {"the last byte", file.Fd(), 4999, 10, 1, 0},
      {"at the end", file.Fd(), 5000, 10, 0, 0},
      {"past the end", file.Fd(), 1 << 30, 10, 0, 0},
      {"nothing asked", file.Fd(), 0, 0, 0, 0},
      {"negative offset", file.Fd(), -1, 10, SOCKET_ERROR, WSAEINVAL},
      {"negative count", file.Fd(), 0, -1, SOCKET_ERROR, WSAEINVAL},
      {"no descriptor", -1, 0, 10, SOCKET_ERROR, WSAEBADF},
      {"not open for reading", writeOnly, 0, 10, SOCKET_ERROR, WSAEBADF},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WSASetLastError(0);
    EXPECT_EQ(TransmitFileRange(s, c.fd, c.offset, c.count), c.result);
    if (c.result == SOCKET_ERROR) {
      EXPECT_EQ(WSAGetLastError(), c.error);
    }
  }
  EXPECT_EQ(peer.ReadExactly(1, kWaitMs), file.Range(4999, 1));
  PumpQuietly();
  EXPECT_EQ(sink.Count(s, FD_WRITE), 1) << "none of these arms FD_WRITE";
  close(writeOnly);

  const SOCKET datagram = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(datagram, INVALID_SOCKET);
  EXPECT_EQ(TransmitFileRange(datagram, file.Fd(), 0, 10), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
  EXPECT_EQ(closesocket(datagram), 0);
  EXPECT_EQ(TransmitFileRange(datagram, file.Fd(), 0, 10), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

bool IsSigpipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

TEST_F(TransmitFile, AConnectionThatIsGoneFailsWithoutSigpipe) {
  // SIGPIPE keeps its default action (ending the process) for the whole test.
  struct sigaction previous {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGPIPE, &byDefault, &previous), 0);
  const PatternFile file(100000);

  // Shut down for sending by its owner: the kernel answers EPIPE, which raises SIGPIPE.
  const SOCKET shut = AcceptPeer();
  ASSERT_EQ(shutdown(shut, SD_SEND), 0);
  EXPECT_EQ(TransmitFileRange(shut, file.Fd(), 0, 1000), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  EXPECT_FALSE(IsSigpipePending());
  Close(shut);

  // Reset by the peer: the reset is reported, then every further send fails.
  const SOCKET reset = AcceptPeer();
  peer.Reset();
  ASSERT_TRUE(sink.WaitFor(reset, FD_CLOSE, 1));
  EXPECT_EQ(sink.ErrorOf(reset, FD_CLOSE), WSAECONNRESET);
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(TransmitFileRange(reset, file.Fd(), 0, 1000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  }
  EXPECT_FALSE(IsSigpipePending());
  PumpQuietly();
  EXPECT_EQ(sink.Count(reset, FD_CLOSE), 1);
  EXPECT_EQ(sink.Count(reset, FD_WRITE), 1);

  // A caller that blocks SIGPIPE itself keeps its mask, and a SIGPIPE of its own pending.
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeSet, &before), 0);
  ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
  EXPECT_EQ(TransmitFileRange(reset, file.Fd(), 0, 1000), SOCKET_ERROR);
  EXPECT_TRUE(IsSigpipePending()) << "the caller's own SIGPIPE is not taken";
  sigset_t during;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &during), 0);
  EXPECT_EQ(sigismember(&during, SIGPIPE), 1);
  const timespec noWait{0, 0};
  EXPECT_EQ(sigtimedwait(&pipeSet, nullptr, &noWait), SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &previous, nullptr), 0);
}

}  // namespace
}  // namespace ondrel::winsock::test
