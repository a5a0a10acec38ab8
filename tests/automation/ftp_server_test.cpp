// tests/automation/ftp_server_test.cpp: the server object as hosts drive it, through its
// function table and by name through IDispatch as a script host does: defaults, the
// setters' rules and cuts, ReplyString's refusal with its error information, the
// collections and the uncounted notification object, the interfaces beside IOndrelObj,
// Start and Stop over loopback, the thread-wide idle time-out, the choice of event
// channel, and hosts that stop or release the server inside an event. Each test ends
// with no connection, socket, window, timer or component object left.
#include "automation/ftp_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/component_module.h"
#include "net/cn_socket.h"
#include "ondrel/registry.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/text_convert.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "server/closing_list.h"
#include "server/live_connection_list.h"
#include "tests/automation/notify_recorder.h"
#include "tests/automation/server_host_support.h"
#include "tests/automation/server_object_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/variant_values.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;
using test::LineClient;
using test::Long;
using test::NotifyRecorder;
using test::Text;

// A variant the test owns; cleared when it goes.
struct Variant {
  // Starting as VT_EMPTY makes the destructor's VariantClear valid even when a test leaves before
  // the variant was filled. Copying is deleted because two copies would free the same string or
  // release the same object twice.
  Variant() { VariantInit(&value); }
  ~Variant() { VariantClear(&value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  // Handed to getters by address. Nothing clears it between two fills, so the tests declare a new
  // Variant for each value they read.
  VARIANT value;
};

// SCOPED_TRACE and std::string concatenation need narrow text, while the member names are kept as
// UTF-16 for GetIDsOfNames.
std::string Narrow(const char16_t* name) { return com::Utf16ToUtf8(name); }

// Release returns the count left after it, so a matched AddRef and Release reads the count without
// changing it. With one holder the count goes 1, 2, 1 and the result is 1. The caller must hold a
// reference of its own.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Late-bound calls as a script host makes them: the DISPID by name, arguments last first.
class ByName {
 public:
  // Takes no reference, so that the wrapper does not disturb the reference counts the tests
  // measure. The object must outlive it.
  explicit ByName(IDispatch* object) : object_(object) {}

  // Every Get, Put and Call looks its name up again here, so a misspelt or missing member is
  // recorded as a failure at the lookup and not only through the Invoke result. The const_cast is
  // there because the parameter type is not const; the name is only read.
  DISPID Id(const char16_t* name) const {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
  }
  // A property read (as DISPATCH_METHOD | DISPATCH_PROPERTYGET, which script hosts send),
  // with the given arguments in forward order.
  HRESULT Get(const char16_t* name, VARIANT* result, std::vector<VARIANT> arguments = {},
              EXCEPINFO* exception = nullptr) const {
    // DISPPARAMS wants the last argument first, so forward arguments {a, b} are sent as {b, a}.
    // The copies are shallow: strings and objects inside still belong to the caller, and nothing
    // here clears them.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT,
                           DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result, exception,
                           nullptr);
  }
  // A property write of value, after the index arguments in forward order.
  HRESULT Put(const char16_t* name, VARIANT value, std::vector<VARIANT> indexes = {},
              EXCEPINFO* exception = nullptr) const {
    // In a property write the new value counts as the last argument and so stands first in the
    // reversed array. Writing ReplyString(i) = text sends {text, i}.
    std::vector<VARIANT> reversed{value};
    reversed.insert(reversed.end(), indexes.rbegin(), indexes.rend());
    // IDispatch requires the value of a property write to be passed as a named argument with this
    // DISPID. One name for two arguments therefore marks element 0 as the value and leaves the
    // index positional.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), &named, static_cast<UINT>(reversed.size()), 1};
    return object_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                           nullptr, exception, nullptr);
  }
  // For methods without arguments. A null result is passed on as it is, which is how a caller says
  // it does not want the return value.
  HRESULT Call(const char16_t* name, VARIANT* result = nullptr) const {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return object_->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, result,
                           nullptr, nullptr);
  }

 private:
  // Not counted; see the constructor.
  IDispatch* object_;
};

// Works for any BSTR getter through a member pointer. The BString owns what the getter hands out,
// so the string is freed when the UTF-8 copy has been made.
std::string ReadText(IOndrelObj* server, HRESULT (IOndrelObj::*get)(BSTR*)) {
  BString text;
  EXPECT_EQ((server->*get)(text.Put()), S_OK);
  return text.Utf8();
}

SHORT ReadShort(IOndrelObj* server, HRESULT (IOndrelObj::*get)(SHORT*)) {
  // No test expects -999, so a getter that answers S_OK without writing its result shows up in the
  // comparison.
  SHORT value = -999;
  EXPECT_EQ((server->*get)(&value), S_OK);
  return value;
}

// A sink of _IOndrelObjEvents that records the DISPIDs it is invoked with.
class RecordingSink final : public com::ObjectBase<RecordingSink, IDispatch> {
 public:
  // One IDispatch pointer answers for both ids. The sink can then be found under the event
  // interface's own id as well as under plain IDispatch.
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<RecordingSink, IDispatch>(IID_IDispatch),
      com::InterfaceOf<RecordingSink, IDispatch>(DIID__IOndrelObjEvents)};

  // In order of arrival, so a test can compare the whole history and also prove that nothing was
  // fired.
  std::vector<DISPID> dispIds;
  HRESULT answer = S_OK;  // what every Invoke returns

  // Zero says that the sink offers no type information, which agrees with GetTypeInfo's refusal
  // below.
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names are never resolved: a source has to fire by the fixed DISPIDs of the event interface.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispId, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    // Recorded before the answer is given, so an event also counts when the sink is set to fail
    // it. The arguments are ignored, which leaves cancel flags and reply texts as the server
    // passed them.
    dispIds.push_back(dispId);
    return answer;
  }

 private:
  // Private, so that a test cannot delete a sink or put one on the stack; its life is ruled by its
  // reference count.
  ~RecordingSink() override = default;
};

// The base fixture supplies server_, the object most tests drive. The helpers here add further
// servers, recorders, sinks and clients, and report their own failures with EXPECT so that they
// can still return a value.
class ServerObjectTest : public test::ServerObjectFixture<IOndrelObj> {
 protected:
  ServerObjectTest() : ServerObjectFixture(IID_IOndrelObj) {}

