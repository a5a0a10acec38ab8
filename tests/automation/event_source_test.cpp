// tests/automation/event_source_test.cpp: delivery of the 15 events and the extension
// events to the notification object through its function table (the extension events
// only to an object that answers IOndrelObjNotify2) or to advised sinks through Invoke
// (DISPIDs, reverse argument order, variant types, shared by-reference variables), the choice between the
// two channels, sinks that advise, unadvise or release the server object inside an event,
// refusal of a sink without the event interface, and how a caller reads Cancel and
// Message back (server/event_arguments.h).
#include "automation/event_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "automation/component_module.h"
#include "automation/ftp_user.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object_base.h"
#include "server/event_arguments.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;
using server::EventString;

com::ModuleCounter testObjects;

// A server object reduced to its event source: the container the host advises on.
class EventOwner final : public com::ObjectBase<EventOwner, IConnectionPointContainer> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<EventOwner, IConnectionPointContainer>(IID_IConnectionPointContainer)};

  HRESULT FinalConstruct() { return events.Bind(ControllingUnknown()); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return events.Container().EnumConnectionPoints(points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return events.Container().FindConnectionPoint(iid, point);
  }

  EventSource events;
};

// One argument as a sink saw it during its call.
struct SeenArgument {
  VARTYPE vt = VT_EMPTY;
  const void* pointer = nullptr;  // the dispatch pointer, or where a reference points
  std::string text;               // a string's content
  LONG number = 0;
};

struct SeenCall {
  DISPID dispId = 0;
  bool isPlainCall = false;  // IID_NULL, user locale, method, nothing named, no out places
  std::vector<SeenArgument> arguments;  // in rgvarg order: last argument first
};

class RecordingSink final : public com::ObjectBase<RecordingSink, IDispatch> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<RecordingSink, IDispatch>(IID_IDispatch),
      com::InterfaceOf<RecordingSink, IDispatch>(DIID__IOndrelObjEvents)};

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispId, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override {
    SeenCall call;
    call.dispId = dispId;
    call.isPlainCall = iid == IID_NULL && locale == LOCALE_USER_DEFAULT &&
                       flags == DISPATCH_METHOD && params->cNamedArgs == 0 &&
                       params->rgdispidNamedArgs == nullptr && result == nullptr &&
                       exception == nullptr && argumentError == nullptr;
    for (UINT i = 0; i < params->cArgs; ++i) call.arguments.push_back(See(params->rgvarg[i]));
    calls.push_back(call);
    if (onEvent) onEvent(*params);
    return answer;
  }

  std::vector<SeenCall> calls;
  std::function<void(DISPPARAMS&)> onEvent;
  HRESULT answer = S_OK;

 private:
  static SeenArgument See(const VARIANT& v) {
    SeenArgument seen;
    seen.vt = v.vt;
    if (v.vt == VT_DISPATCH) seen.pointer = v.pdispVal;
    if (v.vt == VT_BSTR) {
      seen.pointer = v.bstrVal;
      seen.text = com::BstrToUtf8(v.bstrVal);
    }
    if ((v.vt & VT_BYREF) != 0) seen.pointer = v.byref;
    if (v.vt == VT_I4) seen.number = v.lVal;
    if (v.vt == VT_I2) seen.number = v.iVal;
    return seen;
  }
};

