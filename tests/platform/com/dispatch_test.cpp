// tests/platform/com/dispatch_test.cpp: the dispatch engine against a small dual interface
// described here: member and argument names, argument order and counts, named arguments,
// conversions, optional and by-reference arguments, property puts, indexed properties,
// interface arguments, error information across Invoke, and the sink call that events
// use. Every test ends with no object alive.
#include "platform/com/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/bstring.h"
#include "platform/com/dispatch_thunk.h"
#include "platform/com/error_info.h"
#include "platform/com/object_base.h"
#include "tests/support/variant_values.h"

namespace ondrel::com {
namespace {

using ondrel::test::Bool;
using ondrel::test::Long;
using ondrel::test::Missing;

// The fixed underlying type gives the enumeration the size of a LONG, the form in which its values
// travel through a VARIANT.
enum TestMode : LONG { TestModeOff = 0, TestModeOn = 1 };

inline constexpr IID IID_ITestSubject = {
    0x6E1D4B0A, 0x2C55, 0x4F0E, {0x9A, 0x61, 0x3B, 0x27, 0x40, 0x5C, 0x11, 0xE2}};

// The numbers beside the methods are the DISPIDs given in kSubjectMembers; the get and the put of
// a property share one. A changed signature needs the same change in the description, because
// CheckDescription compares the two.
struct ITestSubject : IDispatch {
  virtual HRESULT get_Number(LONG* value) = 0;  // 1
  virtual HRESULT put_Number(LONG value) = 0;
  // The suffix is a VARIANT because an optional parameter must be able to carry the marker for a
  // left-out argument, VT_ERROR with DISP_E_PARAMNOTFOUND. A plain BSTR has no room for it.
  virtual HRESULT Join(BSTR text, SHORT count, VARIANT suffix, BSTR* result) = 0;  // 2
  virtual HRESULT Bump(BSTR* text, LONG* number, VARIANT_BOOL* flag) = 0;          // 3
  virtual HRESULT Fail(LONG code, VARIANT_BOOL withInfo) = 0;                      // 4
  virtual HRESULT get_Label(SHORT index, BSTR* value) = 0;                         // 5
  virtual HRESULT put_Label(SHORT index, BSTR value) = 0;
  virtual HRESULT get_Partner(ITestSubject** value) = 0;  // 6
  virtual HRESULT put_Partner(ITestSubject* value) = 0;
  virtual HRESULT get_Mode(TestMode* value) = 0;  // 7
  virtual HRESULT put_Mode(TestMode value) = 0;

 protected:
  ~ITestSubject() = default;
};

// The type carries the IID, so an object passed as an argument can be asked for ITestSubject
// before the member sees it.
constexpr AutomationType kSubjectType = InterfaceType("ITestSubject*", IID_ITestSubject);
constexpr AutomationType kModeType = EnumType("TestMode");

// Tests below pick entries by index: 0 is the get of Number and 5 the get of Label. An entry
// inserted before these would shift them, so new members belong at the end.
constexpr MemberDescription kSubjectMembers[] = {
    DispatchMember("Number", 1, InvokeKind::PropertyGet, {Retval("pVal", kLongType)}, 0,
                   "property Number", Thunk<&ITestSubject::get_Number>),
    DispatchMember("Number", 1, InvokeKind::PropertyPut, {In("newVal", kLongType)}, 0,
                   "property Number", Thunk<&ITestSubject::put_Number>),
    DispatchMember("Join", 2, InvokeKind::Method,
                   {In("Text", kStringType), In("Count", kShortType), OptionalIn("Suffix"),
                    Retval("pVal", kStringType)},
                   0, "method Join", Thunk<&ITestSubject::Join>),
    DispatchMember(
        "Bump", 3, InvokeKind::Method,
        {InOut("Text", kStringType), InOut("Number", kLongType), InOut("Flag", kBoolType)}, 0,
        "method Bump", Thunk<&ITestSubject::Bump>),
    DispatchMember("Fail", 4, InvokeKind::Method,
                   {In("Code", kLongType), In("WithInfo", kBoolType)}, 0, "method Fail",
                   Thunk<&ITestSubject::Fail>),
    DispatchMember("Label", 5, InvokeKind::PropertyGet,
                   {In("Index", kShortType), Retval("pVal", kStringType)}, 0, "property Label",
                   Thunk<&ITestSubject::get_Label>),
    DispatchMember("Label", 5, InvokeKind::PropertyPut,
                   {In("Index", kShortType), In("newVal", kStringType)}, 0, "property Label",
                   Thunk<&ITestSubject::put_Label>),
    DispatchMember("Partner", 6, InvokeKind::PropertyGet, {Retval("pVal", kSubjectType)}, 0,
                   "property Partner", Thunk<&ITestSubject::get_Partner>),
    DispatchMember("Partner", 6, InvokeKind::PropertyPut, {In("newVal", kSubjectType)}, 0,
                   "property Partner", Thunk<&ITestSubject::put_Partner>),
    DispatchMember("Mode", 7, InvokeKind::PropertyGet, {Retval("pVal", kModeType)}, 0,
                   "property Mode", Thunk<&ITestSubject::get_Mode>),
    DispatchMember("Mode", 7, InvokeKind::PropertyPut, {In("newVal", kModeType)}, 0,
                   "property Mode", Thunk<&ITestSubject::put_Mode>),
};

constexpr InterfaceDescription kSubjectDescription{"ITestSubject", &IID_ITestSubject,
                                                   kInterfaceDual | kInterfaceAutomation,
                                                   "ITestSubject Interface", kSubjectMembers};

// DispatchImpl takes the address of this function as a template argument and so reaches the table.
const InterfaceDescription& SubjectDescription() { return kSubjectDescription; }

// One counter serves the subjects and sinks of all tests here, so an object leaked by one
// DispatchEngine test fails the zero check in its TearDown.
ModuleCounter& TestModule() {
  static ModuleCounter counter;
  return counter;
}

// The base supplies the IDispatch methods from the description. This class implements just the
// members behind them and keeps what they received in public fields, where a test can look past
// Invoke.
class Subject final : public ObjectBase<Subject, DispatchImpl<ITestSubject, &SubjectDescription>> {
 public:
  // Both ids lead to the same ITestSubject pointer: the interface is dual and derives from
  // IDispatch, so one function table serves both kinds of caller.
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<Subject, ITestSubject>(IID_ITestSubject, true),
      InterfaceOf<Subject, ITestSubject>(IID_IDispatch)};

