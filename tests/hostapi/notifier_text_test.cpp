// tests/hostapi/notifier_text_test.cpp: the pieces of ondrel/server.hpp beneath the
// handlers, met directly: the notification object answers the extended interface at the
// base interface's address, so the server offers it the extension events, and client
// bytes survive the trip through automation strings and back byte for byte.
#include "ondrel/server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ServerHppNotifier, AnswersTheExtendedNotificationInterface) {
  auto* const notifier = new ondrel::detail::Notifier();
  void* extended = nullptr;
  ASSERT_EQ(notifier->QueryInterface(IID_IOndrelObjNotify2, &extended), S_OK);
  void* base = nullptr;
  ASSERT_EQ(notifier->QueryInterface(IID_IOndrelObjNotify, &base), S_OK);
  // One object, one address: the extended interface continues the base's table.
  EXPECT_EQ(extended, base);
  static_cast<IOndrelObjNotify2*>(extended)->Release();
  static_cast<IOndrelObjNotify*>(base)->Release();
  EXPECT_EQ(notifier->Release(), 0u);
}

TEST(ServerHppText, ClientBytesSurviveTheTripThroughAutomationStrings) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case kCases[] = {
      {"ascii", u"ascii"},
      {"gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
      {"\xF0\x9F\x93\x81", u"\U0001F4C1"},
      {"caf\xE9", u"caf\xDCE9"},                // Latin-1 byte: a lone surrogate
      {"\xC0\xAF", u"\xDCC0\xDCAF"},            // overlong form
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate
      {"\xE2\x82", u"\xDCE2\xDC82"},            // cut short
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ondrel::detail::Utf16FromUtf8(c.bytes), c.wide);
    EXPECT_EQ(ondrel::detail::Utf8FromUtf16(c.wide), c.bytes);
    const ondrel::detail::Bstr held(c.bytes);
    EXPECT_EQ(held.Utf8(), c.bytes);
  }
}

}  // namespace
