// tests/automation/named_arguments_test.cpp: the component's objects driven as a host that
// passes arguments by name drives them: every argument name of the type library answers
// its position, VirtualFolders.Add takes its arguments named in any order or mixed with
// positional ones and refuses wrong, repeated and missing ones, and the other members with
// arguments (ReplyString, Item, Remove, SendText, RealDirectory) take theirs by name.
// Every test ends with no object alive.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/component_module.h"
#include "automation/ftp_server.h"
#include "automation/ftp_user.h"
#include "automation/type_library.h"
#include "automation/virtual_folders.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "server/live_connection_list.h"
#include "tests/automation/fake_live_connection.h"
#include "tests/support/variant_values.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;
using test::Long;
using test::Text;

// ASCII upper case, so that the lookups below also show that case does not matter.
std::u16string Shouted(const char* name) {
  std::u16string text;
  for (const char* c = name; *c != '\0'; ++c) {
    text += static_cast<char16_t>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
  }
  return text;
}

TEST(NamedArguments, EveryArgumentOfTheLibraryAnswersItsPosition) {
  int membersWithArguments = 0;
  for (const com::InterfaceDescription* description : TypeLibrary().interfaces) {
    for (const com::MemberDescription& member : description->members) {
      SCOPED_TRACE(std::string(description->name) + "." + member.name);
      // The member, then its arguments last first; the retval stands in for an unknown name.
      std::vector<std::u16string> texts{Shouted(member.name)};
      std::vector<DISPID> expected{member.dispId};
      bool hasRetval = false;
      for (std::size_t i = member.parameterCount; i-- > 0;) {
        texts.push_back(Shouted(member.parameters[i].name));
        hasRetval = hasRetval || (member.parameters[i].flags & com::kParamRetval) != 0;
        expected.push_back((member.parameters[i].flags & com::kParamRetval) != 0
                               ? DISPID_UNKNOWN
                               : static_cast<DISPID>(i));
      }
      membersWithArguments += texts.size() > (hasRetval ? 2u : 1u) ? 1 : 0;
      std::vector<LPOLESTR> names;
      for (std::u16string& text : texts) names.push_back(text.data());
      std::vector<DISPID> ids(names.size(), 77);
      EXPECT_EQ(com::DispatchGetIDsOfNames(*description, IID_NULL, names.data(),
                                           static_cast<UINT>(names.size()), ids.data()),
                hasRetval ? DISP_E_UNKNOWNNAME : S_OK);
      EXPECT_EQ(ids, expected);
    }
  }
  // Server 10 (8 puts, ReplyString's get and put), its extension interface 15 (the same
  // and the puts of SharePort, Extensions, ListenAddress, PassivePortMin and
  // PassivePortMax), user 14 (12 puts, SendText, RealDirectory), the collections 4, the
  // folder 4 puts, the two event interfaces 31 (the notification interface's 15 and the
  // event interface's 16, SetFileTime included), the extended notification interface 16;
  // then the TLS puts of the server's extension interface 5 (TlsCertificateFile,
  // TlsKeyFile, TlsMode, TlsMinimumVersion, TlsRequireSessionReuse) and the user's
  // extension interface 14 (the user's, its Protected taking none).
  EXPECT_EQ(membersWithArguments, 94 + 5 + 14);
}

// One late-bound call as a host that names arguments makes it: the member and the argument
// names looked up together, then the named values first in rgvarg, the positional ones
// after them last first. A put's value comes last, named DISPID_PROPERTYPUT. The variants
// are borrowed: the test owns what they hold.
struct NamedCall {
  HRESULT namesStatus = E_FAIL;
  HRESULT status = E_FAIL;
  UINT argumentError = 12345;
  VARIANT result{};
};

NamedCall CallByName(IDispatch* target, const char16_t* member, WORD flags,
                     std::vector<VARIANT> positional,
                     std::vector<std::pair<const char16_t*, VARIANT>> named,
                     std::optional<VARIANT> putValue = std::nullopt) {
  std::vector<LPOLESTR> names{const_cast<LPOLESTR>(member)};
  for (const auto& argument : named) names.push_back(const_cast<LPOLESTR>(argument.first));
  std::vector<DISPID> ids(names.size(), 77);
  NamedCall call;
  call.namesStatus = target->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                           LOCALE_USER_DEFAULT, ids.data());
  std::vector<DISPID> namedIds(ids.begin() + 1, ids.end());
  std::vector<VARIANT> arguments;
  for (const auto& argument : named) arguments.push_back(argument.second);
  if (putValue.has_value()) {
    namedIds.push_back(DISPID_PROPERTYPUT);
    arguments.push_back(*putValue);
  }
  arguments.insert(arguments.end(), positional.rbegin(), positional.rend());
  DISPPARAMS params{arguments.data(), namedIds.data(), static_cast<UINT>(arguments.size()),
                    static_cast<UINT>(namedIds.size())};
  VariantInit(&call.result);
  call.status = target->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &call.result,
                               nullptr, &call.argumentError);
  return call;
}

