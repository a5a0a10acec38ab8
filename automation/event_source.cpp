// automation/event_source.cpp: delivery of the 15 events. Each Fire holds a reference on
// the user object for the whole delivery (a handler may Kill its connection, which drops
// the connection's reference), then either calls the notification object once or walks
// a snapshot of the sinks. After the first call into the host nothing of this object is
// read again: the host may release the server object, and with it this event source,
// from inside the event; the snapshot, held in locals, is what the walk goes on with.
// Only UserLogin looks at how the delivery went: a failed one refuses the login.
#include "automation/event_source.h"

#include <array>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"

namespace ondrel::automation {
namespace {

// The DISPIDs of _IOndrelObjEvents, in the order of IOndrelObjNotify.
enum EventDispId : DISPID {
  kUserLogin = 1,
  kUserLogout = 2,
  kDebug = 3,
  kChangeDir = 4,
  kMakeDir = 5,
  kRemoveDir = 6,
  kDeleteFile = 7,
  kRenameFile = 8,
  kPutFile = 9,
  kGetFile = 10,
  kTransferFinished = 11,
  kDirItem = 12,
  kSiteCommand = 13,
  kUnrecognizedCommand = 14,
  kUserCommand = 15,
};

// The arguments of one event as a sink receives them, given first to last. By-value
// entries are copied for each sink by InvokeSink (a fresh string, a reference on the
// user object); by-reference entries point at the caller's variables, which every sink
// shares, so each one sees what the sinks before it left there.
VARIANT UserArgument(IFtpUser* user) noexcept {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DISPATCH;
  value.pdispVal = user;
  return value;
}
VARIANT StringArgument(BSTR text) noexcept {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  return value;
}
VARIANT StringReference(BSTR* text) noexcept {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BYREF | VT_BSTR;
  value.pbstrVal = text;
  return value;
}
VARIANT CancelReference(VARIANT_BOOL* cancel) noexcept {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BYREF | VT_BOOL;
  value.pboolVal = cancel;
  return value;
}
VARIANT LongArgument(LONG number) noexcept {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = number;
  return value;
}
// Successful travels as a 16-bit integer, -1 or 0, not as VT_BOOL.
VARIANT SuccessfulArgument(VARIANT_BOOL successful) noexcept {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I2;
  value.iVal = successful != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
  return value;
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

void EventSource::FireUserLogin(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message) {
  const bool isFailed = Deliver(
      user, kUserLogin,
      [&](IOndrelObjNotify* notify) { return notify->UserLogin(user, cancel, message); },
      std::array{UserArgument(user), CancelReference(cancel), StringReference(message)});
  // A host whose check broke lets nobody in, whatever the handlers left in Cancel.
  if (isFailed && cancel != nullptr) *cancel = VARIANT_TRUE;
}

void EventSource::FireUserLogout(IFtpUser* user) {
  Deliver(
      user, kUserLogout, [&](IOndrelObjNotify* notify) { return notify->UserLogout(user); },
      std::array{UserArgument(user)});
}

void EventSource::FireDebug(IFtpUser* user, BSTR message) {
  Deliver(
      user, kDebug, [&](IOndrelObjNotify* notify) { return notify->Debug(user, message); },
      std::array{UserArgument(user), StringArgument(message)});
}

void EventSource::FireChangeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel,
                                BSTR* message) {
  Deliver(
      user, kChangeDir,
      [&](IOndrelObjNotify* notify) { return notify->ChangeDir(user, directory, cancel, message); },
      std::array{UserArgument(user), StringArgument(directory), CancelReference(cancel),
                 StringReference(message)});
}

void EventSource::FireMakeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) {
  Deliver(
      user, kMakeDir,
      [&](IOndrelObjNotify* notify) { return notify->MakeDir(user, directory, cancel, message); },
      std::array{UserArgument(user), StringArgument(directory), CancelReference(cancel),
                 StringReference(message)});
}

void EventSource::FireRemoveDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel,
                                BSTR* message) {
  Deliver(
      user, kRemoveDir,
      [&](IOndrelObjNotify* notify) { return notify->RemoveDir(user, directory, cancel, message); },
      std::array{UserArgument(user), StringArgument(directory), CancelReference(cancel),
                 StringReference(message)});
}

void EventSource::FireDeleteFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel,
                                 BSTR* message) {
  Deliver(
      user, kDeleteFile,
      [&](IOndrelObjNotify* notify) { return notify->DeleteFile(user, filename, cancel, message); },
      std::array{UserArgument(user), StringReference(filename), CancelReference(cancel),
                 StringReference(message)});
}

void EventSource::FireRenameFile(IFtpUser* user, BSTR oldFilename, BSTR newFilename,
                                 VARIANT_BOOL* cancel, BSTR* message) {
  Deliver(
      user, kRenameFile,
      [&](IOndrelObjNotify* notify) {
        return notify->RenameFile(user, oldFilename, newFilename, cancel, message);
      },
      std::array{UserArgument(user), StringArgument(oldFilename), StringArgument(newFilename),
                 CancelReference(cancel), StringReference(message)});
}

void EventSource::FirePutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) {
  Deliver(
      user, kPutFile,
      [&](IOndrelObjNotify* notify) { return notify->PutFile(user, filename, cancel, message); },
      std::array{UserArgument(user), StringReference(filename), CancelReference(cancel),
                 StringReference(message)});
}

void EventSource::FireGetFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) {
  Deliver(
      user, kGetFile,
      [&](IOndrelObjNotify* notify) { return notify->GetFile(user, filename, cancel, message); },
      std::array{UserArgument(user), StringReference(filename), CancelReference(cancel),
                 StringReference(message)});
}

void EventSource::FireTransferFinished(IFtpUser* user, BSTR filename, FtpDirectionEnum direction,
                                       VARIANT_BOOL successful) {
  Deliver(
      user, kTransferFinished,
      [&](IOndrelObjNotify* notify) {
        return notify->TransferFinished(user, filename, direction, successful);
      },
      std::array{UserArgument(user), StringArgument(filename), LongArgument(direction),
                 SuccessfulArgument(successful)});
}

void EventSource::FireDirItem(IFtpUser* user, BSTR* fileinfo, LONG filesLeft) {
  Deliver(
      user, kDirItem,
      [&](IOndrelObjNotify* notify) { return notify->DirItem(user, fileinfo, filesLeft); },
      std::array{UserArgument(user), StringReference(fileinfo), LongArgument(filesLeft)});
}

void EventSource::FireSiteCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command) {
  Deliver(
      user, kSiteCommand,
      [&](IOndrelObjNotify* notify) { return notify->SiteCommand(user, cancel, command); },
      std::array{UserArgument(user), CancelReference(cancel), StringReference(command)});
}

void EventSource::FireUnrecognizedCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command,
                                          BSTR* parameters) {
  Deliver(
      user, kUnrecognizedCommand,
      [&](IOndrelObjNotify* notify) {
        return notify->UnrecognizedCommand(user, cancel, command, parameters);
      },
      std::array{UserArgument(user), CancelReference(cancel), StringReference(command),
                 StringReference(parameters)});
}

void EventSource::FireUserCommand(IFtpUser* user, BSTR* command, BSTR* parameters,
                                  VARIANT_BOOL* cancel) {
  Deliver(
      user, kUserCommand,
      [&](IOndrelObjNotify* notify) {
        return notify->UserCommand(user, command, parameters, cancel);
      },
      std::array{UserArgument(user), StringReference(command), StringReference(parameters),
                 CancelReference(cancel)});
}

}  // namespace ondrel::automation
