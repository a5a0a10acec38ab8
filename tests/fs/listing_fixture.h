// tests/fs/listing_fixture.h: what the listing tests share: an event channel that accepts
// every login and records each DirItem with its FilesLeft, letting a test rewrite, empty
// or Kill inside it; a listening engine whose root is a fresh tree, with a temporary
// directory of its own (TMPDIR) so that every listing file can be seen and counted, and
// TZ=UTC so that dates are exact; a file-size limit that makes writes fail; and a client
// that fetches a listing over a passive data connection on loopback. Host thread only;
// every wait pumps with a deadline.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/ondrel.h"
#include "platform/com/text_convert.h"
#include "protocol/ftp_connection.h"
#include "server/engine_events.h"
#include "server/server_engine.h"
#include "tests/fs/temp_tree.h"
#include "tests/server/engine_fixture.h"
#include "tests/support/engine_harness.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::test {

// Seconds since 1970 of a UTC date and time.
inline std::time_t UtcTime(int year, int month, int day, int hour, int minute) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  return timegm(&parts);
}

// Sets the last-write time of path (a symbolic link itself when isLinkItself).
inline void SetWriteTime(const std::string& path, std::time_t seconds, bool isLinkItself = false) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, isLinkItself ? AT_SYMLINK_NOFOLLOW : 0), 0)
      << path;
}

// An environment variable set for the length of a scope, put back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* before = std::getenv(name); before != nullptr) before_ = before;
    ::setenv(name, value.c_str(), 1);
    ::tzset();
  }
  ~ScopedEnvironment() {
    if (before_.has_value()) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// Limits the size of files the process may write, with the signal of that limit ignored,
// so a write past it fails as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit limit = previous_;
    limit.rlim_cur = bytes;
    isSet_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  bool IsSet() const { return isSet_; }

 private:
  struct rlimit previous_ {};
  void (*previousHandler_)(int) = SIG_DFL;
  bool isSet_ = false;
};

// One DirItem as the host heard it.
struct HeardItem {
  std::string fileinfo;
  LONG filesLeft = -1;
  bool operator==(const HeardItem&) const = default;
};
inline void PrintTo(const HeardItem& item, std::ostream* out) {
  *out << "{\"" << item.fileinfo << "\", " << item.filesLeft << "}";
}

// Accepts every login and records DirItem; onDirItem runs inside it.
class ListingEvents final : public SilentEvents {
 public:
  std::vector<HeardItem> items;
  std::function<void(IFtpUser* user, BSTR* fileinfo, LONG filesLeft)> onDirItem;
  std::vector<std::string> others;  // every other event but Debug and UserCommand, by name
  std::function<void(IFtpUser* user, const std::string& text)> onDebug;

  void FireUserLogin(IFtpUser*, VARIANT_BOOL*, BSTR*) override {}
  void FireDebug(IFtpUser* user, BSTR message) override {
    if (onDebug) onDebug(user, com::BstrToUtf8(message));
  }
  void FireDirItem(IFtpUser* user, BSTR* fileinfo, LONG filesLeft) override {
    items.push_back({com::BstrToUtf8(*fileinfo), filesLeft});
    if (onDirItem) onDirItem(user, fileinfo, filesLeft);
  }
  void FireUserCommand(IFtpUser*, BSTR*, BSTR*, VARIANT_BOOL*) override {}

  std::vector<HeardItem> TakeItems() { return std::exchange(items, {}); }

 protected:
  void Heard(const char* event) override { others.push_back(event); }
};

// What one listing over a data connection brought.
struct FetchedListing {
  std::string opening;  // the 150 line
  std::string data;     // everything the data connection carried
  std::string closing;  // the 226 (or other) line after it
};

// A listening engine on a free loopback port whose root is tree and whose temporary
// directory is temporaries.
class ListingTest : public EngineHarness<ListingEvents> {
 protected:
  void ConfigureEngine(server::ServerEngine& made) override {
    made.SetRootDirectory(tree.Path());
    made.SetIP("127.0.0.1");
  }

  void TearDown() override {
    client.reset();
    EngineHarness::TearDown();
    EXPECT_EQ(ListingFiles(), std::vector<std::string>{});
  }

  // The port a PASV announced, 0 when the reply was not a 227.
  static std::uint16_t Pasv(LineClient& line) {
    const std::string reply = line.Command("PASV");
    unsigned numbers[6] = {};
    if (std::sscanf(reply.c_str(), "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &numbers[0],
                    &numbers[1], &numbers[2], &numbers[3], &numbers[4], &numbers[5]) != 6) {
      ADD_FAILURE() << reply;
      return 0;
    }
    return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
  }

  // Everything a data connection carries until the server closes it.
  static std::string ReadUntilClosed(LoopbackPeer& data) {
    std::string received;
    const bool isClosed = PumpUntil(
        [&] {
          for (int reads = 0; reads < 64; ++reads) {
            const std::string got = data.ReadSome(0);
            if (got.empty()) break;
            received += got;
          }
          return data.SawEndOfStream();
        },
        kWaitMs);
    EXPECT_TRUE(isClosed) << "the data connection stayed open";
    return received;
  }

  // Sends command (LIST or NLST with its argument) over a fresh passive connection.
  FetchedListing Fetch(const std::string& command) {
    FetchedListing fetched;
    const std::uint16_t dataPort = Pasv(*client);
    if (dataPort == 0) return fetched;
    LoopbackPeer data = LoopbackPeer::Connect(dataPort, kWaitMs);
    EXPECT_TRUE(data.IsOpen());
    fetched.opening = client->Command(command);
    if (fetched.opening.rfind("150 ", 0) != 0) return fetched;
    fetched.data = ReadUntilClosed(data);
    fetched.closing = client->ReadLine();
    return fetched;
  }

  // The data of a listing that must succeed.
  std::string Listing(const std::string& command) {
    const FetchedListing fetched = Fetch(command);
    EXPECT_EQ(fetched.opening, "150 Data connection open for PASV transfer.\r\n") << command;
    EXPECT_EQ(fetched.closing, "226 Listing complete.\r\n") << command;
    return fetched.data;
  }

  static protocol::CFtpConnection* FirstConnection() { return ConnectionAt(1); }
  static IFtpUser* FirstUser() { return UserAt(1); }

  // The listing files in the temporary directory, by name.
  std::vector<std::string> ListingFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(temporaries.Path(), error)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("Ondrel")) names.push_back(std::move(name));
    }
    return names;
  }

  // The engine is gone (TearDown) before the trees are removed.
  TempTree tree;
  TempTree temporaries;
  ScopedEnvironment temporaryDirectory{"TMPDIR", temporaries.Path()};
  ScopedEnvironment timeZone{"TZ", "UTC"};
  std::unique_ptr<LineClient> client;
};

}  // namespace ondrel::test