std::optional<std::string> Read(IVirtualFolder* folder, HRESULT (IVirtualFolder::*get)(BSTR*)) {
  BString text;
  EXPECT_EQ((folder->*get)(text.Put()), S_OK);
  if (text.IsNull()) return std::nullopt;
  return text.Utf8();
}

class NamedArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server makes its collections through the runtime by class.
    ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&GetComponentClassObject)));
    ASSERT_EQ(CreateVirtualFoldersInstance(ComponentModuleCounter(), nullptr, IID_IDispatch,
                                           folders_.PutVoid()),
              S_OK);
  }
  void TearDown() override {
    folders_.Reset();
    EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
    EXPECT_EQ(ComponentModuleCounter().Objects(), 0);
    (void)CoRevokeModuleClassObjects(&GetComponentClassObject);
  }
  SHORT Count() {
    const NamedCall call = CallByName(folders_.Get(), u"Count", DISPATCH_PROPERTYGET, {}, {});
    EXPECT_EQ(call.status, S_OK);
    return call.result.iVal;
  }

  ComPtr<IDispatch> folders_;
};

TEST_F(NamedArgumentsTest, VirtualFoldersAddTakesItsArgumentsByName) {
  const BString data = BString::FromUtf8("Data");
  const BString other = BString::FromUtf8("Other");
  const BString root = BString::FromUtf8("/");
  const BString share = BString::FromUtf8("D:\\share");
  struct Folder {
    std::optional<std::string> name, source, destination;
  };
  struct Case {
    const char* name;
    std::vector<VARIANT> positional;
    std::vector<std::pair<const char16_t*, VARIANT>> named;
    HRESULT namesStatus;
    HRESULT status;
    std::optional<Folder> added;  // on success
    UINT argumentError = 12345;   // on failure
  };
  const Case cases[] = {
      {"all three named, last first",
       {},
       {{u"DestinationPath", Text(share)}, {u"SourcePath", Text(root)}, {u"Name", Text(data)}},
       S_OK,
       S_OK,
       Folder{"Data", "/", "D:\\share"}},
      {"the name by position, the destination by name",
       {Text(data)},
       {{u"destinationpath", Text(share)}},
       S_OK,
       S_OK,
       Folder{"Data", std::nullopt, "D:\\share"}},
      {"only the name, named", {}, {{u"NAME", Text(other)}}, S_OK, S_OK, Folder{"Other", {}, {}}},
      {"paths without the name",
       {},
       {{u"SourcePath", Text(root)}, {u"DestinationPath", Text(share)}},
       S_OK,
       DISP_E_PARAMNOTOPTIONAL,
       std::nullopt},
      {"an unknown name",
       {Text(data)},
       {{u"Target", Text(share)}},
       DISP_E_UNKNOWNNAME,
       DISP_E_PARAMNOTFOUND,
       std::nullopt,
       0},
      {"the result's name",
       {Text(data)},
       {{u"pVal", Text(share)}},
       DISP_E_UNKNOWNNAME,
       DISP_E_PARAMNOTFOUND,
       std::nullopt,
       0},
      {"the name given twice",
       {},
       {{u"Name", Text(data)}, {u"Name", Text(other)}},
       S_OK,
       DISP_E_PARAMNOTFOUND,
       std::nullopt,
       1},
      {"the name by position and by name",
       {Text(data)},
       {{u"Name", Text(other)}},
       S_OK,
       DISP_E_PARAMNOTFOUND,
       std::nullopt,
       0},
  };
  SHORT expectedCount = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NamedCall call = CallByName(folders_.Get(), u"Add", DISPATCH_METHOD, c.positional, c.named);
    EXPECT_EQ(call.namesStatus, c.namesStatus);
    ASSERT_EQ(call.status, c.status);
    if (!c.added.has_value()) {
      EXPECT_EQ(call.argumentError, c.argumentError);
      EXPECT_EQ(Count(), expectedCount);
      continue;
    }
    ASSERT_EQ(call.result.vt, VT_DISPATCH);
    ComPtr<IVirtualFolder> folder =
        ComPtr<IDispatch>::Adopt(call.result.pdispVal).As<IVirtualFolder>(IID_IVirtualFolder);
    ASSERT_TRUE(folder);
    EXPECT_EQ(Read(folder.Get(), &IVirtualFolder::get_Name), c.added->name);
    EXPECT_EQ(Read(folder.Get(), &IVirtualFolder::get_SourcePath), c.added->source);
    EXPECT_EQ(Read(folder.Get(), &IVirtualFolder::get_DestinationPath), c.added->destination);
    EXPECT_EQ(Count(), ++expectedCount);
  }
}

