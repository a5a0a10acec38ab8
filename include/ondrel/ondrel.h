// ondrel/ondrel.h: the component's own identifiers, enumerations and interfaces, as
// hosts see them. Each interface is an abstract class whose virtual functions stand in
// function-table order after those of IDispatch; properties are get_/put_ pairs and
// methods return HRESULT with their result last. Everything is driven on the host's
// thread.
#pragma once

#include "ondrel/com.h"

// ---- Identifiers ------------------------------------------------------------------
inline constexpr GUID LIBID_KestovaFtpServer = {
    0x7A7037D5, 0x651E, 0x4ED6, {0x85, 0x0F, 0xE6, 0x03, 0x4E, 0x48, 0x00, 0xDA}};
inline constexpr CLSID CLSID_CFtpServer = {
    0x7B95FE12, 0xDA81, 0x4A5E, {0x9F, 0xEF, 0x44, 0x50, 0xF5, 0xEC, 0xE0, 0xD7}};
inline constexpr CLSID CLSID_CFtpUser = {
    0x31A1E5D2, 0xA066, 0x4B21, {0xB4, 0xA3, 0x74, 0x1B, 0x89, 0x4A, 0x77, 0xD9}};
inline constexpr CLSID CLSID_CUsers = {
    0x2A98E917, 0xE0BC, 0x4A66, {0xB9, 0x34, 0x92, 0xAC, 0x6A, 0x33, 0xF9, 0x1E}};
inline constexpr CLSID CLSID_VirtualFolders = {
    0xC57747E1, 0x381C, 0x4980, {0x8C, 0xBA, 0x30, 0x10, 0x87, 0xCB, 0xBC, 0x4D}};
inline constexpr CLSID CLSID_VirtualFolder = {
    0xD9FA9A8A, 0x116B, 0x4951, {0x96, 0xDD, 0x91, 0x9B, 0x3B, 0x63, 0xC0, 0xE0}};
inline constexpr IID IID_IOndrelObj = {
    0x50D86A3E, 0x3E96, 0x4C94, {0x86, 0x24, 0xF1, 0xA2, 0x55, 0x13, 0xD4, 0xB9}};
inline constexpr IID IID_IOndrelObj2 = {
    0x8065ECF7, 0x97E9, 0x4F7F, {0x9E, 0x63, 0x24, 0x9A, 0xC8, 0xFF, 0x45, 0x0D}};
inline constexpr IID IID_IFtpUser = {
    0xD46AC4F4, 0xB8DA, 0x4172, {0x97, 0x8E, 0xB9, 0xF7, 0xAF, 0x7E, 0xCE, 0x65}};
inline constexpr IID IID_IFtpUser2 = {
    0xE4B10D33, 0x0D46, 0x4A3A, {0x81, 0x52, 0xDF, 0x60, 0x6C, 0x6C, 0x70, 0xDA}};
inline constexpr IID IID_IUsers = {
    0x7D4DA9C0, 0xF18E, 0x4632, {0xB0, 0x82, 0xCA, 0xC6, 0x59, 0x81, 0xBF, 0xD4}};
inline constexpr IID IID_IVirtualFolders = {
    0x4317E4F1, 0x1B91, 0x4495, {0xA7, 0x54, 0xA3, 0x66, 0x8B, 0xE3, 0x2F, 0x9D}};
inline constexpr IID IID_IVirtualFolder = {
    0xA18BC86D, 0x4899, 0x4795, {0x89, 0x66, 0x25, 0x94, 0x6B, 0x16, 0x58, 0xB0}};
inline constexpr IID IID_IOndrelObjNotify = {
    0x488918F3, 0x3445, 0x45E8, {0x9F, 0xE7, 0x37, 0x98, 0x60, 0x88, 0x44, 0x31}};
inline constexpr IID IID_IOndrelObjNotify2 = {
    0x9A924ECF, 0xA1A6, 0x4B9A, {0x8F, 0x48, 0xC7, 0x6F, 0xB4, 0xA6, 0xAD, 0x1E}};
