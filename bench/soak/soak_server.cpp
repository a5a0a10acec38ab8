// bench/soak/soak_server.cpp: the namespace, the scratch tree and the server child. The
// child dies with this process (PR_SET_PDEATHSIG), so a crash of the soak leaves no
// server running; its output goes to server.log in the tree.
#include "bench/soak/soak_server.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/soak/ftp_client.h"

namespace ondrel::bench::soak {
namespace {

// Bounds the wait for the first greeting in Start; the error text there spells out the same 10 s,
// so change both together.
constexpr auto kStartTimeCap = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(5);

// Flushes before testing the stream, because a refused write would otherwise surface only in the
// destructor, where it is lost. The kernel takes an id map in a single write, which the short
// buffered text satisfies.
bool WriteText(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

bool BringLoopbackUp(std::string* error) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that IFF_UP is added to them rather than replacing them.
  // If the read fails, the set is not tried and errno still tells why.
  bool isUp = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  isUp = isUp && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (!isUp) *error = std::string("cannot bring up the loopback device: ") + std::strerror(errno);
  close(fd);
  return isUp;
}

// Polls every 20 ms because waitpid has no time-out. Past the cap it kills the child and waits
// without a limit, so no zombie stays behind and the status then shows SIGKILL.
void WaitForExit(pid_t pid, int* status, std::chrono::milliseconds cap) {
  const Clock::time_point deadline = Clock::now() + cap;
  while (Clock::now() < deadline) {
    if (waitpid(pid, status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)kill(pid, SIGKILL);
  (void)waitpid(pid, status, 0);
}

}  // namespace

bool EnterPrivateNetwork(std::string* error) {
  if (unshare(CLONE_NEWNET) != 0) {
    // Without the right to make a network namespace, a user namespace brings it.
    const uid_t uid = geteuid();
    // Both ids are read before the unshare, since inside an unmapped user namespace they would
    // read as the overflow id.
    const gid_t gid = getegid();
    // The kernel makes the user namespace first, so the caller has the rights to create and
    // configure the network one. This call fails in a process with several threads.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      *error = std::string("cannot make a private network namespace: ") + std::strerror(errno);
      return false;
    }
    (void)WriteText("/proc/self/setgroups", "deny");
    // Maps a single id to itself, as in "1000 1000 1" for user 1000. An unprivileged process must
    // deny setgroups before it may write gid_map, hence the write above.
    if (!WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      *error = "cannot map the user into its namespace";
      return false;
    }
  }
  return BringLoopbackUp(error);
}

ScratchTree::~ScratchTree() {
  // An empty base means that no directory was made, so nothing may be removed.
  if (base_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(base_, ignored);
}

bool ScratchTree::Make(const std::vector<TestFile>& files, std::string* error) {
  const char* temp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/ondrel-soak-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  // mkdtemp has replaced the X's in place. Storing the path before the next steps lets the
  // destructor clean up a tree that was only half made.
  base_ = pattern;
  std::error_code failure;
  std::filesystem::create_directory(root(), failure);
  if (!failure) std::filesystem::create_directory(serverTemp(), failure);
  if (failure) {
    *error = "cannot make the scratch tree: " + failure.message();
    return false;
  }
  for (const TestFile& file : files) {
    std::ofstream out(root() / file.name, std::ios::binary);
    out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
    // Without the flush, a full disk could leave a short file that later looks like a damaged
    // transfer.
    if (!out.flush()) {
      *error = "cannot write " + file.name;
      return false;
    }
  }
  return true;
}

bool ServerProcess::Start(const ServerSettings& settings, const ScratchTree& tree,
                          std::string* error) {
  // The strings are built before the fork and live through execv, so the child can point argv and
  // the environment at them.
  const std::string port = std::to_string(settings.port);
  const std::string root = tree.root().string();
  const std::string account = settings.user + ":" + settings.password;
  const std::string timeOut = std::to_string(settings.idleTimeOutSeconds);
  const std::string program = settings.program.string();
  const std::string temp = "TMPDIR=" + tree.serverTemp().string() + "/";
  const std::string log = tree.serverLog().string();
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    // The copies made by dup2 do not inherit O_CLOEXEC, so output stays open across execv while
    // this extra descriptor closes and stays out of the server's count.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
      (void)dup2(out, STDOUT_FILENO);
      (void)dup2(out, STDERR_FILENO);
    }
    (void)putenv(const_cast<char*>(temp.c_str()));
    const char* argv[] = {program.c_str(), "--port",    port.c_str(),    "--root",
                          root.c_str(),    "-u",        account.c_str(), "--pasv-address",
                          "127.0.0.1",     "--timeout", timeOut.c_str(), "--quiet",
                          nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    // Reached only if execv failed. _exit leaves alone the stdio buffers copied from the parent,
    // and the parent sees a child that ended.
    _exit(127);
  }
  // Ready once a client is greeted.
  const Clock::time_point deadline = Clock::now() + kStartTimeCap;
  // IsRunning also ends the wait as soon as the server exits. Each round uses a fresh client, and
  // a refused connection just means another try after 50 ms.
  while (Clock::now() < deadline && IsRunning()) {
    ControlClient probe(std::chrono::milliseconds(1000));
    if (probe.Connect(settings.port)) {
      const std::optional<Reply> greeting = probe.ReadReply();
      if (greeting && greeting->code == 220) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The log is copied into the message because it lies in the scratch tree, which is removed when
  // the run gives up.
  std::ifstream logFile(log);
  std::stringstream text;
  text << logFile.rdbuf();
  *error = "ondrel-ftpd did not greet within 10 s; its output: " + text.str();
  (void)Stop();
  return false;
}

// Also reaps: once waitpid reports the exit, the status is kept for Stop and pid_ is cleared, as
// the system may give that number to another process.
bool ServerProcess::IsRunning() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitStatus_ = status;
  hasExited_ = true;
  pid_ = -1;
  return false;
}

// May be called again, or after the server died by itself: it then returns the status already
// kept. An empty result means no server was ever reaped.
std::optional<int> ServerProcess::Stop() {
  if (IsRunning()) {
    (void)kill(pid_, SIGTERM);
    int status = 0;
    WaitForExit(pid_, &status, std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace));
    pid_ = -1;
    exitStatus_ = status;
    hasExited_ = true;
  }
  return hasExited_ ? std::optional<int>(exitStatus_) : std::nullopt;
}

long ServerProcess::OpenDescriptors() const {
  if (pid_ < 0) return -1;
  std::error_code failure;
  long count = 0;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid_) + "/fd", failure),
       end;
       !failure && entry != end; entry.increment(failure)) {
    ++count;
  }
  // An error, even midway, gives -1 so that a partial count does not pass for a real one.
  return failure ? -1 : count;
}

long ServerProcess::ResidentKib() const {
  if (pid_ < 0) return -1;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; strtol passes over the blanks and stops at the unit,
    // so "VmRSS:  5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double ServerProcess::CpuSeconds() const {
  if (pid_ < 0) return -1;
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are counted from its ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the ')' and the blank after it, so the first field read is number 3, the process state.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 250 and 50
  // make 3.0 s.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace ondrel::bench::soak