  HRESULT get_Number(LONG* value) override {
    *value = number;
    return S_OK;
  }
  HRESULT put_Number(LONG value) override {
    number = value;
    return S_OK;
  }
  // Repeats the text count times and adds the suffix if it is a string: "ab", 3 and "-end" give
  // "ababab-end". A count of zero or less leaves just the suffix.
  HRESULT Join(BSTR text, SHORT count, VARIANT suffix, BSTR* result) override {
    seenSuffixType = suffix.vt;
    // The scode shares its storage with the other values of the variant, so it is read only when
    // the type says it is there.
    seenSuffixCode = suffix.vt == VT_ERROR ? suffix.scode : S_OK;
    std::u16string joined;
    for (SHORT i = 0; i < count; ++i) joined += BString::Copy(text).View();
    if (suffix.vt == VT_BSTR) joined += BString::Copy(suffix.bstrVal).View();
    *result = BString::FromUtf16(joined).Detach();
    return S_OK;
  }
  HRESULT Bump(BSTR* text, LONG* numberValue, VARIANT_BOOL* flag) override {
    // The old text is copied before it is freed below; the new string is built from that copy.
    std::u16string bumped(BString::Copy(*text).View());
    bumped += u"!";
    SysFreeString(*text);  // the by-reference convention: free the old, hand back the new
    *text = BString::FromUtf16(bumped).Detach();
    *numberValue += 1;
    *flag = *flag == VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Gives the caller's code back either bare or together with error information, so one member
  // covers both ways in which a failure can cross Invoke.
  HRESULT Fail(LONG code, VARIANT_BOOL withInfo) override {
    if (withInfo == VARIANT_FALSE) return code;
    return ReportErrorWithSource("Test.Subject", IID_ITestSubject, "It went wrong.", code);
  }
  // Valid indexes are 0 to 2. The caller gets a copy of its own, so freeing the result leaves the
  // stored label alone.
  HRESULT get_Label(SHORT index, BSTR* value) override {
    if (index < 0 || index >= 3) return E_INVALIDARG;
    *value = BString::Copy(labels[index].Get()).Detach();
    return S_OK;
  }
  HRESULT put_Label(SHORT index, BSTR value) override {
    if (index < 0 || index >= 3) return E_INVALIDARG;
    labels[index] = BString::Copy(value);
    return S_OK;
  }
  HRESULT get_Partner(ITestSubject** value) override { return partner.CopyTo(value); }
  // The field holds a reference of its own, because the argument's reference ends with the call. A
  // null value clears the partner.
  HRESULT put_Partner(ITestSubject* value) override {
    partner = ComPtr<ITestSubject>(value);
    return S_OK;
  }
  HRESULT get_Mode(TestMode* value) override {
    *value = mode;
    return S_OK;
  }
  HRESULT put_Mode(TestMode value) override {
    mode = value;
    return S_OK;
  }

  LONG number = 0;
  // Tests set this back to VT_EMPTY before a call. Join overwrites it with the suffix type it got,
  // so a remaining VT_EMPTY in a test of refused calls means that Join did not run.
  VARTYPE seenSuffixType = VT_EMPTY;
  HRESULT seenSuffixCode = S_OK;
  BString labels[3];
  ComPtr<ITestSubject> partner;
  TestMode mode = TestModeOff;
};


// Arguments in the order a caller writes them; the call passes them last first.
class Call {
 public:
  // The variants are copied bit by bit, which hands their strings and references to this object.
  // The caller must not clear them again.
  explicit Call(std::vector<VARIANT> forward) {
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) reversed_.push_back(*it);
  }
  // Two copies would hold the same strings and clear them twice.
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    // Clearing a VT_BYREF variant leaves its target alone, so variables passed by reference stay
    // with the test that owns them.
    for (VARIANT& v : reversed_) VariantClear(&v);
  }
  // The string is freshly allocated and belongs to whoever clears the variant; in these tests that
  // is mostly a Call or NamedCall.
  static VARIANT String(const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
  }

  HRESULT Invoke(IDispatch* target, DISPID dispId, WORD flags, VARIANT* result,
                 EXCEPINFO* exception = nullptr) {
    DISPPARAMS params{reversed_.data(), nullptr, static_cast<UINT>(reversed_.size()), 0};
    return target->Invoke(dispId, IID_NULL, 0, flags, &params, result, exception, &argumentError);
  }
  // A property put: the value goes first, named DISPID_PROPERTYPUT.
  HRESULT Put(IDispatch* target, DISPID dispId, WORD flags = DISPATCH_PROPERTYPUT) {
    // The one name applies to rgvarg[0], which after the reversal is the argument written last.
    // For {Long(2), "two"} the value "two" is named and the index 2 stays positional.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed_.data(), &named, static_cast<UINT>(reversed_.size()), 1};
    return target->Invoke(dispId, IID_NULL, 0, flags, &params, nullptr, nullptr, &argumentError);
  }

