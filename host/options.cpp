// host/options.cpp: the option table of ondrel-ftpd and the checks of each value's form.
#include "host/options.h"

#include "host/accounts.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>

namespace ondrel::host {
namespace {

enum class OptionId {
  Port,
  Listen,
  Root,
  User,
  Users,
  Anonymous,
  ReadOnly,
  PassiveAddress,
  PassivePorts,
  NoExtensions,
  TimeOut,
  ConnectionLimit,
  Virtual,
  ResolveLinks,
  Debug,
  Reply,
  Quiet,
  Workers,
  TlsCertificate,
  TlsKey,
  TlsRequired,
  ImplicitPort,
  TlsMinimum,
  TlsNoReuse,
  Help,
  Version,
};

struct OptionRow {
  char shortName;  // '\0': long form only
  std::string_view longName;
  bool takesValue;
  OptionId id;
};

constexpr std::array kOptionTable = {
    OptionRow{'p', "port", true, OptionId::Port},
    OptionRow{'\0', "listen", true, OptionId::Listen},
    OptionRow{'r', "root", true, OptionId::Root},
    OptionRow{'u', "user", true, OptionId::User},
    OptionRow{'\0', "users", true, OptionId::Users},
    OptionRow{'a', "anonymous", false, OptionId::Anonymous},
    OptionRow{'\0', "read-only", false, OptionId::ReadOnly},
    OptionRow{'\0', "pasv-address", true, OptionId::PassiveAddress},
    OptionRow{'\0', "pasv-ports", true, OptionId::PassivePorts},
    OptionRow{'\0', "no-extensions", false, OptionId::NoExtensions},
    OptionRow{'t', "timeout", true, OptionId::TimeOut},
    OptionRow{'\0', "connection-limit", false, OptionId::ConnectionLimit},
    OptionRow{'\0', "virtual", true, OptionId::Virtual},
    OptionRow{'\0', "resolve-links", false, OptionId::ResolveLinks},
    OptionRow{'d', "debug", false, OptionId::Debug},
    OptionRow{'\0', "reply", true, OptionId::Reply},
    OptionRow{'q', "quiet", false, OptionId::Quiet},
    OptionRow{'\0', "workers", true, OptionId::Workers},
    OptionRow{'\0', "tls-cert", true, OptionId::TlsCertificate},
    OptionRow{'\0', "tls-key", true, OptionId::TlsKey},
    OptionRow{'\0', "tls-required", false, OptionId::TlsRequired},
    OptionRow{'\0', "implicit-port", true, OptionId::ImplicitPort},
    OptionRow{'\0', "tls-min", true, OptionId::TlsMinimum},
    OptionRow{'\0', "tls-no-reuse", false, OptionId::TlsNoReuse},
    OptionRow{'h', "help", false, OptionId::Help},
    OptionRow{'V', "version", false, OptionId::Version},
};

const OptionRow* FindShort(char name) {
  for (const OptionRow& row : kOptionTable) {
    if (row.shortName == name) return &row;
  }
  return nullptr;
}

const OptionRow* FindLong(std::string_view name) {
  for (const OptionRow& row : kOptionTable) {
    if (row.longName == name) return &row;
  }
  return nullptr;
}

// A decimal number from smallest to largest, digits only.
std::optional<int> NumberIn(std::string_view text, int smallest, int largest) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (text.front() == '-' || text.front() == '+') return std::nullopt;
  if (value < smallest || value > largest) return std::nullopt;
  return value;
}

// Four decimal octets 0 to 255 separated by dots, as the passive reply announces them.
bool IsIpv4Address(std::string_view text) {
  for (int octet = 0; octet < 4; ++octet) {
    const std::size_t end = octet < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return false;
    if (!NumberIn(text.substr(0, end), 0, 255).has_value() || end > 3) return false;
    text.remove_prefix(octet < 3 ? end + 1 : end);
  }
  return text.empty();
}

// An address literal as the server binds it: dotted IPv4 or textual IPv6, nothing else
// (no name, no brackets, no port, no zone).
bool IsAddressLiteral(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string terminated(text);
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, terminated.c_str(), address) == 1 ||
         inet_pton(AF_INET6, terminated.c_str(), address) == 1;
}

