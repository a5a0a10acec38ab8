// tests/platform/com/text_convert_test.cpp: the lossless UTF-8 <-> UTF-16 conversion: valid
// text, every kind of invalid sequence (each byte an escape surrogate and back), lone
// surrogates on the way to bytes, cutting to a byte limit, and fixed fields.
#include "platform/com/text_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/bstring.h"

namespace {

using namespace ondrel::com;
using namespace std::string_view_literals;

// Writes each byte as two hex digits and a space, so C3 A9 gives "C3 A9 ". Tests compare these
// strings because the raw bytes are often not printable text.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // char may be signed, and a byte such as 0xC3 would then be negative and index before the
    // start of kDigits.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
    out += ' ';
  }
  return out;
}

// One pair of equivalent texts: the bytes decode to the units and the units encode back to the
// bytes. Both are views with a length of their own, so a zero inside the text does not end it.
struct Case {
  const char* name;
  std::string_view bytes;
  std::u16string_view units;
};

// Mostly the first and last code point of each sequence length, plus the neighbours of the
// surrogate range. Code points above U+FFFF take two units: U+1F600 becomes D83D DE00. The sv
// suffix takes the length from the literal, so "a\0b" keeps all three characters.
constexpr Case kValid[] = {
    {"empty", ""sv, u""sv},
    {"ascii", "abc"sv, u"abc"sv},
    {"embedded zero", "a\0b"sv, u"a\0b"sv},
    {"two bytes, lowest", "\xC2\x80"sv, u"\u0080"sv},
    {"two bytes, highest", "\xDF\xBF"sv, u"\u07FF"sv},
    {"three bytes, lowest", "\xE0\xA0\x80"sv, u"\u0800"sv},
    {"euro sign", "\xE2\x82\xAC"sv, u"\u20AC"sv},
    {"just below the surrogates", "\xED\x9F\xBF"sv, u"\uD7FF"sv},
    {"just above the surrogates", "\xEE\x80\x80"sv, u"\uE000"sv},
    {"highest of the plane", "\xEF\xBF\xBF"sv, u"\uFFFF"sv},
    {"four bytes, lowest", "\xF0\x90\x80\x80"sv, u"\U00010000"sv},
    {"emoji", "\xF0\x9F\x98\x80"sv, u"\U0001F600"sv},
    {"highest code point", "\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF"sv},
};

TEST(TextConvert, ValidTextDecodesNormally) {
  for (const Case& c : kValid) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.units);
    EXPECT_EQ(Utf16ToUtf8(c.units), c.bytes);
  }
}

// Each byte of an invalid sequence becomes 0xDC00 | byte.
constexpr Case kInvalid[] = {
    {"stray continuation", "\x80"sv, u"\xDC80"sv},
    {"two stray continuations", "a\xBF\x80z"sv, u"a\xDCBF\xDC80z"sv},
    {"overlong slash, two bytes", "\xC0\xAF"sv, u"\xDCC0\xDCAF"sv},
    {"overlong, C1 lead", "\xC1\xBF"sv, u"\xDCC1\xDCBF"sv},
    {"overlong, three bytes", "\xE0\x80\xAF"sv, u"\xDCE0\xDC80\xDCAF"sv},
    {"overlong, four bytes", "\xF0\x80\x80\xAF"sv, u"\xDCF0\xDC80\xDC80\xDCAF"sv},
    {"encoded high surrogate", "\xED\xA0\x80"sv, u"\xDCED\xDCA0\xDC80"sv},
    {"encoded low surrogate", "\xED\xBF\xBF"sv, u"\xDCED\xDCBF\xDCBF"sv},
    {"above U+10FFFF", "\xF4\x90\x80\x80"sv, u"\xDCF4\xDC90\xDC80\xDC80"sv},
    {"lead F5", "\xF5\x80\x80\x80"sv, u"\xDCF5\xDC80\xDC80\xDC80"sv},
    {"bytes FE and FF", "\xFE\xFF"sv, u"\xDCFE\xDCFF"sv},
    {"truncated at the end", "a\xE2\x82"sv, u"a\xDCE2\xDC82"sv},
    {"truncated four bytes", "\xF0\x9F\x98"sv, u"\xDCF0\xDC9F\xDC98"sv},
    {"lead before ascii",
     "\xC3"
     "A"sv,
     u"\xDCC3"
     "A"sv},
    {"truncated, then valid", "\xE2\x82\xE2\x82\xAC"sv, u"\xDCE2\xDC82\u20AC"sv},
    {"lone lead at the end", "ok\xC3"sv, u"ok\xDCC3"sv},
};

