// platform/winsock/startup.cpp: starting and stopping the socket library, the thread's
// last error, and the blocking-call entry points of the old interface, which this library
// keeps only as answers (it never blocks inside a call on the caller's behalf). The
// start-up count is process-wide; the last error and the blocking hook are per thread.
#include "platform/winsock/socket_table.h"

#include <cstring>

namespace ondrel::winsock {
namespace {

thread_local int tLastError = 0;

// Versions are a word of major (low byte) and minor (high byte) number.
constexpr WORD kLowestVersion = 0x0101;   // 1.1
constexpr WORD kHighestVersion = 0x0202;  // 2.2
constexpr u_short kMaxSockets = 32767;
constexpr u_short kMaxDatagramBytes = 65467;

int VersionRank(WORD version) { return (version & 0xff) * 256 + (version >> 8); }

void FillStartupBlock(WSADATA* data, WORD version) {
  std::memset(data, 0, sizeof(*data));
  data->wVersion = version;
  data->wHighVersion = kHighestVersion;
  std::strncpy(data->szDescription, "Ondrel socket library", sizeof(data->szDescription) - 1);
  std::strncpy(data->szSystemStatus, "Running", sizeof(data->szSystemStatus) - 1);
  data->iMaxSockets = kMaxSockets;
  data->iMaxUdpDg = kMaxDatagramBytes;
  data->lpVendorInfo = 0;
}

// The hook the library starts with; it is never called, as no call blocks in a hook loop.
void DefaultBlockingHook() {}

thread_local module::FARPROC tBlockingHook = &DefaultBlockingHook;

}  // namespace

int WSAStartup(WORD requestedVersion, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  if (VersionRank(requestedVersion) < VersionRank(kLowestVersion)) {
    FillStartupBlock(data, kLowestVersion);
    return WSAVERNOTSUPPORTED;
  }
  const WORD granted =
      VersionRank(requestedVersion) > VersionRank(kHighestVersion) ? kHighestVersion : requestedVersion;
  FillStartupBlock(data, granted);
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  ++table.startupCount;
  return 0;
}

int WSACleanup() {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  if (!RequireStarted(table)) return SOCKET_ERROR;
  --table.startupCount;
  return 0;
}

int StartupCount() {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  return table.startupCount;
}

int WSAGetLastError() { return tLastError; }

void WSASetLastError(int error) { tLastError = error; }

BOOL WSAIsBlocking() { return 0; }

int WSACancelBlockingCall() {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  if (!RequireStarted(table)) return SOCKET_ERROR;
  return Fail(WSAEINVAL, SOCKET_ERROR);  // there is never a blocking call to cancel
}

module::FARPROC WSASetBlockingHook(module::FARPROC hook) {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  if (!RequireStarted(table)) return nullptr;
  if (hook == nullptr) return Fail(WSAEFAULT, module::FARPROC{nullptr});
  const module::FARPROC previous = tBlockingHook;
  tBlockingHook = hook;
  return previous;
}

int WSAUnhookBlockingHook() {
  SocketTable& table = SocketTable::Instance();
  const std::lock_guard<std::mutex> lock(table.Mutex());
  if (!RequireStarted(table)) return SOCKET_ERROR;
  tBlockingHook = &DefaultBlockingHook;
  return 0;
}

}  // namespace ondrel::winsock
