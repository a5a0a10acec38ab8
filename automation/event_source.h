// automation/event_source.h: EventSource, the engine's events as the server object fires
// them. It holds the two channels: the host's notification object (a bare pointer, no
// reference: the host keeps it alive while it is set), called through its function table,
// and a connection-point container with one point, _IOndrelObjEvents, whose advised sinks
// are called through IDispatch::Invoke when no notification object is set. The owning
// object embeds it, answers IConnectionPointContainer and forwards to Container(). Every
// Fire runs host code, which may Advise, Unadvise, Kill, Stop, pump or release the owner
// (and so this object) before the Fire returns. Owner's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "ondrel/ondrel.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "server/engine_events.h"

namespace ondrel::automation {

class EventSource final : public server::EngineEvents {
 public:
  EventSource() noexcept = default;
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  ~EventSource() = default;

  // Makes the connection point. owner is the controlling IUnknown of the embedding object,
  // not counted; call once, when the owner is bound (its FinalConstruct).
  HRESULT Bind(IUnknown* owner) noexcept;

  // The owner's IConnectionPointContainer methods forward here.
  com::ConnectionPointContainer& Container() noexcept { return container_; }

  // The notification object: stored and handed back as it is, never counted. It takes
  // effect at the next event.
  void SetNotificationObject(IOndrelObjNotify* notification) noexcept {
    notification_ = notification;
  }
  IOndrelObjNotify* NotificationObject() const noexcept { return notification_; }

  // A notification object is set or at least one sink is advised.
  bool HasChannel() const override;

  // Each event goes to the notification object when one is set (its status ignored), else
  // to every advised sink in advise order (their results ignored), else nowhere.
  // UserLogin is the exception: a delivery that fails (an error status from the
  // notification object, or an error from a sink's Invoke other than DISP_E_MEMBERNOTFOUND,
  // which only says the sink has no handler) sets Cancel, so the login is refused.
  // An extension event (SetFileTime) reaches a notification object only through its
  // IOndrelObjNotify2, asked for by QueryInterface at each event; one that lacks it hears
  // nothing, and the sinks are not tried in its place.
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  void Fire##name parameters override;
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names) \
  ONDREL_EVENT(name, dispId, parameters, arguments, names)
#include "ondrel/ondrel_events.def"

 private:
  // One event: notifyCall on the notification object, or arguments (first to last) to a
  // snapshot of the sinks. True when the delivery failed (see FireUserLogin).
  template <class NotifyCall, std::size_t N>
  bool Deliver(IFtpUser* user, DISPID dispId, NotifyCall notifyCall,
               const std::array<VARIANT, N>& arguments) noexcept;
  // The sinks advised now, each held; empty when memory runs out.
  std::vector<com::ComPtr<IDispatch>> Sinks() const noexcept;

  IOndrelObjNotify* notification_ = nullptr;
  com::ConnectionPointContainer container_;
};

}  // namespace ondrel::automation
