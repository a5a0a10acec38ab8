// tests/support/run_program.h: runs a program of the build as a child process with extra
// environment variables and its output captured, or waits for a forked child, each with
// a deadline: a child still running then is killed. For tests that drive the tools in
// build/bin or check what another process sees. Call from the test's own thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ondrel::test {

struct ProgramResult {
  bool hasExited = false;  // false: could not start, was killed or ran past the deadline
  int exitCode = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Runs arguments[0] (a path) with arguments, its environment the test's own plus the
// "NAME=value" entries of environment, which take precedence.
ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int timeoutMs);

// Waits until the child exits or timeoutMs passes (then kills and reaps it). The exit
// code, or -1 when it did not exit by itself.
int WaitForChild(pid_t child, int timeoutMs);

}  // namespace ondrel::test
