// automation/users.cpp: Count, Item and _NewEnum over the thread's live connection list.
// Every user object handed out carries a reference of the caller's own, so it outlives
// its connection for as long as the host keeps it.
#include "automation/users.h"

#include <new>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/enum_variant.h"
#include "server/live_connection_list.h"

namespace ondrel::automation {
namespace {

// A variant holding a dispatch reference to user, or VT_EMPTY when it has none.
VARIANT DispatchVariant(IFtpUser* user) noexcept {
  VARIANT value;
  VariantInit(&value);
  com::ComPtr<IDispatch> dispatch;
  if (user != nullptr && SUCCEEDED(user->QueryInterface(IID_IDispatch, dispatch.PutVoid()))) {
    value.vt = VT_DISPATCH;
    value.pdispVal = dispatch.Detach();
  }
  return value;
}

}  // namespace

HRESULT CreateUsersInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                            void** object) noexcept {
  return com::Create<CUsers>(module, outer, iid, object);
}

HRESULT CUsers::get_Count(SHORT* value) {
  if (value == nullptr) return E_POINTER;
  *value = static_cast<SHORT>(server::LiveConnectionList::Current().Count() & 0xFFFF);
  return S_OK;
}

HRESULT CUsers::get_Item(VARIANT id, VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  // Numbers and strings that read as numbers convert; a user's name does not.
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, &id, 0, VT_I4))) return E_INVALIDARG;
  const server::LiveConnectionList& live = server::LiveConnectionList::Current();
  if (number.lVal < 0 || static_cast<std::size_t>(number.lVal) >= live.Count()) {
    return E_INVALIDARG;
  }
  const server::LiveEntry* entry = live.At(static_cast<std::size_t>(number.lVal) + 1);
  *result = DispatchVariant(entry->user);
  return S_OK;
}

HRESULT CUsers::get__NewEnum(IUnknown** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  // The enumerator copies the variants, adding its own reference on each user object;
  // the list's entries keep the users alive until then.
  std::vector<VARIANT> snapshot;
  try {
    const server::LiveConnectionList& live = server::LiveConnectionList::Current();
    snapshot.reserve(live.Count());
    for (std::size_t position = 1; position <= live.Count(); ++position) {
      VARIANT user;
      VariantInit(&user);
      user.vt = VT_DISPATCH;
      user.pdispVal = live.At(position)->user;
      snapshot.push_back(user);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  com::ComPtr<IEnumVARIANT> enumerator;
  const HRESULT hr =
      com::CreateEnumVariant(Counter(), snapshot.data(), snapshot.size(), enumerator.Put());
  if (FAILED(hr)) return hr;
  *result = enumerator.Detach();
  return S_OK;
}

}  // namespace ondrel::automation
