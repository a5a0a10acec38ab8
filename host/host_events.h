// host/host_events.h: HostEvents, the notification object ondrel-ftpd gives the server
// object. It decides every login against the accounts (and the anonymous names when they
// are allowed), refuses every change of the tree on a read-only server with the reply
// "550 Read-only server." (a file time set by MFMT included), answers SITE commands itself (site_commands.h), and writes the
// event log. The server holds no reference on it: the program keeps it alive while it is
// the server's NotificationObject. Called by the engine on the host thread; it never calls
// back into the server.
#pragma once

#include <chrono>
#include <map>

#include "host/accounts.h"
#include "host/event_log.h"
#include "ondrel/ondrel.h"

namespace ondrel::host {

inline constexpr char kReadOnlyReply[] = "550 Read-only server.";

struct ServerPolicy {
  const AccountBook* accounts = nullptr;
  bool isAnonymousAllowed = false;
  bool isReadOnly = false;
  bool isTracing = false;  // Debug events reach the log's traces
};

// True for the names an anonymous client logs in with, in any case.
bool IsAnonymousName(std::string_view name);

class HostEvents final : public IOndrelObjNotify2 {
 public:
  // Made with one reference, the caller's.
  HostEvents(ServerPolicy policy, EventLog* log) : policy_(policy), log_(log) {}
  HostEvents(const HostEvents&) = delete;
  HostEvents& operator=(const HostEvents&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override;

  // The engine calls the function table only; the dispatch side knows no names.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // One handler per event of the list, the extension events included, with the
  // notification interface's parameters.
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) HRESULT name parameters override;
#define ONDREL_EXTENSION_EVENT(name, dispId, parameters, arguments, names) \
  ONDREL_EVENT(name, dispId, parameters, arguments, names)
#include "ondrel/ondrel_events.def"

 private:
  ~HostEvents() = default;

  // Where a user's running transfer began: its time and the counter it adds to.
  struct TransferStart {
    std::chrono::steady_clock::time_point time;
    LONG counterAtStart = 0;
  };

  // A change of the tree: refused with the read-only reply, or let through; logged either way.
  void JudgeChange(IFtpUser* user, const std::string& what, VARIANT_BOOL* cancel, BSTR* message);
  void NoteTransferStart(IFtpUser* user, HRESULT (IFtpUser::*counter)(LONG*));
  void Log(IFtpUser* user, std::string_view text);

  ULONG references_ = 1;
  ServerPolicy policy_;
  EventLog* log_;
  // Keyed by the user object as an identity only; entries go at the transfer's end and
  // at logout, so the map holds at most one per logged-in client.
  std::map<const IFtpUser*, TransferStart> transfers_;
};

}  // namespace ondrel::host
