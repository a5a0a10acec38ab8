// host/host_string.h: automation strings as the host program handles them. HostString
// owns one BSTR; the conversions between UTF-8 and UTF-16 carry each byte of an invalid
// UTF-8 sequence as a lone surrogate U+DC80..U+DCFF and back, the object runtime's own
// rule, so names and passwords survive the trip to the component and back byte for byte.
// Pure functions and a move-only owner; any thread.
#pragma once

#include <string>
#include <string_view>

#include "ondrel/com.h"

namespace ondrel::host {

std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);
// The text of a BSTR (null counts as empty).
std::string Utf8Of(BSTR text);
// Frees *place and puts a fresh copy of text there, as a by-reference string argument
// of an event is replaced.
void ReplaceString(BSTR* place, std::string_view text);

class HostString {
 public:
  HostString() = default;
  explicit HostString(std::string_view text);
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;
  HostString(HostString&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  HostString& operator=(HostString&& other) noexcept;
  ~HostString() { SysFreeString(text_); }

  BSTR Get() const { return text_; }
  // Frees the string held and returns the place for a getter to fill.
  BSTR* Put();
  std::string Utf8() const { return Utf8Of(text_); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace ondrel::host
