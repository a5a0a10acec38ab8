// platform/com/dispatch.cpp: the dispatch engine behind every dual interface and the
// call of an event sink. Invoke works in three steps: choose the member and map the
// arguments onto its parameters (dispatch_arguments.h), prepare one slot per parameter
// (converted value, store for out values), call the thunk, then write back and clean up.
// Every slot lives on the stack, so a member may re-enter the engine.
#include "platform/com/dispatch.h"

#include "platform/com/com_ptr.h"
#include "platform/com/dispatch_arguments.h"
#include "platform/com/variant_view.h"

namespace ondrel::com {
namespace {

constexpr WORD kAllKinds =
    DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;

char FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char>(c - u'A' + 'a') : static_cast<char>(c);
}

bool NameMatches(const char* name, const OLECHAR* text) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (text[i] == 0 || text[i] > 0x7F) return false;
    if (FoldAscii(static_cast<char16_t>(name[i])) != FoldAscii(text[i])) return false;
  }
  return text[i] == 0;
}

// The position of the argument called text among the parameters of the members with
// dispId (a property's get and put share their argument names), or DISPID_UNKNOWN. A
// retval is the call's result, not an argument, so its name is not one.
DISPID ArgumentId(const InterfaceDescription& description, DISPID dispId, const OLECHAR* text) {
  if (text == nullptr) return DISPID_UNKNOWN;
  for (const MemberDescription& member : description.members) {
    if (member.dispId != dispId) continue;
    const std::span<const ParameterDescription> parameters = member.Parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if ((parameters[i].flags & kParamRetval) != 0) continue;
      if (NameMatches(parameters[i].name, text)) return static_cast<DISPID>(i);
    }
  }
  return DISPID_UNKNOWN;
}

