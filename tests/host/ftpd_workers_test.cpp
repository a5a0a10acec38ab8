// tests/host/ftpd_workers_test.cpp: ondrel-ftpd with several workers, each a thread with
// its own server object on the shared port: real clients are served by all of them and
// every event line is written whole; --connection-limit still allows two clients for the
// whole program; a worker that cannot start fails the program's start (exit 1, the
// workers already running stopped); SIGINT, SIGTERM and SIGHUP stop every worker, log out
// every client and end the program once with exit 0.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/ftpd_process.h"
#include "tests/host/raw_control.h"
#include "tests/support/loopback_peer.h"

namespace {

namespace fs = std::filesystem;
using ondrel::test::FtpdProcess;
using ondrel::test::kReplyWaitMs;
using ondrel::test::LoopbackPeer;
using ondrel::test::ReadReply;

using FtpdWorkersTest = ondrel::test::FtpdServingTest;

// The worker threads of process pid, by the name they carry (a sanitizer's own threads
// do not count).
std::size_t WorkerCount(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "ondrel-worker") ++count;
  }
  return count;
}

// Every line of the event log: stamp, address, name, colon, text; nothing else mixed in.
void ExpectWholeEventLines(const std::string& output) {
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 127\.0\.0\.1 [^ ]+: [^\n]+)");
  std::istringstream lines(output);
  std::string text;
  while (std::getline(lines, text)) {
    if (text.starts_with("ondrel-ftpd: listening on port ")) continue;
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A port below 32768 that no socket holds right now.
std::uint16_t FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto port = static_cast<std::uint16_t>(21000 + (getpid() * 29 + attempt * 211) % 11000);
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool isFree = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (isFree) return port;
  }
  return 0;
}

constexpr char kManySessions[] = R"(
import ftplib, io, sys
for session in range(12):
    ftp = ftplib.FTP(timeout=10)
    ftp.connect('127.0.0.1', int(sys.argv[1]))
    ftp.login()
    data = io.BytesIO()
    ftp.retrbinary('RETR a.txt', data.write)
    print('retr', data.getvalue())
    ftp.quit()
)";

TEST_F(FtpdWorkersTest, SeveralWorkersServeRealClients) {
  if (!ondrel::test::HasPython()) GTEST_SKIP() << "python3 is not installed";
  const std::uint16_t port =
      ondrel::test::StartOnFreePort(&ftpd_, {"-a", "-r", root_.string(), "--workers", "2"});
  ASSERT_NE(port, 0) << ftpd_.Errors();
  EXPECT_EQ(WorkerCount(ftpd_.Pid()), 2u);

  const ondrel::test::ClientResult client = ondrel::test::RunPythonClient(kManySessions, port);
  ASSERT_TRUE(client.hasExited);
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(Occurrences(client.output, "retr b'alpha\\n'\n"), 12u) << client.output;
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
  EXPECT_EQ(Occurrences(ftpd_.Output(), " anonymous: logged in anonymously\n"), 12u);
  EXPECT_EQ(Occurrences(ftpd_.Output(), " anonymous: logged out\n"), 12u);
  ExpectWholeEventLines(ftpd_.Output());
  EXPECT_EQ(ftpd_.Errors(), "");
}

TEST_F(FtpdWorkersTest, TheDefaultIsOneWorkerPerUsableCpuAndOneMeansNoThreads) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const std::size_t cpus = static_cast<std::size_t>(CPU_COUNT(&allowed));
  ASSERT_NE(ondrel::test::StartOnFreePort(&ftpd_, {"-q", "-a", "-r", root_.string()}), 0) << ftpd_.Errors();
  EXPECT_EQ(WorkerCount(ftpd_.Pid()), cpus == 1 ? 0u : cpus);
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);

  ASSERT_NE(ondrel::test::StartOnFreePort(&ftpd_, {"-q", "-a", "-r", root_.string(), "--workers", "1"}), 0);
  EXPECT_EQ(WorkerCount(ftpd_.Pid()), 0u);  // the main thread serves
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