  // The object is counted by the component's own module counter, the one the unloading tests at
  // the end expect to fall to zero.
  static ComPtr<IOndrelObj> NewServer() {
    ComPtr<IOndrelObj> server;
    EXPECT_EQ(CreateFtpServerInstance(ComponentModuleCounter(), nullptr, IID_IOndrelObj,
                                      server.PutVoid()),
              S_OK);
    return server;
  }
  // Recorders and sinks are counted by the host's counter and not by the module's. A test can
  // therefore still hold a recorder while it checks that no component object is left.
  static ComPtr<NotifyRecorder> NewRecorder() {
    ComPtr<NotifyRecorder> recorder;
    EXPECT_EQ(com::MakeObject(test::HostObjectCounter(), &recorder), S_OK);
    return recorder;
  }
  // A new recording sink and the server's connection point for _IOndrelObjEvents, not
  // yet advised; either is empty (and a failure recorded) when it could not be had.
  struct SinkAndPoint {
    ComPtr<RecordingSink> sink;
    ComPtr<IConnectionPoint> point;
  };
  // Advising is left to the caller, because some tests want the sink connected only in certain
  // cases and need the cookie to undo it.
  SinkAndPoint NewSinkAndEventsPoint() const {
    SinkAndPoint made;
    EXPECT_EQ(com::MakeObject(test::HostObjectCounter(), &made.sink), S_OK);
    EXPECT_EQ(server_.As<IConnectionPointContainer>(IID_IConnectionPointContainer)
                  ->FindConnectionPoint(DIID__IOndrelObjEvents, made.point.Put()),
              S_OK);
    return made;
  }
  // A client of a server started on a free port that has read the greeting.
  static std::unique_ptr<LineClient> Connect(std::uint16_t port) {
    auto client = std::make_unique<LineClient>(port);
    EXPECT_TRUE(client->IsOpen());
    // Reading the greeting here means that the next line a test reads is the reply to its own
    // command. It must be the default text, so a test that replaces the greeting has to make its
    // LineClient itself.
    EXPECT_EQ(client->ReadLine(), "220 Kestova (Ondrel COM Object) server ready.\r\n");
    return client;
  }
};

// ---- Defaults and setters ----------------------------------------------------------

