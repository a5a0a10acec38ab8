// fuzz/extended_port_fuzz.cpp: the EPRT argument reader and the strict IPv4 form on any
// text, as a client sends them: a read argument's fields lie inside it, the address
// within its bound, the protocol 1 or 2 and the port 1024 to 65535, and the argument is
// its delimiter and the three fields each closed by it; dotted text taken as strict is
// exactly the text its four numbers are written as.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "transfer/extended_port_argument.h"

namespace {

using namespace ondrel;
using fuzz::Require;

constexpr std::size_t kLongestText = 2048;  // past a whole command line

void CheckExtendedPort(std::string_view text) {
  const std::variant<transfer::ExtendedPort, transfer::ExtendedPortFault> read =
      transfer::ReadExtendedPort(text);
  const auto* const port = std::get_if<transfer::ExtendedPort>(&read);
  if (port == nullptr) return;
  Require(port->protocol == transfer::kProtocolIpv4 || port->protocol == transfer::kProtocolIpv6,
          "only protocols 1 and 2 are read");
  Require(port->port >= 1024 && port->port <= 65535, "only unprivileged ports are read");
  Require(!port->address.empty() && port->address.size() <= transfer::kMaxExtendedAddressBytes,
          "the address is within its bound");
  Require(port->address.data() >= text.data() &&
              port->address.data() + port->address.size() <= text.data() + text.size(),
          "the address lies inside the argument");
  const char delimiter = text.front();
  Require(delimiter >= 33 && delimiter <= 126, "the delimiter is printable");
  Require(port->address.find(delimiter) == std::string_view::npos, "no field holds the delimiter");
  Require(text.back() == delimiter, "the argument ends with the delimiter");
}

void CheckDotted(std::string_view text) {
  if (!transfer::IsStrictDottedAddress(text)) return;
  std::string written;
  std::size_t at = 0;
  for (int index = 0; index < 4; ++index) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
      ++digits;
    }
    Require(digits >= 1 && digits <= 3 && value <= 255, "each number is one byte");
    if (index > 0) written += '.';
    written += std::to_string(value);
    if (index < 3) ++at;  // the dot
  }
  Require(written == text, "strict text is the one form of its address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::TextOf(data, size).substr(0, kLongestText);
  CheckExtendedPort(text);
  CheckDotted(text);
  (void)transfer::ReadProtocolNumber(text);
  return 0;
}
