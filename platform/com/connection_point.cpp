// platform/com/connection_point.cpp: the connection point object, its enumerators of
// connections and of points, and the container that owns the points. A point's AddRef and
// Release go to its owner, so a point handed out keeps the owner (and so the point) alive
// without the owner ever counting itself. Sinks are released outside the list, so a sink
// whose release re-enters Advise or Unadvise finds the list consistent.
#include "platform/com/connection_point.h"

#include <utility>

#include "platform/com/object_base.h"
#include "platform/com/snapshot_enumerator.h"

namespace ondrel::com {
namespace {

struct Connection {
  ComPtr<IUnknown> sink;  // the sink's interface of the point, held from Advise to Unadvise
  DWORD cookie;
};

struct ConnectionTraits {
  using Item = Connection;
  using OutItem = CONNECTDATA;
  static constexpr const IID& kIid = IID_IEnumConnections;
  static HRESULT CopyOut(const Connection& item, CONNECTDATA* out) {
    out->pUnk = item.sink.Get();
    out->pUnk->AddRef();
    out->dwCookie = item.cookie;
    return S_OK;
  }
  static void FreeOut(CONNECTDATA* out) {
    out->pUnk->Release();
    out->pUnk = nullptr;
  }
};

struct PointTraits {
  using Item = ComPtr<IConnectionPoint>;
  using OutItem = IConnectionPoint*;
  static constexpr const IID& kIid = IID_IEnumConnectionPoints;
  static HRESULT CopyOut(const Item& item, IConnectionPoint** out) { return item.CopyTo(out); }
  static void FreeOut(IConnectionPoint** out) {
    (*out)->Release();
    *out = nullptr;
  }
};

using ConnectionEnumerator = SnapshotEnumerator<IEnumConnections, ConnectionTraits>;
using PointEnumerator = SnapshotEnumerator<IEnumConnectionPoints, PointTraits>;

}  // namespace

class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IUnknown* owner, REFIID iid) noexcept : owner_(owner), iid_(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  ~ConnectionPoint() { ReleaseAll(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }

  HRESULT GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = iid_;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (container == nullptr) return E_POINTER;
    return owner_->QueryInterface(IID_IConnectionPointContainer,
                                  reinterpret_cast<void**>(container));
  }

  // A sink must answer the point's interface; cookies start at 1 and only grow.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (sink == nullptr) return E_POINTER;
    if (nextCookie_ == 0) return CONNECT_E_ADVISELIMIT;  // every cookie has been given out
    ComPtr<IUnknown> wanted;
    if (FAILED(sink->QueryInterface(iid_, wanted.PutVoid())) || !wanted) {
      return CONNECT_E_CANNOTCONNECT;
    }
    try {
      connections_.push_back({std::move(wanted), nextCookie_});
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    *cookie = nextCookie_++;
    return S_OK;
  }

  HRESULT Unadvise(DWORD cookie) override {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->cookie != cookie) continue;
      const ComPtr<IUnknown> gone = std::move(it->sink);  // released after the erase
      connections_.erase(it);
      return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
  }

  HRESULT EnumConnections(IEnumConnections** connections) override {
    if (connections == nullptr) return E_POINTER;
    *connections = nullptr;
    std::vector<Connection> copy;
    try {
      copy = connections_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return ConnectionEnumerator::Make(RuntimeObjectCounter(), std::move(copy), connections);
  }

  const IID& Iid() const noexcept { return iid_; }
  std::size_t SinkCount() const noexcept { return connections_.size(); }

  HRESULT SnapshotSinks(std::vector<ComPtr<IDispatch>>* sinks) const noexcept {
    sinks->clear();
    try {
      sinks->reserve(connections_.size());
      for (const Connection& connection : connections_) {
        // The sink answered a dispatch-based interface, so its pointer is an IDispatch.
        sinks->emplace_back(reinterpret_cast<IDispatch*>(connection.sink.Get()));
      }
    } catch (...) {
      sinks->clear();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  void ReleaseAll() noexcept {
    std::vector<Connection> gone = std::move(connections_);
    connections_.clear();
  }

  IUnknown* owner_;  // not counted: the owner owns this point
  IID iid_;
  std::vector<Connection> connections_;  // in advise order
  DWORD nextCookie_ = 1;
};

ConnectionPointContainer::ConnectionPointContainer() noexcept = default;

ConnectionPointContainer::~ConnectionPointContainer() = default;

ConnectionPoint* ConnectionPointContainer::Find(REFIID iid) const noexcept {
  for (const std::unique_ptr<ConnectionPoint>& point : points_) {
    if (point->Iid() == iid) return point.get();
  }
  return nullptr;
}

HRESULT ConnectionPointContainer::AddPoint(IUnknown* owner, REFIID iid) noexcept {
  if (owner == nullptr || Find(iid) != nullptr) return E_INVALIDARG;
  try {
    points_.push_back(std::make_unique<ConnectionPoint>(owner, iid));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** points) noexcept {
  if (points == nullptr) return E_POINTER;
  *points = nullptr;
  std::vector<ComPtr<IConnectionPoint>> copy;
  try {
    copy.reserve(points_.size());
    for (const std::unique_ptr<ConnectionPoint>& point : points_) copy.emplace_back(point.get());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return PointEnumerator::Make(RuntimeObjectCounter(), std::move(copy), points);
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID iid,
                                                      IConnectionPoint** point) noexcept {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  ConnectionPoint* found = Find(iid);
  if (found == nullptr) return CONNECT_E_NOCONNECTION;
  found->AddRef();
  *point = found;
  return S_OK;
}

HRESULT ConnectionPointContainer::SnapshotSinks(
    REFIID iid, std::vector<ComPtr<IDispatch>>* sinks) const noexcept {
  if (sinks == nullptr) return E_POINTER;
  const ConnectionPoint* point = Find(iid);
  if (point == nullptr) {
    sinks->clear();
    return S_OK;
  }
  return point->SnapshotSinks(sinks);
}

std::size_t ConnectionPointContainer::SinkCount(REFIID iid) const noexcept {
  const ConnectionPoint* point = Find(iid);
  return point == nullptr ? 0 : point->SinkCount();
}

}  // namespace ondrel::com
