// host/served_server.cpp: a server object's life in ondrel-ftpd. The server keeps no
// reference on its notification object, so ours lives until it is unset again.
#include "host/served_server.h"

#include "host/server_setup.h"

namespace ondrel::host {

bool ServedServer::Start(int port, bool sharesPort, std::string* error) {
  Stop();
  ComRef<IOndrelObj> server = MakeServer(error);
  if (!server) return false;
  const Options& options = *settings_.options;
  if (!ConfigureServer(server.Get(), options, *settings_.rootDirectory, error)) return false;
  if (FAILED(server->put_Port(static_cast<SHORT>(port)))) {
    *error = "the server refused port " + std::to_string(port);
    return false;
  }
  if (sharesPort && !ShareServerPort(server.Get(), error)) return false;
  ComRef<HostEvents> events =
      ComRef<HostEvents>::Adopt(new HostEvents(settings_.policy, settings_.log));
  if (FAILED(server->put_NotificationObject(events.Get()))) {
    *error = "the server refused its notification object";
    return false;
  }
  VARIANT_BOOL isListening = VARIANT_FALSE;
  if (FAILED(server->Start(&isListening)) || isListening != VARIANT_TRUE) {
    (void)server->put_NotificationObject(nullptr);
    const std::string where = options.listenAddress.has_value() ? *options.listenAddress + " " : "";
    *error = "cannot listen on " + where + "port " + std::to_string(port);
    return false;
  }
  server_ = std::move(server);
  events_ = std::move(events);
  return true;
}

int ServedServer::ListeningPort() const { return server_ ? host::ListeningPort(server_.Get()) : 0; }

void ServedServer::Stop() {
  if (!server_) return;
  (void)server_->Stop();  // logged-in clients leave with a UserLogout each
  (void)server_->put_NotificationObject(nullptr);
  server_.Reset();
  events_.Reset();
}

}  // namespace ondrel::host
