// server/server_engine.h: ServerEngine, the state behind one server object: its
// configuration, the listener and the one-second tick, the users and virtual-folder
// collections, the reply table, and the accept step that turns each pending client into
// a control connection (made through connectionMaker, which the protocol layer
// provides). Connections, the idle time-out and the live list are per thread, shared
// by every engine of the thread. Host thread only. Stop, the tick and the accept step
// reach the host (UserLogout, Debug); they re-read the live list at every step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/cn_socket.h"
#include "net/tls_context.h"
#include "ondrel/ondrel.h"
#include "platform/com/com_ptr.h"
#include "server/control_connection.h"
#include "server/engine_events.h"
#include "server/listen_socket.h"
#include "server/reply_table.h"
#include "server/shared_ports.h"

namespace ondrel::server {

// The tick's period, the listener's backlog (the most the system allows, so a burst of
// clients is never dropped) and how long accepting pauses while no descriptor is free.
constexpr std::uint32_t kTickIntervalMs = 1000;
constexpr int kListenBacklog = winsock::SOMAXCONN;
constexpr std::uint32_t kAcceptPauseMs = 100;
constexpr std::int16_t kDefaultPort = 21;
constexpr std::int32_t kLargestPort = 65535;  // the highest TCP port, for the passive range
constexpr std::int16_t kDefaultTimeOutSeconds = 180;
constexpr std::uint32_t kDefaultIdleTimeoutMs = 180000;

class ServerEngine {
 public:
  // Fills in the defaults, makes the collections through the object runtime (left null
  // when their classes cannot be made), sets the thread's idle time-out to 180 s and
  // looks up the local host's first address for IP.
  explicit ServerEngine(EngineEvents* eventChannel = nullptr,
                        const ControlConnectionMaker* maker = nullptr);
  ServerEngine(const ServerEngine&) = delete;
  ServerEngine& operator=(const ServerEngine&) = delete;
  // Stop, then the collections go. The event channel must still be usable here:
  // Stop fires UserLogout for logged-in users. The thread's last engine also frees the
  // connections that have ended, unless a dispatch is still on the stack.
  ~ServerEngine();

  // Opens the listener on Port at ListenAddress (every address when empty; shared with
  // the process's other sharing engines of that address when SharePort is 1) and starts
  // the tick; true when listening (also when it already was), false when the socket could
  // not be made, bound or put to listening: a ListenAddress that is no address literal
  // (a host name, bad text) or no address of this machine fails here, and so does a
  // passive range whose PassivePortMin is above PassivePortMax, both being non-zero.
  // While TlsMode is not 0 it first loads tlsContext from the TLS files; a file that is
  // missing, unreadable or does not match fails the start (WSAEINVAL), with the reason
  // in tlsLoadResult. With TlsMode 0 the context is dropped and nothing else changes.
  bool Start();
  // Closes the listener, stops the tick and ends every control connection of the
  // thread, oldest first, sending nothing; the closing list frees them afterwards, never
  // inside this call. Does nothing while stopped.
  void Stop();
  // The listener's accept notification: one pending client becomes a connection that
  // is greeted, or turned away with 221 when the connection limit is full (counting the
  // connections of every thread while the port is shared, else the thread's). An accept
  // that fails for want of descriptors or memory pauses accepting for kAcceptPauseMs.
  void AcceptStep();
  // One tick at tickMs: every listed user's ConnectTime grows by one, and connections
  // idle longer than the time-out are ended without a reply. Touches no engine
  // state, so a host may destroy engines from inside it.
  static void Tick(std::uint32_t tickMs);

