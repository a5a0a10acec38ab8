// tests/support/loopback_peer.h: a small blocking-style TCP peer for tests, built directly
// on POSIX sockets and kept to the loopback (127.0.0.1, or ::1 where a test asks for it). It stands on the other end of a socket the
// code under test owns: it listens, connects, sends, reads, closes or resets. Every call
// that waits takes a time-out in milliseconds and never waits longer. It never touches the
// message loop, so a test pumps the loop itself between peer calls. One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct sockaddr;

namespace ondrel::test {

// One connected stream socket on loopback. Movable, not copyable; closes on destruction.
class LoopbackPeer {
 public:
  LoopbackPeer() = default;
  explicit LoopbackPeer(int fd) : fd_(fd) {}
  LoopbackPeer(LoopbackPeer&& other) noexcept;
  LoopbackPeer& operator=(LoopbackPeer&& other) noexcept;
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer();

  // Connects to 127.0.0.1:port. An unconnected peer (IsOpen false) when the connection
  // is refused or does not complete within timeoutMs. receiveBufferBytes > 0 sets
  // SO_RCVBUF before connecting, so a test can make the peer slow to drain;
  // segmentBytes > 0 sets TCP_MAXSEG, the largest segment the other end may send.
  static LoopbackPeer Connect(std::uint16_t port, int timeoutMs, int receiveBufferBytes = 0,
                              int segmentBytes = 0);
  // Connects to a loopback literal of either family ("127.0.0.1", "::1") and port, under
  // the rules of Connect. Any other address gives an unconnected peer without a connect.
  static LoopbackPeer ConnectTo(const char* address, std::uint16_t port, int timeoutMs);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The local port of this end (host byte order), 0 when not connected.
  std::uint16_t LocalPort() const;

  // Sends all of bytes. False when the connection fails or not everything was taken
  // within timeoutMs.
  bool Send(std::string_view bytes, int timeoutMs);
  // Sends what the socket takes of bytes at once, without waiting; how many bytes that
  // was (0 when it takes none, or on failure).
  std::size_t SendAvailable(std::string_view bytes);
  // Sends bytes in one go as urgent data (MSG_OOB), so that their last byte is the urgent
  // one, as a client's abort or Telnet synch is sent. False unless all were taken at once.
  bool SendUrgent(std::string_view bytes);
  // Waits up to timeoutMs for data and returns what one read gives (at most maxBytes);
  // empty on time-out or at the end of the stream (see SawEndOfStream).
  std::string ReadSome(int timeoutMs, std::size_t maxBytes = 65536);
  // Reads until byteCount bytes came, the stream ended or timeoutMs passed; returns what came.
  std::string ReadExactly(std::size_t byteCount, int timeoutMs);
  // Reads until the text ends with terminator (e.g. "\r\n"), the stream ended or timeoutMs
  // passed; returns what came, terminator included.
  std::string ReadUntil(std::string_view terminator, int timeoutMs);
  // Reads and keeps everything until the peer closes or timeoutMs passes. True when the
  // end of the stream (or a reset) was seen; received holds the bytes, when given.
  bool WaitForClose(int timeoutMs, std::string* received = nullptr);
  // True once a read saw the orderly end of the stream or a reset.
  bool SawEndOfStream() const { return sawEnd_; }

  // Half-closes: sends FIN, keeps reading possible.
  void ShutdownSend();
  // Orderly close (FIN).
  void Close();
  // Abortive close: SO_LINGER with zero time, so the other end sees a reset (RST).
  void Reset();

 private:
  // Connect's work for a system address record of either family.
  static LoopbackPeer ConnectRecord(const sockaddr* address, unsigned addressLength, int timeoutMs,
                                    int receiveBufferBytes, int segmentBytes);
  // One read of at most maxBytes into out after waiting up to timeoutMs; false on
  // time-out, end of stream or error.
  bool ReadOnce(std::string& out, std::size_t maxBytes, int timeoutMs);

  int fd_ = -1;
  bool sawEnd_ = false;
};

// A listening socket on 127.0.0.1 with a port chosen by the system.
class LoopbackListener {
 public:
  // Listens at once; IsOpen false when that failed. receiveBufferBytes > 0 sets SO_RCVBUF
  // on the listening socket, which accepted connections inherit.
  explicit LoopbackListener(int backlog = 8, int receiveBufferBytes = 0);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  bool IsOpen() const { return fd_ >= 0; }
  // The listening port in host byte order.
  std::uint16_t Port() const { return port_; }
  // Takes one waiting connection, waiting at most timeoutMs; an unconnected peer on time-out.
  LoopbackPeer Accept(int timeoutMs);
  void Close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port that nothing listens on (bound, then released), for refused connections.
std::uint16_t UnusedLoopbackPort();

}  // namespace ondrel::test
