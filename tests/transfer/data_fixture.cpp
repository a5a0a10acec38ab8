// tests/transfer/data_fixture.cpp: the shared pieces of the data-connection tests: the
// engine fixture, the data end's readers and writers, reply parsing and test files.
#include "tests/transfer/data_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/com/bstring.h"
#include "tests/support/slow_reader.h"

namespace ondrel::test {

std::string ReadToEnd(LoopbackPeer& peer, bool isSlow, int timeoutMs) {
  std::string received;
  const std::size_t pieceBytes = isSlow ? 1500 : 65536;
  (void)PumpUntil(
      [&] {
        // A slow reader takes one small piece per pump, so the sender keeps meeting a
        // full window; a fast one takes whatever is there.
        const int reads = isSlow ? 1 : 64;
        for (int read = 0; read < reads && !peer.SawEndOfStream(); ++read) {
          const std::string got = peer.ReadSome(0, pieceBytes);
          if (got.empty()) break;
          received += got;
        }
        return peer.SawEndOfStream();
      },
      timeoutMs);
  return received;
}

namespace {

LoopbackPeer ConnectBound(const char* source, std::uint16_t sourcePort, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return LoopbackPeer();
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(sourcePort);
  local.sin_addr.s_addr = ::inet_addr(source);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return LoopbackPeer();
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    pollfd entry{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || ::poll(&entry, 1, kWaitMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return LoopbackPeer();
    }
  }
  return LoopbackPeer(fd);
}

}  // namespace

LoopbackPeer ConnectFrom(const char* source, std::uint16_t port) {
  return ConnectBound(source, 0, port);
}

LoopbackPeer ConnectFromPort(std::uint16_t sourcePort, std::uint16_t port) {
  return ConnectBound("127.0.0.1", sourcePort, port);
}

std::uint16_t RemotePort(const LoopbackPeer& peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(peer.Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool EndsInOrder(LoopbackPeer& peer) {
  pollfd entry{peer.Fd(), POLLIN, 0};
  if (::poll(&entry, 1, kWaitMs) != 1) return false;
  char byte = 0;
  return ::recv(peer.Fd(), &byte, 1, 0) == 0;
}

namespace {

// The six numbers in the parentheses of a 227 reply; false when there are not six.
bool PassiveNumbers(const std::string& reply, unsigned (&numbers)[6]) {
  if (reply.rfind("227 ", 0) != 0) return false;
  const std::size_t open = reply.find('(');
  const std::size_t close = reply.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::istringstream text(reply.substr(open + 1, close - open - 1));
  for (int index = 0; index < 6; ++index) {
    char comma = ',';
    if (index > 0 && (!(text >> comma) || comma != ',')) return false;
    if (!(text >> numbers[index])) return false;
  }
  return true;
}

}  // namespace

std::uint16_t PassivePort(const std::string& reply) {
  unsigned numbers[6] = {};
  if (!PassiveNumbers(reply, numbers)) return 0;
  return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
}

std::string PassiveHost(const std::string& reply) {
  unsigned numbers[6] = {};
  if (!PassiveNumbers(reply, numbers)) return std::string();
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
         std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
}

std::uint16_t ExtendedPassivePort(const std::string& reply) {
  constexpr std::string_view kOpening = "229 Entering Extended Passive Mode (|||";
  if (!reply.starts_with(kOpening)) return 0;
  const std::size_t end = reply.find('|', kOpening.size());
  const std::string digits = reply.substr(kOpening.size(), end - kOpening.size());
  if (end == std::string::npos || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const unsigned long port = std::stoul(digits);
  return port > 65535 ? 0 : static_cast<std::uint16_t>(port);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string SampleBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xffu);
  }
  return bytes;
}

void DataTest::SetUp() {
  std::string made = (std::filesystem::temp_directory_path() / "ondrel-data-XXXXXX").string();
  ASSERT_NE(mkdtemp(made.data()), nullptr);
  directory_ = made;
  EngineHarness::SetUp();
}

void DataTest::TearDown() {
  client.reset();
  EngineHarness::TearDown();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::unique_ptr<LineClient> DataTest::ConnectLoggedIn() {
  auto made = Connect();
  protocol::CFtpConnection* const control = ConnectionAt(LiveCount());
  EXPECT_NE(control, nullptr);
  if (control != nullptr) {
    control->login.loginState = protocol::LoginState::LoggedIn;
    control->login.userState = FtpStateConnected;
  }
  return made;
}

std::uint16_t DataTest::Pasv(LineClient& line) { return PassivePort(line.Command("PASV")); }

LONG DataTest::BytesTransferred() {
  LONG value = -1;
  EXPECT_EQ(Control()->user->get_BytesTransferred(&value), S_OK);
  return value;
}

std::string DataTest::RetrievePassive(const std::filesystem::path& path, std::int64_t start,
                                      bool isAscii, std::string* closing, bool isSlow) {
  if (client == nullptr) client = ConnectLoggedIn();
  const std::uint16_t dataPort = Pasv(*client);
  EXPECT_NE(dataPort, 0);
  LoopbackPeer data =
      isSlow ? ConnectSlowReader(dataPort, kWaitMs) : LoopbackPeer::Connect(dataPort, kWaitMs);
  EXPECT_TRUE(data.IsOpen());
  Control()->transferMode.asciiMode = isAscii;
  EXPECT_EQ(transfer::AttachTransfer(*Control(), path.string(), start,
                                     transfer::DataDirection::ToClient, false),
            protocol::HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  const std::string received = isSlow ? ReadSlowly(data) : ReadToEnd(data);
  const std::string reply = client->ReadLine();
  if (closing != nullptr) *closing = reply;
  return received;
}

std::string DataTest::StorePassive(const std::filesystem::path& path, std::int64_t start,
                                   bool isAscii, std::string_view bytes) {
  if (client == nullptr) client = ConnectLoggedIn();
  const std::uint16_t dataPort = Pasv(*client);
  EXPECT_NE(dataPort, 0);
  LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
  EXPECT_TRUE(data.IsOpen());
  Control()->transferMode.asciiMode = isAscii;
  EXPECT_EQ(transfer::AttachTransfer(*Control(), path.string(), start,
                                     transfer::DataDirection::FromClient, false),
            protocol::HandlerResult::Done);
  EXPECT_EQ(client->ReadLine(), kPassiveOpen);
  // The bytes go out as the server's window allows, the loop pumped in between.
  std::size_t sent = 0;
  EXPECT_TRUE(PumpUntil(
      [&] {
        const ssize_t n = ::send(data.Fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        return sent == bytes.size();
      },
      20000));
  data.Close();
  return client->ReadLine();
}

}  // namespace ondrel::test
