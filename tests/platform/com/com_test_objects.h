// tests/platform/com/com_test_objects.h: small objects for the runtime's tests: a dispatch
// object that records its calls (and can answer its value property or run a hook inside
// Invoke), and a way to read an object's reference count. Header-only, test thread only.
#pragma once

#include <functional>
#include <vector>

#include "ondrel/com.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object_base.h"

namespace ondrel::com::testing {

// An outgoing interface identifier for sinks of the tests.
inline constexpr IID DIID_TestEvents = {
    0x6A1D2C01, 0x1E2F, 0x4A3B, {0x9C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

// The count left after one AddRef and one Release: the object's reference count.
inline ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// A dispatch object that answers IDispatch and, when asked to, the test events interface.
class TestDispatch final : public ObjectBase<TestDispatch, IDispatch> {
 public:
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<TestDispatch, IDispatch>(IID_IDispatch),
      InterfaceOf<TestDispatch, IDispatch>(DIID_TestEvents),
  };

  explicit TestDispatch(bool answersEvents = true) : answersEvents_(answersEvents) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!answersEvents_ && iid == DIID_TestEvents) {
      if (object != nullptr) *object = nullptr;
      return E_NOINTERFACE;
    }
    return ObjectBase::QueryInterface(iid, object);
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID dispId, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    calls.push_back(dispId);
    if (onInvoke) onInvoke(dispId);
    if (dispId == DISPID_VALUE && (flags & DISPATCH_PROPERTYGET) != 0 && hasValue) {
      if (result == nullptr) return E_INVALIDARG;
      VariantInit(result);
      return VariantCopy(result, &value);
    }
    return dispId == DISPID_VALUE ? DISP_E_MEMBERNOTFOUND : S_OK;
  }

  std::vector<DISPID> calls;             // every Invoke, in order
  std::function<void(DISPID)> onInvoke;  // runs inside Invoke
  bool hasValue = false;                 // whether DISPID_VALUE answers value
  VARIANT value{};                       // the value property (not owned: a plain number)

 private:
  bool answersEvents_;
};

inline ComPtr<TestDispatch> MakeTestDispatch(ModuleCounter& counter, bool answersEvents = true) {
  ComPtr<TestDispatch> object;
  (void)MakeObject<TestDispatch>(counter, &object, answersEvents);
  return object;
}

}  // namespace ondrel::com::testing
