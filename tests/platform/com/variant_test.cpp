// tests/platform/com/variant_test.cpp: clearing and copying variants (strings, object
// references, references to values) and VariantChangeType: text that reads as a number,
// rounding half to even, overflow and type mismatch, references followed, the destination
// being the source, and objects converting through their value property.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "com_test_objects.h"
#include "ondrel/com.h"
#include "platform/com/bstring.h"

namespace {

using ondrel::com::BString;
using ondrel::com::ComPtr;
using ondrel::com::ModuleCounter;
using ondrel::com::testing::MakeTestDispatch;
using ondrel::com::testing::RefCount;
using ondrel::com::testing::TestDispatch;

// A variant that clears itself, so that no test leaks what it holds.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  // A copy would hold the same string or object pointer, and both destructors would then free or
  // release it.
  Var(const Var&) = delete;
  // The clear must succeed, so a test that leaves an unsupported type tag in v fails when the
  // scope ends. Whatever v points at without VT_BYREF is treated as owned, so borrowed strings and
  // objects belong in a plain VARIANT.
  ~Var() { EXPECT_EQ(VariantClear(&v), S_OK); }
  // Lets &var go straight to the API as a VARIANT*. It also means & never yields the address of
  // the Var itself.
  VARIANT* operator&() { return &v; }
};

// Overwrites the tag and the pointer without clearing them first, so v must not own anything on
// entry. The length is passed explicitly, which keeps embedded nulls, and the variant owns the new
// string.
void SetBstr(VARIANT* v, std::u16string_view text) {
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Takes the length from the BSTR itself rather than from a terminator, so text after an embedded
// null is compared too. The tag is not checked: the caller must know that v holds a string.
std::u16string TextOf(const VARIANT& v) {
  return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

// The whole value of an integer variant, whatever its width.
std::int64_t WholeOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1:
      // The byte is read unsigned and then cast, so 0xFF comes out as -1 and not 255.
      return static_cast<signed char>(v.bVal);
    case VT_UI1:
      return v.bVal;
    case VT_I2:
      return v.iVal;
    case VT_UI2:
      return v.uiVal;
    case VT_I4:
    case VT_INT:
      return v.lVal;
    case VT_UI4:
    case VT_UINT:
      return v.ulVal;
    case VT_I8:
      return v.llVal;
    case VT_BOOL:
      // VARIANT_TRUE has all 16 bits set and so widens to -1, not 1. The tables expect the named
      // constants for this reason.
      return v.boolVal;
    default:
      // Returning 0 alone would pass in every row that expects 0, so the unexpected tag is
      // recorded as a failure as well.
      ADD_FAILURE() << "not a whole number: " << v.vt;
      return 0;
  }
}

TEST(Variant, ClearFreesStringsAndReleasesObjects) {
  ModuleCounter counter;
  ComPtr<TestDispatch> object = MakeTestDispatch(counter);
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_DISPATCH;
  v.pdispVal = ComPtr<IDispatch>(object).Detach();  // the reference the variant owns
  // One reference belongs to object and one to the variant.
  EXPECT_EQ(RefCount(object.Get()), 2u);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(RefCount(object.Get()), 1u);

  SetBstr(&v, u"freed by the clear");  // the sanitizer build reports a leak otherwise
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearLeavesWhatAReferencePointsAt) {
  ModuleCounter counter;
  ComPtr<TestDispatch> object = MakeTestDispatch(counter);
  // A borrowed pointer with no reference of its own. If the clear released through it, the count
  // would drop below the 1 checked afterwards.
  IDispatch* target = object.Get();
  BString text = BString::FromUtf16(u"kept");
  // Copies the pointer, not the characters. The string still belongs to text, so freeing it
  // through the slot would leave text dangling.
  BSTR textSlot = text.Get();
  VARIANT v;
  v.vt = VT_BYREF | VT_DISPATCH;
  v.ppdispVal = &target;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(RefCount(object.Get()), 1u);
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &textSlot;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(text.View(), u"kept");
}

