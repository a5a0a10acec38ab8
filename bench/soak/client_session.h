// bench/soak/client_session.h: one soak client. It runs session after session until its
// deadline: a login (now and then with a wrong password first), a random mix of listings,
// downloads, restarted downloads, uploads read back, aborts, cut data connections and
// garbage lines, and an orderly QUIT or an abrupt close or reset. Every reply and every
// byte is checked; a mismatch is a failure with a description, and ends that session.
// One thread per client; what it shares is read-only apart from the tallies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/soak/ftp_client.h"
#include "bench/soak/soak_server.h"
#include "bench/soak/soak_tally.h"

namespace ondrel::bench::soak {

// What every client shares.
struct SoakWorld {
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string serverRoot;  // a reply must never show it
  std::vector<TestFile> files;
  std::size_t bigFileIndex = 0;  // the file that aborts and cuts interrupt
  std::chrono::milliseconds replyTimeout{10'000};
  std::set<std::string> skippedActions;
  Counters* counters = nullptr;
  FailureLog* failures = nullptr;
  const std::atomic<bool>* isStopping = nullptr;
};

class ClientSession {
 public:
  ClientSession(const SoakWorld& world, int clientIndex, std::uint64_t seed);

  // The names of the steps a session can take, for --skip and the report.
  static std::vector<std::string> ActionNames();

  // Runs sessions until deadline (the session under way finishes) or the stop flag.
  void RunUntil(Clock::time_point deadline);

 private:
  using Action = bool (ClientSession::*)();
  struct ActionRow {
    const char* name;
    int weight;
    Action run;
  };
  static const std::vector<ActionRow>& MiddleActions();
  static const std::vector<ActionRow>& EndingActions();

  void RunSession(Clock::time_point deadline);
  bool IsSkipped(const char* name) const;
  // A row by weight among those not skipped; null when every row is skipped.
  const ActionRow* Pick(const std::vector<ActionRow>& rows);

  // Session steps; each returns false when the session is over (a failure was recorded,
  // or the step ended it on purpose).
  bool Login();
  bool ListNames();
  bool ListLong();
  bool Retrieve();
  bool RestartRetrieve();
  bool RetrieveAscii();
  bool StoreAndReadBack();
  bool AbortRetrieve();
  bool UrgentAbortRetrieve();
  bool AbortStore();
  bool ResetStore();
  bool CutDownloadData();
  bool SendLongLine();
  bool SendBinaryLine();
  bool SendTelnetLine();
  bool SendUnknownCommand();
  bool PrintDirectory();
  bool Quit();
  bool CutMidCommand();
  bool CutMidRetrieve();
  bool CutMidStore();

  // Helpers that record a failure and return false (or -1) when the server misbehaves.
  bool Fail(const std::string& description);
  bool Expect(std::string_view line, int code, Reply* reply = nullptr);
  bool ExpectReply(std::string_view sent, int code, Reply* reply = nullptr);
  bool ExpectNoop();
  void NoteLocalPath(std::string_view sent, std::string_view reply);
  int OpenPassive(int receiveBufferBytes = 0);
  bool Download(const std::string& command, std::string_view expected, const char* closing);
  // Sends ABOR (with flags, MSG_OOB for urgent data) and checks its replies.
  bool AnswerToAbort(const char* transfer, int flags = 0);
  // 150 (true), or 450 for a file another connection still writes (false, counted, the
  // data socket closed and *isBusy set); anything else is a failure.
  bool ExpectTransferStart(std::string_view command, int dataFd, bool* isBusy);
  // PASV, then command: the data socket once the transfer has started, or -1 (the failure
  // recorded, or *isBusy set as ExpectTransferStart says).
  int StartTransfer(std::string_view command, bool* isBusy, int receiveBufferBytes = 0);
  // command's listing read whole into *got: its 226 (with the closing line, when one is
  // given) and a data connection that ended cleanly.
  bool FetchListing(const char* command, const char* closing, std::string* got);
  // A download of the big file through a small receive buffer, so that the server is
  // still sending, with a random fewest to most bytes read into *got: the data socket,
  // or -1 with the failure recorded.
  int StartBigDownload(std::size_t fewest, std::size_t most, std::string* got);
  std::string RandomBytes(std::size_t count);
  std::size_t Uniform(std::size_t low, std::size_t high);
  bool Chance(double probability);
  Ending RandomEnding();
  std::string NextName(const char* prefix);

  const SoakWorld& world_;
  int clientIndex_;
  std::mt19937_64 random_;
  ControlClient control_;
  std::uint64_t sessionNumber_ = 0;
  std::uint64_t nameCounter_ = 0;
  const char* action_ = "connect";
};

}  // namespace ondrel::bench::soak
