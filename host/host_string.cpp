// host/host_string.cpp: UTF-8 and UTF-16 for the host program, and its BSTR owner.
#include "host/host_string.h"

#include "ondrel/server.hpp"

namespace ondrel::host {

// The conversions are the public C++ layer's (ondrel/server.hpp), so the program and
// every host built on that layer carry bytes alike.
std::u16string Utf16FromUtf8(std::string_view text) { return ondrel::detail::Utf16FromUtf8(text); }

std::string Utf8FromUtf16(std::u16string_view text) { return ondrel::detail::Utf8FromUtf16(text); }

std::string Utf8Of(BSTR text) { return ondrel::detail::Utf8Of(text); }

void ReplaceString(BSTR* place, std::string_view text) { ondrel::detail::ReplaceBstr(place, text); }

HostString::HostString(std::string_view text) : text_(ondrel::detail::AllocateBstr(text)) {}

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