  // The starting value is far from any index used here, so a comparison with 0, 1 or 2 succeeds
  // only if Invoke wrote the position.
  UINT argumentError = 12345;

 private:
  std::vector<VARIANT> reversed_;
};

// Arguments as a caller that names some of them passes them: the named ones first in
// rgvarg, in the order given, then the positional ones last first.
class NamedCall {
 public:
  struct Named {
    DISPID id;
    VARIANT value;
  };
  // Naming 2 and 1 beside a positional "ab" gives rgvarg the order: value for 2, value for 1,
  // "ab". The ids line up with the first entries, as DISPPARAMS requires. The variants pass to
  // this object, as with Call.
  NamedCall(std::vector<Named> named, std::vector<VARIANT> positional) {
    for (const Named& argument : named) {
      ids_.push_back(argument.id);
      arguments_.push_back(argument.value);
    }
    arguments_.insert(arguments_.end(), positional.rbegin(), positional.rend());
  }
  NamedCall(const NamedCall&) = delete;
  NamedCall& operator=(const NamedCall&) = delete;
  ~NamedCall() {
    for (VARIANT& v : arguments_) VariantClear(&v);
  }

  HRESULT Invoke(IDispatch* target, DISPID dispId, WORD flags, VARIANT* result) {
    DISPPARAMS params{arguments_.data(), ids_.data(), static_cast<UINT>(arguments_.size()),
                      static_cast<UINT>(ids_.size())};
    return target->Invoke(dispId, IID_NULL, 0, flags, &params, result, nullptr, &argumentError);
  }

  UINT argumentError = 12345;

 private:
  std::vector<DISPID> ids_;
  std::vector<VARIANT> arguments_;
};

// Reads the string without looking at the type, so the caller must already know that the variant
// holds a BSTR.
std::u16string Text(const VARIANT& v) { return std::u16string(BString::Copy(v.bstrVal).View()); }

// A caller's three variables for Bump, passed by reference, and what Bump must leave in
// them.
struct BumpVariables {
  // The variants point at this object's own fields. A copied object would still point into the
  // source, which is why copying is deleted.
  BumpVariables() {
    VariantInit(&byrefText);
    VariantInit(&byrefNumber);
    VariantInit(&byrefFlag);
    byrefText.vt = VT_BYREF | VT_BSTR;
    byrefText.pbstrVal = &text;
    byrefNumber.vt = VT_BYREF | VT_I4;
    byrefNumber.plVal = &number;
    byrefFlag.vt = VT_BYREF | VT_BOOL;
    byrefFlag.pboolVal = &flag;
  }
  BumpVariables(const BumpVariables&) = delete;
  BumpVariables& operator=(const BumpVariables&) = delete;
  // Bump frees the old string and stores a new one in the field, so the destructor frees whichever
  // string is there at the end.
  ~BumpVariables() { SysFreeString(text); }

  void ExpectBumped() const {
    EXPECT_EQ(BString::Copy(text).View(), u"hi!");
    EXPECT_EQ(number, 42);
    EXPECT_EQ(flag, VARIANT_TRUE);
  }

  BSTR text = SysAllocString(u"hi");
  LONG number = 41;
  VARIANT_BOOL flag = VARIANT_FALSE;
  VARIANT byrefText, byrefNumber, byrefFlag;
};

class DispatchEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeObject<Subject>(TestModule(), &subject_), S_OK);
    // This pointer holds no reference of its own; subject_ keeps the object alive, and both are
    // dropped together in TearDown.
    dispatch_ = subject_.Get();
  }
  void TearDown() override {
    dispatch_ = nullptr;
    subject_.Reset();
    // Error information stays with the thread, so without this a failure reported in one test
    // could still be there in the next.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(TestModule().Objects(), 0);
  }

  ComPtr<Subject> subject_;
  IDispatch* dispatch_ = nullptr;
};

TEST(DispatchDescription, TestInterfaceIsSound) {
  EXPECT_EQ(CheckDescription(kSubjectDescription), "");
}

