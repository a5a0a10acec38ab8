// host/served_server.cpp: a server object's life in ondrel-ftpd. The server keeps no
// reference on its notification object, so ours lives until it is unset again. With
// --implicit-port a second object serves implicit TLS beside the first, over the same
// notification object; the two start and stop together.
#include "host/served_server.h"

#include "host/server_setup.h"

namespace ondrel::host {

bool ServedServer::Start(int port, bool sharesPort, std::string* error) {
  Stop();
  const Options& options = *settings_.options;
  ComRef<HostEvents> events =
      ComRef<HostEvents>::Adopt(new HostEvents(settings_.policy, settings_.log));
  ComRef<IOndrelObj> server = StartOne(port, sharesPort, false, events.Get(), error);
  if (!server) return false;
  ComRef<IOndrelObj> implicitServer;
  if (options.implicitPort.has_value()) {
    implicitServer = StartOne(*options.implicitPort, sharesPort, true, events.Get(), error);
    if (!implicitServer) {
      StopOne(server);
      return false;
    }
  }
  server_ = std::move(server);
  implicitServer_ = std::move(implicitServer);
  events_ = std::move(events);
  return true;
}

ComRef<IOndrelObj> ServedServer::StartOne(int port, bool sharesPort, bool isImplicit, HostEvents* events,
                                          std::string* error) {
  ComRef<IOndrelObj> server = MakeServer(error);
  if (!server) return server;
  const Options& options = *settings_.options;
  if (!ConfigureServer(server.Get(), options, *settings_.rootDirectory, error)) return ComRef<IOndrelObj>();
  if (isImplicit && !UseImplicitTls(server.Get(), error)) return ComRef<IOndrelObj>();
  if (FAILED(server->put_Port(static_cast<SHORT>(port)))) {
    *error = "the server refused port " + std::to_string(port);
    return ComRef<IOndrelObj>();
  }
  if (sharesPort && !ShareServerPort(server.Get(), error)) return ComRef<IOndrelObj>();
  if (FAILED(server->put_NotificationObject(events))) {
    *error = "the server refused its notification object";
    return ComRef<IOndrelObj>();
  }
  VARIANT_BOOL isListening = VARIANT_FALSE;
  const HRESULT started = server->Start(&isListening);
  if (FAILED(started) || isListening != VARIANT_TRUE) {
    (void)server->put_NotificationObject(nullptr);
    // A TLS file that is missing or does not match says so; anything else is the port.
    const std::string reason = FAILED(started) ? TakeErrorDescription() : std::string();
    const std::string where = options.listenAddress.has_value() ? *options.listenAddress + " " : "";
    *error = !reason.empty() ? reason : "cannot listen on " + where + "port " + std::to_string(port);
    return ComRef<IOndrelObj>();
  }
  return server;
}

int ServedServer::ListeningPort() const { return server_ ? host::ListeningPort(server_.Get()) : 0; }

void ServedServer::StopOne(ComRef<IOndrelObj>& server) {
  if (!server) return;
  (void)server->Stop();  // logged-in clients leave with a UserLogout each
  (void)server->put_NotificationObject(nullptr);
  server.Reset();
}

void ServedServer::Stop() {
  StopOne(implicitServer_);
  StopOne(server_);
  events_.Reset();
}

}  // namespace ondrel::host