inline constexpr IID DIID__IOndrelObjEvents = {
    0x5BF95B73, 0x918B, 0x4476, {0x90, 0x3C, 0x16, 0xE6, 0x4A, 0x66, 0xED, 0x20}};

// ---- Enumerations (32-bit) ----------------------------------------------------------

// A client's state, named from the client's side: a retrieval is the client receiving.
enum FtpStatesEnum : LONG {
  FtpStateAuthorizing = 0,  // from connection until a successful login, again after a refused one
  FtpStateConnected = 1,    // logged in, no file transfer running
  FtpStateReceiving = 2,    // RETR sends a file to the client
  FtpStateSending = 3,      // STOR or APPE receives a file from the client
};

// The direction of a finished file transfer, from the client's side.
enum FtpDirectionEnum : LONG {
  FtpDirectionSend = 0,     // the client sent (STOR, APPE)
  FtpDirectionReceive = 1,  // the client received (RETR)
};

// Whether path mapping follows shell links. X11 (<X11/X.h>) defines Always as a macro (and
// other headers may define Never), so the two names are declared with any such macro set
// aside and put back afterwards: the header compiles whatever came before it, and code
// that included X11 keeps its macros. Where a macro hides a short name, write the scoped
// one: ondrel::link_resolve::kNever and ondrel::link_resolve::kAlways (same type, same
// values), e.g. server->put_ResolveLinks(ondrel::link_resolve::kAlways).
#pragma push_macro("Never")
#pragma push_macro("Always")
#undef Never
#undef Always
enum FtpLinkResolveEnum : LONG {
  Never = 0,
  Always = 1,
};

namespace ondrel::link_resolve {
inline constexpr FtpLinkResolveEnum kNever = ::Never;
inline constexpr FtpLinkResolveEnum kAlways = ::Always;
}  // namespace ondrel::link_resolve
#pragma pop_macro("Always")
#pragma pop_macro("Never")

// The index of each text of the server's reply table.
enum FtpReplyEnum : LONG {
  FtpReplyOPENASCIICONNECTION = 0,
  FtpReplyOPENBINARYCONNECTION = 1,
  FtpReplyOPENPASVCONNECTION = 2,
  FtpReplyTYPESETTO = 3,
  FtpReplyCOMMANDOK = 4,
  FtpReplyCOMMANDNOTNEEDED = 5,
  FtpReplySTATUSCOMMAND = 6,
  FtpReplySTATUSCOMMANDEND = 7,
  FtpReplyIMPLEMENTEDCOMMANDS = 8,
  FtpReplyIMPLEMENTEDCOMMANDSEND = 9,
  FtpReplySYSTTYPE = 10,
  FtpReplyGREETING = 11,
  FtpReplyGOODBYE = 12,
  FtpReplyTRANSFERCOMPLETE = 13,
  FtpReplyLISTTRANSFERCOMPLETE = 14,
  FtpReplyABORTOK = 15,
  FtpReplyENTERINGPASVMODE = 16,
  FtpReplyUSERLOGGEDIN = 17,
  FtpReplyCWDCOMMANDSUCC = 18,
  FtpReplyDELECOMMANDSUCC = 19,
  FtpReplyFILERENAMEDTO = 20,
  FtpReplyCURRENTDIR = 21,
  FtpReplyDIRCREATED = 22,
  FtpReplyPASSWORDREQUIRED = 23,
  FtpReplyRESTARTTRANSFER = 24,
  FtpReplyWAITINGFORNAME = 25,
  FtpReplyCANNOTOPENCONNECTION = 26,
  FtpReplyABORTEDCONNECTION = 27,
  FtpReplyUNKNOWNCOMMAND = 28,
  FtpReplyNOARGUMENTS = 29,
  FtpReplyERRORINPARAMETERS = 30,
  FtpReplyLOGINUSERFIRST = 31,
  FtpReplyTYPENOTRECOGNIZED = 32,
  FtpReplyCANNOTREENTER = 33,
  FtpReplyTRANSFERINCOMPLETE = 34,
  FtpReplyLOGINWITHUSERPASS = 35,
  FtpReplyLOGININCORRECT = 36,
  FtpReplyINVALIDDIRECTORY = 37,
  FtpReplyACCESSDENIED = 38,
  FtpReplyCANNOTRENAME = 39,
};

