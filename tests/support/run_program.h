// tests/support/run_program.h: runs a program as a child process with extra environment
// variables and its output captured, either waiting for it or pumping the message loop
// meanwhile (a client of a server in this process), or waits for a forked child, each with
// a deadline: a child still running then is killed. For tests that drive the tools in
// build/bin, real clients, or check what another process sees. Call from the test's thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ondrel::test {

// Where the build put its programs and libraries: ONDREL_BUILD_DIR, else "build".
std::string BuildDirectory();

struct ProgramResult {
  bool hasStarted = false;
  bool hasExited = false;  // false: could not start, was killed or ran past the deadline
  int exitCode = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Runs arguments[0] (a path) with arguments, its environment the test's own plus the
// "NAME=value" entries of environment, which take precedence.
ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int timeoutMs);

// Runs arguments[0] (a name looked up on PATH, or a path) as RunProgram does, pumping the
// message loop until it exits, so that a server of this process can answer it.
ProgramResult RunProgramWhilePumping(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment, int timeoutMs);

// Whether the shell finds program on PATH.
bool IsInstalled(const std::string& program, int timeoutMs = 5000);

// Waits until the child exits or timeoutMs passes (then kills and reaps it). The exit
// code, or -1 when it did not exit by itself.
int WaitForChild(pid_t child, int timeoutMs);

}  // namespace ondrel::test
