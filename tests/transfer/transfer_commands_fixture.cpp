// tests/transfer/transfer_commands_fixture.cpp: the engine fixture of the transfer-command
// tests, the recording event channel, the PORT command and the test files' pattern.
#include "tests/transfer/transfer_commands_fixture.h"

#include <random>
#include <system_error>

#include "automation/command_wiring.h"
#include "fs/connection_paths.h"
#include "platform/com/bstring.h"
#include "platform/com/text_convert.h"

namespace ondrel::test::transfers {

// The entry is logged before the hook runs, so a hook that reads the log finds its own event
// there.
void TransferEvents::FireDebug(IFtpUser* user, BSTR message) {
  const std::string text = com::BstrToUtf8(message);
  log.push_back("Debug:" + text);
  if (onDebug) onDebug(user, text);
}

// The name is logged before the hook gets the pointer to it, so the entry keeps the name as it was
// raised even if the hook replaces it.
void TransferEvents::FirePutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel,
                                 BSTR* message) {
  log.push_back("PutFile:" + com::BstrToUtf8(*filename));
  if (onPutFile) onPutFile(user, filename, cancel, message);
}

void TransferEvents::FireGetFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel,
                                 BSTR* message) {
  log.push_back("GetFile:" + com::BstrToUtf8(*filename));
  if (onGetFile) onGetFile(user, filename, cancel, message);
}

// An entry reads path|direction|success with both values as numbers: a finished store ends in
// "|0|-1", since VARIANT_TRUE is -1, and a failed one in "|0|0".
void TransferEvents::FireTransferFinished(IFtpUser* user, BSTR filename, FtpDirectionEnum direction,
                                          VARIANT_BOOL successful) {
  log.push_back("TransferFinished:" + com::BstrToUtf8(filename) + "|" + std::to_string(direction) +
                "|" + std::to_string(successful));
  if (onTransferFinished) onTransferFinished(user);
}

std::vector<std::string> TransferEvents::Entries(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string& entry : log) {
    if (entry.starts_with(prefix)) found.push_back(entry);
  }
  return found;
}

std::string PortCommand(std::uint16_t port) {
  // The port goes out as its high and low byte: 50000 gives "195,80", as 195 * 256 + 80 = 50000.
  return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// The same seed gives the same bytes on each run, and a shorter pattern is the start of a longer
// one. Seeds 0 and 1 give the same pattern, because this generator turns a zero state into 1.
std::string PatternBytes(std::size_t count, unsigned seed) {
  std::minstd_rand random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string CurrentFilenameOf(IFtpUser* user) {
  com::BString name;
  EXPECT_EQ(user->get_CurrentFilename(name.Put()), S_OK);
  return name.Utf8();
}

LONG CounterOf(IFtpUser* user, HRESULT (IFtpUser::*get)(LONG*)) {
  // Starts at -1 so that a getter that fails without writing can't pass for a real count of 0.
  LONG value = -1;
  EXPECT_EQ((user->*get)(&value), S_OK);
  return value;
}

void TransferTest::SetUp() {
  // The mapping the commands use comes from the file-system layer.
  ASSERT_EQ(automation::ComponentWiring().services.mapPath, &fs::MapClientPath);
  std::random_device random;
  for (int attempt = 0; attempt < 16 && root_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("ondrel-transfers-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false for a name that already exists, so a directory left by
    // another run is not taken over; the loop then draws a new name.
    if (std::filesystem::create_directory(candidate, error)) root_ = candidate;
  }
  ASSERT_FALSE(root_.empty());
  EngineHarness::SetUp();
}

void TransferTest::ConfigureEngine(server::ServerEngine& made) {
  made.SetRootDirectory(root_.string() + "/");
  made.SetIP("127.0.0.1");
}

void TransferTest::TearDown() {
  EngineHarness::TearDown();
  // With an error code, a failed removal does not throw out of the teardown.
  std::error_code error;
  if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

LoopbackPeer TransferTest::OpenPassive(LineClient& client) {
  const std::uint16_t dataPort = PassivePort(client.Command("PASV"));
  EXPECT_NE(dataPort, 0);
  // An ASSERT can't return a value, so a failure is recorded and a default peer handed back;
  // callers check IsOpen() where they depend on it.
  if (dataPort == 0) return LoopbackPeer();
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  EXPECT_TRUE(data.IsOpen());
  return data;
}

bool TransferTest::PrepareActive(LineClient& client, LoopbackListener& listener) {
  // With a closed listener no PORT is sent at all.
  return listener.IsOpen() &&
         client.Command(PortCommand(listener.Port())) == "200 PORT command successful\r\n";
}

}  // namespace ondrel::test::transfers
