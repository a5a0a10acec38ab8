// tests/automation/listen_properties_test.cpp: the extension properties of IOndrelObj2
// after SharePort: Extensions, ListenAddress, PassivePortMin, PassivePortMax and the
// read-only ListeningPort. Their defaults, rules and round trips through the function
// table and by name through IDispatch, and what Start makes of them: port 0 and the port
// it got, a listen address that cannot be bound, an inverted passive range, and the
// extension words known or not. Each test ends with no connection, socket, window, timer
// or component object left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "automation/ftp_server.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/text_convert.h"
#include "platform/winsock/winsock.h"
#include "tests/automation/notify_recorder.h"
#include "tests/automation/server_host_support.h"
#include "tests/automation/server_object_fixture.h"
#include "tests/support/address_probe.h"
#include "tests/support/line_client.h"
#include "tests/support/variant_values.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;
using test::LineClient;

// Sets the properties of a real server object through its typed interface and by name, then starts
// it and talks to it over loopback with a LineClient. The fixture's base supplies server_, SetUp
// adds dispatch_ as a second interface on the same object, and small helpers turn out parameters
// into plain return values. Tests that start the server set Port to 0 and ask ListeningPort for
// the result, so they need no particular port to be free. Whoever starts the server successfully
// also stops it before the test ends.
constexpr char kGreeting[] = "220 Kestova (Ondrel COM Object) server ready.\r\n";

class ListenPropertiesTest : public test::ServerObjectFixture<IOndrelObj2> {
 protected:
  ListenPropertiesTest() : ServerObjectFixture(IID_IOndrelObj2) {}

  void SetUp() override {
    ServerObjectFixture::SetUp();
    // A fatal failure in the base's SetUp only returns from that function, so without this check
    // server_ would be used although it may not exist.
    if (HasFatalFailure()) return;
    dispatch_ = server_.As<IDispatch>(IID_IDispatch);
    ASSERT_TRUE(dispatch_);
  }

  void TearDown() override {
    // While dispatch_ holds its reference the server object cannot be destroyed, so it is dropped
    // before the base tears down.
    dispatch_ = nullptr;
    ServerObjectFixture::TearDown();
  }

  // A property read by name, as a script host reads it.
  VARIANT GetByName(const char16_t* name, HRESULT* status) {
    // The caller owns what is returned and has to clear it if it holds a string, but should read
    // it only after checking status.
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    *status = test::InvokeByName(dispatch_.Get(), name, DISPATCH_PROPERTYGET, &none, &result);
    return result;
  }
  // A property written by name; value is borrowed.
  HRESULT PutByName(const char16_t* name, VARIANT value) {
    // The name that marks the argument as a property's new value; Invoke expects it for a put.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&value, &named, 1, 1};
    return test::InvokeByName(dispatch_.Get(), name, DISPATCH_PROPERTYPUT, &put, nullptr);
  }

  bool Start() {
    VARIANT_BOOL listening = VARIANT_FALSE;
    // Being unable to listen is not a failed call: Start still answers S_OK and reports it in its
    // out value, which is what this helper returns.
    EXPECT_EQ(server_->Start(&listening), S_OK);
    return listening == VARIANT_TRUE;
  }
  LONG ListeningPort() {
    // Preset to -1 so that a 0, the answer while not listening, has to come from the getter.
    LONG port = -1;
    EXPECT_EQ(server_->get_ListeningPort(&port), S_OK);
    return port;
  }
  SHORT Status() {
    SHORT status = -1;
    EXPECT_EQ(server_->get_Status(&status), S_OK);
    return status;
  }

  ComPtr<IDispatch> dispatch_;
};

