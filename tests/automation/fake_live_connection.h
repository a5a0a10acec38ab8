// tests/automation/fake_live_connection.h: FakeLiveConnection, a control connection as
// the user object and the users collection see it, with no network behind it. It lists
// itself with its user object in the thread's live connection list, holds one reference
// on the user as a real connection does, and records what the user object asks of it;
// Kill and Leave take it out of the list and drop that reference. Test thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/ondrel.h"
#include "platform/com/com_ptr.h"
#include "server/live_connection.h"
#include "server/live_connection_list.h"

namespace ondrel::test {

class FakeLiveConnection final : public server::LiveConnection {
 public:
  explicit FakeLiveConnection(IFtpUser* user) : user_(user) {
    id_ = server::LiveConnectionList::Current().Add(this, user);
  }
  ~FakeLiveConnection() { Leave(); }
  FakeLiveConnection(const FakeLiveConnection&) = delete;
  FakeLiveConnection& operator=(const FakeLiveConnection&) = delete;

  // The client goes: out of the list, the user's reference dropped.
  void Leave() {
    if (id_ == 0) return;
    server::LiveConnectionList::Current().Remove(id_);
    id_ = 0;
    user_.Reset();
  }
  bool IsListed() const { return id_ != 0; }

  void Kill() override {
    ++kills;
    Leave();
  }
  void SendText(std::string_view line) override { sentLines.emplace_back(line); }
  void AbortTransfer() override { ++aborts; }
  std::optional<std::string> RealDirectory(std::string_view clientPath) override {
    askedPaths.emplace_back(clientPath);
    return realDirectory;
  }

  int kills = 0;
  int aborts = 0;
  std::vector<std::string> sentLines;
  std::vector<std::string> askedPaths;
  // What RealDirectory answers; none is a refused path.
  std::optional<std::string> realDirectory = "/srv/ftp/pub";

 private:
  com::ComPtr<IFtpUser> user_;
  std::uint32_t id_ = 0;
};

}  // namespace ondrel::test
