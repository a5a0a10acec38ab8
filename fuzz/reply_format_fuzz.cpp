// fuzz/reply_format_fuzz.cpp: reply texts as a host may set them, with any argument and
// limit. The formatter fills only %s and %ld (once) and %%, whatever else the text
// holds, and a reply cut to its limit keeps its CR LF and never splits a UTF-8 sequence.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "server/reply_format.h"

namespace {

using namespace ondrel;
using fuzz::Require;

// The reply before any cut, written from the rules in reply_format.h.
std::string Expected(std::string_view format, std::string_view argumentText) {
  std::string out;
  bool isArgumentUsed = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const std::string_view rest = format.substr(i);
    const bool isText = rest.starts_with("%s");
    if (isText || rest.starts_with("%ld")) {
      if (!isArgumentUsed) out += argumentText;
      isArgumentUsed = true;
      i += isText ? 1 : 2;
    } else if (rest.starts_with("%%")) {
      out += '%';
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there.
std::size_t ValidSequenceAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length and the top bits of the code point.
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0) return 0;
  std::uint32_t codePoint = lead & (0x7Fu >> length);
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (codePoint < smallest || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// out is full cut to limit: the longest start of it that splits no sequence, with the
// CR LF put back at the end when full ended with one.
void CheckCut(std::string_view full, std::string_view out, std::size_t limit) {
  if (full.size() <= limit) {
    Require(out == full, "a reply within its limit is not cut");
    return;
  }
  Require(out.size() <= limit, "a cut reply keeps its limit");
  std::string_view kept = out;
  if (full.ends_with("\r\n") && limit >= 2) {
    Require(out.ends_with("\r\n"), "a cut reply keeps its CR LF");
    kept.remove_suffix(2);
  }
  Require(full.starts_with(kept), "a cut reply is a start of the whole");
  const std::size_t room = limit - (out.size() - kept.size());
  Require(kept.size() + 3 >= room, "a cut takes at most three bytes more than the limit asks");
  for (std::size_t start = kept.size() > 3 ? kept.size() - 3 : 0; start < kept.size(); ++start) {
    Require(start + ValidSequenceAt(full, start) <= kept.size(), "a cut splits no UTF-8 sequence");
  }
  if (kept.size() < room) {
    // Bytes were left out below the limit: only because they began a sequence.
    Require(ValidSequenceAt(full, kept.size()) > room - kept.size(),
            "a cut leaves out only a sequence that would not fit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 1100);
  const int kind = input.ConsumeIntegralInRange<int>(0, 2);
  const std::int64_t number = input.ConsumeIntegral<std::int64_t>();
  const std::string text = input.ConsumeRandomLengthString(2048);
  const std::string format = input.ConsumeRemainingBytesAsString();

  server::ReplyArgument argument;
  std::string argumentText;
  if (kind == 1) {
    argument = std::string_view(text);
    argumentText = text;
  } else if (kind == 2) {
    argument = number;
    argumentText = std::to_string(number);
  }
  const std::string full = Expected(format, argumentText);
  CheckCut(full, server::FormatReply(format, argument, limit), limit);
  CheckCut(format, server::CutReplyText(format, limit), limit);
  return 0;
}
