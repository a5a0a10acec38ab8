// tests/automation/tls_properties_test.cpp: the TLS properties of IOndrelObj2
// (TlsCertificateFile, TlsKeyFile, TlsMode, TlsMinimumVersion, TlsRequireSessionReuse and
// the read-only TlsReady) and the user object's IFtpUser2: defaults, rules and round
// trips through the function table and by name through IDispatch; Start loading the
// files, or failing with error information when one is missing or the two do not match;
// and a server with TlsMode 0 that reads no file at all. Each test ends with no
// connection, socket, window, timer or component object left.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "automation/component_module.h"
#include "automation/ftp_server.h"
#include "automation/ftp_user.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/winsock/winsock.h"
#include "tests/automation/server_host_support.h"
#include "tests/automation/server_object_fixture.h"
#include "tests/net/tls_test_support.h"
#include "tests/support/variant_values.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;

// The one server object is held twice: server_ calls it through the function table, dispatch_ by
// name as a script would. A test can therefore write by one route and read back by the other,
// which shows that both reach the same stored value.
class TlsPropertiesTest : public test::ServerObjectFixture<IOndrelObj2> {
 protected:
  // The IID must be that of the template argument: the base fetches the object through an untyped
  // pointer, so the compiler would not notice a mismatch.
  TlsPropertiesTest() : ServerObjectFixture(IID_IOndrelObj2) {}

  void SetUp() override {
    ASSERT_TRUE(files_.IsReady());
    ServerObjectFixture::SetUp();
    // An ASSERT inside the base SetUp returns only from that function, so without this check the
    // next line would use a null server_.
    if (HasFatalFailure()) return;
    dispatch_ = server_.As<IDispatch>(IID_IDispatch);
    ASSERT_TRUE(dispatch_);
    // No test here connects a client, so none needs to learn which port was used.
    ASSERT_EQ(server_->put_Port(0), S_OK);
  }

  void TearDown() override {
    // GoogleTest runs TearDown even after a failed SetUp, when server_ may still be null.
    if (server_) (void)server_->Stop();
    // dispatch_ holds a reference of its own. It has to go before the base TearDown, which expects
    // the component's object count to be 0 once server_ is reset.
    dispatch_ = nullptr;
    ServerObjectFixture::TearDown();
  }

  // A number property read by name, as a script host reads it; -999 when it fails.
  static LONG NumberByName(IDispatch& dispatch, const char16_t* name) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    if (FAILED(test::InvokeByName(&dispatch, name, DISPATCH_PROPERTYGET, &none, &result))) {
      return -999;
    }
    // -998 marks a call that succeeded with a type other than VT_I2, so a failed test tells it
    // apart from the -999 of a failed call.
    const LONG value = result.vt == VT_I2 ? result.iVal : -998;
    (void)VariantClear(&result);
    return value;
  }
  HRESULT PutByName(const char16_t* name, VARIANT value) {
    // IDispatch expects the new value of a property put as an argument named DISPID_PROPERTYPUT,
    // hence one argument and one named argument.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    return test::InvokeByName(dispatch_.Get(), name, DISPATCH_PROPERTYPUT, &put, nullptr);
  }

  // Both puts must succeed even for a file that does not exist: a bad path shows up only in Start.
  void UseFiles(const char* certificate, const char* key) {
    const BString certificateText = BString::FromUtf8(files_.Path(certificate));
    const BString keyText = BString::FromUtf8(files_.Path(key));
    ASSERT_EQ(server_->put_TlsCertificateFile(certificateText.Get()), S_OK);
    ASSERT_EQ(server_->put_TlsKeyFile(keyText.Get()), S_OK);
  }

  // Start's status, its result, and the error information it left (taken).
  struct StartOutcome {
    HRESULT status = E_UNEXPECTED;
    // Kept apart from status because Start can succeed without listening, the case StartOnFreePort
    // retries on.
    bool isListening = false;
    std::optional<std::string> error;
  };
  StartOutcome Start() {
    StartOutcome outcome;
    VARIANT_BOOL listening = VARIANT_FALSE;
    outcome.status = server_->Start(&listening);
    outcome.isListening = listening == VARIANT_TRUE;
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so the message of one
    // failed Start cannot be mistaken for that of the next. With none set it returns S_FALSE and
    // error stays empty.
    if (GetErrorInfo(0, info.Put()) == S_OK) {
      BString text;
      EXPECT_EQ(info->GetDescription(text.Put()), S_OK);
      outcome.error = text.Utf8();
    }
    return outcome;
  }
  SHORT TlsReady() {
    // Starts at -1 so that a getter that leaves it unwritten matches neither 0 nor 1.
    SHORT ready = -1;
    EXPECT_EQ(server_->get_TlsReady(&ready), S_OK);
    return ready;
  }

  net::test::TlsFiles files_;
  ComPtr<IDispatch> dispatch_;
};

