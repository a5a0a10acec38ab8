// host/served_server.cpp: a server's life in ondrel-ftpd. With --implicit-port a second
// server serves implicit TLS beside the first, with the same handlers; the two start
// and stop together.
#include "host/served_server.h"

#include "host/server_setup.h"

namespace ondrel::host {

bool ServedServer::Start(int port, bool sharesPort, std::string* error) {
  Stop();
  const Options& options = *settings_.options;
  std::unique_ptr<ondrel::Server> server = StartOne(port, sharesPort, false, error);
  if (server == nullptr) return false;
  if (options.implicitPort.has_value()) {
    implicitServer_ = StartOne(*options.implicitPort, sharesPort, true, error);
    if (implicitServer_ == nullptr) return false;  // the first stops as it goes
  }
  server_ = std::move(server);
  return true;
}

std::unique_ptr<ondrel::Server> ServedServer::StartOne(int port, bool sharesPort, bool isImplicit,
                                                       std::string* error) {
  std::unique_ptr<ondrel::Server> server = MakeServer(error);
  if (server == nullptr) return nullptr;
  const Options& options = *settings_.options;
  if (!ConfigureServer(*server, options, *settings_.rootDirectory, error)) return nullptr;
  if (isImplicit && !UseImplicitTls(*server, error)) return nullptr;
  if (server->set_port(port)) {
    *error = "the server refused port " + std::to_string(port);
    return nullptr;
  }
  if (sharesPort && !ShareServerPort(*server, error)) return nullptr;
  events_.Attach(*server);
  if (const std::error_code started = server->start()) {
    // A TLS file that is missing or does not match says so; anything else is the port.
    const std::string reason =
        started != std::errc::io_error ? ondrel::Server::error_description() : std::string();
    const std::string where = options.listenAddress.has_value() ? *options.listenAddress + " " : "";
    *error =
        !reason.empty() ? reason : "cannot listen on " + where + "port " + std::to_string(port);
    return nullptr;
  }
  return server;
}

int ServedServer::ListeningPort() const {
  return server_ != nullptr ? host::ListeningPort(*server_) : 0;
}

void ServedServer::Stop() {
  // Each server stops as it goes: its logged-in clients leave with a logout each.
  implicitServer_.reset();
  server_.reset();
}

}  // namespace ondrel::host