// Each case breaks one rule in one member. The test looks for a part of the message, so the
// wording around it may change.
TEST(DispatchDescription, CheckFindsMismatchesWithTheFunctionTable) {
  struct Case {
    const char* name;
    MemberDescription member;
    const char* fault;
  };
  const Case cases[] = {
      {"too few parameters",
       DispatchMember("Number", 1, InvokeKind::PropertyGet, {}, 0, "",
                      Thunk<&ITestSubject::get_Number>),
       "thunk takes 1 arguments, 0 described"},
      {"string for a long",
       DispatchMember("Number", 1, InvokeKind::PropertyPut, {In("newVal", kStringType)}, 0, "",
                      Thunk<&ITestSubject::put_Number>),
       "newVal does not match"},
      {"value for a pointer",
       DispatchMember("Number", 1, InvokeKind::PropertyGet, {In("pVal", kLongType)}, 0, "",
                      Thunk<&ITestSubject::get_Number>),
       "pVal does not match"},
      {"optional string",
       DispatchMember("Label", 5, InvokeKind::PropertyPut,
                      {In("Index", kShortType), {"newVal", kStringType, kParamIn | kParamOptional}},
                      0, "", Thunk<&ITestSubject::put_Label>),
       "newVal is optional but not an [in] VARIANT"},
      {"no thunk on a dual interface", DispatchMember("About", 9, InvokeKind::Method, {}, 0, ""),
       "About: no thunk"},
      {"one argument name twice",
       DispatchMember("Label", 5, InvokeKind::PropertyPut,
                      {In("Index", kShortType), In("index", kStringType)}, 0, "",
                      Thunk<&ITestSubject::put_Label>),
       "index names two parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The member stands alone in its interface, so a fault found here cannot come from a
    // neighbour.
    const MemberDescription members[] = {c.member};
    const InterfaceDescription broken{"IBroken", &IID_ITestSubject, kInterfaceDual, "", members};
    EXPECT_NE(CheckDescription(broken).find(c.fault), std::string::npos)
        << CheckDescription(broken);
  }
  // The same name and the same kind occur twice. A get and a put under one name are no such fault,
  // as the sound description above shows.
  const MemberDescription twice[] = {kSubjectMembers[0], kSubjectMembers[0]};
  const InterfaceDescription repeated{"IBroken", &IID_ITestSubject, kInterfaceDual, "", twice};
  EXPECT_NE(CheckDescription(repeated).find("given twice"), std::string::npos);

  // A get and a put of one property that place an argument name differently.
  const MemberDescription swapped[] = {
      kSubjectMembers[5], DispatchMember("Label", 5, InvokeKind::PropertyPut,
                                         {In("Value", kShortType), In("Index", kStringType)}, 0, "",
                                         Thunk<&ITestSubject::put_Label>)};
  // GetIDsOfNames answers an argument name with a single position, for the get and the put alike.
  // Here Index is parameter 0 of the get but 1 of the put, so no one answer would fit both.
  const InterfaceDescription misplaced{"IBroken", &IID_ITestSubject, kInterfaceDual, "", swapped};
  EXPECT_NE(CheckDescription(misplaced).find("Index stands at another position"), std::string::npos)
      << CheckDescription(misplaced);
}

TEST_F(DispatchEngine, NamesMatchWithoutRegardToCase) {
  for (const char16_t* name : {u"Join", u"join", u"JOIN", u"jOiN"}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 2);
  }
}

TEST_F(DispatchEngine, UnknownNamesAnswerUnknownName) {
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Joinx")};
  DISPID id = 7;
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // The output is set on failure as well; it held 7 before the call.
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // An unknown argument name, but the member's DISPID is still given.
  LPOLESTR withParameter[] = {const_cast<LPOLESTR>(u"Join"), const_cast<LPOLESTR>(u"Counts")};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, withParameter, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

// The first id is the member's DISPID and the rest are zero-based parameter positions. In the
// second case Join answers 2 as its DISPID, and SUFFIX answers 2 as its position.
TEST_F(DispatchEngine, ArgumentNamesGiveTheirPositions) {
  struct Case {
    const char* name;
    std::vector<const char16_t*> names;  // the member, then its argument names
    HRESULT expected;
    std::vector<DISPID> ids;
  };
  constexpr DISPID kUnknown = DISPID_UNKNOWN;
  const Case cases[] = {
      {"one argument", {u"Join", u"Count"}, S_OK, {2, 1}},
      {"any order and case", {u"join", u"SUFFIX", u"text", u"cOUNT"}, S_OK, {2, 2, 0, 1}},
      {"the put's value and the get's index", {u"Label", u"newVal", u"Index"}, S_OK, {5, 1, 0}},
      {"a property's value", {u"Number", u"newval"}, S_OK, {1, 0}},
      {"by-reference arguments", {u"Bump", u"Flag", u"Text"}, S_OK, {3, 2, 0}},
      {"the retval is no argument", {u"Join", u"pVal"}, DISP_E_UNKNOWNNAME, {2, kUnknown}},
      {"one unknown among known",
       {u"Join", u"Count", u"Nope", u"Text"},
       DISP_E_UNKNOWNNAME,
       {2, 1, kUnknown, 0}},
      {"an argument of another member", {u"Fail", u"Text"}, DISP_E_UNKNOWNNAME, {4, kUnknown}},
      {"a null name", {u"Join", nullptr}, DISP_E_UNKNOWNNAME, {2, kUnknown}},
      {"an unknown member", {u"Joins", u"Text"}, DISP_E_UNKNOWNNAME, {kUnknown, kUnknown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LPOLESTR> names;
    for (const char16_t* name : c.names) names.push_back(const_cast<LPOLESTR>(name));
    // The filler 77 is no expected id, so an entry that the call left unwritten shows up in the
    // comparison.
    std::vector<DISPID> ids(names.size(), 77);
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0,
                                       ids.data()),
              c.expected);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(DispatchEngine, MethodTakesArgumentsLastFirstAndGivesItsResult) {
  // The call sends "-end", 3, "ab" in rgvarg, so the result comes out right only if the engine
  // turns the order round again.
  Call call({Call::String(u"ab"), Long(3), Call::String(u"-end")});
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(Text(result), u"ababab-end");
  VariantClear(&result);
}

TEST_F(DispatchEngine, OmittedOptionalArrivesAsParamNotFound) {
  // Left out, or given as the marker of a left-out argument as script hosts do.
  for (const bool explicitMarker : {false, true}) {
    SCOPED_TRACE(explicitMarker ? "marker given" : "left out");
    std::vector<VARIANT> arguments{Call::String(u"x"), Long(2)};
    if (explicitMarker) arguments.push_back(Missing());
    Call call(std::move(arguments));
    // Reset for each round, so that the type checked below comes from this call.
    subject_->seenSuffixType = VT_EMPTY;
    VARIANT result;
    VariantInit(&result);
    // A caller that cannot tell a method from a property get sets both flags; the method must
    // still be found.
    ASSERT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &result), S_OK);
    EXPECT_EQ(Text(result), u"xx");
    EXPECT_EQ(subject_->seenSuffixType, VT_ERROR);
    EXPECT_EQ(subject_->seenSuffixCode, DISP_E_PARAMNOTFOUND);
    VariantClear(&result);
  }
}

// Join takes two or three arguments from its caller: the suffix may be missing, and the retval
// does not count. So 0, 1 and 4 are refused.
TEST_F(DispatchEngine, WrongArgumentCountsAreRefused) {
  struct Case {
    const char* name;
    int count;
  };
  for (const Case& c : {Case{"none", 0}, Case{"one too few", 1}, Case{"one too many", 4}}) {
    SCOPED_TRACE(c.name);
    std::vector<VARIANT> arguments;
    for (int i = 0; i < c.count; ++i) arguments.push_back(Long(1));
    Call call(std::move(arguments));
    EXPECT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, nullptr), DISP_E_BADPARAMCOUNT);
  }
}