TEST_F(NamedArgumentsTest, CollectionMembersTakeTheIndexByName) {
  const BString first = BString::FromUtf8("First");
  const BString second = BString::FromUtf8("Second");
  for (const BString* name : {&first, &second}) {
    NamedCall add =
        CallByName(folders_.Get(), u"Add", DISPATCH_METHOD, {}, {{u"Name", Text(*name)}});
    ASSERT_EQ(add.status, S_OK);
    VariantClear(&add.result);
  }
  NamedCall item =
      CallByName(folders_.Get(), u"Item", DISPATCH_PROPERTYGET, {}, {{u"index", Long(1)}});
  ASSERT_EQ(item.status, S_OK);
  ASSERT_EQ(item.result.vt, VT_DISPATCH);
  ComPtr<IVirtualFolder> folder =
      ComPtr<IDispatch>::Adopt(item.result.pdispVal).As<IVirtualFolder>(IID_IVirtualFolder);
  EXPECT_EQ(Read(folder.Get(), &IVirtualFolder::get_Name), "Second");

  EXPECT_EQ(
      CallByName(folders_.Get(), u"Remove", DISPATCH_METHOD, {}, {{u"Index", Long(0)}}).status,
      S_OK);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(CallByName(folders_.Get(), u"Remove", DISPATCH_METHOD, {Long(0)}, {{u"Index", Long(0)}})
                .status,
            DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(Count(), 1);
}

TEST_F(NamedArgumentsTest, ServerReplyStringTakesItsIndexByName) {
  ComPtr<IOndrelObj> server;
  ASSERT_EQ(
      CreateFtpServerInstance(ComponentModuleCounter(), nullptr, IID_IOndrelObj, server.PutVoid()),
      S_OK);
  const BString goodbye = BString::FromUtf8("221 See you");
  const NamedCall put = CallByName(server.Get(), u"ReplyString", DISPATCH_PROPERTYPUT, {},
                                   {{u"Index", Long(FtpReplyGOODBYE)}}, Text(goodbye));
  ASSERT_EQ(put.status, S_OK);
  BString text;
  ASSERT_EQ(server->get_ReplyString(FtpReplyGOODBYE, text.Put()), S_OK);
  EXPECT_EQ(text.Utf8(), "221 See you");

  NamedCall get = CallByName(server.Get(), u"ReplyString", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                             {}, {{u"INDEX", Long(FtpReplyGOODBYE)}});
  ASSERT_EQ(get.status, S_OK);
  ASSERT_EQ(get.result.vt, VT_BSTR);
  EXPECT_EQ(BString::Copy(get.result.bstrVal).Utf8(), "221 See you");
  VariantClear(&get.result);

  // The put's value has no name of its own: naming it in place of DISPID_PROPERTYPUT fails.
  const NamedCall unnamedValue =
      CallByName(server.Get(), u"ReplyString", DISPATCH_PROPERTYPUT, {},
                 {{u"Index", Long(FtpReplyGOODBYE)}, {u"newVal", Text(goodbye)}});
  EXPECT_EQ(unnamedValue.namesStatus, S_OK);
  EXPECT_EQ(unnamedValue.status, DISP_E_PARAMNOTFOUND);
}

TEST_F(NamedArgumentsTest, UserMembersTakeTheirArgumentsByName) {
  ComPtr<IFtpUser> user;
  ASSERT_EQ(CreateFtpUserInstance(ComponentModuleCounter(), nullptr, IID_IFtpUser, user.PutVoid()),
            S_OK);
  test::FakeLiveConnection connection(user.Get());
  const BString hello = BString::FromUtf8("hello");
  EXPECT_EQ(
      CallByName(user.Get(), u"SendText", DISPATCH_METHOD, {}, {{u"text", Text(hello)}}).status,
      S_OK);
  EXPECT_EQ(connection.sentLines, std::vector<std::string>{"hello\r\n"});

  const BString pub = BString::FromUtf8("pub");
  NamedCall real =
      CallByName(user.Get(), u"RealDirectory", DISPATCH_METHOD, {}, {{u"Path", Text(pub)}});
  ASSERT_EQ(real.status, S_OK);
  ASSERT_EQ(real.result.vt, VT_BSTR);
  EXPECT_EQ(BString::Copy(real.result.bstrVal).Utf8(), "/srv/ftp/pub");
  VariantClear(&real.result);
  EXPECT_EQ(connection.askedPaths, std::vector<std::string>{"pub"});
}

}  // namespace
}  // namespace ondrel::automation
