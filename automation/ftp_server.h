// automation/ftp_server.h: CFtpServer, the server object a host creates. IOndrelObj, its
// dual default interface, and IOndrelObj2, the same interface with the extensions after
// it, sit over one ServerEngine; the object also answers the
// connection-point container of its event source, error-information support, object
// safety for script hosts, and a do-nothing IOndrelObjNotify of its own. ftp_server.cpp
// holds creation, Start/Stop and the plumbing; ftp_server_properties.cpp the settings.
// Apartment object: host thread only. Stop and the object's destruction reach the host
// (UserLogout); nothing else here does.
#pragma once

#include "automation/event_source.h"
#include "automation/type_library.h"
#include "ondrel/ondrel.h"
#include "platform/com/dispatch.h"
#include "platform/com/object_base.h"
#include "server/server_engine.h"
#include "server/version.h"

namespace ondrel::automation {

// The constant Version property.
using server::kServerVersion;
// The component's name as About shows it.
inline constexpr char kServerName[] = "Kestova Internet Ondrel Object";
// The only safety option the object offers for any of its interfaces.
inline constexpr DWORD kSupportedSafetyOptions = INTERFACESAFE_FOR_UNTRUSTED_DATA;

// Makes a server object (the class factory's way): its engine with the users and
// virtual-folder collections and its one connection point. E_OUTOFMEMORY leaves *object null.
HRESULT CreateFtpServerInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                                void** object) noexcept;