TEST_F(ServerObjectTest, NewObjectHasItsDefaultsByFunctionTableAndByName) {
  struct Case {
    const char16_t* name;
    VARTYPE vt;
    LONG number;       // for numbers
    const char* text;  // for strings
  };
  // By name the numbers come back as VT_I2, except ResolveLinks, which is an enumeration and comes
  // back as VT_I4. The type is part of what is checked, since a script host sees it.
  const Case kCases[] = {
      {u"Port", VT_I2, 21, nullptr},          {u"TimeOut", VT_I2, 180, nullptr},
      {u"RootDirectory", VT_BSTR, 0, "C:\\"}, {u"Version", VT_BSTR, 0, "1.00.027"},
      {u"DebugMode", VT_I2, 0, nullptr},      {u"ConnectionLimit", VT_I2, 0, nullptr},
      {u"Status", VT_I2, 0, nullptr},         {u"ResolveLinks", VT_I4, Never, nullptr},
  };
  const ByName script(server_.Get());
  for (const Case& c : kCases) {
    SCOPED_TRACE(Narrow(c.name));
    Variant got;
    ASSERT_EQ(script.Get(c.name, &got.value), S_OK);
    // An ASSERT, because the lines below read a union member chosen by this type; with another
    // type they would read the wrong one.
    ASSERT_EQ(got.value.vt, c.vt);
    if (c.vt == VT_BSTR) {
      // The text is copied because the Variant still owns its string and frees it at the end of
      // the pass.
      EXPECT_EQ(BString::Copy(got.value.bstrVal).Utf8(), c.text);
    } else {
      EXPECT_EQ(c.vt == VT_I2 ? got.value.iVal : got.value.lVal, c.number);
    }
  }
  // The same through the function table.
  EXPECT_EQ(ReadShort(server_.Get(), &IOndrelObj::get_Port), 21);
  EXPECT_EQ(ReadShort(server_.Get(), &IOndrelObj::get_TimeOut), 180);
  EXPECT_EQ(ReadShort(server_.Get(), &IOndrelObj::get_Status), 0);
  EXPECT_EQ(ReadText(server_.Get(), &IOndrelObj::get_RootDirectory), "C:\\");
  EXPECT_EQ(ReadText(server_.Get(), &IOndrelObj::get_Version), "1.00.027");
  // Set to the other value first, so that Never can only have come from the getter.
  FtpLinkResolveEnum links = Always;
  ASSERT_EQ(server_->get_ResolveLinks(&links), S_OK);
  EXPECT_EQ(links, Never);

  // IP is the local host's first address as the socket library reports it.
  std::string name;
  std::string address;
  {
    // The expected address is found the same way at run time, since it differs between machines.
    // The inner scope ends the probe socket before the test goes on, and a failed or empty lookup
    // is expected to read as 0.0.0.0.
    net::StartupBlock block{};
    net::CNSocket probe(winsock::kModuleName, &block);
    if (!probe.GetLocalHost(name, address) || address.empty()) address = "0.0.0.0";
  }
  EXPECT_EQ(ReadText(server_.Get(), &IOndrelObj::get_IP), address);

  ComPtr<IOndrelObjNotify> notify;
  ASSERT_EQ(server_->get_NotificationObject(notify.Put()), S_OK);
  // An unset notification object is no error: the getter succeeds and hands out null.
  EXPECT_FALSE(notify);
  ComPtr<IVirtualFolders> folders;
  ASSERT_EQ(server_->get_VirtualFolders(folders.Put()), S_OK);
  EXPECT_EQ(ReadShort(server_.Get(), &IOndrelObj::get_Status), 0);
  SHORT count = -1;
  ASSERT_EQ(folders->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(ServerObjectTest, NumberSettersFollowTheirRules) {
  using Get = HRESULT (IOndrelObj::*)(SHORT*);
  using Put = HRESULT (IOndrelObj::*)(SHORT);
  struct Case {
    const char16_t* name;
    Get get;
    Put put;
    SHORT written;
    SHORT readBack;
  };
  // A negative Port or TimeOut is ignored, so -5 leaves 21 and -1 leaves 180, while 0 is accepted
  // by both. DebugMode turns 7 into 1. A negative ConnectionLimit becomes 1; -32768 is there
  // because -1 alone would also fit a setter that merely drops the sign.
  const Case kCases[] = {
      {u"Port", &IOndrelObj::get_Port, &IOndrelObj::put_Port, -5, 21},
      {u"Port", &IOndrelObj::get_Port, &IOndrelObj::put_Port, 2121, 2121},
      {u"Port", &IOndrelObj::get_Port, &IOndrelObj::put_Port, 0, 0},
      {u"Port", &IOndrelObj::get_Port, &IOndrelObj::put_Port, 32767, 32767},
      {u"TimeOut", &IOndrelObj::get_TimeOut, &IOndrelObj::put_TimeOut, -1, 180},
      {u"TimeOut", &IOndrelObj::get_TimeOut, &IOndrelObj::put_TimeOut, 0, 0},
      {u"TimeOut", &IOndrelObj::get_TimeOut, &IOndrelObj::put_TimeOut, 5, 5},
      {u"DebugMode", &IOndrelObj::get_DebugMode, &IOndrelObj::put_DebugMode, 7, 1},
      {u"DebugMode", &IOndrelObj::get_DebugMode, &IOndrelObj::put_DebugMode, 0, 0},
      {u"ConnectionLimit", &IOndrelObj::get_ConnectionLimit, &IOndrelObj::put_ConnectionLimit, -1,
       1},
      {u"ConnectionLimit", &IOndrelObj::get_ConnectionLimit, &IOndrelObj::put_ConnectionLimit,
       -32768, 1},
  };
  // Each case uses new objects, so an ignored write must read back the default and not a value
  // left by the case before. The table can be reordered freely.
  for (const Case& c : kCases) {
    SCOPED_TRACE(Narrow(c.name) + " = " + std::to_string(c.written));
    // Function table, on a fresh object.
    ComPtr<IOndrelObj> direct = NewServer();
    EXPECT_EQ((direct.Get()->*c.put)(c.written), S_OK);
    EXPECT_EQ(ReadShort(direct.Get(), c.get), c.readBack);
    // By name, on another fresh object, with the value as a script host passes numbers.
    ComPtr<IOndrelObj> scripted = NewServer();
    const ByName script(scripted.Get());
    EXPECT_EQ(script.Put(c.name, Long(c.written)), S_OK);
    Variant got;
    ASSERT_EQ(script.Get(c.name, &got.value), S_OK);
    // The property reads back as a 16-bit number whatever type the value was written with.
    ASSERT_EQ(got.value.vt, VT_I2);
    EXPECT_EQ(got.value.iVal, c.readBack);
  }
}

TEST_F(ServerObjectTest, ResolveLinksKeepsAnyValue) {
  // Unlike the other number setters this one neither ignores nor adjusts a value: 5 and -3 come
  // back as written.
  for (const LONG value : {1L, 0L, 5L, -3L}) {
    EXPECT_EQ(server_->put_ResolveLinks(static_cast<FtpLinkResolveEnum>(value)), S_OK);
    FtpLinkResolveEnum got = Never;
    ASSERT_EQ(server_->get_ResolveLinks(&got), S_OK);
    EXPECT_EQ(got, value);
  }
  const ByName script(server_.Get());
  EXPECT_EQ(script.Put(u"ResolveLinks", Long(Always)), S_OK);
  Variant got;
  ASSERT_EQ(script.Get(u"ResolveLinks", &got.value), S_OK);
  EXPECT_EQ(got.value.lVal, Always);
}

TEST_F(ServerObjectTest, TextSettingsKeepTheirFirst259Bytes) {
  const std::string longText(300, 'x');
  // 258 letters and the two bytes of one character make 260 bytes. A plain cut at 259 would keep
  // half of that character and leave invalid UTF-8.
  const std::string edge = std::string(258, 'a') + "\xC3\xA9";  // a two-byte sequence across 259
  struct Case {
    const char* name;
    std::string written;
    std::string readBack;
  };
  // The limit counts UTF-8 bytes, not characters. 300 bytes are cut to 259 and exactly 259 stay
  // whole, but the 260 bytes of edge shrink to 258, because the character that does not fit is
  // dropped entirely.
  const Case kCases[] = {
      {"300 characters", longText, longText.substr(0, 259)},
      {"exactly 259", longText.substr(0, 259), longText.substr(0, 259)},
      {"sequence across the limit kept out whole", edge, std::string(258, 'a')},
      {"short", "/srv/ftp", "/srv/ftp"},
      {"empty", "", ""},
  };
  using Get = HRESULT (IOndrelObj::*)(BSTR*);
  using Put = HRESULT (IOndrelObj::*)(BSTR);
  struct Member {
    const char16_t* name;
    Get get;
    Put put;
  };
  // Both settings are stored under the same limit, so they share one table of cases.
  const Member kMembers[] = {
      {u"RootDirectory", &IOndrelObj::get_RootDirectory, &IOndrelObj::put_RootDirectory},
      {u"IP", &IOndrelObj::get_IP, &IOndrelObj::put_IP},
  };
  const ByName script(server_.Get());
  for (const Member& member : kMembers) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      const BString written = BString::FromUtf8(c.written);
      EXPECT_EQ((server_.Get()->*member.put)(written.Get()), S_OK);
      EXPECT_EQ(ReadText(server_.Get(), member.get), c.readBack);
      // Blanking the setting between the two routes also means that the read by name further down
      // cannot pass on what the function table stored.
      EXPECT_EQ((server_.Get()->*member.put)(nullptr), S_OK);  // null counts as empty
      EXPECT_EQ(ReadText(server_.Get(), member.get), "");
      EXPECT_EQ(script.Put(member.name, Text(written)), S_OK);
      Variant got;
      ASSERT_EQ(script.Get(member.name, &got.value), S_OK);
      EXPECT_EQ(BString::Copy(got.value.bstrVal).Utf8(), c.readBack);
    }
  }
}

// ---- ReplyString -------------------------------------------------------------------

