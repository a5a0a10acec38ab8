// tests/transfer/transfer_e2e_test.cpp: a real FTP client, Python's ftplib in a child
// process, stores, retrieves, resumes and appends files over loopback in passive and in
// active mode while the test pumps the loop, and the files, the replies it accepted and
// the host's TransferFinished events are checked afterwards; over IPv4 with PASV and
// PORT, and over ::1, where ftplib sets up its data connections with EPSV and EPRT.
// Skipped where no python3 can be started (or no ::1 exists). Host thread only; the
// child runs against a deadline.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/listen_socket.h"
#include "tests/support/run_program.h"
#include "tests/transfer/transfer_commands_fixture.h"

namespace ondrel::test::transfers {
namespace {

constexpr int kClientTimeoutMs = 60000;

// The client: every step checks what it got and the script ends with "ok" on success.
constexpr const char* kClientScript = R"PY(
import ftplib, io, sys

port, mode = int(sys.argv[1]), sys.argv[2]
host = sys.argv[3] if len(sys.argv) > 3 else '127.0.0.1'
ftp = ftplib.FTP()
ftp.connect(host, port, timeout=20)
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

class FtplibTransfers : public TransferTest {
 protected:
  // Runs the client against host in both modes and checks what it left.
  void RunClientInBothModes(const char* host);
};

// With the extensions on and the listener on ::1, so ftplib speaks EPSV and EPRT.
class FtplibIpv6Transfers : public FtplibTransfers {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    FtplibTransfers::ConfigureEngine(made);
    made.Extensions = 1;
  }
  bool ListenOnIpv6Loopback() {
    if (!engine->listener->Create(0, winsock::SOCK_STREAM, server::CFtpListenSocket::kEvents,
                                  "::1") ||
        !engine->listener->Listen(16)) {
      return false;
    }
    port = engine->ListeningPort();
    return port != 0;
  }
};

TEST_F(FtplibTransfers, StoreRetrieveResumeAndAppendInBothModes) {
  RunClientInBothModes("127.0.0.1");
}

TEST_F(FtplibIpv6Transfers, StoreRetrieveResumeAndAppendInBothModesOverEpsvAndEprt) {
  if (!ListenOnIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  RunClientInBothModes("::1");
}

void FtplibTransfers::RunClientInBothModes(const char* host) {
  const std::filesystem::path script = Root().string() + "-client.py";
  WriteFileBytes(script, kClientScript);
  for (const char* mode : {"passive", "active"}) {
    SCOPED_TRACE(mode);
    events.log.clear();
    const ProgramResult run = RunProgramWhilePumping(
        {"python3", script.string(), std::to_string(port), mode, host}, {}, kClientTimeoutMs);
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
    EXPECT_EQ(ReadFileBytes(PathOf("up.bin")), expected + "XYZ");
    EXPECT_EQ(ReadFileBytes(PathOf("text.txt")), "line one\nline two\n");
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