// ---- Interfaces ---------------------------------------------------------------------
// Every interface but _IOndrelObjEvents is dual: its functions follow those of IDispatch
// in this order, and Invoke reaches the same functions by DISPID. Results are written only
// on success; strings and interface pointers handed out belong to the caller.

struct IFtpUser;
struct IUsers;
struct IVirtualFolder;
struct IVirtualFolders;
struct IOndrelObjNotify;

// The server object: configuration, Start/Stop, collections and the notification object.
struct IOndrelObj : IDispatch {
  virtual HRESULT get_Port(SHORT* value) = 0;                       // DISPID 1
  virtual HRESULT put_Port(SHORT value) = 0;
  virtual HRESULT get_RootDirectory(BSTR* value) = 0;               // DISPID 2
  virtual HRESULT put_RootDirectory(BSTR value) = 0;
  virtual HRESULT get_TimeOut(SHORT* value) = 0;                    // DISPID 3, seconds
  virtual HRESULT put_TimeOut(SHORT value) = 0;
  virtual HRESULT get_Version(BSTR* value) = 0;                     // DISPID 4
  virtual HRESULT get_DebugMode(SHORT* value) = 0;                  // DISPID 5
  virtual HRESULT put_DebugMode(SHORT value) = 0;
  virtual HRESULT get_ConnectionLimit(SHORT* value) = 0;            // DISPID 17
  virtual HRESULT put_ConnectionLimit(SHORT value) = 0;
  virtual HRESULT get_Status(SHORT* value) = 0;                     // DISPID 10
  virtual HRESULT get_Users(VARIANT* value) = 0;                    // DISPID 9
  virtual HRESULT put_IP(BSTR value) = 0;                           // DISPID 12, put first
  virtual HRESULT get_IP(BSTR* value) = 0;
  virtual HRESULT get_ReplyString(FtpReplyEnum index, BSTR* value) = 0;  // DISPID 13
  virtual HRESULT put_ReplyString(FtpReplyEnum index, BSTR value) = 0;
  virtual HRESULT get_ResolveLinks(FtpLinkResolveEnum* value) = 0;  // DISPID 14
  virtual HRESULT put_ResolveLinks(FtpLinkResolveEnum value) = 0;
  virtual HRESULT get_VirtualFolders(IVirtualFolders** value) = 0;  // DISPID 15
  virtual HRESULT About() = 0;                                      // DISPID 6
  virtual HRESULT Start(VARIANT_BOOL* result) = 0;                  // DISPID 7
  virtual HRESULT Stop() = 0;                                       // DISPID 8
  virtual HRESULT get_NotificationObject(IOndrelObjNotify** value) = 0;  // DISPID 11
  virtual HRESULT put_NotificationObject(IOndrelObjNotify* value) = 0;

 protected:
  ~IOndrelObj() = default;
};

