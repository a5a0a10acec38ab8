// host/com_ref.h: ComRef, the host program's owner of one interface reference: it
// releases what it holds when it goes, so no path of the program forgets a Release.
// Move-only; host thread only.
#pragma once

#include <utility>

namespace ondrel::host {

template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.held_, nullptr));
    return *this;
  }
  ~ComRef() { Reset(); }

  // Takes over a reference the caller already owns.
  static ComRef Adopt(Interface* object) {
    ComRef ref;
    ref.held_ = object;
    return ref;
  }

  Interface* Get() const { return held_; }
  Interface* operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }
  // Releases what is held and returns the place for a creating call to fill.
  void** PutVoid() {
    Reset();
    return reinterpret_cast<void**>(&held_);
  }
  Interface** Put() {
    Reset();
    return &held_;
  }
  void Reset(Interface* replacement = nullptr) {
    Interface* old = std::exchange(held_, replacement);
    if (old != nullptr) old->Release();
  }

 private:
  Interface* held_ = nullptr;
};

}  // namespace ondrel::host
