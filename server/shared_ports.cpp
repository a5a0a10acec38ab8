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
#include <string_view>
#include <utility>

namespace ondrel::server {
namespace {

// A shared port's key: the port and the address text its listeners bound. Looked up
// through a view, so that leaving a share allocates nothing.
struct ShareKey {
  std::uint16_t port = 0;
  std::string address;
};
struct ShareKeyView {
  std::uint16_t port = 0;
  std::string_view address;
};
struct ShareKeyOrder {
  using is_transparent = void;
  static ShareKeyView View(const ShareKey& key) { return {key.port, key.address}; }
  static ShareKeyView View(const ShareKeyView& key) { return key; }
  template <class Left, class Right>
  bool operator()(const Left& left, const Right& right) const {
    const ShareKeyView a = View(left);
    const ShareKeyView b = View(right);
    return a.port != b.port ? a.port < b.port : a.address < b.address;
  }
};

struct SharedPortTable {
  std::mutex mutex;
  std::map<ShareKey, std::size_t, ShareKeyOrder> listeners;  // shares held, never 0
};

SharedPortTable& Table() {
  static SharedPortTable* const table = new SharedPortTable();
  return *table;
}

bool BindAndListen(net::CNSocket& socket, const char* address, std::uint16_t port, int backlog,
                   bool isJoining) {
  if (isJoining) {
    return socket.SetReusePort() && socket.Bind(port, address) && socket.Listen(backlog);
  }
  return socket.Bind(port, address) && socket.SetReusePort() && socket.Listen(backlog);
}

}  // namespace

PortShare::PortShare(PortShare&& other) noexcept
    : address_(std::move(other.address_)), port_(std::exchange(other.port_, 0)) {}

PortShare& PortShare::operator=(PortShare&& other) noexcept {
  if (this != &other) {
    Leave();
    address_ = std::move(other.address_);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

bool PortShare::Listen(net::CNSocket& socket, const char* address, std::uint16_t port, int backlog,
                       PortShare& share) {
  // A share that still held a port gives it up first: Leave takes the table's lock.
  share.Leave();
  SharedPortTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  const std::string_view addressText = address != nullptr ? address : "";
  const bool isJoining = port != 0 && table.listeners.count(ShareKeyView{port, addressText}) != 0;
  if (!BindAndListen(socket, address, port, backlog, isJoining)) return false;
  std::string boundAddress;
  winsock::u_short bound = 0;
  if (!socket.GetSockName(boundAddress, bound) || bound == 0) return false;
  try {
    std::string kept(addressText);
    ++table.listeners[ShareKey{bound, kept}];
    share.address_ = std::move(kept);
    share.port_ = bound;
    return true;
  } catch (const std::bad_alloc&) {
    net::SetLastError(winsock::WSAENOBUFS);
    return false;
  }
}

std::size_t PortShare::ListenersOf(std::uint16_t port) {
  SharedPortTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  std::size_t count = 0;
  for (const auto& [key, listeners] : table.listeners) {
    if (key.port == port) count += listeners;
  }
  return count;
}

void PortShare::Leave() {
  if (port_ == 0) return;
  SharedPortTable& table = Table();
  {
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.listeners.find(ShareKeyView{port_, address_});
    if (found != table.listeners.end() && --found->second == 0) table.listeners.erase(found);
  }
  port_ = 0;
}

}  // namespace ondrel::server
