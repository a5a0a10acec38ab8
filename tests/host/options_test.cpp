// tests/host/options_test.cpp: the command line of ondrel-ftpd, parsed in process: every
// option in its written forms, the values each accepts and refuses, and the places of
// passwords that the program blanks out.
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ondrel::host::Options;
using ondrel::host::ParseAction;
using ondrel::host::ParseOptions;
using ondrel::host::ParseOutcome;

ParseOutcome Parse(const std::vector<std::string>& arguments) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return ParseOptions(views);
}

TEST(ParseOptions, DefaultsServeTheCurrentDirectoryOnPort2121) {
  const ParseOutcome parsed = Parse({});
  ASSERT_EQ(parsed.action, ParseAction::Run);
  const Options& options = parsed.options;
  EXPECT_EQ(options.port, 2121);
  EXPECT_EQ(options.rootDirectory, "");
  EXPECT_TRUE(options.accounts.empty());
  EXPECT_FALSE(options.isAnonymousAllowed || options.isReadOnly || options.isQuiet ||
               options.isDebug || options.isConnectionLimited || options.resolvesLinks);
  EXPECT_FALSE(options.timeOutSeconds.has_value());
  EXPECT_FALSE(options.passiveAddress.has_value());
  EXPECT_FALSE(options.workers.has_value());  // one per CPU, decided at start
  EXPECT_FALSE(options.listenAddress.has_value());  // every address
  EXPECT_FALSE(options.passivePorts.has_value());
  EXPECT_TRUE(options.hasExtensions);
}

TEST(ParseOptions, EveryOptionInItsWrittenForms) {
  struct Case {
    std::vector<std::string> arguments;
    bool (*holds)(const Options&);
  };
  const Case kCases[] = {
      {{"-p", "21"}, [](const Options& o) { return o.port == 21; }},
      {{"-p2122"}, [](const Options& o) { return o.port == 2122; }},
      {{"--port", "32767"}, [](const Options& o) { return o.port == 32767; }},
      {{"--port=1"}, [](const Options& o) { return o.port == 1; }},
      {{"-p", "0"}, [](const Options& o) { return o.port == 0; }},
      {{"--listen", "127.0.0.1"}, [](const Options& o) { return o.listenAddress == "127.0.0.1"; }},
      {{"--listen=::1"}, [](const Options& o) { return o.listenAddress == "::1"; }},
      {{"--listen", "0.0.0.0"}, [](const Options& o) { return o.listenAddress == "0.0.0.0"; }},
      {{"--listen", "::"}, [](const Options& o) { return o.listenAddress == "::"; }},
      {{"--listen", "fe80::1:2"}, [](const Options& o) { return o.listenAddress == "fe80::1:2"; }},
      {{"--pasv-ports", "50000-50100"},
       [](const Options& o) {
         return o.passivePorts.has_value() && o.passivePorts->lowest == 50000 &&
                o.passivePorts->highest == 50100;
       }},
      {{"--pasv-ports=1-65535"},
       [](const Options& o) { return o.passivePorts->lowest == 1 && o.passivePorts->highest == 65535; }},
      {{"--pasv-ports", "7000-7000"}, [](const Options& o) { return o.passivePorts->lowest == 7000; }},
      {{"--no-extensions"}, [](const Options& o) { return !o.hasExtensions; }},
      {{"-r", "/srv"}, [](const Options& o) { return o.rootDirectory == "/srv"; }},
      {{"--root=a=b"}, [](const Options& o) { return o.rootDirectory == "a=b"; }},
      {{"--users", "f", "--users=g"},
       [](const Options& o) {
         return o.usersFiles == std::vector<std::string>{"f", "g"};
       }},
      {{"-a"}, [](const Options& o) { return o.isAnonymousAllowed; }},
      {{"--anonymous"}, [](const Options& o) { return o.isAnonymousAllowed; }},
      {{"--read-only"}, [](const Options& o) { return o.isReadOnly; }},
      {{"--pasv-address", "192.0.2.7"},
       [](const Options& o) { return o.passiveAddress == "192.0.2.7"; }},
      {{"-t", "0"}, [](const Options& o) { return o.timeOutSeconds == 0; }},
      {{"--timeout=32767"}, [](const Options& o) { return o.timeOutSeconds == 32767; }},
      {{"--connection-limit"}, [](const Options& o) { return o.isConnectionLimited; }},
      {{"--resolve-links"}, [](const Options& o) { return o.resolvesLinks; }},
      {{"-d"}, [](const Options& o) { return o.isDebug; }},
      {{"-q"}, [](const Options& o) { return o.isQuiet; }},
      {{"--workers", "1"}, [](const Options& o) { return o.workers == 1; }},
      {{"--workers=256"}, [](const Options& o) { return o.workers == 256; }},
      // Flags cluster, and a value option may end a cluster with its value attached.
      {{"-aqd"}, [](const Options& o) { return o.isAnonymousAllowed && o.isQuiet && o.isDebug; }},
      {{"-ap", "99"}, [](const Options& o) { return o.isAnonymousAllowed && o.port == 99; }},
      {{"-qp98"}, [](const Options& o) { return o.isQuiet && o.port == 98; }},
      // The last of a repeated single value wins.
      {{"-p", "5", "-p", "6"}, [](const Options& o) { return o.port == 6; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParseOutcome parsed = Parse(c.arguments);
    ASSERT_EQ(parsed.action, ParseAction::Run) << parsed.error;
    EXPECT_TRUE(c.holds(parsed.options));
  }
}

TEST(ParseOptions, AccountsSplitAtTheFirstTwoColons) {
  const ParseOutcome parsed =
      Parse({"-u", "alice:s3cret", "--user=bob:pw:/srv/b:with:colons", "-ucarol:x:"});
  ASSERT_EQ(parsed.action, ParseAction::Run) << parsed.error;
  const auto& accounts = parsed.options.accounts;
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].name, "alice");
  EXPECT_EQ(accounts[0].password, "s3cret");
  EXPECT_EQ(accounts[0].directory, "");
  EXPECT_EQ(accounts[1].name, "bob");
  EXPECT_EQ(accounts[1].password, "pw");
  EXPECT_EQ(accounts[1].directory, "/srv/b:with:colons");
  EXPECT_EQ(accounts[2].directory, "");  // an empty DIR is the server's root
}

