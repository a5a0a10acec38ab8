// bench/listing.cpp: LIST of one directory of 10,000 files over loopback, each listing
// on a fresh passive data connection, timed from the command to "226 Listing complete.":
// (1) with no event channel once the user is in, so no DirItem is fired at all;
// (2) with a host that has no DirItem handler: every event is fired and ignored;
// (3) with a host that handles every DirItem: it reads the line and writes a new one;
// (4) MLSD with every fact, the extensions on, DirItem fired without a handler.
// Each phase runs a fixed number of listings under a time cap, checks every listing has
// all its lines, and prints one line per result. Single-threaded: the client is a pair of
// non-blocking sockets read between pumps.
// The project's headers come first: the system's socket headers define names such as
// AF_INET as macros, which would clash with the socket library's own constants.
// clang-format off
#include "automation/command_wiring.h"
#include "automation/component_module.h"
#include "platform/com/text_convert.h"
#include "platform/msgloop/message_loop.h"
#include "protocol/ftp_connection.h"
#include "server/engine_events.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
// Last, because it brings in the system's socket headers.
#include "bench/bench_support.h"
// clang-format on

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace {

namespace bench = ondrel::bench;
namespace msgloop = ondrel::msgloop;
namespace server = ondrel::server;
using bench::Clock;

constexpr int kFiles = 10'000;
constexpr int kListingsPerPhase = 5;
constexpr std::chrono::seconds kPhaseTimeCap{60};

// Lets every event pass as it came, a login included.
class PassingEvents : public server::EngineEvents {
 public:
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  void Fire##name parameters override { server::IgnoreEventArguments arguments; }
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names) \
  ONDREL_EVENT(name, dispId, parameters, arguments, names)
#include "ondrel/ondrel_events.def"
};

// Accepts every login; DirItem is ignored or rewritten, and once isListening is false
// the engine sees no channel at all.
class BenchEvents final : public PassingEvents {
 public:
  bool isListening = true;
  bool isRewriting = false;
  long dirItems = 0;

  bool HasChannel() const override { return isListening; }
  void FireDirItem(IFtpUser*, BSTR* fileinfo, LONG) override {
    ++dirItems;
    if (!isRewriting) return;
    // A host that renames every owner, as a host showing real owners would.
    std::string line = ondrel::com::BstrToUtf8(*fileinfo);
    line.replace(13, 4, "ftp ");
    SysFreeString(*fileinfo);
    *fileinfo = ondrel::com::Utf8ToBstr(line);
  }
};

using bench::ConnectNonBlocking;
using bench::PumpUntil;

// Reads what is waiting on fd into pending; false once the peer closed or failed.
bool ReadAvailable(int fd, std::string& pending) {
  return bench::ReadAvailable<65536>(fd, pending, 64);
}

// The control connection of the benchmark's client.
class Control {
 public:
  explicit Control(std::uint16_t port) : fd_(ConnectNonBlocking(port)) {}
  ~Control() {
    if (fd_ >= 0) close(fd_);
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The next reply line, "" when none came before the deadline.
  std::string ReadLine(Clock::time_point deadline) {
    if (!PumpUntil(
            [&] {
              return ReadAvailable(fd_, pending_), pending_.find("\r\n") != std::string::npos;
            },
            deadline)) {
      return std::string();
    }
    const std::size_t end = pending_.find("\r\n") + 2;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end);
    return line;
  }
  bool Send(const std::string& line) {
    const std::string text = line + "\r\n";
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  std::string Command(const std::string& line, Clock::time_point deadline) {
    return Send(line) ? ReadLine(deadline) : std::string();
  }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_;
  std::string pending_;
};

// One listing (LIST or MLSD) over a fresh passive connection: its seconds, or a negative
// value when it failed or did not bring every line (MLSD adds one for the directory).
double TimeOneListing(Control& control, const std::string& command, Clock::time_point deadline) {
  const std::string pasv = control.Command("PASV", deadline);
  unsigned numbers[6] = {};
  if (std::sscanf(pasv.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &numbers[0],
                  &numbers[1], &numbers[2], &numbers[3], &numbers[4], &numbers[5]) != 6) {
    return -1;
  }
  // Connects to loopback on the announced port, never to the announced address.
  const int data = ConnectNonBlocking(static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]));
  if (data < 0) return -1;
  std::string listing;
  const Clock::time_point start = Clock::now();
  bool isOk = control.Send(command) && control.ReadLine(deadline).rfind("150 ", 0) == 0;
  isOk = isOk && PumpUntil([&] { return !ReadAvailable(data, listing); }, deadline);
  isOk = isOk && control.ReadLine(deadline) == "226 Listing complete.\r\n";
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(data);
  const auto lines = std::count(listing.begin(), listing.end(), '\n');
  const long expected = kFiles + (command == "MLSD" ? 1 : 0);
  return isOk && lines == expected ? seconds : -1;
}