  // Property rules: Port and TimeOut ignore negative values (TimeOut always recomputes
  // the thread's idle time-out from the kept value); the flags keep whether the value
  // is non-zero; texts are cut to 259 bytes. A passive port bound outside 0 to 65535 is
  // refused (false, nothing kept); the pair is judged as a range only by Start, so a
  // host may set its two ends in either order.
  void SetPort(std::int16_t value);
  void SetTimeOut(std::int16_t value);
  void SetDebugMode(std::int32_t value) { DebugMode = value != 0 ? 1 : 0; }
  void SetConnectionLimit(std::int32_t value) { ConnectionLimit = value != 0 ? 1 : 0; }
  void SetSharePort(std::int32_t value) { SharePort = value != 0 ? 1 : 0; }
  void SetExtensions(std::int32_t value) { Extensions = value != 0 ? 1 : 0; }
  void SetListenAddress(std::string_view text);
  // TLS settings: a mode outside 0 to 3 or a version other than 12 or 13 is refused
  // (false, nothing kept); the reuse flag keeps whether the value is non-zero; file
  // names are kept whole. All are read by the next Start.
  [[nodiscard]] bool SetTlsMode(std::int32_t value);
  [[nodiscard]] bool SetTlsMinimumVersion(std::int32_t value);
  void SetTlsRequireSessionReuse(std::int32_t value) { TlsRequireSessionReuse = value != 0 ? 1 : 0; }
  void SetTlsCertificateFile(std::string_view text);
  void SetTlsKeyFile(std::string_view text);
  // Whether the last Start loaded a TLS context that connections now use.
  bool IsTlsReady() const { return tlsContext != nullptr; }
  [[nodiscard]] bool SetPassivePortMin(std::int32_t value);
  [[nodiscard]] bool SetPassivePortMax(std::int32_t value);
  void SetRootDirectory(std::string_view text);
  void SetIP(std::string_view text);

  // The table text of index followed by CR LF, ready to format; "" outside 0 to 39.
  std::string ReplyText(int index) const { return replies.ReplyText(index); }
  // The port the listener is bound to (useful with Port 0); 0 while stopped.
  std::uint16_t ListeningPort() const;

  // The configuration and state; the other layers read these directly. The host's
  // NotificationObject is kept by the event channel, which decides where events go.
  std::int32_t Status = 0;                      // 1 while listening
  std::unique_ptr<CFtpListenSocket> listener;   // while listening
  net::StartupBlock listenerStartupBlock{};     // handed to the listener
  std::int16_t Port = kDefaultPort;
  std::int16_t TimeOut = kDefaultTimeOutSeconds;  // seconds; 0 switches the time-out off
  std::uintptr_t timerId = 0;                   // the tick's timer while listening
  com::ComPtr<IUsers> users;
  com::ComPtr<IVirtualFolders> virtualFolders;  // copied into each user at login
  FtpLinkResolveEnum ResolveLinks = Never;
  std::string RootDirectory = "C:\\";
  std::string IP = "0.0.0.0";                   // announced by PASV
  std::int32_t DebugMode = 0;                   // 1: lines and replies echoed as Debug
  std::int32_t ConnectionLimit = 0;             // 1: at most two control connections
  std::int32_t SharePort = 0;                   // 1: Start shares Port within the process
  std::int32_t Extensions = 0;                  // 1: the extension commands are known (read per command)
  std::string ListenAddress;                    // what Start binds; empty: every address
  std::int32_t PassivePortMin = 0;              // PASV and EPSV ports, 0 to 65535; 0: any port
  std::int32_t PassivePortMax = 0;
  // TLS: the PEM files, the mode (0 off, 1 explicit allowed, 2 explicit required, 3
  // implicit on Port), the lowest version (12 or 13) and whether a protected data
  // connection must resume its control connection's session. Start loads tlsContext
  // from them while TlsMode is not 0; every protected connection of the engine uses it.
  std::string TlsCertificateFile;
  std::string TlsKeyFile;
  std::int32_t TlsMode = 0;
  std::int32_t TlsMinimumVersion = 12;
  std::int32_t TlsRequireSessionReuse = 1;
  std::shared_ptr<net::TlsContext> tlsContext;
  // The TlsMode the running server took at Start, with the context it loaded for it; what
  // every connection goes by, so a TlsMode changed while running waits for the next Start
  // like the files. 0 while stopped or when Start failed.
  std::int32_t activeTlsMode = 0;
  net::TlsLoadResult tlsLoadResult;             // why the last Start could not load the context
  PortShare portShare;                          // while listening on a shared port
  ReplyTable replies;

  // Where events go; null: nowhere (every event keeps its initial values).
  EngineEvents* events = nullptr;
  // Makes control connections for the accept step; without one each client is dropped.
  const ControlConnectionMaker* connectionMaker = nullptr;

 private:
  void TakeDefaultAddress();
  // The passive range in order (or open at an end) and a listen address without a zero byte.
  bool AreListenSettingsUsable() const;
  // Loads tlsContext for a TlsMode other than 0 (drops it for 0); false when that failed.
  bool LoadTlsContext();
  bool OpenListener();
  void DropPendingConnection();
  void PauseWhenOutOfResources();
};

}  // namespace ondrel::server