// A dispatch object that does not answer the event interface.
class PlainDispatch final : public com::ObjectBase<PlainDispatch, IDispatch> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<PlainDispatch, IDispatch>(IID_IDispatch)};
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// The host's notification object: records each call with its arguments as given. With
// isExtended it answers IOndrelObjNotify2 as well, as a host that knows the extension
// events does; without, its table names IOndrelObjNotify twice and nothing else, so it
// stands for a host written before them.
template <bool isExtended>
class RecordingNotifyOf final
    : public com::ObjectBase<RecordingNotifyOf<isExtended>, IOndrelObjNotify2> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<RecordingNotifyOf, IOndrelObjNotify>(IID_IOndrelObjNotify),
      isExtended ? com::InterfaceOf<RecordingNotifyOf, IOndrelObjNotify2>(IID_IOndrelObjNotify2)
                 : com::InterfaceOf<RecordingNotifyOf, IOndrelObjNotify>(IID_IOndrelObjNotify)};

  struct Call {
    int event;
    IFtpUser* user;
    std::vector<const void*> arguments;  // pointers as given, numbers cast to pointers
  };

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT UserLogin(IFtpUser* u, VARIANT_BOOL* c, BSTR* m) override { return Record(1, u, {c, m}); }
  HRESULT UserLogout(IFtpUser* u) override { return Record(2, u, {}); }
  HRESULT Debug(IFtpUser* u, BSTR m) override { return Record(3, u, {m}); }
  HRESULT ChangeDir(IFtpUser* u, BSTR d, VARIANT_BOOL* c, BSTR* m) override {
    return Record(4, u, {d, c, m});
  }
  HRESULT MakeDir(IFtpUser* u, BSTR d, VARIANT_BOOL* c, BSTR* m) override {
    return Record(5, u, {d, c, m});
  }
  HRESULT RemoveDir(IFtpUser* u, BSTR d, VARIANT_BOOL* c, BSTR* m) override {
    return Record(6, u, {d, c, m});
  }
  HRESULT DeleteFile(IFtpUser* u, BSTR* f, VARIANT_BOOL* c, BSTR* m) override {
    return Record(7, u, {f, c, m});
  }
  HRESULT RenameFile(IFtpUser* u, BSTR o, BSTR n, VARIANT_BOOL* c, BSTR* m) override {
    return Record(8, u, {o, n, c, m});
  }
  HRESULT PutFile(IFtpUser* u, BSTR* f, VARIANT_BOOL* c, BSTR* m) override {
    return Record(9, u, {f, c, m});
  }
  HRESULT GetFile(IFtpUser* u, BSTR* f, VARIANT_BOOL* c, BSTR* m) override {
    return Record(10, u, {f, c, m});
  }
  HRESULT TransferFinished(IFtpUser* u, BSTR f, FtpDirectionEnum d, VARIANT_BOOL s) override {
    return Record(11, u, {f, Number(d), Number(s)});
  }
  HRESULT DirItem(IFtpUser* u, BSTR* f, LONG left) override {
    return Record(12, u, {f, Number(left)});
  }
  HRESULT SiteCommand(IFtpUser* u, VARIANT_BOOL* c, BSTR* command) override {
    return Record(13, u, {c, command});
  }
  HRESULT UnrecognizedCommand(IFtpUser* u, VARIANT_BOOL* c, BSTR* command, BSTR* p) override {
    return Record(14, u, {c, command, p});
  }
  HRESULT UserCommand(IFtpUser* u, BSTR* command, BSTR* p, VARIANT_BOOL* c) override {
    return Record(15, u, {command, p, c});
  }
  HRESULT SetFileTime(IFtpUser* u, BSTR* f, BSTR time, VARIANT_BOOL* c, BSTR* m) override {
    return Record(16, u, {f, time, c, m});
  }

  static const void* Number(LONG value) {
    return reinterpret_cast<const void*>(static_cast<std::intptr_t>(value));
  }

  std::vector<Call> calls;
  std::function<void()> onEvent;
  HRESULT answer = E_FAIL;  // what every call returns; only UserLogin looks at it

 private:
  HRESULT Record(int event, IFtpUser* user, std::vector<const void*> arguments) {
    calls.push_back({event, user, std::move(arguments)});
    if (onEvent) onEvent();
    return answer;
  }
};

using RecordingNotify = RecordingNotifyOf<true>;
using BaseOnlyNotify = RecordingNotifyOf<false>;

template <class T>
ComPtr<T> Make() {
  ComPtr<T> object;
  EXPECT_EQ(com::MakeObject(testObjects, &object), S_OK);
  return object;
}

// The variables a caller keeps for one event.
struct Variables {
  BString in1 = BString::FromUtf8("first");
  BString in2 = BString::FromUtf8("second");
  EventString ref1{"one"};
  EventString ref2{"two"};
  EventString message;
  VARIANT_BOOL cancel = VARIANT_FALSE;
};

