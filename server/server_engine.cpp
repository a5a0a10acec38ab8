// server/server_engine.cpp: construction, Start, Stop, the accept step and the tick.
// Every walk of the live list works from ids, looking each one up again before use,
// because ending a connection fires UserLogout and the host may then end, or make,
// other connections.
#include "server/server_engine.h"

#include <vector>

#include "net/socket_library.h"
#include "platform/com/text_convert.h"
#include "platform/msgloop/message_loop.h"
#include "server/closing_list.h"
#include "server/limits.h"
#include "server/live_connection_list.h"

namespace ondrel::server {
namespace {

// The engines alive on this thread.
std::size_t& EnginesOfThread() {
  thread_local std::size_t count = 0;
  return count;
}

void TickCallback(msgloop::HWND /*window*/, msgloop::UINT /*message*/, std::uintptr_t /*timerId*/,
                  std::uint32_t tickMs) {
  ServerEngine::Tick(tickMs);
}

template <class Interface>
com::ComPtr<Interface> CreateCollection(const CLSID& clsid, const IID& iid) {
  com::ComPtr<Interface> object;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.PutVoid()))) object = nullptr;
  return object;
}

}  // namespace

ServerEngine::ServerEngine(EngineEvents* eventChannel, const ControlConnectionMaker* maker)
    : events(eventChannel), connectionMaker(maker) {
  ++EnginesOfThread();
  users = CreateCollection<IUsers>(CLSID_CUsers, IID_IUsers);
  virtualFolders = CreateCollection<IVirtualFolders>(CLSID_VirtualFolders, IID_IVirtualFolders);
  IdleTimeoutMs() = kDefaultIdleTimeoutMs;
  TakeDefaultAddress();
}

ServerEngine::~ServerEngine() {
  Stop();
  // With the thread's last engine its ended connections go too, unless a dispatch is
  // still on the stack (the host released the server inside an event): the end of that
  // dispatch frees them. So a host that has released every server holds no connection
  // object, and the module may be unloaded.
  if (--EnginesOfThread() == 0) ClosingList::Current().FreeWhenIdle();
}

void ServerEngine::TakeDefaultAddress() {
  net::StartupBlock block{};
  net::CNSocket probe(winsock::kModuleName, &block);
  std::string name;
  std::string address;
  if (probe.GetLocalHost(name, address) && !address.empty()) SetIP(address);
}

bool ServerEngine::Start() {
  if (Status == 1) return true;
  // A failure reported now is this Start's own, never an earlier one's.
  tlsLoadResult = net::TlsLoadResult{};
  activeTlsMode = 0;
  if (!AreListenSettingsUsable()) {
    net::SetLastError(winsock::WSAEINVAL);
    return false;
  }
  if (!LoadTlsContext()) {
    net::SetLastError(winsock::WSAEINVAL);
    return false;
  }
  listener = std::make_unique<CFtpListenSocket>(*this, &listenerStartupBlock);
  if (!OpenListener()) {
    (void)listener->Close();
    listener.reset();
    tlsContext.reset();  // nothing listens, so no TLS is ready
    return false;
  }
  activeTlsMode = TlsMode;
  Status = 1;
  timerId = msgloop::SetTimer(nullptr, 0, kTickIntervalMs, &TickCallback);
  return true;
}

bool ServerEngine::AreListenSettingsUsable() const {
  // A zero byte would end the address text early, and the address before it be bound.
  if (ListenAddress.find('\0') != std::string::npos) return false;
  return PassivePortMin == 0 || PassivePortMax == 0 || PassivePortMin <= PassivePortMax;
}

bool ServerEngine::LoadTlsContext() {
  // Each start reads the files again, so a renewed certificate is taken by a restart.
  tlsContext.reset();
  if (TlsMode == 0) return true;
  net::TlsSettings settings;
  settings.certificateFile = TlsCertificateFile;
  settings.keyFile = TlsKeyFile;
  settings.minimumVersion = TlsMinimumVersion == 13 ? net::TlsVersion::Tls13 : net::TlsVersion::Tls12;
  std::unique_ptr<net::TlsContext> loaded = net::TlsContext::Load(settings, tlsLoadResult);
  if (loaded == nullptr) return false;
  tlsContext = std::move(loaded);
  return true;
}

bool ServerEngine::OpenListener() {
  // The socket library reads only address literals, so a host name never waits on a lookup.
  // The listener's family follows the literal: every IPv4 address when there is none.
  const char* const address = ListenAddress.empty() ? nullptr : ListenAddress.c_str();
  const int family = address == nullptr ? winsock::AF_INET : listener->LiteralFamily(address);
  if (family == 0 && listener->HasLibrary()) {
    net::SetLastError(winsock::WSAEINVAL);
    return false;
  }
  // Without a library CreateUnbound fails with the library's own error.
  if (!listener->CreateUnbound(winsock::SOCK_STREAM, CFtpListenSocket::kEvents,
                               family == 0 ? winsock::AF_INET : family)) {
    return false;
  }
  // A restarted server binds its port again while connections of the earlier run linger.
  (void)listener->SetReuseAddress();
  if (SharePort == 1) {
    return PortShare::Listen(*listener, address, static_cast<std::uint16_t>(Port), kListenBacklog, portShare);
  }
  return listener->Bind(static_cast<winsock::u_short>(Port), address) && listener->Listen(kListenBacklog);
}

