// platform/com/connection_point.h: ConnectionPointContainer, the connection points of an
// object that fires events. The owning object embeds one, derives from
// IConnectionPointContainer and forwards its two methods here. Each point keeps its
// advised sinks in advise order, with cookies that start at 1 and only grow. A point has
// its own identity but lives and counts with its owner: while the host holds a point (or an
// enumerator holds one) the owner stays alive, and the owner holds no reference on itself.
// Owner's thread only; Advise and Unadvise may run while a snapshot is being fired.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ondrel/com.h"
#include "platform/com/com_ptr.h"

namespace ondrel::com {

class ConnectionPoint;

class ConnectionPointContainer {
 public:
  ConnectionPointContainer() noexcept;
  ConnectionPointContainer(const ConnectionPointContainer&) = delete;
  ConnectionPointContainer& operator=(const ConnectionPointContainer&) = delete;
  // Releases every sink still advised.
  ~ConnectionPointContainer();

  // Adds a point for the outgoing interface iid. owner is the controlling IUnknown of the
  // embedding object, which answers IID_IConnectionPointContainer; it is not counted. Call
  // once the owner is bound (FinalConstruct). E_INVALIDARG for a repeated iid or a null owner.
  HRESULT AddPoint(IUnknown* owner, REFIID iid) noexcept;

  // IConnectionPointContainer, for the owner to forward to.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) noexcept;
  // CONNECT_E_NOCONNECTION for an interface without a point.
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept;

  // The sinks advised on iid now, in advise order, each with a reference of its own, to be
  // called one after the other. The point's interface must be dispatch-based (a
  // dispinterface or a dual interface). Later Advise and Unadvise leave the snapshot as it
  // is. E_OUTOFMEMORY without memory; an unknown iid gives an empty snapshot.
  HRESULT SnapshotSinks(REFIID iid, std::vector<ComPtr<IDispatch>>* sinks) const noexcept;
  std::size_t SinkCount(REFIID iid) const noexcept;

 private:
  ConnectionPoint* Find(REFIID iid) const noexcept;

  std::vector<std::unique_ptr<ConnectionPoint>> points_;  // in the order they were added
};

}  // namespace ondrel::com
