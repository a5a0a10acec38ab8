// tests/platform/winsock/address_test.cpp: address text and byte order, the local host
// name and host lookups. Lookups stay on this machine: dotted text, "localhost", and
// names refused before any resolver is asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/platform/winsock/winsock_fixture.h"

namespace ondrel::winsock::test {
namespace {

u_long Address(unsigned a, unsigned b, unsigned c, unsigned d) {
  return htonl((a << 24) | (b << 16) | (c << 8) | d);
}

TEST(InetAddr, AcceptsOnlyStrictDottedQuads) {
  struct Case {
    const char* text;
    u_long expected;
  };
  const Case kCases[] = {
      {"127.0.0.1", Address(127, 0, 0, 1)},
      {"0.0.0.0", 0},
      {"192.168.10.200", Address(192, 168, 10, 200)},
      {"255.255.255.255", 0xffffffff},  // the broadcast address reads as INADDR_NONE
      {"localhost", INADDR_NONE},
      {"ftp.example.com", INADDR_NONE},
      {"", INADDR_NONE},
      {"1.2.3", INADDR_NONE},
      {"1.2.3.4.5", INADDR_NONE},
      {"1.2.3.256", INADDR_NONE},
      {"1..3.4", INADDR_NONE},
      {"1.2.3.4.", INADDR_NONE},
      {" 1.2.3.4", INADDR_NONE},
      {"1.2.3.4 ", INADDR_NONE},
      {"01.2.3.4", INADDR_NONE},
      {"0x7f.0.0.1", INADDR_NONE},
      {"1234.1.1.1", INADDR_NONE},
      {"-1.2.3.4", INADDR_NONE},
      {"2130706433", INADDR_NONE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(inet_addr(c.text), c.expected);
  }
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST(InetNtoa, WritesDottedTextIntoTheThreadsBuffer) {
  IN_ADDR address{Address(10, 0, 255, 7)};
  const char* first = inet_ntoa(address);
  EXPECT_STREQ(first, "10.0.255.7");
  address.s_addr = Address(255, 255, 255, 255);
  EXPECT_EQ(inet_ntoa(address), first) << "one buffer, overwritten";
  EXPECT_STREQ(first, "255.255.255.255");
}

TEST(ByteOrder, NetworkOrderIsBigEndian) {
  const u_short port = htons(0x1234);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&port)[0], 0x12);
  const u_long address = htonl(0x7f000001);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&address)[0], 0x7f);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&address)[3], 0x01);
  EXPECT_EQ(ntohs(htons(65535)), 65535);
}

using HostNames = WinsockTest;

TEST_F(HostNames, GivesTheLocalHostName) {
  char name[256];
  ASSERT_EQ(gethostname(name, sizeof(name)), 0);
  EXPECT_GT(std::strlen(name), 0u);
  char tiny[1];
  EXPECT_EQ(gethostname(tiny, sizeof(tiny)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(HostNames, DottedTextGivesItself) {
  const HOSTENT* entry = gethostbyname("10.1.2.3");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->h_name, "10.1.2.3");
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  EXPECT_EQ(entry->h_length, 4);
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  u_long first = 0;
  std::memcpy(&first, entry->h_addr_list[0], 4);
  EXPECT_EQ(first, Address(10, 1, 2, 3));
  EXPECT_EQ(entry->h_addr_list[1], nullptr);
  EXPECT_EQ(entry->h_aliases[0], nullptr);
}

TEST_F(HostNames, LooksUpLocalhost) {
  const HOSTENT* entry = gethostbyname("localhost");
  ASSERT_NE(entry, nullptr) << WSAGetLastError();
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  u_long first = 0;
  std::memcpy(&first, entry->h_addr_list[0], 4);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&first)[0], 127) << "a loopback address";
}

TEST_F(HostNames, RefusesTextThatCannotNameAHost) {
  for (const char* name : {"", "no such host", "host/name", "ftp.invalid", "INVALID"}) {
    SCOPED_TRACE(name);
    WSASetLastError(0);
    EXPECT_EQ(gethostbyname(name), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  }
}

}  // namespace
}  // namespace ondrel::winsock::test
