// host/server_setup.h: how ondrel-ftpd comes to its server object and configures it,
// the part of the program that shows how to embed the component. The module is loaded
// from beside the program (../lib/libondrel.so) or through the loader's search path; once
// loaded it announces its classes, so the object is created by its programmatic
// identifier when that is registered and by its class identifier otherwise, without any
// registration. Host thread only; nothing here reaches the host's events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/com_ref.h"
#include "host/options.h"
#include "ondrel/ondrel.h"

namespace ondrel::host {

inline constexpr char16_t kServerProgId[] = u"Kestova.OndrelObj";
inline constexpr std::size_t kLongestServedPath = 259;  // the server's path properties keep 259

// Loads the component module; false with the loader's reasons when no candidate loads
// (creation may still find a module through the registry).
bool LoadComponentModule(std::string* error);

// The server object, or null with the failure's status in *status.
ComRef<IOndrelObj> CreateServer(HRESULT* status);
// Loads the module (once per process is enough; again does no harm) and creates the
// server object; null with a message that gives the status and the loader's reasons.
ComRef<IOndrelObj> MakeServer(std::string* message);

// The absolute form of a directory to serve, or nothing with a message when it does not
// exist, is no directory, or cannot be named to the server whole (longer than 259 bytes,
// or holding a backslash, which the server reads as a separator).
std::optional<std::string> ServedDirectory(std::string_view given, std::string* error);

// Sets every property the options name; RootDirectory to rootDirectory; on the extension
// interface IOndrelObj2, Extensions (1 unless --no-extensions), ListenAddress, the
// passive range and, with a certificate, the TLS settings (SetTlsProperties). False with a message when the server refuses a setting.
bool ConfigureServer(IOndrelObj* server, const Options& options, const std::string& rootDirectory,
                     std::string* error);

// The TLS settings of the options on the extension interface: the files, the lowest
// version, the session-reuse check and the mode (2 with --tls-required, else 1). False
// when the server refuses one.
bool SetTlsProperties(IOndrelObj2& server, const Options& options);
// Turns a configured server into one of implicit TLS (TlsMode 3); false with a message
// when it refuses.
bool UseImplicitTls(IOndrelObj* server, std::string* error);
// The description of the thread's error information, taken ("" when there is none):
// why a Start that failed could not load its TLS files.
std::string TakeErrorDescription();

// Lets the server share its port with the process's other sharing servers, through the
// extension interface IOndrelObj2; false with a message when the server has none.
bool ShareServerPort(IOndrelObj* server, std::string* error);

// The port a started server listens on: its ListeningPort, or for a component without
// the extension interface its Port property.
int ListeningPort(IOndrelObj* server);

// The component's Version property ("" when it cannot be read).
std::string ServerVersion(IOndrelObj* server);

}  // namespace ondrel::host