TEST_F(ServerObjectTest, ReplyStringReadsAndReplacesTableTexts) {
  // The lambda gives this first read a BString of its own, so the name text stays free for later
  // in the test.
  EXPECT_EQ(
      [&] {
        BString text;
        EXPECT_EQ(server_->get_ReplyString(FtpReplyGREETING, text.Put()), S_OK);
        return text.Utf8();
      }(),
      "220 Kestova (Ondrel COM Object) server ready.");
  // Table texts carry no line ending. The server adds it when it sends the reply, as the client's
  // line at the end of this test shows.
  const BString greeting = BString::FromUtf8("220 Welcome to the test");
  ASSERT_EQ(server_->put_ReplyString(FtpReplyGREETING, greeting.Get()), S_OK);

  const ByName script(server_.Get());
  Variant got;
  // Each route reads what the other wrote: the greeting is set through the function table and read
  // by name, the goodbye the other way round.
  ASSERT_EQ(script.Get(u"ReplyString", &got.value, {Long(FtpReplyGREETING)}), S_OK);
  EXPECT_EQ(BString::Copy(got.value.bstrVal).Utf8(), "220 Welcome to the test");
  const BString goodbye = BString::FromUtf8("221 See you");
  ASSERT_EQ(script.Put(u"ReplyString", Text(goodbye), {Long(FtpReplyGOODBYE)}), S_OK);
  BString text;
  ASSERT_EQ(server_->get_ReplyString(FtpReplyGOODBYE, text.Put()), S_OK);
  EXPECT_EQ(text.Utf8(), "221 See you");

  // The next client is greeted with the new text.
  const std::uint16_t port = test::StartOnFreePort(server_.Get());
  ASSERT_NE(port, 0);
  // Made directly and not with Connect, which insists on the default greeting.
  LineClient client(port);
  EXPECT_EQ(client.ReadLine(), "220 Welcome to the test\r\n");
}

// The thread's error information, taken: description, source, GUID.
struct TakenError {
  // Held as copies, so that the error object can be released before the test looks at them.
  std::string description;
  std::string source;
  GUID guid = GUID_NULL;
};
std::optional<TakenError> TakeErrorInfo() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo also clears the thread's error object. Calling this once after each failure
  // therefore proves that this very failure left the information, and a second call in a row would
  // find none.
  if (GetErrorInfo(0, info.Put()) != S_OK) return std::nullopt;
  TakenError taken;
  BString text;
  EXPECT_EQ(info->GetDescription(text.Put()), S_OK);
  taken.description = text.Utf8();
  EXPECT_EQ(info->GetSource(text.Put()), S_OK);
  taken.source = text.Utf8();
  EXPECT_EQ(info->GetGUID(&taken.guid), S_OK);
  return taken;
}

TEST_F(ServerObjectTest, ReplyStringOutsideTheTableFailsWithErrorInformation) {
  ComPtr<ISupportErrorInfo> support = server_.As<ISupportErrorInfo>(IID_ISupportErrorInfo);
  ASSERT_TRUE(support);
  // Automation clients ask this before they rely on the thread's error object for a failed call on
  // the interface.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOndrelObj), S_OK);

  // Given a known text beforehand, so that the read after the loop shows that the refused writes
  // did not spill into a valid entry.
  const BString kept = BString::FromUtf8("530 kept");
  ASSERT_EQ(server_->put_ReplyString(FtpReplyCANNOTRENAME, kept.Get()), S_OK);
  for (const LONG index : {40L, -1L, 1000L}) {
    SCOPED_TRACE(index);
    BString text = BString::FromUtf8("untouched");
    // A plain pointer to a string that text still owns. The refused getter must neither free nor
    // replace it, so the pointer itself is compared and not only the characters.
    BSTR place = text.Get();
    EXPECT_EQ(server_->get_ReplyString(static_cast<FtpReplyEnum>(index), &place),
              CTL_E_INVALIDPROPERTYARRAYINDEX);
    EXPECT_EQ(place, text.Get());
    std::optional<TakenError> error = TakeErrorInfo();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description, "Invalid array index.");
    EXPECT_EQ(error->source, "");  // the class is not registered here
    EXPECT_EQ(error->guid, CLSID_CFtpServer);

    const BString other = BString::FromUtf8("999 no");
    EXPECT_EQ(server_->put_ReplyString(static_cast<FtpReplyEnum>(index), other.Get()),
              CTL_E_INVALIDPROPERTYARRAYINDEX);
    // The getter's error was taken above, so what is found here was left by the setter.
    EXPECT_TRUE(TakeErrorInfo().has_value());
  }
  BString last;
  ASSERT_EQ(server_->get_ReplyString(FtpReplyCANNOTRENAME, last.Put()), S_OK);
  EXPECT_EQ(last.Utf8(), "530 kept");

  // A script host receives the same as an exception.
  const ByName script(server_.Get());
  for (const LONG index : {40L, -1L}) {
    SCOPED_TRACE(index);
    Variant got;
    // Zeroed, so that string fields which Invoke does not fill are null and can be freed below
    // without harm.
    EXCEPINFO exception{};
    EXPECT_EQ(script.Get(u"ReplyString", &got.value, {Long(index)}, &exception), DISP_E_EXCEPTION);
    // Invoke itself answers only DISP_E_EXCEPTION; the code the property failed with travels in
    // scode.
    EXPECT_EQ(exception.scode, CTL_E_INVALIDPROPERTYARRAYINDEX);
    // The caller of Invoke owns the strings in EXCEPINFO. Adopt takes over the description and the
    // source, and the help file string is freed by hand.
    EXPECT_EQ(BString::Adopt(exception.bstrDescription).Utf8(), "Invalid array index.");
    EXPECT_EQ(BString::Adopt(exception.bstrSource).Utf8(), "");
    SysFreeString(exception.bstrHelpFile);
  }
}

TEST_F(ServerObjectTest, RegisteredClassNamesItselfAsTheErrorSource) {
  std::string directory =
      (std::filesystem::temp_directory_path() / "ondrel-server-XXXXXX").string();
  // mkdtemp replaces the six X's inside the buffer it is given, so directory holds the real path
  // afterwards and has to be a writable string.
  ASSERT_NE(mkdtemp(directory.data()), nullptr);
  OndrelSetRegistryPath((directory + "/registry.reg").c_str());
  // Registration records the path without needing a library there: the directory has only just
  // been made.
  ASSERT_EQ(RegisterComponent(directory + "/libondrel.so"), S_OK);

  BString text;
  EXPECT_EQ(server_->get_ReplyString(static_cast<FtpReplyEnum>(40), text.Put()),
            CTL_E_INVALIDPROPERTYARRAYINDEX);
  std::optional<TakenError> error = TakeErrorInfo();
  ASSERT_TRUE(error.has_value());
  // The source is the class's registered program id, looked up in the registry. The same failure
  // without registration gives an empty source, as the test before this one expects.
  EXPECT_EQ(error->source, "Kestova.OndrelObj.1");
  EXPECT_EQ(error->description, "Invalid array index.");

  // Put back before the directory goes. The setting reaches beyond this test, and the test above
  // depends on the class not being registered.
  OndrelSetRegistryPath(nullptr);
  std::filesystem::remove_all(directory);
}