TEST_F(DispatchEngine, ArgumentsConvertOrReportTheFailingPosition) {
  // A number as text converts; text that is no number stops the call at its rgvarg index.
  {
    Call call({Call::String(u"ab"), Call::String(u"2")});
    VARIANT result;
    VariantInit(&result);
    // The count arrives as the text "2" and becomes a SHORT, and with no suffix the result is "ab"
    // twice.
    EXPECT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, &result), S_OK);
    EXPECT_EQ(Text(result), u"abab");
    VariantClear(&result);
  }
  {
    DOUBLE twice = 2.0;  // a by-reference double for the 16-bit count
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_R8;
    byReference.pdblVal = &twice;
    Call call({Call::String(u"cd"), byReference});
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, &result), S_OK);
    EXPECT_EQ(Text(result), u"cdcd");
    VariantClear(&result);
  }
  {
    Call call({Call::String(u"ab"), Call::String(u"many")});
    EXPECT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, nullptr), DISP_E_TYPEMISMATCH);
    // The index refers to rgvarg, which runs last first. Of two arguments the second stands at 0;
    // in the next block a third one follows it and moves it to 1.
    EXPECT_EQ(call.argumentError, 0u);
  }
  {
    Call call({Call::String(u"ab"), Call::String(u"many"), Call::String(u"!")});
    EXPECT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, nullptr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call.argumentError, 1u);
  }
}

TEST_F(DispatchEngine, InArgumentsReadThroughReferencesAsVariantChangeTypeDoes) {
  // The engine reads a by-reference argument for an [in] parameter by the runtime's one
  // rule: a reference to a variant holding a reference is followed once more, no further;
  // a null reference or a type no variant holds is a mismatch at the argument's position.
  const auto reference = [](VARTYPE type, void* target) {
    VARIANT v;
    VariantInit(&v);
    // Combining the two values promotes them to int, hence the cast back.
    v.vt = static_cast<VARTYPE>(VT_BYREF | type);
    v.byref = target;
    return v;
  };
  SHORT three = 3;
  // Three links are built on one another: this one refers to the short, the next to this variant,
  // and the third to the second. Reading the third would need one step more than the rule allows.
  VARIANT shortReference = reference(VT_I2, &three);
  VARIANT variantOfReference = reference(VT_VARIANT, &shortReference);
  const VARIANT referenceToThat = reference(VT_VARIANT, &variantOfReference);
  const VARIANT nullReference = reference(VT_I4, nullptr);
  const VARIANT badType = reference(VT_EMPTY, &three);

  struct Case {
    const char* name;
    VARIANT count;
    const char16_t* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"a reference to a short", shortReference, u"ababab"},
      {"a variant holding a reference", variantOfReference, u"ababab"},
      {"a reference to a variant holding one", referenceToThat, nullptr},
      {"a null reference", nullReference, nullptr},
      {"a reference to nothing a variant holds", badType, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variant is copied, but its pointer still leads to the locals above, which outlive the
    // call.
    Call call({Call::String(u"ab"), c.count});
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = call.Invoke(dispatch_, 2, DISPATCH_METHOD, &result);
    if (c.expected == nullptr) {
      EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
      // The count is the last argument and so stands at rgvarg[0].
      EXPECT_EQ(call.argumentError, 0u);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(Text(result), c.expected);
    }
    // After a refusal the result is still empty, and clearing it does nothing.
    VariantClear(&result);
  }
}

TEST_F(DispatchEngine, ByReferenceArgumentsAreWrittenBack) {
  BumpVariables caller;
  {
    // The call object ends before the check, so the check also shows that clearing its variants
    // did not touch the caller's variables.
    Call call({caller.byrefText, caller.byrefNumber, caller.byrefFlag});
    ASSERT_EQ(call.Invoke(dispatch_, 3, DISPATCH_METHOD, nullptr), S_OK);
  }
  caller.ExpectBumped();
}

TEST_F(DispatchEngine, ByReferenceVariantsConvertThereAndBack) {
  // A script host's variables: VT_BYREF|VT_VARIANT, holding other types than the parameter.
  VARIANT textVariable = Long(7);
  // Each variable is converted on the way in and takes the parameter's type on the way back: 7
  // becomes "7" and then "7!", the text "9" becomes 9 and then 10, and 0 becomes false and then
  // true.
  VARIANT numberVariable = Call::String(u"9");
  VARIANT flagVariable = Long(0);
  VARIANT refs[3];
  VARIANT* variables[3] = {&textVariable, &numberVariable, &flagVariable};
  for (int i = 0; i < 3; ++i) {
    VariantInit(&refs[i]);
    refs[i].vt = VT_BYREF | VT_VARIANT;
    refs[i].pvarVal = variables[i];
  }
  {
    Call call({refs[0], refs[1], refs[2]});
    ASSERT_EQ(call.Invoke(dispatch_, 3, DISPATCH_METHOD, nullptr), S_OK);
  }
  ASSERT_EQ(textVariable.vt, VT_BSTR);
  EXPECT_EQ(Text(textVariable), u"7!");
  ASSERT_EQ(numberVariable.vt, VT_I4);
  EXPECT_EQ(numberVariable.lVal, 10);
  ASSERT_EQ(flagVariable.vt, VT_BOOL);
  EXPECT_EQ(flagVariable.boolVal, VARIANT_TRUE);
  // The variables belong to the test, and the first now owns the string that Bump made. The
  // references passed to the call did not free it.
  for (VARIANT* v : variables) VariantClear(v);
}