TEST_F(ListenPropertiesTest, EachStartsAtTheValueThatKeepsTheServerAsItWas) {
  SHORT extensions = -1;
  EXPECT_EQ(server_->get_Extensions(&extensions), S_OK);
  EXPECT_EQ(extensions, 0);
  BString address;
  EXPECT_EQ(server_->get_ListenAddress(address.Put()), S_OK);
  EXPECT_EQ(address.Utf8(), "");
  LONG low = -1;
  LONG high = -1;
  EXPECT_EQ(server_->get_PassivePortMin(&low), S_OK);
  EXPECT_EQ(server_->get_PassivePortMax(&high), S_OK);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(ListeningPort(), 0);
  EXPECT_EQ(server_->get_Extensions(nullptr), E_POINTER);
  EXPECT_EQ(server_->get_ListenAddress(nullptr), E_POINTER);
  EXPECT_EQ(server_->get_PassivePortMin(nullptr), E_POINTER);
  EXPECT_EQ(server_->get_PassivePortMax(nullptr), E_POINTER);
  EXPECT_EQ(server_->get_ListeningPort(nullptr), E_POINTER);
}

TEST_F(ListenPropertiesTest, ExtensionsKeepsOneForAnyNonZeroValue) {
  struct Case {
    SHORT written;
    SHORT readBack;
  };
  // Every non-zero value collapses to 1: 7 reads back as 1, and so do -1 and the smallest SHORT.
  constexpr Case kCases[] = {{1, 1}, {0, 0}, {7, 1}, {-1, 1}, {-32768, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.written);
    ASSERT_EQ(server_->put_Extensions(c.written), S_OK);
    SHORT value = -5;
    ASSERT_EQ(server_->get_Extensions(&value), S_OK);
    EXPECT_EQ(value, c.readBack);
    // By name, with the number as scripts pass numbers.
    ASSERT_EQ(PutByName(u"extensions", test::Long(0)), S_OK);
    // The value was put back to 0 just before, so what is read next comes from this put and not
    // from the typed one above. The three spellings show that case does not matter.
    ASSERT_EQ(PutByName(u"Extensions", test::Long(c.written)), S_OK);
    HRESULT status = E_FAIL;
    const VARIANT got = GetByName(u"EXTENSIONS", &status);
    ASSERT_EQ(status, S_OK);
    // Written as a LONG, the property still comes back in its own type, VT_I2.
    ASSERT_EQ(got.vt, VT_I2);
    EXPECT_EQ(got.iVal, c.readBack);
  }
}

TEST_F(ListenPropertiesTest, APassivePortOutside0To65535IsRefusedAndChangesNothing) {
  struct Case {
    LONG written;
    bool isKept;
  };
  // Both ends of the range and their neighbours outside it: 0 and 65535 are kept, -1 and 65536 are
  // refused.
  constexpr Case kCases[] = {{0, true},   {1, true},      {65535, true},
                             {-1, false}, {65536, false}, {2147483647, false}};
  using Put = HRESULT (IOndrelObj2::*)(LONG);
  using Get = HRESULT (IOndrelObj2::*)(LONG*);
  // One end of the passive range, so that both properties go through the same cases.
  struct End {
    const char16_t* name;
    Put put;
    Get get;
  };
  const End ends[] = {
      {u"PassivePortMin", &IOndrelObj2::put_PassivePortMin, &IOndrelObj2::get_PassivePortMin},
      {u"PassivePortMax", &IOndrelObj2::put_PassivePortMax, &IOndrelObj2::get_PassivePortMax}};
  for (const End& end : ends) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::to_string(c.written));
      // A known valid value to fall back on: after a refused 65536 the getter must still answer
      // 4000, while an accepted 65535 replaces it.
      ASSERT_EQ(((*server_).*end.put)(4000), S_OK);
      EXPECT_EQ(((*server_).*end.put)(c.written), c.isKept ? S_OK : E_INVALIDARG);
      LONG value = -5;
      ASSERT_EQ(((*server_).*end.get)(&value), S_OK);
      EXPECT_EQ(value, c.isKept ? c.written : 4000);
      // By name the refusal is the call's failure, and the value stays too.
      ASSERT_EQ(((*server_).*end.put)(4000), S_OK);
      // Only success or failure is compared, so the exact code of a refusal by name is left open.
      EXPECT_EQ(SUCCEEDED(PutByName(end.name, test::Long(c.written))), c.isKept);
      HRESULT status = E_FAIL;
      const VARIANT got = GetByName(end.name, &status);
      ASSERT_EQ(status, S_OK);
      ASSERT_EQ(got.vt, VT_I4);
      EXPECT_EQ(got.lVal, c.isKept ? c.written : 4000);
    }
  }
}