TEST(ParseOptions, PasswordPlacesCoverExactlyThePasswordInEachForm) {
  const std::vector<std::string> arguments = {
      "-q", "-u", "alice:s3cret", "--user=bob:pw:/d", "-ucarol:xyz:/e", "-u", "dave"};
  const ParseOutcome parsed = Parse(arguments);
  EXPECT_EQ(parsed.action, ParseAction::Fail);  // dave has no password, yet the others count
  ASSERT_EQ(parsed.secrets.size(), 3u);
  const char* kExpected[] = {"s3cret", "pw", "xyz"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& place = parsed.secrets[i];
    EXPECT_EQ(arguments[place.argumentIndex].substr(place.offset, place.length), kExpected[i]);
  }
}

TEST(ParseOptions, VirtualFoldersAndRepliesSplitAtTheirFirstSeparators) {
  const ParseOutcome parsed = Parse({"--virtual", "data=/=/srv/a=b", "--virtual=top==/x", "--reply",
                                     "11=220-Hello\\n220 There", "--reply=0=a=b"});
  ASSERT_EQ(parsed.action, ParseAction::Run) << parsed.error;
  const auto& folders = parsed.options.virtualFolders;
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].name, "data");
  EXPECT_EQ(folders[0].sourcePath, "/");
  EXPECT_EQ(folders[0].destinationPath, "/srv/a=b");
  EXPECT_EQ(folders[1].sourcePath, "");  // the name is then a whole client path
  const auto& replies = parsed.options.replies;
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].index, 11);
  EXPECT_EQ(replies[0].text, "220-Hello\r\n220 There");
  EXPECT_EQ(replies[1].index, 0);
  EXPECT_EQ(replies[1].text, "a=b");
}

TEST(ParseOptions, HelpAndVersionEndTheParse) {
  EXPECT_EQ(Parse({"-h"}).action, ParseAction::Help);
  EXPECT_EQ(Parse({"--help", "--bogus"}).action, ParseAction::Help);
  EXPECT_EQ(Parse({"-qV"}).action, ParseAction::Version);
  EXPECT_EQ(Parse({"--version"}).action, ParseAction::Version);
  EXPECT_EQ(Parse({"--bogus", "-h"}).action, ParseAction::Fail);
}