TEST(Variant, ClearRefusesUnknownTypes) {
  VARIANT v;
  VariantInit(&v);
  // The tags cover an array, a variant held by value, an undefined number, a decimal and a
  // reference to nothing. A plain VARIANT is used because the destructor of Var expects a
  // successful clear, which these tags do not give.
  for (VARTYPE type : {VARTYPE(VT_ARRAY | VT_I4), VARTYPE(VT_VARIANT), VARTYPE(0x0FFF),
                       VARTYPE(VT_DECIMAL), VARTYPE(VT_BYREF | VT_EMPTY)}) {
    v.vt = type;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << type;
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyDuplicatesStringsAndAddsReferences) {
  Var source;
  // The explicit length of 3 covers a, the null and b. Built from the pointer alone, the view
  // would end after the first character.
  SetBstr(&source, std::u16string_view(u"a\0b", 3));
  Var copy;
  SetBstr(&copy, u"replaced");  // freed by the copy
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.v.vt, VT_BSTR);
  // The pointers must differ because each Var frees its own string.
  EXPECT_NE(copy.v.bstrVal, source.v.bstrVal);
  EXPECT_EQ(TextOf(copy.v), std::u16string(u"a\0b", 3));

  ModuleCounter counter;
  ComPtr<TestDispatch> object = MakeTestDispatch(counter);
  Var holder;
  holder.v.vt = VT_DISPATCH;
  holder.v.pdispVal = ComPtr<IDispatch>(object).Detach();
  Var second;
  ASSERT_EQ(VariantCopy(&second, &holder), S_OK);
  EXPECT_EQ(second.v.pdispVal, object.Get());
  // The three references are those of object, holder and second.
  EXPECT_EQ(RefCount(object.Get()), 3u);
  // Releasing the destination before reading the source would drop a reference here, since both
  // are the same variant.
  EXPECT_EQ(VariantCopy(&second, &second), S_OK) << "a copy onto itself changes nothing";
  EXPECT_EQ(RefCount(object.Get()), 3u);
}

TEST(Variant, CopyKeepsAReferenceAsAReference) {
  LONG number = 5;
  VARIANT source;
  source.vt = VT_BYREF | VT_I4;
  source.plVal = &number;
  Var copy;
  // VariantCopy duplicates the pointer and leaves the number where it is. Following the reference
  // is the job of VariantCopyInd, tested next.
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.v.vt, VT_BYREF | VT_I4);
  EXPECT_EQ(copy.v.plVal, &number);
}