TEST(TextConvert, InvalidBytesBecomeEscapesAndComeBack) {
  for (const Case& c : kInvalid) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.units);
    EXPECT_EQ(Hex(Utf16ToUtf8(c.units)), Hex(c.bytes));
  }
}

TEST(TextConvert, AnyByteStringRoundTrips) {
  // Bytes chosen to hit lead, continuation and boundary values often.
  static constexpr unsigned char kAlphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                                0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                                0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFE, 0xFF};
  // The fixed seed gives the same strings on each run, so the round number in a failure message is
  // enough to find the case again.
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // remainders are taken.
    return state >> 8;
  };
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 11, which includes the empty string and leaves many sequences cut off
    // at the end.
    std::string bytes(next() % 12, '\0');
    for (char& c : bytes) c = static_cast<char>(kAlphabet[next() % sizeof kAlphabet]);
    const std::string back = Utf16ToUtf8(Utf8ToUtf16(bytes));
    ASSERT_EQ(Hex(back), Hex(bytes)) << "round " << round;
  }
}

TEST(TextConvert, LoneSurrogatesThatNoBytesMakeBecomeReplacement) {
  struct Units {
    const char* name;
    std::u16string_view units;
    std::string_view bytes;
  };
  // Only DC80 to DCFF stand for a byte. DC41 and DD00 lie outside that range and become U+FFFD,
  // the bytes EF BF BD, just like an unpaired high surrogate. In the reversed pair each unit is
  // replaced separately. These inputs do not survive a round trip; the last case, a true escape,
  // gives back its byte.
  constexpr Units kCases[] = {
      {"high alone", u"\xD800"sv, "\xEF\xBF\xBD"sv},
      {"high at the end", u"a\xDBFF"sv, "a\xEF\xBF\xBD"sv},
      {"high before a non-surrogate", u"\xD800z"sv, "\xEF\xBF\xBDz"sv},
      {"low below the escapes", u"\xDC41"sv, "\xEF\xBF\xBD"sv},
      {"low above the escapes", u"\xDD00"sv, "\xEF\xBF\xBD"sv},
      {"reversed pair", u"\xDE00\xD83D"sv, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"escape", u"\xDC80"sv, "\x80"sv},
  };
  for (const Units& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Utf16ToUtf8(c.units)), Hex(c.bytes));
  }
}