TEST(ParseOptions, BadOptionsAndValuesFailWithOneLineNamingThem) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  const Case kCases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-ax"}, "unknown option '-x'"},
      {{"serve"}, "unexpected argument 'serve'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--", "-a"}, "unexpected argument '-a'"},
      {{"-p"}, "option '-p' needs a value"},
      {{"--root"}, "option '--root' needs a value"},
      {{"--quiet=yes"}, "option '--quiet' takes no value"},
      {{"-p", "32768"}, "bad port '32768' (expected 0 to 32767)"},
      {{"-p", "-5"}, "bad port '-5' (expected 0 to 32767)"},
      {{"-p", "+5"}, "bad port '+5' (expected 0 to 32767)"},
      {{"-p", "21x"}, "bad port '21x' (expected 0 to 32767)"},
      {{"-p", ""}, "bad port '' (expected 0 to 32767)"},
      {{"-p", "99999999999"}, "bad port '99999999999' (expected 0 to 32767)"},
      {{"--no-extensions=1"}, "option '--no-extensions' takes no value"},
      {{"--listen"}, "option '--listen' needs a value"},
      {{"--listen", "localhost"},
       "bad listen address 'localhost' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
      {{"--listen", ""},
       "bad listen address '' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
      {{"--listen", "127.0.0.01"},
       "bad listen address '127.0.0.01' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
      {{"--listen", "[::1]"},
       "bad listen address '[::1]' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
      {{"--listen", "127.0.0.1:21"},
       "bad listen address '127.0.0.1:21' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
      {{"--listen", "fe80::1%lo"},
       "bad listen address 'fe80::1%lo' (expected an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
      {{"--pasv-ports", "50100-50000"}, "bad passive ports '50100-50000' (expected MIN-MAX, 1 to 65535)"},
      {{"--pasv-ports", "0-10"}, "bad passive ports '0-10' (expected MIN-MAX, 1 to 65535)"},
      {{"--pasv-ports", "1-65536"}, "bad passive ports '1-65536' (expected MIN-MAX, 1 to 65535)"},
      {{"--pasv-ports", "5000"}, "bad passive ports '5000' (expected MIN-MAX, 1 to 65535)"},
      {{"--pasv-ports", "5000-"}, "bad passive ports '5000-' (expected MIN-MAX, 1 to 65535)"},
      {{"--pasv-ports", "-5000"}, "bad passive ports '-5000' (expected MIN-MAX, 1 to 65535)"},
      {{"-t", "32768"}, "bad time-out '32768' (expected 0 to 32767 seconds)"},
      {{"--workers", "0"}, "bad worker count '0' (expected 1 to 256)"},
      {{"--workers", "257"}, "bad worker count '257' (expected 1 to 256)"},
      {{"--workers", "two"}, "bad worker count 'two' (expected 1 to 256)"},
      {{"--workers"}, "option '--workers' needs a value"},
      {{"-t", "1.5"}, "bad time-out '1.5' (expected 0 to 32767 seconds)"},
      {{"-r", ""}, "option '--root' needs a directory"},
      {{"--users="}, "option '--users' needs a file"},
      {{"--pasv-address", "localhost"},
       "bad passive address 'localhost' (expected an IPv4 address such as 192.0.2.7)"},
      {{"--pasv-address", "1.2.3"},
       "bad passive address '1.2.3' (expected an IPv4 address such as 192.0.2.7)"},
      {{"--pasv-address", "1.2.3.256"},
       "bad passive address '1.2.3.256' (expected an IPv4 address such as 192.0.2.7)"},
      {{"--pasv-address", "1.2.3.4.5"},
       "bad passive address '1.2.3.4.5' (expected an IPv4 address such as 192.0.2.7)"},
      {{"--pasv-address", "1..3.4"},
       "bad passive address '1..3.4' (expected an IPv4 address such as 192.0.2.7)"},
      {{"--virtual", "data=/"}, "bad virtual folder 'data=/' (expected NAME=SOURCE=DEST)"},
      {{"--virtual", "=/=/srv"}, "bad virtual folder '=/=/srv' (expected NAME=SOURCE=DEST)"},
      {{"--virtual", "data=/="}, "bad virtual folder 'data=/=' (expected NAME=SOURCE=DEST)"},
      {{"--reply", "40=x"}, "bad reply '40=x' (expected N=TEXT, N from 0 to 39)"},
      {{"--reply", "-1=x"}, "bad reply '-1=x' (expected N=TEXT, N from 0 to 39)"},
      {{"--reply", "text"}, "bad reply 'text' (expected N=TEXT, N from 0 to 39)"},
      {{"-u", "alice"}, "bad account 'alice' (expected NAME:PASSWORD[:DIR])"},
      {{"-u", ":pw"}, "bad account: the name is empty"},
      {{"-u", "alice:"}, "bad account: the password of 'alice' is empty"},
      {{"-u", "a-name-of-twenty-byt:pw"},
       "bad account: the name 'a-name-of-twenty-byt' is longer than 19 bytes"},
      {{"-u", "al\tce:pw"}, "bad account: the name holds a control character"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParseOutcome parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.action, ParseAction::Fail);
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(ParseOptions, NoErrorRepeatsAPassword) {
  for (const char* account : {":topsecret", "a-name-of-twenty-byt:topsecret", "x\x01:topsecret"}) {
    const ParseOutcome parsed = Parse({"-u", account});
    ASSERT_EQ(parsed.action, ParseAction::Fail) << account;
    EXPECT_EQ(parsed.error.find("topsecret"), std::string::npos) << parsed.error;
  }
}

}  // namespace
