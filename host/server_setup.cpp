// host/server_setup.cpp: making the server object and applying the options to its
// properties.
#include "host/server_setup.h"


#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ondrel::host {
namespace {

namespace fs = std::filesystem;

// A component status as the program's messages show it: the HRESULT's bits in hex.
std::string StatusText(const std::error_code& status) {
  if (status.category() != ondrel::hresult_category()) return status.message();
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status.value()));
  return text;
}

bool AddVirtualFolders(ondrel::Server& server, const Options& options, std::string* error) {
  for (const VirtualFolderArgument& folder : options.virtualFolders) {
    const std::error_code status =
        server.add_virtual_folder(folder.name, folder.sourcePath, folder.destinationPath);
    if (status) {
      *error = "cannot add the virtual folder " + folder.name + ": " + StatusText(status);
      return false;
    }
  }
  return true;
}

bool SetReplies(ondrel::Server& server, const Options& options, std::string* error) {
  for (const ReplyArgument& reply : options.replies) {
    const std::error_code status =
        server.set_reply_string(static_cast<FtpReplyEnum>(reply.index), reply.text);
    if (status) {
      *error =
          "the server refused reply " + std::to_string(reply.index) + ": " + StatusText(status);
      return false;
    }
  }
  return true;
}

// The address passive replies announce: the one given, else the one IPv4 address the
// server listens on, which is the only one a client can reach it at; none: the server's
// default, the machine's first address.
std::optional<std::string> AnnouncedAddress(const Options& options) {
  if (options.passiveAddress.has_value()) return options.passiveAddress;
  const std::optional<std::string>& listen = options.listenAddress;
  if (!listen.has_value() || *listen == "0.0.0.0" || listen->find(':') != std::string::npos) {
    return std::nullopt;
  }
  return listen;
}

// The properties of IOndrelObj; false at the first the server refuses. Each setter
// answers a std::error_code, which tests true when the value was refused.
bool SetBaseProperties(ondrel::Server& server, const Options& options,
                       const std::string& rootDirectory) {
  if (server.set_root_directory(rootDirectory)) return false;
  if (options.timeOutSeconds.has_value() &&
      server.set_time_out(std::chrono::seconds(*options.timeOutSeconds))) {
    return false;
  }
  if (const std::optional<std::string> announced = AnnouncedAddress(options);
      announced.has_value() && server.set_ip(*announced)) {
    return false;
  }
  return !server.set_debug_mode(options.isDebug) &&
         !server.set_connection_limit(options.isConnectionLimited) &&
         !server.set_resolve_links(options.resolvesLinks);
}

bool SetTlsProperties(ondrel::Server& server, const Options& options) {
  return !server.set_tls_certificate_file(options.tlsCertificateFile.value_or(std::string())) &&
         !server.set_tls_key_file(options.tlsKeyFile.value_or(std::string())) &&
         !server.set_tls_minimum_version(options.tlsMinimumVersion) &&
         !server.set_tls_require_session_reuse(options.isTlsSessionReuseRequired) &&
         !server.set_tls_mode(options.isTlsRequired ? 2 : 1);
}

// The settings of the extension interface. A component without it can still serve the
// base command set on every address, so only a setting that needs it fails the start;
// the extensions, on by default, are then simply not offered.
bool SetExtensionProperties(ondrel::Server& server, const Options& options, std::string* error) {
  if (server.raw_extended() == nullptr) {
    if (!options.listenAddress && !options.passivePorts && !options.HasTls()) return true;
    *error = "the server has no extension interface (needed by --listen, --pasv-ports and TLS)";
    return false;
  }
  bool isSet = !server.set_extensions(options.hasExtensions);
  if (isSet && options.listenAddress.has_value()) {
    isSet = !server.set_listen_address(*options.listenAddress);
  }
  if (isSet && options.passivePorts.has_value()) {
    isSet = !server.set_passive_port_min(options.passivePorts->lowest) &&
            !server.set_passive_port_max(options.passivePorts->highest);
  }
  if (isSet && options.HasTls()) isSet = SetTlsProperties(server, options);
  if (!isSet) *error = "the server refused an extension setting";
  return isSet;
}

}  // namespace

std::unique_ptr<ondrel::Server> MakeServer(std::string* error) {
  try {
    return std::make_unique<ondrel::Server>();
  } catch (const std::system_error& failure) {
    // Asked again, the loader names every place the module was looked for, when that
    // is why the object could not be made.
    std::string loadReasons;
    const bool isLoaded = ondrel::detail::LoadComponentModule(&loadReasons);
    *error = "cannot create the server object (" + StatusText(failure.code()) + ")" +
             (isLoaded ? std::string() : ": " + loadReasons);
  } catch (const std::bad_alloc&) {
    *error = "cannot create the server object: out of memory";
  }
  return nullptr;
}

std::optional<std::string> ServedDirectory(std::string_view given, std::string* error) {
  std::error_code failure;
  const fs::path path = fs::canonical(fs::path(given), failure);
  if (failure) {
    *error = "cannot serve " + std::string(given) + ": " + failure.message();
    return std::nullopt;
  }
  if (!fs::is_directory(path, failure)) {
    *error = "cannot serve " + std::string(given) + ": not a directory";
    return std::nullopt;
  }
  const std::string text = path.string();
  if (text.size() > kLongestServedPath) {
    *error = "cannot serve " + std::string(given) + ": its path is longer than 259 bytes";
    return std::nullopt;
  }
  if (text.find('\\') != std::string::npos) {
    *error = "cannot serve " + std::string(given) + ": its path holds a backslash";
    return std::nullopt;
  }
  return text;
}

bool ConfigureServer(ondrel::Server& server, const Options& options,
                     const std::string& rootDirectory, std::string* error) {
  if (!SetBaseProperties(server, options, rootDirectory)) {
    *error = "the server refused a setting";
    return false;
  }
  return SetExtensionProperties(server, options, error) &&
         AddVirtualFolders(server, options, error) && SetReplies(server, options, error);
}

bool UseImplicitTls(ondrel::Server& server, std::string* error) {
  if (server.set_tls_mode(3)) {
    *error = "the server refused implicit TLS";
    return false;
  }
  return true;
}

bool ShareServerPort(ondrel::Server& server, std::string* error) {
  if (server.set_share_port(true)) {
    *error = "the server cannot share its port (use --workers 1)";
    return false;
  }
  return true;
}

int ListeningPort(const ondrel::Server& server) {
  return server.raw_extended() != nullptr ? server.listening_port() : server.port();
}

}  // namespace ondrel::host