// MIN-MAX, each 1 to 65535, MIN no greater than MAX.
std::optional<PortRange> PortRangeIn(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto lowest = NumberIn(text.substr(0, dash), 1, kLargestPassivePort);
  const auto highest = NumberIn(text.substr(dash + 1), 1, kLargestPassivePort);
  if (!lowest.has_value() || !highest.has_value() || *lowest > *highest) return std::nullopt;
  return PortRange{*lowest, *highest};
}

// Turns each two-character sequence \n into CR LF; every other character stays.
std::string ExpandLineBreaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += "\r\n";
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string_view>& arguments) : arguments_(arguments) {}

  ParseOutcome Run() {
    bool isPastOptions = false;
    for (index_ = 0; index_ < arguments_.size() && !IsDone(); ++index_) {
      const std::string_view argument = arguments_[index_];
      if (isPastOptions || argument.size() < 2 || argument[0] != '-') {
        Fail("unexpected argument '" + std::string(argument) + "'");
      } else if (argument == "--") {
        isPastOptions = true;
      } else if (argument.starts_with("--")) {
        TakeLong(argument.substr(2));
      } else {
        TakeShortCluster(argument.substr(1));
      }
    }
    if (!IsDone()) CheckTlsOptions();
    return std::move(outcome_);
  }

 private:
  // The TLS options make sense only together with a certificate and its key.
  void CheckTlsOptions() {
    const Options& options = outcome_.options;
    if (options.tlsCertificateFile.has_value() != options.tlsKeyFile.has_value()) {
      return Fail("options '--tls-cert' and '--tls-key' go together");
    }
    const bool needsTls = options.isTlsRequired || options.implicitPort.has_value() ||
                          options.tlsMinimumVersion != 12 || !options.isTlsSessionReuseRequired;
    if (needsTls && !options.HasTls()) return Fail("the TLS options need '--tls-cert' and '--tls-key'");
    if (options.implicitPort.has_value() && *options.implicitPort == options.port) {
      return Fail("option '--implicit-port' needs a port other than '--port'");
    }
  }

  bool IsDone() const { return outcome_.action != ParseAction::Run; }

  void Fail(std::string error) {
    outcome_.action = ParseAction::Fail;
    outcome_.error = std::move(error);
  }

  void TakeLong(std::string_view body) {
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const OptionRow* row = FindLong(name);
    if (row == nullptr) return Fail("unknown option '--" + std::string(name) + "'");
    if (equals == std::string_view::npos) return TakeOption(*row, "--" + std::string(name));
    if (!row->takesValue) return Fail("option '--" + std::string(name) + "' takes no value");
    Apply(*row, body.substr(equals + 1), equals + 3);
  }

  void TakeShortCluster(std::string_view letters) {
    for (std::size_t i = 0; i < letters.size() && !IsDone(); ++i) {
      const OptionRow* row = FindShort(letters[i]);
      if (row == nullptr) return Fail("unknown option '-" + std::string(1, letters[i]) + "'");
      if (!row->takesValue) {
        Apply(*row, {}, 0);
        continue;
      }
      if (i + 1 < letters.size()) return Apply(*row, letters.substr(i + 1), i + 2);
      return TakeOption(*row, "-" + std::string(1, letters[i]));
    }
  }

  // An option written without an attached value: a value option takes the next argument.
  void TakeOption(const OptionRow& row, const std::string& written) {
    if (!row.takesValue) return Apply(row, {}, 0);
    if (index_ + 1 >= arguments_.size()) return Fail("option '" + written + "' needs a value");
    ++index_;
    Apply(row, arguments_[index_], 0);
  }

  // offset: where value starts inside the current argument.
  void Apply(const OptionRow& row, std::string_view value, std::size_t offset) {
    Options& options = outcome_.options;
    switch (row.id) {
      case OptionId::Port:
        if (const auto port = NumberIn(value, 0, kLargestPort)) {
          options.port = *port;
        } else {
          Fail("bad port '" + std::string(value) + "' (expected 0 to 32767)");
        }
        return;
      case OptionId::Listen:
        if (!IsAddressLiteral(value)) {
          return Fail("bad listen address '" + std::string(value) +
                      "' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)");
        }
        options.listenAddress = std::string(value);
        return;
      case OptionId::Root:
        if (value.empty()) return Fail("option '--root' needs a directory");
        options.rootDirectory = value;
        return;
      case OptionId::User:
        return TakeAccount(value, offset);
      case OptionId::Users:
        if (value.empty()) return Fail("option '--users' needs a file");
        options.usersFiles.emplace_back(value);
        return;
      case OptionId::Anonymous:
        options.isAnonymousAllowed = true;
        return;
      case OptionId::ReadOnly:
        options.isReadOnly = true;
        return;
      case OptionId::PassiveAddress:
        if (!IsIpv4Address(value)) {
          return Fail("bad passive address '" + std::string(value) +
                      "' (expected an IPv4 address such as 192.0.2.7)");
        }
        options.passiveAddress = std::string(value);
        return;
      case OptionId::PassivePorts:
        if (const auto range = PortRangeIn(value)) {
          options.passivePorts = *range;
        } else {
          Fail("bad passive ports '" + std::string(value) + "' (expected MIN-MAX, 1 to 65535)");
        }
        return;
      case OptionId::NoExtensions:
        options.hasExtensions = false;
        return;
      case OptionId::TimeOut:
        if (const auto seconds = NumberIn(value, 0, kLargestTimeOut)) {
          options.timeOutSeconds = *seconds;
        } else {
          Fail("bad time-out '" + std::string(value) + "' (expected 0 to 32767 seconds)");
        }
        return;
      case OptionId::ConnectionLimit:
        options.isConnectionLimited = true;
        return;
      case OptionId::Virtual:
        return TakeVirtualFolder(value);
      case OptionId::ResolveLinks:
        options.resolvesLinks = true;
        return;
      case OptionId::Debug:
        options.isDebug = true;
        return;
      case OptionId::Reply:
        return TakeReply(value);
      case OptionId::Quiet:
        options.isQuiet = true;
        return;
      case OptionId::Workers:
        if (const auto workers = NumberIn(value, 1, kMostWorkers)) {
          options.workers = *workers;
        } else {
          Fail("bad worker count '" + std::string(value) + "' (expected 1 to 256)");
        }
        return;
      case OptionId::TlsCertificate:
        if (value.empty()) return Fail("option '--tls-cert' needs a file");
        options.tlsCertificateFile = std::string(value);
        return;
      case OptionId::TlsKey:
        if (value.empty()) return Fail("option '--tls-key' needs a file");
        options.tlsKeyFile = std::string(value);
        return;
      case OptionId::TlsRequired:
        options.isTlsRequired = true;
        return;
      case OptionId::ImplicitPort:
        if (const auto implicitPort = NumberIn(value, 1, kLargestPort)) {
          options.implicitPort = *implicitPort;
        } else {
          Fail("bad implicit TLS port '" + std::string(value) + "' (expected 1 to 32767)");
        }
        return;
      case OptionId::TlsMinimum:
        if (value == "1.2" || value == "1.3") {
          options.tlsMinimumVersion = value == "1.3" ? 13 : 12;
        } else {
          Fail("bad TLS version '" + std::string(value) + "' (expected 1.2 or 1.3)");
        }
        return;
      case OptionId::TlsNoReuse:
        options.isTlsSessionReuseRequired = false;
        return;
      case OptionId::Help:
        outcome_.action = ParseAction::Help;
        return;
      case OptionId::Version:
        outcome_.action = ParseAction::Version;
        return;
    }
  }

  // NAME:PASSWORD[:DIR]. The password is recorded as a secret before any check, and no
  // error text names it.
  void TakeAccount(std::string_view value, std::size_t offset) {
    const std::size_t first = value.find(':');
    if (first == std::string_view::npos) {
      return Fail("bad account '" + std::string(value) + "' (expected NAME:PASSWORD[:DIR])");
    }
    const std::size_t second = value.find(':', first + 1);
    const std::size_t passwordEnd = second == std::string_view::npos ? value.size() : second;
    outcome_.secrets.push_back({index_, offset + first + 1, passwordEnd - first - 1});
    AccountArgument account;
    account.name = value.substr(0, first);
    account.password = value.substr(first + 1, passwordEnd - first - 1);
    if (second != std::string_view::npos) account.directory = value.substr(second + 1);
    if (const std::optional<std::string> problem = AccountNameProblem(account.name)) {
      return Fail("bad account: " + *problem);
    }
    if (account.password.empty()) {
      return Fail("bad account: the password of '" + account.name + "' is empty");
    }
    outcome_.options.accounts.push_back(std::move(account));
  }

  void TakeVirtualFolder(std::string_view value) {
    const std::size_t first = value.find('=');
    const std::size_t second = first == std::string_view::npos ? first : value.find('=', first + 1);
    if (second == std::string_view::npos || first == 0 || second + 1 == value.size()) {
      return Fail("bad virtual folder '" + std::string(value) + "' (expected NAME=SOURCE=DEST)");
    }
    outcome_.options.virtualFolders.push_back(
        {std::string(value.substr(0, first)),
         std::string(value.substr(first + 1, second - first - 1)),
         std::string(value.substr(second + 1))});
  }

  void TakeReply(std::string_view value) {
    const std::size_t equals = value.find('=');
    const std::optional<int> index = equals == std::string_view::npos
                                         ? std::nullopt
                                         : NumberIn(value.substr(0, equals), 0, kLargestReplyIndex);
    if (!index.has_value()) {
      return Fail("bad reply '" + std::string(value) + "' (expected N=TEXT, N from 0 to 39)");
    }
    outcome_.options.replies.push_back({*index, ExpandLineBreaks(value.substr(equals + 1))});
  }

  const std::vector<std::string_view>& arguments_;
  std::size_t index_ = 0;
  ParseOutcome outcome_;
};

}  // namespace

