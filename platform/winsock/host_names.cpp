// platform/winsock/host_names.cpp: the local host name and host lookups (by name through
// getaddrinfo, by address through getnameinfo), Internet addresses only. The answer lives
// in a host entry of the calling thread, overwritten by that thread's next lookup. Lookups
// can wait on the system resolver; the library's mutex is not held meanwhile.
#include "platform/winsock/socket_table.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace ondrel::winsock {
namespace {

constexpr std::size_t kHostNameBytes = 256;  // room for the longest host name and its end
constexpr std::size_t kMaxHostAddresses = 16;  // addresses kept from one lookup

// The thread's host entry and the storage its pointers point into.
struct HostEntryStorage {
  std::string name;
  std::vector<std::array<char, 4>> addresses;
  std::vector<char*> addressList;
  char* aliases[1] = {nullptr};
  HOSTENT entry{};
};

thread_local HostEntryStorage tHostEntry;

HOSTENT* PublishHostEntry(const std::string& name, const std::vector<u_long>& addressesNet) {
  HostEntryStorage& storage = tHostEntry;
  storage.name = name;
  storage.addresses.clear();
  for (const u_long address : addressesNet) {
    std::array<char, 4> bytes;
    std::memcpy(bytes.data(), &address, 4);
    storage.addresses.push_back(bytes);
  }
  storage.addressList.clear();
  for (auto& bytes : storage.addresses) storage.addressList.push_back(bytes.data());
  storage.addressList.push_back(nullptr);
  storage.aliases[0] = nullptr;
  storage.entry.h_name = storage.name.data();
  storage.entry.h_aliases = storage.aliases;
  storage.entry.h_addrtype = AF_INET;
  storage.entry.h_length = 4;
  storage.entry.h_addr_list = storage.addressList.data();
  return &storage.entry;
}

bool IsStarted() {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  return RequireStarted(table);
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

// Text that no resolver could answer for is refused here, so it never reaches one.
bool CanBeHostName(const std::string& name) {
  if (name.empty() || name.size() >= kHostNameBytes) return false;
  for (const char c : name) {
    const bool isAllowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_';
    if (!isAllowed) return false;
  }
  // The reserved domain "invalid" never names a host.
  std::string bare = name;
  if (bare.back() == '.') bare.pop_back();
  return !EndsWithNoCase("." + bare, ".invalid");
}

int TranslateLookupError(int result) {
  switch (result) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_AGAIN: return WSATRY_AGAIN;
    default: return WSANO_RECOVERY;
  }
}

std::string LocalHostName() {
  char name[kHostNameBytes] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return std::string(name);
}

}  // namespace

int gethostname(char* name, int nameLength) {
  if (!IsStarted()) return SOCKET_ERROR;
  if (name == nullptr || nameLength <= 0) return Fail(WSAEFAULT, SOCKET_ERROR);
  const std::string local = LocalHostName();
  if (local.empty()) return Fail(WSAENETDOWN, SOCKET_ERROR);
  if (local.size() + 1 > static_cast<std::size_t>(nameLength)) return Fail(WSAEFAULT, SOCKET_ERROR);
  std::memcpy(name, local.c_str(), local.size() + 1);
  return 0;
}

HOSTENT* gethostbyname(const char* name) {
  if (!IsStarted()) return nullptr;
  const std::string wanted = name != nullptr ? std::string(name) : LocalHostName();
  u_long dotted = 0;
  if (ParseDottedQuad(wanted.c_str(), dotted)) return PublishHostEntry(wanted, {dotted});
  if (!CanBeHostName(wanted)) return Fail(WSAHOST_NOT_FOUND, static_cast<HOSTENT*>(nullptr));

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* results = nullptr;
  const int status = ::getaddrinfo(wanted.c_str(), nullptr, &hints, &results);
  if (status != 0) return Fail(TranslateLookupError(status), static_cast<HOSTENT*>(nullptr));

  std::vector<u_long> addresses;
  std::string canonical = wanted;
  for (const addrinfo* item = results; item != nullptr; item = item->ai_next) {
    if (item == results && item->ai_canonname != nullptr) canonical = item->ai_canonname;
    if (item->ai_family != AF_INET || item->ai_addr == nullptr) continue;
    const u_long address = reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr.s_addr;
    if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
    addresses.push_back(address);
    if (addresses.size() == kMaxHostAddresses) break;
  }
  ::freeaddrinfo(results);
  if (addresses.empty()) return Fail(WSANO_DATA, static_cast<HOSTENT*>(nullptr));
  return PublishHostEntry(canonical, addresses);
}

HOSTENT* gethostbyaddr(const char* address, int length, int type) {
  if (!IsStarted()) return nullptr;
  if (address == nullptr) return Fail(WSAEFAULT, static_cast<HOSTENT*>(nullptr));
  if (type != kWsInternet) return Fail(WSAEAFNOSUPPORT, static_cast<HOSTENT*>(nullptr));
  if (length < 4) return Fail(WSAEFAULT, static_cast<HOSTENT*>(nullptr));
  sockaddr_in posixAddress{};
  posixAddress.sin_family = AF_INET;
  std::memcpy(&posixAddress.sin_addr.s_addr, address, 4);
  char name[NI_MAXHOST] = {};
  const int status = ::getnameinfo(reinterpret_cast<const sockaddr*>(&posixAddress), sizeof(posixAddress),
                                   name, sizeof(name), nullptr, 0, NI_NAMEREQD);
  if (status != 0) return Fail(TranslateLookupError(status), static_cast<HOSTENT*>(nullptr));
  return PublishHostEntry(name, {posixAddress.sin_addr.s_addr});
}

}  // namespace ondrel::winsock
