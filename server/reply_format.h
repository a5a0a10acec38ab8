// server/reply_format.h: the small formatter behind every table reply. It knows exactly
// %s and %ld, each filled with the one argument of the reply (a text or a 64-bit
// number, shown as text either way), and %% for a percent sign. Any other % sequence
// is copied literally and a placeholder beyond the first formats as empty, so a text
// the host replaced can never make the formatter read an argument that is not there.
// Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/limits.h"

namespace ondrel::server {

// The argument of one reply: none, a text, or a number.
using ReplyArgument = std::variant<std::monostate, std::string_view, std::int64_t>;

// Formats format with its argument into at most limitBytes bytes. When the result is
// cut and format ends with CR LF, the cut keeps the CR LF at its end, so a long reply
// still ends its line; a cut never splits a UTF-8 sequence.
std::string FormatReply(std::string_view format, ReplyArgument argument = {},
                        std::size_t limitBytes = kMaxReplyBytes);

// The longest start of text of at most maxBytes bytes that does not end inside a UTF-8
// sequence; ends with CR LF again when text did and was cut.
std::string CutReplyText(std::string_view text, std::size_t maxBytes);

}  // namespace ondrel::server