// The server object's extensions, answered beside IOndrelObj. Each keeps the behaviour
// of IOndrelObj while at its default; the object's IDispatch side knows the members of
// both interfaces.
struct IOndrelObj2 : IOndrelObj {
  // 1: Start shares Port with the process's other server objects whose SharePort is 1,
  // and the system spreads new clients among them (the first to start must find the
  // port free); ConnectionLimit then counts the clients of every thread of the process.
  // Default 0; any non-zero value keeps 1; read by Start.
  virtual HRESULT get_SharePort(SHORT* value) = 0;  // DISPID 18
  virtual HRESULT put_SharePort(SHORT value) = 0;
  // 1: the server answers the extension commands (FEAT, OPTS, CLNT, MDTM, MFMT, MLSD,
  // MLST, EPSV, EPRT, XCWD, XCUP); 0: they are unrecognised commands, as without the
  // extensions. Default 0; any non-zero value keeps 1; read at every command.
  virtual HRESULT get_Extensions(SHORT* value) = 0;  // DISPID 19
  virtual HRESULT put_Extensions(SHORT value) = 0;
  // The address Start binds, an IPv4 or IPv6 literal; empty (the default) or null: every
  // address. Kept as given (its first 259 bytes) and read by the next Start; a host name,
  // bad text or an address that is not this machine's makes Start answer VARIANT_FALSE.
  // With SharePort 1, only servers of the same ListenAddress share a port.
  virtual HRESULT get_ListenAddress(BSTR* value) = 0;  // DISPID 20
  virtual HRESULT put_ListenAddress(BSTR value) = 0;
  // The ports passive data connections listen on, Min to Max; 0 (the default): any
  // port. A value outside 0 to 65535 is refused with E_INVALIDARG and changes nothing;
  // both ends non-zero with Min above Max makes Start answer VARIANT_FALSE (the two ends
  // are judged together only there, so a host may set them in either order).
  virtual HRESULT get_PassivePortMin(LONG* value) = 0;  // DISPID 21
  virtual HRESULT put_PassivePortMin(LONG value) = 0;
  virtual HRESULT get_PassivePortMax(LONG* value) = 0;  // DISPID 22
  virtual HRESULT put_PassivePortMax(LONG value) = 0;
  // The port the listener is bound to, 1 to 65535, so that a host may Start on Port 0 and
  // learn the system's choice; 0 while stopped. Read-only.
  virtual HRESULT get_ListeningPort(LONG* value) = 0;  // DISPID 23
  // TLS (FTPS). The PEM files Start loads while TlsMode is not 0: the server's
  // certificate (its chain may follow) and its private key, not encrypted. Kept whole as
  // given; read by the next Start.
  virtual HRESULT get_TlsCertificateFile(BSTR* value) = 0;  // DISPID 24
  virtual HRESULT put_TlsCertificateFile(BSTR value) = 0;
  virtual HRESULT get_TlsKeyFile(BSTR* value) = 0;  // DISPID 25
  virtual HRESULT put_TlsKeyFile(BSTR value) = 0;
  // 0 (the default): no TLS, and AUTH, PBSZ, PROT and CCC are unrecognised commands. 1:
  // clients may turn TLS on with AUTH TLS. 2: they must: USER and PASS are refused (530)
  // until the control connection is protected. 3: implicit TLS, every connection TLS from
  // its first byte, its data protected without PROT P. Another value: E_INVALIDARG,
  // nothing kept. With a mode other than 0 Start fails (VARIANT_FALSE, with error
  // information naming the reason) when a file is missing or the two do not match.
  virtual HRESULT get_TlsMode(SHORT* value) = 0;  // DISPID 26
  virtual HRESULT put_TlsMode(SHORT value) = 0;
  // The lowest TLS version, 12 (TLS 1.2, the default) or 13; another value: E_INVALIDARG.
  virtual HRESULT get_TlsMinimumVersion(SHORT* value) = 0;  // DISPID 27
  virtual HRESULT put_TlsMinimumVersion(SHORT value) = 0;
  // 1 (the default): a protected data connection must resume its control connection's
  // TLS session, so no third party can take it over; 0 for clients that cannot resume.
  // Any non-zero value keeps 1.
  virtual HRESULT get_TlsRequireSessionReuse(SHORT* value) = 0;  // DISPID 28
  virtual HRESULT put_TlsRequireSessionReuse(SHORT value) = 0;
  // 1 once Start loaded the TLS files and connections use them, else 0. Read-only.
  virtual HRESULT get_TlsReady(SHORT* value) = 0;  // DISPID 29

 protected:
  ~IOndrelObj2() = default;
};

