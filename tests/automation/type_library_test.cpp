// tests/automation/type_library_test.cpp: the type library's contract: every interface
// consistent with its function table, the interfaces' attributes and member order, the
// restricted and hidden flags, the help-string rule, the enumerations with all 40 reply
// values, the classes; and ondrel-typelib printing all of it.
#include "automation/type_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "ondrel/ondrel.h"

namespace ondrel::automation {
namespace {

using com::InterfaceDescription;
using com::InvokeKind;
using com::MemberDescription;

const InterfaceDescription& Interface(const char* name) {
  for (const InterfaceDescription* description : TypeLibrary().interfaces) {
    if (std::string(description->name) == name) return *description;
  }
  ADD_FAILURE() << "no interface " << name;
  return OndrelObjDescription();
}

const com::EnumerationDescription* Enumeration(const char* name) {
  for (const com::EnumerationDescription& enumeration : TypeLibrary().enumerations) {
    if (std::string(enumeration.name) == name) return &enumeration;
  }
  return nullptr;
}

TEST(TypeLibrary, EveryInterfaceMatchesItsFunctionTable) {
  // The check also finds DISPIDs given twice to one kind and names that disagree on DISPIDs.
  ASSERT_EQ(TypeLibrary().interfaces.size(), 10u);
  for (const InterfaceDescription* description : TypeLibrary().interfaces) {
    SCOPED_TRACE(description->name);
    EXPECT_EQ(com::CheckDescription(*description), "");
  }
}

TEST(TypeLibrary, LibraryAttributes) {
  const com::LibraryDescription& library = TypeLibrary();
  EXPECT_STREQ(library.name, "KestovaFtpServer");
  EXPECT_EQ(*library.libid, LIBID_KestovaFtpServer);
  EXPECT_EQ(library.majorVersion, 1);
  EXPECT_EQ(library.minorVersion, 0);
  EXPECT_EQ(library.locale, 1033u);
  EXPECT_STREQ(library.helpString, "Kestova Internet Ondrel COM Object");
}

TEST(TypeLibrary, InterfacesCarryTheirAttributes) {
  struct Case {
    const char* name;
    const IID* iid;
    std::size_t members;
    bool isDispatchOnly;
  };
  const Case cases[] = {
      {"IOndrelObj", &IID_IOndrelObj, 25, false},
      {"IFtpUser", &IID_IFtpUser, 30, false},
      {"IUsers", &IID_IUsers, 3, false},
      {"IVirtualFolders", &IID_IVirtualFolders, 5, false},
      {"IVirtualFolder", &IID_IVirtualFolder, 8, false},
      {"IOndrelObjNotify", &IID_IOndrelObjNotify, 15, false},
      {"_IOndrelObjEvents", &DIID__IOndrelObjEvents, 16, true},
      {"IOndrelObj2", &IID_IOndrelObj2, 47, false},
      {"IOndrelObjNotify2", &IID_IOndrelObjNotify2, 16, false},
      {"IFtpUser2", &IID_IFtpUser2, 31, false},
  };
  const std::uint8_t dual =
      com::kInterfaceDual | com::kInterfaceAutomation | com::kInterfaceNonExtensible;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InterfaceDescription& description = Interface(c.name);
    EXPECT_EQ(*description.iid, *c.iid);
    EXPECT_EQ(description.members.size(), c.members);
    EXPECT_EQ(description.helpString, std::string(c.name) + " Interface");
    EXPECT_EQ(description.flags, c.isDispatchOnly ? com::kInterfaceDispatchOnly : dual);
  }
}

TEST(TypeLibrary, ServerMembersStandInFunctionTableOrder) {
  // IP is the one property whose put comes before its get.
  struct Entry {
    DISPID id;
    InvokeKind kind;
  };
  constexpr InvokeKind G = InvokeKind::PropertyGet, P = InvokeKind::PropertyPut,
                       M = InvokeKind::Method;
  const std::vector<Entry> expected = {
      {1, G},  {1, P},  {2, G},  {2, P}, {3, G},  {3, P},  {4, G},  {5, G},  {5, P},
      {17, G}, {17, P}, {10, G}, {9, G}, {12, P}, {12, G}, {13, G}, {13, P}, {14, G},
      {14, P}, {15, G}, {6, M},  {7, M}, {8, M},  {11, G}, {11, P}};
  const auto members = OndrelObjDescription().members;
  ASSERT_EQ(members.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    EXPECT_EQ(members[i].dispId, expected[i].id);
    EXPECT_EQ(members[i].kind, expected[i].kind);
  }
}

TEST(TypeLibrary, TheExtensionInterfaceFollowsTheServerInterfaceWithItsOwnMembers) {
  // IOndrelObj2's function table is IOndrelObj's followed by its own entries, so its
  // description repeats every member of IOndrelObj, thunk included, and then adds.
  const auto base = OndrelObjDescription().members;
  const auto extended = OndrelObj2Description().members;
  struct Own {
    const char* name;
    DISPID id;
    InvokeKind kind;
    VARTYPE vt;
  };
  constexpr InvokeKind G = InvokeKind::PropertyGet, P = InvokeKind::PropertyPut;
  const Own own[] = {
      {"SharePort", 18, G, VT_I2},      {"SharePort", 18, P, VT_I2},
      {"Extensions", 19, G, VT_I2},     {"Extensions", 19, P, VT_I2},
      {"ListenAddress", 20, G, VT_BSTR}, {"ListenAddress", 20, P, VT_BSTR},
      {"PassivePortMin", 21, G, VT_I4}, {"PassivePortMin", 21, P, VT_I4},
      {"PassivePortMax", 22, G, VT_I4}, {"PassivePortMax", 22, P, VT_I4},
      {"ListeningPort", 23, G, VT_I4},
      {"TlsCertificateFile", 24, G, VT_BSTR}, {"TlsCertificateFile", 24, P, VT_BSTR},
      {"TlsKeyFile", 25, G, VT_BSTR},   {"TlsKeyFile", 25, P, VT_BSTR},
      {"TlsMode", 26, G, VT_I2},        {"TlsMode", 26, P, VT_I2},
      {"TlsMinimumVersion", 27, G, VT_I2}, {"TlsMinimumVersion", 27, P, VT_I2},
      {"TlsRequireSessionReuse", 28, G, VT_I2}, {"TlsRequireSessionReuse", 28, P, VT_I2},
      {"TlsReady", 29, G, VT_I2},
  };
  ASSERT_EQ(extended.size(), base.size() + std::size(own));
  for (std::size_t i = 0; i < base.size(); ++i) {
    SCOPED_TRACE(base[i].name);
    EXPECT_STREQ(extended[i].name, base[i].name);
    EXPECT_EQ(extended[i].dispId, base[i].dispId);
    EXPECT_EQ(extended[i].kind, base[i].kind);
    EXPECT_EQ(extended[i].thunk.call, base[i].thunk.call);
  }
  for (std::size_t i = 0; i < std::size(own); ++i) {
    const MemberDescription& member = extended[base.size() + i];
    SCOPED_TRACE(own[i].name);
    EXPECT_STREQ(member.name, own[i].name);
    EXPECT_EQ(member.dispId, own[i].id);
    EXPECT_EQ(member.kind, own[i].kind);
    ASSERT_EQ(member.parameterCount, 1u);
    EXPECT_EQ(member.parameters[0].type.vt, own[i].vt);
    // No DISPID of the extension is one that IOndrelObj already gives to another member.
    for (const MemberDescription& inherited : base) EXPECT_NE(inherited.dispId, own[i].id) << inherited.name;
  }
}

TEST(TypeLibrary, EngineOnlyPutsOfTheUserAreRestrictedAndHidden) {
  const std::vector<std::string> restricted = {"Name",  "Password",        "Hostname",
                                               "State", "CurrentFilename", "BytesTransferred"};
  for (const MemberDescription& member : FtpUserDescription().members) {
    SCOPED_TRACE(member.name);
    const bool isRestrictedPut =
        member.kind == InvokeKind::PropertyPut &&
        std::find(restricted.begin(), restricted.end(), member.name) != restricted.end();
    EXPECT_EQ(member.flags, isRestrictedPut ? com::kMemberRestricted | com::kMemberHidden : 0);
  }

  const MemberDescription* newEnum =
      com::FindMember(UsersDescription(), DISPID_NEWENUM, DISPATCH_PROPERTYGET);
  ASSERT_NE(newEnum, nullptr);
  EXPECT_STREQ(newEnum->name, "_NewEnum");
  EXPECT_EQ(newEnum->flags, com::kMemberRestricted);
  EXPECT_STREQ(newEnum->helpString, "Users Collection");
  for (const InterfaceDescription* collection :
       {&UsersDescription(), &VirtualFoldersDescription()}) {
    const MemberDescription* item =
        com::FindMember(*collection, DISPID_VALUE, DISPATCH_PROPERTYGET);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, "Item");
    EXPECT_EQ(item->flags, com::kMemberDefault);
  }
}

