// tests/platform/com/error_info_test.cpp: the thread's error information: a round trip
// through CreateErrorInfo, SetErrorInfo and GetErrorInfo (which takes the object away),
// replacement and clearing, one slot per thread, and the ReportError helpers.
#include "platform/com/error_info.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object_base.h"

namespace {

using namespace ondrel::com;

// Drives the calling thread's error slot through the COM functions and through the ReportError
// helpers, then reads the objects back through IErrorInfo. Text and identifiers are written
// through ICreateErrorInfo or by a helper, the object goes into the slot, and Take removes it for
// inspection. The slot outlives a single test, so the fixture empties it on both sides of a test
// and compares the runtime's object count with the count at the start. Since reading empties the
// slot, a test has to set or report an error again before it calls Take a second time.
inline constexpr GUID kSomeInterface = {
    0x51A2B3C4, 0xD5E6, 0x47F8, {0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07}};
// Differs from kSomeInterface in the last digit of its first field. Its test relies on no class
// being registered under this value.
inline constexpr CLSID kUnregisteredClass = {
    0x51A2B3C5, 0xD5E6, 0x47F8, {0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07}};

class ErrorInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the baseline is read, so an object left in the slot by earlier code on this
    // thread is not counted in it.
    SetErrorInfo(0, nullptr);
    baseline_ = RuntimeObjectCounter().Objects();
  }
  void TearDown() override {
    // Lets go of an object the test left in the slot; it would otherwise still be counted in the
    // comparison below.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(RuntimeObjectCounter().Objects(), baseline_) << "error objects left alive";
  }

  // Expects a filled slot. The returned pointer holds the reference that the slot gave up.
  static ComPtr<IErrorInfo> Take() {
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    return info;
  }
  static std::string Description(IErrorInfo* info) {
    BString text;
    EXPECT_EQ(info->GetDescription(text.Put()), S_OK);
    return text.Utf8();
  }

 private:
  long baseline_ = 0;
};

TEST_F(ErrorInfoTest, RoundTripHandsTheObjectOverOnce) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.Put()), S_OK);
  ASSERT_EQ(create->SetGUID(kSomeInterface), S_OK);
  // The setters take a non-const LPOLESTR, hence the casts on the literals.
  ASSERT_EQ(create->SetSource(const_cast<LPOLESTR>(u"Kestova.Test.1")), S_OK);
  ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"Invalid array index.")), S_OK);
  ASSERT_EQ(create->SetHelpFile(const_cast<LPOLESTR>(u"help.txt")), S_OK);
  ASSERT_EQ(create->SetHelpContext(42), S_OK);
  // The object is filled in through ICreateErrorInfo, but SetErrorInfo wants its IErrorInfo side,
  // so it has to be queried for.
  ComPtr<IErrorInfo> set = create.As<IErrorInfo>(IID_IErrorInfo);
  ASSERT_TRUE(set);
  ASSERT_EQ(SetErrorInfo(0, set.Get()), S_OK);

  ComPtr<IErrorInfo> got = Take();
  // Equal pointers show that the slot passes on the very object it was given, not a copy.
  EXPECT_EQ(got, set);
  GUID guid{};
  EXPECT_EQ(got->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, kSomeInterface);
  BString source;
  EXPECT_EQ(got->GetSource(source.Put()), S_OK);
  EXPECT_EQ(source.View(), u"Kestova.Test.1");
  EXPECT_EQ(Description(got.Get()), "Invalid array index.");
  BString helpFile;
  EXPECT_EQ(got->GetHelpFile(helpFile.Put()), S_OK);
  EXPECT_EQ(helpFile.View(), u"help.txt");
  DWORD context = 0;
  EXPECT_EQ(got->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 42u);

  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.Put()), S_FALSE) << "the object was taken";
  EXPECT_FALSE(again);
}

