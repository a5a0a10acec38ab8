// audit_log.cpp: a server that keeps an audit log. It serves DIR to the user "ftp" with the
// password in $FTP_PASSWORD and appends one line to LOGFILE for every login, refused login,
// logout and finished file transfer, for example
//
//   2026-12-25T21:40:00Z transfer user="ftp" address="127.0.0.1" direction=download
//       file="/srv/ftp/a.txt" bytes=1234 result=completed          (one line in the file)
//
// Texts that come from the client are quoted, with '"', '\' and control characters escaped,
// so no name can forge a line. A thread of its own writes the lines, each flushed whole, so
// a slow disk never holds up the server; it reports back to the server's thread with
// ondrel::post how many lines it has written, or that it could not write, and then the
// server stops: a transfer must not go unrecorded.
//
// Usage: audit_log DIR PORT LOGFILE [ADDRESS]   (PORT 0: a free one, printed)
// Exits 2 on a bad command line or a log file that cannot be opened, 1 when the server
// cannot start or the log cannot be written.
#include <string.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "example_helpers.h"
#include "ondrel/server.hpp"

namespace {

// What the writer tells the server's thread: the lines written so far, and why it stopped
// writing ("" while it writes).
struct WriterReport {
  std::uint64_t linesWritten = 0;
  std::string failure;
};

// Appends lines to the log on a thread of its own. Append and Close are for the server's
// thread; reports reach that thread through ondrel::post, never inside Append.
class LogWriter {
 public:
  LogWriter() = default;
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
  ~LogWriter() { Close(); }

  // Opens path for appending and starts the thread; false with the reason.
  bool Open(const std::string& path, std::function<void(const WriterReport&)> onReport,
            std::string* error) {
    file_ = std::fopen(path.c_str(), "ae");
    if (file_ == nullptr) {
      *error = "cannot open the log " + path + ": " + strerror(errno);
      return false;
    }
    onReport_ = std::move(onReport);
    thread_ = std::thread(&LogWriter::Run, this);
    return true;
  }

  // Queues one line (without its line end). While the queue is full the server waits, so a
  // disk that cannot keep up slows the clients instead of filling the memory; after a write
  // failed, lines are dropped, as the server is stopping.
  void Append(std::string line) {
    std::unique_lock<std::mutex> lock(mutex_);
    hasRoom_.wait(lock, [&] { return queue_.size() < kMaxQueuedLines || hasFailed_; });
    if (hasFailed_ || isClosing_) return;
    queue_.push_back(std::move(line));
    hasWork_.notify_one();
  }

  // Writes what is queued and ends the thread; the reports it posted meanwhile wait for the
  // loop's next pump.
  void Close() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      isClosing_ = true;
    }
    hasWork_.notify_one();
    thread_.join();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  static constexpr std::size_t kMaxQueuedLines = 4096;

  void Run() {
    std::uint64_t written = 0;
    for (;;) {
      std::deque<std::string> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        hasWork_.wait(lock, [&] { return !queue_.empty() || isClosing_; });
        if (queue_.empty()) return;  // closing, and everything is written
        batch.swap(queue_);
      }
      hasRoom_.notify_all();
      std::string failure;
      for (std::string& line : batch) {
        line.push_back('\n');
        // Each line reaches the file at once, whole, so the log is complete up to the
        // last event even if the program is killed.
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
            std::fflush(file_) != 0) {
          failure = std::string("cannot write the log: ") + strerror(errno);
          break;
        }
        ++written;
      }
      Report(WriterReport{written, failure});
      if (!failure.empty()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        hasFailed_ = true;
        queue_.clear();
        hasRoom_.notify_all();
        return;
      }
    }
  }

  // Hands the report to the server's thread: one post per batch, so the reports stay few
  // however many lines there are. A report of progress that finds the loop's queue full is
  // dropped (the next one carries the newer count); a failure is tried again, for a while.
  void Report(const WriterReport& report) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::error_code posted = ondrel::post([this, report] { onReport_(report); });
      const bool isWorthAnotherTry =
          !report.failure.empty() && posted == std::errc::resource_unavailable_try_again;
      if (!isWorthAnotherTry) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::FILE* file_ = nullptr;
  std::function<void(const WriterReport&)> onReport_;  // called on the server's thread only
  std::thread thread_;
  // Shared by the two threads, under mutex_.
  std::mutex mutex_;
  std::condition_variable hasWork_;
  std::condition_variable hasRoom_;
  std::deque<std::string> queue_;
  bool isClosing_ = false;
  bool hasFailed_ = false;
};

