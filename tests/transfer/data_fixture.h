// tests/transfer/data_fixture.h: what the data-connection tests share: a listening engine
// whose clients get the component's own user objects, a logged-in control client, the
// data end of a transfer read or written from the test while the loop is pumped, files in
// a directory of the test's own, and the check at the end that no connection, socket,
// window, timer or object is left. Transfers are attached directly, as the transfer
// commands attach them. Host thread only; every wait pumps the loop with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ondrel/ondrel.h"
#include "protocol/ftp_connection.h"
#include "server/server_engine.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/engine_harness.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"
#include "transfer/data_connection.h"

namespace ondrel::test {

// The closing replies of a transfer.
inline constexpr std::string_view kTransferComplete = "226 Transfer complete.\r\n";
inline constexpr std::string_view kTransferIncomplete = "526 Transfer incomplete\r\n";
inline constexpr std::string_view kPassiveOpen = "150 Data connection open for PASV transfer.\r\n";
inline constexpr std::string_view kActiveOpen =
    "150 Opening ASCII mode data connection for /bin/ls.\r\n";
// A file larger than the socket buffers of a loopback connection can hold, so that its
// transfer is still running while a slow reader holds back.
inline constexpr std::size_t kLargeFileBytes = 24u << 20;
inline constexpr std::string_view kCannotOpen =
    "425 Can't build data connection: Unknown connection.\r\n";

// Pumps until the peer's stream ends, keeping what arrives; a slow reader takes one
// small piece per pump, so the sender keeps meeting a full window.
std::string ReadToEnd(LoopbackPeer& peer, bool isSlow = false, int timeoutMs = 20000);

// Connects to 127.0.0.1:port from the local address source (dotted text), waiting at
// most kWaitMs; an unconnected peer when that failed.
LoopbackPeer ConnectFrom(const char* source, std::uint16_t port);
// Connects to 127.0.0.1:port from 127.0.0.1:sourcePort, with address reuse allowed.
LoopbackPeer ConnectFromPort(std::uint16_t sourcePort, std::uint16_t port);

// The port at the other end of a connected peer.
std::uint16_t RemotePort(const LoopbackPeer& peer);
// Waits for the peer's stream to end and tells whether it ended in order (FIN) rather
// than by a reset.
bool EndsInOrder(LoopbackPeer& peer);

// The port of a 227 reply's numbers; 0 when the reply is not one.
std::uint16_t PassivePort(const std::string& reply);
// The four address numbers of a 227 reply, dotted; "" when the reply is not one.
std::string PassiveHost(const std::string& reply);
// The port of a 229 reply; 0 when the reply is not one.
std::uint16_t ExtendedPassivePort(const std::string& reply);

// The whole content of a file; "" when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);
// Bytes 0..255 repeated, then shuffled by a fixed rule, so offsets are easy to spot.
std::string SampleBytes(std::size_t count);

class DataTest : public EngineHarness<RecordingEvents> {
 protected:
  void SetUp() override;
  void ConfigureEngine(server::ServerEngine& made) override { made.SetIP("127.0.0.1"); }
  void TearDown() override;

  // A client whose control connection has logged in.
  std::unique_ptr<LineClient> ConnectLoggedIn();
  // The control connection of the oldest client.
  static protocol::CFtpConnection* Control() { return ConnectionAt(1); }
  // Sends PASV and returns the announced port (0 after another reply).
  std::uint16_t Pasv(LineClient& client);
  // A file of the test's directory.
  std::filesystem::path PathOf(const std::string& name) const { return directory_ / name; }
  LONG BytesTransferred();

  // Passive retrieval of path from start with the data end already connected (not yet
  // accepted): what the client received, after 150 and the closing reply (closing). A
  // slow client connects and drains as ConnectSlowReader and ReadSlowly do, so that the
  // server's sends are taken in part.
  std::string RetrievePassive(const std::filesystem::path& path, std::int64_t start, bool isAscii,
                              std::string* closing = nullptr, bool isSlow = false);
  // Passive store of bytes into path from start; the closing reply.
  std::string StorePassive(const std::filesystem::path& path, std::int64_t start, bool isAscii,
                           std::string_view bytes);

  std::unique_ptr<LineClient> client;

 private:
  std::filesystem::path directory_;
};

}  // namespace ondrel::test