TEST(TypeLibrary, MemberHelpStringsNameTheMember) {
  for (const InterfaceDescription* description :
       {&FtpUserDescription(), &UsersDescription(), &VirtualFoldersDescription(),
        &VirtualFolderDescription(), &OndrelObjNotifyDescription(),
        &OndrelObjNotify2Description()}) {
    for (const MemberDescription& member : description->members) {
      if (std::string(member.name) == "_NewEnum") continue;
      const char* word = member.kind == InvokeKind::Method ? "method " : "property ";
      EXPECT_EQ(member.helpString, word + std::string(member.name)) << description->name;
    }
  }
}

TEST(TypeLibrary, EventInterfaceMirrorsTheNotificationInterface) {
  // The event interface carries every event, the extension events too, so it mirrors the
  // extended notification interface, whose first members are those of IOndrelObjNotify
  // with the same thunks (one function table continues the other).
  const auto base = OndrelObjNotifyDescription().members;
  const auto notify = OndrelObjNotify2Description().members;
  const auto events = OndrelObjEventsDescription().members;
  ASSERT_EQ(notify.size(), base.size() + 1);
  for (std::size_t i = 0; i < base.size(); ++i) {
    SCOPED_TRACE(base[i].name);
    EXPECT_STREQ(notify[i].name, base[i].name);
    EXPECT_EQ(notify[i].thunk.call, base[i].thunk.call);
  }
  ASSERT_EQ(notify.size(), events.size());
  for (std::size_t i = 0; i < notify.size(); ++i) {
    SCOPED_TRACE(notify[i].name);
    EXPECT_EQ(notify[i].dispId, static_cast<DISPID>(i + 1));
    EXPECT_STREQ(events[i].name, notify[i].name);
    EXPECT_EQ(events[i].dispId, notify[i].dispId);
    ASSERT_EQ(events[i].parameterCount, notify[i].parameterCount);
    for (std::size_t k = 0; k < notify[i].parameterCount; ++k) {
      EXPECT_STREQ(events[i].parameters[k].name, notify[i].parameters[k].name);
      EXPECT_EQ(events[i].parameters[k].flags, notify[i].parameters[k].flags);
    }
    EXPECT_EQ(events[i].thunk.call, nullptr);
    EXPECT_NE(notify[i].thunk.call, nullptr);
  }
  // Cancel stands second to last in the events 4 to 10.
  for (std::size_t i = 3; i < 10; ++i) {
    EXPECT_STREQ(notify[i].parameters[notify[i].parameterCount - 2].name, "Cancel");
  }
}

