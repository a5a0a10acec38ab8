// tests/platform/com/bstr_test.cpp: automation strings (lengths, embedded zeros, the length
// prefix, reallocation), the BString owner, apartment counts and identifiers as text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "ondrel/com.h"
#include "platform/com/bstring.h"

namespace {

using ondrel::com::BString;

TEST(Bstr, LengthsCountUnitsAndBytes) {
  BSTR text = SysAllocString(u"abc");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(text[3], 0);
  std::uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<const char*>(text) - sizeof prefix, sizeof prefix);
  EXPECT_EQ(prefix, 6u) << "the prefix holds the byte count";
  SysFreeString(text);
}

TEST(Bstr, NullCountsAsEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, EmbeddedZerosArePartOfTheString) {
  BSTR text = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(std::u16string(text, 3), std::u16string(u"a\0b", 3));
  EXPECT_EQ(text[3], 0);
  SysFreeString(text);
}

TEST(Bstr, NullSourceGivesZeroFilledString) {
  BSTR text = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 4u);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(text[i], 0) << i;
  SysFreeString(text);
}

TEST(Bstr, OddByteLengthKeepsBytesAndTerminator) {
  BSTR text = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringByteLen(text), 3u);
  EXPECT_EQ(SysStringLen(text), 1u);
  const auto* bytes = reinterpret_cast<const char*>(text);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  SysFreeString(text);
}

TEST(Bstr, ImpossibleLengthsFail) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReAllocateMayCopyFromItsOwnText) {
  BSTR text = SysAllocString(u"hello");
  ASSERT_EQ(SysReAllocString(&text, text + 2), 1);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"llo");
  ASSERT_EQ(SysReAllocString(&text, nullptr), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
}

TEST(BString, OwnsConvertsAndHandsOver) {
  BString text = BString::FromUtf8("h\xC3\xA9");
  ASSERT_FALSE(text.IsNull());
  EXPECT_EQ(text.Length(), 2u);
  EXPECT_EQ(text.View(), u"h\u00E9");
  EXPECT_EQ(text.Utf8(), "h\xC3\xA9");

  BString copy = BString::Copy(text.Get());
  EXPECT_NE(copy.Get(), text.Get());
  EXPECT_EQ(copy.View(), text.View());

  BSTR out = copy.Detach();
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(copy.Length(), 0u);
  BString back = BString::Adopt(out);
  EXPECT_EQ(back.Get(), out);

  BString moved = std::move(back);
  EXPECT_EQ(moved.Get(), out);
  EXPECT_TRUE(back.IsNull());  // NOLINT: a moved-from BString is null
}

TEST(BString, EmptyTextIsNotNull) {
  EXPECT_FALSE(BString::FromUtf8("").IsNull());
  EXPECT_FALSE(BString::FromUtf16(u"").IsNull());
  EXPECT_TRUE(BString::Copy(nullptr).IsNull());
  EXPECT_EQ(BString().Utf8(), "");
}

TEST(BString, PutFreesTheOldString) {
  BString text = BString::FromUtf16(u"old");
  BSTR* slot = text.Put();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(u"new");
  EXPECT_EQ(text.View(), u"new");
}

TEST(Apartment, FirstInitialisationPerThreadIsOk) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, 0), S_FALSE);
  HRESULT onOtherThread = E_FAIL;
  std::thread other([&onOtherThread] {
    onOtherThread = CoInitialize(nullptr);
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(onOtherThread, S_OK);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  CoUninitialize();  // one too many is harmless
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(TaskMemory, AllocatesAndFrees) {
  void* block = CoTaskMemAlloc(0);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

TEST(GuidText, FormatsBracedUpperCase) {
  OLECHAR buffer[39];
  ASSERT_EQ(StringFromGUID2(IID_IConnectionPoint, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), u"{B196B286-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(StringFromGUID2(IID_IConnectionPoint, buffer, 38), 0);
  ASSERT_EQ(StringFromGUID2(GUID_NULL, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidText, ParsesWhatItFormats) {
  OLECHAR buffer[39];
  for (const GUID& guid : {IID_IUnknown, IID_IDispatch, IID_ISupportErrorInfo, IID_IObjectSafety}) {
    ASSERT_EQ(StringFromGUID2(guid, buffer, 39), 39);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(buffer, &clsid), S_OK);
    EXPECT_EQ(clsid, guid);
    IID iid{};
    EXPECT_EQ(IIDFromString(buffer, &iid), S_OK);
    EXPECT_EQ(iid, guid);
  }
  CLSID lower{};
  EXPECT_EQ(CLSIDFromString(u"{b196b286-bab4-101a-b69c-00aa00341d07}", &lower), S_OK);
  EXPECT_EQ(lower, IID_IConnectionPoint);
}

TEST(GuidText, RefusesAnythingButTheBracedForm) {
  const char16_t* const kRefused[] = {
      u"",
      u"B196B286-BAB4-101A-B69C-00AA00341D07",
      u"{B196B286-BAB4-101A-B69C-00AA00341D0}",
      u"{B196B286-BAB4-101A-B69C-00AA00341D077}",
      u"{B196B286-BAB4-101A-B69C-00AA00341D07}x",
      u"{B196B286BAB4-101A-B69C-00AA00341D07-}",
      u"{G196B286-BAB4-101A-B69C-00AA00341D07}",
      u"{B196B286-BAB4-101A-B69C00AA00341D07}",
      u"Kestova.OndrelObj",
  };
  for (const char16_t* text : kRefused) {
    SCOPED_TRACE(std::string(text, text + std::char_traits<char16_t>::length(text)));
    CLSID clsid = IID_IDispatch;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, GUID_NULL);
    IID iid{};
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
  }
}

}  // namespace
