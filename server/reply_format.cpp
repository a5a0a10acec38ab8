// server/reply_format.cpp: the reply formatter. A reply is built in full and then cut to
// its limit, keeping its CR LF, so what the client reads always ends its line.
#include "server/reply_format.h"

#include <charconv>

#include "platform/com/text_convert.h"

namespace ondrel::server {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

void AppendArgument(std::string& out, const ReplyArgument& argument) {
  if (const auto* text = std::get_if<std::string_view>(&argument)) {
    out.append(*text);
    return;
  }
  if (const auto* number = std::get_if<std::int64_t>(&argument)) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, *number);
    out.append(digits, result.ptr);
  }
}

}  // namespace

std::string FormatReply(std::string_view format, ReplyArgument argument, std::size_t limitBytes) {
  std::string out;
  out.reserve(format.size() + 16);
  bool argumentUsed = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(c);
      continue;
    }
    const std::string_view rest = format.substr(i + 1);
    std::size_t placeholderBytes = 0;
    if (rest.starts_with('s')) placeholderBytes = 1;
    if (rest.starts_with("ld")) placeholderBytes = 2;
    if (placeholderBytes != 0) {
      if (!argumentUsed) AppendArgument(out, argument);
      argumentUsed = true;
      i += placeholderBytes;
    } else if (rest.starts_with('%')) {
      out.push_back('%');
      ++i;
    } else {
      out.push_back('%');  // not ours: kept as written
    }
  }
  if (out.size() <= limitBytes) return out;
  return CutReplyText(out, limitBytes);
}

std::string CutReplyText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  if (!text.ends_with(kLineEnd) || maxBytes < kLineEnd.size()) {
    return std::string(com::CutUtf8ToBytes(text, maxBytes));
  }
  std::string out(com::CutUtf8ToBytes(text, maxBytes - kLineEnd.size()));
  out.append(kLineEnd);
  return out;
}

}  // namespace ondrel::server
