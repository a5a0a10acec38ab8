// tests/automation/ftp_user_test.cpp: the user object: its fields and their byte limits,
// the CurrentFilename rule, Tag copies, the one VirtualFolders collection, and the acts on
// the client (Kill, SendText, AbortTransfer, RealDirectory) reaching a fake connection in
// the live list or doing nothing without one; also the dispatch side by name and
// creation through the runtime.
#include "automation/ftp_user.h"

#include <gtest/gtest.h>

#include <string>

#include "automation/component_module.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "server/live_connection_list.h"
#include "tests/automation/fake_live_connection.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;
using test::FakeLiveConnection;

// Drives a user object through its COM interface and checks what it stores, what it hands back and
// what it passes on to a connection. Each fixture test starts with one fresh object in user_, made
// by calling the creation function directly, while the last test goes through the runtime instead.
// Tests that need a connection put a FakeLiveConnection for the user on the stack and then read
// what it recorded. The live connection list is shared by the whole process, so every fake has to
// be off it again by the time the fixture's teardown counts the entries.
ComPtr<IFtpUser> MakeUser() {
  ComPtr<IFtpUser> user;
  EXPECT_EQ(CreateFtpUserInstance(ComponentModuleCounter(), nullptr, IID_IFtpUser, user.PutVoid()),
            S_OK);
  return user;
}

// Taking the getter as a member pointer lets one helper serve every text property. A failing
// getter is recorded without ending the test, so the caller's own comparison still runs.
std::string Read(IFtpUser* user, HRESULT (IFtpUser::*get)(BSTR*)) {
  BString text;
  EXPECT_EQ((user->*get)(text.Put()), S_OK);
  return text.Utf8();
}

class FtpUserTest : public ::testing::Test {
 protected:
  // Runs after the locals of the test body are gone, so a fake on the stack has already been
  // destroyed. An entry still counted here was left behind by this test and would be seen by the
  // next one.
  void TearDown() override { EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u); }

  // A member initializer gives each test its own object. Unless the test resets it, the reference
  // is still held during TearDown.
  ComPtr<IFtpUser> user_ = MakeUser();
};

TEST_F(FtpUserTest, StartsEmptyAndAuthorizing) {
  LONG number = -1;
  // The getters share one signature, so a single deduced member-pointer type covers the list.
  for (auto get : {&IFtpUser::get_BytesSent, &IFtpUser::get_BytesReceived,
                   &IFtpUser::get_ConnectTime, &IFtpUser::get_BytesTransferred}) {
    ASSERT_EQ((user_.Get()->*get)(&number), S_OK);
    EXPECT_EQ(number, 0);
  }
  for (auto get :
       {&IFtpUser::get_CurrentDirectory, &IFtpUser::get_RootDirectory, &IFtpUser::get_Hostname,
        &IFtpUser::get_Name, &IFtpUser::get_Password, &IFtpUser::get_CurrentFilename}) {
    EXPECT_EQ(Read(user_.Get(), get), "");
  }
  // Preset to a state other than the expected one, so that a getter that writes nothing is
  // noticed.
  FtpStatesEnum state = FtpStateSending;
  ASSERT_EQ(user_->get_State(&state), S_OK);
  EXPECT_EQ(state, FtpStateAuthorizing);
  // Not passed through VariantInit: get_Tag has to set the type itself, even when no tag was ever
  // stored.
  VARIANT tag;
  ASSERT_EQ(user_->get_Tag(&tag), S_OK);
  EXPECT_EQ(tag.vt, VT_EMPTY);
}

TEST_F(FtpUserTest, NumbersKeepAnyValue) {
  // The setters check neither sign nor size, so -5 and the largest LONG come back unchanged. Each
  // field gets a different number, which would expose two properties sharing one field.
  ASSERT_EQ(user_->put_BytesSent(-5), S_OK);
  ASSERT_EQ(user_->put_BytesReceived(0x7FFFFFFF), S_OK);
  ASSERT_EQ(user_->put_ConnectTime(12), S_OK);
  ASSERT_EQ(user_->put_BytesTransferred(4096), S_OK);
  LONG sent = 0, received = 0, seconds = 0, moved = 0;
  ASSERT_EQ(user_->get_BytesSent(&sent), S_OK);
  ASSERT_EQ(user_->get_BytesReceived(&received), S_OK);
  ASSERT_EQ(user_->get_ConnectTime(&seconds), S_OK);
  ASSERT_EQ(user_->get_BytesTransferred(&moved), S_OK);
  EXPECT_EQ(sent, -5);
  EXPECT_EQ(received, 0x7FFFFFFF);
  EXPECT_EQ(seconds, 12);
  EXPECT_EQ(moved, 4096);
  EXPECT_EQ(user_->get_BytesSent(nullptr), E_POINTER);
  EXPECT_EQ(user_->get_Name(nullptr), E_POINTER);
}

