// host/site_commands.cpp: SITE CHMOD and SITE HELP. A CHMOD opens what the mapped path
// names as a path-only descriptor, judges where that descriptor really lies, and changes
// the mode through it, so a symbolic link swapped in between the check and the change
// cannot lead it outside the root. The client's own text is echoed only as far as the
// command word, and cut.
#include "host/site_commands.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "host/ascii_text.h"
#include "host/host_events.h"

namespace ondrel::host {
namespace {

constexpr std::string_view kAccessDenied = "550 Access denied";
constexpr std::string_view kChmodUsage = "501 Usage: SITE CHMOD <octal mode> <path>";
constexpr std::string_view kBadMode = "501 SITE CHMOD: the mode must be octal, 0 to 777.";
constexpr std::size_t kLongestEchoedWord = 64;  // of an unknown command, in the 500 reply

// The first blank-separated word of text and what follows it, its leading blanks skipped.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view text) {
  const std::size_t wordEnd = std::min(text.find(' '), text.size());
  std::string_view rest = text.substr(wordEnd);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return {text.substr(0, wordEnd), rest};
}

SiteAnswer Reply(std::string_view line, std::string logged = std::string()) {
  return SiteAnswer{{std::string(line)}, std::move(logged)};
}

// The local path the server maps clientPath to for user; none when it refuses.
std::optional<std::string> MappedPath(const User& user, std::string_view clientPath) {
  std::string local = user.real_directory(clientPath);
  if (local.empty()) return std::nullopt;
  return local;
}

// The path with every symbolic link followed, or none when it cannot be resolved.
std::optional<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), ::free);
  if (real == nullptr) return std::nullopt;
  return std::string(real.get());
}

bool LiesBelow(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path == root ||
         (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

// A descriptor that only names a file, closed when it goes.
class PathDescriptor {
 public:
  explicit PathDescriptor(const std::string& path)
      : fd_(::open(path.c_str(), O_PATH | O_CLOEXEC)) {}
  PathDescriptor(const PathDescriptor&) = delete;
  PathDescriptor& operator=(const PathDescriptor&) = delete;
  ~PathDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor's entry in /proc, through which the file itself is reached.
  std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Where the open descriptor's file lies; none when /proc cannot tell.
std::optional<std::string> WhereItLies(const PathDescriptor& descriptor) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(descriptor.ProcPath().c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

SiteAnswer Chmod(const User& user, std::string_view arguments, bool isReadOnly) {
  const std::string what = "chmod " + std::string(arguments);
  if (isReadOnly) return Reply(kReadOnlyReply, "refused " + what + " (read-only)");
  const auto [modeText, clientPath] = SplitWord(arguments);
  if (modeText.empty() || clientPath.empty()) return Reply(kChmodUsage);
  const std::optional<unsigned> mode = ParseChmodMode(modeText);
  if (!mode.has_value()) return Reply(kBadMode, "refused " + what + " (bad mode)");

  const std::string rootText = user.root_directory();
  if (rootText.empty()) return Reply(kAccessDenied);
  const std::optional<std::string> root = RealPath(rootText);
  const std::optional<std::string> local = MappedPath(user, clientPath);
  if (!root.has_value() || !local.has_value()) {
    return Reply(kAccessDenied, "refused " + what + " (outside the root)");
  }
  const PathDescriptor descriptor(*local);
  if (!descriptor.IsOpen()) {
    return Reply("550 " + std::string(clientPath) + ": " + ::strerror(errno) + ".");
  }
  const std::optional<std::string> lies = WhereItLies(descriptor);
  if (!lies.has_value() || !LiesBelow(*lies, *root)) {
    return Reply(kAccessDenied, "refused " + what + " (outside the root)");
  }
  if (::chmod(descriptor.ProcPath().c_str(), static_cast<mode_t>(*mode)) != 0) {
    const std::string reason = ::strerror(errno);
    return Reply("550 " + std::string(clientPath) + ": " + reason + ".",
                 what + " failed: " + reason);
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "%03o", *mode);
  return Reply("200 SITE CHMOD command successful.", "chmod " + std::string(octal) + " " + *lies);
}

SiteAnswer Help() {
  return SiteAnswer{{"214-The following SITE commands are recognized:",
                     " CHMOD <octal mode> <path>", " HELP", "214 End of SITE help."},
                    std::string()};
}

}  // namespace

std::optional<unsigned> ParseChmodMode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned mode = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(digit - '0');
    // Stopping here keeps the value from overflowing on a long run of digits.
    if (mode > 0777) return std::nullopt;
  }
  return mode;
}

SiteAnswer CarryOutSiteCommand(const User& user, std::string_view command, bool isReadOnly) {
  const auto [word, arguments] = SplitWord(command);
  if (EqualsIgnoringAsciiCase(word, "CHMOD")) return Chmod(user, arguments, isReadOnly);
  if (EqualsIgnoringAsciiCase(word, "HELP")) return Help();
  const std::string_view echoed = word.substr(0, kLongestEchoedWord);
  const std::string shown = echoed.empty() ? "SITE" : "SITE " + std::string(echoed);
  return Reply("500 '" + shown + "': command not understood.");
}

}  // namespace ondrel::host