// ---- Collections and the notification object ---------------------------------------

TEST_F(ServerObjectTest, CollectionsAreTheSameObjectsAtEveryRead) {
  Variant first;
  Variant second;
  ASSERT_EQ(server_->get_Users(&first.value), S_OK);
  // An out variant holds nothing of the caller's: whatever it held is not freed.
  second.value.vt = VT_BSTR;
  // No string lives at this address. A getter that cleared the variant before filling it would try
  // to free the address and crash.
  second.value.bstrVal = reinterpret_cast<BSTR>(static_cast<std::uintptr_t>(0x10));
  ASSERT_EQ(server_->get_Users(&second.value), S_OK);
  ASSERT_EQ(first.value.vt, VT_DISPATCH);
  ASSERT_EQ(second.value.vt, VT_DISPATCH);
  EXPECT_EQ(first.value.pdispVal, second.value.pdispVal);
  ComPtr<IUsers> users;
  ASSERT_EQ(first.value.pdispVal->QueryInterface(IID_IUsers, users.PutVoid()), S_OK);
  SHORT count = -1;
  ASSERT_EQ(users->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);

  ComPtr<IVirtualFolders> folders;
  ComPtr<IVirtualFolders> again;
  ASSERT_EQ(server_->get_VirtualFolders(folders.Put()), S_OK);
  ASSERT_EQ(server_->get_VirtualFolders(again.Put()), S_OK);
  // The comparison is by pointer: the server hands out the collection it holds and does not make
  // one for each read.
  EXPECT_EQ(folders, again);

  const ByName script(server_.Get());
  Variant scriptedUsers;
  ASSERT_EQ(script.Get(u"Users", &scriptedUsers.value), S_OK);
  ASSERT_EQ(scriptedUsers.value.vt, VT_DISPATCH);
  EXPECT_EQ(scriptedUsers.value.pdispVal, first.value.pdispVal);
  Variant scriptedFolders;
  ASSERT_EQ(script.Get(u"VirtualFolders", &scriptedFolders.value), S_OK);
  ASSERT_EQ(scriptedFolders.value.vt, VT_DISPATCH);
  // The two pointers have different static types, so both are brought to IUnknown before they are
  // compared.
  EXPECT_EQ(static_cast<IUnknown*>(scriptedFolders.value.pdispVal),
            static_cast<IUnknown*>(folders.Get()));

  // The collections outlive the server while the host holds them.
  server_.Reset();
  // users and folders hold references of their own, so both calls must still work although the
  // server that made the collections is gone.
  ASSERT_EQ(users->get_Count(&count), S_OK);
  ASSERT_EQ(folders->get_Count(&count), S_OK);
}

TEST_F(ServerObjectTest, NotificationObjectIsStoredWithoutAReference) {
  ComPtr<NotifyRecorder> recorder = NewRecorder();
  IOndrelObjNotify* notify = recorder.Get();
  // The baseline for every count below; the recorder pointer's own reference is already in it.
  const ULONG before = References(notify);

  ASSERT_EQ(server_->put_NotificationObject(notify), S_OK);
  // The server keeps a bare pointer. The host must therefore keep the object alive, or set the
  // property to null before letting it go.
  EXPECT_EQ(References(notify), before);
  IOndrelObjNotify* read = nullptr;
  ASSERT_EQ(server_->get_NotificationObject(&read), S_OK);
  EXPECT_EQ(read, notify);
  EXPECT_EQ(References(notify), before + 1);  // the read's reference, the caller's own
  read->Release();

  ASSERT_EQ(server_->put_NotificationObject(nullptr), S_OK);
  // read still holds the old pointer from above, so finding null afterwards proves that the getter
  // wrote it.
  ASSERT_EQ(server_->get_NotificationObject(&read), S_OK);
  EXPECT_EQ(read, nullptr);

  // By name: the dispatch engine's own reference for the call is gone afterwards.
  const ByName script(server_.Get());
  // A plain VARIANT and not the owning Variant: it only borrows notify, and clearing it would
  // release a reference that was never taken.
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_DISPATCH;
  object.pdispVal = notify;
  ASSERT_EQ(script.Put(u"NotificationObject", object), S_OK);
  EXPECT_EQ(References(notify), before);
  Variant got;
  ASSERT_EQ(script.Get(u"NotificationObject", &got.value), S_OK);
  ASSERT_EQ(got.value.vt, VT_DISPATCH);
  EXPECT_EQ(static_cast<IUnknown*>(got.value.pdispVal), static_cast<IUnknown*>(notify));
  // Cleared early because the read's reference would otherwise still be counted in the last
  // comparison. The destructor then finds an empty variant, which is harmless.
  VariantClear(&got.value);

  // The server's end does not release it either.
  server_.Reset();
  EXPECT_EQ(References(notify), before);
}

// ---- The interfaces beside IOndrelObj ----------------------------------------------

