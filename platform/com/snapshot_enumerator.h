// platform/com/snapshot_enumerator.h: the one enumerator behind IEnumVARIANT,
// IEnumConnections and IEnumConnectionPoints. It walks a snapshot taken when it was made;
// clones share that snapshot and start at the clone's position, and the snapshot goes with
// the last of them. Later changes to the enumerated set never show. Traits say how an item
// is handed out and taken back. Header-only; an enumerator belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "ondrel/com.h"
#include "platform/com/object_base.h"

namespace ondrel::com {

// Traits: `using Item` (what the snapshot keeps), `using OutItem` (what Next fills in),
// `static constexpr const IID& kIid`, `static HRESULT CopyOut(const Item&, OutItem*)` and
// `static void FreeOut(OutItem*)` to undo a CopyOut.
template <class Interface, class Traits>
class SnapshotEnumerator final
    : public ObjectBase<SnapshotEnumerator<Interface, Traits>, Interface> {
 public:
  using Item = typename Traits::Item;
  using OutItem = typename Traits::OutItem;
  using Snapshot = std::shared_ptr<const std::vector<Item>>;

  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<SnapshotEnumerator, Interface>(Traits::kIid),
  };

  SnapshotEnumerator(Snapshot snapshot, std::size_t position) noexcept
      : snapshot_(std::move(snapshot)), position_(position) {}

  // Copies out up to count items; S_FALSE when fewer were left. fetched may be null only
  // when one item is asked for. On a failed copy nothing is handed out or moved on.
  HRESULT Next(ULONG count, OutItem* items, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    const std::vector<Item>& all = *snapshot_;
    const std::size_t left = all.size() - position_;
    const ULONG handed = count < left ? count : static_cast<ULONG>(left);
    for (ULONG copied = 0; copied < handed; ++copied) {
      const HRESULT hr = Traits::CopyOut(all[position_ + copied], &items[copied]);
      if (FAILED(hr)) {
        while (copied > 0) Traits::FreeOut(&items[--copied]);
        return hr;
      }
    }
    position_ += handed;
    if (fetched != nullptr) *fetched = handed;
    return handed == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    const std::size_t left = snapshot_->size() - position_;
    if (count > left) {
      position_ = snapshot_->size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(Interface** copy) override {
    if (copy == nullptr) return E_POINTER;
    return Create<SnapshotEnumerator>(this->Counter(), nullptr, Traits::kIid,
                                      reinterpret_cast<void**>(copy), snapshot_, position_);
  }

  // Makes an enumerator over items, which it takes over.
  static HRESULT Make(ModuleCounter& counter, std::vector<Item>&& items,
                      Interface** result) noexcept {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    Snapshot snapshot;
    try {
      snapshot = std::make_shared<const std::vector<Item>>(std::move(items));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return Create<SnapshotEnumerator>(counter, nullptr, Traits::kIid,
                                      reinterpret_cast<void**>(result), std::move(snapshot),
                                      std::size_t{0});
  }

 private:
  Snapshot snapshot_;
  std::size_t position_;
};

}  // namespace ondrel::com
