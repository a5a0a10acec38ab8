// tests/protocol/command_line_test.cpp: the text rules of command lines (Telnet commands
// taken out, splitting for UserCommand, LineText), the parsed command a handler gets
// (word, code, argument), and the command table (codes, the gate's exceptions, the
// component's binding of every code).
#include "protocol/command_line.h"
#include "protocol/command_table.h"
#include "protocol/parsed_command.h"

#include <optional>
#include <set>
#include <string>

#include "automation/command_wiring.h"
#include "protocol/protocol_commands.h"

#include <gtest/gtest.h>

namespace ondrel::test {
namespace {

using namespace protocol;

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

TEST(ParsedCommand, ArgumentIsWhatFollowsTheWordAndItsBlank) {
  EXPECT_EQ(ParsedCommand("CWD /x").Argument(), "/x");
  EXPECT_EQ(ParsedCommand("CD /x").Argument(), "/x");
  EXPECT_EQ(ParsedCommand("CWD  x").Argument(), " x");
  EXPECT_EQ(ParsedCommand("NOOP").Argument(), std::nullopt);
  EXPECT_EQ(ParsedCommand("USER ").Argument(), std::nullopt);
  EXPECT_EQ(ParsedCommand("NOOP\tx").Argument(), std::nullopt) << "only a blank opens the argument";
  EXPECT_EQ(ParsedCommand("STOR a\x01" "b").Argument(), "a");
  EXPECT_EQ(ParsedCommand("RETR " + std::string(2000, 'x')).Argument()->size(), 1024u);
}

TEST(ParsedCommand, ArgumentTextSkipsLeadingSpacesAndStopsAtAControlCharacter) {
  struct Case {
    const char* line;
    const char* expected;  // nullptr: missing
  };
  constexpr Case kCases[] = {
      {"RETR a.txt", "a.txt"}, {"RETR    spaced name.txt", "spaced name.txt"},
      {"RETR a\tb", "a"},      {"RETR", nullptr},
      {"RETR ", nullptr},      {"RETR     ", nullptr},
      {"RETR \tb", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const ParsedCommand command(c.line);
    const std::optional<std::string_view> got = command.ArgumentText();
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(ParsedCommand, CopiesKeepTheirOwnArgument) {
  std::optional<ParsedCommand> original(ParsedCommand("DELE  a b"));
  const ParsedCommand copy = *original;
  original.reset();
  EXPECT_EQ(copy.Line(), "DELE  a b");
  EXPECT_EQ(copy.Argument(), " a b");
  EXPECT_EQ(copy.ArgumentText(), "a b");
}

struct CodeCase {
  const char* line;
  CommandCode code;
  const char* word;
};

const CodeCase kCodeCases[] = {
    {"ABOR", CommandCode::ABOR, "ABOR"},
    {"retr x", CommandCode::RETR, "RETR"},
    {"CD /a", CommandCode::CWD, "CD"},
    {"CWD", CommandCode::CWD, "CWD"},
    {"XPWD", CommandCode::XPWD, "XPWD"},
    {"Quit", CommandCode::QUIT, "QUIT"},
    {"RETRX", CommandCode::Unrecognised, "RETRX"},
    {"RET", CommandCode::Unrecognised, "RET"},
    {" NOOP", CommandCode::Unrecognised, ""},
    {"\x01" "NOOP", CommandCode::Unrecognised, ""},
    {"", CommandCode::Unrecognised, ""},
    {"XYZ ARG", CommandCode::Unrecognised, "XYZ"},
    {"NOOP\tx", CommandCode::NOOP, "NOOP"},
};

TEST(ParsedCommand, RecognisesTheWordsOfTheTable) {
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(c.line);
    const ParsedCommand command(c.line);
    EXPECT_EQ(command.Code(), c.code);
    EXPECT_EQ(command.Word(), c.word);
    EXPECT_EQ(command.Line(), c.line);
  }
}

TEST(CommandTable, HasOneCodePerRowAndOnlyAborAndQuitPassTheGate) {
  std::set<CommandCode> codes{CommandCode::Unrecognised};
  for (const CommandCode code : kCommandCodes) {
    SCOPED_TRACE(static_cast<int>(code));
    EXPECT_TRUE(codes.insert(code).second);
    EXPECT_EQ(IsAcceptedWhileSending(code), code == CommandCode::ABOR || code == CommandCode::QUIT);
  }
  EXPECT_EQ(codes.size(), 34u + 9u + 4u) << "33 commands, 9 extensions, 4 TLS commands and Unrecognised";
  EXPECT_FALSE(IsAcceptedWhileSending(CommandCode::Unrecognised));
  EXPECT_FALSE(IsAcceptedWhileSending(static_cast<CommandCode>(12345)));
}

// Every word of the list, aliases included, with its code and the set it belongs to.
struct ListedWord {
  std::string_view word;
  CommandCode code;
  WordSet set;  // Base for the words every server knows
};
constexpr ListedWord kListedWords[] = {
#define FTP_COMMAND(word, code, whileSending, handler) {#word, CommandCode::word, WordSet::Base},
#define FTP_ALIAS(word, command) {#word, CommandCode::command, WordSet::Base},
#define FTP_EXTENSION(word, code, whileSending, handler) {#word, CommandCode::word, WordSet::WithExtensions},
#define FTP_EXTENSION_ALIAS(word, command) {#word, CommandCode::command, WordSet::WithExtensions},
#define FTP_SECURITY(word, code, whileSending, handler) {#word, CommandCode::word, WordSet::WithSecurity},
#include "protocol/commands.def"
};

TEST(CommandTable, EveryListedWordFindsItsCodeInAnyCase) {
  const WordSet every = WordSet::WithExtensions | WordSet::WithSecurity;
  for (const ListedWord& listed : kListedWords) {
    SCOPED_TRACE(listed.word);
    EXPECT_EQ(CodeOfWord(listed.word, every), listed.code);
    EXPECT_EQ(CodeOfWord(listed.word, listed.set), listed.code);
    std::string lower(listed.word);
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(ParsedCommand(lower + " x", every).Code(), listed.code);
    // Without their set the extensions' and the TLS commands' words are as unknown as
    // any other, and one set never brings the other's words.
    const CommandCode baseCode = listed.set == WordSet::Base ? listed.code : CommandCode::Unrecognised;
    EXPECT_EQ(CodeOfWord(listed.word), baseCode);
    EXPECT_EQ(ParsedCommand(lower + " x").Code(), baseCode);
    const WordSet other = listed.set == WordSet::WithSecurity ? WordSet::WithExtensions : WordSet::WithSecurity;
    if (listed.set != WordSet::Base) {
      EXPECT_EQ(CodeOfWord(listed.word, other), CommandCode::Unrecognised);
    }
  }
  EXPECT_EQ(CodeOfWord("CD"), CommandCode::CWD);
  EXPECT_EQ(CodeOfWord("cwd"), CommandCode::Unrecognised) << "the look-up takes upper-case words";
}

TEST(CommandTable, TheComponentBindsEveryCodeAndTheXFormsToTheirCommands) {
  const CommandTable& table = automation::ComponentWiring().commands;
  std::set<CommandHandler> handlers;
  for (const CommandCode code : kCommandCodes) {
    SCOPED_TRACE(static_cast<int>(code));
    EXPECT_NE(table.HandlerFor(code), nullptr);
    EXPECT_NE(table.HandlerFor(code), &HandleUnrecognised);
    handlers.insert(table.HandlerFor(code));
  }
  EXPECT_EQ(handlers.size(), kCommandCount - 3) << "the X forms share the handlers of MKD, RMD, PWD";
  EXPECT_EQ(table.HandlerFor(CommandCode::XMKD), table.HandlerFor(CommandCode::MKD));
  EXPECT_EQ(table.HandlerFor(CommandCode::XRMD), table.HandlerFor(CommandCode::RMD));
  EXPECT_EQ(table.HandlerFor(CommandCode::XPWD), table.HandlerFor(CommandCode::PWD));
  EXPECT_EQ(table.HandlerFor(CommandCode::Unrecognised), &HandleUnrecognised);
  EXPECT_EQ(table.HandlerFor(static_cast<CommandCode>(12345)), &HandleUnrecognised);
}

}  // namespace
}  // namespace ondrel::test
