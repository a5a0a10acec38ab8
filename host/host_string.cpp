// host/host_string.cpp: UTF-8 and UTF-16 for the host program, and its BSTR owner.
#include "host/host_string.h"

namespace ondrel::host {
namespace {

constexpr char16_t kFirstByteSurrogate = 0xDC80;  // stands for the byte 0x80
constexpr char16_t kLastByteSurrogate = 0xDCFF;   // stands for the byte 0xFF

// The length of the valid UTF-8 sequence at the start of text and its code point, or 0
// when the first byte does not start one (overlong forms and surrogates included).
std::size_t DecodeOne(std::string_view text, char32_t* codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

void AppendUtf8(char32_t value, std::string* out) {
  if (value < 0x80) {
    out->push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (value >> 6)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (value >> 12)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (value >> 18)));
    out->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t value = 0;
    const std::size_t length = DecodeOne(text, &value);
    if (length == 0) {
      out.push_back(
          static_cast<char16_t>(kFirstByteSurrogate - 0x80 + static_cast<unsigned char>(text[0])));
      text.remove_prefix(1);
      continue;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
    if (isHigh && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
      ++i;
    } else if (unit >= kFirstByteSurrogate && unit <= kLastByteSurrogate) {
      out.push_back(static_cast<char>(unit - kFirstByteSurrogate + 0x80));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);  // any other lone surrogate has no bytes of its own
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

std::string Utf8Of(BSTR text) {
  if (text == nullptr) return std::string();
  return Utf8FromUtf16(std::u16string_view(text, SysStringLen(text)));
}

void ReplaceString(BSTR* place, std::string_view text) {
  if (place == nullptr) return;
  const std::u16string wide = Utf16FromUtf8(text);
  SysFreeString(*place);
  *place = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

HostString::HostString(std::string_view text) {
  const std::u16string wide = Utf16FromUtf8(text);
  text_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

HostString& HostString::operator=(HostString&& other) noexcept {
  if (this != &other) {
    SysFreeString(text_);
    text_ = other.text_;
    other.text_ = nullptr;
  }
  return *this;
}

BSTR* HostString::Put() {
  SysFreeString(text_);
  text_ = nullptr;
  return &text_;
}

}  // namespace ondrel::host