// One row per text property; name only labels the trace of a failing case.
struct TextCase {
  const char* name;
  HRESULT (IFtpUser::*put)(BSTR);
  HRESULT (IFtpUser::*get)(BSTR*);
  // Counted in UTF-8 bytes, not characters, so accented text reaches it sooner.
  std::size_t limit;
};
const TextCase kTextFields[] = {
    {"CurrentDirectory", &IFtpUser::put_CurrentDirectory, &IFtpUser::get_CurrentDirectory, 260},
    {"RootDirectory", &IFtpUser::put_RootDirectory, &IFtpUser::get_RootDirectory, 260},
    {"Hostname", &IFtpUser::put_Hostname, &IFtpUser::get_Hostname, 260},
    {"Name", &IFtpUser::put_Name, &IFtpUser::get_Name, 20},
    {"Password", &IFtpUser::put_Password, &IFtpUser::get_Password, 100},
};

TEST_F(FtpUserTest, TextsAreCutToTheirByteLimitWithoutSplittingACharacter) {
  IFtpUser* user = user_.Get();
  for (const TextCase& c : kTextFields) {
    SCOPED_TRACE(c.name);
    const std::string atLimit(c.limit, 'a');
    ASSERT_EQ((user->*c.put)(BString::FromUtf8(atLimit).Get()), S_OK);
    EXPECT_EQ(Read(user, c.get), atLimit);
    // Too long a text is cut, not refused: the setter still answers S_OK. For Name, 20 a's and a b
    // are 21 bytes, and the 20 a's come back.
    ASSERT_EQ((user->*c.put)(BString::FromUtf8(atLimit + "b").Get()), S_OK);
    EXPECT_EQ(Read(user, c.get), atLimit);
    // A two-byte character that would end one byte past the limit is left out whole.
    const std::string head(c.limit - 1, 'x');
    // For Name, 19 x's and the two bytes of this character make 21. A cut at byte 20 would keep
    // half the character, so only the 19 x's stay.
    ASSERT_EQ((user->*c.put)(BString::FromUtf8(head + "\xC3\xA9").Get()), S_OK);
    EXPECT_EQ(Read(user, c.get), head);
    // Four characters in six bytes, under every limit, must survive the round trip unchanged.
    ASSERT_EQ((user->*c.put)(BString::FromUtf8("d\xC3\xA9j\xC3\xA0").Get()), S_OK);
    EXPECT_EQ(Read(user, c.get), "d\xC3\xA9j\xC3\xA0");
    // A null string is accepted and clears the field.
    ASSERT_EQ((user->*c.put)(nullptr), S_OK);
    EXPECT_EQ(Read(user, c.get), "");
  }
}

TEST_F(FtpUserTest, CurrentFilenameShowsOnlyWhileATransferRuns) {
  ASSERT_EQ(user_->put_CurrentFilename(BString::FromUtf8("\\pub\\a.txt").Get()), S_OK);
  const struct {
    FtpStatesEnum state;
    const char* expected;
  } kCases[] = {{FtpStateAuthorizing, ""},
                {FtpStateConnected, ""},
                {FtpStateReceiving, "\\pub\\a.txt"},
                {FtpStateSending, "\\pub\\a.txt"}};
  // The name is stored once, before the loop, and the two idle states come first. Its appearing at
  // FtpStateReceiving therefore shows that the earlier empty answers only hid it and did not erase
  // it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.state);
    ASSERT_EQ(user_->put_State(c.state), S_OK);
    EXPECT_EQ(Read(user_.Get(), &IFtpUser::get_CurrentFilename), c.expected);
  }
}