// Now, in UTC: 2026-12-25T21:40:00Z.
std::string UtcNow() {
  const time_t now = time(nullptr);
  tm parts{};
  char text[32] = "";
  if (gmtime_r(&now, &parts) != nullptr) strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// text in double quotes, with '"', '\' and every control character escaped, so that a client's
// name or file name can neither end the line nor fake a field.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The start of every line: the time, what happened, and who.
std::string Head(std::string_view what, const ondrel::User& user) {
  return UtcNow() + " " + std::string(what) + " user=" + Quoted(user.name()) +
         " address=" + Quoted(user.address());
}

// The counter a transfer of that direction adds its bytes to, named from the client's side.
std::uint32_t TransferCounter(const ondrel::User& user, ondrel::Direction direction) {
  const std::int32_t counter =
      direction == ondrel::Direction::client_received ? user.bytes_received() : user.bytes_sent();
  return static_cast<std::uint32_t>(counter);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: audit_log DIR PORT LOGFILE [ADDRESS]\n";
    return 2;
  }
  if (!examples::QuitOnStopSignal()) return 1;  // before the writer's thread is made
  LogWriter log;                                // outlives the server, whose handlers write to it
  ondrel::Server server;  // first, so that the writer's ondrel::post reaches this thread
  std::uint64_t linesWritten = 0;
  bool hasLogFailed = false;
  std::string error;
  const bool isOpen = log.Open(
      argv[3],
      [&](const WriterReport& report) {  // on the server's thread, from the writer's post
        linesWritten = report.linesWritten;
        if (report.failure.empty() || hasLogFailed) return;
        std::cerr << "audit_log: " << report.failure << "; stopping\n";
        hasLogFailed = true;
        ondrel::quit(1);
      },
      &error);
  if (!isOpen) {
    std::cerr << "audit_log: " << error << '\n';
    return 2;
  }

  // The user's counter when each running transfer began; the counters are 32-bit and wrap,
  // so a transfer's bytes are the difference taken modulo 2^32.
  std::map<IFtpUser*, std::uint32_t> counterAtStart;
  const char* password = std::getenv("FTP_PASSWORD");
  server.on_login([&, password](ondrel::User& user, ondrel::Login& login) {
    const bool isRight = examples::IsAccount(user, "ftp", password);
    if (!isRight) login.refuse();
    log.Append(Head(isRight ? "login" : "login-refused", user));
  });
  server.on_logout([&](ondrel::User& user) {
    counterAtStart.erase(user.raw());
    log.Append(Head("logout", user));
  });
  server.on_get_file([&](ondrel::User& user, ondrel::FileRequest&) {
    counterAtStart[user.raw()] = TransferCounter(user, ondrel::Direction::client_received);
  });
  server.on_put_file([&](ondrel::User& user, ondrel::FileRequest&) {
    counterAtStart[user.raw()] = TransferCounter(user, ondrel::Direction::client_sent);
  });
  server.on_transfer_finished([&](ondrel::User& user, const std::string& file,
                                  ondrel::Direction direction, bool isComplete) {
    std::uint32_t bytes = TransferCounter(user, direction);
    if (const auto start = counterAtStart.find(user.raw()); start != counterAtStart.end()) {
      bytes -= start->second;
      counterAtStart.erase(start);
    }
    const bool isDownload = direction == ondrel::Direction::client_received;
    log.Append(Head("transfer", user) + " direction=" + (isDownload ? "download" : "upload") +
               " file=" + Quoted(file) + " bytes=" + std::to_string(bytes) +
               " result=" + (isComplete ? "completed" : "cut-short"));
  });

  const std::error_code root = server.set_root_directory(argv[1]);
  const std::error_code port = server.set_port(std::atoi(argv[2]));
  const std::error_code address = server.set_listen_address(argc > 4 ? argv[4] : "");
  if (const std::error_code failed = root ? root : port ? port : address ? address : server.start()) {
    std::cerr << "audit_log: cannot serve " << argv[1] << " on port " << argv[2] << ": " << failed.message() << '\n';
    return 1;
  }
  std::cout << "listening on port " << server.listening_port() << std::endl;
  const int code = ondrel::run();

  (void)server.stop();  // the clients still connected leave, and their logouts are logged
  log.Close();          // every queued line is written
  // The writer's last reports run (they are all queued by now; the bound is a safeguard).
  for (int round = 0; round < 100 && ondrel::pump() > 0; ++round) {
  }
  std::cout << "audit_log: " << linesWritten << " lines written to " << argv[3] << std::endl;
  return hasLogFailed ? 1 : code;
}