// Each event: its DISPID, how the engine fires it, and its arguments first to last:
// U user, S/s in strings, R/r/M by-reference strings, C Cancel, D Direction (1),
// N FilesLeft (7), B Successful (true).
struct EventCase {
  const char* name;
  DISPID dispId;
  void (*fire)(EventSource&, IFtpUser*, Variables&);
  const char* arguments;
};
const EventCase kEvents[] = {
    {"UserLogin", 1,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireUserLogin(u, &v.cancel, v.message.Address());
     },
     "UCM"},
    {"UserLogout", 2, [](EventSource& e, IFtpUser* u, Variables&) { e.FireUserLogout(u); }, "U"},
    {"Debug", 3, [](EventSource& e, IFtpUser* u, Variables& v) { e.FireDebug(u, v.in1.Get()); },
     "US"},
    {"ChangeDir", 4,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireChangeDir(u, v.in1.Get(), &v.cancel, v.message.Address());
     },
     "USCM"},
    {"MakeDir", 5,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireMakeDir(u, v.in1.Get(), &v.cancel, v.message.Address());
     },
     "USCM"},
    {"RemoveDir", 6,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireRemoveDir(u, v.in1.Get(), &v.cancel, v.message.Address());
     },
     "USCM"},
    {"DeleteFile", 7,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireDeleteFile(u, v.ref1.Address(), &v.cancel, v.message.Address());
     },
     "URCM"},
    {"RenameFile", 8,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireRenameFile(u, v.in1.Get(), v.in2.Get(), &v.cancel, v.message.Address());
     },
     "USsCM"},
    {"PutFile", 9,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FirePutFile(u, v.ref1.Address(), &v.cancel, v.message.Address());
     },
     "URCM"},
    {"GetFile", 10,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireGetFile(u, v.ref1.Address(), &v.cancel, v.message.Address());
     },
     "URCM"},
    {"TransferFinished", 11,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireTransferFinished(u, v.in1.Get(), FtpDirectionReceive, VARIANT_TRUE);
     },
     "USDB"},
    {"DirItem", 12,
     [](EventSource& e, IFtpUser* u, Variables& v) { e.FireDirItem(u, v.ref1.Address(), 7); },
     "URN"},
    {"SiteCommand", 13,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireSiteCommand(u, &v.cancel, v.ref1.Address());
     },
     "UCR"},
    {"UnrecognizedCommand", 14,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireUnrecognizedCommand(u, &v.cancel, v.ref1.Address(), v.ref2.Address());
     },
     "UCRr"},
    {"UserCommand", 15,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireUserCommand(u, v.ref1.Address(), v.ref2.Address(), &v.cancel);
     },
     "URrC"},
    // The extension events.
    {"SetFileTime", 16,
     [](EventSource& e, IFtpUser* u, Variables& v) {
       e.FireSetFileTime(u, v.ref1.Address(), v.in1.Get(), &v.cancel, v.message.Address());
     },
     "URSCM"},
};
constexpr std::size_t kFirstExtensionEvent = 15;

class EventSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::MakeObject(testObjects, &owner_), S_OK);
    ASSERT_EQ(
        CreateFtpUserInstance(ComponentModuleCounter(), nullptr, IID_IFtpUser, user_.PutVoid()),
        S_OK);
  }
  void TearDown() override {
    owner_.Reset();
    user_.Reset();
    EXPECT_EQ(testObjects.Objects(), 0);
  }

  EventSource& Events() { return owner_->events; }

  DWORD Advise(IUnknown* sink, HRESULT expected = S_OK) {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(owner_->FindConnectionPoint(DIID__IOndrelObjEvents, point.Put()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), expected);
    return cookie;
  }
  void Unadvise(DWORD cookie) {
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(owner_->FindConnectionPoint(DIID__IOndrelObjEvents, point.Put()), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
  }
  void FireChangeDir(Variables& v) { kEvents[3].fire(Events(), user_.Get(), v); }

  ComPtr<EventOwner> owner_;
  ComPtr<IFtpUser> user_;
};

