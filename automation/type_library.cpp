// automation/type_library.cpp: the KestovaFtpServer library as constant data: the six
// dual interfaces of the server (and its extensions), the user and the collections, the
// notification interface (and its extensions), the event interface, the four enumerations
// and the five classes. Each member of a dual interface carries the thunk of its
// function-table entry, so the tables below are also what Invoke runs on. Nothing is computed at run time.
#include "automation/type_library.h"

#include <array>
#include <type_traits>

#include "ondrel/ondrel.h"
#include "platform/com/dispatch_thunk.h"

namespace ondrel::automation {
namespace {

using com::AutomationType;
using com::DispatchMember;
using com::In;
using com::InOut;
using com::InterfaceDescription;
using com::InvokeKind;
using com::kBoolType;
using com::kLongType;
using com::kShortType;
using com::kStringType;
using com::kUnknownType;
using com::kVariantType;
using com::MemberDescription;
using com::MemberThunk;
using com::OptionalIn;
using com::Retval;
using com::Thunk;

constexpr std::uint8_t kRestrictedHidden = com::kMemberRestricted | com::kMemberHidden;
constexpr std::uint8_t kDualFlags =
    com::kInterfaceDual | com::kInterfaceAutomation | com::kInterfaceNonExtensible;

constexpr AutomationType kReplyEnumType = com::EnumType("FtpReplyEnum");
constexpr AutomationType kLinkResolveType = com::EnumType("FtpLinkResolveEnum");
constexpr AutomationType kStatesType = com::EnumType("FtpStatesEnum");
constexpr AutomationType kDirectionType = com::EnumType("FtpDirectionEnum");
constexpr AutomationType kFtpUserType = com::InterfaceType("IFtpUser*", IID_IFtpUser);
constexpr AutomationType kVirtualFolderType =
    com::InterfaceType("IVirtualFolder*", IID_IVirtualFolder);
constexpr AutomationType kVirtualFoldersType =
    com::InterfaceType("IVirtualFolders*", IID_IVirtualFolders);
constexpr AutomationType kNotifyType =
    com::InterfaceType("IOndrelObjNotify*", IID_IOndrelObjNotify);

// A property's reading half: its value is the retval pVal.
constexpr MemberDescription Get(const char* name, DISPID dispId, AutomationType type,
                                const char* help, MemberThunk thunk, std::uint8_t flags = 0) {
  return DispatchMember(name, dispId, InvokeKind::PropertyGet, {Retval("pVal", type)}, flags, help,
                        thunk);
}
// A property's writing half: its value is newVal.
constexpr MemberDescription Put(const char* name, DISPID dispId, AutomationType type,
                                const char* help, MemberThunk thunk, std::uint8_t flags = 0) {
  return DispatchMember(name, dispId, InvokeKind::PropertyPut, {In("newVal", type)}, flags, help,
                        thunk);
}

// ---- IOndrelObj ---------------------------------------------------------------------
constexpr MemberDescription kOndrelObjMembers[] = {
    Get("Port", 1, kShortType, "Listening Port for server", Thunk<&IOndrelObj::get_Port>),
    Put("Port", 1, kShortType, "Listening Port for server", Thunk<&IOndrelObj::put_Port>),
    Get("RootDirectory", 2, kStringType, "Default Root Directory",
        Thunk<&IOndrelObj::get_RootDirectory>),
    Put("RootDirectory", 2, kStringType, "Default Root Directory",
        Thunk<&IOndrelObj::put_RootDirectory>),
    Get("TimeOut", 3, kShortType, "Seconds before user is disconnected",
        Thunk<&IOndrelObj::get_TimeOut>),
    Put("TimeOut", 3, kShortType, "Seconds before user is disconnected",
        Thunk<&IOndrelObj::put_TimeOut>),
    Get("Version", 4, kStringType, "Version", Thunk<&IOndrelObj::get_Version>),
    Get("DebugMode", 5, kShortType, "DebugMode", Thunk<&IOndrelObj::get_DebugMode>),
    Put("DebugMode", 5, kShortType, "DebugMode", Thunk<&IOndrelObj::put_DebugMode>),
    Get("ConnectionLimit", 17, kShortType, "ConnectionLimit",
        Thunk<&IOndrelObj::get_ConnectionLimit>),
    Put("ConnectionLimit", 17, kShortType, "ConnectionLimit",
        Thunk<&IOndrelObj::put_ConnectionLimit>),
    Get("Status", 10, kShortType, "Server Online/Offline status", Thunk<&IOndrelObj::get_Status>),
    Get("Users", 9, kVariantType, "Users collection", Thunk<&IOndrelObj::get_Users>),
    Put("IP", 12, kStringType, "Local IP address", Thunk<&IOndrelObj::put_IP>),
    Get("IP", 12, kStringType, "Local IP address", Thunk<&IOndrelObj::get_IP>),
    DispatchMember("ReplyString", 13, InvokeKind::PropertyGet,
                   {In("Index", kReplyEnumType), Retval("pVal", kStringType)}, 0,
                   "property ReplyString", Thunk<&IOndrelObj::get_ReplyString>),
    DispatchMember("ReplyString", 13, InvokeKind::PropertyPut,
                   {In("Index", kReplyEnumType), In("newVal", kStringType)}, 0,
                   "property ReplyString", Thunk<&IOndrelObj::put_ReplyString>),
    Get("ResolveLinks", 14, kLinkResolveType, "Determines is LNK files are resolved",
        Thunk<&IOndrelObj::get_ResolveLinks>),
    Put("ResolveLinks", 14, kLinkResolveType, "Determines is LNK files are resolved",
        Thunk<&IOndrelObj::put_ResolveLinks>),
    Get("VirtualFolders", 15, kVirtualFoldersType, "Collection of virtual folders",
        Thunk<&IOndrelObj::get_VirtualFolders>),
    DispatchMember("About", 6, InvokeKind::Method, {}, 0, "About", Thunk<&IOndrelObj::About>),
    DispatchMember("Start", 7, InvokeKind::Method, {Retval("pVal", kBoolType)}, 0,
                   "Start the server", Thunk<&IOndrelObj::Start>),
    DispatchMember("Stop", 8, InvokeKind::Method, {}, 0, "Stop the server",
                   Thunk<&IOndrelObj::Stop>),
    Get("NotificationObject", 11, kNotifyType, "property NotificationObject",
        Thunk<&IOndrelObj::get_NotificationObject>),
    Put("NotificationObject", 11, kNotifyType, "property NotificationObject",
        Thunk<&IOndrelObj::put_NotificationObject>),
};

// ---- IOndrelObj2 --------------------------------------------------------------------
// The extensions, after every member of IOndrelObj as the function table has them.
// IOndrelObj is the first and only base of IOndrelObj2, so both share one address and
// the inherited members' thunks serve the longer interface unchanged.
constexpr MemberDescription kOndrelObj2OwnMembers[] = {
    Get("SharePort", 18, kShortType, "Share the port with the other servers of the process",
        Thunk<&IOndrelObj2::get_SharePort>),
    Put("SharePort", 18, kShortType, "Share the port with the other servers of the process",
        Thunk<&IOndrelObj2::put_SharePort>),
    Get("Extensions", 19, kShortType, "Answer the extension commands",
        Thunk<&IOndrelObj2::get_Extensions>),
    Put("Extensions", 19, kShortType, "Answer the extension commands",
        Thunk<&IOndrelObj2::put_Extensions>),
    Get("ListenAddress", 20, kStringType, "Address the server listens on (empty: every address)",
        Thunk<&IOndrelObj2::get_ListenAddress>),
    Put("ListenAddress", 20, kStringType, "Address the server listens on (empty: every address)",
        Thunk<&IOndrelObj2::put_ListenAddress>),
    Get("PassivePortMin", 21, kLongType, "Lowest port of passive data connections (0: any)",
        Thunk<&IOndrelObj2::get_PassivePortMin>),
    Put("PassivePortMin", 21, kLongType, "Lowest port of passive data connections (0: any)",
        Thunk<&IOndrelObj2::put_PassivePortMin>),
    Get("PassivePortMax", 22, kLongType, "Highest port of passive data connections (0: any)",
        Thunk<&IOndrelObj2::get_PassivePortMax>),
    Put("PassivePortMax", 22, kLongType, "Highest port of passive data connections (0: any)",
        Thunk<&IOndrelObj2::put_PassivePortMax>),
    Get("ListeningPort", 23, kLongType, "Port the server listens on (0: stopped)",
        Thunk<&IOndrelObj2::get_ListeningPort>),
    Get("TlsCertificateFile", 24, kStringType, "PEM file of the server's TLS certificate and chain",
        Thunk<&IOndrelObj2::get_TlsCertificateFile>),
    Put("TlsCertificateFile", 24, kStringType, "PEM file of the server's TLS certificate and chain",
        Thunk<&IOndrelObj2::put_TlsCertificateFile>),
    Get("TlsKeyFile", 25, kStringType, "PEM file of the server's TLS private key",
        Thunk<&IOndrelObj2::get_TlsKeyFile>),
    Put("TlsKeyFile", 25, kStringType, "PEM file of the server's TLS private key",
        Thunk<&IOndrelObj2::put_TlsKeyFile>),
    Get("TlsMode", 26, kShortType, "TLS: 0 off, 1 allowed, 2 required, 3 implicit",
        Thunk<&IOndrelObj2::get_TlsMode>),
    Put("TlsMode", 26, kShortType, "TLS: 0 off, 1 allowed, 2 required, 3 implicit",
        Thunk<&IOndrelObj2::put_TlsMode>),
    Get("TlsMinimumVersion", 27, kShortType, "Lowest TLS version: 12 or 13",
        Thunk<&IOndrelObj2::get_TlsMinimumVersion>),
    Put("TlsMinimumVersion", 27, kShortType, "Lowest TLS version: 12 or 13",
        Thunk<&IOndrelObj2::put_TlsMinimumVersion>),
    Get("TlsRequireSessionReuse", 28, kShortType, "Data connections must resume the control TLS session",
        Thunk<&IOndrelObj2::get_TlsRequireSessionReuse>),
    Put("TlsRequireSessionReuse", 28, kShortType, "Data connections must resume the control TLS session",
        Thunk<&IOndrelObj2::put_TlsRequireSessionReuse>),
    Get("TlsReady", 29, kShortType, "1 once Start loaded the TLS files",
        Thunk<&IOndrelObj2::get_TlsReady>),
};

// An interface's members after those of the interface it extends.
template <std::size_t BaseCount, std::size_t OwnCount>
constexpr std::array<MemberDescription, BaseCount + OwnCount> Extend(
    const std::array<MemberDescription, BaseCount>& base,
    const std::array<MemberDescription, OwnCount>& own) {
  std::array<MemberDescription, BaseCount + OwnCount> members{};
  for (std::size_t i = 0; i < BaseCount; ++i) members[i] = base[i];
  for (std::size_t i = 0; i < OwnCount; ++i) members[BaseCount + i] = own[i];
  return members;
}

constexpr auto kOndrelObj2Members = Extend(std::to_array(kOndrelObjMembers), std::to_array(kOndrelObj2OwnMembers));

// ---- IFtpUser -----------------------------------------------------------------------
constexpr MemberDescription kFtpUserMembers[] = {
    Get("BytesSent", 1, kLongType, "property BytesSent", Thunk<&IFtpUser::get_BytesSent>),
    Put("BytesSent", 1, kLongType, "property BytesSent", Thunk<&IFtpUser::put_BytesSent>),
    Get("BytesReceived", 2, kLongType, "property BytesReceived",
        Thunk<&IFtpUser::get_BytesReceived>),
    Put("BytesReceived", 2, kLongType, "property BytesReceived",
        Thunk<&IFtpUser::put_BytesReceived>),
    Get("ConnectTime", 3, kLongType, "property ConnectTime", Thunk<&IFtpUser::get_ConnectTime>),
    Put("ConnectTime", 3, kLongType, "property ConnectTime", Thunk<&IFtpUser::put_ConnectTime>),
    Get("CurrentDirectory", 4, kStringType, "property CurrentDirectory",
        Thunk<&IFtpUser::get_CurrentDirectory>),
    Put("CurrentDirectory", 4, kStringType, "property CurrentDirectory",
        Thunk<&IFtpUser::put_CurrentDirectory>),
    DispatchMember("Kill", 5, InvokeKind::Method, {}, 0, "method Kill", Thunk<&IFtpUser::Kill>),
    Get("Name", 6, kStringType, "property Name", Thunk<&IFtpUser::get_Name>),
    Put("Name", 6, kStringType, "property Name", Thunk<&IFtpUser::put_Name>, kRestrictedHidden),
    Get("Password", 7, kStringType, "property Password", Thunk<&IFtpUser::get_Password>),
    Put("Password", 7, kStringType, "property Password", Thunk<&IFtpUser::put_Password>,
        kRestrictedHidden),
    Get("Hostname", 8, kStringType, "property Hostname", Thunk<&IFtpUser::get_Hostname>),
    Put("Hostname", 8, kStringType, "property Hostname", Thunk<&IFtpUser::put_Hostname>,
        kRestrictedHidden),
    Get("RootDirectory", 9, kStringType, "property RootDirectory",
        Thunk<&IFtpUser::get_RootDirectory>),
    Put("RootDirectory", 9, kStringType, "property RootDirectory",
        Thunk<&IFtpUser::put_RootDirectory>),
    Get("State", 10, kStatesType, "property State", Thunk<&IFtpUser::get_State>),
    Put("State", 10, kStatesType, "property State", Thunk<&IFtpUser::put_State>, kRestrictedHidden),
    Get("CurrentFilename", 11, kStringType, "property CurrentFilename",
        Thunk<&IFtpUser::get_CurrentFilename>),
    Put("CurrentFilename", 11, kStringType, "property CurrentFilename",
        Thunk<&IFtpUser::put_CurrentFilename>, kRestrictedHidden),
    Get("BytesTransferred", 12, kLongType, "property BytesTransferred",
        Thunk<&IFtpUser::get_BytesTransferred>),
    Put("BytesTransferred", 12, kLongType, "property BytesTransferred",
        Thunk<&IFtpUser::put_BytesTransferred>, kRestrictedHidden),
    DispatchMember("SendText", 13, InvokeKind::Method, {In("Text", kStringType)}, 0,
                   "method SendText", Thunk<&IFtpUser::SendText>),
    Get("Index", 14, kShortType, "property Index", Thunk<&IFtpUser::get_Index>),
    Get("Tag", 15, kVariantType, "property Tag", Thunk<&IFtpUser::get_Tag>),
    Put("Tag", 15, kVariantType, "property Tag", Thunk<&IFtpUser::put_Tag>),
    DispatchMember("AbortTransfer", 16, InvokeKind::Method, {}, 0, "method AbortTransfer",
                   Thunk<&IFtpUser::AbortTransfer>),
    Get("VirtualFolders", 17, kVirtualFoldersType, "property VirtualFolders",
        Thunk<&IFtpUser::get_VirtualFolders>),
    DispatchMember("RealDirectory", 18, InvokeKind::Method,
                   {OptionalIn("Path"), Retval("pVal", kStringType)}, 0, "method RealDirectory",
                   Thunk<&IFtpUser::RealDirectory>),
};

// ---- IFtpUser2 ----------------------------------------------------------------------
// IFtpUser is the first and only base of IFtpUser2, as with the server's interfaces.
constexpr MemberDescription kFtpUser2OwnMembers[] = {
    Get("Protected", 19, kShortType, "0 plain, 1 control connection under TLS, 2 data protected too",
        Thunk<&IFtpUser2::get_Protected>),
};

constexpr auto kFtpUser2Members = Extend(std::to_array(kFtpUserMembers), std::to_array(kFtpUser2OwnMembers));

// ---- IUsers -------------------------------------------------------------------------
constexpr MemberDescription kUsersMembers[] = {
    Get("Count", 1, kShortType, "property Count", Thunk<&IUsers::get_Count>),
    DispatchMember("Item", DISPID_VALUE, InvokeKind::PropertyGet,
                   {In("id", kVariantType), Retval("pVal", kVariantType)}, com::kMemberDefault,
                   "property Item", Thunk<&IUsers::get_Item>),
    Get("_NewEnum", DISPID_NEWENUM, kUnknownType, "Users Collection", Thunk<&IUsers::get__NewEnum>,
        com::kMemberRestricted),
};

// ---- IVirtualFolders ----------------------------------------------------------------
constexpr MemberDescription kVirtualFoldersMembers[] = {
    Get("Count", 1, kShortType, "property Count", Thunk<&IVirtualFolders::get_Count>),
    DispatchMember("RemoveAll", 2, InvokeKind::Method, {}, 0, "method RemoveAll",
                   Thunk<&IVirtualFolders::RemoveAll>),
    DispatchMember("Item", DISPID_VALUE, InvokeKind::PropertyGet,
                   {In("Index", kShortType), Retval("pVal", kVirtualFolderType)},
                   com::kMemberDefault, "property Item", Thunk<&IVirtualFolders::get_Item>),
    DispatchMember("Remove", 3, InvokeKind::Method, {In("Index", kShortType)}, 0, "method Remove",
                   Thunk<&IVirtualFolders::Remove>),
    DispatchMember("Add", 4, InvokeKind::Method,
                   {In("Name", kStringType), OptionalIn("SourcePath"),
                    OptionalIn("DestinationPath"), Retval("pVal", kVirtualFolderType)},
                   0, "method Add", Thunk<&IVirtualFolders::Add>),
};

// ---- IVirtualFolder -----------------------------------------------------------------
constexpr MemberDescription kVirtualFolderMembers[] = {
    Get("Name", 1, kStringType, "property Name", Thunk<&IVirtualFolder::get_Name>),
    Put("Name", 1, kStringType, "property Name", Thunk<&IVirtualFolder::put_Name>),
    Get("SourcePath", 2, kStringType, "property SourcePath",
        Thunk<&IVirtualFolder::get_SourcePath>),
    Put("SourcePath", 2, kStringType, "property SourcePath",
        Thunk<&IVirtualFolder::put_SourcePath>),
    Get("DestinationPath", 3, kStringType, "property DestinationPath",
        Thunk<&IVirtualFolder::get_DestinationPath>),
    Put("DestinationPath", 3, kStringType, "property DestinationPath",
        Thunk<&IVirtualFolder::put_DestinationPath>),
    Get("Tag", 4, kVariantType, "property Tag", Thunk<&IVirtualFolder::get_Tag>),
    Put("Tag", 4, kVariantType, "property Tag", Thunk<&IVirtualFolder::put_Tag>),
};

// ---- IOndrelObjNotify and _IOndrelObjEvents -------------------------------------------
// Both come from the one list of ondrel/ondrel_events.def: the notification interface with
// the thunks of its function table, the dispatch-only event interface without.

// A parameter's automation type and direction follow from its C++ type: by-reference
// strings and flags are [in, out], the rest [in].
constexpr com::ParameterDescription EventParameter(const char* name,
                                                   std::type_identity<IFtpUser*>) {
  return In(name, kFtpUserType);
}
constexpr com::ParameterDescription EventParameter(const char* name, std::type_identity<BSTR>) {
  return In(name, kStringType);
}
constexpr com::ParameterDescription EventParameter(const char* name, std::type_identity<BSTR*>) {
  return InOut(name, kStringType);
}
constexpr com::ParameterDescription EventParameter(const char* name,
                                                   std::type_identity<VARIANT_BOOL>) {
  return In(name, kBoolType);
}
constexpr com::ParameterDescription EventParameter(const char* name,
                                                   std::type_identity<VARIANT_BOOL*>) {
  return InOut(name, kBoolType);
}
constexpr com::ParameterDescription EventParameter(const char* name, std::type_identity<LONG>) {
  return In(name, kLongType);
}
constexpr com::ParameterDescription EventParameter(const char* name,
                                                   std::type_identity<FtpDirectionEnum>) {
  return In(name, kDirectionType);
}

// One event as a method, from the list's parameters (as a function type) and names.
template <class Signature>
struct EventSignature;
template <class... Parameters>
struct EventSignature<void(Parameters...)> {
  template <class... Names>
  static constexpr MemberDescription Member(const char* name, DISPID dispId, const char* help,
                                            MemberThunk thunk, Names... names) {
    static_assert(sizeof...(Names) == sizeof...(Parameters), "one name for every parameter");
    return DispatchMember(name, dispId, InvokeKind::Method,
                          {EventParameter(names, std::type_identity<Parameters>{})...}, 0, help,
                          thunk);
  }
};

#define ONDREL_NAME_LIST(...) __VA_ARGS__
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) +1
constexpr std::size_t kEventCount = 0
#include "ondrel/ondrel_events.def"
    ;
#define ONDREL_EVENT(name, dispId, parameters, arguments, names)
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names) +1
constexpr std::size_t kExtensionEventCount = 0
#include "ondrel/ondrel_events.def"
    ;