TEST_F(FtpUserTest, TagStoresACopyAndFollowsAReference) {
  LONG number = 7;
  VARIANT byReference;
  VariantInit(&byReference);
  byReference.vt = VT_BYREF | VT_I4;
  byReference.plVal = &number;
  // The reference is resolved during this call. The later change of number to 8 must not show:
  // get_Tag answers a plain VT_I4 holding 7, so no pointer to the caller's variable is kept.
  ASSERT_EQ(user_->put_Tag(byReference), S_OK);
  number = 8;
  VARIANT tag;
  ASSERT_EQ(user_->get_Tag(&tag), S_OK);
  EXPECT_EQ(tag.vt, VT_I4);
  EXPECT_EQ(tag.lVal, 7);

  // A string: each get hands out a copy of its own.
  BString text = BString::FromUtf8("note");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  // Borrowed from text, which still frees it, so value is never cleared here.
  value.bstrVal = text.Get();
  ASSERT_EQ(user_->put_Tag(value), S_OK);
  VARIANT first, second;
  ASSERT_EQ(user_->get_Tag(&first), S_OK);
  ASSERT_EQ(user_->get_Tag(&second), S_OK);
  ASSERT_EQ(first.vt, VT_BSTR);
  // Different pointers mean that the caller's string and the copies handed out can each be freed
  // without touching another.
  EXPECT_NE(first.bstrVal, text.Get());
  EXPECT_NE(first.bstrVal, second.bstrVal);
  EXPECT_EQ(BString::Copy(first.bstrVal).Utf8(), "note");
  // What get_Tag hands out belongs to the caller, who has to clear it.
  VariantClear(&first);
  VariantClear(&second);
}

TEST_F(FtpUserTest, TagHoldsAnObjectUntilReplacedOrDestroyed) {
  ComPtr<IFtpUser> other = MakeUser();
  // AddRef returns the new count, so one less is the count before the probe, and the Release below
  // undoes it. With a single holder AddRef returns 2 and before is 1.
  const ULONG before = other->AddRef() - 1;
  other->Release();
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DISPATCH;
  value.pdispVal = other.Get();
  // value only borrows the pointer, so the one extra reference measured next is the tag's own.
  ASSERT_EQ(user_->put_Tag(value), S_OK);
  EXPECT_EQ(other->AddRef() - 1, before + 1);
  other->Release();
  VARIANT empty;
  VariantInit(&empty);
  // Storing an empty variant must release the object held until now.
  ASSERT_EQ(user_->put_Tag(empty), S_OK);
  EXPECT_EQ(other->AddRef() - 1, before);
  other->Release();

  ASSERT_EQ(user_->put_Tag(value), S_OK);
  // This drops the only reference to the user, so its destruction has to release the tag's object
  // as well.
  user_.Reset();
  EXPECT_EQ(other->AddRef() - 1, before);
  other->Release();
}