TEST_F(DispatchEngine, ByValueForAnInOutParameterWorksOnACopy) {
  Call call({Call::String(u"hi"), Long(1), Bool(false)});
  // Bump frees the string it is given. It has to get a copy, because the call object still owns
  // the original and frees it afterwards.
  EXPECT_EQ(call.Invoke(dispatch_, 3, DISPATCH_METHOD, nullptr), S_OK);
  // A reference to a plain LONG has a fixed type and cannot take back a string, unlike a reference
  // to a variant. The argument is the first of three, so the fault is at rgvarg[2], and the
  // variable keeps its 1.
  LONG mismatched = 1;
  VARIANT wrongReference;
  VariantInit(&wrongReference);
  wrongReference.vt = VT_BYREF | VT_I4;
  wrongReference.plVal = &mismatched;
  Call wrong({wrongReference, Long(1), Bool(false)});  // a LONG variable for a string
  EXPECT_EQ(wrong.Invoke(dispatch_, 3, DISPATCH_METHOD, nullptr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(wrong.argumentError, 2u);
  EXPECT_EQ(mismatched, 1);
}

TEST_F(DispatchEngine, PropertyPutTakesTheNamedValue) {
  // The text "42" is converted to a LONG before the put, and the get below returns it as VT_I4.
  Call put({Call::String(u"42")});
  ASSERT_EQ(put.Put(dispatch_, 1), S_OK);
  EXPECT_EQ(subject_->number, 42);

  Call get({});
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(get.Invoke(dispatch_, 1, DISPATCH_PROPERTYGET, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);

  Call unnamed({Long(5)});  // a put without DISPID_PROPERTYPUT
  // The value must carry the name DISPID_PROPERTYPUT. Without it the put is refused and the
  // earlier 42 stays.
  EXPECT_EQ(unnamed.Invoke(dispatch_, 1, DISPATCH_PROPERTYPUT, nullptr), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(subject_->number, 42);
}

TEST_F(DispatchEngine, NamedArgumentsAreConvertedAndCalledInPlace) {
  // Named out of order, Count as text; the member sees its parameters in their own order.
  {
    // In rgvarg this is "!", "2", "ab" with the ids 2 and 1. The positional "ab" takes position 0,
    // so Join sees "ab", 2, "!".
    NamedCall call({{2, Call::String(u"!")}, {1, Call::String(u"2")}}, {Call::String(u"ab")});
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, &result), S_OK);
    EXPECT_EQ(Text(result), u"abab!");
    VariantClear(&result);
  }
  // The optional one left out by naming the others.
  {
    NamedCall call({{1, Long(3)}, {0, Call::String(u"x")}}, {});
    subject_->seenSuffixType = VT_EMPTY;
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, &result), S_OK);
    EXPECT_EQ(Text(result), u"xxx");
    EXPECT_EQ(subject_->seenSuffixType, VT_ERROR);
    EXPECT_EQ(subject_->seenSuffixCode, DISP_E_PARAMNOTFOUND);
    VariantClear(&result);
  }
  // A named argument that does not convert is reported at its place in rgvarg.
  {
    NamedCall call({{2, Call::String(u"!")}, {1, Call::String(u"many")}}, {Call::String(u"ab")});
    EXPECT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, nullptr), DISP_E_TYPEMISMATCH);
    // The failing count was named second, so it stands at rgvarg[1], although the parameter's own
    // position is also 1.
    EXPECT_EQ(call.argumentError, 1u);
  }
  // A fault of the names stops the call before the member runs.
  {
    subject_->seenSuffixType = VT_EMPTY;
    // Position 1 is given twice, and the second mention, at rgvarg[1], is the one reported.
    NamedCall call({{1, Long(1)}, {1, Long(2)}}, {Call::String(u"ab")});
    EXPECT_EQ(call.Invoke(dispatch_, 2, DISPATCH_METHOD, nullptr), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(call.argumentError, 1u);
    // Count alone is named, so the required Text is missing, which has a status of its own.
    NamedCall missing({{1, Long(1)}}, {});
    EXPECT_EQ(missing.Invoke(dispatch_, 2, DISPATCH_METHOD, nullptr), DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(subject_->seenSuffixType, VT_EMPTY);
  }
}

TEST_F(DispatchEngine, NamedByReferenceArgumentsAreWrittenBack) {
  BumpVariables caller;
  {
    // The text is the one positional argument and fills position 0; flag and number find their
    // places by name. Writing back has to follow the same mapping, or the results would land in
    // the wrong variables.
    NamedCall call({{2, caller.byrefFlag}, {1, caller.byrefNumber}}, {caller.byrefText});
    ASSERT_EQ(call.Invoke(dispatch_, 3, DISPATCH_METHOD, nullptr), S_OK);
  }
  caller.ExpectBumped();
}

TEST_F(DispatchEngine, IndexedPropertyTakesItsIndexByName) {
  {
    // The index is named before the value here. The order of names is free, so the value is found
    // by its id and not by its place at the front.
    NamedCall put({{0, Long(1)}, {DISPID_PROPERTYPUT, Call::String(u"one")}}, {});
    ASSERT_EQ(put.Invoke(dispatch_, 5, DISPATCH_PROPERTYPUT, nullptr), S_OK);
    EXPECT_EQ(subject_->labels[1].View(), u"one");
  }
  {
    NamedCall get({{0, Long(1)}}, {});
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(get.Invoke(dispatch_, 5, DISPATCH_PROPERTYGET, &result), S_OK);
    EXPECT_EQ(Text(result), u"one");
    VariantClear(&result);
  }
  {
    NamedCall twice({{DISPID_PROPERTYPUT, Call::String(u"a")}, {DISPID_PROPERTYPUT, Long(2)}},
                    {Long(2)});
    EXPECT_EQ(twice.Invoke(dispatch_, 5, DISPATCH_PROPERTYPUT, nullptr), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(twice.argumentError, 1u);
    // The positional index was 2, so an empty label there shows that the put did not run.
    EXPECT_TRUE(subject_->labels[2].IsNull());
  }
}

TEST_F(DispatchEngine, FlagsSelectTheMemberKind) {
  VARIANT result;
  VariantInit(&result);
  Call none({});
  // Number has no method, but together with the get flag the request finds the property. The
  // method flag alone, on the next line, does not.
  EXPECT_EQ(none.Invoke(dispatch_, 1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &result), S_OK);
  EXPECT_EQ(none.Invoke(dispatch_, 1, DISPATCH_METHOD, &result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(none.Invoke(dispatch_, 99, DISPATCH_PROPERTYGET, &result), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  const IID other = IID_IUnknown;
  // The interface id of Invoke is reserved and has to be IID_NULL; another id is refused even
  // though the member exists.
  EXPECT_EQ(dispatch_->Invoke(1, other, 0, DISPATCH_PROPERTYGET, &empty, &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchEngine, IndexedPropertyTakesIndexAndValue) {
  // Written as index, then value. Reversal puts the value at rgvarg[0], where Put names it.
  Call put({Long(2), Call::String(u"two")});
  ASSERT_EQ(put.Put(dispatch_, 5), S_OK);
  EXPECT_EQ(subject_->labels[2].View(), u"two");

  Call get({Long(2)});
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(get.Invoke(dispatch_, 5, DISPATCH_PROPERTYGET, &result), S_OK);
  EXPECT_EQ(Text(result), u"two");
  VariantClear(&result);

  // The labels have the indexes 0 to 2, so 3 is the first one outside.
  Call outside({Long(3)});  // a member's own failure without error information comes back as is
  EXPECT_EQ(outside.Invoke(dispatch_, 5, DISPATCH_PROPERTYGET, &result), E_INVALIDARG);
}

TEST_F(DispatchEngine, EnumerationsTravelAsLong) {
  VARIANT shortOne;
  VariantInit(&shortOne);
  // A 16-bit integer goes in and a 32-bit one comes out: the value is converted to the
  // enumeration's LONG form and keeps it.
  shortOne.vt = VT_I2;
  shortOne.iVal = 1;
  Call put({shortOne});
  ASSERT_EQ(put.Put(dispatch_, 7), S_OK);
  EXPECT_EQ(subject_->mode, TestModeOn);
  Call get({});
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(get.Invoke(dispatch_, 7, DISPATCH_PROPERTYGET, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 1);
}

TEST_F(DispatchEngine, InterfaceArgumentsAreAskedForTheirInterface) {
  ComPtr<Subject> other;
  ASSERT_EQ(MakeObject<Subject>(TestModule(), &other), S_OK);
  VARIANT partner;
  VariantInit(&partner);
  partner.vt = VT_DISPATCH;
  partner.pdispVal = other.Get();
  // The call object clears the variant and so releases one reference. Without this line it would
  // take the one that other holds.
  other->AddRef();  // the variant's own reference
  {
    Call put({partner});
    ASSERT_EQ(put.Put(dispatch_, 6, DISPATCH_PROPERTYPUTREF), S_OK);  // a put serves a putref
  }
  // The call and its variant are gone by now, so the partner lives on through the subject's own
  // reference as well.
  EXPECT_EQ(subject_->partner.Get(), static_cast<ITestSubject*>(other.Get()));

  VARIANT result;
  VariantInit(&result);
  Call get({});
  ASSERT_EQ(get.Invoke(dispatch_, 6, DISPATCH_PROPERTYGET, &result), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(other.Get()));
  // The get handed out a reference with the result, and this gives it back. If it stayed, the
  // object count in TearDown would not reach zero.
  VariantClear(&result);

  // Nothing (an empty variant) clears the partner; a number is no object.
  Call clear({VARIANT{}});
  ASSERT_EQ(clear.Put(dispatch_, 6), S_OK);
  EXPECT_EQ(subject_->partner.Get(), nullptr);
  Call number({Long(3)});
  EXPECT_EQ(number.Put(dispatch_, 6), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(number.argumentError, 0u);
}

TEST_F(DispatchEngine, ErrorInformationBecomesAnException) {
  // The code lies above the largest positive LONG, so it is cast to the signed type that the
  // parameter has.
  Call call({Long(static_cast<LONG>(0x800A017D)), Bool(true)});
  EXCEPINFO exception{};
  EXPECT_EQ(call.Invoke(dispatch_, 4, DISPATCH_METHOD, nullptr, &exception), DISP_E_EXCEPTION);
  EXPECT_EQ(BString::Copy(exception.bstrSource).View(), u"Test.Subject");
  EXPECT_EQ(BString::Copy(exception.bstrDescription).View(), u"It went wrong.");
  // Invoke itself returns DISP_E_EXCEPTION, so the member's own status reaches the caller in this
  // field.
  EXPECT_EQ(exception.scode, static_cast<SCODE>(0x800A017D));
  // The strings in the structure belong to the caller. SysFreeString accepts null, so the help
  // file needs no check.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

TEST_F(DispatchEngine, WithoutExceptionPlaceTheStatusAndErrorInfoStay) {
  Call call({Long(E_FAIL), Bool(true)});
  // There is no structure to fill, so the member's status comes back unchanged and the details
  // stay with the thread, where GetErrorInfo fetches them below.
  EXPECT_EQ(call.Invoke(dispatch_, 4, DISPATCH_METHOD, nullptr, nullptr), E_FAIL);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  BSTR description = nullptr;
  info->GetDescription(&description);
  // Adopt takes over the string from GetDescription and frees it, while the error object itself is
  // released separately.
  EXPECT_EQ(BString::Adopt(description).View(), u"It went wrong.");
  info->Release();
}

TEST_F(DispatchEngine, StaleErrorInfoIsNotReportedForALaterFailure) {
  // This leaves error information from an unrelated failure on the thread. The call below fails
  // without setting any of its own, and the old text must not be attached to it.
  ReportErrorWithSource("Earlier", IID_ITestSubject, "Old news.", E_FAIL);
  Call call({Long(E_ABORT), Bool(false)});
  EXCEPINFO exception{};
  EXPECT_EQ(call.Invoke(dispatch_, 4, DISPATCH_METHOD, nullptr, &exception), E_ABORT);
  EXPECT_EQ(exception.bstrDescription, nullptr);
}

TEST_F(DispatchEngine, NoTypeInformationIsOffered) {
  UINT count = 9;
  EXPECT_EQ(dispatch_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // The pointer starts as a non-null dummy that is not used as an object; it shows that the
  // refusal sets the output to null.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(this);
  EXPECT_EQ(dispatch_->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
}

// A sink that records what Invoke received and writes into the by-reference arguments.
class RecordingSink final : public ObjectBase<RecordingSink, IDispatch> {
 public:
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<RecordingSink, IDispatch>(IID_IDispatch)};

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Expects what the test below sends: at least one argument, a string as the first and a flag by
  // reference as the last. Other arguments would make it read the wrong part of a variant.
  HRESULT Invoke(DISPID dispId, REFIID, LCID locale, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override {
    seenDispId = dispId;
    seenLocale = locale;
    seenFlags = flags;
    // Notes whether the caller left out the places for a result, an exception and an argument
    // position, and named nothing.
    seenNoPlaces = result == nullptr && exception == nullptr && argumentError == nullptr &&
                   params->cNamedArgs == 0;
    for (UINT i = 0; i < params->cArgs; ++i) seenTypes.push_back(params->rgvarg[i].vt);
    // The order is last first, so the first argument is the final entry.
    const VARIANT& first = params->rgvarg[params->cArgs - 1];  // the first argument
    // The address is kept for comparison alone. The text is copied on the next line, because the
    // string is not the sink's to keep.
    seenStringCopy = first.bstrVal;
    seenStringText = BString::Copy(first.bstrVal).View();
    *params->rgvarg[0].pboolVal = VARIANT_TRUE;  // the last argument: Cancel by reference
    return S_OK;
  }

  DISPID seenDispId = 0;
  LCID seenLocale = 0;
  WORD seenFlags = 0;
  bool seenNoPlaces = false;
  std::vector<VARTYPE> seenTypes;
  BSTR seenStringCopy = nullptr;
  std::u16string seenStringText;
};

TEST_F(DispatchEngine, SinkCallPassesArgumentsLastFirstWithSharedReferences) {
  ComPtr<RecordingSink> sink;
  ASSERT_EQ(MakeObject<RecordingSink>(TestModule(), &sink), S_OK);
  BString message = BString::FromUtf8("hello");
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT arguments[3];
  for (VARIANT& v : arguments) VariantInit(&v);
  arguments[0].vt = VT_BSTR;
  // The variant borrows the string, which message still owns and frees, so these arguments are not
  // cleared afterwards.
  arguments[0].bstrVal = message.Get();
  arguments[1].vt = VT_I2;
  arguments[1].iVal = -1;
  arguments[2].vt = VT_BYREF | VT_BOOL;
  arguments[2].pboolVal = &cancel;

  ASSERT_EQ(InvokeSink(sink.Get(), 11, arguments), S_OK);
  EXPECT_EQ(sink->seenDispId, 11);
  EXPECT_EQ(sink->seenLocale, LOCALE_USER_DEFAULT);
  EXPECT_EQ(sink->seenFlags, DISPATCH_METHOD);
  EXPECT_TRUE(sink->seenNoPlaces);
  // The array was string, short, flag; the sink sees the reverse.
  EXPECT_EQ(sink->seenTypes, (std::vector<VARTYPE>{VT_BYREF | VT_BOOL, VT_I2, VT_BSTR}));
  EXPECT_NE(sink->seenStringCopy, message.Get());  // a fresh copy for the sink
  EXPECT_EQ(sink->seenStringText, u"hello");
  EXPECT_EQ(cancel, VARIANT_TRUE);  // written through the shared reference

  VARIANT tooMany[kMaxSinkArguments + 1] = {};
  // One argument beyond the limit is refused before the sink is called. The variants are all
  // empty, so this sink would otherwise write through a null flag pointer.
  EXPECT_EQ(InvokeSink(sink.Get(), 1, tooMany), E_INVALIDARG);
}

}  // namespace
}  // namespace ondrel::com
