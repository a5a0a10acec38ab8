// tests/protocol/command_line_test.cpp: the text rules of command lines (Telnet commands
// taken out, splitting for UserCommand, LineText, a handler's argument) and the command
// table (codes, the gate's exceptions).
#include "protocol/command_line.h"
#include "protocol/command_table.h"

#include <set>

#include <gtest/gtest.h>

namespace ondrel::protocol {
namespace {

struct SplitCase {
  const char* name;
  std::string_view line;
  const char* word;
  const char* parameters;
};

const SplitCase kSplitCases[] = {
    {"no parameters", "NOOP\r\n", "NOOP", ""},
    {"lower case word", "cwd /pub\r\n", "CWD", "/pub"},
    {"second blank stays", "CWD  /a b\r\n", "CWD", " /a b"},
    {"tab separates", "USER\tbob\r\n", "USER", "bob"},
    {"tab ends parameters", "RETR a\tb\r\n", "RETR", "a"},
    {"empty line", "\r\n", "", ""},
    {"high bytes kept", "stor caf\xC3\xA9.txt\r\n", "STOR", "caf\xC3\xA9.txt"},
    {"high bytes in a word", "x\xC3\xA9y z\r\n", "X\xC3\xA9Y", "z"},
    {"only a-z upper-cased", "a{b}~ 1\r\n", "A{B}~", "1"},
    {"line cut by a zero byte", "NOOP", "NOOP", ""},
};

TEST(SplitCommandLine, GivesWordAndParametersAsTheHostSeesThem) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    const SplitLine split = SplitCommandLine(c.line);
    EXPECT_EQ(split.word, c.word);
    EXPECT_EQ(split.parameters, c.parameters);
  }
}

struct TelnetCase {
  const char* name;
  std::string_view line;
  std::string_view expected;
};

// IAC is 255, IP 244, DM 242 (the synch that precedes an abort), WILL 251.
const TelnetCase kTelnetCases[] = {
    {"no Telnet command", "NOOP\r\n", "NOOP\r\n"},
    {"interrupt and synch before the word", "\xFF\xF4\xFF\xF2" "ABOR\r\n", "ABOR\r\n"},
    {"command inside the word", "NO\xFF\xF1OP\r\n", "NOOP\r\n"},
    {"escaped IAC is one data byte", "STOR a\xFF\xFF" "b\r\n", "STOR a\xFF" "b\r\n"},
    {"three IACs: a data byte, then a command", "X \xFF\xFF\xFF\xF4y\r\n", "X \xFFy\r\n"},
    {"a command takes any byte with it", "\xFF\xFB" "CWD /\xFF" "a\r\n", "CWD /\r\n"},
    {"IAC before the line end goes alone", "NOOP\xFF\r\n", "NOOP\r\n"},
    {"only commands", "\xFF\xF4\xFF\xF2\r\n", "\r\n"},
    {"UTF-8 untouched", "CWD caf\xC3\xA9\r\n", "CWD caf\xC3\xA9\r\n"},
    {"a line without its end", "AB\xFF", "AB"},
};

TEST(RemoveTelnetCommands, TakesOutEachIacAndTheByteAfterIt) {
  for (const TelnetCase& c : kTelnetCases) {
    SCOPED_TRACE(c.name);
    std::string line(c.line);
    RemoveTelnetCommands(line);
    EXPECT_EQ(line, c.expected);
  }
}

TEST(LineText, StopsAtTheFirstControlCharacter) {
  EXPECT_EQ(LineText("abc def\r\n"), "abc def");
  EXPECT_EQ(LineText("a\x7f\xC3\xA9\x01z"), "a\x7f\xC3\xA9");
  EXPECT_EQ(LineText(""), std::nullopt);
  EXPECT_EQ(LineText("\x01" "abc"), std::nullopt);
  EXPECT_EQ(LineText(std::string(2000, 'x'))->size(), 1024u);
}

TEST(ArgumentOf, IsWhatFollowsTheWordAndItsBlank) {
  EXPECT_EQ(ArgumentOf("CWD /x"), "/x");
  EXPECT_EQ(ArgumentOf("CD /x"), "/x");
  EXPECT_EQ(ArgumentOf("CWD  x"), " x");
  EXPECT_EQ(ArgumentOf("NOOP"), std::nullopt);
  EXPECT_EQ(ArgumentOf("USER "), std::nullopt);
}

struct CodeCase {
  const char* line;
  int code;
};

const CodeCase kCodeCases[] = {
    {"ABOR", kCodeABOR}, {"retr x", kCodeRETR}, {"CD /a", kCodeCWD}, {"CWD", kCodeCWD},
    {"XPWD", kCodeXPWD}, {"Quit", kCodeQUIT},   {"RETRX", 0},        {"RET", 0},
    {" NOOP", 0},        {"\x01" "NOOP", 0},        {"", 0},            {"XYZ ARG", 0},
    {"NOOP\tx", kCodeNOOP},
};

TEST(CommandCode, RecognisesTheWordsOfTheTable) {
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CommandCode(c.line), c.code);
  }
}

TEST(CommandTable, HasOneRowPerCodeAndOnlyAborAndQuitPassTheGate) {
  std::set<int> codes;
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.code);
    EXPECT_TRUE(codes.insert(row.code).second);
    EXPECT_NE(row.handler, nullptr);
    EXPECT_EQ(&CommandRowFor(row.code), &row);
    EXPECT_EQ(row.isAcceptedWhileSending, row.code == kCodeABOR || row.code == kCodeQUIT);
  }
  EXPECT_EQ(codes.size(), 34u);
  EXPECT_EQ(CommandRowFor(12345).code, kCodeUnrecognised);
}

}  // namespace
}  // namespace ondrel::protocol