TEST(Variant, CopyIndFollowsReferences) {
  LONG number = 5;
  BString text = BString::FromUtf16(u"text");
  BSTR textSlot = text.Get();
  VARIANT inner;
  inner.vt = VT_BYREF | VT_I4;
  inner.plVal = &number;
  // Borrows the string that text owns, so this is a plain VARIANT that is never cleared. As a Var
  // it would free the string a second time.
  VARIANT holdsText;
  holdsText.vt = VT_BSTR;
  holdsText.bstrVal = text.Get();

  VARIANT byrefNumber{inner};
  VARIANT byrefText;
  byrefText.vt = VT_BYREF | VT_BSTR;
  byrefText.pbstrVal = &textSlot;
  VARIANT byrefVariantText;
  byrefVariantText.vt = VT_BYREF | VT_VARIANT;
  byrefVariantText.pvarVal = &holdsText;
  // Two steps deep: this refers to inner, which itself refers to number. The copy has to arrive at
  // a plain VT_I4 and not stop at the inner reference.
  VARIANT byrefVariantByref;
  byrefVariantByref.vt = VT_BYREF | VT_VARIANT;
  byrefVariantByref.pvarVal = &inner;

  Var out;
  ASSERT_EQ(VariantCopyInd(&out, &byrefNumber), S_OK);
  EXPECT_EQ(out.v.vt, VT_I4);
  EXPECT_EQ(out.v.lVal, 5);
  // The same destination is used throughout, so each copy also has to dispose of the previous
  // result, including the strings made by this call and the next text copy.
  ASSERT_EQ(VariantCopyInd(&out, &byrefText), S_OK);
  EXPECT_EQ(out.v.vt, VT_BSTR);
  EXPECT_NE(out.v.bstrVal, text.Get());
  EXPECT_EQ(TextOf(out.v), u"text");
  ASSERT_EQ(VariantCopyInd(&out, &byrefVariantText), S_OK);
  EXPECT_EQ(TextOf(out.v), u"text");
  ASSERT_EQ(VariantCopyInd(&out, &byrefVariantByref), S_OK);
  EXPECT_EQ(out.v.vt, VT_I4);
  EXPECT_EQ(out.v.lVal, 5);

  // The pointer to number shares its storage with the value that replaces it, so it must be
  // followed before the 5 is written. Neither variant owns anything, which makes the plain
  // assignment enough.
  VARIANT inPlace = byrefNumber;
  ASSERT_EQ(VariantCopyInd(&inPlace, &inPlace), S_OK);
  EXPECT_EQ(inPlace.vt, VT_I4);
  EXPECT_EQ(inPlace.lVal, 5);

  VARIANT nullReference;
  nullReference.vt = VT_BYREF | VT_I4;
  nullReference.plVal = nullptr;
  // At this point out still holds the VT_I4 value 5 from the last successful copy, and the final
  // check of this test relies on that.
  EXPECT_EQ(VariantCopyInd(&out, &nullReference), E_INVALIDARG);
  VARIANT garbage;
  garbage.vt = 0x0FFF;
  // The outer reference stays valid and only its target has an unknown tag, so the error must come
  // from checking the variant that is reached.
  byrefVariantText.pvarVal = &garbage;
  EXPECT_EQ(VariantCopyInd(&out, &byrefVariantText), DISP_E_BADVARTYPE);
  EXPECT_EQ(out.v.vt, VT_I4) << "a failure leaves the destination as it was";
}

// One conversion from text. The expected value is compared only when hr is S_OK.
struct TextCase {
  const char16_t* text;
  VARTYPE type;
  HRESULT hr;
  std::int64_t expected;
};