ParseOutcome ParseOptions(const std::vector<std::string_view>& arguments) {
  return Parser(arguments).Run();
}

std::string UsageText() {
  return R"(usage: ondrel-ftpd [OPTIONS]
  -p, --port N                 listening port, 0 to 32767 (default 2121; 0: a free port,
                               printed in the listening line)
      --listen ADDRESS         listen on this IPv4 or IPv6 address only (default: every
                               address; 127.0.0.1 serves this machine alone); an IPv4
                               one is also announced in passive-mode replies
  -r, --root DIR               root directory of every user (default: the current directory)
  -u, --user NAME:PASSWORD[:DIR]
                               an account, repeatable; DIR replaces the root for that user
      --users FILE             accounts, one per line NAME:HASH[:DIR], HASH a crypt(3) hash
                               as `openssl passwd -6` makes it; '#' starts a comment line
  -a, --anonymous              also accept the names anonymous and ftp with any password
      --read-only              refuse every store, deletion, rename, mkdir and rmdir
      --pasv-address IP        the address announced in passive-mode (227) replies
      --pasv-ports MIN-MAX     the ports passive data connections listen on (default: any)
      --no-extensions          answer only the base command set: FEAT, OPTS, CLNT, MDTM,
                               MFMT, MLSD, MLST, EPSV, EPRT, XCWD and XCUP become unknown
  -t, --timeout S              idle time-out in seconds (0: never; default 180)
      --connection-limit       at most two clients at once
      --virtual NAME=SOURCE=DEST
                               a virtual folder NAME in the client directory SOURCE,
                               standing for the local directory DEST; repeatable
      --resolve-links          follow shell links (.lnk); virtual folders then take no part
  -d, --debug                  print every command and reply on standard error
      --reply N=TEXT           replace reply text N (0 to 39); \n in TEXT breaks the line
  -q, --quiet                  no event log on standard output
      --workers N              server threads sharing the port, 1 to 256 (default: one
                               per CPU the program may run on; 1: a single thread)
      --tls-cert FILE          offer TLS (AUTH TLS) with this PEM certificate (its chain
                               may follow); needs --tls-key
      --tls-key FILE           the certificate's PEM private key, not encrypted
      --tls-required           refuse USER and PASS until AUTH TLS, and transfers
                               without PROT P
      --implicit-port N        also serve implicit TLS (TLS from the first byte, data
                               protected) on port N, 1 to 32767
      --tls-min 1.2|1.3        the lowest TLS version (default 1.2)
      --tls-no-reuse           let protected data connections skip resuming the control
                               connection's TLS session (for clients that cannot)
  -h, --help                   this text
  -V, --version                the component's version
)";
}

}  // namespace ondrel::host
