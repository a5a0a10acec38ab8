// tests/fs/host_refusal_test.cpp: the one refusal rule, seen from every command the host
// can refuse with its own Message: the transfer commands (RETR, STOR, APPE) and the
// directory and file commands send the same line for the same Message, cut to the reply
// buffer with its CR LF kept and never inside a UTF-8 sequence.
#include <gtest/gtest.h>

#include <string>

#include "protocol/reply_buffer.h"
#include "tests/fs/dir_commands_fixture.h"

namespace ondrel::test {
namespace {

constexpr std::size_t kCapacity = protocol::ReplyBuffer::kCapacityBytes;
constexpr std::string_view kLineEnd = "\r\n";

// count copies of piece.
std::string Repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST_F(DirCommandsTest, EveryCommandSendsALongHostRefusalCutTheSameWay) {
  tree.MakeFile("a.txt", "a");
  tree.MakeDirectory("pub");
  // What is left for the Message once "550 " and the line end are in.
  const std::size_t room = kCapacity - kLineEnd.size() - 4;
  struct Case {
    const char* name;
    std::string message;
    std::string reply;
  };
  const Case cases[] = {
      {"short", "550 Not here", "550 Not here\r\n"},
      {"fills the buffer exactly", "550 " + std::string(room, 'x'),
       "550 " + std::string(room, 'x') + "\r\n"},
      {"one byte too long", "550 " + std::string(room + 1, 'x'),
       "550 " + std::string(room, 'x') + "\r\n"},
      {"twice the buffer", "550 " + std::string(2 * kCapacity, 'x'),
       "550 " + std::string(room, 'x') + "\r\n"},
      // Two-byte letters: room is odd, so the last one that would fit half is left out.
      {"a letter is not split", "550 " + Repeated("\xC3\xA9", kCapacity),
       "550 " + Repeated("\xC3\xA9", room / 2) + "\r\n"},
  };
  static_assert(room % 2 == 1);
  const char* const commands[] = {"RETR a.txt", "STOR a.txt", "APPE new.txt", "MKD new",
                                  "CWD pub",    "RMD pub",    "DELE a.txt"};
  auto client = ConnectAndLogIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.answer = Answer(VARIANT_TRUE, c.message.c_str());
    for (const char* command : commands) {
      SCOPED_TRACE(command);
      EXPECT_EQ(client->Command(command), c.reply);
    }
    EXPECT_EQ(events.Take().size(), std::size(commands));
  }
  // Refused, every one of them changed nothing.
  EXPECT_EQ(client->Command("NOOP"), "200 NOOP command successful\r\n");
  EXPECT_TRUE(Exists("pub"));
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_FALSE(Exists("new"));
  EXPECT_FALSE(Exists("new.txt"));
  EXPECT_EQ(CurrentDirectory(), "/");
}

}  // namespace
}  // namespace ondrel::test
