// automation/event_source.cpp: delivery of the events of ondrel/ondrel_events.def. Each
// Fire holds a reference on the user object for the whole delivery (a handler may Kill its
// connection, which drops the connection's reference), then either calls the notification
// object once or walks a snapshot of the sinks. After the first call into the host nothing
// of this object is read again: the host may release the server object, and with it this
// event source, from inside the event; the snapshot, held in locals, is what the walk goes
// on with. Only UserLogin looks at how the delivery went: a failed one refuses the login.
#include "automation/event_source.h"

#include <array>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"

namespace ondrel::automation {
namespace {

// The arguments of one event as a sink receives them, given first to last, chosen by the
// parameter's type. By-value entries are copied for each sink by InvokeSink (a fresh
// string, a reference on the user object); by-reference entries point at the caller's
// variables, which every sink shares, so each one sees what the sinks before it left there.
VARIANT Typed(VARTYPE type) noexcept {
  VARIANT value;
  VariantInit(&value);
  value.vt = type;
  return value;
}
VARIANT SinkArgument(IFtpUser* user) noexcept {
  VARIANT value = Typed(VT_DISPATCH);
  value.pdispVal = user;
  return value;
}
VARIANT SinkArgument(BSTR text) noexcept {
  VARIANT value = Typed(VT_BSTR);
  value.bstrVal = text;
  return value;
}
VARIANT SinkArgument(BSTR* text) noexcept {
  VARIANT value = Typed(VT_BYREF | VT_BSTR);
  value.pbstrVal = text;
  return value;
}
VARIANT SinkArgument(VARIANT_BOOL* cancel) noexcept {
  VARIANT value = Typed(VT_BYREF | VT_BOOL);
  value.pboolVal = cancel;
  return value;
}
VARIANT SinkArgument(LONG number) noexcept {
  VARIANT value = Typed(VT_I4);
  value.lVal = number;
  return value;
}
VARIANT SinkArgument(FtpDirectionEnum direction) noexcept {
  return SinkArgument(static_cast<LONG>(direction));
}
// A flag by value (TransferFinished's Successful) travels as a 16-bit integer, -1 or 0,
// not as VT_BOOL.
VARIANT SinkArgument(VARIANT_BOOL flag) noexcept {
  VARIANT value = Typed(VT_I2);
  value.iVal = flag != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
  return value;
}

template <class... Parameters>
std::array<VARIANT, sizeof...(Parameters)> SinkArguments(Parameters... parameters) noexcept {
  return {SinkArgument(parameters)...};
}

// A guard event's failed delivery: every Cancel among its arguments is set.
void SetCancel(VARIANT_BOOL* cancel) noexcept {
  if (cancel != nullptr) *cancel = VARIANT_TRUE;
}
template <class Parameter>
void SetCancel(const Parameter&) noexcept {}
template <class... Parameters>
void CancelOnFailure(Parameters... parameters) noexcept {
  (SetCancel(parameters), ...);
}

// Whether a sink's answer means that its handler failed. DISP_E_MEMBERNOTFOUND only
// says that the sink has no handler for this event.
bool IsFailedSinkCall(HRESULT result) noexcept {
  return FAILED(result) && result != DISP_E_MEMBERNOTFOUND;
}

// Calls every sink of the snapshot in order; a failing sink does not keep the next one
// from hearing the event. True when any of them failed.
bool InvokeEach(const std::vector<com::ComPtr<IDispatch>>& sinks, DISPID dispId,
                std::span<const VARIANT> arguments) noexcept {
  bool isFailed = false;
  for (const com::ComPtr<IDispatch>& sink : sinks) {
    if (IsFailedSinkCall(com::InvokeSink(sink.Get(), dispId, arguments))) isFailed = true;
  }
  return isFailed;
}

}  // namespace

HRESULT EventSource::Bind(IUnknown* owner) noexcept {
  return container_.AddPoint(owner, DIID__IOndrelObjEvents);
}

bool EventSource::HasChannel() const {
  return notification_ != nullptr || container_.SinkCount(DIID__IOndrelObjEvents) > 0;
}

std::vector<com::ComPtr<IDispatch>> EventSource::Sinks() const noexcept {
  std::vector<com::ComPtr<IDispatch>> sinks;
  if (FAILED(container_.SnapshotSinks(DIID__IOndrelObjEvents, &sinks))) sinks.clear();
  return sinks;
}

template <class NotifyCall, std::size_t N>
bool EventSource::Deliver(IFtpUser* user, DISPID dispId, NotifyCall notifyCall,
                          const std::array<VARIANT, N>& arguments) noexcept {
  const com::ComPtr<IFtpUser> keepUser(user);
  if (notification_ != nullptr) return FAILED(notifyCall(notification_));
  const std::vector<com::ComPtr<IDispatch>> sinks = Sinks();
  return InvokeEach(sinks, dispId, arguments);
}

// Every Fire hands its parameters to both channels in the list's order. A guard event
// (UserLogin) refuses when the delivery failed: a host whose check broke lets nobody in,
// whatever the handlers left in Cancel.
#define ONDREL_EVENT(name, dispId, parameters, arguments, names)                          \
  void EventSource::Fire##name parameters {                                               \
    (void)Deliver(                                                                        \
        user, dispId, [&](IOndrelObjNotify* notify) { return notify->name arguments; },  \
        SinkArguments arguments);                                                         \
  }
#define ONDREL_GUARD_EVENT(name, dispId, parameters, arguments, names)                    \
  void EventSource::Fire##name parameters {                                               \
    if (Deliver(                                                                          \
            user, dispId, [&](IOndrelObjNotify* notify) { return notify->name arguments; }, \
            SinkArguments arguments)) {                                                   \
      CancelOnFailure arguments;                                                          \
    }                                                                                     \
  }
// An extension event goes to a notification object only through its extension
// interface, asked afresh each time (the host may change its object between events); one
// without it hears nothing, and the sinks are not tried in its place.
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names)                 \
  void EventSource::Fire##name parameters {                                               \
    (void)Deliver(                                                                        \
        user, dispId,                                                                     \
        [&](IOndrelObjNotify* notify) -> HRESULT {                                        \
          com::ComPtr<IOndrelObjNotify2> extended;                                        \
          if (FAILED(notify->QueryInterface(IID_IOndrelObjNotify2, extended.PutVoid())) || \
              extended == nullptr) {                                                      \
            return S_OK;                                                                  \
          }                                                                               \
          return extended->name arguments;                                                \
        },                                                                                \
        SinkArguments arguments);                                                         \
  }
#include "ondrel/ondrel_events.def"

}  // namespace ondrel::automation