TEST_F(EventSourceTest, SinksHearEachEventThroughInvokeWithTheArgumentsReversed) {
  ComPtr<RecordingSink> sink = Make<RecordingSink>();
  Advise(sink.Get());
  for (const EventCase& c : kEvents) {
    SCOPED_TRACE(c.name);
    sink->calls.clear();
    Variables v;
    c.fire(Events(), user_.Get(), v);
    ASSERT_EQ(sink->calls.size(), 1u);
    const SeenCall& call = sink->calls[0];
    EXPECT_EQ(call.dispId, c.dispId);
    EXPECT_TRUE(call.isPlainCall);
    const std::string kinds = c.arguments;
    ASSERT_EQ(call.arguments.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      SCOPED_TRACE(kinds.substr(i, 1));
      const SeenArgument& seen = call.arguments[kinds.size() - 1 - i];
      switch (kinds[i]) {
        case 'U':
          EXPECT_EQ(seen.vt, VT_DISPATCH);
          EXPECT_EQ(seen.pointer, static_cast<IDispatch*>(user_.Get()));
          break;
        case 'S':
        case 's': {
          const BString& in = kinds[i] == 'S' ? v.in1 : v.in2;
          EXPECT_EQ(seen.vt, VT_BSTR);
          EXPECT_EQ(seen.text, in.Utf8());
          EXPECT_NE(seen.pointer, in.Get());  // a copy of the sink's own
          break;
        }
        case 'R':
        case 'r':
        case 'M': {
          EventString& ref = kinds[i] == 'R' ? v.ref1 : kinds[i] == 'r' ? v.ref2 : v.message;
          EXPECT_EQ(seen.vt, VT_BYREF | VT_BSTR);
          EXPECT_EQ(seen.pointer, ref.Address());
          break;
        }
        case 'C':
          EXPECT_EQ(seen.vt, VT_BYREF | VT_BOOL);
          EXPECT_EQ(seen.pointer, &v.cancel);
          break;
        case 'D':
        case 'N':
          EXPECT_EQ(seen.vt, VT_I4);
          EXPECT_EQ(seen.number, kinds[i] == 'D' ? 1 : 7);
          break;
        case 'B':
          EXPECT_EQ(seen.vt, VT_I2);
          EXPECT_EQ(seen.number, -1);
          break;
      }
    }
  }
}

TEST_F(EventSourceTest, TheNotificationObjectIsCalledThroughItsFunctionTable) {
  ComPtr<RecordingNotify> notify = Make<RecordingNotify>();
  Events().SetNotificationObject(notify.Get());
  for (const EventCase& c : kEvents) {
    SCOPED_TRACE(c.name);
    notify->calls.clear();
    Variables v;
    c.fire(Events(), user_.Get(), v);
    ASSERT_EQ(notify->calls.size(), 1u);
    const RecordingNotify::Call& call = notify->calls[0];
    EXPECT_EQ(call.event, c.dispId);
    EXPECT_EQ(call.user, user_.Get());
    // Strings by value come as given, not copied; numbers cast to pointers.
    const std::map<char, const void*> given = {{'S', v.in1.Get()},
                                               {'s', v.in2.Get()},
                                               {'R', v.ref1.Address()},
                                               {'r', v.ref2.Address()},
                                               {'M', v.message.Address()},
                                               {'C', &v.cancel},
                                               {'D', RecordingNotify::Number(FtpDirectionReceive)},
                                               {'N', RecordingNotify::Number(7)},
                                               {'B', RecordingNotify::Number(VARIANT_TRUE)}};
    std::vector<const void*> expected;
    for (const char kind : std::string(c.arguments).substr(1)) expected.push_back(given.at(kind));
    EXPECT_EQ(call.arguments, expected);
  }
  Events().SetNotificationObject(nullptr);
}

TEST_F(EventSourceTest, TheNotificationObjectTakesPrecedenceAndIsNotCounted) {
  ComPtr<RecordingSink> sink = Make<RecordingSink>();
  ComPtr<RecordingNotify> notify = Make<RecordingNotify>();
  Advise(sink.Get());
  const ULONG references = notify->AddRef() - 1;
  notify->Release();
  Events().SetNotificationObject(notify.Get());
  EXPECT_EQ(Events().NotificationObject(), notify.Get());
  EXPECT_EQ(notify->AddRef() - 1, references);
  notify->Release();

  Variables v;
  FireChangeDir(v);
  EXPECT_EQ(notify->calls.size(), 1u);
  EXPECT_TRUE(sink->calls.empty());

  Events().SetNotificationObject(nullptr);
  FireChangeDir(v);
  EXPECT_EQ(notify->calls.size(), 1u);
  EXPECT_EQ(sink->calls.size(), 1u);
}