TEST_F(ErrorInfoTest, UnsetTextsComeOutNull) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.Put()), S_OK);
  ComPtr<IErrorInfo> info = create.As<IErrorInfo>(IID_IErrorInfo);
  // Starts with text so that the null check below shows the getter's result replaced it, rather
  // than passing on a string that was null all along.
  BString source = BString::FromUtf8("stale");
  EXPECT_EQ(info->GetSource(source.Put()), S_OK);
  EXPECT_TRUE(source.IsNull());
  EXPECT_EQ(info->GetSource(nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST_F(ErrorInfoTest, SettingReplacesAndNullClears) {
  ComPtr<IErrorInfo> first;
  ComPtr<IErrorInfo> second;
  // The helper serves here as a quick way to make an error object: it fills the slot and Take
  // empties it again, leaving the test with the sole use of the object.
  ReportErrorWithSource("", kSomeInterface, "first", E_FAIL);
  first = Take();
  ReportErrorWithSource("", kSomeInterface, "second", E_FAIL);
  second = Take();

  ASSERT_EQ(SetErrorInfo(0, first.Get()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, second.Get()), S_OK);
  // The temporary returned by Take lives to the end of the full expression, so the raw pointer
  // stays valid while Description reads from it.
  EXPECT_EQ(Description(Take().Get()), "second");

  ASSERT_EQ(SetErrorInfo(0, first.Get()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.Put()), S_FALSE);
}

TEST_F(ErrorInfoTest, EachThreadHasItsOwn) {
  ReportErrorWithSource("", kSomeInterface, "main thread", E_FAIL);
  // Both results start at a code that neither check expects, so a thread that never assigned them
  // would fail the test.
  HRESULT otherFirst = E_FAIL;
  HRESULT otherSecond = E_FAIL;
  std::thread other([&] {
    ComPtr<IErrorInfo> info;
    // The main thread has already reported its error by now, so S_FALSE here shows that its slot
    // is not visible from this thread.
    otherFirst = GetErrorInfo(0, info.Put());
    ReportErrorWithSource("", kSomeInterface, "other thread", E_FAIL);
    otherSecond = GetErrorInfo(0, info.Put());
  });
  // Joining first makes it valid to read the two results that the thread wrote through references.
  other.join();
  EXPECT_EQ(otherFirst, S_FALSE);
  EXPECT_EQ(otherSecond, S_OK);
  EXPECT_EQ(Description(Take().Get()), "main thread");
}

TEST_F(ErrorInfoTest, ReportErrorFillsInAndReturnsTheCode) {
  // The helper returns the code it was given, which lets a method report and return in one
  // statement.
  EXPECT_EQ(ReportErrorWithSource("Kestova.Test.1", kSomeInterface, "Invalid array index.",
                                  CTL_E_INVALIDPROPERTYARRAYINDEX),
            CTL_E_INVALIDPROPERTYARRAYINDEX);
  ComPtr<IErrorInfo> info = Take();
  GUID guid{};
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, kSomeInterface);
  BString source;
  EXPECT_EQ(info->GetSource(source.Put()), S_OK);
  EXPECT_EQ(source.Utf8(), "Kestova.Test.1");
  EXPECT_EQ(Description(info.Get()), "Invalid array index.");

  // The bytes C3 AF form a valid UTF-8 character while FF can never occur in UTF-8, so both the
  // regular and the malformed path of the conversion are covered.
  EXPECT_EQ(ReportErrorWithSource(nullptr, kSomeInterface, "na\xC3\xAFve \xFF", E_INVALIDARG),
            E_INVALIDARG);
  info = Take();
  EXPECT_EQ(Description(info.Get()), "na\xC3\xAFve \xFF") << "descriptions convert losslessly";
  EXPECT_EQ(info->GetSource(source.Put()), S_OK);
  // The string held "Kestova.Test.1" from the earlier read, so null here comes from the report
  // made without a source.
  EXPECT_TRUE(source.IsNull());
}

TEST_F(ErrorInfoTest, ReportErrorOfAnUnregisteredClassSetsNoSource) {
  // This helper takes a class identifier in place of a source text. For a class that is not
  // registered the source stays null, while the GUID, the description and the returned code are
  // still delivered.
  EXPECT_EQ(ReportError(kUnregisteredClass, kUnregisteredClass, "refused", E_ACCESSDENIED),
            E_ACCESSDENIED);
  ComPtr<IErrorInfo> info = Take();
  BString source;
  EXPECT_EQ(info->GetSource(source.Put()), S_OK);
  EXPECT_TRUE(source.IsNull());
  GUID guid{};
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, kUnregisteredClass);
  EXPECT_EQ(Description(info.Get()), "refused");
}

}  // namespace