TEST_F(TlsPropertiesTest, DefaultsKeepTlsOff) {
  EXPECT_EQ(NumberByName(*dispatch_, u"TlsMode"), 0);
  EXPECT_EQ(NumberByName(*dispatch_, u"TlsMinimumVersion"), 12);
  // Written in lower case to show that the lookup by name ignores case.
  EXPECT_EQ(NumberByName(*dispatch_, u"tlsrequiresessionreuse"), 1);
  EXPECT_EQ(NumberByName(*dispatch_, u"TlsReady"), 0);
  BString text;
  EXPECT_EQ(server_->get_TlsCertificateFile(text.Put()), S_OK);
  EXPECT_EQ(text.Utf8(), "");
  EXPECT_EQ(server_->get_TlsKeyFile(text.Put()), S_OK);
  EXPECT_EQ(text.Utf8(), "");
  EXPECT_EQ(server_->get_TlsMode(nullptr), E_POINTER);
  EXPECT_EQ(server_->get_TlsReady(nullptr), E_POINTER);
  // TlsReady has no put, by name or otherwise.
  EXPECT_FALSE(SUCCEEDED(PutByName(u"TlsReady", test::Long(1))));
}

// Refused values follow a kept one that is not the default. TlsMode goes to 3, then 4 and -1 must
// leave 3; a refusal that reset it to 0 would fail. Likewise TlsMinimumVersion goes to 13 and must
// still be 13 after 11 and 1.
TEST_F(TlsPropertiesTest, ModeAndVersionRefuseValuesOutsideTheirRange) {
  struct Case {
    const char16_t* name;
    // Must be the setter of the property in name, since the loop writes through put and reads back
    // by name.
    HRESULT (IOndrelObj2::*put)(SHORT);
    SHORT value;
    bool isKept;
  };
  const Case kCases[] = {
      {u"TlsMode", &IOndrelObj2::put_TlsMode, 3, true},
      {u"TlsMode", &IOndrelObj2::put_TlsMode, 4, false},
      {u"TlsMode", &IOndrelObj2::put_TlsMode, -1, false},
      {u"TlsMode", &IOndrelObj2::put_TlsMode, 0, true},
      {u"TlsMinimumVersion", &IOndrelObj2::put_TlsMinimumVersion, 13, true},
      {u"TlsMinimumVersion", &IOndrelObj2::put_TlsMinimumVersion, 11, false},
      {u"TlsMinimumVersion", &IOndrelObj2::put_TlsMinimumVersion, 1, false},
      {u"TlsMinimumVersion", &IOndrelObj2::put_TlsMinimumVersion, 12, true},
      {u"TlsRequireSessionReuse", &IOndrelObj2::put_TlsRequireSessionReuse, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.value));
    const LONG before = NumberByName(*dispatch_, c.name);
    EXPECT_EQ(((*server_).*c.put)(c.value), c.isKept ? S_OK : E_INVALIDARG);
    EXPECT_EQ(NumberByName(*dispatch_, c.name), c.isKept ? c.value : before);
    // By name the refusal is the call's failure, and the value stays too.
    EXPECT_EQ(SUCCEEDED(PutByName(c.name, test::Long(c.value))), c.isKept);
    EXPECT_EQ(NumberByName(*dispatch_, c.name), c.isKept ? c.value : before);
  }
  // The last row left 0 here, so reading 1 proves that -7 was stored as 1 and is not just the
  // default showing.
  EXPECT_EQ(server_->put_TlsRequireSessionReuse(-7), S_OK);
  EXPECT_EQ(NumberByName(*dispatch_, u"TlsRequireSessionReuse"), 1) << "any non-zero value keeps 1";
}