// One client as the host sees it; the engine keeps part of the client's state here.
struct IFtpUser : IDispatch {
  virtual HRESULT get_BytesSent(LONG* value) = 0;            // DISPID 1
  virtual HRESULT put_BytesSent(LONG value) = 0;
  virtual HRESULT get_BytesReceived(LONG* value) = 0;        // DISPID 2
  virtual HRESULT put_BytesReceived(LONG value) = 0;
  virtual HRESULT get_ConnectTime(LONG* value) = 0;          // DISPID 3
  virtual HRESULT put_ConnectTime(LONG value) = 0;
  virtual HRESULT get_CurrentDirectory(BSTR* value) = 0;     // DISPID 4
  virtual HRESULT put_CurrentDirectory(BSTR value) = 0;
  virtual HRESULT Kill() = 0;                                // DISPID 5
  virtual HRESULT get_Name(BSTR* value) = 0;                 // DISPID 6
  virtual HRESULT put_Name(BSTR value) = 0;                  //   restricted, hidden
  virtual HRESULT get_Password(BSTR* value) = 0;             // DISPID 7
  virtual HRESULT put_Password(BSTR value) = 0;              //   restricted, hidden
  virtual HRESULT get_Hostname(BSTR* value) = 0;             // DISPID 8
  virtual HRESULT put_Hostname(BSTR value) = 0;              //   restricted, hidden
  virtual HRESULT get_RootDirectory(BSTR* value) = 0;        // DISPID 9
  virtual HRESULT put_RootDirectory(BSTR value) = 0;
  virtual HRESULT get_State(FtpStatesEnum* value) = 0;       // DISPID 10
  virtual HRESULT put_State(FtpStatesEnum value) = 0;        //   restricted, hidden
  virtual HRESULT get_CurrentFilename(BSTR* value) = 0;      // DISPID 11
  virtual HRESULT put_CurrentFilename(BSTR value) = 0;       //   restricted, hidden
  virtual HRESULT get_BytesTransferred(LONG* value) = 0;     // DISPID 12
  virtual HRESULT put_BytesTransferred(LONG value) = 0;      //   restricted, hidden
  virtual HRESULT SendText(BSTR text) = 0;                   // DISPID 13
  virtual HRESULT get_Index(SHORT* value) = 0;               // DISPID 14
  virtual HRESULT get_Tag(VARIANT* value) = 0;               // DISPID 15
  virtual HRESULT put_Tag(VARIANT value) = 0;
  virtual HRESULT AbortTransfer() = 0;                       // DISPID 16
  virtual HRESULT get_VirtualFolders(IVirtualFolders** value) = 0;  // DISPID 17
  virtual HRESULT RealDirectory(VARIANT path, BSTR* result) = 0;    // DISPID 18, path optional

 protected:
  ~IFtpUser() = default;
};

// The user object's extensions, answered beside IFtpUser; its IDispatch side knows the
// members of both.
struct IFtpUser2 : IFtpUser {
  // How the client's connection is protected: 0 plain text, 1 TLS on the control
  // connection (its commands, the password among them, came encrypted), 2 TLS on the
  // control connection and data connections protected too (PROT P, or implicit TLS).
  // Read at any time, in UserLogin too, so a host can refuse a login that came in clear
  // text; 0 for a user object without a connection. Read-only.
  virtual HRESULT get_Protected(SHORT* value) = 0;  // DISPID 19

 protected:
  ~IFtpUser2() = default;
};

// Every user object of the process, oldest connection first.
struct IUsers : IDispatch {
  virtual HRESULT get_Count(SHORT* value) = 0;                // DISPID 1
  virtual HRESULT get_Item(VARIANT id, VARIANT* result) = 0;  // DISPID 0, the default member
  virtual HRESULT get__NewEnum(IUnknown** result) = 0;        // DISPID -4, restricted

 protected:
  ~IUsers() = default;
};