TEST_F(FtpUserTest, VirtualFoldersIsTheSameCollectionEveryTime) {
  ComPtr<IVirtualFolders> first, second;
  ASSERT_EQ(user_->get_VirtualFolders(first.Put()), S_OK);
  ASSERT_EQ(user_->get_VirtualFolders(second.Put()), S_OK);
  ASSERT_TRUE(first);
  // The pointers themselves are compared: a new wrapper per call, even with equal contents, would
  // fail.
  EXPECT_EQ(first.Get(), second.Get());
  SHORT count = -1;
  ASSERT_EQ(first->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // Another user has a collection of its own.
  ComPtr<IVirtualFolders> others;
  // The temporary user is released at the end of this statement, while others keeps the
  // collection. Since first is still held, its address cannot be reused, so unequal pointers do
  // mean two collections.
  ASSERT_EQ(MakeUser()->get_VirtualFolders(others.Put()), S_OK);
  EXPECT_NE(others.Get(), first.Get());
}

TEST_F(FtpUserTest, ActsReachTheConnection) {
  FakeLiveConnection connection(user_.Get());
  ASSERT_EQ(user_->SendText(BString::FromUtf8("hello").Get()), S_OK);
  ASSERT_EQ(user_->AbortTransfer(), S_OK);
  // SendText adds the CR LF itself; the caller passes the bare text.
  EXPECT_EQ(connection.sentLines, std::vector<std::string>{"hello\r\n"});
  EXPECT_EQ(connection.aborts, 1);
  EXPECT_EQ(connection.kills, 0);

  // Kill comes after the other acts because it takes the connection off the list, and they could
  // not reach it afterwards.
  ASSERT_EQ(user_->Kill(), S_OK);
  EXPECT_EQ(connection.kills, 1);
  EXPECT_FALSE(connection.IsListed());
  // The host's reference keeps the object, with its fields; the acts now find nothing.
  ASSERT_EQ(user_->put_Name(BString::FromUtf8("ann").Get()), S_OK);
  EXPECT_EQ(Read(user_.Get(), &IFtpUser::get_Name), "ann");
  ASSERT_EQ(user_->Kill(), S_OK);
  ASSERT_EQ(user_->SendText(BString::FromUtf8("late").Get()), S_OK);
  ASSERT_EQ(user_->AbortTransfer(), S_OK);
  // The acts after the first Kill all answered S_OK, and the unchanged records show that none of
  // them was passed on.
  EXPECT_EQ(connection.kills, 1);
  EXPECT_EQ(connection.aborts, 1);
  EXPECT_EQ(connection.sentLines.size(), 1u);
}

TEST_F(FtpUserTest, KillSurvivesDroppingTheLastReference) {
  // Only the connection holds the user: Kill releases the object from inside the call.
  IFtpUser* user = user_.Get();
  // The fake has to take hold of the user before user_ lets go below; otherwise the raw pointer
  // would already dangle when Kill is called.
  FakeLiveConnection connection(user);
  user_.Reset();
  // Once this returns, user may point to a destroyed object, so only the connection is looked at
  // afterwards.
  EXPECT_EQ(user->Kill(), S_OK);
  EXPECT_EQ(connection.kills, 1);
}

TEST_F(FtpUserTest, SendTextFormsOneLineOfAtMost1023Bytes) {
  FakeLiveConnection connection(user_.Get());
  // The 1023 bytes include CR LF, which leaves 1021 for text: 1500 b's are cut to 1021. The 1020
  // c's and a two-byte character make 1022, so that character is dropped whole and 1020 bytes of
  // text go out.
  const struct {
    const char* name;
    std::string text;
    std::string expected;  // empty: nothing is sent
  } kCases[] = {
      {"empty", "", ""},
      {"short", "200 fine", "200 fine\r\n"},
      {"at the limit", std::string(1021, 'a'), std::string(1021, 'a') + "\r\n"},
      {"past the limit", std::string(1500, 'b'), std::string(1021, 'b') + "\r\n"},
      {"character across the limit", std::string(1020, 'c') + "\xC3\xA9",
       std::string(1020, 'c') + "\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // One fake serves all the cases, so its record is emptied before each.
    connection.sentLines.clear();
    ASSERT_EQ(user_->SendText(BString::FromUtf8(c.text).Get()), S_OK);
    if (c.expected.empty()) {
      // An empty text sends no line at all, not even a bare CR LF.
      EXPECT_TRUE(connection.sentLines.empty());
    } else {
      EXPECT_EQ(connection.sentLines, std::vector<std::string>{c.expected});
    }
  }
  connection.sentLines.clear();
  ASSERT_EQ(user_->SendText(nullptr), S_OK);
  EXPECT_TRUE(connection.sentLines.empty());
}

TEST_F(FtpUserTest, RealDirectoryTakesAStringByValueOrByReference) {
  FakeLiveConnection connection(user_.Get());
  BString pub = BString::FromUtf8("pub");
  // The by-reference case needs the address of a BSTR variable. This one shares the string of pub
  // and must not be freed separately.
  BSTR pubVariable = pub.Get();
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_BSTR;
  inner.bstrVal = pub.Get();
  LONG number = 5;

  struct Case {
    const char* name;
    VARIANT path;
    // The path the connection must be asked for. Any variant that yields no string becomes the
    // empty path instead of an error.
    const char* asked;
  };
  // The variants built here borrow what they point to, so pub, pubVariable, inner and number have
  // to outlive kCases and nothing is cleared.
  auto make = [](VARTYPE vt, auto setter) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    setter(v);
    return v;
  };
  const Case kCases[] = {
      {"string", make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = pub.Get(); }), "pub"},
      {"string by reference",
       make(VT_BYREF | VT_BSTR, [&](VARIANT& v) { v.pbstrVal = &pubVariable; }), "pub"},
      {"variant by reference", make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &inner; }),
       "pub"},
      {"omitted", make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }), ""},
      {"number", make(VT_I4, [](VARIANT& v) { v.lVal = 3; }), ""},
      {"number by reference", make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &number; }), ""},
      {"empty", make(VT_EMPTY, [](VARIANT&) {}), ""},
      {"null string", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    connection.askedPaths.clear();
    BString result;
    ASSERT_EQ(user_->RealDirectory(c.path, result.Put()), S_OK);
    // The fake gives the same answer in every case; what tells the cases apart is the path it was
    // asked for.
    EXPECT_EQ(result.Utf8(), "/srv/ftp/pub");
    EXPECT_EQ(connection.askedPaths, std::vector<std::string>{c.asked});
  }
}

