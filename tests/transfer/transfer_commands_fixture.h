// tests/transfer/transfer_commands_fixture.h: what the transfer-command tests share: a
// listening engine on loopback whose root is a directory of the test's own, an event
// channel that records GetFile, PutFile, TransferFinished and Debug with their arguments
// and lets a test act inside each, a logged-in line client, the data end of a passive or
// active transfer, and the check at the end that no connection, socket, window, timer
// or object is left. Host thread only; every wait pumps the loop with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/ondrel.h"
#include "protocol/ftp_connection.h"
#include "server/engine_events.h"
#include "server/server_engine.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/engine_harness.h"
#include "tests/support/loopback_peer.h"
#include "tests/transfer/data_fixture.h"

namespace ondrel::test::transfers {

// The opening and closing replies and the data-end helpers (ReadToEnd, PassivePort,
// ReadFileBytes, WriteFileBytes) are those of tests/transfer/data_fixture.h.
inline constexpr std::string_view kAbortedOk = "226 Aborted OK\r\n";
inline constexpr std::string_view kAccessDenied = "550 Access denied\r\n";

// Records the transfer events as lines ("GetFile:<name>", "PutFile:<name>",
// "TransferFinished:<path>|<direction>|<successful>", "Debug:<text>", "UserLogout") and
// runs the test's hook inside each, after it was recorded.
class TransferEvents final : public SilentEvents {
 public:
  std::vector<std::string> log;
  using FileHook =
      std::function<void(IFtpUser*, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message)>;
  FileHook onGetFile;
  FileHook onPutFile;
  std::function<void(IFtpUser*)> onTransferFinished;
  std::function<void(IFtpUser*, const std::string& text)> onDebug;

  void FireUserLogout(IFtpUser*) override { log.emplace_back("UserLogout"); }
  void FireDebug(IFtpUser* user, BSTR message) override;
  void FirePutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override;
  void FireGetFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override;
  void FireTransferFinished(IFtpUser* user, BSTR filename, FtpDirectionEnum direction,
                            VARIANT_BOOL successful) override;

  // The recorded lines that start with prefix.
  std::vector<std::string> Entries(std::string_view prefix) const;
};

// The PORT command that names 127.0.0.1 and port.
std::string PortCommand(std::uint16_t port);

// count bytes of a fixed pseudo-random pattern, so that a shifted or repeated byte shows.
std::string PatternBytes(std::size_t count, unsigned seed = 1);

// The user object's fields as the engine left them.
std::string CurrentFilenameOf(IFtpUser* user);
LONG CounterOf(IFtpUser* user, HRESULT (IFtpUser::*get)(LONG*));

class TransferTest : public EngineHarness<TransferEvents> {
 protected:
  void SetUp() override;
  void ConfigureEngine(server::ServerEngine& made) override;
  void TearDown() override;

  // A client that has logged in; the server's root is Root().
  std::unique_ptr<LineClient> ConnectLoggedIn() { return ConnectAndLogIn(); }
  // PASV on client, then the data end connected to the announced port.
  LoopbackPeer OpenPassive(LineClient& client);
  // PORT naming listener on client; false unless it was answered 200.
  bool PrepareActive(LineClient& client, LoopbackListener& listener);

  static protocol::CFtpConnection* Control(std::size_t position = 1) { return ConnectionAt(position); }
  static IFtpUser* User(std::size_t position = 1) { return UserAt(position); }

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path PathOf(const std::string& name) const { return root_ / name; }

 private:
  std::filesystem::path root_;
};

}  // namespace ondrel::test::transfers
