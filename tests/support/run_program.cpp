// tests/support/run_program.cpp: child processes for tests. The plain wait polls a process
// descriptor with the time that is left, the pumping one asks after the child between
// rounds of the loop; no test sleeps and none waits for ever.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/pump_until.h"

extern char** environ;

namespace ondrel::test {
namespace {

// True when the child has ended before the deadline.
bool PollExit(pid_t child, int timeoutMs) {
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (descriptor < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  for (int round = 0; round < 1000 && !ended; ++round) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    pollfd entry{descriptor, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) ended = true;
    if (ready == 0) break;
  }
  close(descriptor);
  return ended;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with the "NAME=value" entries of extra put over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> variables = extra;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool isOverridden = false;
    for (const std::string& added : extra) isOverridden |= NameOf(added) == NameOf(text);
    if (!isOverridden) variables.push_back(text);
  }
  return variables;
}

// Starts arguments with environment, standard output and error into capture; the child, or
// -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            bool isSearchingPath, std::FILE* capture) {
  const std::vector<std::string> variables = MergedEnvironment(environment);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(capture), 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(capture), 2);
  pid_t child = -1;
  const int spawned =
      isSearchingPath
          ? posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data())
          : posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

std::string ReadCapture(std::FILE* capture) {
  std::string output;
  std::rewind(capture);
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, capture)) > 0;) {
    output.append(block, got);
  }
  return output;
}

// Runs arguments with its output captured; wait reaps the child and gives its exit code,
// or -1 when it did not exit by itself in time.
template <class Wait>
ProgramResult Run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, bool isSearchingPath, Wait wait) {
  ProgramResult result;
  if (arguments.empty()) return result;
  // The output goes to an unnamed temporary file, read once the child has ended.
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) return result;
  const pid_t child = Spawn(arguments, environment, isSearchingPath, capture);
  if (child > 0) {
    result.hasStarted = true;
    result.exitCode = wait(child);
    result.hasExited = result.exitCode >= 0;
    result.output = ReadCapture(capture);
  }
  std::fclose(capture);
  return result;
}

}  // namespace

std::string BuildDirectory() {
  const char* directory = std::getenv("ONDREL_BUILD_DIR");
  return directory != nullptr ? directory : "build";
}

int WaitForChild(pid_t child, int timeoutMs) {
  if (!PollExit(child, timeoutMs)) kill(child, SIGKILL);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int timeoutMs) {
  return Run(arguments, environment, false,
             [timeoutMs](pid_t child) { return WaitForChild(child, timeoutMs); });
}

ProgramResult RunProgramWhilePumping(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment, int timeoutMs) {
  return Run(arguments, environment, true, [timeoutMs](pid_t child) {
    int status = 0;
    if (!PumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, timeoutMs)) {
      return WaitForChild(child, 0);  // kills and reaps it
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
}

bool IsInstalled(const std::string& program, int timeoutMs) {
  const ProgramResult found = RunProgram({"/bin/sh", "-c", "command -v " + program}, {}, timeoutMs);
  return found.hasExited && found.exitCode == 0;
}

}  // namespace ondrel::test
