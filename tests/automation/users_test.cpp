// tests/automation/users_test.cpp: the users collection over three fake connections in the
// thread's live list: Count, Item by position (numbers and numeric text, refusals), Index
// as earlier users leave, _NewEnum's snapshot outliving a departure, and the collection
// driven by name the way a script host walks it.
#include "automation/users.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automation/component_module.h"
#include "automation/ftp_user.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "server/live_connection_list.h"
#include "tests/automation/fake_live_connection.h"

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
  ASSERT_EQ(CreateFtpUserInstance(ComponentModuleCounter(), nullptr, IID_IFtpUser,
                                  fourth.PutVoid()),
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

}  // namespace
}  // namespace ondrel::automation