TEST_F(FtpdWorkersTest, TheConnectionLimitCountsTheClientsOfTheWholeProgram) {
  const std::uint16_t port = ondrel::test::StartOnFreePort(
      &ftpd_, {"-q", "-a", "-r", root_.string(), "--workers", "4", "--connection-limit"});
  ASSERT_NE(port, 0) << ftpd_.Errors();
  std::vector<LoopbackPeer> admitted;
  for (int i = 0; i < 2; ++i) {
    admitted.push_back(LoopbackPeer::Connect(port, kReplyWaitMs));
    ASSERT_TRUE(admitted.back().IsOpen());
    EXPECT_TRUE(ReadReply(admitted.back()).starts_with("220 ")) << i;
  }
  // Wherever the system hands them, every further client finds two already there.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    LoopbackPeer refused = LoopbackPeer::Connect(port, kReplyWaitMs);
    ASSERT_TRUE(refused.IsOpen());
    EXPECT_EQ(ReadReply(refused), "221 Goodbye.\r\n");
    EXPECT_TRUE(refused.WaitForClose(kReplyWaitMs));
  }
  // A place that comes free is taken again.
  admitted.pop_back();
  bool isGreeted = false;
  for (int i = 0; i < 50 && !isGreeted; ++i) {
    LoopbackPeer next = LoopbackPeer::Connect(port, kReplyWaitMs);
    ASSERT_TRUE(next.IsOpen());
    isGreeted = ReadReply(next).starts_with("220 ");
    if (isGreeted) admitted.push_back(std::move(next));
  }
  EXPECT_TRUE(isGreeted);
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

TEST_F(FtpdWorkersTest, AWorkerThatCannotStartFailsTheProgramsStart) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks report false faults in a process left without a free
  // descriptor, which is how this test makes a worker fail.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  // With so few descriptors one worker can start, but not sixty-four.
  constexpr int kDescriptorLimit = 40;
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  const std::vector<std::string> arguments = {"-a", "-r", root_.string(), "-p", std::to_string(port)};
  std::vector<std::string> many = arguments;
  many.insert(many.end(), {"--workers", "64"});
  ASSERT_TRUE(ftpd_.Start(many, kDescriptorLimit));
  EXPECT_EQ(ftpd_.WaitForExit(), 1);
  // The platform may say first why the worker's loop could not be made; the program's
  // own complaint comes once, last.
  EXPECT_TRUE(ftpd_.Errors().ends_with("ondrel-ftpd: cannot listen on port " + std::to_string(port) + "\n"))
      << ftpd_.Errors();
  EXPECT_EQ(Occurrences(ftpd_.Errors(), "ondrel-ftpd: "), 1u) << ftpd_.Errors();
  EXPECT_EQ(ftpd_.Output(), "");

  // The port is free again, and the same limit serves one worker.
  std::vector<std::string> one = arguments;
  one.insert(one.end(), {"--workers", "1"});
  ASSERT_TRUE(ftpd_.Start(one, kDescriptorLimit));
  EXPECT_TRUE(ftpd_.WaitForOutput("ondrel-ftpd: listening on port " + std::to_string(port) + "\n"))
      << ftpd_.Errors();
  EXPECT_EQ(ftpd_.Stop(SIGTERM), 0);
}

TEST_F(FtpdWorkersTest, StopSignalsStopEveryWorkerAndItsClients) {
  for (const int stopSignal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stopSignal);
    const std::uint16_t port =
        ondrel::test::StartOnFreePort(&ftpd_, {"-a", "-r", root_.string(), "--workers", "3"});
    ASSERT_NE(port, 0) << ftpd_.Errors();
    // Enough clients that the system hands some to each worker.
    std::vector<LoopbackPeer> peers;
    for (int i = 0; i < 9; ++i) {
      peers.push_back(ondrel::test::ConnectAndLogIn(port, "ftp", "x"));
      ASSERT_TRUE(peers.back().IsOpen());
    }
    for (int i = 0; i < 100 && Occurrences(ftpd_.Output(), "logged in anonymously\n") < 9; ++i) {
      (void)ftpd_.WaitForOutput("never printed", 20);
    }

    EXPECT_EQ(ftpd_.Stop(stopSignal), 0);
    EXPECT_EQ(Occurrences(ftpd_.Output(), " ftp: logged out\n"), 9u) << ftpd_.Output();
    for (LoopbackPeer& peer : peers) EXPECT_TRUE(peer.WaitForClose(kReplyWaitMs));
    ExpectWholeEventLines(ftpd_.Output());
    EXPECT_EQ(ftpd_.Errors(), "");
  }
}

}  // namespace