// The events of IOndrelObjNotify, then those of its extension IOndrelObjNotify2. Both
// share one address (single inheritance), so a base member's thunk serves the longer
// interface unchanged.
constexpr std::array<MemberDescription, kEventCount> EventMembers(bool hasThunks) {
  return {{
#define ONDREL_EVENT(name, dispId, parameters, arguments, names)                              \
  EventSignature<void parameters>::Member(                                                  \
      #name, dispId, "method " #name,                                                       \
      hasThunks ? Thunk<&IOndrelObjNotify::name> : MemberThunk{}, ONDREL_NAME_LIST names),
#include "ondrel/ondrel_events.def"
  }};
}
constexpr std::array<MemberDescription, kExtensionEventCount> ExtensionEventMembers(
    bool hasThunks) {
  return {{
#define ONDREL_EVENT(name, dispId, parameters, arguments, names)
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names)                    \
  EventSignature<void parameters>::Member(                                                  \
      #name, dispId, "method " #name,                                                       \
      hasThunks ? Thunk<&IOndrelObjNotify2::name> : MemberThunk{}, ONDREL_NAME_LIST names),
#include "ondrel/ondrel_events.def"
  }};
}
#undef ONDREL_NAME_LIST

// The list stands in DISPID order, 1 upwards, as the function table does.
template <std::size_t N>
constexpr bool IsNumberedInOrder(const std::array<MemberDescription, N>& members) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].dispId != static_cast<DISPID>(i + 1)) return false;
  }
  return true;
}

