// tests/automation/users_test.cpp: the users collection over three fake connections in the
// thread's live list: Count, Item by position (numbers and numeric text, refusals), Index
// as earlier users leave, _NewEnum's snapshot outliving a departure, and the collection
// driven by name the way a script host walks it; then the same with a real engine and
// three loopback clients, where the user objects find the connections the engine made.
#include "automation/users.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automation/command_wiring.h"
#include "automation/component_module.h"
#include "automation/event_source.h"
#include "automation/ftp_user.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "protocol/ftp_connection.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
#include "tests/automation/fake_live_connection.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;
using test::FakeLiveConnection;

VARIANT Number(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Three clients, connected in order.
class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateUsersInstance(ComponentModuleCounter(), nullptr, IID_IUsers, users_.PutVoid()),
              S_OK);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(CreateFtpUserInstance(ComponentModuleCounter(), nullptr, IID_IFtpUser,
                                      user_[i].PutVoid()),
                S_OK);
      connection_[i] = std::make_unique<FakeLiveConnection>(user_[i].Get());
    }
  }
  void TearDown() override {
    for (auto& connection : connection_) connection.reset();
    EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
  }

  // The user at id through Item, or null when Item refuses (code in *hr).
  IDispatch* ItemAt(const VARIANT& id, HRESULT* hr) {
    VARIANT result;
    VariantInit(&result);
    *hr = users_->get_Item(id, &result);
    if (FAILED(*hr)) {
      EXPECT_EQ(result.vt, VT_EMPTY);
      return nullptr;
    }
    EXPECT_EQ(result.vt, VT_DISPATCH);
    IDispatch* user = result.pdispVal;
    VariantClear(&result);  // the list's entries keep the user alive
    return user;
  }
  IDispatch* Dispatch(int i) { return user_[i].Get(); }

  ComPtr<IUsers> users_;
  ComPtr<IFtpUser> user_[3];
  std::unique_ptr<FakeLiveConnection> connection_[3];
};

