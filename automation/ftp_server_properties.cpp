// automation/ftp_server_properties.cpp: the server object's settings over its engine.
// The rules themselves (negative Port and TimeOut ignored, flags kept as 0 or 1, texts
// cut to 259 bytes, passive ports 0 to 65535) are the engine's setters; this file converts between automation
// strings and the engine's UTF-8, hands out the collections and the notification
// object, and refuses a reply index outside the table with error information. Nothing
// here reaches the host.
#include <new>
#include <string>
#include <string_view>

#include "automation/ftp_server.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/com/text_convert.h"
#include "server/limits.h"

namespace ondrel::automation {
namespace {

HRESULT GetShort(std::int32_t field, SHORT* value) noexcept {
  if (value == nullptr) return E_POINTER;
  *value = static_cast<SHORT>(field);
  return S_OK;
}

HRESULT GetLong(std::int32_t field, LONG* value) noexcept {
  if (value == nullptr) return E_POINTER;
  *value = static_cast<LONG>(field);
  return S_OK;
}

HRESULT GetText(std::string_view text, BSTR* value) noexcept {
  if (value == nullptr) return E_POINTER;
  BSTR copy = com::Utf8ToBstr(text);
  if (copy == nullptr) return E_OUTOFMEMORY;
  *value = copy;
  return S_OK;
}

// Converts value (null: empty) and hands it to store, which keeps what fits.
template <class Store>
HRESULT PutText(BSTR value, Store store) noexcept {
  try {
    store(com::BstrToUtf8(value));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool IsReplyIndex(FtpReplyEnum index) noexcept { return index >= 0 && index < server::kReplyCount; }

// The refusal of a reply index: the class's registered name as the source (none when
// the class is not registered) and the class identifier as the interface identifier.
HRESULT InvalidReplyIndex() noexcept {
  return com::ReportError(CLSID_CFtpServer, CLSID_CFtpServer, "Invalid array index.",
                          CTL_E_INVALIDPROPERTYARRAYINDEX);
}

}  // namespace

HRESULT CFtpServer::get_Port(SHORT* value) { return GetShort(engine_.Port, value); }
HRESULT CFtpServer::put_Port(SHORT value) {
  engine_.SetPort(value);
  return S_OK;
}

HRESULT CFtpServer::get_TimeOut(SHORT* value) { return GetShort(engine_.TimeOut, value); }
HRESULT CFtpServer::put_TimeOut(SHORT value) {
  engine_.SetTimeOut(value);
  return S_OK;
}

HRESULT CFtpServer::get_DebugMode(SHORT* value) { return GetShort(engine_.DebugMode, value); }
HRESULT CFtpServer::put_DebugMode(SHORT value) {
  engine_.SetDebugMode(value);
  return S_OK;
}

HRESULT CFtpServer::get_ConnectionLimit(SHORT* value) {
  return GetShort(engine_.ConnectionLimit, value);
}
HRESULT CFtpServer::put_ConnectionLimit(SHORT value) {
  engine_.SetConnectionLimit(value);
  return S_OK;
}

HRESULT CFtpServer::get_Status(SHORT* value) { return GetShort(engine_.Status, value); }

HRESULT CFtpServer::get_ResolveLinks(FtpLinkResolveEnum* value) {
  if (value == nullptr) return E_POINTER;
  *value = engine_.ResolveLinks;
  return S_OK;
}
HRESULT CFtpServer::put_ResolveLinks(FtpLinkResolveEnum value) {
  engine_.ResolveLinks = value;
  return S_OK;
}

HRESULT CFtpServer::get_SharePort(SHORT* value) { return GetShort(engine_.SharePort, value); }
HRESULT CFtpServer::put_SharePort(SHORT value) {
  engine_.SetSharePort(value);
  return S_OK;
}

HRESULT CFtpServer::get_Extensions(SHORT* value) { return GetShort(engine_.Extensions, value); }
HRESULT CFtpServer::put_Extensions(SHORT value) {
  engine_.SetExtensions(value);
  return S_OK;
}

HRESULT CFtpServer::get_PassivePortMin(LONG* value) { return GetLong(engine_.PassivePortMin, value); }
HRESULT CFtpServer::put_PassivePortMin(LONG value) {
  return engine_.SetPassivePortMin(value) ? S_OK : E_INVALIDARG;
}

HRESULT CFtpServer::get_PassivePortMax(LONG* value) { return GetLong(engine_.PassivePortMax, value); }
HRESULT CFtpServer::put_PassivePortMax(LONG value) {
  return engine_.SetPassivePortMax(value) ? S_OK : E_INVALIDARG;
}

HRESULT CFtpServer::get_ListeningPort(LONG* value) { return GetLong(engine_.ListeningPort(), value); }

HRESULT CFtpServer::get_TlsCertificateFile(BSTR* value) { return GetText(engine_.TlsCertificateFile, value); }
HRESULT CFtpServer::put_TlsCertificateFile(BSTR value) {
  return PutText(value, [this](const std::string& text) { engine_.SetTlsCertificateFile(text); });
}

HRESULT CFtpServer::get_TlsKeyFile(BSTR* value) { return GetText(engine_.TlsKeyFile, value); }
HRESULT CFtpServer::put_TlsKeyFile(BSTR value) {
  return PutText(value, [this](const std::string& text) { engine_.SetTlsKeyFile(text); });
}

HRESULT CFtpServer::get_TlsMode(SHORT* value) { return GetShort(engine_.TlsMode, value); }
HRESULT CFtpServer::put_TlsMode(SHORT value) { return engine_.SetTlsMode(value) ? S_OK : E_INVALIDARG; }

HRESULT CFtpServer::get_TlsMinimumVersion(SHORT* value) { return GetShort(engine_.TlsMinimumVersion, value); }
HRESULT CFtpServer::put_TlsMinimumVersion(SHORT value) {
  return engine_.SetTlsMinimumVersion(value) ? S_OK : E_INVALIDARG;
}

HRESULT CFtpServer::get_TlsRequireSessionReuse(SHORT* value) {
  return GetShort(engine_.TlsRequireSessionReuse, value);
}
HRESULT CFtpServer::put_TlsRequireSessionReuse(SHORT value) {
  engine_.SetTlsRequireSessionReuse(value);
  return S_OK;
}

HRESULT CFtpServer::get_TlsReady(SHORT* value) { return GetShort(engine_.IsTlsReady() ? 1 : 0, value); }

HRESULT CFtpServer::get_RootDirectory(BSTR* value) { return GetText(engine_.RootDirectory, value); }
HRESULT CFtpServer::put_RootDirectory(BSTR value) {
  return PutText(value, [this](const std::string& text) { engine_.SetRootDirectory(text); });
}

HRESULT CFtpServer::get_Version(BSTR* value) { return GetText(kServerVersion, value); }

HRESULT CFtpServer::put_IP(BSTR value) {
  return PutText(value, [this](const std::string& text) { engine_.SetIP(text); });
}
HRESULT CFtpServer::get_IP(BSTR* value) { return GetText(engine_.IP, value); }

HRESULT CFtpServer::get_ListenAddress(BSTR* value) { return GetText(engine_.ListenAddress, value); }
HRESULT CFtpServer::put_ListenAddress(BSTR value) {
  return PutText(value, [this](const std::string& text) { engine_.SetListenAddress(text); });
}

HRESULT CFtpServer::get_ReplyString(FtpReplyEnum index, BSTR* value) {
  if (!IsReplyIndex(index)) return InvalidReplyIndex();
  return GetText(engine_.replies.Text(index), value);
}
HRESULT CFtpServer::put_ReplyString(FtpReplyEnum index, BSTR value) {
  if (!IsReplyIndex(index)) return InvalidReplyIndex();
  return PutText(value, [this, index](const std::string& text) {
    (void)engine_.replies.SetText(index, text);
  });
}

HRESULT CFtpServer::get_Users(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  // An out variant carries nothing of the caller's: it is set up, never cleared.
  VariantInit(value);
  com::ComPtr<IDispatch> dispatch;
  const HRESULT hr = engine_.users.As(IID_IDispatch, &dispatch);
  if (FAILED(hr)) return hr;
  value->vt = VT_DISPATCH;
  value->pdispVal = dispatch.Detach();
  return S_OK;
}

HRESULT CFtpServer::get_VirtualFolders(IVirtualFolders** value) {
  if (value == nullptr) return E_POINTER;
  return engine_.virtualFolders.CopyTo(value);
}

HRESULT CFtpServer::get_NotificationObject(IOndrelObjNotify** value) {
  if (value == nullptr) return E_POINTER;
  *value = events_.NotificationObject();
  if (*value != nullptr) (*value)->AddRef();
  return S_OK;
}

HRESULT CFtpServer::put_NotificationObject(IOndrelObjNotify* value) {
  // The host keeps its object alive while it is set and clears the property before
  // letting it go; holding a reference here would keep the pair alive for ever when
  // the object holds the server.
  events_.SetNotificationObject(value);
  return S_OK;
}

}  // namespace ondrel::automation
