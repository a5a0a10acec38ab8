// host/served_server.h: one server object of ondrel-ftpd from creation to release: made
// and configured from the options, given a notification object of its own over the
// program's shared policy and event log, started, and at the end stopped (every
// logged-in client logs out) and let go. The program runs one, or one on each worker
// thread (host/worker_pool.h). An object belongs to the thread that starts it, whose
// message loop must then be pumped.
#pragma once

#include <string>

#include "host/com_ref.h"
#include "host/event_log.h"
#include "host/host_events.h"
#include "host/options.h"
#include "ondrel/ondrel.h"

namespace ondrel::host {

// What every server object of the program is made from; shared, read-only, by all.
struct ServeSettings {
  const Options* options = nullptr;
  const std::string* rootDirectory = nullptr;  // absolute, checked
  ServerPolicy policy;
  EventLog* log = nullptr;
};

class ServedServer {
 public:
  explicit ServedServer(const ServeSettings& settings) : settings_(settings) {}
  ServedServer(const ServedServer&) = delete;
  ServedServer& operator=(const ServedServer&) = delete;
  ~ServedServer() { Stop(); }

  // Makes, configures and starts the server on port (0: one of the system's choice) at
  // the options' listen address, sharing it with the process's other sharing servers
  // when sharesPort; false with a message ("cannot listen on port N", or "cannot listen
  // on ADDRESS port N", when Start finds the port taken or the address unusable), and
  // nothing left running. With --implicit-port a second server serves implicit TLS on
  // that port (shared alike); a TLS file that cannot be loaded fails the start with the
  // component's reason.
  bool Start(int port, bool sharesPort, std::string* error);
  // The port the started server listens on; 0 when not started.
  int ListeningPort() const;
  // Stops the server, which logs out its clients, and releases it. Nothing when not
  // started; may be called again.
  void Stop();

 private:
  // Makes, configures and starts one server object (of implicit TLS when isImplicit)
  // with events as its notification object; null with a message, nothing left running.
  ComRef<IOndrelObj> StartOne(int port, bool sharesPort, bool isImplicit, HostEvents* events,
                              std::string* error);
  static void StopOne(ComRef<IOndrelObj>& server);

  const ServeSettings& settings_;
  ComRef<IOndrelObj> server_;
  ComRef<IOndrelObj> implicitServer_;  // with --implicit-port
  ComRef<HostEvents> events_;
};

}  // namespace ondrel::host
