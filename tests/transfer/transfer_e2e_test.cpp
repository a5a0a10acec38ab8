// tests/transfer/transfer_e2e_test.cpp: a real FTP client, Python's ftplib in a child
// process, stores, retrieves, resumes and appends files over loopback in passive and in
// active mode while the test pumps the loop, and the files, the replies it accepted and
// the host's TransferFinished events are checked afterwards. Skipped where no python3
// can be started. Host thread only; the child runs against a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support/pump_until.h"
#include "tests/support/run_program.h"
#include "tests/transfer/transfer_commands_fixture.h"

extern char** environ;

namespace ondrel::test::transfers {
namespace {

constexpr int kClientTimeoutMs = 60000;

// The client: every step checks what it got and the script ends with "ok" on success.
constexpr const char* kClientScript = R"PY(
import ftplib, io, sys

port, mode = int(sys.argv[1]), sys.argv[2]
ftp = ftplib.FTP()
ftp.connect('127.0.0.1', port, timeout=20)
ftp.login('anna', 'pw')
ftp.set_pasv(mode == 'passive')

def fetch(name, rest=None):
    got = bytearray()
    ftp.retrbinary('RETR ' + name, got.extend, rest=rest)
    return bytes(got)

data = bytes((i * 7 + i // 251) % 256 for i in range(1 << 20)) + b'tail'
assert ftp.storbinary('STOR up.bin', io.BytesIO(data)).startswith('226'), 'store'
assert fetch('up.bin') == data, 'retrieve'
assert fetch('up.bin', rest=1000) == data[1000:], 'resumed retrieve'
assert ftp.storbinary('APPE up.bin', io.BytesIO(b'more')).startswith('226'), 'append'
assert fetch('up.bin') == data + b'more', 'appended content'
assert ftp.storbinary('STOR up.bin', io.BytesIO(b'XYZ'), rest=10).startswith('226'), 'resumed store'
assert fetch('up.bin') == data[:10] + b'XYZ', 'resumed store content'
assert ftp.sendcmd('TYPE A').startswith('200'), 'type'
assert ftp.storlines('STOR text.txt', io.BytesIO(b'line one\nline two\n')).startswith('226'), 'text store'
lines = []
ftp.retrlines('RETR text.txt', lines.append)
assert lines == ['line one', 'line two'], lines
try:
    ftp.sendcmd('RETR missing.bin')
    raise AssertionError('missing file retrieved')
except ftplib.error_perm as error:
    assert str(error) == '550 missing.bin: No such file or directory.', str(error)
ftp.quit()
print('ok')
)PY";

struct ChildResult {
  bool hasStarted = false;
  int exitCode = -1;
  std::string output;
};

// Runs python3 with arguments and pumps the loop until it exits or timeoutMs passes
// (then it is killed). Its standard output and error are collected.
ChildResult RunPythonWhilePumping(const std::vector<std::string>& arguments, int timeoutMs) {
  ChildResult result;
  std::array<int, 2> pipeEnds{};
  if (::pipe2(pipeEnds.data(), O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  std::vector<std::string> all{"python3"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return result;
  }
  result.hasStarted = true;
  (void)::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  const auto drain = [&] {
    char buffer[4096];
    for (int reads = 0; reads < 64; ++reads) {
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got <= 0) return;
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
  };
  bool hasExited = false;
  (void)PumpUntil(
      [&] {
        drain();
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
          hasExited = true;
          result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return hasExited;
      },
      timeoutMs);
  if (!hasExited) result.exitCode = WaitForChild(child, 0);
  drain();
  ::close(pipeEnds[0]);
  return result;
}

class FtplibTransfers : public TransferTest {};

TEST_F(FtplibTransfers, StoreRetrieveResumeAndAppendInBothModes) {
  const std::filesystem::path script = Root().string() + "-client.py";
  WriteFile(script, kClientScript);
  for (const char* mode : {"passive", "active"}) {
    SCOPED_TRACE(mode);
    events.log.clear();
    const ChildResult run =
        RunPythonWhilePumping({script.string(), std::to_string(port), mode}, kClientTimeoutMs);
    if (!run.hasStarted) {
      std::filesystem::remove(script);
      GTEST_SKIP() << "python3 cannot be started";
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "ok\n");
    EXPECT_TRUE(WaitForLiveCount(0));

    std::string expected(10, '\0');
    for (std::size_t index = 0; index < expected.size(); ++index) {
      expected[index] = static_cast<char>((index * 7 + index / 251) % 256);
    }
    EXPECT_EQ(ReadFile(PathOf("up.bin")), expected + "XYZ");
    EXPECT_EQ(ReadFile(PathOf("text.txt")), "line one\r\nline two\r\n");
    // Every transfer was heard, each successful, in the order the client ran them.
    const std::string up = PathOf("up.bin").string();
    const std::string text = PathOf("text.txt").string();
    EXPECT_EQ(events.Entries("TransferFinished"),
              (std::vector<std::string>{
                  "TransferFinished:" + up + "|0|-1", "TransferFinished:" + up + "|1|-1",
                  "TransferFinished:" + up + "|1|-1", "TransferFinished:" + up + "|0|-1",
                  "TransferFinished:" + up + "|1|-1", "TransferFinished:" + up + "|0|-1",
                  "TransferFinished:" + up + "|1|-1", "TransferFinished:" + text + "|0|-1",
                  "TransferFinished:" + text + "|1|-1"}));
  }
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace ondrel::test::transfers