// One server object goes through all rows, so the last one also shows that four failed starts do
// not keep a later one from succeeding. The matching pair stays last because it leaves the server
// listening; TearDown stops it.
TEST_F(TlsPropertiesTest, StartLoadsTheFilesOrFailsWithTheReason) {
  struct Case {
    const char* name;
    const char* certificate;
    const char* key;
    const char* errorPart;  // nullptr: Start succeeds
    const char* namedFile;  // the file the message names
  };
  constexpr Case kCases[] = {
      {"missing certificate", "none.pem", "server.key", "certificate file", "none.pem"},
      {"missing key", "server.pem", "none.key", "key file", "none.key"},
      {"key of another certificate", "server.pem", "self.key", "does not belong to the certificate",
       "self.key"},
      {"not a certificate", "garbage.pem", "server.key", "certificate file", "garbage.pem"},
      {"a matching pair", "server.pem", "server.key", nullptr, nullptr},
  };
  // Without this the mode would be 0, Start would read no file and the failing rows would succeed.
  ASSERT_EQ(server_->put_TlsMode(1), S_OK);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UseFiles(c.certificate, c.key);
    const StartOutcome outcome = Start();
    SHORT status = -1;
    ASSERT_EQ(server_->get_Status(&status), S_OK);
    if (c.errorPart == nullptr) {
      EXPECT_EQ(outcome.status, S_OK);
      EXPECT_TRUE(outcome.isListening);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(TlsReady(), 1);
      continue;
    }
    EXPECT_EQ(outcome.status, E_FAIL);
    EXPECT_FALSE(outcome.isListening);
    EXPECT_EQ(status, 0) << "nothing listens";
    EXPECT_EQ(TlsReady(), 0);
    ASSERT_TRUE(outcome.error.has_value());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(outcome.error->rfind("Cannot start: TLS ", 0), 0u) << *outcome.error;
    EXPECT_NE(outcome.error->find(c.errorPart), std::string::npos) << *outcome.error;
    EXPECT_NE(outcome.error->find(files_.Path(c.namedFile)), std::string::npos)
        << "the message names the file: " << *outcome.error;
  }
}

// The mode is left at its default. The same missing names make Start fail in mode 1, so success
// here shows that they were not needed.
TEST_F(TlsPropertiesTest, TlsModeZeroReadsNoFile) {
  UseFiles("none.pem", "none.key");
  const StartOutcome outcome = Start();
  EXPECT_EQ(outcome.status, S_OK);
  EXPECT_TRUE(outcome.isListening);
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_EQ(TlsReady(), 0);
}

TEST_F(TlsPropertiesTest, TheUserObjectAnswersIFtpUser2) {
  ComPtr<IFtpUser> user;
  ASSERT_EQ(CreateFtpUserInstance(ComponentModuleCounter(), nullptr, IID_IFtpUser, user.PutVoid()),
            S_OK);
  ComPtr<IFtpUser2> extended = user.As<IFtpUser2>(IID_IFtpUser2);
  ASSERT_TRUE(extended);
  SHORT protection = -1;
  EXPECT_EQ(extended->get_Protected(&protection), S_OK);
  EXPECT_EQ(protection, 0) << "a user object without a connection is not protected";
  EXPECT_EQ(extended->get_Protected(nullptr), E_POINTER);
  const ComPtr<IDispatch> dispatch = user.As<IDispatch>(IID_IDispatch);
  ASSERT_TRUE(dispatch);
  EXPECT_EQ(NumberByName(*dispatch, u"Protected"), 0);
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Protected")};
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  // Callers may store a DISPID instead of looking it up, so a changed number would break them even
  // while calls by name still worked.
  EXPECT_EQ(id, 19);
  // The base interface and IDispatch are the same object as the extension.
  ComPtr<IUnknown> fromBase = user.As<IUnknown>(IID_IUnknown);
  ComPtr<IUnknown> fromExtended = extended.As<IUnknown>(IID_IUnknown);
  // COM guarantees equal pointers for one object only when both are asked for as IUnknown;
  // pointers to its other interfaces may differ.
  EXPECT_EQ(fromBase.Get(), fromExtended.Get());
}

}  // namespace
}  // namespace ondrel::automation
