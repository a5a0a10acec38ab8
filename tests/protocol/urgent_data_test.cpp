// tests/protocol/urgent_data_test.cpp: a control connection that receives urgent data
// and Telnet commands, as clients send them to abort: a raw loopback client sends the
// urgent bytes and the line after them, and every line is answered, in order.
#include "protocol/ftp_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/server/engine_fixture.h"
#include "tests/support/line_client.h"

namespace ondrel::test {
namespace {

constexpr const char* kNoopReply = "200 NOOP command successful\r\n";

using UrgentDataTest = EngineTest;

TEST_F(UrgentDataTest, ALineSentAsUrgentDataIsAnsweredAndSoIsTheNextOne) {
  auto client = ConnectAndLogIn();
  // The whole line as urgent data, its LF the urgent byte, as a client aborting in a hurry.
  ASSERT_TRUE(client->Peer().SendUrgent("NOOP\r\n"));
  EXPECT_EQ(client->ReadLine(), kNoopReply);
  ASSERT_TRUE(client->Send("NOOP\r\n"));
  EXPECT_EQ(client->ReadLine(), kNoopReply);
  EXPECT_EQ(client->Command("PWD"), "257 \"/\" is current directory.\r\n");
}

TEST_F(UrgentDataTest, TheTelnetSynchBeforeALineIsTakenOut) {
  auto client = ConnectAndLogIn();
  // Interrupt process, then the data mark as the urgent byte, then the line.
  ASSERT_TRUE(client->Send("\xFF\xF4"));
  ASSERT_TRUE(client->Peer().SendUrgent("\xFF\xF2"));
  ASSERT_TRUE(client->Send("NOOP\r\n"));
  EXPECT_EQ(client->ReadLine(), kNoopReply);
  EXPECT_EQ(events.Entries("UserCommand").back(), "UserCommand:NOOP|");
  EXPECT_EQ(client->Command("NOOP"), kNoopReply);
}

}  // namespace
}  // namespace ondrel::test
