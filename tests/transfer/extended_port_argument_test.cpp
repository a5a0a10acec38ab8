// tests/transfer/extended_port_argument_test.cpp: the EPRT field reader, the strict IPv4
// form, the EPSV protocol number and the passive port range that the server's two
// bounds give, each as a table of cases.
#include "transfer/extended_port_argument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "transfer/passive_port.h"

namespace ondrel::transfer {
namespace {

TEST(ReadExtendedPort, TakesThreeDelimitedFieldsAndJudgesProtocolAndPort) {
  using Fault = ExtendedPortFault;
  struct Case {
    const char* name;
    std::string argument;
    std::optional<Fault> fault;  // none: read, with the fields below
    std::uint32_t protocol = 0;
    const char* address = "";
    std::uint32_t port = 0;
  };
  const std::string longAddress(kMaxExtendedAddressBytes, '1');
  const Case cases[] = {
      {"IPv4", "|1|132.235.1.2|6275|", std::nullopt, 1, "132.235.1.2", 6275},
      {"IPv6", "|2|1080::8:800:200C:417A|5282|", std::nullopt, 2, "1080::8:800:200C:417A", 5282},
      {"another delimiter", "!1!127.0.0.1!1025!", std::nullopt, 1, "127.0.0.1", 1025},
      {"the highest delimiter", "~1~127.0.0.1~1025~", std::nullopt, 1, "127.0.0.1", 1025},
      {"the lowest port", "|1|127.0.0.1|1024|", std::nullopt, 1, "127.0.0.1", 1024},
      {"the highest port", "|1|127.0.0.1|65535|", std::nullopt, 1, "127.0.0.1", 65535},
      {"the longest address", "|1|" + longAddress + "|2000|", std::nullopt, 1, longAddress.c_str(),
       2000},
      {"a blank as delimiter", " 1 127.0.0.1 1025 ", Fault::Syntax},
      {"a control byte as delimiter",
       "\x01"
       "1\x01"
       "127.0.0.1\x01"
       "1025\x01",
       Fault::Syntax},
      {"a byte above 126 as delimiter",
       "\x7f"
       "1\x7f"
       "127.0.0.1\x7f"
       "1025\x7f",
       Fault::Syntax},
      {"mixed delimiters", "|1!127.0.0.1|1025|", Fault::Syntax},
      {"no closing delimiter", "|1|127.0.0.1|1025", Fault::Syntax},
      {"bytes after the last delimiter", "|1|127.0.0.1|1025|x", Fault::Syntax},
      {"a fourth field", "|1|127.0.0.1|1025|7|", Fault::Syntax},
      {"the port missing", "|1|127.0.0.1|", Fault::Syntax},
      {"an empty port", "|1|127.0.0.1||", Fault::Syntax},
      {"an empty protocol", "||127.0.0.1|1025|", Fault::Syntax},
      {"an empty address", "|1||1025|", Fault::Syntax},
      {"only delimiters", "||||", Fault::Syntax},
      {"one delimiter", "|", Fault::Syntax},
      {"empty", "", Fault::Syntax},
      {"a protocol that is no number", "|x|127.0.0.1|1025|", Fault::Syntax},
      {"a signed port", "|1|127.0.0.1|+1025|", Fault::Syntax},
      {"a port with a blank", "|1|127.0.0.1| 1025|", Fault::Syntax},
      {"a port of six digits", "|1|127.0.0.1|001025|", Fault::Syntax},
      {"a port past 32 bits", "|1|127.0.0.1|4294968321|", Fault::Syntax},
      {"an overlong address", "|1|" + longAddress + "1|2000|", Fault::Syntax},
      {"an overlong protocol", "|000001|127.0.0.1|1025|", Fault::Syntax},
      {"protocol 3", "|3|127.0.0.1|1025|", Fault::UnknownProtocol},
      {"protocol 0", "|0|127.0.0.1|1025|", Fault::UnknownProtocol},
      {"port 0", "|1|127.0.0.1|0|", Fault::IllegalPort},
      {"port 1023", "|1|127.0.0.1|1023|", Fault::IllegalPort},
      {"port 65536", "|1|127.0.0.1|65536|", Fault::IllegalPort},
      {"port 99999", "|1|127.0.0.1|99999|", Fault::IllegalPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::variant<ExtendedPort, ExtendedPortFault> read = ReadExtendedPort(c.argument);
    if (c.fault.has_value()) {
      ASSERT_TRUE(std::holds_alternative<ExtendedPortFault>(read));
      EXPECT_EQ(std::get<ExtendedPortFault>(read), *c.fault);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ExtendedPort>(read));
    const ExtendedPort& port = std::get<ExtendedPort>(read);
    EXPECT_EQ(port.protocol, c.protocol);
    EXPECT_EQ(port.address, c.address);
    EXPECT_EQ(port.port, c.port);
  }
}

TEST(IsStrictDottedAddress, TakesOnlyTheOneTextOfEachAddress) {
  struct Case {
    const char* text;
    bool isStrict;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1", true},    {"0.0.0.0", true},           {"255.255.255.255", true},
      {"10.20.30.40", true},  {"127.0.0.01", false},       {"0127.0.0.1", false},
      {"256.0.0.1", false},   {"127.0.0", false},          {"127.0.0.1.", false},
      {"127.0.0.1.5", false}, {"127..0.1", false},         {".127.0.0.1", false},
      {"127.0.0.1 ", false},  {" 127.0.0.1", false},       {"+127.0.0.1", false},
      {"127.1", false},       {"0x7f.0.0.1", false},       {"1000.0.0.1", false},
      {"::1", false},         {"::ffff:127.0.0.1", false}, {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsStrictDottedAddress(c.text), c.isStrict);
  }
}

TEST(ReadProtocolNumber, TakesUpToFiveDigits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> protocol;  // none: a syntax fault
  };
  const Case cases[] = {{"1", 1u},
                        {"2", 2u},
                        {"3", 3u},
                        {"00002", 2u},
                        {"000002", std::nullopt},
                        {"x", std::nullopt},
                        {"-1", std::nullopt},
                        {"1 2", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadProtocolNumber(c.text), c.protocol);
  }
}

TEST(PassivePortRangeOf, BothZeroIsAnyPortAndAZeroBoundIsItsEnd) {
  struct Case {
    const char* name;
    std::int32_t minimum;
    std::int32_t maximum;
    std::optional<PassivePortRange> range;
  };
  const Case cases[] = {
      {"both zero: any port", 0, 0, std::nullopt},
      {"one port", 50000, 50000, PassivePortRange{50000, 1}},
      {"a range", 50000, 50009, PassivePortRange{50000, 10}},
      {"no minimum", 0, 100, PassivePortRange{1, 100}},
      {"no maximum", 65000, 0, PassivePortRange{65000, 536}},
      {"crossed bounds", 50010, 50000, PassivePortRange{50010, 0}},
      {"past the highest port", 65530, 70000, PassivePortRange{65530, 6}},
      {"negative bounds", -5, -1, PassivePortRange{1, 1}},
      {"every port", 1, 65535, PassivePortRange{1, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PassivePortRange> got = PassivePortRangeOf(c.minimum, c.maximum);
    ASSERT_EQ(got.has_value(), c.range.has_value());
    if (!got.has_value()) continue;
    EXPECT_EQ(got->first, c.range->first);
    EXPECT_EQ(got->count, c.range->count);
  }
}

}  // namespace
}  // namespace ondrel::transfer
