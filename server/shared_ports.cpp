// server/shared_ports.cpp: the process's table of shared ports and their listener counts.
// A joining socket turns sharing on before its bind; the first one binds without it, so
// the bind fails wherever any socket holds the port, and turns it on before it listens.
// The table lives as long as the process, so a share left during shutdown still finds it.
#include "server/shared_ports.h"

#include "net/socket_library.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace ondrel::server {
namespace {

struct SharedPortTable {
  std::mutex mutex;
  std::map<std::uint16_t, std::size_t> listeners;  // port -> shares held, never 0
};

SharedPortTable& Table() {
  static SharedPortTable* const table = new SharedPortTable();
  return *table;
}

bool BindAndListen(net::CNSocket& socket, std::uint16_t port, int backlog, bool isJoining) {
  if (isJoining) {
    return socket.SetReusePort() && socket.Bind(port, nullptr) && socket.Listen(backlog);
  }
  return socket.Bind(port, nullptr) && socket.SetReusePort() && socket.Listen(backlog);
}

}  // namespace

PortShare::PortShare(PortShare&& other) noexcept : port_(std::exchange(other.port_, 0)) {}

PortShare& PortShare::operator=(PortShare&& other) noexcept {
  if (this != &other) {
    Leave();
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

bool PortShare::Listen(net::CNSocket& socket, std::uint16_t port, int backlog, PortShare& share) {
  SharedPortTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  const bool isJoining = port != 0 && table.listeners.count(port) != 0;
  if (!BindAndListen(socket, port, backlog, isJoining)) return false;
  std::string address;
  winsock::u_short bound = 0;
  if (!socket.GetSockName(address, bound) || bound == 0) return false;
  try {
    ++table.listeners[bound];
  } catch (const std::bad_alloc&) {
    net::SetLastError(winsock::WSAENOBUFS);
    return false;
  }
  share.Leave();
  share.port_ = bound;
  return true;
}

std::size_t PortShare::ListenersOf(std::uint16_t port) {
  SharedPortTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.listeners.find(port);
  return found != table.listeners.end() ? found->second : 0;
}

void PortShare::Leave() {
  if (port_ == 0) return;
  SharedPortTable& table = Table();
  {
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.listeners.find(port_);
    if (found != table.listeners.end() && --found->second == 0) table.listeners.erase(found);
  }
  port_ = 0;
}

}  // namespace ondrel::server
