// host/host_events.cpp: the host program's answers to the server's events.
#include "host/host_events.h"

#include <string.h>

#include "host/ascii_text.h"
#include "host/site_commands.h"

namespace ondrel::host {

bool IsAnonymousName(std::string_view name) {
  return EqualsIgnoringAsciiCase(name, "anonymous") || EqualsIgnoringAsciiCase(name, "ftp");
}

void HostEvents::Attach(ondrel::Server& server) {
  server.on_login([this](User& user, ondrel::Login& login) { Login(user, login); })
      .on_logout([this](User& user) { Logout(user); })
      .on_change_dir([this](User& user, const std::string& directory, Decision&) {
        ChangeDir(user, directory);
      })
      .on_make_dir([this](User& user, const std::string& directory, Decision& decision) {
        MakeDir(user, directory, decision);
      })
      .on_remove_dir([this](User& user, const std::string& directory, Decision& decision) {
        RemoveDir(user, directory, decision);
      })
      .on_delete_file([this](User& user, FileRequest& request) { DeleteFile(user, request); })
      .on_rename_file([this](User& user, const std::string& oldName, const std::string& newName,
                             Decision& decision) { RenameFile(user, oldName, newName, decision); })
      .on_put_file([this](User& user, FileRequest& request) { PutFile(user, request); })
      .on_get_file([this](User& user, FileRequest&) { GetFile(user); })
      .on_transfer_finished(
          [this](User& user, const std::string& filename, Direction direction, bool isSuccessful) {
            TransferFinished(user, filename, direction, isSuccessful);
          })
      .on_site_command([this](User& user, Command& command) { SiteCommand(user, command); })
      .on_set_file_time([this](User& user, const std::string& time, FileRequest& request) {
        SetFileTime(user, time, request);
      });
  if (policy_.isTracing) {
    server.on_debug([this](User& user, const std::string& message) { Trace(user, message); });
  }
}

void HostEvents::Login(User& user, ondrel::Login& login) {
  const std::string name = user.name();
  std::string password = user.password();
  const AccountBook::CheckResult checked = policy_.accounts != nullptr
                                               ? policy_.accounts->Check(name, password)
                                               : AccountBook::CheckResult{};
  explicit_bzero(password.data(), password.size());
  if (const Account* account = checked.account; account != nullptr) {
    if (!account->directory.empty()) (void)user.set_root_directory(account->directory);
    Log(user, user.is_protected() ? "logged in over TLS" : "logged in");
    return;
  }
  // An account's own name always needs the account's password.
  if (policy_.isAnonymousAllowed && IsAnonymousName(name) && !checked.isKnownName) {
    Log(user, user.is_protected() ? "logged in anonymously over TLS" : "logged in anonymously");
    return;
  }
  // No message of our own leaves the server's "530 Login incorrect".
  login.refuse();
  Log(user, "login refused");
}

void HostEvents::Logout(User& user) {
  transfers_.erase(user.raw());
  Log(user, "logged out");
}

void HostEvents::Trace(User& user, const std::string& message) {
  log_->Trace(user.address(), user.name(), message);
}

void HostEvents::ChangeDir(User& user, const std::string& directory) {
  // The server names the directory only once it exists, and changes to it unless refused.
  Log(user, "changed directory to " + WithSlashes(directory));
}

void HostEvents::MakeDir(User& user, const std::string& directory, Decision& decision) {
  JudgeChange(user, "mkdir " + directory, decision);
}

void HostEvents::RemoveDir(User& user, const std::string& directory, Decision& decision) {
  JudgeChange(user, "rmdir " + directory, decision);
}

void HostEvents::DeleteFile(User& user, FileRequest& request) {
  JudgeChange(user, "delete " + request.filename(), request);
}

void HostEvents::RenameFile(User& user, const std::string& oldName, const std::string& newName,
                            Decision& decision) {
  JudgeChange(user, "rename " + WithSlashes(oldName) + " to " + WithSlashes(newName), decision);
}

void HostEvents::PutFile(User& user, FileRequest& request) {
  if (policy_.isReadOnly) {
    JudgeChange(user, "store " + request.filename(), request);
    return;
  }
  // A store adds the bytes it receives to BytesSent (named from the client's side).
  NoteTransferStart(user, user.bytes_sent());
}

void HostEvents::GetFile(User& user) { NoteTransferStart(user, user.bytes_received()); }

void HostEvents::TransferFinished(User& user, const std::string& filename, Direction direction,
                                  bool isSuccessful) {
  const bool isRetrieval = direction == Direction::client_received;
  const std::int32_t counter = isRetrieval ? user.bytes_received() : user.bytes_sent();
  std::int64_t bytes = 0;
  std::int64_t elapsedMs = 0;
  if (const auto start = transfers_.find(user.raw()); start != transfers_.end()) {
    bytes = std::int64_t{counter} - start->second.counterAtStart;
    elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start->second.time)
                    .count();
    transfers_.erase(start);
  }
  const std::string what =
      isSuccessful ? (isRetrieval ? "retrieved " : "stored ") + filename
                   : (isRetrieval ? "retrieval of " : "store of ") + filename + " cut short";
  Log(user, what + ", " + DescribeTransfer(bytes, elapsedMs));
}

void HostEvents::SiteCommand(User& user, Command& command) {
  const SiteAnswer answer = CarryOutSiteCommand(user, command.command(), policy_.isReadOnly);
  // The answer goes out as the program's own lines; cancelling keeps the server's reply back.
  for (const std::string& line : answer.lines) (void)user.send_text(line);
  command.cancel();
  if (!answer.logged.empty()) Log(user, answer.logged);
}

void HostEvents::SetFileTime(User& user, const std::string& time, FileRequest& request) {
  JudgeChange(user, "set modification time of " + request.filename() + " to " + time, request);
}

void HostEvents::JudgeChange(User& user, const std::string& what, Decision& decision) {
  if (!policy_.isReadOnly) {
    Log(user, what);
    return;
  }
  decision.refuse(kReadOnlyReply);
  Log(user, "refused " + what + " (read-only)");
}

void HostEvents::NoteTransferStart(User& user, std::int32_t counter) {
  transfers_[user.raw()] = {std::chrono::steady_clock::now(), counter};
}

void HostEvents::Log(const User& user, std::string_view text) {
  log_->Event(user.address(), user.name(), text);
}

}  // namespace ondrel::host