TEST_F(FtpUserTest, RealDirectoryAndIndexLeaveTheResultUnsetWithoutAnAnswer) {
  VARIANT none;
  VariantInit(&none);
  // The checks compare this pointer, not the text, so even an equal string written in its place
  // would be noticed.
  BSTR sentinel = SysAllocString(u"unchanged");
  BSTR result = sentinel;
  SHORT index = 77;
  // S_OK does not promise a result: a caller that presets nothing could not tell that there was no
  // answer.
  ASSERT_EQ(user_->RealDirectory(none, &result), S_OK);  // no connection
  ASSERT_EQ(user_->get_Index(&index), S_OK);
  EXPECT_EQ(result, sentinel);
  EXPECT_EQ(index, 77);

  FakeLiveConnection connection(user_.Get());
  connection.realDirectory.reset();  // the mapping refuses the path
  ASSERT_EQ(user_->RealDirectory(none, &result), S_OK);
  EXPECT_EQ(result, sentinel);
  EXPECT_EQ(user_->RealDirectory(none, nullptr), E_POINTER);
  // result still equals sentinel, so this single free covers both.
  SysFreeString(sentinel);
}

TEST_F(FtpUserTest, DispatchReachesTheMembersByName) {
  FakeLiveConnection connection(user_.Get());
  auto dispId = [&](const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(user_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
  };
  // The numbers are fixed because callers may store them; the Invoke calls below use 13 and 18
  // directly.
  EXPECT_EQ(dispId(u"SendText"), 13);
  // Spelled in lower case on purpose: names are matched without regard to case.
  EXPECT_EQ(dispId(u"realdirectory"), 18);

  BString text = BString::FromUtf8("hi");
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = text.Get();
  DISPPARAMS one{&argument, nullptr, 1, 0};
  ASSERT_EQ(user_->Invoke(13, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, nullptr,
                          nullptr, nullptr),
            S_OK);
  EXPECT_EQ(connection.sentLines, std::vector<std::string>{"hi\r\n"});

  // The path is optional.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // With no argument passed, Invoke must still succeed and deliver the directory as a string in
  // result, which the test then owns.
  ASSERT_EQ(user_->Invoke(18, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                          nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(BString::Copy(result.bstrVal).Utf8(), "/srv/ftp/pub");
  VariantClear(&result);

  // A restricted put is still reachable through Invoke, as the engine's members are.
  DISPID putId = DISPID_PROPERTYPUT;
  // A property put passes its new value as an argument named DISPID_PROPERTYPUT, so the one
  // argument is also counted as a named one.
  DISPPARAMS put{&argument, &putId, 1, 1};
  ASSERT_EQ(user_->Invoke(dispId(u"Name"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                          &put, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(Read(user_.Get(), &IFtpUser::get_Name), "hi");
}

TEST_F(FtpUserTest, AnswersErrorInfoSupportAndIdentity) {
  ComPtr<ISupportErrorInfo> support = user_.As<ISupportErrorInfo>(IID_ISupportErrorInfo);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IFtpUser), S_OK);
  ComPtr<IDispatch> dispatch = user_.As<IDispatch>(IID_IDispatch);
  // The queried pointer must equal the plain base-class conversion, so both ways lead to one and
  // the same dispatch interface.
  EXPECT_EQ(static_cast<IDispatch*>(user_.Get()), dispatch.Get());
}

TEST(FtpUserCreation, TheRuntimeMakesUsersAndCollectionsByClass) {
  // Any success code will do here; it is kept because the end of the test depends on which one it
  // was.
  const HRESULT registered = CoRegisterModuleClassObjects(&GetComponentClassObject);
  ASSERT_TRUE(SUCCEEDED(registered));
  ComPtr<IFtpUser> user;
  ASSERT_EQ(
      CoCreateInstance(CLSID_CFtpUser, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpUser, user.PutVoid()),
      S_OK);
  ComPtr<IUsers> users;
  ASSERT_EQ(
      CoCreateInstance(CLSID_CUsers, nullptr, CLSCTX_INPROC_SERVER, IID_IUsers, users.PutVoid()),
      S_OK);
  // A user the host made is plain storage: never listed, its acts do nothing.
  SHORT count = -1;
  ASSERT_EQ(users->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(user->Kill(), S_OK);
  // Only a registration answered with S_OK is revoked; after another success code it is left as it
  // was found.
  if (registered == S_OK) {
    EXPECT_EQ(CoRevokeModuleClassObjects(&GetComponentClassObject), S_OK);
  }
}

}  // namespace
}  // namespace ondrel::automation