void ServerEngine::Stop() {
  if (Status == 0) return;
  if (listener != nullptr) (void)listener->Close();
  listener.reset();
  portShare.Leave();  // only now that the socket is closed
  Status = 0;
  activeTlsMode = 0;
  if (timerId != 0) (void)msgloop::KillTimer(nullptr, timerId);
  timerId = 0;
  LiveConnectionList& live = LiveConnectionList::Current();
  while (const LiveEntry* oldest = live.At(1)) {
    const std::uint32_t id = oldest->id;
    oldest->connection->Kill();
    // A connection that stayed listed through its own Kill would hold the walk for ever.
    if (live.Find(id) != nullptr) live.Remove(id);
  }
}

void ServerEngine::AcceptStep() {
  if (listener == nullptr) return;
  if (connectionMaker == nullptr) {
    DropPendingConnection();
    return;
  }
  ControlConnection* const connection = connectionMaker->Make(*this, *listener);
  if (connection == nullptr) {
    PauseWhenOutOfResources();
    return;
  }
  // The clients of a shared port reach whichever engine the system picks, so the limit
  // counts them all.
  const std::size_t clients =
      portShare.IsHeld() ? LiveConnectionList::CountInProcess() : LiveConnectionList::Current().Count();
  if (ConnectionLimit == 1 && clients > 2) {
    if (!connection->SendTableReply(FtpReplyGOODBYE)) return;
    connection->CloseWhenSent();
    return;
  }
  (void)connection->SendTableReply(FtpReplyGREETING);
}

void ServerEngine::DropPendingConnection() {
  // Taking the client off the backlog keeps the listener's accept notifications coming.
  net::StartupBlock block{};
  net::CNSocket pending(winsock::kModuleName, &block);
  if (!pending.Accept(*listener, nullptr, nullptr)) PauseWhenOutOfResources();
}

void ServerEngine::PauseWhenOutOfResources() {
  // Every accept re-raises the listener's notification while the client waits, so at the
  // descriptor limit the loop would do nothing else; the pause lets it rest, and the
  // client is taken once descriptors are free again.
  if (listener != nullptr && net::IsOutOfResources(net::LastError())) (void)listener->PauseAccepting(kAcceptPauseMs);
}

void ServerEngine::Tick(std::uint32_t tickMs) {
  LiveConnectionList& live = LiveConnectionList::Current();
  std::vector<std::uint32_t> ids;
  ids.reserve(live.Count());
  for (std::size_t position = 1; position <= live.Count(); ++position) ids.push_back(live.At(position)->id);
  for (const std::uint32_t id : ids) {
    const LiveEntry* entry = live.Find(id);
    if (entry == nullptr) continue;  // ended by the host during an earlier step
    LONG seconds = 0;
    if (entry->user != nullptr && SUCCEEDED(entry->user->get_ConnectTime(&seconds)) && seconds < 0x7fffffff) {
      (void)entry->user->put_ConnectTime(seconds + 1);
    }
    const std::uint32_t timeoutMs = IdleTimeoutMs();
    if (timeoutMs == 0) continue;
    const std::optional<std::uint32_t> lastActivity = entry->connection->LastActivity();
    if (lastActivity.has_value() && static_cast<std::uint32_t>(tickMs - *lastActivity) > timeoutMs) {
      entry->connection->Kill();
    }
  }
}

void ServerEngine::SetPort(std::int16_t value) {
  if (value >= 0) Port = value;
}

void ServerEngine::SetTimeOut(std::int16_t value) {
  if (value >= 0) TimeOut = value;
  IdleTimeoutMs() = static_cast<std::uint32_t>(TimeOut) * 1000u;
}

void ServerEngine::SetRootDirectory(std::string_view text) {
  RootDirectory = com::CutUtf8ToBytes(text, kMaxSettingBytes);
}

void ServerEngine::SetIP(std::string_view text) { IP = com::CutUtf8ToBytes(text, kMaxSettingBytes); }

void ServerEngine::SetListenAddress(std::string_view text) {
  ListenAddress = com::CutUtf8ToBytes(text, kMaxSettingBytes);
}

bool ServerEngine::SetTlsMode(std::int32_t value) {
  if (value < 0 || value > 3) return false;
  TlsMode = value;
  return true;
}

bool ServerEngine::SetTlsMinimumVersion(std::int32_t value) {
  if (value != 12 && value != 13) return false;
  TlsMinimumVersion = value;
  return true;
}

// File names are kept whole: a cut one would name another file.
void ServerEngine::SetTlsCertificateFile(std::string_view text) { TlsCertificateFile = std::string(text); }

void ServerEngine::SetTlsKeyFile(std::string_view text) { TlsKeyFile = std::string(text); }

bool ServerEngine::SetPassivePortMin(std::int32_t value) {
  if (value < 0 || value > kLargestPort) return false;
  PassivePortMin = value;
  return true;
}

bool ServerEngine::SetPassivePortMax(std::int32_t value) {
  if (value < 0 || value > kLargestPort) return false;
  PassivePortMax = value;
  return true;
}

std::uint16_t ServerEngine::ListeningPort() const {
  if (listener == nullptr) return 0;
  std::string address;
  winsock::u_short port = 0;
  return listener->GetSockName(address, port) ? port : 0;
}

}  // namespace ondrel::server