constexpr std::array<MemberDescription, kEventCount> kNotifyMembers = EventMembers(true);
constexpr auto kNotify2Members = Extend(kNotifyMembers, ExtensionEventMembers(true));
// The event interface carries every event, the extensions' included.
constexpr auto kEventMembers = Extend(EventMembers(false), ExtensionEventMembers(false));
static_assert(IsNumberedInOrder(kNotify2Members));

// ---- Interfaces -----------------------------------------------------------------------
constexpr InterfaceDescription kOndrelObj{"IOndrelObj", &IID_IOndrelObj, kDualFlags,
                                          "IOndrelObj Interface", kOndrelObjMembers};
constexpr InterfaceDescription kOndrelObj2{"IOndrelObj2", &IID_IOndrelObj2, kDualFlags,
                                           "IOndrelObj2 Interface", kOndrelObj2Members};
constexpr InterfaceDescription kFtpUser{"IFtpUser", &IID_IFtpUser, kDualFlags, "IFtpUser Interface",
                                        kFtpUserMembers};
constexpr InterfaceDescription kFtpUser2{"IFtpUser2", &IID_IFtpUser2, kDualFlags, "IFtpUser2 Interface",
                                         kFtpUser2Members};
constexpr InterfaceDescription kUsers{"IUsers", &IID_IUsers, kDualFlags, "IUsers Interface",
                                      kUsersMembers};
