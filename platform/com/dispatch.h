// platform/com/dispatch.h: the dispatch engine. GetIDsOfNames and Invoke work from an
// interface's static description (type_description.h) and reach the C++ function table
// through each member's thunk; DispatchImpl gives a dual interface its IDispatch side.
// InvokeSink is the opposite direction: a call of a sink's Invoke as events make it.
// Everything runs on the caller's thread; a member may re-enter the engine freely, since
// all per-call state lives on the stack.
#pragma once

#include <span>

#include "ondrel/com.h"
#include "platform/com/type_description.h"

namespace ondrel::com {

// names[0] is a member, the names after it arguments of that member, for named
// arguments; all match without regard to ASCII case. An argument's id is its zero-based
// position among the member's parameters (of the get or the put of a property; a retval
// is no argument). An unknown argument gives DISPID_UNKNOWN in its slot and
// DISP_E_UNKNOWNNAME, the other slots still filled. An unknown member gives
// DISPID_UNKNOWN in every slot and DISP_E_UNKNOWNNAME.
HRESULT DispatchGetIDsOfNames(const InterfaceDescription& description, REFIID iid, LPOLESTR* names,
                              UINT nameCount, DISPID* dispIds) noexcept;

// Calls the member dispId of object (the Interface* the description belongs to).
// - flags select the member by kind: METHOD, PROPERTYGET (METHOD|PROPERTYGET, as script
//   hosts send it, reaches either), PROPERTYPUT, PROPERTYPUTREF (a put serves when the
//   member has no putref). A put's value is named DISPID_PROPERTYPUT (else
//   DISP_E_PARAMNOTFOUND).
// - Named arguments come first in rgvarg, each at the position its id names; the
//   positional ones follow, last first, from the first parameter. Too many positional,
//   or too few with none named: DISP_E_BADPARAMCOUNT. A named id that is no argument
//   position, or a position given twice: DISP_E_PARAMNOTFOUND, *argumentError its index in
//   rgvarg. A required argument left out beside named ones: DISP_E_PARAMNOTOPTIONAL.
//   An omitted optional VARIANT arrives as VT_ERROR holding DISP_E_PARAMNOTFOUND.
// - Each argument is converted to its parameter's type (VariantChangeType, by-reference
//   values followed); on failure DISP_E_TYPEMISMATCH and *argumentError is the failing
//   argument's index in params->rgvarg.
// - An [in,out] parameter given VT_BYREF of its own type shares the caller's variable;
//   given VT_BYREF|VT_VARIANT it is converted there and back; given by value it works on
//   a copy that is dropped. Out interface pointers must be out-only.
// - The [retval] lands in *result (VT_EMPTY when the member has none; result may be null).
// - A member that fails with error information set gives DISP_E_EXCEPTION and fills
//   *exception (source, description, help file and context, scode = its status); with no
//   place for the exception its own status comes back and the information stays set.
// - Unknown dispId, or no member of the kind asked for: DISP_E_MEMBERNOTFOUND; an iid
//   other than IID_NULL: DISP_E_UNKNOWNINTERFACE. A member without a thunk (a
//   dispatch-only interface) cannot be called: DISP_E_MEMBERNOTFOUND.
HRESULT DispatchInvoke(const InterfaceDescription& description, void* object, DISPID dispId,
                       REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argumentError) noexcept;

// The IDispatch side of a dual interface, from the description Describe() returns:
//   class VirtualFolder : public ObjectBase<VirtualFolder, DispatchImpl<IVirtualFolder,
//                         &VirtualFolderDescription>, ISupportErrorInfo> { ... };
// There is no type information: GetTypeInfoCount answers 0, GetTypeInfo E_NOTIMPL.
template <class Interface, const InterfaceDescription& (*Describe)()>
class DispatchImpl : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo) override {
    if (typeInfo != nullptr) *typeInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID,
                        DISPID* dispIds) override {
    return DispatchGetIDsOfNames(Describe(), iid, names, nameCount, dispIds);
  }
  HRESULT Invoke(DISPID dispId, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return DispatchInvoke(Describe(), static_cast<Interface*>(this), dispId, iid, flags, params,
                          result, exception, argumentError);
  }

 protected:
  ~DispatchImpl() = default;
};

// The most arguments InvokeSink passes.
inline constexpr std::size_t kMaxSinkArguments = 8;

// Calls sink->Invoke(dispId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD) with
// arguments, given in forward order, passed last first, with no named arguments and no
// place for a result, exception or argument error. By-value entries are copies made for
// this call (a fresh string, an added reference) and freed after it; VT_BYREF entries go
// as they are, so the sink writes the caller's variables. Returns the sink's status;
// E_INVALIDARG for more than kMaxSinkArguments arguments, E_POINTER for a null sink.
HRESULT InvokeSink(IDispatch* sink, DISPID dispId, std::span<const VARIANT> arguments) noexcept;

}  // namespace ondrel::com