// A member's parameters as ondrel-typelib shows them: "[in, out] BSTR* Message".
std::string ParametersText(const MemberDescription& member) {
  std::string text;
  for (const com::ParameterDescription& parameter : member.Parameters()) {
    if (!text.empty()) text += ", ";
    const bool isOut = (parameter.flags & com::kParamOut) != 0;
    text += isOut ? "[in, out] " : "[in] ";
    text += com::TypeName(parameter.type) + (isOut ? "* " : " ") + parameter.name;
  }
  return text;
}

TEST(TypeLibrary, EventMembersAreTheOnesHostsKnow) {
  // Both event interfaces, as the library described them before its event members were
  // expanded from the event list: DISPID (the position), name, parameters, help string.
  struct Event {
    const char* name;
    const char* parameters;
  };
  const Event expected[] = {
      {"UserLogin", "[in] IFtpUser* User, [in, out] VARIANT_BOOL* Cancel, [in, out] BSTR* Message"},
      {"UserLogout", "[in] IFtpUser* User"},
      {"Debug", "[in] IFtpUser* User, [in] BSTR Message"},
      {"ChangeDir",
       "[in] IFtpUser* User, [in] BSTR Directory, [in, out] VARIANT_BOOL* Cancel, "
       "[in, out] BSTR* Message"},
      {"MakeDir",
       "[in] IFtpUser* User, [in] BSTR Directory, [in, out] VARIANT_BOOL* Cancel, "
       "[in, out] BSTR* Message"},
      {"RemoveDir",
       "[in] IFtpUser* User, [in] BSTR Directory, [in, out] VARIANT_BOOL* Cancel, "
       "[in, out] BSTR* Message"},
      {"DeleteFile",
       "[in] IFtpUser* User, [in, out] BSTR* Filename, [in, out] VARIANT_BOOL* Cancel, "
       "[in, out] BSTR* Message"},
      {"RenameFile",
       "[in] IFtpUser* User, [in] BSTR OldFilename, [in] BSTR NewFilename, "
       "[in, out] VARIANT_BOOL* Cancel, [in, out] BSTR* Message"},
      {"PutFile",
       "[in] IFtpUser* User, [in, out] BSTR* Filename, [in, out] VARIANT_BOOL* Cancel, "
       "[in, out] BSTR* Message"},
      {"GetFile",
       "[in] IFtpUser* User, [in, out] BSTR* Filename, [in, out] VARIANT_BOOL* Cancel, "
       "[in, out] BSTR* Message"},
      {"TransferFinished",
       "[in] IFtpUser* User, [in] BSTR Filename, [in] FtpDirectionEnum Direction, "
       "[in] VARIANT_BOOL Successful"},
      {"DirItem", "[in] IFtpUser* User, [in, out] BSTR* Fileinfo, [in] long FilesLeft"},
      {"SiteCommand", "[in] IFtpUser* User, [in, out] VARIANT_BOOL* Cancel, [in, out] BSTR* Command"},
      {"UnrecognizedCommand",
       "[in] IFtpUser* User, [in, out] VARIANT_BOOL* Cancel, [in, out] BSTR* Command, "
       "[in, out] BSTR* Parameters"},
      {"UserCommand",
       "[in] IFtpUser* User, [in, out] BSTR* Command, [in, out] BSTR* Parameters, "
       "[in, out] VARIANT_BOOL* Cancel"},
      // The extension events: on IOndrelObjNotify2 and the event interface only.
      {"SetFileTime",
       "[in] IFtpUser* User, [in, out] BSTR* Filename, [in] BSTR Time, "
       "[in, out] VARIANT_BOOL* Cancel, [in, out] BSTR* Message"},
  };
  constexpr std::size_t kBaseEvents = 15;
  struct Listing {
    const InterfaceDescription* description;
    std::size_t count;
  };
  for (const Listing listing : {Listing{&OndrelObjNotifyDescription(), kBaseEvents},
                                Listing{&OndrelObjNotify2Description(), std::size(expected)},
                                Listing{&OndrelObjEventsDescription(), std::size(expected)}}) {
    const InterfaceDescription* description = listing.description;
    SCOPED_TRACE(description->name);
    ASSERT_EQ(description->members.size(), listing.count);
    for (std::size_t i = 0; i < listing.count; ++i) {
      const MemberDescription& member = description->members[i];
      SCOPED_TRACE(expected[i].name);
      EXPECT_STREQ(member.name, expected[i].name);
      EXPECT_EQ(member.dispId, static_cast<DISPID>(i + 1));
      EXPECT_EQ(member.kind, InvokeKind::Method);
      EXPECT_EQ(member.flags, 0);
      EXPECT_EQ(member.helpString, std::string("method ") + expected[i].name);
      EXPECT_EQ(ParametersText(member), expected[i].parameters);
    }
  }
  // The enumeration and the user object travel as their own types, not as plain numbers.
  const MemberDescription& finished = OndrelObjNotifyDescription().members[10];
  EXPECT_EQ(finished.parameters[0].type.vt, VT_DISPATCH);
  EXPECT_EQ(*finished.parameters[0].type.iid, IID_IFtpUser);
  EXPECT_EQ(finished.parameters[2].type.vt, VT_I4);
  EXPECT_EQ(finished.parameters[3].type.vt, VT_BOOL);
}

