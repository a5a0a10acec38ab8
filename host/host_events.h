// host/host_events.h: HostEvents, ondrel-ftpd's answers to the server's events. It
// decides every login against the accounts (and the anonymous names when they are
// allowed), refuses every change of the tree on a read-only server with the reply
// "550 Read-only server." (a file time set by MFMT included), answers SITE commands itself
// (site_commands.h), and writes the event log. Attach() gives a server its handlers; one
// HostEvents may serve several servers of one thread (the program's plain and implicit-TLS
// ones). Called by the engine on the server's thread; it never calls back into the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "host/accounts.h"
#include "host/event_log.h"
#include "ondrel/server.hpp"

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

class HostEvents {
 public:
  HostEvents(ServerPolicy policy, EventLog* log) : policy_(policy), log_(log) {}
  HostEvents(const HostEvents&) = delete;
  HostEvents& operator=(const HostEvents&) = delete;

  // Sets this object's handlers on server; it must outlive the server. Debug events are
  // heard only when tracing; listing lines, unknown and rewritten commands stay the server's.
  void Attach(ondrel::Server& server);

  // One handler per event the program answers.
  void Login(User& user, ondrel::Login& login);
  void Logout(User& user);
  void Trace(User& user, const std::string& message);
  void ChangeDir(User& user, const std::string& directory);
  void MakeDir(User& user, const std::string& directory, Decision& decision);
  void RemoveDir(User& user, const std::string& directory, Decision& decision);
  void DeleteFile(User& user, FileRequest& request);
  void RenameFile(User& user, const std::string& oldName, const std::string& newName,
                  Decision& decision);
  void PutFile(User& user, FileRequest& request);
  void GetFile(User& user);
  void TransferFinished(User& user, const std::string& filename, Direction direction,
                        bool isSuccessful);
  void SiteCommand(User& user, Command& command);
  void SetFileTime(User& user, const std::string& time, FileRequest& request);

 private:
  // Where a user's running transfer began: its time and the counter it adds to.
  struct TransferStart {
    std::chrono::steady_clock::time_point time;
    std::int32_t counterAtStart = 0;
  };

  // A change of the tree: refused with the read-only reply, or let through; logged either way.
  void JudgeChange(User& user, const std::string& what, Decision& decision);
  void NoteTransferStart(User& user, std::int32_t counter);
  void Log(const User& user, std::string_view text);

  ServerPolicy policy_;
  EventLog* log_;
  // Keyed by the user object as an identity only; entries go at the transfer's end and
  // at logout, so the map holds at most one per logged-in client.
  std::map<const IFtpUser*, TransferStart> transfers_;
};

}  // namespace ondrel::host
