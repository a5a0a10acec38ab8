// host/server_setup.cpp: loading the module, creating the server object, and applying
// the options to its properties.
#include "host/server_setup.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/host_string.h"
#include "ondrel/server.hpp"

namespace ondrel::host {
namespace {

namespace fs = std::filesystem;

// The module as the build and an installation lay it out: lib/ beside bin/.
std::string ModuleBesideProgram() {
  std::error_code failure;
  const fs::path program = fs::read_symlink("/proc/self/exe", failure);
  if (failure) return std::string();
  return (program.parent_path().parent_path() / "lib" / "libondrel.so").string();
}

// A string variant owning a copy of text.
struct TextVariant {
  explicit TextVariant(const std::string& text) {
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = ondrel::detail::AllocateBstr(text);
  }
  ~TextVariant() { VariantClear(&value); }
  VARIANT value;
};

std::string StatusText(HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

bool AddVirtualFolders(IOndrelObj* server, const Options& options, std::string* error) {
  if (options.virtualFolders.empty()) return true;
  ComRef<IVirtualFolders> folders;
  if (FAILED(server->get_VirtualFolders(folders.Put())) || !folders) {
    *error = "the server has no virtual folder collection";
    return false;
  }
  for (const VirtualFolderArgument& folder : options.virtualFolders) {
    const HostString name(folder.name);
    TextVariant source(folder.sourcePath);
    TextVariant destination(folder.destinationPath);
    ComRef<IVirtualFolder> added;
    const HRESULT status = folders->Add(name.Get(), source.value, destination.value, added.Put());
    if (FAILED(status)) {
      *error = "cannot add the virtual folder " + folder.name + ": " + StatusText(status);
      return false;
    }
  }
  return true;
}

bool SetReplies(IOndrelObj* server, const Options& options, std::string* error) {
  for (const ReplyArgument& reply : options.replies) {
    const HostString text(reply.text);
    const HRESULT status =
        server->put_ReplyString(static_cast<FtpReplyEnum>(reply.index), text.Get());
    if (FAILED(status)) {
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

// The settings of the extension interface. A component without it can still serve the
// base command set on every address, so only a setting that needs it fails the start;
// the extensions, on by default, are then simply not offered.
bool SetExtensionProperties(IOndrelObj* server, const Options& options, std::string* error) {
  ComRef<IOndrelObj2> extended;
  if (FAILED(server->QueryInterface(IID_IOndrelObj2, extended.PutVoid())) || !extended) {
    if (!options.listenAddress && !options.passivePorts && !options.HasTls()) return true;
    *error = "the server has no extension interface (needed by --listen, --pasv-ports and TLS)";
    return false;
  }
  bool isSet = SUCCEEDED(extended->put_Extensions(options.hasExtensions ? 1 : 0));
  if (isSet && options.listenAddress.has_value()) {
    const HostString address(*options.listenAddress);
    isSet = SUCCEEDED(extended->put_ListenAddress(address.Get()));
  }
  if (isSet && options.passivePorts.has_value()) {
    isSet = SUCCEEDED(extended->put_PassivePortMin(options.passivePorts->lowest)) &&
            SUCCEEDED(extended->put_PassivePortMax(options.passivePorts->highest));
  }
  if (isSet && options.HasTls()) isSet = SetTlsProperties(*extended.Get(), options);
  if (!isSet) *error = "the server refused an extension setting";
  return isSet;
}

}  // namespace

bool SetTlsProperties(IOndrelObj2& server, const Options& options) {
  const HostString certificate(options.tlsCertificateFile.value_or(std::string()));
  const HostString key(options.tlsKeyFile.value_or(std::string()));
  const SHORT mode = options.isTlsRequired ? 2 : 1;
  return SUCCEEDED(server.put_TlsCertificateFile(certificate.Get())) &&
         SUCCEEDED(server.put_TlsKeyFile(key.Get())) &&
         SUCCEEDED(server.put_TlsMinimumVersion(static_cast<SHORT>(options.tlsMinimumVersion))) &&
         SUCCEEDED(server.put_TlsRequireSessionReuse(options.isTlsSessionReuseRequired ? 1 : 0)) &&
         SUCCEEDED(server.put_TlsMode(mode));
}

bool UseImplicitTls(IOndrelObj* server, std::string* error) {
  ComRef<IOndrelObj2> extended;
  if (FAILED(server->QueryInterface(IID_IOndrelObj2, extended.PutVoid())) || !extended ||
      FAILED(extended->put_TlsMode(3))) {
    *error = "the server refused implicit TLS";
    return false;
  }
  return true;
}

std::string TakeErrorDescription() {
  ComRef<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK || !info) return std::string();
  HostString description;
  if (FAILED(info->GetDescription(description.Put()))) return std::string();
  return description.Utf8();
}

bool LoadComponentModule(std::string* error) {
  // The handle stays open for the life of the process, like the server it makes.
  std::string reasons;
  for (const std::string& candidate : {ModuleBesideProgram(), std::string("libondrel.so")}) {
    if (candidate.empty()) continue;
    if (dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return true;
    const char* reason = dlerror();
    if (!reasons.empty()) reasons += "; ";
    reasons += reason != nullptr ? reason : candidate;
  }
  *error = reasons;
  return false;
}

ComRef<IOndrelObj> CreateServer(HRESULT* status) {
  CLSID clsid = CLSID_CFtpServer;
  if (FAILED(CLSIDFromProgID(kServerProgId, &clsid))) {
    clsid = CLSID_CFtpServer;  // not registered: the loaded module answers for its class
  }
  ComRef<IOndrelObj> server;
  *status =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOndrelObj, server.PutVoid());
  if (FAILED(*status)) server.Reset();
  return server;
}

ComRef<IOndrelObj> MakeServer(std::string* message) {
  std::string loadError;
  const bool isLoaded = LoadComponentModule(&loadError);
  HRESULT status = S_OK;
  ComRef<IOndrelObj> server = CreateServer(&status);
  if (!server) {
    *message = "cannot create the server object (" + StatusText(status) + ")" +
               (isLoaded ? std::string() : ": " + loadError);
  }
  return server;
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

bool ConfigureServer(IOndrelObj* server, const Options& options, const std::string& rootDirectory,
                     std::string* error) {
  const HostString root(rootDirectory);
  bool isSet = SUCCEEDED(server->put_Port(static_cast<SHORT>(options.port))) &&
               SUCCEEDED(server->put_RootDirectory(root.Get()));
  if (isSet && options.timeOutSeconds.has_value()) {
    isSet = SUCCEEDED(server->put_TimeOut(static_cast<SHORT>(*options.timeOutSeconds)));
  }
  if (isSet) {
    if (const std::optional<std::string> announced = AnnouncedAddress(options)) {
      const HostString address(*announced);
      isSet = SUCCEEDED(server->put_IP(address.Get()));
    }
  }
  if (isSet) isSet = SUCCEEDED(server->put_DebugMode(options.isDebug ? 1 : 0));
  if (isSet) isSet = SUCCEEDED(server->put_ConnectionLimit(options.isConnectionLimited ? 1 : 0));
  if (isSet) isSet = SUCCEEDED(server->put_ResolveLinks(options.resolvesLinks ? Always : Never));
  if (!isSet) {
    *error = "the server refused a setting";
    return false;
  }
  return SetExtensionProperties(server, options, error) && AddVirtualFolders(server, options, error) &&
         SetReplies(server, options, error);
}

bool ShareServerPort(IOndrelObj* server, std::string* error) {
  // A host asks for the extension interface; a component without it is an older one.
  ComRef<IOndrelObj2> extended;
  if (FAILED(server->QueryInterface(IID_IOndrelObj2, extended.PutVoid())) || !extended ||
      FAILED(extended->put_SharePort(1))) {
    *error = "the server cannot share its port (use --workers 1)";
    return false;
  }
  return true;
}

int ListeningPort(IOndrelObj* server) {
  ComRef<IOndrelObj2> extended;
  LONG port = 0;
  if (FAILED(server->QueryInterface(IID_IOndrelObj2, extended.PutVoid())) || !extended ||
      FAILED(extended->get_ListeningPort(&port))) {
    SHORT setting = 0;
    return SUCCEEDED(server->get_Port(&setting)) ? setting : 0;
  }
  return static_cast<int>(port);
}

std::string ServerVersion(IOndrelObj* server) {
  HostString version;
  if (FAILED(server->get_Version(version.Put()))) return std::string();
  return version.Utf8();
}

}  // namespace ondrel::host
