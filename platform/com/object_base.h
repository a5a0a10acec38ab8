// platform/com/object_base.h: ObjectBase, the one implementation of IUnknown that every
// object of the runtime and the component derives from: an atomic reference count,
// QueryInterface from the class's table of interfaces (IID_IUnknown always gives the same
// pointer), aggregation into an outer object, ISupportErrorInfo from the same table, and
// the count of live objects of the module that made it. ModuleCounter is that count (with
// the class-object locks); it is always handed in explicitly, never found through a global.
// Create<T> and MakeObject<T> are the only ways to make such an object; they never throw.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "ondrel/com.h"
#include "platform/com/com_ptr.h"

namespace ondrel::com {

// The live objects and class-object locks of one module. Thread-safe.
class ModuleCounter {
 public:
  void AddObject() noexcept { objects_.fetch_add(1, std::memory_order_relaxed); }
  void RemoveObject() noexcept { objects_.fetch_sub(1, std::memory_order_acq_rel); }
  void Lock() noexcept { locks_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() noexcept { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  long Objects() const noexcept { return objects_.load(std::memory_order_acquire); }
  long Locks() const noexcept { return locks_.load(std::memory_order_acquire); }
  // True when no object is alive and no lock is held: the module may go.
  bool CanUnload() const noexcept { return Objects() == 0 && Locks() == 0; }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// The count of the runtime's own objects (error information, enumerators, connection
// points), kept in libondrel-runtime.so.
ModuleCounter& RuntimeObjectCounter() noexcept;

// One row of a class's interface table: the identifier, how to reach the interface from
// the object, and whether the interface sets rich error information.
struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*cast)(void* object);  // object is the Derived*
  bool setsErrorInfo;
};

template <class Derived, class Interface>
IUnknown* CastToInterface(void* object) noexcept {
  return static_cast<Interface*>(static_cast<Derived*>(object));
}

// A table row for an interface the class derives from, e.g.
//   static constexpr InterfaceEntry kInterfaces[] = {
//       InterfaceOf<CFtpUser, IFtpUser>(IID_IFtpUser, true),
//       InterfaceOf<CFtpUser, IFtpUser>(IID_IDispatch),
//       InterfaceOf<CFtpUser, ISupportErrorInfo>(IID_ISupportErrorInfo)};
template <class Derived, class Interface>
constexpr InterfaceEntry InterfaceOf(const IID& iid, bool setsErrorInfo = false) noexcept {
  return {&iid, &CastToInterface<Derived, Interface>, setsErrorInfo};
}

template <class T, class... Args>
HRESULT Create(ModuleCounter& counter, IUnknown* outer, REFIID iid, void** result,
               Args&&... args) noexcept;
template <class T, class... Args>
HRESULT MakeObject(ModuleCounter& counter, ComPtr<T>* result, Args&&... args) noexcept;

// Derived lists its interfaces as base classes here and describes them in a public
// `static constexpr InterfaceEntry kInterfaces[]`. It may define a public
// `HRESULT FinalConstruct()`, run once it is counted and bound, before it is handed out;
// a failure there destroys it. When aggregated, the IUnknown methods of every interface
// delegate to the outer object; the non-delegating IUnknown (the object's identity inside
// the aggregate) is what creation hands back to the outer object.
template <class Derived, class... Interfaces>
class ObjectBase : public Interfaces... {
 public:
  ObjectBase(const ObjectBase&) = delete;
  ObjectBase& operator=(const ObjectBase&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (outer_ != nullptr) return outer_->QueryInterface(iid, object);
    return InnerQueryInterface(iid, object);
  }
  ULONG AddRef() override { return outer_ != nullptr ? outer_->AddRef() : InnerAddRef(); }
  ULONG Release() override { return outer_ != nullptr ? outer_->Release() : InnerRelease(); }

  // S_OK for the interfaces whose table row says they set error information, else
  // S_FALSE. Overrides ISupportErrorInfo when the class lists it, so it cannot be marked
  // override (clang asks for that in the classes where it does override).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) {
    for (const InterfaceEntry& entry : Derived::kInterfaces) {
      if (*entry.iid == iid) return entry.setsErrorInfo ? S_OK : S_FALSE;
    }
    return S_FALSE;
  }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