TEST_F(ListenPropertiesTest, ListenAddressKeepsItsTextAndNullIsEmpty) {
  const BString loopback = BString::FromUtf8("127.0.0.1");
  ASSERT_EQ(server_->put_ListenAddress(loopback.Get()), S_OK);
  BString got;
  ASSERT_EQ(server_->get_ListenAddress(got.Put()), S_OK);
  EXPECT_EQ(got.Utf8(), "127.0.0.1");
  // Null clears the address that was set above instead of being refused.
  ASSERT_EQ(server_->put_ListenAddress(nullptr), S_OK);
  ASSERT_EQ(server_->get_ListenAddress(got.Put()), S_OK);
  EXPECT_EQ(got.Utf8(), "");
  // Longer than the field: of 300 characters the first 259 are kept, and the setter still answers
  // S_OK. The text is not checked as an address at this point.
  const BString tooLong = BString::FromUtf8(std::string(300, '1'));
  ASSERT_EQ(server_->put_ListenAddress(tooLong.Get()), S_OK);
  ASSERT_EQ(server_->get_ListenAddress(got.Put()), S_OK);
  EXPECT_EQ(got.Utf8(), std::string(259, '1'));
  // By name.
  const BString v6 = BString::FromUtf8("::1");
  ASSERT_EQ(PutByName(u"ListenAddress", test::Text(v6)), S_OK);
  HRESULT status = E_FAIL;
  VARIANT byName = GetByName(u"listenaddress", &status);
  ASSERT_EQ(status, S_OK);
  ASSERT_EQ(byName.vt, VT_BSTR);
  EXPECT_EQ(com::BstrToUtf8(byName.bstrVal), "::1");
  VariantClear(&byName);
}