TEST(TypeLibrary, EnumerationsAreComplete) {
  ASSERT_EQ(TypeLibrary().enumerations.size(), 4u);
  const com::EnumerationDescription* replies = Enumeration("FtpReplyEnum");
  ASSERT_NE(replies, nullptr);
  ASSERT_EQ(replies->values.size(), 40u);
  for (std::size_t i = 0; i < replies->values.size(); ++i) {
    EXPECT_EQ(replies->values[i].value, static_cast<LONG>(i));
    EXPECT_EQ(std::string(replies->values[i].name).rfind("FtpReply", 0), 0u);
    EXPECT_NE(std::string(replies->values[i].helpString), "");
  }
  struct Row {
    const char* enumeration;
    std::size_t position;
    const char* name;
    LONG value;
    const char* help;
  };
  const Row rows[] = {
      {"FtpReplyEnum", 0, "FtpReplyOPENASCIICONNECTION", 0, "Opening ASCII Connection"},
      {"FtpReplyEnum", 11, "FtpReplyGREETING", 11, "Greeting Message"},
      {"FtpReplyEnum", 28, "FtpReplyUNKNOWNCOMMAND", 28, "Command Not Implemented"},
      {"FtpReplyEnum", 39, "FtpReplyCANNOTRENAME", 39, "Cannot Rename Dir or File"},
      {"FtpStatesEnum", 3, "FtpStateSending", 3, "StateSending"},
      {"FtpDirectionEnum", 1, "FtpDirectionReceive", 1, "DirectionReceive"},
      {"FtpLinkResolveEnum", 0, "Never", 0, "Never resolve shell links"},
      {"FtpLinkResolveEnum", 1, "Always", 1, "Always resolve shell links"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const com::EnumerationDescription* enumeration = Enumeration(row.enumeration);
    ASSERT_NE(enumeration, nullptr);
    ASSERT_LT(row.position, enumeration->values.size());
    EXPECT_STREQ(enumeration->values[row.position].name, row.name);
    EXPECT_EQ(enumeration->values[row.position].value, row.value);
    EXPECT_STREQ(enumeration->values[row.position].helpString, row.help);
  }
  EXPECT_EQ(Enumeration("FtpStatesEnum")->values.size(), 4u);
  EXPECT_EQ(Enumeration("FtpDirectionEnum")->values.size(), 2u);
  EXPECT_EQ(Enumeration("FtpLinkResolveEnum")->values.size(), 2u);
}

TEST(TypeLibrary, ClassesNameTheirInterfaces) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const char* help;
    const char* defaultInterface;
    const char* defaultSource;
  };
  const Case cases[] = {
      {"CFtpServer", &CLSID_CFtpServer, "OndrelObj Class", "IOndrelObj", "_IOndrelObjEvents"},
      {"CFtpUser", &CLSID_CFtpUser, "OndrelUser Class", "IFtpUser", nullptr},
      {"CUsers", &CLSID_CUsers, "Users Class", "IUsers", nullptr},
      {"VirtualFolders", &CLSID_VirtualFolders, "VirtualFolders Class", "IVirtualFolders", nullptr},
      {"VirtualFolder", &CLSID_VirtualFolder, "VirtualFolder Class", "IVirtualFolder", nullptr},
  };
  const auto classes = TypeLibrary().classes;
  ASSERT_EQ(classes.size(), std::size(cases));
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(classes[i].name, c.name);
    EXPECT_EQ(*classes[i].clsid, *c.clsid);
    EXPECT_STREQ(classes[i].helpString, c.help);
    EXPECT_EQ(classes[i].flags, com::kClassCreatable);
    EXPECT_STREQ(classes[i].defaultInterface->name, c.defaultInterface);
    if (c.defaultSource == nullptr) {
      EXPECT_EQ(classes[i].defaultSource, nullptr);
    } else {
      ASSERT_NE(classes[i].defaultSource, nullptr);
      EXPECT_STREQ(classes[i].defaultSource->name, c.defaultSource);
    }
  }
}