bool IsInterfaceType(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// One parameter's state during a call.
struct Slot {
  enum class Cleanup : std::uint8_t { None, ClearValue, ReleaseInterface, Store };
  VARIANT value;  // what the thunk unpacks
  VARIANT store;  // the engine's own place for an out value
  Cleanup cleanup = Cleanup::None;
  VARIANT* writeBack = nullptr;  // a caller's by-reference VARIANT that receives store
  bool isRetval = false;
};

void ReleaseSlot(Slot& slot) {
  switch (slot.cleanup) {
    case Slot::Cleanup::None:
      break;
    case Slot::Cleanup::ClearValue:
      VariantClear(&slot.value);
      break;
    case Slot::Cleanup::ReleaseInterface:
      if (slot.value.byref != nullptr) static_cast<IUnknown*>(slot.value.byref)->Release();
      break;
    case Slot::Cleanup::Store:
      VariantClear(&slot.store);
      break;
  }
  slot.cleanup = Slot::Cleanup::None;
}

// An [in] interface pointer: asked for the parameter's interface; empty and null give null.
HRESULT PrepareInterface(const ParameterDescription& parameter, const VARIANT& view, Slot& slot) {
  slot.value.vt = VT_UNKNOWN;
  slot.value.byref = nullptr;
  if (view.vt == VT_EMPTY || view.vt == VT_NULL) return S_OK;
  if (!IsInterfaceType(view.vt)) return DISP_E_TYPEMISMATCH;
  if (view.punkVal == nullptr) return S_OK;
  const IID& wanted = parameter.type.iid != nullptr      ? *parameter.type.iid
                      : parameter.type.vt == VT_DISPATCH ? IID_IDispatch
                                                         : IID_IUnknown;
  void* found = nullptr;
  if (FAILED(view.punkVal->QueryInterface(wanted, &found)) || found == nullptr) {
    return DISP_E_TYPEMISMATCH;
  }
  slot.value.byref = found;
  slot.cleanup = Slot::Cleanup::ReleaseInterface;
  return S_OK;
}

HRESULT PrepareIn(const ParameterDescription& parameter, const VARIANT* supplied, Slot& slot) {
  const VARTYPE type = parameter.type.vt;
  if (type == VT_VARIANT) {
    if (supplied == nullptr) {
      slot.value.vt = VT_ERROR;
      slot.value.scode = DISP_E_PARAMNOTFOUND;
    } else {
      slot.value = *supplied;  // as given, by reference included
    }
    return S_OK;
  }
  if (supplied == nullptr) return DISP_E_PARAMNOTOPTIONAL;  // only a VARIANT may be omitted
  VARIANT view;
  if (FAILED(Dereference(*supplied, &view))) return DISP_E_TYPEMISMATCH;
  if (IsInterfaceType(type)) return PrepareInterface(parameter, view, slot);
  if (view.vt == type) {
    slot.value = view;
    return S_OK;
  }
  if (FAILED(VariantChangeType(&slot.value, &view, 0, type))) return DISP_E_TYPEMISMATCH;
  slot.cleanup = Slot::Cleanup::ClearValue;
  return S_OK;
}

// Points the slot at its store, typed as the parameter.
void UseStore(VARTYPE type, Slot& slot) {
  slot.cleanup = Slot::Cleanup::Store;
  slot.value.vt = static_cast<VARTYPE>(VT_BYREF | type);
  if (type == VT_VARIANT) {
    slot.value.pvarVal = &slot.store;
  } else {
    slot.value.byref = &slot.store.llVal;  // every member of the union starts here
  }
}

HRESULT PrepareOut(const ParameterDescription& parameter, const VARIANT& supplied, Slot& slot) {
  const VARTYPE type = parameter.type.vt;
  if (supplied.vt == (VT_BYREF | type)) {
    slot.value = supplied;  // the caller's own variable
    return S_OK;
  }
  if ((supplied.vt & VT_BYREF) != 0 && supplied.vt != (VT_BYREF | VT_VARIANT)) {
    return DISP_E_TYPEMISMATCH;
  }
  if (supplied.vt == (VT_BYREF | VT_VARIANT)) {
    if (supplied.pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
    slot.writeBack = supplied.pvarVal;
  }
  if ((parameter.flags & kParamIn) != 0 && !IsInterfaceType(type)) {
    VARIANT view;
    if (FAILED(Dereference(supplied, &view))) return DISP_E_TYPEMISMATCH;
    const HRESULT hr = view.vt == type ? VariantCopy(&slot.store, &view)
                                       : VariantChangeType(&slot.store, &view, 0, type);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  } else if (type != VT_VARIANT) {
    slot.store.vt = type;
    slot.store.llVal = 0;
  }
  UseStore(type, slot);
  return S_OK;
}

void PrepareRetval(const ParameterDescription& parameter, Slot& slot) {
  slot.isRetval = true;
  if (parameter.type.vt != VT_VARIANT) {
    slot.store.vt = parameter.type.vt;
    slot.store.llVal = 0;
  }
  UseStore(parameter.type.vt, slot);
}

const MemberDescription* ChooseMember(const InterfaceDescription& description, DISPID dispId,
                                      WORD flags) {
  const MemberDescription* member = FindMember(description, dispId, flags & kAllKinds);
  if (member == nullptr && (flags & DISPATCH_PROPERTYPUTREF) != 0) {
    member = FindMember(description, dispId, DISPATCH_PROPERTYPUT);
  }
  return member;
}

void FillException(IErrorInfo* info, HRESULT status, EXCEPINFO* exception) {
  *exception = EXCEPINFO{};
  info->GetSource(&exception->bstrSource);
  info->GetDescription(&exception->bstrDescription);
  info->GetHelpFile(&exception->bstrHelpFile);
  info->GetHelpContext(&exception->dwHelpContext);
  exception->scode = status;
}

// After a failed member: its error information, if it left any, becomes the exception.
HRESULT ReportFailure(HRESULT status, EXCEPINFO* exception) {
  IErrorInfo* raw = nullptr;
  if (GetErrorInfo(0, &raw) != S_OK || raw == nullptr) return status;
  ComPtr<IErrorInfo> info = ComPtr<IErrorInfo>::Adopt(raw);
  if (exception == nullptr) {
    SetErrorInfo(0, info.Get());  // left for the caller to collect
    return status;
  }
  FillException(info.Get(), status, exception);
  return DISP_E_EXCEPTION;
}

class SlotSet {
 public:
  SlotSet() {
    for (Slot& slot : slots_) {
      VariantInit(&slot.value);
      VariantInit(&slot.store);
    }
  }
  SlotSet(const SlotSet&) = delete;
  SlotSet& operator=(const SlotSet&) = delete;
  ~SlotSet() {
    for (Slot& slot : slots_) ReleaseSlot(slot);
  }
  Slot& operator[](std::size_t i) { return slots_[i]; }

  // Hands out-values to their places after a successful call.
  void Deliver(std::size_t count, VARIANT* result) {
    for (std::size_t i = 0; i < count; ++i) {
      Slot& slot = slots_[i];
      if (slot.cleanup != Slot::Cleanup::Store) continue;
      VARIANT* target = slot.isRetval ? result : slot.writeBack;
      if (target == nullptr) continue;
      VariantClear(target);
      *target = slot.store;
      VariantInit(&slot.store);
    }
  }

  // The thunk's view: the slot values side by side.
  VARIANT* Values(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) values_[i] = slots_[i].value;
    return values_;
  }

 private:
  Slot slots_[kMaxParameters];
  VARIANT values_[kMaxParameters];
};

}  // namespace

