// host/host_events.cpp: the host program's answers to the server's events.
#include "host/host_events.h"

#include <string.h>

#include "host/com_ref.h"
#include "host/host_string.h"
#include "host/site_commands.h"

namespace ondrel::host {
namespace {

std::string ReadText(IFtpUser* user, HRESULT (IFtpUser::*get)(BSTR*)) {
  HostString text;
  if (user == nullptr || FAILED((user->*get)(text.Put()))) return std::string();
  return text.Utf8();
}

LONG ReadCounter(IFtpUser* user, HRESULT (IFtpUser::*get)(LONG*)) {
  LONG value = 0;
  if (user == nullptr || FAILED((user->*get)(&value))) return 0;
  return value;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsAnonymousName(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, "anonymous") || EqualsIgnoringAsciiCase(name, "ftp");
}

HRESULT HostEvents::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IOndrelObjNotify ||
      iid == IID_IOndrelObjNotify2) {
    *object = static_cast<IOndrelObjNotify2*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG HostEvents::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT HostEvents::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

namespace {

// Whether the login came under TLS: the user object's extension interface says so.
bool IsProtected(IFtpUser* user) {
  ComRef<IFtpUser2> extended;
  SHORT protection = 0;
  return user != nullptr && SUCCEEDED(user->QueryInterface(IID_IFtpUser2, extended.PutVoid())) && extended &&
         SUCCEEDED(extended->get_Protected(&protection)) && protection != 0;
}

}  // namespace

HRESULT HostEvents::UserLogin(IFtpUser* user, VARIANT_BOOL* cancel, BSTR*) {
  const std::string name = ReadText(user, &IFtpUser::get_Name);
  std::string password = ReadText(user, &IFtpUser::get_Password);
  const AccountBook::CheckResult checked = policy_.accounts != nullptr
                                               ? policy_.accounts->Check(name, password)
                                               : AccountBook::CheckResult{};
  explicit_bzero(password.data(), password.size());
  if (const Account* account = checked.account; account != nullptr) {
    if (!account->directory.empty()) {
      const HostString directory(account->directory);
      (void)user->put_RootDirectory(directory.Get());
    }
    Log(user, IsProtected(user) ? "logged in over TLS" : "logged in");
    return S_OK;
  }
  // An account's own name always needs the account's password.
  if (policy_.isAnonymousAllowed && IsAnonymousName(name) && !checked.isKnownName) {
    Log(user, IsProtected(user) ? "logged in anonymously over TLS" : "logged in anonymously");
    return S_OK;
  }
  // An empty Message leaves the server's own "530 Login incorrect".
  if (cancel != nullptr) *cancel = VARIANT_TRUE;
  Log(user, "login refused");
  return S_OK;
}

HRESULT HostEvents::UserLogout(IFtpUser* user) {
  transfers_.erase(user);
  Log(user, "logged out");
  return S_OK;
}

HRESULT HostEvents::Debug(IFtpUser* user, BSTR message) {
  if (!policy_.isTracing) return S_OK;
  log_->Trace(ReadText(user, &IFtpUser::get_Hostname), ReadText(user, &IFtpUser::get_Name),
              Utf8Of(message));
  return S_OK;
}

HRESULT HostEvents::ChangeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL*, BSTR*) {
  // The server names the directory only once it exists, and changes to it unless refused.
  Log(user, "changed directory to " + WithSlashes(Utf8Of(directory)));
  return S_OK;
}

HRESULT HostEvents::MakeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) {
  JudgeChange(user, "mkdir " + Utf8Of(directory), cancel, message);
  return S_OK;
}

HRESULT HostEvents::RemoveDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) {
  JudgeChange(user, "rmdir " + Utf8Of(directory), cancel, message);
  return S_OK;
}

HRESULT HostEvents::DeleteFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel,
                               BSTR* message) {
  JudgeChange(user, "delete " + Utf8Of(filename != nullptr ? *filename : nullptr), cancel, message);
  return S_OK;
}

HRESULT HostEvents::RenameFile(IFtpUser* user, BSTR oldFilename, BSTR newFilename,
                               VARIANT_BOOL* cancel, BSTR* message) {
  JudgeChange(
      user,
      "rename " + WithSlashes(Utf8Of(oldFilename)) + " to " + WithSlashes(Utf8Of(newFilename)),
      cancel, message);
  return S_OK;
}