constexpr InterfaceDescription kVirtualFolders{"IVirtualFolders", &IID_IVirtualFolders, kDualFlags,
                                               "IVirtualFolders Interface", kVirtualFoldersMembers};
constexpr InterfaceDescription kVirtualFolder{"IVirtualFolder", &IID_IVirtualFolder, kDualFlags,
                                              "IVirtualFolder Interface", kVirtualFolderMembers};
constexpr InterfaceDescription kOndrelObjNotify{"IOndrelObjNotify", &IID_IOndrelObjNotify,
                                                kDualFlags, "IOndrelObjNotify Interface",
                                                kNotifyMembers};
constexpr InterfaceDescription kOndrelObjNotify2{"IOndrelObjNotify2", &IID_IOndrelObjNotify2,
                                                 kDualFlags, "IOndrelObjNotify2 Interface",
                                                 kNotify2Members};
constexpr InterfaceDescription kOndrelObjEvents{"_IOndrelObjEvents", &DIID__IOndrelObjEvents,
                                                com::kInterfaceDispatchOnly,
                                                "_IOndrelObjEvents Interface", kEventMembers};

constexpr const InterfaceDescription* kInterfaces[] = {
    &kOndrelObj,      &kFtpUser,         &kUsers,           &kVirtualFolders,
    &kVirtualFolder,  &kOndrelObjNotify, &kOndrelObjEvents, &kOndrelObj2,
    &kOndrelObjNotify2, &kFtpUser2,
};

