// automation/ftp_server.cpp: creation of the server object, Start, Stop and About, the
// connection-point container, object safety and the object's own do-nothing
// notification methods. The engine is made with the object and handed the event source
// and the component's connection maker (command_wiring.h); the settings live in
// ftp_server_properties.cpp.
// Stop holds a reference on the object while it runs, since a UserLogout handler may
// release the host's last one.
#include "automation/ftp_server.h"

#include <cstdio>
#include <string>

#include "automation/command_wiring.h"
#include "automation/users.h"
#include "automation/virtual_folders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"

namespace ondrel::automation {

HRESULT CreateFtpServerInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                                void** object) noexcept {
  return com::Create<CFtpServer>(module, outer, iid, object);
}

CFtpServer::CFtpServer() : engine_(&events_, &ComponentConnectionMaker()) {}

HRESULT CFtpServer::FinalConstruct() noexcept {
  if (const HRESULT hr = events_.Bind(ControllingUnknown()); FAILED(hr)) return hr;
  // The engine makes its collections through the runtime, which finds this module's
  // classes only once the module has announced them; a server made by a host that
  // links the component's code directly gets them here instead.
  if (!engine_.users) {
    const HRESULT hr = CreateUsersInstance(Counter(), nullptr, IID_IUsers, engine_.users.PutVoid());
    if (FAILED(hr)) return hr;
  }
  if (!engine_.virtualFolders) {
    const HRESULT hr = CreateVirtualFoldersInstance(Counter(), nullptr, IID_IVirtualFolders,
                                                    engine_.virtualFolders.PutVoid());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CFtpServer::About() {
  std::fprintf(stderr, "%s %s\n", kServerName, kServerVersion);
  std::fflush(stderr);
  return S_OK;
}

HRESULT CFtpServer::Start(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  *result = engine_.Start() ? VARIANT_TRUE : VARIANT_FALSE;
  if (*result == VARIANT_FALSE && engine_.tlsLoadResult.status != net::TlsLoadStatus::Ready) {
    // The host learns why, in the words of the file that failed; a script host sees it
    // as the exception Start raised.
    const std::string message = "Cannot start: " + engine_.tlsLoadResult.message;
    return com::ReportError(CLSID_CFtpServer, IID_IOndrelObj2, message.c_str(), E_FAIL);
  }
  return S_OK;
}

HRESULT CFtpServer::Stop() {
  const com::ComPtr<IOndrelObj> keepAlive(static_cast<IOndrelObj*>(this));
  engine_.Stop();
  return S_OK;
}

HRESULT CFtpServer::EnumConnectionPoints(IEnumConnectionPoints** points) {
  return events_.Container().EnumConnectionPoints(points);
}

HRESULT CFtpServer::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  return events_.Container().FindConnectionPoint(iid, point);
}

bool CFtpServer::IsOwnInterface(REFIID iid) noexcept {
  if (iid == IID_IUnknown) return true;
  for (const com::InterfaceEntry& entry : kInterfaces) {
    if (*entry.iid == iid) return true;
  }
  return false;
}

HRESULT CFtpServer::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) {
  if (supported == nullptr || enabled == nullptr) return E_POINTER;
  *supported = 0;
  *enabled = 0;
  if (!IsOwnInterface(iid)) return E_NOINTERFACE;
  *supported = kSupportedSafetyOptions;
  *enabled = enabledSafetyOptions_;
  return S_OK;
}

HRESULT CFtpServer::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
  if (!IsOwnInterface(iid)) return E_NOINTERFACE;
  if ((mask & ~kSupportedSafetyOptions) != 0) return E_FAIL;
  enabledSafetyOptions_ = (enabledSafetyOptions_ & ~mask) | (enabled & mask);
  return S_OK;
}

// The object's own notification interface. Pointed at by NotificationObject, it leaves
// every event with its initial values, so nothing is rewritten and every login is let in.
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  HRESULT CFtpServer::name parameters {                          \
    server::IgnoreEventArguments arguments;                        \
    return S_OK;                                                   \
  }
#include "ondrel/ondrel_events.def"

}  // namespace ondrel::automation
