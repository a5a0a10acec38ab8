// fuzz/address_text_fuzz.cpp: the socket library's address text functions on any text, as
// a client's EPRT hands them: inet_pton never reads past the text's end, and whatever it
// takes comes back from inet_ntop as a text of at most 45 bytes that reads as the same
// address and is written again unchanged; IPv4 text it takes is already in that form.
// The input is the text, cut at its first NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/winsock/winsock.h"

namespace {

using namespace ondrel;
using fuzz::Require;

constexpr std::size_t kLongestText = 128;  // well past the longest address text
constexpr std::size_t kLongestAddressText = 45;

void CheckFamily(int family, const std::string& text, std::size_t addressBytes) {
  unsigned char address[16] = {};
  const int read = winsock::inet_pton(family, text.c_str(), address);
  Require(read == 0 || read == 1, "a known family reads 1 or 0");
  if (read != 1) return;
  char written[winsock::INET6_ADDRSTRLEN] = {};
  Require(winsock::inet_ntop(family, address, written, sizeof written) == written, "a read address is written");
  Require(std::strlen(written) <= kLongestAddressText, "no text is longer than 45 bytes");
  unsigned char again[16] = {};
  Require(winsock::inet_pton(family, written, again) == 1, "the written text reads again");
  Require(std::memcmp(address, again, addressBytes) == 0, "as the same address");
  char rewritten[winsock::INET6_ADDRSTRLEN] = {};
  Require(winsock::inet_ntop(family, again, rewritten, sizeof rewritten) != nullptr &&
              std::strcmp(written, rewritten) == 0,
          "the written form is stable");
  if (family == winsock::AF_INET) Require(text == written, "IPv4 text is taken only in its one form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzz::TextOf(data, size).substr(0, kLongestText));
  text.resize(std::strlen(text.c_str()));
  CheckFamily(winsock::AF_INET, text, 4);
  CheckFamily(winsock::AF_INET6, text, 16);
  return 0;
}