TEST_F(ServerObjectTest, AnswersItsInterfacesWithOneIdentity) {
  // COM requires a query for IUnknown to give the same pointer whichever interface it starts from;
  // that pointer is the object's identity.
  ComPtr<IUnknown> identity = server_.As<IUnknown>(IID_IUnknown);
  for (const IID* iid : {&IID_IDispatch, &IID_IConnectionPointContainer, &IID_ISupportErrorInfo,
                         &IID_IObjectSafety, &IID_IOndrelObjNotify}) {
    ComPtr<IUnknown> other;
    ASSERT_EQ(server_->QueryInterface(*iid, other.PutVoid()), S_OK);
    EXPECT_EQ(other.As<IUnknown>(IID_IUnknown), identity);
  }
  // IDispatch is answered by the IOndrelObj table itself, so the two pointers are equal even
  // without asking for the identity.
  EXPECT_EQ(static_cast<IUnknown*>(server_.As<IDispatch>(IID_IDispatch).Get()),
            static_cast<IUnknown*>(server_.Get()));
  ComPtr<IUnknown> none;
  EXPECT_EQ(server_->QueryInterface(IID_IFtpUser, none.PutVoid()), E_NOINTERFACE);

  // The object's own notification interface does nothing and succeeds, all 15 methods.
  ComPtr<IOndrelObjNotify> own = server_.As<IOndrelObjNotify>(IID_IOndrelObjNotify);
  ASSERT_TRUE(own);
  // Both out values start in a known state and are shared by the calls below, so a single check at
  // the end covers whichever method might have written to one.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  BSTR text = nullptr;
  // Null users and strings are passed on purpose: methods that do nothing must not look at their
  // arguments.
  const HRESULT kResults[] = {
      own->UserLogin(nullptr, &cancel, &text),
      own->UserLogout(nullptr),
      own->Debug(nullptr, nullptr),
      own->ChangeDir(nullptr, nullptr, &cancel, &text),
      own->MakeDir(nullptr, nullptr, &cancel, &text),
      own->RemoveDir(nullptr, nullptr, &cancel, &text),
      own->DeleteFile(nullptr, &text, &cancel, &text),
      own->RenameFile(nullptr, nullptr, nullptr, &cancel, &text),
      own->PutFile(nullptr, &text, &cancel, &text),
      own->GetFile(nullptr, &text, &cancel, &text),
      own->TransferFinished(nullptr, nullptr, FtpDirectionSend, VARIANT_TRUE),
      own->DirItem(nullptr, &text, 0),
      own->SiteCommand(nullptr, &cancel, &text),
      own->UnrecognizedCommand(nullptr, &cancel, &text, &text),
      own->UserCommand(nullptr, &text, &text, &cancel),
  };
  for (const HRESULT hr : kResults) EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(cancel, VARIANT_FALSE);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ServerObjectTest, HasOneConnectionPointForTheEventInterface) {
  ComPtr<IConnectionPointContainer> container =
      server_.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ASSERT_TRUE(container);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IOndrelObjEvents, point.Put()), S_OK);
  IID iid = GUID_NULL;
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__IOndrelObjEvents);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.Put()), S_OK);
  // The way back from the point leads to the same object. It is compared by identity because the
  // container pointers need not be equal as such.
  EXPECT_EQ(back.As<IUnknown>(IID_IUnknown), server_.As<IUnknown>(IID_IUnknown));
  ComPtr<IConnectionPoint> other;
  // The server implements IOndrelObjNotify but does not fire it through a connection point, so
  // there is none to be found for it.
  EXPECT_EQ(container->FindConnectionPoint(IID_IOndrelObjNotify, other.Put()),
            CONNECT_E_NOCONNECTION);

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
  IConnectionPoint* items[2] = {};
  ULONG fetched = 0;
  // Two are asked for and one is delivered. S_FALSE with a count of 1 therefore proves that there
  // is exactly one connection point.
  EXPECT_EQ(points->Next(2, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(items[0], point.Get());
  // Next hands out a reference with each item, and the raw array will not release it.
  items[0]->Release();
}

TEST_F(ServerObjectTest, OffersOnlySafetyForUntrustedData) {
  ComPtr<IObjectSafety> safety = server_.As<IObjectSafety>(IID_IObjectSafety);
  ASSERT_TRUE(safety);
  // 99 is not a value expected anywhere below, so it shows when a call has left an out value
  // unwritten.
  DWORD supported = 99;
  DWORD enabled = 99;
  for (const IID* iid :
       {&IID_IOndrelObj, &IID_IDispatch, &IID_IUnknown, &IID_IConnectionPointContainer}) {
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(*iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_DATA);
    EXPECT_EQ(enabled, 0u);
  }
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IFtpUser, &supported, &enabled), E_NOINTERFACE);
  // A refused interface still has its supported options written, as none.
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IOndrelObj, nullptr, &enabled), E_POINTER);

  struct Case {
    const char* name;
    DWORD mask;
    DWORD options;
    HRESULT result;
    DWORD enabledAfter;
  };
  // The cases run in order on one object and build on each other. The first turns the option on,
  // the refused ones and the empty mask must leave it on, and the last turns it off. In the case
  // named both refused the options are 0, so the unsupported bit in the mask is enough for the
  // refusal.
  const Case kCases[] = {
      {"untrusted data on", INTERFACESAFE_FOR_UNTRUSTED_DATA, INTERFACESAFE_FOR_UNTRUSTED_DATA,
       S_OK, INTERFACESAFE_FOR_UNTRUSTED_DATA},
      {"untrusted caller refused", INTERFACESAFE_FOR_UNTRUSTED_CALLER,
       INTERFACESAFE_FOR_UNTRUSTED_CALLER, E_FAIL, INTERFACESAFE_FOR_UNTRUSTED_DATA},
      {"both refused", INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA, 0,
       E_FAIL, INTERFACESAFE_FOR_UNTRUSTED_DATA},
      {"options outside the mask ignored", 0, INTERFACESAFE_FOR_UNTRUSTED_DATA, S_OK,
       INTERFACESAFE_FOR_UNTRUSTED_DATA},
      {"untrusted data off", INTERFACESAFE_FOR_UNTRUSTED_DATA, 0, S_OK, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, c.mask, c.options), c.result);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, c.enabledAfter);
  }
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IFtpUser, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                              INTERFACESAFE_FOR_UNTRUSTED_DATA),
            E_NOINTERFACE);
}

TEST_F(ServerObjectTest, AboutWritesNameAndVersionOnOneLine) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(server_->About(), S_OK);
  EXPECT_EQ(ByName(server_.Get()).Call(u"About"), S_OK);
  // Two lines, one from the function table and one from the call by name.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Kestova Internet Ondrel Object 1.00.027\n"
            "Kestova Internet Ondrel Object 1.00.027\n");
}

// ---- Start, Stop and the idle time-out ---------------------------------------------

