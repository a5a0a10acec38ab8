// platform/com/dispatch_thunk.h: Thunk<&Interface::Member>, the generated bridge from the
// dispatch engine's argument slots to a function-table entry, so that no member needs a
// hand-written switch. The engine has already converted each slot to its parameter's
// type (see PrepareSlots in dispatch.cpp); a thunk only unpacks the slots into the C++
// argument types, calls, and writes back what needs a wider store. Header-only; a thunk
// runs on the caller's thread and re-enters whatever the member does.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ondrel/com.h"
#include "platform/com/type_description.h"

namespace ondrel::com {
namespace thunk_detail {

template <class T>
inline constexpr bool kIsInterface = std::is_class_v<T>&& std::is_base_of_v<IUnknown, T>;

// The variant type a C++ argument type travels as (the thunk's signature).
template <class T>
constexpr VARTYPE VariantTypeOf() {
  if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR> &&
                !kIsInterface<std::remove_pointer_t<T>>) {
    return static_cast<VARTYPE>(VT_BYREF | VariantTypeOf<std::remove_pointer_t<T>>());
  } else if constexpr (std::is_same_v<T, BSTR>) {
    return VT_BSTR;
  } else if constexpr (std::is_same_v<T, SHORT>) {
    return VT_I2;  // also VARIANT_BOOL, the same C++ type
  } else if constexpr (std::is_same_v<T, LONG> || std::is_enum_v<T>) {
    static_assert(!std::is_enum_v<T> || sizeof(T) == sizeof(LONG), "enumerations are 32-bit");
    return VT_I4;
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    return VT_VARIANT;
  } else if constexpr (std::is_pointer_v<T>) {
    return std::is_base_of_v<IDispatch, std::remove_pointer_t<T>> ? VT_DISPATCH : VT_UNKNOWN;
  } else {
    static_assert(sizeof(T) == 0, "argument type the dispatch engine does not carry");
    return VT_EMPTY;
  }
}

// Holder<T>: unpacks one slot into an argument of type T and, for the out-pointers that
// need it, writes the value back into the slot's store after the call.
template <class T>
struct Holder {
  // BSTR, SHORT/VARIANT_BOOL, LONG: the slot holds exactly the parameter's type.
  explicit Holder(VARIANT& slot) : slot_(slot) {}
  T Get() {
    if constexpr (std::is_same_v<T, BSTR>)
      return slot_.bstrVal;
    else if constexpr (std::is_same_v<T, SHORT>)
      return slot_.iVal;
    else
      return slot_.lVal;
  }
  void Finish() {}
  VARIANT& slot_;
};

template <class T>
requires std::is_enum_v<T>
struct Holder<T> {
  explicit Holder(VARIANT& slot) : value_(static_cast<T>(slot.lVal)) {}
  T Get() { return value_; }
  void Finish() {}
  T value_;
};

template <>
struct Holder<VARIANT> {
  // By value: the callee sees the caller's variant, by reference included, and owns none of it.
  explicit Holder(VARIANT& slot) : slot_(slot) {}
  VARIANT Get() { return slot_; }
  void Finish() {}
  VARIANT& slot_;
};

template <class T>
requires kIsInterface<T>
struct Holder<T*> {
  // The engine has already asked the argument for the parameter's interface.
  explicit Holder(VARIANT& slot) : slot_(slot) {}
  T* Get() { return static_cast<T*>(slot_.byref); }
  void Finish() {}
  VARIANT& slot_;
};

template <class T>
requires(std::is_same_v<T, BSTR> || std::is_same_v<T, SHORT> || std::is_same_v<T, LONG> ||
         std::is_same_v<T, VARIANT>) struct Holder<T*> {
  // A VT_BYREF slot: the caller's own variable or the engine's store for it.
  explicit Holder(VARIANT& slot) : slot_(slot) {}
  T* Get() { return static_cast<T*>(slot_.byref); }
  void Finish() {}
  VARIANT& slot_;
};

template <class T>
requires std::is_enum_v<T>
struct Holder<T*> {
  // The store is a LONG; the enumeration is kept aside and written back whole.
  explicit Holder(VARIANT& slot)
      : store_(static_cast<LONG*>(slot.byref)), value_(static_cast<T>(*store_)) {}
  T* Get() { return &value_; }
  void Finish() { *store_ = static_cast<LONG>(value_); }
  LONG* store_;
  T value_;
};

template <class T>
requires kIsInterface<T>
struct Holder<T**> {
  // An out-only interface: the callee's pointer is stored as the slot's IDispatch* or
  // IUnknown*, converted properly rather than reinterpreted.
  explicit Holder(VARIANT& slot) : slot_(slot) {}
  T** Get() { return &value_; }
  void Finish() {
    if constexpr (std::is_base_of_v<IDispatch, T>) {
      if ((slot_.vt & VT_TYPEMASK) == VT_DISPATCH) {
        *static_cast<IDispatch**>(slot_.byref) = value_;
        return;
      }
    }
    *static_cast<IUnknown**>(slot_.byref) = value_;
  }
  VARIANT& slot_;
  T* value_ = nullptr;
};

template <class Method>
struct MethodTraits;
template <class I, class... A>
struct MethodTraits<HRESULT (I::*)(A...)> {
  using Interface = I;
  static constexpr std::size_t kArity = sizeof...(A);
  static constexpr VARTYPE kSignature[sizeof...(A) + 1] = {VariantTypeOf<A>()..., VT_EMPTY};

  template <std::size_t... K>
  static HRESULT Call(HRESULT (I::*method)(A...), I* self, [[maybe_unused]] VARIANT* slots,
                      std::index_sequence<K...>) {
    [[maybe_unused]] std::tuple<Holder<A>...> holders(slots[K]...);
    const HRESULT hr = (self->*method)(std::get<K>(holders).Get()...);
    (std::get<K>(holders).Finish(), ...);
    return hr;
  }
};

template <auto Method>
HRESULT CallMember(void* object, VARIANT* slots) {
  using Traits = MethodTraits<decltype(Method)>;
  auto* self = static_cast<typename Traits::Interface*>(object);
  return Traits::Call(Method, self, slots, std::make_index_sequence<Traits::kArity>());
}

}  // namespace thunk_detail

// The thunk of one function-table entry, e.g. Thunk<&IVirtualFolders::Add>. The engine
// hands it the Interface* the description belongs to.
template <auto Method>
inline constexpr MemberThunk Thunk = {
    &thunk_detail::CallMember<Method>, thunk_detail::MethodTraits<decltype(Method)>::kSignature,
    static_cast<std::uint8_t>(thunk_detail::MethodTraits<decltype(Method)>::kArity)};

}  // namespace ondrel::com