// The mean seconds of kListingsPerPhase listings; negative when any failed.
double RunPhase(server::ServerEngine& engine, BenchEvents& events, bool isListening,
                bool isRewriting, const std::string& command = "LIST") {
  const Clock::time_point deadline = Clock::now() + kPhaseTimeCap;
  events.isListening = true;
  events.isRewriting = isRewriting;
  Control control(engine.ListeningPort());
  if (!control.IsOpen() || control.ReadLine(deadline).rfind("220 ", 0) != 0) return -1;
  if (control.Command("USER bench", deadline).rfind("331 ", 0) != 0) return -1;
  if (control.Command("PASS bench", deadline).rfind("230 ", 0) != 0) return -1;
  events.isListening = isListening;
  double total = 0;
  for (int run = 0; run < kListingsPerPhase; ++run) {
    const double seconds = TimeOneListing(control, command, deadline);
    if (seconds < 0) return -1;
    total += seconds;
  }
  events.isListening = true;
  (void)control.Command("QUIT", deadline);
  return total / kListingsPerPhase;
}

// A fresh directory of kFiles small files, removed when it goes.
class FileTree {
 public:
  FileTree() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("ondrel-bench-listing-" + std::to_string(random()));
    std::filesystem::create_directory(path_);
    for (int index = 0; index < kFiles; ++index) {
      std::ofstream(path_ / ("file-" + std::to_string(index) + ".dat"), std::ios::binary)
          << std::string(static_cast<std::size_t>(index % 4096), 'x');
    }
  }
  ~FileTree() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void Report(const char* what, double seconds, int& exitCode, const char* command = "LIST") {
  if (seconds < 0) {
    std::printf("listing: %s of %d files, %s: failed\n", command, kFiles, what);
    exitCode = 1;
    return;
  }
  std::printf("listing: %s of %d files, %s: %.4f s (mean of %d)\n", command, kFiles, what,
              seconds, kListingsPerPhase);
}

}  // namespace

int main() {
  if (FAILED(CoRegisterModuleClassObjects(&ondrel::automation::GetComponentClassObject))) return 1;
  int exitCode = 0;
  {
    const FileTree tree;
    BenchEvents events;
    server::ServerEngine engine(&events, &ondrel::automation::ComponentConnectionMaker());
    engine.Port = 0;
    engine.SetIP("127.0.0.1");
    engine.SetRootDirectory(tree.Path());
    if (!engine.Start()) {
      std::fprintf(stderr, "bench-listing: the engine could not listen\n");
      return 1;
    }
    Report("no event channel", RunPhase(engine, events, false, false), exitCode);
    Report("DirItem fired without a handler", RunPhase(engine, events, true, false), exitCode);
    Report("DirItem rewritten by the host", RunPhase(engine, events, true, true), exitCode);
    engine.Extensions = 1;
    Report("every fact, DirItem fired without a handler",
           RunPhase(engine, events, true, false, "MLSD"), exitCode, "MLSD");
    engine.Stop();
  }
  (void)CoRevokeModuleClassObjects(&ondrel::automation::GetComponentClassObject);
  return exitCode;
}
