// tests/automation/extension_events_test.cpp: the extension events on their whole way,
// a loopback client's MFMT through a listening engine and the server object's event
// source to the host: a notification object that answers IOndrelObjNotify2 (asked for by
// QueryInterface) rewrites the file; one that answers only IOndrelObjNotify never hears
// the event and the time is set as if nothing were cancelled; a late-bound sink hears
// DISPID 16 through Invoke and cancels with its own reply. Host thread only; every wait
// pumps with a deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "automation/event_source.h"
#include "ondrel/ondrel.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object_base.h"
#include "platform/com/text_convert.h"
#include "tests/automation/notify_recorder.h"
#include "tests/platform/winfs/scratch_directory.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/engine_harness.h"

namespace ondrel::test {
namespace {

using com::ComPtr;

constexpr std::time_t kNewYear2020 = 1'577'836'800;  // 20200101000000

std::time_t ModifiedAt(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mtim.tv_sec;
}

// A host's notification object of the extended interface: every event passes, and
// SetFileTime records what it heard and names another file.
class ExtendedNotify final : public com::ObjectBase<ExtendedNotify, IOndrelObjNotify2> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<ExtendedNotify, IOndrelObjNotify>(IID_IOndrelObjNotify),
      com::InterfaceOf<ExtendedNotify, IOndrelObjNotify2>(IID_IOndrelObjNotify2)};

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  HRESULT name parameters override {                             \
    server::IgnoreEventArguments arguments;                        \
    return S_OK;                                                   \
  }
#include "ondrel/ondrel_events.def"
  HRESULT SetFileTime(IFtpUser*, BSTR* filename, BSTR time, VARIANT_BOOL*, BSTR*) override {
    heard.push_back(com::BstrToUtf8(*filename) + "|" + com::BstrToUtf8(time));
    ReplaceString(filename, "b.txt");
    return S_OK;
  }

  std::vector<std::string> heard;

 private:
  ~ExtendedNotify() override = default;
};

// A late-bound host's sink: hears every event by DISPID; SetFileTime's Cancel and Message
// (last first in rgvarg) are set to refuse.
class RefusingSink final : public com::ObjectBase<RefusingSink, IDispatch> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<RefusingSink, IDispatch>(IID_IDispatch),
      com::InterfaceOf<RefusingSink, IDispatch>(DIID__IOndrelObjEvents)};

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispId, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    if (dispId != 16) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs != 5) return DISP_E_BADPARAMCOUNT;
    VARIANT* const arguments = params->rgvarg;
    heard.push_back(com::BstrToUtf8(*arguments[3].pbstrVal) + "|" +
                    com::BstrToUtf8(arguments[2].bstrVal));
    *arguments[1].pboolVal = VARIANT_TRUE;
    ReplaceString(arguments[0].pbstrVal, "553 Times stay here");
    return S_OK;
  }

  std::vector<std::string> heard;

 private:
  ~RefusingSink() override = default;
};

class ExtensionEventsTest : public EngineHarness<automation::EventSource> {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    made.SetRootDirectory(scratch.path());
    made.Extensions = 1;
  }
  void TearDown() override {
    events.SetNotificationObject(nullptr);
    EngineHarness::TearDown();
  }

  std::string MakeFile(const char* name) {
    const std::string path = scratch.WriteFile(name, "x");
    const struct timespec times[2] = {{0, 0}, {0, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }

  testing::ScratchDirectory scratch;
};

TEST_F(ExtensionEventsTest, AnExtendedNotificationObjectIsAskedAndMayNameAnotherFile) {
  const std::string a = MakeFile("a.txt");
  const std::string b = MakeFile("b.txt");
  ComPtr<ExtendedNotify> notify;
  ASSERT_EQ(com::MakeObject(HostObjectCounter(), &notify), S_OK);
  events.SetNotificationObject(notify.Get());
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), "213 Modify=20200101000000; a.txt\r\n");
  EXPECT_EQ(notify->heard, std::vector<std::string>{"a.txt|20200101000000"});
  EXPECT_EQ(ModifiedAt(b), kNewYear2020);
  EXPECT_EQ(ModifiedAt(a), 0);
}

TEST_F(ExtensionEventsTest, AHostThatKnowsOnlyTheFirstInterfaceLetsTheTimeBeSet) {
  const std::string a = MakeFile("a.txt");
  ComPtr<NotifyRecorder> notify;
  ASSERT_EQ(com::MakeObject(HostObjectCounter(), &notify), S_OK);
  events.SetNotificationObject(notify.Get());
  auto client = ConnectAndLogIn();
  notify->events.clear();
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), "213 Modify=20200101000000; a.txt\r\n");
  EXPECT_EQ(ModifiedAt(a), kNewYear2020);
  // The object heard the command line, and nothing of the time.
  EXPECT_EQ(notify->events, std::vector<std::string>{"UserCommand"});
}

TEST_F(ExtensionEventsTest, ALateBoundSinkHearsTheEventByItsDispatchIdAndRefuses) {
  const std::string a = MakeFile("a.txt");
  ComPtr<RefusingSink> sink;
  ASSERT_EQ(com::MakeObject(HostObjectCounter(), &sink), S_OK);
  // The sink stands as the container's owner too: the points only need an identity.
  ASSERT_EQ(events.Bind(sink.Get()), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(events.Container().FindConnectionPoint(DIID__IOndrelObjEvents, point.Put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  auto client = ConnectAndLogIn();
  EXPECT_EQ(client->Command("MFMT 20200101000000 a.txt"), "553 Times stay here\r\n");
  EXPECT_EQ(sink->heard, std::vector<std::string>{"a.txt|20200101000000"});
  EXPECT_EQ(ModifiedAt(a), 0);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

}  // namespace
}  // namespace ondrel::test
