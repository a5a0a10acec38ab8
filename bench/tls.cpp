// bench/tls.cpp: the socket object with TLS on, against an OpenSSL client in the same
// thread over loopback. (1) Handshakes per second, full and resumed. (2) Bytes per
// second of a large send to the client and of a large receive from it through
// ReceiveBulk, each beside the same run with TLS off. Both ends share one thread, so the
// figures hold the client's cost too: they compare runs, they are not the server's limit.
// Every phase has a fixed count and a time cap; one line is printed per result. The
// certificate is made by the openssl command in a temporary directory.
// The project's headers come first: the system's socket headers define names such as
// AF_INET as macros, which would clash with the socket library's own constants.
#include "net/cn_socket.h"
#include "net/socket_library.h"
#include "net/tls_context.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
// Last, because it brings in the system's socket headers.
#include "bench/bench_support.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondrel::bench {
namespace {

namespace ws = ondrel::winsock;

constexpr long kEvents = ws::FD_READ | ws::FD_WRITE | ws::FD_CLOSE | ws::FD_CONNECT;
constexpr int kHandshakes = 400;
constexpr std::size_t kTransferBytes = std::size_t{256} << 20;
constexpr int kBlockBytes = 256 * 1024;
constexpr auto kPhaseCap = std::chrono::seconds(30);

struct StartupOwner {
  net::StartupBlock block{};
};

// The server end: hooks for the notifications a benchmark needs.
class BenchSocket : private StartupOwner, public net::CNSocket {
 public:
  BenchSocket() : net::CNSocket(ws::kModuleName, &block) {}
  std::function<void()> onSend, onReceive;
  bool isConnected = false;
  // Goes on sending after the other messages, as a data pump does at its bound.
  void PostFurtherSend() { PostWriteNotification(); }
  bool isClosed = false;

 protected:
  void OnConnect(int error) override { isConnected = error == 0; }
  void OnSend(int) override {
    if (onSend) onSend();
  }
  void OnReceive(int) override {
    if (onReceive) onReceive();
  }
  void OnClose(int) override { isClosed = true; }
};

// A listening POSIX socket on 127.0.0.1 and its port.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// One connection: the server object connected out to the listener, the accepted end
// non-blocking for the client.
struct Pair {
  std::unique_ptr<BenchSocket> server = std::make_unique<BenchSocket>();
  int clientFd = -1;
  ~Pair() {
    server.reset();
    if (clientFd >= 0) close(clientFd);
  }
  bool Open(const Listener& listener) {
    if (!server->CreateUnbound(ws::SOCK_STREAM, kEvents)) return false;
    (void)server->Connect("127.0.0.1", listener.port);
    clientFd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (clientFd < 0) return false;
    // As TLS clients do; the server's end turns it on with TLS.
    const int on = 1;
    (void)setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return PumpUntil([&] { return server->isConnected; }, Clock::now() + std::chrono::seconds(5));
  }
};

// The client's TLS on a pair's descriptor.
struct Client {
  SSL* ssl;
  Client(SSL_CTX* context, int fd, SSL_SESSION* session) : ssl(SSL_new(context)) {
    SSL_set_fd(ssl, fd);
    SSL_set_connect_state(ssl);
    if (session != nullptr) SSL_set_session(ssl, session);
  }
  // The closing alert first: a session whose connection ended without it is not resumed.
  ~Client() {
    (void)SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
  }
  bool Handshake(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      const int result = SSL_do_handshake(ssl);
      if (result == 1) return true;
      const int reason = SSL_get_error(ssl, result);
      if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) return false;
      (void)msgloop::PumpMessages(0);
    }
    return false;
  }
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Handshakes, each on a new connection; resumed ones offer the first one's session.
void MeasureHandshakes(const net::TlsContext& context, SSL_CTX* clientContext, bool isResumed) {
  Listener listener;
  SSL_SESSION* session = nullptr;
  int done = 0;
  int resumedCount = 0;
  const Clock::time_point deadline = Clock::now() + kPhaseCap;
  const Clock::time_point start = Clock::now();
  for (; done < kHandshakes && Clock::now() < deadline; ++done) {
    Pair pair;
    if (!pair.Open(listener) || !pair.server->StartServerTls(context)) break;
    Client client(clientContext, pair.clientFd, isResumed ? session : nullptr);
    if (!client.Handshake(deadline)) break;
    // A byte each way lets the client read its tickets.
    bool isAnswered = false;
    pair.server->onReceive = [&] {
      char byte;
      if (pair.server->Receive(&byte, 1, 0) == 1) isAnswered = pair.server->Send("k", 1, 0) == 1;
    };
    char byte = 'q';
    (void)SSL_write(client.ssl, &byte, 1);
    if (!PumpUntil([&] { return isAnswered; }, deadline)) break;
    while (SSL_read(client.ssl, &byte, 1) <= 0 && Clock::now() < deadline) {
      (void)msgloop::PumpMessages(0);
    }
    if (isResumed && session == nullptr) session = SSL_get1_session(client.ssl);
    if (SSL_session_reused(client.ssl) == 1) ++resumedCount;
    ERR_clear_error();
  }
  SSL_SESSION_free(session);
  const double seconds = Seconds(start);
  std::printf("handshakes: %.0f %s per second (%d in %.2f s, %d resumed)\n", done / seconds,
              isResumed ? "resumed" : "full", done, seconds, resumedCount);
}

