// host/server_setup.h: how ondrel-ftpd comes to its server objects and configures them,
// the part of the program that shows how to embed the component: an ondrel::Server
// loads the module installed beside the runtime (the build's lib/ beside bin/) and makes
// the object, and each option becomes one typed property. Server's thread only; nothing
// here reaches the host's events.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/options.h"
#include "ondrel/server.hpp"

namespace ondrel::host {

inline constexpr std::size_t kLongestServedPath = 259;  // the server's path properties keep 259

// A new server object on the calling thread, or null with a message that gives the status
// (and the loader's reason when the module did not load).
std::unique_ptr<ondrel::Server> MakeServer(std::string* error);

// The absolute form of a directory to serve, or nothing with a message when it does not
// exist, is no directory, or cannot be named to the server whole (longer than 259 bytes,
// or holding a backslash, which the server reads as a separator).
std::optional<std::string> ServedDirectory(std::string_view given, std::string* error);

// Sets every property the options name but the port (each server of the program takes
// its own, set by the caller) and the root directory; on the extension
// interface, Extensions (on unless --no-extensions), ListenAddress, the passive range and,
// with a certificate, the TLS settings (the mode 2 with --tls-required, else 1). False
// with a message when the server refuses a setting.
bool ConfigureServer(ondrel::Server& server, const Options& options,
                     const std::string& rootDirectory, std::string* error);

// Turns a configured server into one of implicit TLS; false with a message when it refuses.
bool UseImplicitTls(ondrel::Server& server, std::string* error);

// Lets the server share its port with the process's other sharing servers; false with a
// message when the server cannot.
bool ShareServerPort(ondrel::Server& server, std::string* error);

// The port a started server listens on: its listening port, or for a component without
// the extension interface its Port property.
int ListeningPort(const ondrel::Server& server);

}  // namespace ondrel::host