TEST_F(ServerObjectTest, StartListensOnceAndStopEndsEveryClient) {
  const std::uint16_t port = test::StartOnFreePort(server_.Get());
  // The helper answers 0 when no server could be started, and every step after this needs a
  // listening port.
  ASSERT_NE(port, 0);
  EXPECT_EQ(ReadShort(server_.Get(), &IOndrelObj::get_Status), 1);
  VARIANT_BOOL again = VARIANT_FALSE;
  ASSERT_EQ(server_->Start(&again), S_OK);
  // Starting a server that already listens succeeds and reports TRUE, so a host may call Start
  // again without asking for Status first.
  EXPECT_EQ(again, VARIANT_TRUE);
  const ByName script(server_.Get());
  Variant started;
  ASSERT_EQ(script.Call(u"Start", &started.value), S_OK);
  ASSERT_EQ(started.value.vt, VT_BOOL);
  EXPECT_EQ(started.value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(server_->Start(nullptr), E_POINTER);

  // A second server cannot take the port while the first listens.
  ComPtr<IOndrelObj> second = NewServer();
  // The property is a SHORT, so the port must be at most 32767. A larger one would turn negative
  // in the cast, and the setter ignores negative ports.
  ASSERT_EQ(second->put_Port(static_cast<SHORT>(port)), S_OK);
  // Set to TRUE beforehand, so that the FALSE below must come from Start. A port already taken is
  // reported through this value, while the HRESULT stays S_OK.
  VARIANT_BOOL listening = VARIANT_TRUE;
  ASSERT_EQ(second->Start(&listening), S_OK);
  EXPECT_EQ(listening, VARIANT_FALSE);
  EXPECT_EQ(ReadShort(second.Get(), &IOndrelObj::get_Status), 0);

  auto first = Connect(port);
  auto other = Connect(port);
  // Both clients must be on the server's list before Stop, or the count of 0 afterwards would
  // prove nothing.
  ASSERT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 2; },
                        test::kWaitMs));
  ASSERT_EQ(script.Call(u"Stop"), S_OK);
  EXPECT_EQ(ReadShort(server_.Get(), &IOndrelObj::get_Status), 0);
  // Checked without pumping in between: Stop takes the connections off the live list before it
  // returns.
  EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
  EXPECT_TRUE(first->WaitForClose());
  EXPECT_TRUE(other->WaitForClose());
  EXPECT_EQ(server_->Stop(), S_OK);  // stopped already: nothing happens

  // Once the port is free the second server can have it.
  ASSERT_EQ(second->Start(&listening), S_OK);
  EXPECT_EQ(listening, VARIANT_TRUE);
  EXPECT_EQ(ReadShort(second.Get(), &IOndrelObj::get_Status), 1);
}

TEST_F(ServerObjectTest, TimeOutOfOneServerServesEveryServerOfTheThread) {
  ComPtr<IOndrelObj> listening = NewServer();
  const std::uint16_t port = test::StartOnFreePort(listening.Get());
  ASSERT_NE(port, 0);
  // The default TimeOut of 180 seconds, in milliseconds.
  EXPECT_EQ(server::IdleTimeoutMs(), 180000u);

  // server_ does not listen, yet its TimeOut is the one every connection obeys.
  ASSERT_EQ(server_->put_TimeOut(2), S_OK);
  EXPECT_EQ(server::IdleTimeoutMs(), 2000u);
  // Only the thread-wide time-out has changed. The listening server's own property still reads
  // 180, although its connections now obey 2 seconds.
  EXPECT_EQ(ReadShort(listening.Get(), &IOndrelObj::get_TimeOut), 180);
  // A negative value is ignored, yet recomputes the time-out from the value kept.
  ASSERT_EQ(listening->put_TimeOut(-1), S_OK);
  // The last put_TimeOut on the thread decides, even one whose value is ignored. The listening
  // server kept 180 and so brings back 180000; the same write on server_, which kept 2, brings
  // back 2000.
  EXPECT_EQ(server::IdleTimeoutMs(), 180000u);
  ASSERT_EQ(server_->put_TimeOut(-1), S_OK);
  EXPECT_EQ(server::IdleTimeoutMs(), 2000u);

  auto client = Connect(port);
  ASSERT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 1; },
                        test::kWaitMs));
  // 3500 ms is past the 2000 ms limit. The clock is moved and not waited for, so the client is
  // dropped without the test spending that time.
  msgloop::AdvanceClockForTesting(3500);
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
}

// ---- Events ------------------------------------------------------------------------

TEST_F(ServerObjectTest, OnlyTheNotificationObjectHearsEventsWhileBothChannelsAreSet) {
  ComPtr<NotifyRecorder> recorder = NewRecorder();
  auto [sink, point] = NewSinkAndEventsPoint();
  ASSERT_TRUE(sink && point);
  DWORD cookie = 0;
  // The sink is connected first and the notification object set second, so the silence of the sink
  // below is not a matter of which came first.
  ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  ASSERT_EQ(server_->put_NotificationObject(recorder.Get()), S_OK);

  const std::uint16_t port = test::StartOnFreePort(server_.Get());
  ASSERT_NE(port, 0);
  auto client = Connect(port);
  EXPECT_NE(client->Command("NOOP"), "");
  // One NOOP from a client that has not logged in fires exactly one event, which is why these
  // tests use it.
  EXPECT_EQ(recorder->events, std::vector<std::string>{"UserCommand"});
  EXPECT_TRUE(sink->dispIds.empty());

  // Cleared, the next event goes to the advised sink.
  ASSERT_EQ(server_->put_NotificationObject(nullptr), S_OK);
  EXPECT_NE(client->Command("NOOP"), "");
  // Still the one event from before: once cleared, the recorder hears nothing more.
  EXPECT_EQ(recorder->events.size(), 1u);
  EXPECT_EQ(sink->dispIds, std::vector<DISPID>{15});  // UserCommand

  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  ASSERT_EQ(server_->Stop(), S_OK);
}

