// platform/com/com_ptr.h: ComPtr<T>, the one owner of an interface reference. Copies add
// a reference, moves hand it over, destruction releases it; Attach/Detach and Put() meet
// the raw out-parameters of interface methods. Header-only, no allocation, never throws.
// A ComPtr is as thread-bound as the object it holds: it adds no synchronisation of its own.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "ondrel/com.h"

namespace ondrel::com {

template <class T>
class ComPtr {
 public:
  using InterfaceType = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT: null converts implicitly, as for raw pointers
  // Holds pointer with a reference of its own (AddRef); use Attach to adopt one instead.
  explicit ComPtr(T* pointer) noexcept : pointer_(pointer) { AddRefHeld(); }
  ComPtr(const ComPtr& other) noexcept : pointer_(other.pointer_) { AddRefHeld(); }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other)
  noexcept : pointer_(other.Get()) {  // NOLINT: upcast
    AddRefHeld();
  }
  template <class U>
  requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& other)
  noexcept : pointer_(other.Detach()) {}  // NOLINT: upcast
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  // Adopts a reference the caller already owns (a creation result, an out-parameter).
  static ComPtr Adopt(T* pointer) noexcept {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }

  T* Get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  T& operator*() const noexcept { return *pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // Releases what is held and adopts pointer without adding a reference.
  void Attach(T* pointer) noexcept {
    T* old = std::exchange(pointer_, pointer);
    if (old != nullptr) old->Release();
  }
  // Gives up the reference to the caller (an out-parameter), leaving this empty.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(pointer_, nullptr); }
  void Reset() noexcept { Attach(nullptr); }
  void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

  // Releases what is held and returns the slot for a method that hands out a reference.
  [[nodiscard]] T** Put() noexcept {
    Reset();
    return &pointer_;
  }
  // The same slot typed for QueryInterface-style parameters.
  [[nodiscard]] void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  // Hands out a new reference through an out-parameter; E_POINTER for a null slot.
  HRESULT CopyTo(T** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = pointer_;
    if (pointer_ != nullptr) pointer_->AddRef();
    return S_OK;
  }

  // Asks the held object for another interface. The result is empty on failure, also
  // when nothing is held (E_POINTER).
  template <class U>
  HRESULT As(REFIID iid, ComPtr<U>* result) const noexcept {
    if (result == nullptr) return E_POINTER;
    if (pointer_ == nullptr) {
      result->Reset();
      return E_POINTER;
    }
    return pointer_->QueryInterface(iid, result->PutVoid());
  }
  template <class U>
  [[nodiscard]] ComPtr<U> As(REFIID iid) const noexcept {
    ComPtr<U> result;
    (void)As(iid, &result);
    return result;
  }

 private:
  void AddRefHeld() noexcept {
    if (pointer_ != nullptr) pointer_->AddRef();
  }

  T* pointer_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
  return a.Get() == nullptr;
}
template <class T, class U>
bool operator==(const ComPtr<T>& a, const U* b) noexcept {
  return a.Get() == b;
}

}  // namespace ondrel::com