HRESULT DispatchGetIDsOfNames(const InterfaceDescription& description, REFIID iid, LPOLESTR* names,
                              UINT nameCount, DISPID* dispIds) noexcept {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (nameCount == 0) return S_OK;
  if (names == nullptr || dispIds == nullptr) return E_INVALIDARG;
  for (UINT i = 0; i < nameCount; ++i) dispIds[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
  for (const MemberDescription& member : description.members) {
    if (!NameMatches(member.name, names[0])) continue;
    dispIds[0] = member.dispId;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < nameCount; ++i) {
      dispIds[i] = ArgumentId(description, member.dispId, names[i]);
      if (dispIds[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchInvoke(const InterfaceDescription& description, void* object, DISPID dispId,
                       REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argumentError) noexcept {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (params == nullptr) params = &none;
  if ((params->cArgs > 0 && params->rgvarg == nullptr) || params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  const MemberDescription* member = ChooseMember(description, dispId, flags);
  if (member == nullptr || member->thunk.call == nullptr) return DISP_E_MEMBERNOTFOUND;

  ArgumentMap map;
  HRESULT hr = MapArguments(*member, *params, &map, argumentError);
  if (FAILED(hr)) return hr;
  if (result != nullptr) VariantInit(result);

  const std::span<const ParameterDescription> parameters = member->Parameters();
  SlotSet slots;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const ParameterDescription& parameter = parameters[i];
    if (i >= map.callerCount) {
      PrepareRetval(parameter, slots[i]);
      continue;
    }
    const VARIANT* supplied = map.index[i] < 0 ? nullptr : &params->rgvarg[map.index[i]];
    if ((parameter.flags & kParamOut) == 0) {
      hr = PrepareIn(parameter, supplied, slots[i]);
    } else {
      hr = supplied == nullptr ? DISP_E_PARAMNOTOPTIONAL
                               : PrepareOut(parameter, *supplied, slots[i]);
    }
    if (FAILED(hr)) {
      if (argumentError != nullptr && map.index[i] >= 0) {
        *argumentError = static_cast<UINT>(map.index[i]);
      }
      return hr;
    }
  }

  SetErrorInfo(0, nullptr);  // so that only this member's error information is reported
  hr = member->thunk.call(object, slots.Values(parameters.size()));
  if (FAILED(hr)) return ReportFailure(hr, exception);
  slots.Deliver(parameters.size(), result);
  return hr;
}

HRESULT InvokeSink(IDispatch* sink, DISPID dispId, std::span<const VARIANT> arguments) noexcept {
  if (sink == nullptr) return E_POINTER;
  if (arguments.size() > kMaxSinkArguments) return E_INVALIDARG;
  const std::size_t count = arguments.size();
  VARIANT reversed[kMaxSinkArguments];
  for (VARIANT& value : reversed) VariantInit(&value);
  HRESULT hr = S_OK;
  for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
    hr = VariantCopy(&reversed[count - 1 - i], &arguments[i]);
  }
  if (SUCCEEDED(hr)) {
    DISPPARAMS params{reversed, nullptr, static_cast<UINT>(count), 0};
    hr = sink->Invoke(dispId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                      nullptr, nullptr);
  }
  for (VARIANT& value : reversed) VariantClear(&value);
  return hr;
}

}  // namespace ondrel::com
