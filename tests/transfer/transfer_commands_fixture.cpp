// tests/transfer/transfer_commands_fixture.cpp: the engine fixture of the transfer-command
// tests, the recording event channel, the data end's reader and the test files.
#include "tests/transfer/transfer_commands_fixture.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "automation/component_module.h"
#include "fs/connection_paths.h"
#include "platform/com/bstring.h"
#include "platform/com/text_convert.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "server/live_connection_list.h"
#include "tests/support/pump_until.h"

namespace ondrel::test::transfers {

void TransferEvents::FireDebug(IFtpUser* user, BSTR message) {
  const std::string text = com::BstrToUtf8(message);
  log.push_back("Debug:" + text);
  if (onDebug) onDebug(user, text);
}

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

std::string ReadUntilClosed(LoopbackPeer& peer, int timeoutMs) {
  std::string received;
  (void)PumpUntil(
      [&] {
        for (int reads = 0; reads < 64 && !peer.SawEndOfStream(); ++reads) {
          const std::string got = peer.ReadSome(0);
          if (got.empty()) break;
          received += got;
        }
        return peer.SawEndOfStream();
      },
      timeoutMs);
  return received;
}

std::uint16_t PassivePortOf(const std::string& reply) {
  if (!reply.starts_with("227 ")) return 0;
  const std::size_t open = reply.find('(');
  const std::size_t close = reply.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return 0;
  std::istringstream text(reply.substr(open + 1, close - open - 1));
  unsigned numbers[6] = {};
  for (int index = 0; index < 6; ++index) {
    char comma = ',';
    if (index > 0 && (!(text >> comma) || comma != ',')) return 0;
    if (!(text >> numbers[index])) return 0;
  }
  return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
}

std::string PortCommand(std::uint16_t port) {
  return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
  LONG value = -1;
  EXPECT_EQ((user->*get)(&value), S_OK);
  return value;
}

void TransferTest::SetUp() {
  // The mapping the commands use comes from the file-system layer.
  ASSERT_EQ(protocol::CFtpConnection::realDirectoryMapping, &fs::RealDirectory);
  ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&automation::GetComponentClassObject)));
  objectsAtStart_ = automation::ComponentModuleCounter().Objects();
  socketsAtStart_ = winsock::OpenSocketCount();
  windowsAtStart_ = msgloop::LiveWindowCount();
  timersAtStart_ = msgloop::LiveTimerCount();

  std::random_device random;
  for (int attempt = 0; attempt < 16 && root_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("ondrel-transfers-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) root_ = candidate;
  }
  ASSERT_FALSE(root_.empty());

  engine = std::make_unique<server::ServerEngine>(&events, &protocol::MakeControlConnection);
  engine->Port = 0;
  engine->SetRootDirectory(root_.string() + "/");
  engine->SetIP("127.0.0.1");
  ASSERT_TRUE(engine->Start());
  port = engine->ListeningPort();
  ASSERT_NE(port, 0);
}

void TransferTest::TearDown() {
  engine.reset();
  (void)msgloop::PumpMessages(0);  // drops what is still queued for the destroyed windows
  EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
  EXPECT_EQ(winsock::OpenSocketCount(), socketsAtStart_);
  EXPECT_EQ(msgloop::LiveWindowCount(), windowsAtStart_);
  EXPECT_EQ(msgloop::LiveTimerCount(), timersAtStart_);
  EXPECT_EQ(automation::ComponentModuleCounter().Objects(), objectsAtStart_);
  (void)CoRevokeModuleClassObjects(&automation::GetComponentClassObject);
  std::error_code error;
  if (!root_.empty()) std::filesystem::remove_all(root_, error);
}

std::unique_ptr<LineClient> TransferTest::ConnectLoggedIn() {
  auto client = std::make_unique<LineClient>(port);
  EXPECT_TRUE(client->IsOpen());
  EXPECT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
  EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(client->Command("PASS pw"), "230 User anna logged in.\r\n");
  return client;
}

LoopbackPeer TransferTest::OpenPassive(LineClient& client) {
  const std::uint16_t dataPort = PassivePortOf(client.Command("PASV"));
  EXPECT_NE(dataPort, 0);
  if (dataPort == 0) return LoopbackPeer();
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  EXPECT_TRUE(data.IsOpen());
  return data;
}

bool TransferTest::PrepareActive(LineClient& client, LoopbackListener& listener) {
  return listener.IsOpen() &&
         client.Command(PortCommand(listener.Port())) == "200 PORT command successful\r\n";
}

bool TransferTest::WaitForLiveCount(std::size_t count) {
  return PumpUntil([&] { return server::LiveConnectionList::Current().Count() == count; }, kWaitMs);
}

protocol::CFtpConnection* TransferTest::Control(std::size_t position) {
  const server::LiveEntry* entry = server::LiveConnectionList::Current().At(position);
  return entry == nullptr ? nullptr : dynamic_cast<protocol::CFtpConnection*>(entry->connection);
}

IFtpUser* TransferTest::User(std::size_t position) {
  protocol::CFtpConnection* const connection = Control(position);
  return connection == nullptr ? nullptr : connection->user.Get();
}

}  // namespace ondrel::test::transfers