// An ordered collection of virtual folders.
struct IVirtualFolders : IDispatch {
  virtual HRESULT get_Count(SHORT* value) = 0;                             // DISPID 1
  virtual HRESULT RemoveAll() = 0;                                         // DISPID 2
  virtual HRESULT get_Item(SHORT index, IVirtualFolder** result) = 0;     // DISPID 0, default
  virtual HRESULT Remove(SHORT index) = 0;                                 // DISPID 3
  virtual HRESULT Add(BSTR name, VARIANT sourcePath, VARIANT destinationPath,  // DISPID 4
                      IVirtualFolder** result) = 0;  // both paths optional

 protected:
  ~IVirtualFolders() = default;
};

// One local directory grafted into a user's tree.
struct IVirtualFolder : IDispatch {
  virtual HRESULT get_Name(BSTR* value) = 0;              // DISPID 1
  virtual HRESULT put_Name(BSTR value) = 0;
  virtual HRESULT get_SourcePath(BSTR* value) = 0;        // DISPID 2
  virtual HRESULT put_SourcePath(BSTR value) = 0;
  virtual HRESULT get_DestinationPath(BSTR* value) = 0;   // DISPID 3
  virtual HRESULT put_DestinationPath(BSTR value) = 0;
  virtual HRESULT get_Tag(VARIANT* value) = 0;            // DISPID 4
  virtual HRESULT put_Tag(VARIANT value) = 0;

 protected:
  ~IVirtualFolder() = default;
};

// The host's notification object: the engine calls these directly, DISPIDs 1 to 15 in
// this order, and ignores their status. By-reference arguments are the engine's variables.
struct IOndrelObjNotify : IDispatch {
  virtual HRESULT UserLogin(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual HRESULT UserLogout(IFtpUser* user) = 0;
  virtual HRESULT Debug(IFtpUser* user, BSTR message) = 0;
  virtual HRESULT ChangeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel,
                            BSTR* message) = 0;
  virtual HRESULT MakeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel,
                          BSTR* message) = 0;
  virtual HRESULT RemoveDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel,
                            BSTR* message) = 0;
  virtual HRESULT DeleteFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel,
                             BSTR* message) = 0;
  virtual HRESULT RenameFile(IFtpUser* user, BSTR oldFilename, BSTR newFilename,
                             VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual HRESULT PutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel,
                          BSTR* message) = 0;
  virtual HRESULT GetFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel,
                          BSTR* message) = 0;
  virtual HRESULT TransferFinished(IFtpUser* user, BSTR filename, FtpDirectionEnum direction,
                                   VARIANT_BOOL successful) = 0;
  virtual HRESULT DirItem(IFtpUser* user, BSTR* fileinfo, LONG filesLeft) = 0;
  virtual HRESULT SiteCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command) = 0;
  virtual HRESULT UnrecognizedCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command,
                                      BSTR* parameters) = 0;
  virtual HRESULT UserCommand(IFtpUser* user, BSTR* command, BSTR* parameters,
                              VARIANT_BOOL* cancel) = 0;

 protected:
  ~IOndrelObjNotify() = default;
};

// The notification object's extension events, DISPID 16 on. The engine asks the
// NotificationObject for this interface (QueryInterface) at each such event; a host whose
// object answers only IOndrelObjNotify never hears them, and the command goes on as if
// nothing were cancelled.
struct IOndrelObjNotify2 : IOndrelObjNotify {
  virtual HRESULT SetFileTime(IFtpUser* user, BSTR* filename, BSTR time, VARIANT_BOOL* cancel,
                              BSTR* message) = 0;  // DISPID 16, MFMT; time "YYYYMMDDHHMMSS" UTC

 protected:
  ~IOndrelObjNotify2() = default;
};

// The outgoing event interface of the server object. It is dispatch-only: a sink is any
// IDispatch that answers DIID__IOndrelObjEvents, and events reach it through Invoke with
// the DISPIDs and arguments of IOndrelObjNotify and IOndrelObjNotify2.
struct _IOndrelObjEvents : IDispatch {
 protected:
  ~_IOndrelObjEvents() = default;
};
