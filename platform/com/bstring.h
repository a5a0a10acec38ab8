// platform/com/bstring.h: BString, the RAII owner of one automation string (BSTR). It is
// made from UTF-8 or UTF-16 text or adopts a BSTR, frees it on destruction and hands it
// over with Detach for out-parameters. A null BString is the empty string to every reader;
// after FromUtf8/FromUtf16 it also means that memory ran out. Header-only, never throws
// except Utf8() (std::bad_alloc). Not synchronised: one owner at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "ondrel/com.h"
#include "platform/com/text_convert.h"

namespace ondrel::com {

class BString {
 public:
  BString() noexcept = default;
  BString(const BString&) = delete;
  BString& operator=(const BString&) = delete;
  BString(BString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  BString& operator=(BString&& other) noexcept {
    if (this != &other) Attach(std::exchange(other.text_, nullptr));
    return *this;
  }
  ~BString() { SysFreeString(text_); }

  // A new string from text; null only when memory runs out (see IsNull).
  static BString FromUtf8(std::string_view utf8) noexcept { return Adopt(Utf8ToBstr(utf8)); }
  static BString FromUtf16(std::u16string_view utf16) noexcept {
    return Adopt(SysAllocStringLen(utf16.data(), static_cast<UINT>(utf16.size())));
  }
  // A copy of an automation string; a null source gives a null copy.
  static BString Copy(BSTR text) noexcept {
    if (text == nullptr) return BString();
    return Adopt(SysAllocStringLen(text, SysStringLen(text)));
  }
  // Takes ownership of a string the caller owns.
  static BString Adopt(BSTR text) noexcept {
    BString result;
    result.text_ = text;
    return result;
  }

  BSTR Get() const noexcept { return text_; }
  bool IsNull() const noexcept { return text_ == nullptr; }
  UINT Length() const noexcept { return SysStringLen(text_); }
  std::u16string_view View() const noexcept { return {text_ == nullptr ? u"" : text_, Length()}; }
  std::string Utf8() const { return BstrToUtf8(text_); }

  // Frees what is held and adopts text.
  void Attach(BSTR text) noexcept {
    BSTR old = std::exchange(text_, text);
    if (old != text) SysFreeString(old);
  }
  // Hands the string to the caller (an out-parameter), leaving this null.
  [[nodiscard]] BSTR Detach() noexcept { return std::exchange(text_, nullptr); }
  void Reset() noexcept { Attach(nullptr); }
  // Frees what is held and returns the slot for a method that hands out a string.
  [[nodiscard]] BSTR* Put() noexcept {
    Reset();
    return &text_;
  }

 private:
  BSTR text_ = nullptr;
};

}  // namespace ondrel::com