TEST_F(ServerObjectTest, AUserLoginThatFailsRefusesTheLogin) {
  struct Case {
    const char* name;
    bool isNotificationObject;  // else an advised sink
    HRESULT answer;
    const char* replyCode;
  };
  // An event handler that fails counts as a refusal, on either channel. DISP_E_MEMBERNOTFOUND is
  // the exception: it says only that the sink does not handle the event, so the login goes through
  // as if nobody had listened.
  const Case kCases[] = {
      {"notification object fails", true, E_FAIL, "530 "},
      {"sink raises an exception", false, DISP_E_EXCEPTION, "530 "},
      {"sink has no handler", false, DISP_E_MEMBERNOTFOUND, "230 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both listeners are made in every pass but only one is connected, since a notification object
    // would keep the events from the sink.
    ComPtr<NotifyRecorder> recorder = NewRecorder();
    auto [sink, point] = NewSinkAndEventsPoint();
    ASSERT_TRUE(sink && point);
    DWORD cookie = 0;
    if (c.isNotificationObject) {
      recorder->userLoginAnswer = c.answer;
      ASSERT_EQ(server_->put_NotificationObject(recorder.Get()), S_OK);
    } else {
      sink->answer = c.answer;
      ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    }
    const std::uint16_t port = test::StartOnFreePort(server_.Get());
    ASSERT_NE(port, 0);
    auto client = Connect(port);
    EXPECT_EQ(client->Command("USER alice").substr(0, 4), "331 ");
    EXPECT_EQ(client->Command("PASS secret").substr(0, 4), c.replyCode);
    const bool isLoggedIn = std::string(c.replyCode) == "230 ";
    // The reply code alone could mislead, so PWD checks the session's real state: 257 for a user
    // who is logged in, 530 for one who is not.
    EXPECT_EQ(client->Command("PWD").substr(0, 4), isLoggedIn ? "257 " : "530 ");

    // The same server_ serves the next case, so it is stopped and both channels are emptied before
    // the pass ends.
    ASSERT_EQ(server_->Stop(), S_OK);
    // Needed before the recorder goes at the end of this pass, because the server holds it without
    // a reference and would be left with a dangling pointer.
    ASSERT_EQ(server_->put_NotificationObject(nullptr), S_OK);
    // Still 0 when no sink was advised in this pass.
    if (cookie != 0) {
      ASSERT_EQ(point->Unadvise(cookie), S_OK);
    }
  }
}

TEST_F(ServerObjectTest, HostMayReleaseTheServerInsideAnEvent) {
  ComPtr<NotifyRecorder> recorder = NewRecorder();
  ASSERT_EQ(server_->put_NotificationObject(recorder.Get()), S_OK);
  const std::uint16_t port = test::StartOnFreePort(server_.Get());
  ASSERT_NE(port, 0);
  auto client = Connect(port);
  // The host's last reference goes while the line is offered: the server stops, the
  // connection ends, and the interpreter touches nothing of it afterwards.
  recorder->onUserCommand = [&](IFtpUser*, BSTR*, BSTR*, VARIANT_BOOL*) { server_.Reset(); };
  // Send and not Command: no reply can be expected, since the connection ends while the command is
  // being handled.
  ASSERT_TRUE(client->Send("NOOP\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_FALSE(server_);
  // Nobody had logged in, so ending the connection adds no UserLogout to the list.
  EXPECT_EQ(recorder->events, std::vector<std::string>{"UserCommand"});
}

TEST_F(ServerObjectTest, HostMayReleaseTheServerWhileStopEndsALoggedInUser) {
  ComPtr<NotifyRecorder> recorder = NewRecorder();
  ASSERT_EQ(server_->put_NotificationObject(recorder.Get()), S_OK);
  const std::uint16_t port = test::StartOnFreePort(server_.Get());
  ASSERT_NE(port, 0);
  auto client = Connect(port);
  EXPECT_EQ(client->Command("USER alice").substr(0, 4), "331 ");
  // The login matters: it is what makes Stop fire UserLogout, and so gives the host its chance to
  // let go.
  EXPECT_EQ(client->Command("PASS any").substr(0, 4), "230 ");

  // Stop fires UserLogout, and the host drops its last reference there; Stop holds the
  // object until it has finished.
  IOndrelObj* raw = server_.Get();
  recorder->onUserLogout = [&](IFtpUser*) { server_.Reset(); };
  // Called through the raw pointer because server_ is emptied halfway through the call. The last
  // reference is gone once Stop returns, so raw must not be used after this line.
  ASSERT_EQ(raw->Stop(), S_OK);
  EXPECT_FALSE(server_);
  EXPECT_EQ(recorder->events.back(), "UserLogout");
  EXPECT_TRUE(client->WaitForClose());
}

// Ended connections wait on the closing list; releasing the last server frees them at
// once (no pump needed), and while one waits the module says it cannot be unloaded.
TEST_F(ServerObjectTest, ReleasingTheLastServerFreesItsEndedConnectionsSoTheModuleMayGo) {
  const std::uint16_t port = test::StartOnFreePort(server_.Get());
  ASSERT_NE(port, 0);
  auto client = Connect(port);
  // The connection has to be live on the server's side first, so that Stop has one to move to the
  // closing list.
  ASSERT_TRUE(PumpUntil([] { return server::LiveConnectionList::Current().Count() == 1; },
                        test::kWaitMs));
  ASSERT_EQ(server_->Stop(), S_OK);
  EXPECT_EQ(server::ClosingList::Current().Count(), 1u) << "ended at once, freed later";
  EXPECT_EQ(CanUnloadComponent(), S_FALSE);
  server_.Reset();
  // No messages are pumped between the release and this check, so the connection was freed by the
  // release itself and not by a later turn of the loop.
  EXPECT_EQ(server::ClosingList::Current().Count(), 0u);
  EXPECT_EQ(ComponentModuleCounter().Objects(), 0);
  EXPECT_TRUE(client->WaitForClose());
}

TEST_F(ServerObjectTest, ConnectionsEndedInsideAnEventKeepTheModuleUntilTheEventReturns) {
  ComPtr<NotifyRecorder> recorder = NewRecorder();
  ASSERT_EQ(server_->put_NotificationObject(recorder.Get()), S_OK);
  const std::uint16_t port = test::StartOnFreePort(server_.Get());
  ASSERT_NE(port, 0);
  auto client = Connect(port);
  // Starts as S_OK so that the S_FALSE expected below can only come from the callback having run.
  HRESULT insideEvent = S_OK;
  recorder->onUserCommand = [&](IFtpUser*, BSTR*, BSTR*, VARIANT_BOOL*) {
    // The server goes first and the question is asked second, while the code that fired the event
    // is still on the stack. Freeing its connection at this moment would pull the ground from
    // under it, so the module must still report itself in use.
    server_.Reset();
    insideEvent = CanUnloadComponent();
  };
  ASSERT_TRUE(client->Send("NOOP\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(insideEvent, S_FALSE) << "the connection below the event still waits to be freed";
  // With the event finished, the waiting connection has been freed and the module counts no
  // objects, although the test still holds its recorder.
  EXPECT_EQ(server::ClosingList::Current().Count(), 0u);
  EXPECT_EQ(ComponentModuleCounter().Objects(), 0);
}

}  // namespace
}  // namespace ondrel::automation
