// host/served_server.h: one server of ondrel-ftpd from creation to release: made and
// configured from the options, given the handlers of a HostEvents of its own over the
// program's shared policy and event log, started, and at the end stopped (every
// logged-in client logs out) and let go. The program runs one, or one on each worker
// thread (host/worker_pool.h). A ServedServer belongs to the thread that starts it,
// whose message loop must then be pumped.
#pragma once

#include <memory>
#include <string>

#include "host/event_log.h"
#include "host/host_events.h"
#include "host/options.h"
#include "ondrel/server.hpp"

namespace ondrel::host {

// What every server of the program is made from; shared, read-only, by all.
struct ServeSettings {
  const Options* options = nullptr;
  const std::string* rootDirectory = nullptr;  // absolute, checked
  ServerPolicy policy;
  EventLog* log = nullptr;
};

class ServedServer {
 public:
  explicit ServedServer(const ServeSettings& settings)
      : settings_(settings), events_(settings.policy, settings.log) {}
  ServedServer(const ServedServer&) = delete;
  ServedServer& operator=(const ServedServer&) = delete;
  ~ServedServer() { Stop(); }

  // Makes, configures and starts the server on port (0: one of the system's choice) at
  // the options' listen address, sharing it with the process's other sharing servers
  // when sharesPort; false with a message ("cannot listen on port N", or "cannot listen
  // on ADDRESS port N", when the port is taken or the address unusable), and nothing
  // left running. With --implicit-port a second server serves implicit TLS on that port
  // (shared alike); a TLS file that cannot be loaded fails the start with the
  // component's reason.
  bool Start(int port, bool sharesPort, std::string* error);
  // The port the started server listens on; 0 when not started.
  int ListeningPort() const;
  // Stops the servers, which log out their clients, and releases them. Nothing when not
  // started; may be called again.
  void Stop();

 private:
  // Makes, configures and starts one server (of implicit TLS when isImplicit) with the
  // program's handlers; null with a message, nothing left running.
  std::unique_ptr<ondrel::Server> StartOne(int port, bool sharesPort, bool isImplicit,
                                           std::string* error);

  const ServeSettings& settings_;
  HostEvents events_;  // declared before the servers, whose handlers use it to the end
  std::unique_ptr<ondrel::Server> server_;
  std::unique_ptr<ondrel::Server> implicitServer_;  // with --implicit-port
};

}  // namespace ondrel::host
