// tests/automation/ftp_server_e2e_test.cpp: the component end to end, as a host meets it.
// The module is registered with ondrel-regsvr into a registry of its own, the server is
// created by programmatic identifier from the registered module, given a port, a root
// directory and a notification object that accepts one user, and started; a Python
// ftplib client then logs in over loopback with good and bad credentials while the test
// pumps the message loop. The credentials reach the client through its environment and
// are never printed. Needs build/lib/libondrel.so, build/bin/ondrel-regsvr and python3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/com.h"
#include "ondrel/ondrel.h"
#include "ondrel/registry.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module_file.h"
#include "tests/automation/notify_recorder.h"
#include "tests/automation/own_registry_fixture.h"
#include "tests/automation/server_host_support.h"
#include "tests/support/pump_until.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using ondrel::com::BString;
using ondrel::com::ComPtr;
using ondrel::test::GuidText;
using ondrel::test::kProgramTimeoutMs;
using ondrel::test::ModulePath;
using ondrel::test::NotifyRecorder;
using ondrel::test::ProgramResult;
using ondrel::test::Query;

constexpr char kGoodUser[] = "alice";
constexpr char kGoodPassword[] = "secret";
constexpr char kBadPassword[] = "guessed";

// Three logins, each on a connection of its own; every socket operation times out after
// 10 s. Prints one line per reply the test looks at, never a password.
constexpr char kClientScript[] = R"(
import ftplib, os, sys
port = int(sys.argv[1])
def attempt(label, user, password):
    ftp = ftplib.FTP(timeout=10)
    ftp.connect('127.0.0.1', port)
    try:
        print(label, ftp.login(user, password))
        print(label, ftp.quit())
    except ftplib.error_perm as error:
        print(label, error)
        ftp.close()
attempt('good', os.environ['FTP_USER'], os.environ['FTP_GOOD'])
attempt('wrong-password', os.environ['FTP_USER'], os.environ['FTP_BAD'])
attempt('wrong-user', 'mallory', os.environ['FTP_GOOD'])
)";

std::string Read(IFtpUser* user, HRESULT (IFtpUser::*get)(BSTR*)) {
  BString text;
  if (FAILED((user->*get)(text.Put()))) return std::string();
  return text.Utf8();
}

// A registry of its own in a fresh XDG_DATA_HOME with the module registered in it, and a
// directory for the server's root.
class ServerEndToEndTest : public ondrel::test::OwnRegistryTest {
 protected:
  ServerEndToEndTest() : OwnRegistryTest("ondrel-e2e") {}

  void SetUp() override {
    RequireBuiltModule();
    if (HasFatalFailure()) return;
    if (!ondrel::test::IsInstalled("python3", kProgramTimeoutMs)) {
      GTEST_SKIP() << "python3 is not installed";
    }
    MakeRegistry();
    if (HasFatalFailure()) return;
    fs::create_directories(dataHome_ / "root");
    Register();
  }

  // The server object made by name, as a host that only knows the name makes it.
  static ComPtr<IOndrelObj> CreateByName() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Kestova.OndrelObj", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CFtpServer);
    ComPtr<IOndrelObj> server;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOndrelObj, server.PutVoid()),
        S_OK);
    return server;
  }
};

TEST_F(ServerEndToEndTest, RegistrationWritesTheServerClassEntries) {
  const std::string classKey = "CLSID\\" + GuidText(CLSID_CFtpServer);
  struct Row {
    std::string key;
    const char* valueName;
    std::string expected;
  };
  const Row kRows[] = {
      {"Kestova.OndrelObj.1", nullptr, "Kestova Internet Ondrel Object"},
      {"Kestova.OndrelObj.1\\CLSID", nullptr, GuidText(CLSID_CFtpServer)},
      {"Kestova.OndrelObj", nullptr, "Kestova Internet Ondrel Object"},
      {"Kestova.OndrelObj\\CLSID", nullptr, GuidText(CLSID_CFtpServer)},
      {"Kestova.OndrelObj\\CurVer", nullptr, "Kestova.OndrelObj.1"},
      {classKey, nullptr, "Kestova Internet Ondrel Object"},
      {classKey + "\\ProgID", nullptr, "Kestova.OndrelObj.1"},
      {classKey + "\\VersionIndependentProgID", nullptr, "Kestova.OndrelObj"},
      {classKey + "\\InprocServer32", nullptr, ModulePath()},
      {classKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {classKey + "\\TypeLib", nullptr, GuidText(LIBID_KestovaFtpServer)},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.key + (row.valueName != nullptr ? std::string(" ") + row.valueName : ""));
    EXPECT_EQ(Query(row.key, row.valueName), row.expected);
  }
  HKEY programmable = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, (classKey + "\\Programmable").c_str(), &programmable),
            ERROR_SUCCESS);
  RegCloseKey(programmable);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_CFtpServer, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Kestova.OndrelObj.1");
  CoTaskMemFree(progId);
}