class CFtpServer final
    : public com::ObjectBase<CFtpServer, com::DispatchImpl<IOndrelObj2, &OndrelObj2Description>,
                             com::DispatchImpl<IOndrelObjNotify, &OndrelObjNotifyDescription>,
                             IConnectionPointContainer, ISupportErrorInfo, IObjectSafety> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<CFtpServer, IOndrelObj>(IID_IOndrelObj, true),
      com::InterfaceOf<CFtpServer, IOndrelObj2>(IID_IOndrelObj2, true),
      com::InterfaceOf<CFtpServer, IOndrelObj>(IID_IDispatch),
      com::InterfaceOf<CFtpServer, IConnectionPointContainer>(IID_IConnectionPointContainer),
      com::InterfaceOf<CFtpServer, ISupportErrorInfo>(IID_ISupportErrorInfo),
      com::InterfaceOf<CFtpServer, IObjectSafety>(IID_IObjectSafety),
      com::InterfaceOf<CFtpServer, IOndrelObjNotify>(IID_IOndrelObjNotify)};

  CFtpServer();
  // Binds the connection point to the controlling object and makes any collection the
  // runtime could not make.
  HRESULT FinalConstruct() noexcept;

  // Numbers (ftp_server_properties.cpp). Port and TimeOut ignore negative values, and
  // every TimeOut put sets the thread's idle time-out from the value kept; the flags
  // keep 1 for any non-zero value; ResolveLinks keeps any value.
  HRESULT get_Port(SHORT* value) override;
  HRESULT put_Port(SHORT value) override;
  HRESULT get_TimeOut(SHORT* value) override;
  HRESULT put_TimeOut(SHORT value) override;
  HRESULT get_DebugMode(SHORT* value) override;
  HRESULT put_DebugMode(SHORT value) override;
  HRESULT get_ConnectionLimit(SHORT* value) override;
  HRESULT put_ConnectionLimit(SHORT value) override;
  HRESULT get_Status(SHORT* value) override;
  HRESULT get_ResolveLinks(FtpLinkResolveEnum* value) override;
  HRESULT put_ResolveLinks(FtpLinkResolveEnum value) override;
  // IOndrelObj2's flag: keeps 1 for any non-zero value; the next Start reads it.
  HRESULT get_SharePort(SHORT* value) override;
  HRESULT put_SharePort(SHORT value) override;
  HRESULT get_Extensions(SHORT* value) override;
  HRESULT put_Extensions(SHORT value) override;
  // The passive range's ends: E_INVALIDARG, nothing kept, outside 0 to 65535.
  HRESULT get_PassivePortMin(LONG* value) override;
  HRESULT put_PassivePortMin(LONG value) override;
  HRESULT get_PassivePortMax(LONG* value) override;
  HRESULT put_PassivePortMax(LONG value) override;
  // Asks the listener each time; 0 while stopped.
  HRESULT get_ListeningPort(LONG* value) override;
  // TLS: the mode 0 to 3 and the version 12 or 13, else E_INVALIDARG and nothing kept;
  // the reuse flag keeps 1 for any non-zero value; the file names are kept whole. The
  // next Start reads them all; TlsReady tells whether the last one loaded the files.
  HRESULT get_TlsCertificateFile(BSTR* value) override;
  HRESULT put_TlsCertificateFile(BSTR value) override;
  HRESULT get_TlsKeyFile(BSTR* value) override;
  HRESULT put_TlsKeyFile(BSTR value) override;
  HRESULT get_TlsMode(SHORT* value) override;
  HRESULT put_TlsMode(SHORT value) override;
  HRESULT get_TlsMinimumVersion(SHORT* value) override;
  HRESULT put_TlsMinimumVersion(SHORT value) override;
  HRESULT get_TlsRequireSessionReuse(SHORT* value) override;
  HRESULT put_TlsRequireSessionReuse(SHORT value) override;
  HRESULT get_TlsReady(SHORT* value) override;

  // Texts: a null string counts as empty; RootDirectory, IP and ListenAddress keep their first 259
  // bytes, never cutting a UTF-8 sequence.
  HRESULT get_RootDirectory(BSTR* value) override;
  HRESULT put_RootDirectory(BSTR value) override;
  HRESULT get_Version(BSTR* value) override;
  HRESULT put_IP(BSTR value) override;
  HRESULT get_IP(BSTR* value) override;
  // IOndrelObj2's text, kept like IP and read by the next Start.
  HRESULT get_ListenAddress(BSTR* value) override;
  HRESULT put_ListenAddress(BSTR value) override;
  // Index 0 to 39; any other fails with CTL_E_INVALIDPROPERTYARRAYINDEX and error
  // information, changing nothing.
  HRESULT get_ReplyString(FtpReplyEnum index, BSTR* value) override;
  HRESULT put_ReplyString(FtpReplyEnum index, BSTR value) override;

  // The collections: the same objects at every call, Users as a dispatch reference in
  // a variant. The out variant is treated as uninitialised, never cleared.
  HRESULT get_Users(VARIANT* value) override;
  HRESULT get_VirtualFolders(IVirtualFolders** value) override;
  // Stored as given, without a reference; handed back with one.
  HRESULT get_NotificationObject(IOndrelObjNotify** value) override;
  HRESULT put_NotificationObject(IOndrelObjNotify* value) override;

  // Writes the component's name and version on one line to standard error.
  HRESULT About() override;
  // VARIANT_TRUE when listening afterwards (also when already listening), else
  // VARIANT_FALSE; the call itself succeeds either way, except when the TLS files of a
  // TlsMode other than 0 could not be loaded: then E_FAIL with error information that
  // names the reason (and VARIANT_FALSE).
  HRESULT Start(VARIANT_BOOL* result) override;
  // Ends every control connection of the thread; nothing while stopped.
  HRESULT Stop() override;

  // The one connection point, _IOndrelObjEvents.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

  // Object safety: INTERFACESAFE_FOR_UNTRUSTED_DATA is offered for every interface of
  // the object; E_NOINTERFACE for another interface, E_FAIL for a mask naming any other
  // option.
  HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override;
  HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override;

  // The object's own notification interface: every method does nothing and succeeds.
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  HRESULT name parameters override;
#include "ondrel/ondrel_events.def"

 private:
  // Stops the engine (UserLogout for every logged-in user), then the collections go;
  // the notification object is never released.
  ~CFtpServer() override = default;

  // Whether iid names one of the interfaces in kInterfaces (or IUnknown).
  static bool IsOwnInterface(REFIID iid) noexcept;

  // Declared before the engine, so that the engine's Stop at destruction still has
  // somewhere to send UserLogout.
  EventSource events_;
  server::ServerEngine engine_;
  DWORD enabledSafetyOptions_ = 0;
};

}  // namespace ondrel::automation
