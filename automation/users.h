// automation/users.h: CUsers, the host's view of the thread's live connection list: every
// user object of every server object on the thread, oldest connection first. It keeps no
// state of its own; Count and Item read the list at each call, _NewEnum takes a snapshot
// that later connections and departures do not change. Apartment object: host thread
// only; nothing here reaches the host.
#pragma once

#include "automation/type_library.h"
#include "ondrel/ondrel.h"
#include "platform/com/dispatch.h"
#include "platform/com/object_base.h"

namespace ondrel::automation {

// Makes a users collection (the class factory's and the server object's way).
HRESULT CreateUsersInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                            void** object) noexcept;

class CUsers final : public com::ObjectBase<CUsers, com::DispatchImpl<IUsers, &UsersDescription>,
                                            ISupportErrorInfo> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<CUsers, IUsers>(IID_IUsers, true),
      com::InterfaceOf<CUsers, IUsers>(IID_IDispatch),
      com::InterfaceOf<CUsers, ISupportErrorInfo>(IID_ISupportErrorInfo)};

  CUsers() noexcept = default;

  // The low 16 bits of the list's count.
  HRESULT get_Count(SHORT* value) override;
  // The user at the zero-based position id (anything VariantChangeType makes a 32-bit
  // number of) as a dispatch reference of the caller's. E_POINTER for a null result;
  // E_INVALIDARG for an id that does not convert or lies outside 0 to Count - 1.
  HRESULT get_Item(VARIANT id, VARIANT* result) override;
  // An IEnumVARIANT over a snapshot of the users, each held until the enumerator goes.
  // E_POINTER for a null result, E_OUTOFMEMORY without memory.
  HRESULT get__NewEnum(IUnknown** result) override;

 private:
  ~CUsers() override = default;
};

}  // namespace ondrel::automation