// ---- Enumerations ---------------------------------------------------------------------
constexpr com::EnumValueDescription kStatesValues[] = {
    {"FtpStateAuthorizing", FtpStateAuthorizing, "StateAuthorizing"},
    {"FtpStateConnected", FtpStateConnected, "StateConnected"},
    {"FtpStateReceiving", FtpStateReceiving, "StateReceiving"},
    {"FtpStateSending", FtpStateSending, "StateSending"},
};

constexpr com::EnumValueDescription kDirectionValues[] = {
    {"FtpDirectionSend", FtpDirectionSend, "DirectionSend"},
    {"FtpDirectionReceive", FtpDirectionReceive, "DirectionReceive"},
};

constexpr com::EnumValueDescription kLinkResolveValues[] = {
    {"Never", Never, "Never resolve shell links"},
    {"Always", Always, "Always resolve shell links"},
};

constexpr com::EnumValueDescription kReplyValues[] = {
    {"FtpReplyOPENASCIICONNECTION", FtpReplyOPENASCIICONNECTION, "Opening ASCII Connection"},
    {"FtpReplyOPENBINARYCONNECTION", FtpReplyOPENBINARYCONNECTION, "Opening BINARY Connection"},
    {"FtpReplyOPENPASVCONNECTION", FtpReplyOPENPASVCONNECTION, "Opening PASV Connection"},
    {"FtpReplyTYPESETTO", FtpReplyTYPESETTO, "Type set to <something>"},
    {"FtpReplyCOMMANDOK", FtpReplyCOMMANDOK, "Command OK"},
    {"FtpReplyCOMMANDNOTNEEDED", FtpReplyCOMMANDNOTNEEDED, "Command Not Needed"},
    {"FtpReplySTATUSCOMMAND", FtpReplySTATUSCOMMAND, "On Status Command"},
    {"FtpReplySTATUSCOMMANDEND", FtpReplySTATUSCOMMANDEND, "On Status Command End"},
    {"FtpReplyIMPLEMENTEDCOMMANDS", FtpReplyIMPLEMENTEDCOMMANDS, "Implemented Commands"},
    {"FtpReplyIMPLEMENTEDCOMMANDSEND", FtpReplyIMPLEMENTEDCOMMANDSEND, "Implemented Commands End"},
    {"FtpReplySYSTTYPE", FtpReplySYSTTYPE, "On SYS and TYPE Command"},
    {"FtpReplyGREETING", FtpReplyGREETING, "Greeting Message"},
    {"FtpReplyGOODBYE", FtpReplyGOODBYE, "Goodbye Message"},
    {"FtpReplyTRANSFERCOMPLETE", FtpReplyTRANSFERCOMPLETE, "Transfer Completed"},
    {"FtpReplyLISTTRANSFERCOMPLETE", FtpReplyLISTTRANSFERCOMPLETE, "List Transfer Completed"},
    {"FtpReplyABORTOK", FtpReplyABORTOK, "On Abort Command"},
    {"FtpReplyENTERINGPASVMODE", FtpReplyENTERINGPASVMODE, "Entering PASV Mode"},
    {"FtpReplyUSERLOGGEDIN", FtpReplyUSERLOGGEDIN, "User Logged In"},
    {"FtpReplyCWDCOMMANDSUCC", FtpReplyCWDCOMMANDSUCC, "CWD Command Successfull"},
    {"FtpReplyDELECOMMANDSUCC", FtpReplyDELECOMMANDSUCC, "Delete Command Successfull"},
    {"FtpReplyFILERENAMEDTO", FtpReplyFILERENAMEDTO, "File Successfully Renamed"},
    {"FtpReplyCURRENTDIR", FtpReplyCURRENTDIR, "Current Directory"},
    {"FtpReplyDIRCREATED", FtpReplyDIRCREATED, "Directory Created"},
    {"FtpReplyPASSWORDREQUIRED", FtpReplyPASSWORDREQUIRED, "Password Required"},
    {"FtpReplyRESTARTTRANSFER", FtpReplyRESTARTTRANSFER, "Restart Transfer"},
    {"FtpReplyWAITINGFORNAME", FtpReplyWAITINGFORNAME, "Waiting For Name"},
    {"FtpReplyCANNOTOPENCONNECTION", FtpReplyCANNOTOPENCONNECTION, "Cannot Open Connection"},
    {"FtpReplyABORTEDCONNECTION", FtpReplyABORTEDCONNECTION, "Aborted Connection"},
    {"FtpReplyUNKNOWNCOMMAND", FtpReplyUNKNOWNCOMMAND, "Command Not Implemented"},
    {"FtpReplyNOARGUMENTS", FtpReplyNOARGUMENTS, "Need More Arguments"},
    {"FtpReplyERRORINPARAMETERS", FtpReplyERRORINPARAMETERS, "Error In Arguments"},
    {"FtpReplyLOGINUSERFIRST", FtpReplyLOGINUSERFIRST, "Login With USER First"},
    {"FtpReplyTYPENOTRECOGNIZED", FtpReplyTYPENOTRECOGNIZED, "Unrecognized TYPE"},
    {"FtpReplyCANNOTREENTER", FtpReplyCANNOTREENTER, "Cannot Re-enter"},
    {"FtpReplyTRANSFERINCOMPLETE", FtpReplyTRANSFERINCOMPLETE, "Transfer Incomplete"},
    {"FtpReplyLOGINWITHUSERPASS", FtpReplyLOGINWITHUSERPASS, "Login With USER and PASS"},
    {"FtpReplyLOGININCORRECT", FtpReplyLOGININCORRECT, "Login Incorrect"},
    {"FtpReplyINVALIDDIRECTORY", FtpReplyINVALIDDIRECTORY, "Invalid Directory"},
    {"FtpReplyACCESSDENIED", FtpReplyACCESSDENIED, "Access Denied"},
    {"FtpReplyCANNOTRENAME", FtpReplyCANNOTRENAME, "Cannot Rename Dir or File"},
};