TEST_F(EventSourceTest, ANotificationObjectWithoutTheExtendedInterfaceHearsNoExtensionEvent) {
  ComPtr<BaseOnlyNotify> notify = Make<BaseOnlyNotify>();
  ComPtr<RecordingSink> sink = Make<RecordingSink>();
  Advise(sink.Get());
  Events().SetNotificationObject(notify.Get());
  const ULONG references = notify->AddRef() - 1;
  notify->Release();
  for (std::size_t i = kFirstExtensionEvent; i < std::size(kEvents); ++i) {
    SCOPED_TRACE(kEvents[i].name);
    Variables v;
    kEvents[i].fire(Events(), user_.Get(), v);
    // Nobody hears it, the sinks not in the object's place, and nothing is cancelled.
    EXPECT_TRUE(notify->calls.empty());
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_EQ(v.cancel, VARIANT_FALSE);
    EXPECT_EQ(v.ref1.Utf8(), "one");
  }
  EXPECT_EQ(notify->AddRef() - 1, references) << "the interface asked for is not kept";
  notify->Release();
  // Every event the object knows still reaches it.
  Variables v;
  FireChangeDir(v);
  EXPECT_EQ(notify->calls.size(), 1u);
  Events().SetNotificationObject(nullptr);
}

TEST_F(EventSourceTest, AnExtendedNotificationObjectMayRewriteAndCancelTheExtensionEvents) {
  ComPtr<RecordingNotify> notify = Make<RecordingNotify>();
  Events().SetNotificationObject(notify.Get());
  Variables v;
  notify->onEvent = [&] {
    const RecordingNotify::Call& call = notify->calls.back();
    BSTR* const filename = static_cast<BSTR*>(const_cast<void*>(call.arguments[0]));
    SysFreeString(*filename);
    *filename = BString::FromUtf8("/other.txt").Detach();
    *static_cast<VARIANT_BOOL*>(const_cast<void*>(call.arguments[2])) = VARIANT_TRUE;
    // The object may go from the server inside the event; the call holds its reference.
    Events().SetNotificationObject(nullptr);
  };
  kEvents[kFirstExtensionEvent].fire(Events(), user_.Get(), v);
  ASSERT_EQ(notify->calls.size(), 1u);
  EXPECT_EQ(v.ref1.Utf8(), "/other.txt");
  EXPECT_EQ(v.cancel, VARIANT_TRUE);
  // A failed delivery of an extension event is no refusal: only Cancel refuses.
  Variables failed;
  notify->onEvent = nullptr;
  Events().SetNotificationObject(notify.Get());
  kEvents[kFirstExtensionEvent].fire(Events(), user_.Get(), failed);
  EXPECT_EQ(failed.cancel, VARIANT_FALSE);
  Events().SetNotificationObject(nullptr);
}

TEST_F(EventSourceTest, HasAChannelWhileANotificationObjectOrASinkIsThere) {
  EXPECT_FALSE(Events().HasChannel());
  // Without a channel an event changes nothing.
  Variables v;
  BSTR* message = v.message.Address();
  const BSTR before = *message;
  FireChangeDir(v);
  EXPECT_EQ(*message, before);
  EXPECT_EQ(v.cancel, VARIANT_FALSE);

  ComPtr<RecordingNotify> notify = Make<RecordingNotify>();
  Events().SetNotificationObject(notify.Get());
  EXPECT_TRUE(Events().HasChannel());
  Events().SetNotificationObject(nullptr);
  EXPECT_FALSE(Events().HasChannel());

  ComPtr<RecordingSink> sink = Make<RecordingSink>();
  const DWORD cookie = Advise(sink.Get());
  EXPECT_TRUE(Events().HasChannel());
  Unadvise(cookie);
  EXPECT_FALSE(Events().HasChannel());
}

TEST_F(EventSourceTest, ASinkWithoutTheEventInterfaceIsRefused) {
  ComPtr<PlainDispatch> plain = Make<PlainDispatch>();
  Advise(plain.Get(), CONNECT_E_CANNOTCONNECT);
  EXPECT_FALSE(Events().HasChannel());
}

