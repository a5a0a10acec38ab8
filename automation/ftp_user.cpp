// automation/ftp_user.cpp: the user object's fields and its acts on the client. Texts are
// kept as 8-bit (UTF-8) fields of fixed size; the connection is never remembered but
// looked up in the live connection list at every act, so an object whose connection
// has ended, or one the host made itself, is plain storage. Acts that can reach the host
// hold a reference on the object, since the host may release it from inside the event.
#include "automation/ftp_user.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "automation/virtual_folders.h"
#include "platform/com/text_convert.h"
#include "server/live_connection_list.h"

namespace ondrel::automation {
namespace {

template <std::size_t N>
HRESULT GetText(const std::array<char, N>& field, BSTR* value) noexcept {
  if (value == nullptr) return E_POINTER;
  BSTR text = com::Utf8ToBstr(std::string_view(field.data()));
  if (text == nullptr) return E_OUTOFMEMORY;
  *value = text;
  return S_OK;
}

template <std::size_t N>
HRESULT PutText(std::array<char, N>& field, BSTR value) noexcept {
  com::BstrToUtf8Field(value, field.data(), field.size());
  return S_OK;
}

HRESULT GetNumber(LONG field, LONG* value) noexcept {
  if (value == nullptr) return E_POINTER;
  *value = field;
  return S_OK;
}

// The client path RealDirectory was given: a string by value, by reference, or inside a
// variant passed by reference; any other argument, and an omitted one, is none.
std::optional<BSTR> PathArgument(const VARIANT& path) noexcept {
  if (path.vt == VT_BSTR) return path.bstrVal;
  if (path.vt == (VT_BYREF | VT_BSTR) && path.pbstrVal != nullptr) return *path.pbstrVal;
  if (path.vt == (VT_BYREF | VT_VARIANT) && path.pvarVal != nullptr) {
    return PathArgument(*path.pvarVal);
  }
  return std::nullopt;
}

}  // namespace

HRESULT CreateFtpUserInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                              void** object) noexcept {
  return com::Create<CFtpUser>(module, outer, iid, object);
}

CFtpUser::CFtpUser() noexcept { VariantInit(&tag_); }

CFtpUser::~CFtpUser() { VariantClear(&tag_); }

HRESULT CFtpUser::FinalConstruct() noexcept {
  return CreateVirtualFoldersInstance(Counter(), nullptr, IID_IVirtualFolders,
                                      virtualFolders_.PutVoid());
}

HRESULT CFtpUser::get_BytesSent(LONG* value) { return GetNumber(bytesSent_, value); }
HRESULT CFtpUser::put_BytesSent(LONG value) {
  bytesSent_ = value;
  return S_OK;
}
HRESULT CFtpUser::get_BytesReceived(LONG* value) { return GetNumber(bytesReceived_, value); }
HRESULT CFtpUser::put_BytesReceived(LONG value) {
  bytesReceived_ = value;
  return S_OK;
}
HRESULT CFtpUser::get_ConnectTime(LONG* value) { return GetNumber(connectTime_, value); }
HRESULT CFtpUser::put_ConnectTime(LONG value) {
  connectTime_ = value;
  return S_OK;
}
HRESULT CFtpUser::get_BytesTransferred(LONG* value) { return GetNumber(bytesTransferred_, value); }
HRESULT CFtpUser::put_BytesTransferred(LONG value) {
  bytesTransferred_ = value;
  return S_OK;
}

HRESULT CFtpUser::get_State(FtpStatesEnum* value) {
  if (value == nullptr) return E_POINTER;
  *value = state_;
  return S_OK;
}
HRESULT CFtpUser::put_State(FtpStatesEnum value) {
  state_ = value;
  return S_OK;
}

HRESULT CFtpUser::get_CurrentDirectory(BSTR* value) { return GetText(currentDirectory_, value); }
HRESULT CFtpUser::put_CurrentDirectory(BSTR value) { return PutText(currentDirectory_, value); }
HRESULT CFtpUser::get_Name(BSTR* value) { return GetText(name_, value); }
HRESULT CFtpUser::put_Name(BSTR value) { return PutText(name_, value); }
HRESULT CFtpUser::get_Password(BSTR* value) { return GetText(password_, value); }
HRESULT CFtpUser::put_Password(BSTR value) { return PutText(password_, value); }
HRESULT CFtpUser::get_Hostname(BSTR* value) { return GetText(hostname_, value); }
HRESULT CFtpUser::put_Hostname(BSTR value) { return PutText(hostname_, value); }
HRESULT CFtpUser::get_RootDirectory(BSTR* value) { return GetText(rootDirectory_, value); }
HRESULT CFtpUser::put_RootDirectory(BSTR value) { return PutText(rootDirectory_, value); }