TEST_F(ListenPropertiesTest, ListeningPortIsTheSystemsChoiceForPortZeroAndCannotBeSet) {
  ASSERT_EQ(server_->put_Port(0), S_OK);
  const BString loopback = BString::FromUtf8("127.0.0.1");
  ASSERT_EQ(server_->put_ListenAddress(loopback.Get()), S_OK);
  ASSERT_TRUE(Start());
  const LONG port = ListeningPort();
  // Any valid port will do, since the system picks it; 0 would mean that the server is not
  // listening.
  ASSERT_GT(port, 0);
  ASSERT_LE(port, 65535);
  SHORT kept = -1;
  ASSERT_EQ(server_->get_Port(&kept), S_OK);
  EXPECT_EQ(kept, 0);  // the property keeps what the host set
  HRESULT status = E_FAIL;
  const VARIANT byName = GetByName(u"ListeningPort", &status);
  ASSERT_EQ(status, S_OK);
  ASSERT_EQ(byName.vt, VT_I4);
  EXPECT_EQ(byName.lVal, port);
  // The property has no setter, so a put by name must fail.
  EXPECT_TRUE(FAILED(PutByName(u"ListeningPort", test::Long(21))));
  {
    // The inner block closes this client before the server is stopped.
    LineClient client(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(client.IsOpen());
    EXPECT_EQ(client.ReadLine(), kGreeting);
  }
  EXPECT_FALSE(test::ConnectsTo("127.0.0.2", static_cast<std::uint16_t>(port)));
  ASSERT_EQ(server_->Stop(), S_OK);
  EXPECT_EQ(ListeningPort(), 0);
}

TEST_F(ListenPropertiesTest, StartAnswersFalseForAnAddressItCannotBindOrAnInvertedRange) {
  ASSERT_EQ(server_->put_Port(0), S_OK);
  // A host name, an address with a part above 255, and a well-formed address from a block reserved
  // for documentation, which this machine should not have. The setter takes all three; only Start
  // turns them down.
  for (const char* text : {"localhost", "127.0.0.300", "192.0.2.7"}) {
    SCOPED_TRACE(text);
    const BString address = BString::FromUtf8(text);
    ASSERT_EQ(server_->put_ListenAddress(address.Get()), S_OK);
    EXPECT_FALSE(Start());
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(ListeningPort(), 0);
  }
  // The address is cleared first, so that the inverted range is the only reason left for Start to
  // answer false.
  ASSERT_EQ(server_->put_ListenAddress(nullptr), S_OK);
  ASSERT_EQ(server_->put_PassivePortMin(50001), S_OK);
  // Each setter checks only its own value, so 50001 to 50000 can be stored and is judged when the
  // server starts.
  ASSERT_EQ(server_->put_PassivePortMax(50000), S_OK);
  EXPECT_FALSE(Start());
  EXPECT_EQ(Status(), 0);
  // Equal ends are a valid range of one port, so the same object now starts despite the earlier
  // failures.
  ASSERT_EQ(server_->put_PassivePortMax(50001), S_OK);
  EXPECT_TRUE(Start());
  EXPECT_EQ(Status(), 1);
  ASSERT_EQ(server_->Stop(), S_OK);
}

TEST_F(ListenPropertiesTest, ExtensionWordsAreTheServersOwnOnlyWhileExtensionsIsOne) {
  // XCWD is an alias of CWD among the extensions: without them an unknown command that
  // the host hears of. The root is the default, the file system's root.
  ComPtr<test::NotifyRecorder> host;
  ASSERT_EQ(com::MakeObject(test::HostObjectCounter(), &host), S_OK);
  // From here on the recorder notes the server's events by name, which is what unrecognized
  // counts.
  ASSERT_EQ(server_->put_NotificationObject(host.Get()), S_OK);
  ASSERT_EQ(server_->put_Port(0), S_OK);
  ASSERT_TRUE(Start());
  {
    LineClient client(static_cast<std::uint16_t>(ListeningPort()));
    ASSERT_EQ(client.ReadLine(), kGreeting);
    ASSERT_EQ(client.Command("USER anna"), "331 Password required for anna.\r\n");
    ASSERT_EQ(client.Command("PASS pw"), "230 User anna logged in.\r\n");
    const auto unrecognized = [&] {
      return std::count(host->events.begin(), host->events.end(), "UnrecognizedCommand");
    };
    EXPECT_EQ(client.Command("XCWD /tmp"), "500 'XCWD /tmp': command not understood.\r\n");
    EXPECT_EQ(unrecognized(), 1);
    // Switched while the client stays logged in, so the next command must follow the new value
    // without a restart.
    ASSERT_EQ(server_->put_Extensions(1), S_OK);  // read at every command
    EXPECT_EQ(client.Command("XCWD /tmp"), "250 CWD command successful.\r\n");
    // Still 1: a word the server handles itself is not reported to the host.
    EXPECT_EQ(unrecognized(), 1);
    ASSERT_EQ(server_->put_Extensions(0), S_OK);
    EXPECT_EQ(client.Command("XCWD /tmp"), "500 'XCWD /tmp': command not understood.\r\n");
    EXPECT_EQ(unrecognized(), 2);
  }
  ASSERT_EQ(server_->Stop(), S_OK);
  // The server has to let go of the recorder here, or it could outlive the local reference and
  // still exist when the test ends.
  ASSERT_EQ(server_->put_NotificationObject(nullptr), S_OK);
}

}  // namespace
}  // namespace ondrel::automation