TEST_F(EventSourceTest, TheSecondSinkSeesWhatTheFirstLeft) {
  ComPtr<RecordingSink> first = Make<RecordingSink>();
  ComPtr<RecordingSink> second = Make<RecordingSink>();
  Advise(first.Get());
  Advise(second.Get());
  // DeleteFile: Filename, Cancel, Message arrive as rgvarg[2], [1], [0].
  first->onEvent = [](DISPPARAMS& params) {
    *params.rgvarg[1].pboolVal = VARIANT_TRUE;
    SysFreeString(*params.rgvarg[0].pbstrVal);
    *params.rgvarg[0].pbstrVal = SysAllocString(u"550 Not now");
    SysFreeString(*params.rgvarg[2].pbstrVal);
    *params.rgvarg[2].pbstrVal = SysAllocString(u"other.txt");
  };
  first->answer = DISP_E_EXCEPTION;  // a failing sink changes nothing for the next
  VARIANT_BOOL seenCancel = 0;
  std::string seenMessage, seenFilename;
  second->onEvent = [&](DISPPARAMS& params) {
    seenCancel = *params.rgvarg[1].pboolVal;
    seenMessage = com::BstrToUtf8(*params.rgvarg[0].pbstrVal);
    seenFilename = com::BstrToUtf8(*params.rgvarg[2].pbstrVal);
  };

  EventString filename("a.txt");
  server::RefusalArguments refusal;
  Events().FireDeleteFile(user_.Get(), filename.Address(), refusal.cancel.Address(),
                          refusal.message.Address());
  EXPECT_EQ(seenCancel, VARIANT_TRUE);
  EXPECT_EQ(seenMessage, "550 Not now");
  EXPECT_EQ(seenFilename, "other.txt");
  EXPECT_TRUE(refusal.IsCancelled());
  EXPECT_EQ(refusal.HostReply(), "550 Not now");
  EXPECT_EQ(filename.Utf8(), "other.txt");
}