TEST_F(UsersTest, CountsEveryListedUser) {
  SHORT count = 0;
  ASSERT_EQ(users_->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  connection_[1]->Leave();
  ASSERT_EQ(users_->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(users_->get_Count(nullptr), E_POINTER);
}

TEST_F(UsersTest, ItemFindsAUserByZeroBasedPosition) {
  BString one = BString::FromUtf8("1");
  BString spaced = BString::FromUtf8(" 2 ");
  BString name = BString::FromUtf8("bob");
  auto text = [](const BString& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = s.Get();
    return v;
  };
  SHORT two = 2;
  VARIANT shortByReference;
  VariantInit(&shortByReference);
  shortByReference.vt = VT_BYREF | VT_I2;
  shortByReference.piVal = &two;
  VARIANT empty;
  VariantInit(&empty);

  const struct {
    const char* name;
    VARIANT id;
    int expected;  // the user's number, or -1: refused with E_INVALIDARG
  } kCases[] = {
      {"first", Number(0), 0},
      {"last", Number(2), 2},
      {"text that reads as a number", text(one), 1},
      {"text with blanks", text(spaced), 2},
      {"16-bit number by reference", shortByReference, 2},
      {"empty reads as 0", empty, 0},
      {"one past the end", Number(3), -1},
      {"negative", Number(-1), -1},
      {"a user's name", text(name), -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = S_OK;
    IDispatch* user = ItemAt(c.id, &hr);
    if (c.expected < 0) {
      EXPECT_EQ(hr, E_INVALIDARG);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(user, Dispatch(c.expected));
    }
  }
  EXPECT_EQ(users_->get_Item(Number(0), nullptr), E_POINTER);
}

TEST_F(UsersTest, ItemHandsOutAReferenceOfTheCallersOwn) {
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(users_->get_Item(Number(0), &result), S_OK);
  IFtpUser* first = user_[0].Get();
  user_[0].Reset();
  connection_[0]->Leave();
  // The item's reference alone keeps the user.
  LONG seconds = -1;
  EXPECT_EQ(first->get_ConnectTime(&seconds), S_OK);
  EXPECT_EQ(seconds, 0);
  VariantClear(&result);
}

TEST_F(UsersTest, IndexFollowsEarlierDepartures) {
  SHORT index = -1;
  ASSERT_EQ(user_[1]->get_Index(&index), S_OK);
  EXPECT_EQ(index, 1);
  connection_[0]->Leave();
  ASSERT_EQ(user_[1]->get_Index(&index), S_OK);
  EXPECT_EQ(index, 0);
  HRESULT hr = S_OK;
  EXPECT_EQ(ItemAt(Number(index), &hr), Dispatch(1));
  index = 42;
  ASSERT_EQ(user_[0]->get_Index(&index), S_OK);  // gone: left unset
  EXPECT_EQ(index, 42);
}

TEST_F(UsersTest, EnumerationIsASnapshot) {
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(users_->get__NewEnum(unknown.Put()), S_OK);
  ComPtr<IEnumVARIANT> enumerator = unknown.As<IEnumVARIANT>(IID_IEnumVARIANT);
  ASSERT_TRUE(enumerator);

  // The first client leaves and the host lets go of it; a fourth arrives.
  IFtpUser* first = user_[0].Get();
  user_[0].Reset();
  connection_[0]->Leave();
  ComPtr<IFtpUser> fourth;
  ASSERT_EQ(
      CreateFtpUserInstance(ComponentModuleCounter(), nullptr, IID_IFtpUser, fourth.PutVoid()),
      S_OK);
  FakeLiveConnection fourthConnection(fourth.Get());

  VARIANT items[4];
  ULONG fetched = 0;
  EXPECT_EQ(enumerator->Next(4, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  for (ULONG i = 0; i < fetched; ++i) EXPECT_EQ(items[i].vt, VT_DISPATCH);
  EXPECT_EQ(items[0].pdispVal, static_cast<IDispatch*>(first));
  EXPECT_EQ(items[1].pdispVal, Dispatch(1));
  EXPECT_EQ(items[2].pdispVal, Dispatch(2));
  // The departed user is still a working object.
  LONG sent = -1;
  EXPECT_EQ(first->get_BytesSent(&sent), S_OK);
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&items[i]);
  EXPECT_EQ(users_->get__NewEnum(nullptr), E_POINTER);
}

TEST_F(UsersTest, UsersGoWithTheLastReferenceOnThem) {
  const long before = ComponentModuleCounter().Objects();
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(users_->get__NewEnum(unknown.Put()), S_OK);
  for (int i = 0; i < 3; ++i) {
    user_[i].Reset();
    connection_[i]->Leave();
  }
  // Three users with their folder collections, held by the enumerator alone.
  EXPECT_EQ(ComponentModuleCounter().Objects(), before + 1);
  unknown.Reset();
  EXPECT_EQ(ComponentModuleCounter().Objects(), before - 6);
}

TEST_F(UsersTest, AScriptHostWalksTheCollectionByName) {
  auto dispId = [&](const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(users_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
  };
  const WORD get = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(users_->Invoke(dispId(u"Count"), IID_NULL, 0, get, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I2);
  EXPECT_EQ(result.iVal, 3);

  // Users(1): the default member.
  VARIANT id = Number(1);
  DISPPARAMS oneArgument{&id, nullptr, 1, 0};
  ASSERT_EQ(users_->Invoke(DISPID_VALUE, IID_NULL, 0, get, &oneArgument, &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, Dispatch(1));
  VariantClear(&result);

  // For Each asks for DISPID_NEWENUM.
  ASSERT_EQ(users_->Invoke(DISPID_NEWENUM, IID_NULL, 0, get, &none, &result, nullptr, nullptr),
            S_OK);
  ASSERT_TRUE(result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH);
  ComPtr<IEnumVARIANT> enumerator;
  ASSERT_EQ(result.punkVal->QueryInterface(IID_IEnumVARIANT, enumerator.PutVoid()), S_OK);
  VariantClear(&result);
  ULONG fetched = 0;
  VARIANT item;
  ASSERT_EQ(enumerator->Skip(2), S_OK);
  ASSERT_EQ(enumerator->Next(1, &item, &fetched), S_OK);
  EXPECT_EQ(item.pdispVal, Dispatch(2));
  VariantClear(&item);
}

// A listening engine whose user objects and users collection are the component's own.
class UsersOverLoopbackTest : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = 5000;

  void SetUp() override {
    registered_ = CoRegisterModuleClassObjects(&GetComponentClassObject);
    ASSERT_TRUE(SUCCEEDED(registered_));
    // The engine makes its users through the runtime, which asks the first module that
    // announced the class; a copy of the component loaded from disk by an earlier test
    // of this process keeps a live list of its own.
    ComPtr<IFtpUser> probe;
    ASSERT_EQ(CoCreateInstance(CLSID_CFtpUser, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpUser,
                               probe.PutVoid()),
              S_OK);
    SHORT index = -1;
    {
      FakeLiveConnection listed(probe.Get());
      ASSERT_EQ(probe->get_Index(&index), S_OK);
    }
    if (index != 0) {
      GTEST_SKIP() << "another copy of the component answers for its classes in this process";
    }
    socketsAtStart_ = winsock::OpenSocketCount();
    windowsAtStart_ = msgloop::LiveWindowCount();
    engine_ = std::make_unique<server::ServerEngine>(&events_, &automation::ComponentConnectionMaker());
    engine_->Port = 0;
    ASSERT_TRUE(engine_->Start());
    ASSERT_TRUE(engine_->users);
  }
  void TearDown() override {
    if (engine_) {
      engine_.reset();
      (void)msgloop::PumpMessages(0);
      EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
      EXPECT_EQ(winsock::OpenSocketCount(), socketsAtStart_);
      EXPECT_EQ(msgloop::LiveWindowCount(), windowsAtStart_);
    }
    if (registered_ == S_OK) {
      (void)CoRevokeModuleClassObjects(&GetComponentClassObject);
    }
  }

  // A client that has read the greeting.
  test::LoopbackPeer Connect() {
    test::LoopbackPeer peer = test::LoopbackPeer::Connect(engine_->ListeningPort(), kWaitMs);
    EXPECT_TRUE(peer.IsOpen());
    EXPECT_EQ(ReadLine(peer), "220 Kestova (Ondrel COM Object) server ready.\r\n");
    return peer;
  }
  // Pumps the loop until the peer has a whole line; "" on time-out.
  static std::string ReadLine(test::LoopbackPeer& peer) {
    std::string line;
    (void)PumpUntil(
        [&] {
          line += peer.ReadSome(0);
          return line.find("\r\n") != std::string::npos || peer.SawEndOfStream();
        },
        kWaitMs);
    return line;
  }
  ComPtr<IFtpUser> UserAt(LONG id) {
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(engine_->users->get_Item(Number(id), &result), S_OK);
    ComPtr<IFtpUser> user;
    if (result.vt == VT_DISPATCH)
      (void)result.pdispVal->QueryInterface(IID_IFtpUser, user.PutVoid());
    VariantClear(&result);
    return user;
  }
  SHORT Count() {
    SHORT count = -1;
    EXPECT_EQ(engine_->users->get_Count(&count), S_OK);
    return count;
  }

  EventSource events_;
  std::unique_ptr<server::ServerEngine> engine_;

 private:
  HRESULT registered_ = E_FAIL;
  int socketsAtStart_ = 0;
  std::size_t windowsAtStart_ = 0;
};

TEST_F(UsersOverLoopbackTest, UsersFollowTheClientsOfTheEngine) {
  test::LoopbackPeer clients[3] = {Connect(), Connect(), Connect()};
  ASSERT_EQ(Count(), 3);
  ComPtr<IFtpUser> users[3] = {UserAt(0), UserAt(1), UserAt(2)};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(users[i]);
    EXPECT_EQ(users[i].Get(), server::LiveConnectionList::Current().At(i + 1)->user);
  }
  ComPtr<IUnknown> snapshot;
  ASSERT_EQ(engine_->users->get__NewEnum(snapshot.Put()), S_OK);

  // SendText reaches the second client, and only it.
  ASSERT_EQ(users[1]->SendText(BString::FromUtf8("hello").Get()), S_OK);
  EXPECT_EQ(ReadLine(clients[1]), "hello\r\n");
  EXPECT_EQ(clients[0].ReadSome(0), "");

  // Kill closes the first client without a word; the others move up.
  ASSERT_EQ(users[0]->Kill(), S_OK);
  std::string received;
  EXPECT_TRUE(PumpUntil(
      [&] { return received += clients[0].ReadSome(0), clients[0].SawEndOfStream(); }, kWaitMs));
  EXPECT_EQ(received, "");
  EXPECT_EQ(Count(), 2);
  SHORT index = -1;
  ASSERT_EQ(users[1]->get_Index(&index), S_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(UserAt(0).Get(), users[1].Get());
  // The departed user is plain storage now; the snapshot still yields it first.
  ASSERT_EQ(users[0]->SendText(BString::FromUtf8("late").Get()), S_OK);
  ComPtr<IEnumVARIANT> enumerator = snapshot.As<IEnumVARIANT>(IID_IEnumVARIANT);
  VARIANT first;
  ASSERT_EQ(enumerator->Next(1, &first, nullptr), S_OK);
  EXPECT_EQ(first.pdispVal, static_cast<IDispatch*>(users[0].Get()));
  VariantClear(&first);

  // The client's own QUIT-less close takes it out of the list too.
  clients[2].Close();
  EXPECT_TRUE(
      PumpUntil([&] { return server::LiveConnectionList::Current().Count() == 1; }, kWaitMs));
  EXPECT_EQ(Count(), 1);
  engine_->Stop();
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace ondrel::automation