HRESULT HostEvents::PutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) {
  if (policy_.isReadOnly) {
    JudgeChange(user, "store " + Utf8Of(filename != nullptr ? *filename : nullptr), cancel,
                message);
    return S_OK;
  }
  // A store adds the bytes it receives to BytesSent (named from the client's side).
  NoteTransferStart(user, &IFtpUser::get_BytesSent);
  return S_OK;
}

HRESULT HostEvents::GetFile(IFtpUser* user, BSTR*, VARIANT_BOOL*, BSTR*) {
  NoteTransferStart(user, &IFtpUser::get_BytesReceived);
  return S_OK;
}

HRESULT HostEvents::TransferFinished(IFtpUser* user, BSTR filename, FtpDirectionEnum direction,
                                     VARIANT_BOOL successful) {
  const bool isRetrieval = direction == FtpDirectionReceive;
  const LONG counter =
      ReadCounter(user, isRetrieval ? &IFtpUser::get_BytesReceived : &IFtpUser::get_BytesSent);
  std::int64_t bytes = 0;
  std::int64_t elapsedMs = 0;
  if (const auto start = transfers_.find(user); start != transfers_.end()) {
    bytes = std::int64_t{counter} - start->second.counterAtStart;
    elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start->second.time)
                    .count();
    transfers_.erase(start);
  }
  const std::string path = Utf8Of(filename);
  const std::string what =
      successful != VARIANT_FALSE
          ? (isRetrieval ? "retrieved " : "stored ") + path
          : (isRetrieval ? "retrieval of " : "store of ") + path + " cut short";
  Log(user, what + ", " + DescribeTransfer(bytes, elapsedMs));
  return S_OK;
}

// Listing lines pass as the server wrote them.
HRESULT HostEvents::DirItem(IFtpUser*, BSTR*, LONG) { return S_OK; }

HRESULT HostEvents::SiteCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command) {
  const SiteAnswer answer = CarryOutSiteCommand(
      user, Utf8Of(command != nullptr ? *command : nullptr), policy_.isReadOnly);
  // The answer goes out through SendText; Cancel keeps the server's own reply back.
  if (user != nullptr) {
    for (const std::string& line : answer.lines) (void)user->SendText(HostString(line).Get());
  }
  if (cancel != nullptr) *cancel = VARIANT_TRUE;
  if (!answer.logged.empty()) Log(user, answer.logged);
  return S_OK;
}

// Unknown and rewritten commands are left to the server.
HRESULT HostEvents::UnrecognizedCommand(IFtpUser*, VARIANT_BOOL*, BSTR*, BSTR*) { return S_OK; }
HRESULT HostEvents::UserCommand(IFtpUser*, BSTR*, BSTR*, VARIANT_BOOL*) { return S_OK; }

HRESULT HostEvents::SetFileTime(IFtpUser* user, BSTR* filename, BSTR time, VARIANT_BOOL* cancel,
                                BSTR* message) {
  JudgeChange(user,
              "set modification time of " + Utf8Of(filename != nullptr ? *filename : nullptr) +
                  " to " + Utf8Of(time),
              cancel, message);
  return S_OK;
}

void HostEvents::JudgeChange(IFtpUser* user, const std::string& what, VARIANT_BOOL* cancel,
                             BSTR* message) {
  if (!policy_.isReadOnly) {
    Log(user, what);
    return;
  }
  if (cancel != nullptr) *cancel = VARIANT_TRUE;
  ReplaceString(message, kReadOnlyReply);
  Log(user, "refused " + what + " (read-only)");
}

void HostEvents::NoteTransferStart(IFtpUser* user, HRESULT (IFtpUser::*counter)(LONG*)) {
  transfers_[user] = {std::chrono::steady_clock::now(), ReadCounter(user, counter)};
}

void HostEvents::Log(IFtpUser* user, std::string_view text) {
  log_->Event(ReadText(user, &IFtpUser::get_Hostname), ReadText(user, &IFtpUser::get_Name), text);
}

}  // namespace ondrel::host