// kTransferBytes from the server to the client (isSending) or back, with TLS or without.
void MeasureTransfer(const net::TlsContext* context, SSL_CTX* clientContext, bool isSending) {
  Listener listener;
  Pair pair;
  if (!pair.Open(listener)) return;
  const Clock::time_point deadline = Clock::now() + kPhaseCap;
  std::unique_ptr<Client> client;
  if (context != nullptr) {
    if (!pair.server->StartServerTls(*context)) return;
    client = std::make_unique<Client>(clientContext, pair.clientFd, nullptr);
    if (!client->Handshake(deadline)) return;
  }
  std::vector<char> block(kBlockBytes, 'x');
  std::size_t serverBytes = 0;
  std::size_t clientBytes = 0;
  if (isSending) {
    pair.server->onSend = [&] {
      // Until the socket refuses, a bounded number of blocks per notification.
      for (int round = 0; round < 16 && serverBytes < kTransferBytes; ++round) {
        const int put = pair.server->Send(block.data(), kBlockBytes, 0);
        if (put <= 0) return;
        serverBytes += static_cast<std::size_t>(put);
      }
      if (serverBytes < kTransferBytes) pair.server->PostFurtherSend();
    };
    pair.server->PostFurtherSend();  // the connection's first write notification has passed
  } else {
    pair.server->onReceive = [&] {
      for (int round = 0; round < 16; ++round) {
        const int got = pair.server->ReceiveBulk(block.data(), kBlockBytes);
        if (got > 0) serverBytes += static_cast<std::size_t>(got);
        if (got < kBlockBytes) return;
      }
    };
  }
  std::vector<char> clientBlock(kBlockBytes, 'y');
  const Clock::time_point start = Clock::now();
  // The client's side between pumps: each round moves what its socket allows.
  while ((isSending ? clientBytes : serverBytes) < kTransferBytes && Clock::now() < deadline) {
    for (int round = 0; round < 16 && clientBytes < kTransferBytes; ++round) {
      ssize_t moved = 0;
      if (client != nullptr) {
        moved = isSending ? SSL_read(client->ssl, clientBlock.data(), kBlockBytes)
                          : SSL_write(client->ssl, clientBlock.data(), kBlockBytes);
        if (moved <= 0) ERR_clear_error();
      } else {
        moved = isSending ? recv(pair.clientFd, clientBlock.data(), kBlockBytes, 0)
                          : send(pair.clientFd, clientBlock.data(), kBlockBytes, MSG_NOSIGNAL);
      }
      if (moved <= 0) break;
      clientBytes += static_cast<std::size_t>(moved);
    }
    (void)msgloop::PumpMessages(0);
  }
  const double seconds = Seconds(start);
  const std::size_t moved = isSending ? clientBytes : serverBytes;
  std::printf("%s %s: %.0f MiB/s (%zu MiB in %.2f s)\n", isSending ? "send" : "receive",
              context != nullptr ? "TLS" : "plain", moved / seconds / (1 << 20), moved >> 20,
              seconds);
}

}  // namespace
}  // namespace ondrel::bench

int main() {
  using namespace ondrel;
  char directory[] = "/tmp/ondrel-bench-tls-XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  const std::string certificate = std::string(directory) + "/cert.pem";
  const std::string key = std::string(directory) + "/key.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
      "/CN=bench -keyout " +
      key + " -out " + certificate + " >/dev/null 2>&1";
  net::TlsLoadResult result;
  std::unique_ptr<net::TlsContext> context;
  if (std::system(command.c_str()) == 0)
    context = net::TlsContext::Load({certificate, key}, result);
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  if (context == nullptr) {
    std::fprintf(stderr, "bench-tls: no certificate: %s\n", result.message.c_str());
    return 1;
  }
  SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
  bench::MeasureHandshakes(*context, clientContext, false);
  bench::MeasureHandshakes(*context, clientContext, true);
  for (const bool isSending : {true, false}) {
    bench::MeasureTransfer(nullptr, clientContext, isSending);
    bench::MeasureTransfer(context.get(), clientContext, isSending);
  }
  SSL_CTX_free(clientContext);
  return 0;
}