// Runs a program and returns its standard output; the exit status goes to *status.
std::string RunProgram(const std::string& path, int* status) {
  std::string output;
  FILE* pipe = popen(path.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  *status = pclose(pipe);
  return output;
}

TEST(TypeLibraryTool, PrintsTheWholeLibrary) {
  const char* buildDir = std::getenv("ONDREL_BUILD_DIR");
  if (buildDir == nullptr) GTEST_SKIP() << "ONDREL_BUILD_DIR is not set";
  int status = -1;
  const std::string text = RunProgram(std::string(buildDir) + "/bin/ondrel-typelib", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(text.find("library KestovaFtpServer"), std::string::npos);
  EXPECT_NE(text.find("version(1.0)"), std::string::npos);
  EXPECT_NE(text.find("lcid(1033)"), std::string::npos);
  for (const com::EnumerationDescription& enumeration : TypeLibrary().enumerations) {
    EXPECT_NE(text.find(std::string("typedef enum ") + enumeration.name), std::string::npos);
    for (const com::EnumValueDescription& value : enumeration.values) {
      const std::string line = std::string("[helpstring(\"") + value.helpString + "\")] " +
                               value.name + " = " + std::to_string(value.value);
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  }
  for (const InterfaceDescription* description : TypeLibrary().interfaces) {
    const bool isDispatchOnly = (description->flags & com::kInterfaceDispatchOnly) != 0;
    const std::string heading = std::string(isDispatchOnly ? "dispinterface " : "interface ") +
                                description->name + (isDispatchOnly ? "\n" : " : IDispatch\n");
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
  }
  for (const com::ClassDescription& description : TypeLibrary().classes) {
    EXPECT_NE(text.find(std::string("coclass ") + description.name), std::string::npos);
  }
  EXPECT_NE(text.find("[id(6), propput, restricted, hidden, helpstring(\"property Name\")]"),
            std::string::npos);
  EXPECT_NE(text.find("HRESULT Add([in] BSTR Name, [in, optional] VARIANT SourcePath, "
                      "[in, optional] VARIANT DestinationPath, [out, retval] IVirtualFolder** "
                      "pVal);"),
            std::string::npos);
  EXPECT_NE(text.find("[default, source] dispinterface _IOndrelObjEvents;"), std::string::npos);
}

}  // namespace
}  // namespace ondrel::automation
