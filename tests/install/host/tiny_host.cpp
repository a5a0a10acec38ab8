// tiny_host.cpp: the smallest host of an installed Ondrel. It creates the server object
// by its programmatic identifier (the registry names the installed module), serves ROOT
// on the first free loopback port it finds, and reads the server's greeting with a
// socket of its own while it pumps the message loop from its own poll loop. Prints the
// module's path and the greeting; exits 0 when a 220 greeting came, 1 otherwise.
// Usage: tiny_host ROOT
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ondrel/com.h"
#include "ondrel/msgloop.h"
#include "ondrel/ondrel.h"

namespace {

constexpr int kGreetingWaitMs = 10000;

BSTR Text(const std::string& utf8) {
  // ASCII only here: each byte is one UTF-16 unit.
  std::u16string wide(utf8.begin(), utf8.end());
  return SysAllocString(wide.c_str());
}

// Start on the first port below 32768 that listens; 0 when none of a bounded number did.
int StartOnFreePort(IOndrelObj* server) {
  const int first = 21000 + static_cast<int>(getpid() % 8000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = first + attempt * 13 % 10000;
    VARIANT_BOOL listening = VARIANT_FALSE;
    if (FAILED(server->put_Port(static_cast<SHORT>(port))) || FAILED(server->Start(&listening))) {
      return 0;
    }
    if (listening == VARIANT_TRUE) return port;
  }
  return 0;
}

// Connects to 127.0.0.1:port and reads one line, pumping the loop meanwhile.
std::string ReadGreeting(int port) {
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (client < 0) return std::string();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGreetingWaitMs);
  while (line.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd watched[2] = {{OndrelGetMessageLoopFd(), POLLIN, 0}, {client, POLLIN, 0}};
    if (poll(watched, 2, 50) < 0) break;
    if (watched[0].revents & POLLIN) OndrelPumpMessages(0);
    if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char block[512];
      const ssize_t got = recv(client, block, sizeof block, 0);
      if (got <= 0) break;
      line.append(block, static_cast<std::size_t>(got));
    }
  }
  close(client);
  const std::size_t end = line.find("\r\n");
  return end == std::string::npos ? std::string() : line.substr(0, end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tiny_host ROOT\n");
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  int status = 1;
  CLSID clsid{};
  IOndrelObj* server = nullptr;
  if (CLSIDFromProgID(u"Kestova.OndrelObj", &clsid) != S_OK ||
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOndrelObj,
                       reinterpret_cast<void**>(&server)) != S_OK) {
    std::fprintf(stderr, "tiny_host: Kestova.OndrelObj cannot be created\n");
  } else {
    Dl_info module{};
    // The object's function table lies in the module that made it.
    if (dladdr(*reinterpret_cast<void**>(server), &module) != 0) {
      std::printf("module: %s\n", module.dli_fname);
    }
    BSTR root = Text(argv[1]);
    const int port = server->put_RootDirectory(root) == S_OK ? StartOnFreePort(server) : 0;
    SysFreeString(root);
    const std::string greeting = port != 0 ? ReadGreeting(port) : std::string();
    std::printf("greeting: %s\n", greeting.c_str());
    if (greeting.rfind("220 ", 0) == 0) status = 0;
    server->Stop();
    server->Release();
  }
  CoUninitialize();
  return status;
}