constexpr com::EnumerationDescription kEnumerations[] = {
    {"FtpStatesEnum", kStatesValues},
    {"FtpDirectionEnum", kDirectionValues},
    {"FtpLinkResolveEnum", kLinkResolveValues},
    {"FtpReplyEnum", kReplyValues},
};

// ---- Classes and the library ----------------------------------------------------------
constexpr com::ClassDescription kClasses[] = {
    {"CFtpServer", &CLSID_CFtpServer, com::kClassCreatable, "OndrelObj Class", &kOndrelObj,
     &kOndrelObjEvents},
    {"CFtpUser", &CLSID_CFtpUser, com::kClassCreatable, "OndrelUser Class", &kFtpUser, nullptr},
    {"CUsers", &CLSID_CUsers, com::kClassCreatable, "Users Class", &kUsers, nullptr},
    {"VirtualFolders", &CLSID_VirtualFolders, com::kClassCreatable, "VirtualFolders Class",
     &kVirtualFolders, nullptr},
    {"VirtualFolder", &CLSID_VirtualFolder, com::kClassCreatable, "VirtualFolder Class",
     &kVirtualFolder, nullptr},
};

constexpr com::LibraryDescription kLibrary{"KestovaFtpServer",
                                           &LIBID_KestovaFtpServer,
                                           1,
                                           0,
                                           1033,
                                           "Kestova Internet Ondrel COM Object",
                                           kEnumerations,
                                           kInterfaces,
                                           kClasses};

}  // namespace

const com::LibraryDescription& TypeLibrary() { return kLibrary; }
const com::InterfaceDescription& OndrelObjDescription() { return kOndrelObj; }
const com::InterfaceDescription& OndrelObj2Description() { return kOndrelObj2; }
const com::InterfaceDescription& FtpUserDescription() { return kFtpUser; }
const com::InterfaceDescription& FtpUser2Description() { return kFtpUser2; }
const com::InterfaceDescription& UsersDescription() { return kUsers; }
const com::InterfaceDescription& VirtualFoldersDescription() { return kVirtualFolders; }
const com::InterfaceDescription& VirtualFolderDescription() { return kVirtualFolder; }
const com::InterfaceDescription& OndrelObjNotifyDescription() { return kOndrelObjNotify; }
const com::InterfaceDescription& OndrelObjNotify2Description() { return kOndrelObjNotify2; }
const com::InterfaceDescription& OndrelObjEventsDescription() { return kOndrelObjEvents; }

}  // namespace ondrel::automation