TEST(TextConvert, BstrForms) {
  // A null BSTR reads as empty text, but converting empty text gives an allocated string of length
  // zero, which still has to be freed.
  EXPECT_EQ(BstrToUtf8(nullptr), "");
  BSTR empty = Utf8ToBstr("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);

  const std::string_view bytes = "n\xC3\xA9\xFF\0z"sv;
  BSTR text = Utf8ToBstr(bytes);
  ASSERT_NE(text, nullptr);
  // The six bytes give five units: C3 A9 joins into one, FF becomes the escape DCFF, and the zero
  // is kept. The length must come from SysStringLen, as a search for the terminator would stop
  // before the z.
  EXPECT_EQ(std::u16string_view(text, SysStringLen(text)), u"n\u00E9\xDCFF\0z"sv);
  EXPECT_EQ(BstrToUtf8(text), bytes);
  SysFreeString(text);
}

// expected is the longest start of text that takes at most maxBytes bytes and does not end inside
// a valid sequence.
struct CutCase {
  const char* name;
  std::string_view text;
  std::size_t maxBytes;
  std::string_view expected;
};

// With two euro signs and a limit of 5, the second would end at byte 6, so only the first three
// bytes stay. Bytes that are not part of a valid sequence count singly: after "a", the E2 of a
// truncated sequence may be kept without its 82.
constexpr CutCase kCuts[] = {
    {"fits", "abc"sv, 3, "abc"sv},
    {"ascii cut", "abc"sv, 2, "ab"sv},
    {"nothing", "abc"sv, 0, ""sv},
    {"two-byte sequence left out", "a\xC3\xA9"sv, 2, "a"sv},
    {"two-byte sequence kept", "a\xC3\xA9"sv, 3, "a\xC3\xA9"sv},
    {"three-byte after one", "a\xE2\x82\xAC"sv, 3, "a"sv},
    {"three-byte kept, next cut", "\xE2\x82\xAC\xE2\x82\xAC"sv, 5, "\xE2\x82\xAC"sv},
    {"four-byte cut after 1", "\xF0\x9F\x98\x80"sv, 1, ""sv},
    {"four-byte cut after 3", "\xF0\x9F\x98\x80z"sv, 3, ""sv},
    {"four-byte kept", "\xF0\x9F\x98\x80z"sv, 4, "\xF0\x9F\x98\x80"sv},
    {"truncated lead is a unit", "a\xE2\x82"sv, 2, "a\xE2"sv},
    {"stray continuations are units", "\x80\x80\x80\x80"sv, 2, "\x80\x80"sv},
    {"invalid lead then ascii", "\xC3\xC3z"sv, 1, "\xC3"sv},
};

TEST(CutUtf8ToBytes, NeverSplitsAValidSequence) {
  for (const CutCase& c : kCuts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(CutUtf8ToBytes(c.text, c.maxBytes)), Hex(c.expected));
  }
}

TEST(BstrToUtf8Field, KeepsWholeSequencesAndTerminates) {
  const BString text = BString::FromUtf16(u"h\u00E9llo");
  char field[8];
  // The capacity includes the terminating zero. Of 3 bytes, 2 are left for text; h takes one and
  // the two-byte é no longer fits, so the result is 1. With 4 it fits exactly and the result is 3.
  // The return value does not count the zero.
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, 3), 1u);
  EXPECT_STREQ(field, "h");
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, 4), 3u);
  EXPECT_STREQ(field, "h\xC3\xA9");
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, sizeof field), 6u);
  EXPECT_STREQ(field, "h\xC3\xA9llo");
  // A capacity of 1 has room for the terminator alone.
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, 1), 0u);
  EXPECT_STREQ(field, "");
  EXPECT_EQ(BstrToUtf8Field(nullptr, field, sizeof field), 0u);
  EXPECT_STREQ(field, "");
  // Plants a mark that even a lone terminator would overwrite.
  field[0] = 'x';
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, 0), 0u);
  EXPECT_EQ(field[0], 'x') << "a zero capacity writes nothing";
}

TEST(BstrToUtf8Field, EscapesThatFormASequenceStayTogether) {
  // The escapes of C3 and A9 turn back into the bytes of a valid two-byte sequence.
  const BString text = BString::FromUtf16(u"a\xDCC3\xDCA9"sv);
  char field[4];
  // The cut has to look at the converted bytes, not at the units. Two bytes of room would hold a
  // and C3, but C3 and A9 now form one sequence, so both are left out.
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, 3), 1u);
  EXPECT_STREQ(field, "a");
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, 4), 3u);
  EXPECT_STREQ(field, "a\xC3\xA9");
}

TEST(BstrToUtf8Field, StopsAtAnEmbeddedZero) {
  const BString text = BString::FromUtf16(u"ab\0cd"sv);
  char field[8];
  // The string has five units, but the result is 2, the length that a reader of the
  // zero-terminated field would find.
  EXPECT_EQ(BstrToUtf8Field(text.Get(), field, sizeof field), 2u);
  EXPECT_STREQ(field, "ab");
}

}  // namespace