// Rounding applies to the exact decimal text: 2.5 gives 2 and 3.5 gives 4, but 2.5000001 lies
// above the half and gives 3. The range is judged after rounding, so -0.4 fits VT_UI4 as 0 while
// -1 overflows. A huge exponent overflows unless the digits are zero. Text that is only partly a
// number is a type mismatch, as are a thousands separator and the full-width digit U+FF11. For
// VT_BOOL, the words True and False are accepted besides numbers.
constexpr TextCase kTextCases[] = {
    {u" 42 ", VT_I4, S_OK, 42},
    {u"\t8\t", VT_I4, S_OK, 8},
    {u"-7", VT_I4, S_OK, -7},
    {u"+7", VT_I4, S_OK, 7},
    {u"1e3", VT_I4, S_OK, 1000},
    {u"2.5E+1", VT_I4, S_OK, 25},
    {u"1e-1", VT_I4, S_OK, 0},
    {u"0.5", VT_I4, S_OK, 0},
    {u"1.5", VT_I4, S_OK, 2},
    {u"2.5", VT_I4, S_OK, 2},
    {u"3.5", VT_I4, S_OK, 4},
    {u"-2.5", VT_I4, S_OK, -2},
    {u"2.5000001", VT_I4, S_OK, 3},
    {u".5", VT_I4, S_OK, 0},
    {u"5.", VT_I4, S_OK, 5},
    {u"007", VT_I4, S_OK, 7},
    {u"32767", VT_I2, S_OK, 32767},
    {u"-32768", VT_I2, S_OK, -32768},
    {u"70000", VT_I2, DISP_E_OVERFLOW, 0},
    {u"-32769", VT_I2, DISP_E_OVERFLOW, 0},
    {u"65535", VT_UI2, S_OK, 65535},
    {u"4294967295", VT_UI4, S_OK, 4294967295},
    {u"-1", VT_UI4, DISP_E_OVERFLOW, 0},
    {u"-0.4", VT_UI4, S_OK, 0},
    {u"9223372036854775807", VT_I8, S_OK, std::numeric_limits<std::int64_t>::max()},
    {u"-9223372036854775808", VT_I8, S_OK, std::numeric_limits<std::int64_t>::min()},
    {u"9223372036854775808", VT_I8, DISP_E_OVERFLOW, 0},
    {u"99999999999999999999999", VT_I4, DISP_E_OVERFLOW, 0},
    {u"1e999999999999", VT_I4, DISP_E_OVERFLOW, 0},
    {u"0e999999999999", VT_I4, S_OK, 0},
    {u"abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"   ", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"1 2", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"1e", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u".", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"--1", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"1,000", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"\uFF11", VT_I4, DISP_E_TYPEMISMATCH, 0},
    {u"0", VT_BOOL, S_OK, VARIANT_FALSE},
    {u"2", VT_BOOL, S_OK, VARIANT_TRUE},
    {u"True", VT_BOOL, S_OK, VARIANT_TRUE},
    {u" false ", VT_BOOL, S_OK, VARIANT_FALSE},
    {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
};

TEST(VariantChangeType, TextThatReadsAsANumber) {
  for (const TextCase& c : kTextCases) {
    // Each UTF-16 unit is narrowed to one char, which is good enough for a trace label but does
    // not keep characters outside ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) +
                 " to type " + std::to_string(c.type));
    Var source;
    SetBstr(&source, c.text);
    // A new, empty result for each row lets the failure branch tell an untouched destination from
    // one that was written.
    Var result;
    ASSERT_EQ(VariantChangeType(&result, &source, 0, c.type), c.hr);
    if (c.hr != S_OK) {
      EXPECT_EQ(result.v.vt, VT_EMPTY) << "a failure leaves the destination as it was";
      continue;
    }
    EXPECT_EQ(result.v.vt, c.type);
    EXPECT_EQ(WholeOf(result.v), c.expected);
  }
}

// One conversion from a number. The source is held by value and never cleared, so rows must not
// use types that own a string or an object.
struct NumberCase {
  const char* name;
  VARIANT source;
  VARTYPE type;
  HRESULT hr;
  std::int64_t expected;
};

// Stores all 64 bits and lets the narrower union members read the low bytes, which relies on
// little-endian storage. Thus -1 reads as -1 through iVal and as 18446744073709551615 when tagged
// VT_UI8. Use it only for types that own nothing.
VARIANT Make(VARTYPE type, std::int64_t bits) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  v.llVal = bits;
  return v;
}
VARIANT MakeReal(double value) {
  VARIANT v = Make(VT_R8, 0);
  v.dblVal = value;
  return v;
}
// Writes only four bytes of the union. The other four stay zero from Make.
VARIANT MakeFloat(float value) {
  VARIANT v = Make(VT_R4, 0);
  v.fltVal = value;
  return v;
}

