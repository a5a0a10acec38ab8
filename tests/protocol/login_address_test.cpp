// tests/protocol/login_address_test.cpp: the client's address as the host sees it when the
// server listens on IPv6: Hostname in UserLogin and the active data host are the IPv6 text
// of a client over ::1, and the dotted text of an IPv4 client of a dual-stack listener
// on "::", whose PORT to its own address is accepted as on an IPv4 listener. The engine's
// listener is moved to the test's address after Start. Loopback only; skips without ::1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/protocol/login_fixture.h"

namespace ondrel::test {
namespace {

using LoginAddressTest = LoginTest;

TEST_F(LoginAddressTest, HostnameAndTheDataHostShowTheClientsAddressText) {
  struct Case {
    const char* listenOn;
    const char* clientFrom;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {"::1", "::1", "::1"},
      {"::", "::1", "::1"},
      {"::", "127.0.0.1", "127.0.0.1"},  // not ::ffff:127.0.0.1
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.listenOn) + " from " + c.clientFrom);
    if (!ListenOn(c.listenOn)) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    auto client = std::make_unique<LineClient>(c.clientFrom, port);
    ASSERT_TRUE(client->IsOpen());
    ASSERT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
    std::string hostname;
    std::string dataHost;
    events.onUserLogin = [&](IFtpUser* user, VARIANT_BOOL*, BSTR*) {
      hostname = ReadUserText(user, &IFtpUser::get_Hostname);
      dataHost = ConnectionAt(1)->dataChannel.dataHost;
    };
    EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
    EXPECT_EQ(client->Command("PASS pw"), "230 User anna logged in.\r\n");
    EXPECT_EQ(hostname, c.expected);
    EXPECT_EQ(dataHost, c.expected);
    EXPECT_EQ(ReadUserText(UserAt(1), &IFtpUser::get_Hostname), c.expected);
    if (std::string(c.clientFrom) == "127.0.0.1") {
      // The peer check of PORT compares the same dotted text.
      EXPECT_EQ(client->Command("PORT 127,0,0,1,4,1"), "200 PORT command successful\r\n");
    }
    events.onUserLogin = nullptr;
    Disconnect(client);
  }
}

TEST_F(LoginAddressTest, TheLongestIpv6TextFitsHostnameWhole) {
  auto client = Connect();
  constexpr const char* kLongest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";  // 45 bytes
  static_assert(std::char_traits<char>::length(kLongest) == 45);
  WriteUserText(UserAt(1), &IFtpUser::put_Hostname, kLongest);
  EXPECT_EQ(ReadUserText(UserAt(1), &IFtpUser::get_Hostname), kLongest);
  Disconnect(client);
}

}  // namespace
}  // namespace ondrel::test