TEST_F(EventSourceTest, CancelCountsWhenNonZeroButUserCommandNeedsMinusOne) {
  ComPtr<RecordingSink> sink = Make<RecordingSink>();
  Advise(sink.Get());
  VARIANT_BOOL written = 0;
  sink->onEvent = [&](DISPPARAMS& params) {
    for (UINT i = 0; i < params.cArgs; ++i) {
      if (params.rgvarg[i].vt == (VT_BYREF | VT_BOOL)) *params.rgvarg[i].pboolVal = written;
    }
  };
  const struct {
    VARIANT_BOOL value;
    bool cancels;
    bool cancelsUserCommand;
  } kCases[] = {{0, false, false}, {1, true, false}, {-1, true, true}, {2, true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    written = c.value;
    EventString command("LIST"), parameters;
    server::CancelFlag userCommandCancel;
    Events().FireUserCommand(user_.Get(), command.Address(), parameters.Address(),
                             userCommandCancel.Address());
    EXPECT_EQ(userCommandCancel.CancelsUserCommand(), c.cancelsUserCommand);
    server::RefusalArguments refusal;
    Events().FireUserLogin(user_.Get(), refusal.cancel.Address(), refusal.message.Address());
    EXPECT_EQ(refusal.IsCancelled(), c.cancels);
  }
}

TEST_F(EventSourceTest, AFailedUserLoginDeliveryRefusesTheLogin) {
  // One handler: what it returns, and what it writes into Cancel first, if anything.
  struct Handler {
    HRESULT answer;
    std::optional<VARIANT_BOOL> writesCancel;
  };
  struct Case {
    const char* name;
    bool isNotificationObject;  // else each handler is an advised sink, in order
    std::vector<Handler> handlers;
    bool isRefused;
  };
  const Case kCases[] = {
      {"notification object succeeds", true, {{S_OK, {}}}, false},
      {"notification object answers S_FALSE", true, {{S_FALSE, {}}}, false},
      {"notification object fails", true, {{E_FAIL, {}}}, true},
      {"notification object fails after clearing Cancel", true, {{E_UNEXPECTED, VARIANT_FALSE}}, true},
      {"sink succeeds", false, {{S_OK, {}}}, false},
      {"sink raises an exception", false, {{DISP_E_EXCEPTION, {}}}, true},
      {"sink fails otherwise", false, {{E_OUTOFMEMORY, {}}}, true},
      {"sink has no handler", false, {{DISP_E_MEMBERNOTFOUND, {}}}, false},
      {"a sink without a handler keeps an earlier Cancel",
       false,
       {{S_OK, VARIANT_TRUE}, {DISP_E_MEMBERNOTFOUND, {}}},
       true},
      {"a later sink cannot undo a failure", false, {{DISP_E_EXCEPTION, {}}, {S_OK, VARIANT_FALSE}}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<ComPtr<RecordingSink>> sinks;
    std::vector<DWORD> cookies;
    ComPtr<RecordingNotify> notify;
    if (c.isNotificationObject) {
      notify = Make<RecordingNotify>();
      const Handler handler = c.handlers[0];
      notify->answer = handler.answer;
      RecordingNotify* const raw = notify.Get();
      notify->onEvent = [raw, handler] {  // UserLogin: Cancel is the first argument after the user
        auto* const cancel = static_cast<VARIANT_BOOL*>(const_cast<void*>(raw->calls.back().arguments[0]));
        if (handler.writesCancel.has_value()) *cancel = *handler.writesCancel;
      };
      Events().SetNotificationObject(notify.Get());
    }
    for (const Handler& handler : c.handlers) {
      if (c.isNotificationObject) break;
      ComPtr<RecordingSink> sink = Make<RecordingSink>();
      sink->answer = handler.answer;
      sink->onEvent = [handler](DISPPARAMS& params) {  // UserLogin: Cancel is rgvarg[1]
        if (handler.writesCancel.has_value()) *params.rgvarg[1].pboolVal = *handler.writesCancel;
      };
      cookies.push_back(Advise(sink.Get()));
      sinks.push_back(sink);
    }
    server::RefusalArguments login;
    Events().FireUserLogin(user_.Get(), login.cancel.Address(), login.message.Address());
    EXPECT_EQ(login.IsCancelled(), c.isRefused);
    for (const ComPtr<RecordingSink>& sink : sinks) EXPECT_EQ(sink->calls.size(), 1u) << "every sink hears it";
    for (const DWORD cookie : cookies) Unadvise(cookie);
    Events().SetNotificationObject(nullptr);
  }

  // Other events keep ignoring how their delivery went.
  ComPtr<RecordingNotify> failing = Make<RecordingNotify>();
  Events().SetNotificationObject(failing.Get());
  Variables v;
  FireChangeDir(v);
  EXPECT_EQ(v.cancel, VARIANT_FALSE);
  Events().SetNotificationObject(nullptr);
}

TEST_F(EventSourceTest, OnlyUserLoginTurnsAFailedDeliveryIntoCancel) {
  // Every event with a Cancel, over both channels, each failing: UserLogin is refused, any
  // other event leaves Cancel as the handler left it.
  ComPtr<RecordingNotify> failingNotify = Make<RecordingNotify>();
  failingNotify->answer = E_FAIL;
  ComPtr<RecordingSink> failingSink = Make<RecordingSink>();
  failingSink->answer = DISP_E_EXCEPTION;
  for (const bool isNotificationObject : {true, false}) {
    SCOPED_TRACE(isNotificationObject ? "notification object" : "sink");
    DWORD cookie = 0;
    if (isNotificationObject) {
      Events().SetNotificationObject(failingNotify.Get());
    } else {
      cookie = Advise(failingSink.Get());
    }
    for (const EventCase& event : kEvents) {
      SCOPED_TRACE(event.name);
      Variables v;
      event.fire(Events(), user_.Get(), v);
      const bool isLogin = std::string(event.name) == "UserLogin";
      EXPECT_EQ(v.cancel, isLogin ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (isNotificationObject) {
      Events().SetNotificationObject(nullptr);
    } else {
      Unadvise(cookie);
    }
  }
  EXPECT_EQ(failingNotify->calls.size(), std::size(kEvents));
  EXPECT_EQ(failingSink->calls.size(), std::size(kEvents));
}

TEST_F(EventSourceTest, AnEmptyOrNullMessageKeepsTheDefaultReply) {
  ComPtr<RecordingSink> sink = Make<RecordingSink>();
  Advise(sink.Get());
  BSTR replacement = nullptr;
  sink->onEvent = [&](DISPPARAMS& params) {
    SysFreeString(*params.rgvarg[0].pbstrVal);  // Message, last of ChangeDir's arguments
    *params.rgvarg[0].pbstrVal = replacement;
  };
  server::RefusalArguments refusal;
  EXPECT_EQ(refusal.message.Utf8(), "");
  Events().FireChangeDir(user_.Get(), nullptr, refusal.cancel.Address(), refusal.message.Address());
  EXPECT_EQ(refusal.HostReply(), std::nullopt);

  replacement = SysAllocString(u"");
  server::RefusalArguments second;
  Events().FireChangeDir(user_.Get(), nullptr, second.cancel.Address(), second.message.Address());
  EXPECT_EQ(second.HostReply(), std::nullopt);
}

TEST_F(EventSourceTest, SinksMayUnadviseAndAdviseInsideAnEvent) {
  ComPtr<RecordingSink> a = Make<RecordingSink>();
  ComPtr<RecordingSink> b = Make<RecordingSink>();
  ComPtr<RecordingSink> c = Make<RecordingSink>();
  ComPtr<RecordingSink> late = Make<RecordingSink>();
  const DWORD cookieA = Advise(a.Get());
  const DWORD cookieB = Advise(b.Get());
  Advise(c.Get());
  RecordingSink* rawA = a.Get();
  a.Reset();  // the connection point holds the only reference
  bool done = false;
  rawA->onEvent = [&](DISPPARAMS&) {
    if (done) return;
    done = true;
    Unadvise(cookieA);  // itself: kept alive for the rest of its call
    Unadvise(cookieB);
    Advise(late.Get());
    EXPECT_EQ(rawA->calls.size(), 1u);
  };
  Variables v;
  FireChangeDir(v);
  // The sinks advised when the event began hear it; changes count from the next one.
  EXPECT_EQ(b->calls.size(), 1u);
  EXPECT_EQ(c->calls.size(), 1u);
  EXPECT_TRUE(late->calls.empty());

  FireChangeDir(v);
  EXPECT_EQ(b->calls.size(), 1u);
  EXPECT_EQ(c->calls.size(), 2u);
  EXPECT_EQ(late->calls.size(), 1u);
}

TEST_F(EventSourceTest, TheServerObjectMayGoInsideAnEvent) {
  ComPtr<RecordingSink> first = Make<RecordingSink>();
  ComPtr<RecordingSink> second = Make<RecordingSink>();
  Advise(first.Get());
  Advise(second.Get());
  EventOwner* owner = owner_.Detach();  // the host's only reference
  first->onEvent = [&](DISPPARAMS&) { owner->Release(); };
  Variables v;
  owner->events.FireChangeDir(user_.Get(), v.in1.Get(), &v.cancel, v.message.Address());
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_EQ(second->calls.size(), 1u);
}

TEST_F(EventSourceTest, TheUserStaysForTheWholeEvent) {
  // The engine's connection holds the only reference, and the handler ends the connection.
  IFtpUser* user = user_.Detach();
  ComPtr<RecordingNotify> notify = Make<RecordingNotify>();
  Events().SetNotificationObject(notify.Get());
  LONG seconds = -1;
  notify->onEvent = [&] {
    user->Release();
    EXPECT_EQ(user->get_ConnectTime(&seconds), S_OK);
  };
  Events().FireUserLogout(user);
  EXPECT_EQ(seconds, 0);
  Events().SetNotificationObject(nullptr);
}

TEST(EventArguments, StartWithTheirInitialValues) {
  EventString message;
  ASSERT_NE(message.Get(), nullptr);  // empty, but a string for hosts that expect one
  EXPECT_TRUE(message.IsEmpty());
  EventString filename("pub/d\xC3\xA9j\xC3\xA0.txt");
  EXPECT_EQ(filename.Utf8(), "pub/d\xC3\xA9j\xC3\xA0.txt");
  EXPECT_EQ(*filename.Address(), filename.Get());
  server::RefusalArguments refusal;
  EXPECT_FALSE(refusal.IsCancelled());
  EXPECT_EQ(refusal.HostReply(), std::nullopt);
  EXPECT_EQ(server::ToVariantBool(true), VARIANT_TRUE);
}

TEST(EventArguments, CountsSaturateAtThe32BitBounds) {
  const struct {
    std::int64_t value;
    LONG expected;
  } kCases[] = {
      {0, 0},   {0x7FFFFFFF, 0x7FFFFFFF},       {0x80000000LL, 0x7FFFFFFF}, {1LL << 40, 0x7FFFFFFF},
      {-5, -5}, {-(1LL << 40), -0x7FFFFFFF - 1}};
  for (const auto& c : kCases) EXPECT_EQ(server::SaturatedLong(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace ondrel::automation
