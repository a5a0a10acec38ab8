// host/options.h: the command line of ondrel-ftpd, parsed into Options without touching
// anything outside: values are checked for their form (ranges, separators), never against
// the file system, which the program does at start. Short options cluster (-aq) and take
// their value attached or as the next argument; long ones as --name=value or --name value;
// "--" ends the options. Error texts never repeat a password. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::host {

inline constexpr int kDefaultPort = 2121;
inline constexpr int kLargestPort = 32767;     // the Port property is signed 16-bit
inline constexpr int kLargestPassivePort = 65535;
inline constexpr int kLargestTimeOut = 32767;  // so is TimeOut, in seconds
inline constexpr int kLargestReplyIndex = 39;  // reply texts are numbered 0 to 39
inline constexpr int kMostWorkers = 256;       // server threads sharing the port

// -u NAME:PASSWORD[:DIR], split at the first two colons.
struct AccountArgument {
  std::string name;
  std::string password;
  std::string directory;  // empty: the server's root
};

// --virtual NAME=SOURCE=DEST, split at the first two '='.
struct VirtualFolderArgument {
  std::string name;
  std::string sourcePath;       // the client directory that shows the folder; "" allowed
  std::string destinationPath;  // the local directory behind it
};

// --reply N=TEXT, the two characters \n of TEXT already turned into CR LF.
struct ReplyArgument {
  int index = 0;
  std::string text;
};

// Where a password stands in the argument vector, so the caller can blank it out.
struct SecretPlace {
  std::size_t argumentIndex = 0;  // index into the arguments given to ParseOptions
  std::size_t offset = 0;         // first byte of the password inside that argument
  std::size_t length = 0;
};

// --pasv-ports MIN-MAX, MIN no greater than MAX.
struct PortRange {
  int lowest = 0;
  int highest = 0;
};

struct Options {
  int port = kDefaultPort;  // 0: a free port, whose number the listening line gives
  std::optional<std::string> listenAddress;  // an IPv4 or IPv6 literal; none: every address
  std::string rootDirectory;  // empty: the current directory
  std::vector<AccountArgument> accounts;
  std::vector<std::string> usersFiles;
  bool isAnonymousAllowed = false;
  bool isReadOnly = false;
  std::optional<std::string> passiveAddress;
  std::optional<PortRange> passivePorts;
  bool hasExtensions = true;  // FEAT, MDTM, MLSD, EPSV and the rest; --no-extensions: off
  std::optional<int> timeOutSeconds;
  bool isConnectionLimited = false;
  std::vector<VirtualFolderArgument> virtualFolders;
  bool resolvesLinks = false;
  bool isDebug = false;
  std::vector<ReplyArgument> replies;
  bool isQuiet = false;
  std::optional<int> workers;  // none: one per CPU the program may run on
  // TLS: offered once a certificate and its key are given (both or neither); required
  // for logins with --tls-required; implicit TLS on a port of its own with --implicit-port.
  std::optional<std::string> tlsCertificateFile;
  std::optional<std::string> tlsKeyFile;
  bool isTlsRequired = false;
  std::optional<int> implicitPort;  // 1 to 32767, not the port itself
  int tlsMinimumVersion = 12;       // --tls-min 1.2 (12) or 1.3 (13)
  bool isTlsSessionReuseRequired = true;  // --tls-no-reuse: data connections need not resume
  // Whether the options turn TLS on (a certificate was given).
  bool HasTls() const { return tlsCertificateFile.has_value(); }
};

enum class ParseAction {
  Run,      // serve with the options
  Help,     // print the usage, exit 0
  Version,  // print the component's version, exit 0
  Fail,     // print error and the usage on standard error, exit 2
};

struct ParseOutcome {
  ParseAction action = ParseAction::Run;
  Options options;
  std::string error;                 // one line without its newline, for Fail
  std::vector<SecretPlace> secrets;  // passwords seen, in every outcome
};

// Parses the arguments that follow the program name.
ParseOutcome ParseOptions(const std::vector<std::string_view>& arguments);

// The usage text, several lines ending with a newline.
std::string UsageText();

}  // namespace ondrel::host
