// tests/host/ftpd_process.cpp: the child process of ondrel-ftpd and the client runs.
#include "tests/host/ftpd_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/support/run_program.h"

extern char** environ;

namespace ondrel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string PythonPath() {
  static const std::string path = [] {
    const ProgramResult found =
        RunProgram({"/bin/sh", "-c", "command -v python3"}, {}, kFtpdWaitMs);
    std::string text = found.hasExited && found.exitCode == 0 ? found.output : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }();
  return path;
}

}  // namespace

std::string FtpdPath() { return BuildDirectory() + "/bin/ondrel-ftpd"; }

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "ondrel-ftpd-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

FtpdProcess::~FtpdProcess() {
  if (child_ > 0) (void)WaitForChild(child_, 0);  // kills and reaps it
  ClosePipes();
}

bool FtpdProcess::Start(const std::vector<std::string>& arguments, int descriptorLimit) {
  if (child_ > 0) (void)WaitForChild(child_, 0);
  child_ = -1;
  ClosePipes();
  output_.clear();
  errors_.clear();
  int outputPipe[2];
  int errorPipe[2];
  if (pipe2(outputPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    close(outputPipe[0]);
    close(outputPipe[1]);
    return false;
  }
  std::vector<std::string> all = {FtpdPath()};
  if (descriptorLimit > 0) {
    // The shell sets the limit and becomes the program, which keeps the child's pid.
    all = {"/bin/sh", "-c", "ulimit -n " + std::to_string(descriptorLimit) + " && exec \"$0\" \"$@\"",
           FtpdPath()};
  }
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
  const int spawned = posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outputPipe[1]);
  close(errorPipe[1]);
  outputFd_ = outputPipe[0];
  errorFd_ = errorPipe[0];
  if (spawned != 0) {
    child_ = -1;
    ClosePipes();
    return false;
  }
  return true;
}

bool FtpdProcess::ReadSome(int timeoutMs) {
  pollfd watched[2] = {{outputFd_, POLLIN, 0}, {errorFd_, POLLIN, 0}};
  if (outputFd_ < 0 && errorFd_ < 0) return false;
  if (poll(watched, 2, timeoutMs) <= 0) return true;
  int* descriptors[2] = {&outputFd_, &errorFd_};
  std::string* buffers[2] = {&output_, &errors_};
  for (int i = 0; i < 2; ++i) {
    if (*descriptors[i] < 0 || watched[i].revents == 0) continue;
    char block[4096];
    const ssize_t got = read(*descriptors[i], block, sizeof block);
    if (got > 0) {
      buffers[i]->append(block, static_cast<std::size_t>(got));
    } else {
      close(*descriptors[i]);
      *descriptors[i] = -1;
    }
  }
  return outputFd_ >= 0 || errorFd_ >= 0;
}

bool FtpdProcess::WaitForOutput(std::string_view text, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (int round = 0; round < 100000; ++round) {
    if (output_.find(text) != std::string::npos) return true;
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !ReadSome(left)) break;
  }
  return output_.find(text) != std::string::npos;
}

int FtpdProcess::WaitForExit(int timeoutMs) {
  if (child_ <= 0) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The pipes close when the program ends; then the exit status is there at once.
  for (int round = 0; round < 100000; ++round) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !ReadSome(left)) break;
  }
  const int code = WaitForChild(child_, MillisecondsLeft(deadline));
  child_ = -1;
  ClosePipes();
  return code;
}

int FtpdProcess::Stop(int signalNumber, int timeoutMs) {
  if (child_ <= 0) return -1;
  kill(child_, signalNumber);
  return WaitForExit(timeoutMs);
}

void FtpdProcess::ClosePipes() {
  if (outputFd_ >= 0) close(outputFd_);
  if (errorFd_ >= 0) close(errorFd_);
  outputFd_ = -1;
  errorFd_ = -1;
}

std::uint16_t StartOnFreePort(FtpdProcess* process, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  all.insert(all.end(), {"-p", "0"});
  if (!process->Start(all)) return 0;
  return process->WaitForListeningPort();
}

std::uint16_t FtpdProcess::WaitForListeningPort(int timeoutMs) {
  constexpr std::string_view kPrefix = "ondrel-ftpd: listening on port ";
  if (!WaitForOutput(kPrefix, timeoutMs)) return 0;
  const std::size_t start = output_.find(kPrefix) + kPrefix.size();
  // The number is whole once the line has ended.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (int round = 0; round < 100000 && output_.find('\n', start) == std::string::npos; ++round) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !ReadSome(left)) break;
  }
  const std::size_t end = output_.find_first_not_of("0123456789", start);
  if (end == std::string::npos || end == start || end - start > 5) return 0;
  const int port = std::stoi(output_.substr(start, end - start));
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

bool HasPython() { return !PythonPath().empty(); }

ClientResult RunPythonClient(const std::string& script, std::uint16_t port,
                             const std::vector<std::string>& environment) {
  const ProgramResult run =
      RunProgram({PythonPath(), "-c", script, std::to_string(port)}, environment, 30000);
  return {run.hasExited, run.exitCode, run.output};
}

}  // namespace ondrel::test
