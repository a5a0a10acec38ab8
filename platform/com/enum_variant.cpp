// platform/com/enum_variant.cpp: IEnumVARIANT over a snapshot of variant copies, built on
// SnapshotEnumerator. Next hands out fresh copies that the caller clears; the snapshot's own
// copies are cleared when the last enumerator over it goes.
#include "platform/com/enum_variant.h"

#include <vector>

#include "platform/com/snapshot_enumerator.h"

namespace ondrel::com {
namespace {

// One variant of the snapshot, owned and cleared with it.
class OwnedVariant {
 public:
  OwnedVariant() noexcept { VariantInit(&value_); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  OwnedVariant(OwnedVariant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  ~OwnedVariant() { VariantClear(&value_); }

  VARIANT* Get() noexcept { return &value_; }
  const VARIANT* Get() const noexcept { return &value_; }

 private:
  VARIANT value_;
};

struct VariantTraits {
  using Item = OwnedVariant;
  using OutItem = VARIANT;
  static constexpr const IID& kIid = IID_IEnumVARIANT;
  static HRESULT CopyOut(const Item& item, VARIANT* out) {
    VariantInit(out);
    return VariantCopy(out, item.Get());
  }
  static void FreeOut(VARIANT* out) { VariantClear(out); }
};

using VariantEnumerator = SnapshotEnumerator<IEnumVARIANT, VariantTraits>;

}  // namespace

HRESULT CreateEnumVariant(ModuleCounter& counter, const VARIANT* items, std::size_t count,
                          IEnumVARIANT** result) noexcept {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (items == nullptr && count != 0) return E_POINTER;
  std::vector<OwnedVariant> copies;
  try {
    copies.resize(count);
  } catch (...) {  // std::bad_alloc or std::length_error
    return E_OUTOFMEMORY;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const HRESULT hr = VariantCopy(copies[i].Get(), &items[i]);
    if (FAILED(hr)) return hr;
  }
  return VariantEnumerator::Make(counter, std::move(copies), result);
}

HRESULT CreateEnumVariant(const VARIANT* items, std::size_t count, IEnumVARIANT** result) noexcept {
  return CreateEnumVariant(RuntimeObjectCounter(), items, count, result);
}

}  // namespace ondrel::com
