// platform/com/text_convert.cpp: the UTF-8 decoder and encoder behind text_convert.h.
// Decoding takes the longest valid sequence at each position, or else one byte, which
// becomes an escape surrogate; encoding turns escapes back into their byte. Both walk the
// text once through a small sink, so the fixed-field and BSTR forms allocate nothing of
// their own. Stateless and thread-safe.
#include "platform/com/text_convert.h"

#include <algorithm>
#include <cstdint>

namespace ondrel::com {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // byte b of an invalid sequence becomes 0xDC00 | b
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;
constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the valid sequence that starts at text[at], or 0 when none does. Overlong
// forms, encoded surrogates and code points above U+10FFFF are not valid.
std::size_t ValidSequenceLength(std::string_view text, std::size_t at, char32_t* codePoint) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range allowed for the second byte
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < low || second > high) return 0;
  value = (value << 6) | (second & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(next)) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  *codePoint = value;
  return length;
}

// Calls emit(unit) for each UTF-16 unit of the decoded bytes.
template <class Emit>
void Decode(std::string_view bytes, Emit&& emit) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    char32_t codePoint = 0;
    const std::size_t length = ValidSequenceLength(bytes, at, &codePoint);
    if (length == 0) {
      emit(static_cast<char16_t>(kEscapeBase | static_cast<unsigned char>(bytes[at])));
      ++at;
      continue;
    }
    if (codePoint >= 0x10000) {
      const char32_t offset = codePoint - 0x10000;
      emit(static_cast<char16_t>(0xD800 + (offset >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      emit(static_cast<char16_t>(codePoint));
    }
    at += length;
  }
}

// The bytes of one encoded unit of text: up to four, count says how many.
struct EncodedUnit {
  char bytes[4];
  std::size_t count;
};

// Encodes the unit at text[at] (two units for a surrogate pair); *used says how many.
EncodedUnit EncodeAt(std::u16string_view text, std::size_t at, std::size_t* used) {
  const char16_t unit = text[at];
  *used = 1;
  char32_t codePoint = unit;
  if (IsHighSurrogate(unit) && at + 1 < text.size() && IsLowSurrogate(text[at + 1])) {
    codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
    *used = 2;
  } else if (unit >= kEscapeFirst && unit <= kEscapeLast) {
    return {{static_cast<char>(unit & 0xFF)}, 1};
  } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
    codePoint = kReplacement;  // a lone surrogate that no byte string decodes to
  }
  if (codePoint < 0x80) return {{static_cast<char>(codePoint)}, 1};
  if (codePoint < 0x800) {
    return {
        {static_cast<char>(0xC0 | (codePoint >> 6)), static_cast<char>(0x80 | (codePoint & 0x3F))},
        2};
  }
  if (codePoint < 0x10000) {
    return {{static_cast<char>(0xE0 | (codePoint >> 12)),
             static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
             static_cast<char>(0x80 | (codePoint & 0x3F))},
            3};
  }
  return {{static_cast<char>(0xF0 | (codePoint >> 18)),
           static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)),
           static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
           static_cast<char>(0x80 | (codePoint & 0x3F))},
          4};
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string result;
  result.reserve(bytes.size());
  Decode(bytes, [&result](char16_t unit) { result.push_back(unit); });
  return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t used = 0;
    const EncodedUnit encoded = EncodeAt(text, at, &used);
    result.append(encoded.bytes, encoded.count);
    at += used;
  }
  return result;
}

std::string BstrToUtf8(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

BSTR Utf8ToBstr(std::string_view bytes) noexcept {
  // ASCII, the usual text, is one unit per byte.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
    if (bytes.size() > UINT32_MAX / 2) return nullptr;
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(bytes.size()));
    if (result == nullptr) return nullptr;
    std::copy(bytes.begin(), bytes.end(), result);
    return result;
  }
  std::size_t units = 0;
  Decode(bytes, [&units](char16_t) { ++units; });
  if (units > UINT32_MAX / 2) return nullptr;
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (result == nullptr) return nullptr;
  OLECHAR* out = result;
  Decode(bytes, [&out](char16_t unit) { *out++ = unit; });
  return result;
}

std::string_view CutUtf8ToBytes(std::string_view text, std::size_t maxBytes) noexcept {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Only a lead byte within three bytes before the cut can start a sequence across it.
  for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
    const std::size_t start = cut - back;
    const auto byte = static_cast<unsigned char>(text[start]);
    if (IsContinuation(byte)) continue;
    char32_t codePoint = 0;
    const std::size_t length = ValidSequenceLength(text, start, &codePoint);
    if (start + length > cut) cut = start;
    break;
  }
  return text.substr(0, cut);
}

std::size_t BstrToUtf8Field(BSTR text, char* field, std::size_t capacity) noexcept {
  if (field == nullptr || capacity == 0) return 0;
  const std::u16string_view units(text == nullptr ? u"" : text, SysStringLen(text));
  const std::size_t room = capacity - 1;
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < units.size() && units[at] != 0) {
    std::size_t used = 0;
    const EncodedUnit encoded = EncodeAt(units, at, &used);
    if (written + encoded.count > room) break;
    for (std::size_t i = 0; i < encoded.count; ++i) field[written++] = encoded.bytes[i];
    at += used;
  }
  if (at < units.size() && units[at] != 0) {
    // Escaped bytes on both sides of the cut may join into one valid sequence, which
    // must go whole: judge the last three bytes kept together with the next three.
    char probe[9];
    const std::size_t tail = written < 3 ? written : 3;
    std::size_t probeLength = 0;
    for (std::size_t i = written - tail; i < written; ++i) probe[probeLength++] = field[i];
    while (probeLength < tail + 3 && at < units.size() && units[at] != 0) {
      std::size_t used = 0;
      const EncodedUnit encoded = EncodeAt(units, at, &used);
      for (std::size_t i = 0; i < encoded.count && probeLength < sizeof probe; ++i) {
        probe[probeLength++] = encoded.bytes[i];
      }
      at += used;
    }
    written -= tail - CutUtf8ToBytes(std::string_view(probe, probeLength), tail).size();
  }
  field[written] = '\0';
  return written;
}

}  // namespace ondrel::com