TEST_F(ServerEndToEndTest, PythonClientLogsInWithTheCredentialsTheHostAccepts) {
  ComPtr<IOndrelObj> server = CreateByName();
  ASSERT_TRUE(server);
  // The object's code is the registered module's, not the copy linked into this test.
  EXPECT_EQ(ondrel::com::ModuleFileName(*reinterpret_cast<void* const*>(server.Get())),
            ModulePath());

  ComPtr<NotifyRecorder> host;
  ASSERT_EQ(ondrel::com::MakeObject(ondrel::test::HostObjectCounter(), &host), S_OK);
  std::vector<std::string> rootsSeen;
  std::vector<std::string> namesAccepted;
  host->onUserLogin = [&](IFtpUser* user, VARIANT_BOOL* cancel, BSTR*) {
    rootsSeen.push_back(Read(user, &IFtpUser::get_RootDirectory));
    const std::string name = Read(user, &IFtpUser::get_Name);
    const bool isAccepted =
        name == kGoodUser && Read(user, &IFtpUser::get_Password) == kGoodPassword;
    if (isAccepted) {
      namesAccepted.push_back(name);
    } else {
      *cancel = VARIANT_TRUE;
    }
  };
  ASSERT_EQ(server->put_NotificationObject(host.Get()), S_OK);
  const BString root = BString::FromUtf8((dataHome_ / "root").string());
  ASSERT_EQ(server->put_RootDirectory(root.Get()), S_OK);
  const std::uint16_t port = ondrel::test::StartOnFreePort(server.Get());
  ASSERT_NE(port, 0);

  const ProgramResult client = ondrel::test::RunProgramWhilePumping(
      {"python3", "-c", kClientScript, std::to_string(port)},
      {std::string("FTP_USER=") + kGoodUser, std::string("FTP_GOOD=") + kGoodPassword,
       std::string("FTP_BAD=") + kBadPassword},
      kProgramTimeoutMs);
  ASSERT_TRUE(client.hasStarted);
  ASSERT_TRUE(client.hasExited) << client.output;
  EXPECT_EQ(client.exitCode, 0) << client.output;
  EXPECT_EQ(client.output,
            "good 230 User alice logged in.\n"
            "good 221 Goodbye.\n"
            "wrong-password 530 Login incorrect\n"
            "wrong-user 530 Login incorrect\n");

  // The host judged all three, each with the server's root, and saw the one it let in leave.
  EXPECT_EQ(namesAccepted, std::vector<std::string>{kGoodUser});
  EXPECT_EQ(rootsSeen, std::vector<std::string>(3, (dataHome_ / "root").string()));
  EXPECT_EQ(std::count(host->events.begin(), host->events.end(), "UserLogout"), 1);

  // Refusals name the registered class as their source.
  BString text;
  EXPECT_EQ(server->get_ReplyString(static_cast<FtpReplyEnum>(40), text.Put()),
            CTL_E_INVALIDPROPERTYARRAYINDEX);
  ComPtr<IErrorInfo> error;
  ASSERT_EQ(GetErrorInfo(0, error.Put()), S_OK);
  BString source;
  ASSERT_EQ(error->GetSource(source.Put()), S_OK);
  EXPECT_EQ(source.Utf8(), "Kestova.OndrelObj.1");

  ASSERT_EQ(server->Stop(), S_OK);
  ASSERT_EQ(server->put_NotificationObject(nullptr), S_OK);
  server.Reset();
}

}  // namespace
