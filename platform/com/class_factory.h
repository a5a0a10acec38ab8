// platform/com/class_factory.h: ClassFactory, the standard class object of a module's
// class: it makes objects through the class's creation function, counted in the module's
// ModuleCounter, and holds the module in memory through LockServer. A class object is
// itself a live object of its module while a host holds it. Header-only; the counts are
// atomic, so a class object may be used from any thread.
#pragma once

#include "ondrel/com.h"
#include "platform/com/object_base.h"

namespace ondrel::com {

// Makes one object of a class: with outer set, an aggregated one whose non-delegating
// IUnknown is handed out (iid is then IID_IUnknown).
using CreateFunction = HRESULT (*)(ModuleCounter& module, IUnknown* outer, REFIID iid,
                                   void** object);

class ClassFactory final : public ObjectBase<ClassFactory, IClassFactory> {
 public:
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<ClassFactory, IClassFactory>(IID_IClassFactory)};

  explicit ClassFactory(CreateFunction create) noexcept : create_(create) {}

  // Aggregation is offered to every class; an outer object must ask for IID_IUnknown.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return create_(Counter(), outer, iid, object);
  }

  // An unlock without a lock is ignored, so that a careless host cannot make the module
  // look unused while another host holds a lock.
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      Counter().Lock();
    } else if (Counter().Locks() > 0) {
      Counter().Unlock();
    }
    return S_OK;
  }

 private:
  CreateFunction create_;
};

// Hands out a class object for create through iid (IID_IClassFactory or IID_IUnknown).
inline HRESULT GetClassFactory(ModuleCounter& module, CreateFunction create, REFIID iid,
                               void** object) noexcept {
  return Create<ClassFactory>(module, nullptr, iid, object, create);
}

}  // namespace ondrel::com
