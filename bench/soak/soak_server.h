// bench/soak/soak_server.h: the server under soak: a private network namespace (the
// server listens on every interface, so it gets one with only a loopback device), a
// scratch tree with the served root, its test files and the server's own TMPDIR, and the
// ondrel-ftpd child process with its descriptor count and resident memory read from
// /proc. The tree and the child go away with their owners, on every path out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ondrel::bench::soak {

// Moves this process into a new network namespace with its loopback device up; call it
// before any thread starts. False with a message when neither a plain nor a user
// namespace can be made.
bool EnterPrivateNetwork(std::string* error);

// A file the clients download and compare byte for byte.
struct TestFile {
  std::string name;
  std::string content;
};

// A fresh directory below TMPDIR (or /tmp) holding root/ (the served files), tmp/ (the
// server's TMPDIR) and server.log; removed whole when destroyed.
class ScratchTree {
 public:
  ScratchTree() = default;
  ~ScratchTree();
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  // Makes the tree and writes the test files into root/; false with a message.
  bool Make(const std::vector<TestFile>& files, std::string* error);
  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path root() const { return base_ / "root"; }
  std::filesystem::path serverTemp() const { return base_ / "tmp"; }
  std::filesystem::path serverLog() const { return base_ / "server.log"; }

 private:
  std::filesystem::path base_;
};

struct ServerSettings {
  std::filesystem::path program;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  int idleTimeOutSeconds = 0;
};

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { (void)Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server on tree and waits (bounded) until it greets a client; false with a
  // message, the child already stopped.
  bool Start(const ServerSettings& settings, const ScratchTree& tree, std::string* error);
  // SIGTERM, then SIGKILL after 5 s; the exit status as waitpid reports it (also when the
  // child had already exited), or nullopt when no child was started.
  std::optional<int> Stop();
  // False once the child has exited (then exitStatus() tells how).
  bool IsRunning();
  int exitStatus() const { return exitStatus_; }
  pid_t pid() const { return pid_; }

  // Entries of /proc/PID/fd, or -1.
  long OpenDescriptors() const;
  // VmRSS of /proc/PID/status in KiB, or -1.
  long ResidentKib() const;
  // User plus system CPU time of the child in seconds, or -1.
  double CpuSeconds() const;

 private:
  pid_t pid_ = -1;
  int exitStatus_ = 0;
  bool hasExited_ = false;
};

}  // namespace ondrel::bench::soak