 protected:
  ObjectBase() noexcept : inner_(this) {}
  virtual ~ObjectBase() {
    if (counter_ != nullptr) counter_->RemoveObject();
  }

  // The module this object counts in (valid from FinalConstruct on).
  ModuleCounter& Counter() const noexcept { return *counter_; }
  // The object whose IUnknown speaks for this one: the outer object, or this one.
  IUnknown* ControllingUnknown() noexcept { return outer_ != nullptr ? outer_ : &inner_; }
  bool IsAggregated() const noexcept { return outer_ != nullptr; }

 private:
  template <class T, class... Args>
  friend HRESULT Create(ModuleCounter&, IUnknown*, REFIID, void**, Args&&...) noexcept;
  template <class T, class... Args>
  friend HRESULT MakeObject(ModuleCounter&, ComPtr<T>*, Args&&...) noexcept;

  // The non-delegating IUnknown: it alone owns the count and the identity.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(ObjectBase* owner) noexcept : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
      return owner_->InnerQueryInterface(iid, object);
    }
    ULONG AddRef() override { return owner_->InnerAddRef(); }
    ULONG Release() override { return owner_->InnerRelease(); }

   private:
    ObjectBase* owner_;
  };

  void Bind(ModuleCounter& counter, IUnknown* outer) noexcept {
    counter_ = &counter;
    outer_ = outer;
    counter.AddObject();
  }

  HRESULT InnerQueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      inner_.AddRef();
      *object = static_cast<IUnknown*>(&inner_);
      return S_OK;
    }
    for (const InterfaceEntry& entry : Derived::kInterfaces) {
      if (*entry.iid != iid) continue;
      IUnknown* found = entry.cast(static_cast<Derived*>(this));
      found->AddRef();  // through the outer object when aggregated, as the rules ask
      *object = found;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG InnerAddRef() noexcept { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG InnerRelease() noexcept {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // A destructor that passes itself around must not run into a second delete.
      references_.store(1, std::memory_order_relaxed);
      delete this;
    }
    return left;
  }

  std::atomic<ULONG> references_{1};  // the creation reference, dropped by Create
  ModuleCounter* counter_ = nullptr;
  IUnknown* outer_ = nullptr;  // not counted: the outer object owns this one
  InnerUnknown inner_;
};

namespace detail {
template <class T, class... Args>
T* NewObject(Args&&... args) noexcept {
  try {
    return new T(std::forward<Args>(args)...);
  } catch (...) {  // std::bad_alloc, or a member's constructor giving up
    return nullptr;
  }
}
template <class T>
HRESULT RunFinalConstruct(T* object) noexcept {
  if constexpr (requires { object->FinalConstruct(); }) {
    return object->FinalConstruct();
  } else {
    return S_OK;
  }
}
}  // namespace detail

// Makes a T counted in counter and hands out its interface iid in *result (null on any
// failure). With an outer object only IID_IUnknown may be asked for (CLASS_E_NOAGGREGATION
// otherwise); the result is then the non-delegating IUnknown. E_OUTOFMEMORY without memory.
template <class T, class... Args>
HRESULT Create(ModuleCounter& counter, IUnknown* outer, REFIID iid, void** result,
               Args&&... args) noexcept {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* object = detail::NewObject<T>(std::forward<Args>(args)...);
  if (object == nullptr) return E_OUTOFMEMORY;
  object->Bind(counter, outer);
  HRESULT hr = detail::RunFinalConstruct(object);
  if (SUCCEEDED(hr)) hr = object->InnerQueryInterface(iid, result);
  object->InnerRelease();  // the creation reference; destroys the object on failure
  return hr;
}

// Makes a T for the module's own use (never aggregated) and hands it out as the class.
template <class T, class... Args>
HRESULT MakeObject(ModuleCounter& counter, ComPtr<T>* result, Args&&... args) noexcept {
  if (result == nullptr) return E_POINTER;
  result->Reset();
  T* object = detail::NewObject<T>(std::forward<Args>(args)...);
  if (object == nullptr) return E_OUTOFMEMORY;
  object->Bind(counter, nullptr);
  const HRESULT hr = detail::RunFinalConstruct(object);
  if (FAILED(hr)) {
    object->InnerRelease();
    return hr;
  }
  result->Attach(object);  // takes over the creation reference
  return S_OK;
}

}  // namespace ondrel::com