TEST(VariantChangeType, BetweenNumbers) {
  // Range is checked on the rounded value: 2147483647.4 becomes 2147483647 and fits VT_I4, while
  // 2147483647.5 rounds to 2147483648 and overflows. VT_CY counts ten-thousandths, so 25000 is 2.5
  // and goes to the even 2, and 35001 is 3.5001 and goes up to 4. True counts as -1, which is why
  // an unsigned target refuses it.
  const NumberCase cases[] = {
      {"I4 fits I2", Make(VT_I4, -300), VT_I2, S_OK, -300},
      {"I4 too big for I2", Make(VT_I4, 70000), VT_I2, DISP_E_OVERFLOW, 0},
      {"negative I2 to UI2", Make(VT_I2, -1), VT_UI2, DISP_E_OVERFLOW, 0},
      {"UI4 too big for I4", Make(VT_UI4, 0xFFFFFFFF), VT_I4, DISP_E_OVERFLOW, 0},
      {"UI4 to I8", Make(VT_UI4, 0xFFFFFFFF), VT_I8, S_OK, 0xFFFFFFFF},
      {"I8 to I4", Make(VT_I8, -2147483648LL), VT_I4, S_OK, -2147483648LL},
      {"UI1 too big for I1", Make(VT_UI1, 255), VT_I1, DISP_E_OVERFLOW, 0},
      {"R8 half to even down", MakeReal(2.5), VT_I4, S_OK, 2},
      {"R8 half to even up", MakeReal(-3.5), VT_I4, S_OK, -4},
      {"R8 below a half", MakeReal(2.499), VT_I2, S_OK, 2},
      {"R8 small negative to UI4", MakeReal(-0.5), VT_UI4, S_OK, 0},
      {"R8 too big", MakeReal(1e300), VT_I4, DISP_E_OVERFLOW, 0},
      {"R8 not a number", MakeReal(std::nan("")), VT_I4, DISP_E_OVERFLOW, 0},
      {"R8 just in I4", MakeReal(2147483647.4), VT_I4, S_OK, 2147483647},
      {"R8 rounds out of I4", MakeReal(2147483647.5), VT_I4, DISP_E_OVERFLOW, 0},
      {"R4 half", MakeFloat(1.5f), VT_I2, S_OK, 2},
      {"bool true", Make(VT_BOOL, VARIANT_TRUE), VT_I4, S_OK, -1},
      {"bool false", Make(VT_BOOL, VARIANT_FALSE), VT_I4, S_OK, 0},
      {"bool true is negative", Make(VT_BOOL, VARIANT_TRUE), VT_UI2, DISP_E_OVERFLOW, 0},
      {"currency half to even", Make(VT_CY, 25000), VT_I4, S_OK, 2},
      {"currency above a half", Make(VT_CY, 35001), VT_I4, S_OK, 4},
      {"empty is zero", Make(VT_EMPTY, 0), VT_I4, S_OK, 0},
      {"null does not convert", Make(VT_NULL, 0), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {"error does not convert", Make(VT_ERROR, DISP_E_PARAMNOTFOUND), VT_I4, DISP_E_TYPEMISMATCH,
       0},
      {"number to bool", Make(VT_I4, 5), VT_BOOL, S_OK, VARIANT_TRUE},
      {"zero to bool", MakeReal(0.0), VT_BOOL, S_OK, VARIANT_FALSE},
      {"empty to bool", Make(VT_EMPTY, 0), VT_BOOL, S_OK, VARIANT_FALSE},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    Var result;
    ASSERT_EQ(VariantChangeType(&result, &c.source, 0, c.type), c.hr);
    // Only the error code is checked for failing rows. The text cases above already check that the
    // destination is left alone.
    if (c.hr != S_OK) continue;
    EXPECT_EQ(result.v.vt, c.type);
    EXPECT_EQ(WholeOf(result.v), c.expected);
  }
}

TEST(VariantChangeType, ToText) {
  struct Case {
    const char* name;
    VARIANT source;
    USHORT flags;
    const char16_t* expected;  // nullptr: type mismatch
  };
  // 0.1 + 0.2 is stored as slightly more than 0.3, and 0.1f as slightly more than 0.1, so both
  // rows require the text to be rounded to fewer digits than the stored value has. Currency is
  // divided by 10000: 125000 gives 12.5 and -5 gives -0.0005. Negative zero loses its sign.
  const Case cases[] = {
      {"negative I4", Make(VT_I4, -42), 0, u"-42"},
      {"largest UI8", Make(VT_UI8, -1), 0, u"18446744073709551615"},
      {"bool as number", Make(VT_BOOL, VARIANT_TRUE), 0, u"-1"},
      {"bool as word", Make(VT_BOOL, VARIANT_TRUE), VARIANT_ALPHABOOL, u"True"},
      {"false as word", Make(VT_BOOL, VARIANT_FALSE), VARIANT_ALPHABOOL, u"False"},
      {"fraction", MakeReal(1.5), 0, u"1.5"},
      {"tenth", MakeReal(0.1), 0, u"0.1"},
      {"sum of tenths", MakeReal(0.1 + 0.2), 0, u"0.3"},
      {"large", MakeReal(1e20), 0, u"1E+20"},
      {"negative zero", MakeReal(-0.0), 0, u"0"},
      {"single precision", MakeFloat(0.1f), 0, u"0.1"},
      {"currency", Make(VT_CY, 125000), 0, u"12.5"},
      {"negative currency", Make(VT_CY, -5), 0, u"-0.0005"},
      {"empty", Make(VT_EMPTY, 0), 0, u""},
      {"null", Make(VT_NULL, 0), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Var result;
    const HRESULT hr = VariantChangeType(&result, &c.source, c.flags, VT_BSTR);
    if (c.expected == nullptr) {
      EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(result.v.vt, VT_BSTR);
    // A null BSTR also has length 0, so comparing the text alone would not show whether the empty
    // source produced a real string.
    ASSERT_NE(result.v.bstrVal, nullptr);
    EXPECT_EQ(TextOf(result.v), c.expected);
  }
}

TEST(VariantChangeType, ToReal) {
  Var source;
  SetBstr(&source, u" -1.25e2 ");
  Var result;
  ASSERT_EQ(VariantChangeType(&result, &source, 0, VT_R8), S_OK);
  EXPECT_EQ(result.v.dblVal, -125.0);
  // The minimum is -2 to the power 63, which a double holds exactly, so comparing with EXPECT_EQ
  // needs no tolerance.
  VARIANT big = Make(VT_I8, std::numeric_limits<std::int64_t>::min());
  ASSERT_EQ(VariantChangeType(&result, &big, 0, VT_R8), S_OK);
  EXPECT_EQ(result.v.dblVal, -9223372036854775808.0);

  Var huge;
  SetBstr(&huge, u"1e400");
  EXPECT_EQ(VariantChangeType(&result, &huge, 0, VT_R8), DISP_E_OVERFLOW);
  Var tiny;
  // Too small for a double is not an error, unlike too large: the value becomes zero and the call
  // succeeds.
  SetBstr(&tiny, u"1e-400");
  ASSERT_EQ(VariantChangeType(&result, &tiny, 0, VT_R8), S_OK);
  EXPECT_EQ(result.v.dblVal, 0.0);
  // Fits a double but exceeds the largest float, about 3.4e38, so narrowing has to report overflow
  // rather than store infinity.
  VARIANT tooBigForFloat = MakeReal(1e300);
  EXPECT_EQ(VariantChangeType(&result, &tooBigForFloat, 0, VT_R4), DISP_E_OVERFLOW);
}

TEST(VariantChangeType, FollowsReferences) {
  LONG number = 42;
  VARIANT byrefNumber;
  byrefNumber.vt = VT_BYREF | VT_I4;
  byrefNumber.plVal = &number;
  Var result;
  ASSERT_EQ(VariantChangeType(&result, &byrefNumber, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(result.v), u"42");

  BString text = BString::FromUtf16(u" 17 ");
  BSTR slot = text.Get();
  VARIANT byrefText;
  byrefText.vt = VT_BYREF | VT_BSTR;
  byrefText.pbstrVal = &slot;
  ASSERT_EQ(VariantChangeType(&result, &byrefText, 0, VT_I4), S_OK);
  EXPECT_EQ(result.v.lVal, 17);

  VARIANT byrefVariant;
  byrefVariant.vt = VT_BYREF | VT_VARIANT;
  // The chain runs from byrefVariant to byrefText to the string, and the text is then parsed as a
  // number: two references and one conversion in a single call.
  byrefVariant.pvarVal = &byrefText;
  ASSERT_EQ(VariantChangeType(&result, &byrefVariant, 0, VT_I2), S_OK);
  EXPECT_EQ(result.v.iVal, 17);
  EXPECT_EQ(text.View(), u" 17 ") << "the referenced string stays the caller's";

  byrefNumber.vt = VT_BYREF | VT_I4;
  // Converting in place replaces the pointer in byrefNumber with the value 42. The result must not
  // be written through the pointer, so number is checked as well.
  ASSERT_EQ(VariantChangeType(&byrefNumber, &byrefNumber, 0, VT_I2), S_OK);
  EXPECT_EQ(byrefNumber.vt, VT_I2);
  EXPECT_EQ(byrefNumber.iVal, 42);
  EXPECT_EQ(number, 42);
}

TEST(VariantChangeType, DestinationMayBeTheSource) {
  Var value;
  SetBstr(&value, u"42");
  // The source string is also what the destination must dispose of, so it has to be parsed before
  // it is freed.
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_I4), S_OK);  // the string is freed
  EXPECT_EQ(value.v.vt, VT_I4);
  EXPECT_EQ(value.v.lVal, 42);

  Var text;
  SetBstr(&text, u"not a number");
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(text.v.vt, VT_BSTR);
  EXPECT_EQ(TextOf(text.v), u"not a number");

  // Even with no change of type, clearing the destination first would destroy the only copy of the
  // text.
  ASSERT_EQ(VariantChangeType(&text, &text, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(text.v), u"not a number");
}

TEST(VariantChangeType, ObjectsConvertThroughTheirValue) {
  // Declared first and therefore destroyed last, after the object that was made with it and the
  // variants that refer to that object.
  ModuleCounter counter;
  ComPtr<TestDispatch> object = MakeTestDispatch(counter);
  object->hasValue = true;
  object->value = Make(VT_I4, 7);
  Var source;
  source.v.vt = VT_DISPATCH;
  source.v.pdispVal = ComPtr<IDispatch>(object).Detach();

  Var result;
  ASSERT_EQ(VariantChangeType(&result, &source, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(result.v), u"7");
  // Exactly one call, for DISPID_VALUE, shows that the text 7 came from the object's value and
  // that it was read once.
  EXPECT_EQ(object->calls, std::vector<DISPID>{DISPID_VALUE});
  EXPECT_EQ(VariantChangeType(&result, &source, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);

  // An interface target takes the object itself instead of its value. The result then holds its
  // own reference, which makes three with object and source, and the earlier text in result is
  // replaced.
  ASSERT_EQ(VariantChangeType(&result, &source, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(result.v.vt, VT_UNKNOWN);
  EXPECT_NE(result.v.punkVal, nullptr);
  EXPECT_EQ(RefCount(object.Get()), 3u);
  object->hasValue = false;
  EXPECT_EQ(VariantChangeType(&result, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(VariantChangeType, RefusesTargetsItCannotMake) {
  VARIANT number = Make(VT_I4, 1);
  Var result;
  EXPECT_EQ(VariantChangeType(&result, &number, 0, VT_BYREF | VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&result, &number, 0, VT_ARRAY | VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&result, &number, 0, VT_DATE), DISP_E_BADVARTYPE);
  // VT_DISPATCH is a target the function knows, but a number has no object to offer, hence a
  // mismatch and not a bad type as in the calls above.
  EXPECT_EQ(VariantChangeType(&result, &number, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(nullptr, &number, 0, VT_I4), E_INVALIDARG);
  // None of the refused conversions may have written to the destination.
  EXPECT_EQ(result.v.vt, VT_EMPTY);
}

}  // namespace
