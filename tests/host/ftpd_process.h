// tests/host/ftpd_process.h: ondrel-ftpd of the build as a child process whose standard
// output and standard error the test reads as they come, plus what the tests of the
// program share: a fresh temporary directory, the fixture that checks the program is
// built and the one that serves a small tree, a start on a free port and a Python ftplib
// client run. Every wait has a deadline;
// a child still running when its object goes is killed and reaped. Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"

namespace ondrel::test {

constexpr int kFtpdWaitMs = 10000;  // the longest a test waits for one step of the program

std::string FtpdPath();  // ondrel-ftpd in BuildDirectory()

// A directory under the system's temporary directory, removed with everything in it
// when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, std::string_view content);

// A test of the built ondrel-ftpd with a fresh temporary directory; it fails at once when
// the program is not built.
class FtpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(FtpdPath())) {
      GTEST_FAIL() << "build ondrel-ftpd first (ONDREL_BUILD_DIR=" << BuildDirectory() << ")";
    }
    ASSERT_FALSE(temporary_.Path().empty());
  }
  std::filesystem::path Temp() const { return temporary_.Path(); }

 private:
  TemporaryDirectory temporary_;
};

class FtpdProcess {
 public:
  FtpdProcess() = default;
  FtpdProcess(const FtpdProcess&) = delete;
  FtpdProcess& operator=(const FtpdProcess&) = delete;
  ~FtpdProcess();

  // Starts ondrel-ftpd with arguments (the program name is added); false when it could not.
  // With descriptorLimit > 0 the program runs with at most that many open descriptors.
  bool Start(const std::vector<std::string>& arguments, int descriptorLimit = 0);
  // Reads until standard output holds text: true when it does, false when the deadline
  // passed or the program closed its output first.
  bool WaitForOutput(std::string_view text, int timeoutMs = kFtpdWaitMs);
  // Reads until the listening line is complete: the port it names, or 0 when the deadline
  // passed or the program closed its output first.
  std::uint16_t WaitForListeningPort(int timeoutMs = kFtpdWaitMs);
  // Reads until the program exits: its exit code, or -1 when it was killed at the
  // deadline or ended by a signal.
  int WaitForExit(int timeoutMs = kFtpdWaitMs);
  // Sends signalNumber, then waits as WaitForExit.
  int Stop(int signalNumber, int timeoutMs = kFtpdWaitMs);

  pid_t Pid() const { return child_; }
  const std::string& Output() const { return output_; }  // standard output so far
  const std::string& Errors() const { return errors_; }  // standard error so far

 private:
  // One poll of both pipes for at most timeoutMs, appending what came; false once both
  // are closed.
  bool ReadSome(int timeoutMs);
  void ClosePipes();

  pid_t child_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  std::string output_;
  std::string errors_;
};

// A test of the program serving a fresh tree: root_ holds pub/ and a.txt ("alpha\n"), and
// ftpd_ is the program, killed if still running when the test ends (before the tree goes).
class FtpdServingTest : public FtpdTest {
 protected:
  void SetUp() override {
    FtpdTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = Temp() / "root";
    std::filesystem::create_directories(root_ / "pub");
    WriteFile(root_ / "a.txt", "alpha\n");
  }

  std::filesystem::path root_;
  FtpdProcess ftpd_;
};

// Starts process with arguments followed by "-p 0" and reads the port it listens on from
// its listening line; 0 when it did not start listening. With several workers the port is
// below 32768, so another run may be given it with -p.
std::uint16_t StartOnFreePort(FtpdProcess* process, const std::vector<std::string>& arguments);

struct ClientResult {
  bool hasExited = false;
  int exitCode = -1;
  std::string output;
};

// True when python3 can be found.
bool HasPython();
// Runs a Python script with the port as its one argument and extra "NAME=value"
// environment entries; a bounded run.
ClientResult RunPythonClient(const std::string& script, std::uint16_t port,
                             const std::vector<std::string>& environment = {});

}  // namespace ondrel::test
