// tests/host/ftpd_program_test.cpp: ondrel-ftpd as a person starts it: help and version,
// a bad command line (one line, the usage, exit 2), and everything it refuses at start
// with a message and exit 1: a root or an account directory it cannot serve, unreadable
// or broken users files, a port in use. Runs build/bin/ondrel-ftpd.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/accounts.h"
#include "tests/host/ftpd_process.h"

namespace {

namespace fs = std::filesystem;
using ondrel::test::FtpdProcess;

struct FtpdRun {
  int exitCode = -1;
  std::string output;
  std::string errors;
};

FtpdRun RunFtpd(const std::vector<std::string>& arguments) {
  FtpdProcess process;
  if (!process.Start(arguments)) return {};
  const int exitCode = process.WaitForExit();
  return {exitCode, process.Output(), process.Errors()};
}

std::string Usage() { return RunFtpd({"--help"}).output; }

using FtpdProgramTest = ondrel::test::FtpdTest;

TEST_F(FtpdProgramTest, HelpAndVersionPrintOnStandardOutputAndExitZero) {
  const FtpdRun help = RunFtpd({"-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.output.starts_with("usage: ondrel-ftpd [OPTIONS]\n")) << help.output;
  EXPECT_NE(help.output.find("--pasv-address IP"), std::string::npos);
  EXPECT_EQ(help.errors, "");

  const FtpdRun version = RunFtpd({"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.errors;
  EXPECT_EQ(version.output, "ondrel-ftpd 1.00.027\n");
}

TEST_F(FtpdProgramTest, ABadCommandLineGivesOneLineAndTheUsageAndExitsTwo) {
  const std::string usage = Usage();
  ASSERT_FALSE(usage.empty());
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  const Case kCases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-p", "40000"}, "bad port '40000' (expected 0 to 32767)"},
      {{"--listen", "localhost"},
       "bad listen address 'localhost' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
      {{"-t", "soon"}, "bad time-out 'soon' (expected 0 to 32767 seconds)"},
      {{"--reply", "40=x"}, "bad reply '40=x' (expected N=TEXT, N from 0 to 39)"},
      {{"-u", "alice:"}, "bad account: the password of 'alice' is empty"},
      {{"-a", "extra"}, "unexpected argument 'extra'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const FtpdRun run = RunFtpd(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.errors, std::string("ondrel-ftpd: ") + c.error + "\n" + usage);
    EXPECT_EQ(run.output, "");
  }
}

TEST_F(FtpdProgramTest, WhatCannotBeServedIsRefusedAtStartWithExitOne) {
  const fs::path file = Temp() / "plain.txt";
  ondrel::test::WriteFile(file, "x");
  // A root whose path the server could not keep whole (259 bytes) would serve another one.
  fs::path deep = Temp();
  while (deep.string().size() <= 259) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const fs::path users = Temp() / "users";
  ondrel::test::WriteFile(users,
                          "# test accounts\nalice:" + ondrel::host::HashPassword("pw") + "\nbob\n");
  const fs::path twice = Temp() / "twice";
  ondrel::test::WriteFile(twice, "alice:" + ondrel::host::HashPassword("pw") + "\n");
  const fs::path missingDir = Temp() / "users-missing-dir";
  ondrel::test::WriteFile(missingDir, "carol:" + ondrel::host::HashPassword("pw") + ":" +
                                          (Temp() / "gone:with:colons").string() + "\n");
  const fs::path unreadable = Temp() / "unreadable";
  ondrel::test::WriteFile(unreadable, "");
  fs::permissions(unreadable, fs::perms::none);
  const bool canReadAnything = std::ifstream(unreadable).good();  // true when run as root

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string t = Temp().string();
  std::vector<Case> cases = {
      {"missing root",
       {"-r", t + "/none"},
       "cannot serve " + t + "/none: No such file or directory"},
      {"root is a file",
       {"-r", file.string()},
       "cannot serve " + file.string() + ": not a directory"},
      {"root too long",
       {"-r", deep.string()},
       "cannot serve " + deep.string() + ": its path is longer than 259 bytes"},
      {"account directory missing",
       {"-u", "alice:pw:" + t + "/none"},
       "account alice: cannot serve " + t + "/none: No such file or directory"},
      {"file account directory missing",
       {"--users", missingDir.string()},
       "account carol: cannot serve " + t + "/gone:with:colons: No such file or directory"},
      {"users file missing",
       {"--users", t + "/nofile"},
       "cannot read users file " + t + "/nofile: No such file or directory"},
      {"users file with a bad line",
       {"--users", users.string()},
       users.string() + ", line 3: expected NAME:HASH[:DIR]"},
      {"account given twice",
       {"-u", "alice:other", "--users", twice.string()},
       "the account 'alice' is given twice"},
  };
  if (!canReadAnything) {
    cases.push_back({"users file unreadable",
                     {"--users", unreadable.string()},
                     "cannot read users file " + unreadable.string() + ": Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FtpdRun run = RunFtpd(c.arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "ondrel-ftpd: " + c.error + "\n");
    EXPECT_EQ(run.output, "");
  }
}

TEST_F(FtpdProgramTest, APortInUseIsRefusedWithExitOne) {
  FtpdProcess first;
  // Several workers listen on a port below 32768, which -p can name.
  const std::uint16_t port =
      ondrel::test::StartOnFreePort(&first, {"-q", "-r", Temp().string(), "--workers", "2"});
  ASSERT_NE(port, 0) << first.Errors();
  const FtpdRun second = RunFtpd({"-q", "-a", "-r", Temp().string(), "-p", std::to_string(port)});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.errors, "ondrel-ftpd: cannot listen on port " + std::to_string(port) + "\n");
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(first.Stop(SIGTERM), 0);
}

TEST_F(FtpdProgramTest, WithoutAccountsOrAnonymousItWarnsThatEveryLoginIsRefused) {
  FtpdProcess process;
  ASSERT_NE(ondrel::test::StartOnFreePort(&process, {"-r", Temp().string()}), 0);
  EXPECT_EQ(process.Stop(SIGTERM), 0);
  EXPECT_EQ(process.Errors(),
            "ondrel-ftpd: no accounts and no --anonymous: every login is refused\n");
}

TEST_F(FtpdProgramTest, PasswordsOnTheCommandLineAreBlankedInTheProcessList) {
  FtpdProcess process;
  ASSERT_NE(ondrel::test::StartOnFreePort(&process,
                                          {"-q", "-r", Temp().string(), "-u", "alice:Sup3rS3cret",
                                           "--user=bob:An0ther:" + Temp().string()}),
            0);
  std::ifstream file("/proc/" + std::to_string(process.Pid()) + "/cmdline", std::ios::binary);
  std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(commandLine.find("Sup3rS3cret"), std::string::npos);
  EXPECT_EQ(commandLine.find("An0ther"), std::string::npos);
  EXPECT_NE(commandLine.find(std::string("alice:xxxxxxxxxxx") + '\0'), std::string::npos);
  EXPECT_NE(commandLine.find("--user=bob:xxxxxxx:" + Temp().string()), std::string::npos);
  EXPECT_EQ(process.Stop(SIGTERM), 0);
}

}  // namespace
