// transfer/extended_port_argument.cpp: the field reader of EPRT and the strict IPv4 form.
#include "transfer/extended_port_argument.h"

#include <array>
#include <optional>

namespace ondrel::transfer {
namespace {

constexpr char kLowestDelimiter = 33;
constexpr char kHighestDelimiter = 126;
// Decimal digits a protocol or port field may hold: every port fits, and a field longer
// than this is no number this server reads.
constexpr std::size_t kMaxNumberDigits = 5;
constexpr std::uint32_t kHighestPort = 65535;

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

// A field of one to maxDigits decimal digits; none otherwise.
std::optional<std::uint32_t> ReadDecimal(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char byte : text) {
    if (!IsDigit(byte)) return std::nullopt;
    value = value * 10u + static_cast<std::uint32_t>(byte - '0');
  }
  return value;
}

// The three fields between four delimiters, nothing after the last; none otherwise.
std::optional<std::array<std::string_view, 3>> SplitFields(std::string_view argument) {
  if (argument.empty()) return std::nullopt;
  const char delimiter = argument.front();
  if (delimiter < kLowestDelimiter || delimiter > kHighestDelimiter) return std::nullopt;
  std::array<std::string_view, 3> fields;
  std::size_t at = 1;
  for (std::string_view& field : fields) {
    const std::size_t end = argument.find(delimiter, at);
    if (end == std::string_view::npos) return std::nullopt;
    field = argument.substr(at, end - at);
    at = end + 1;
  }
  if (at != argument.size()) return std::nullopt;
  return fields;
}

}  // namespace

std::variant<ExtendedPort, ExtendedPortFault> ReadExtendedPort(std::string_view argument) {
  const std::optional<std::array<std::string_view, 3>> fields = SplitFields(argument);
  if (!fields.has_value()) return ExtendedPortFault::Syntax;
  const auto& [protocolField, addressField, portField] = *fields;
  const std::optional<std::uint32_t> protocol = ReadDecimal(protocolField, kMaxNumberDigits);
  const std::optional<std::uint32_t> port = ReadDecimal(portField, kMaxNumberDigits);
  if (!protocol.has_value() || !port.has_value() || addressField.empty() ||
      addressField.size() > kMaxExtendedAddressBytes) {
    return ExtendedPortFault::Syntax;
  }
  if (*protocol != kProtocolIpv4 && *protocol != kProtocolIpv6)
    return ExtendedPortFault::UnknownProtocol;
  if (*port < kLowestActivePort || *port > kHighestPort) return ExtendedPortFault::IllegalPort;
  return ExtendedPort{*protocol, addressField, *port};
}

bool IsStrictDottedAddress(std::string_view text) {
  constexpr std::size_t kMaxByteDigits = 3;
  constexpr std::uint32_t kMaxByte = 255;
  std::size_t at = 0;
  for (int index = 0; index < 4; ++index) {
    if (index > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    std::size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    const std::string_view digits = text.substr(at, end - at);
    const std::optional<std::uint32_t> value = ReadDecimal(digits, kMaxByteDigits);
    if (!value.has_value() || *value > kMaxByte) return false;
    if (digits.size() > 1 && digits.front() == '0') return false;
    at = end;
  }
  return at == text.size();
}

std::optional<std::uint32_t> ReadProtocolNumber(std::string_view text) {
  return ReadDecimal(text, kMaxNumberDigits);
}

}  // namespace ondrel::transfer
