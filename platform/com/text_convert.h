// platform/com/text_convert.h: lossless conversion between the component's 8-bit text
// (UTF-8) and automation strings (UTF-16). Valid UTF-8 decodes normally; each byte of an
// invalid sequence becomes the lone surrogate U+DC80..U+DCFF and turns back into that byte,
// so every byte string survives the trip through UTF-16 unchanged. Any other lone surrogate
// cannot stem from bytes and is written as U+FFFD. Pure functions, safe on any thread;
// the std::string forms may throw std::bad_alloc like any allocation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ondrel/com.h"

namespace ondrel::com {

// Bytes to UTF-16 and back, by the rules above.
std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

// An automation string as UTF-8; null counts as empty. Embedded zero units are kept.
std::string BstrToUtf8(BSTR text);
// A new automation string (free with SysFreeString); null when memory runs out, never
// null for a successful conversion (empty input gives an empty string). Never throws.
BSTR Utf8ToBstr(std::string_view bytes) noexcept;

// The longest prefix of text of at most maxBytes bytes that ends between two units of the
// decoding above: a valid multi-byte sequence is kept whole or left out whole.
std::string_view CutUtf8ToBytes(std::string_view text, std::size_t maxBytes) noexcept;

// Converts an automation string into a fixed, zero-terminated field of capacity bytes,
// keeping at most capacity - 1 bytes cut as CutUtf8ToBytes does. Returns the bytes kept.
// A zero capacity writes nothing. Never throws; without memory the field holds "".
std::size_t BstrToUtf8Field(BSTR text, char* field, std::size_t capacity) noexcept;

}  // namespace ondrel::com