HRESULT CFtpUser::get_CurrentFilename(BSTR* value) {
  // The field outlives the transfer it names; only a running transfer shows it.
  if (state_ == FtpStateReceiving || state_ == FtpStateSending) {
    return GetText(currentFilename_, value);
  }
  return GetText(std::array<char, 1>{}, value);
}
HRESULT CFtpUser::put_CurrentFilename(BSTR value) { return PutText(currentFilename_, value); }

HRESULT CFtpUser::get_Tag(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  return VariantCopy(value, &tag_);
}

HRESULT CFtpUser::put_Tag(VARIANT value) {
  // Copy before clearing: the value may be, or point into, the Tag itself.
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  VariantClear(&tag_);
  tag_ = copy;
  return S_OK;
}

HRESULT CFtpUser::get_VirtualFolders(IVirtualFolders** value) {
  return virtualFolders_.CopyTo(value);
}

std::size_t CFtpUser::FindPosition() const {
  // The engine lists the pointer it was given for IID_IFtpUser, which is this base.
  const IFtpUser* self = this;
  const server::LiveConnectionList& live = server::LiveConnectionList::Current();
  for (std::size_t position = 1; position <= live.Count(); ++position) {
    const server::LiveEntry* entry = live.At(position);
    if (entry != nullptr && entry->user == self) return position;
  }
  return 0;
}

server::LiveConnection* CFtpUser::FindConnection() const {
  const std::size_t position = FindPosition();
  if (position == 0) return nullptr;
  return server::LiveConnectionList::Current().At(position)->connection;
}

HRESULT CFtpUser::Kill() {
  server::LiveConnection* connection = FindConnection();
  if (connection == nullptr) return S_OK;
  // Destroying the connection releases its reference and fires UserLogout.
  const com::ComPtr<IFtpUser> keepAlive(this);
  connection->Kill();
  return S_OK;
}

HRESULT CFtpUser::SendText(BSTR text) {
  try {
    const std::string utf8 = com::BstrToUtf8(text);
    if (utf8.empty()) return S_OK;
    std::string line(com::CutUtf8ToBytes(utf8, kSendTextBytes));
    line += "\r\n";
    server::LiveConnection* connection = FindConnection();
    if (connection == nullptr) return S_OK;
    const com::ComPtr<IFtpUser> keepAlive(this);
    connection->SendText(line);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CFtpUser::AbortTransfer() {
  server::LiveConnection* connection = FindConnection();
  if (connection == nullptr) return S_OK;
  // The closing reply may be traced and TransferFinished fires: both reach the host.
  const com::ComPtr<IFtpUser> keepAlive(this);
  connection->AbortTransfer();
  return S_OK;
}

HRESULT CFtpUser::get_Index(SHORT* value) {
  if (value == nullptr) return E_POINTER;
  const std::size_t position = FindPosition();
  if (position != 0) *value = static_cast<SHORT>(position - 1);
  return S_OK;
}

HRESULT CFtpUser::get_Protected(SHORT* value) {
  if (value == nullptr) return E_POINTER;
  const server::LiveConnection* const connection = FindConnection();
  *value = static_cast<SHORT>(connection == nullptr ? 0 : connection->Protection());
  return S_OK;
}

HRESULT CFtpUser::RealDirectory(VARIANT path, BSTR* result) {
  if (result == nullptr) return E_POINTER;
  try {
    const std::optional<BSTR> argument = PathArgument(path);
    const std::string clientPath = argument ? com::BstrToUtf8(*argument) : std::string();
    server::LiveConnection* connection = FindConnection();
    if (connection == nullptr) return S_OK;
    const std::optional<std::string> local = connection->RealDirectory(clientPath);
    if (!local) return S_OK;
    BSTR text = com::Utf8ToBstr(*local);
    if (text == nullptr) return E_OUTOFMEMORY;
    *result = text;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace ondrel::automation
