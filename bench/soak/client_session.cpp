// bench/soak/client_session.cpp: the session loop of a soak client and the checks its
// actions share (expected replies, passive data connections, downloads compared byte for
// byte, the answer to an abort). The actions themselves are in session_actions.cpp.
#include "bench/soak/client_session.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

namespace ondrel::bench::soak {
namespace {

constexpr int kMaxSessionsPerClient = 10'000'000;
constexpr std::size_t kMaxMiddleActions = 12;

// Where two byte strings first differ, for a failure's description.
std::string Difference(std::string_view got, std::string_view expected) {
  const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  return "got " + std::to_string(got.size()) + " bytes, expected " +
         std::to_string(expected.size()) + ", first difference at byte " +
         std::to_string(mismatch.first - got.begin());
}

}  // namespace

ClientSession::ClientSession(const SoakWorld& world, int clientIndex, std::uint64_t seed)
    : world_(world), clientIndex_(clientIndex), random_(seed), control_(world.replyTimeout) {}

void ClientSession::RunUntil(Clock::time_point deadline) {
  for (int session = 0; session < kMaxSessionsPerClient; ++session) {
    if (Clock::now() >= deadline || world_.isStopping->load()) return;
    ++sessionNumber_;
    RunSession(deadline);
    control_.End(Ending::Close);
    world_.counters->sessions.fetch_add(1);
  }
}

void ClientSession::RunSession(Clock::time_point deadline) {
  action_ = "connect";
  if (!control_.Connect(world_.port)) {
    (void)Fail(control_.error());
    return;
  }
  // Some clients give up before the server has even greeted them.
  if (!IsSkipped("close-before-greeting") && Chance(0.04)) {
    action_ = "close-before-greeting";
    control_.End(RandomEnding());
    world_.counters->cutOff.fetch_add(1);
    return;
  }
  action_ = "greeting";
  if (!ExpectReply("(greeting)", 220)) return;
  if (!Login()) return;
  const std::size_t steps = Uniform(1, kMaxMiddleActions);
  for (std::size_t step = 0; step < steps; ++step) {
    if (Clock::now() >= deadline || world_.isStopping->load()) break;
    const ActionRow* row = Pick(MiddleActions());
    if (row == nullptr) break;
    action_ = row->name;
    if (!(this->*(row->run))()) return;
  }
  const ActionRow* ending =
      Clock::now() < deadline && Chance(0.4) ? Pick(EndingActions()) : nullptr;
  if (ending == nullptr) {
    action_ = "quit";
    (void)Quit();
    return;
  }
  action_ = ending->name;
  (void)(this->*(ending->run))();
}

bool ClientSession::IsSkipped(const char* name) const {
  return world_.skippedActions.count(name) != 0;
}

const ClientSession::ActionRow* ClientSession::Pick(const std::vector<ActionRow>& rows) {
  int total = 0;
  for (const ActionRow& row : rows) total += IsSkipped(row.name) ? 0 : row.weight;
  if (total == 0) return nullptr;
  int ticket = static_cast<int>(Uniform(0, static_cast<std::size_t>(total - 1)));
  for (const ActionRow& row : rows) {
    if (IsSkipped(row.name)) continue;
    if (ticket < row.weight) return &row;
    ticket -= row.weight;
  }
  return nullptr;
}

bool ClientSession::Fail(const std::string& description) {
  world_.failures->Add(action_, "client " + std::to_string(clientIndex_) + " session " +
                                    std::to_string(sessionNumber_) + ": " + description);
  control_.End(Ending::Close);
  return false;
}

// A reply that shows where the server keeps its files is a failure, but the session can
// go on and check the rest of what it does.
void ClientSession::NoteLocalPath(std::string_view sent, std::string_view reply) {
  if (reply.find(world_.serverRoot) == std::string_view::npos) return;
  world_.failures->Add(std::string(action_) + " (local path shown)",
                       "client " + std::to_string(clientIndex_) + " session " +
                           std::to_string(sessionNumber_) + ": '" + Printable(sent) +
                           "' answered '" + Printable(reply) + "'");
}

bool ClientSession::Expect(std::string_view line, int code, Reply* reply) {
  if (!control_.SendLine(line))
    return Fail("sending '" + Printable(line) + "': " + control_.error());
  return ExpectReply(line, code, reply);
}

bool ClientSession::ExpectReply(std::string_view sent, int code, Reply* reply) {
  const std::optional<Reply> got = control_.ReadReply();
  if (!got) return Fail("'" + Printable(sent) + "': " + control_.error());
  if (got->code != code) {
    return Fail("'" + Printable(sent) + "' answered '" + Printable(got->lastLine) + "', expected " +
                std::to_string(code));
  }
  NoteLocalPath(sent, got->lastLine);
  if (reply != nullptr) *reply = *got;
  return true;
}

bool ClientSession::ExpectNoop() {
  Reply reply;
  if (!Expect("NOOP", 200, &reply)) return false;
  if (reply.lastLine != "200 NOOP command successful") {
    return Fail("NOOP answered '" + Printable(reply.lastLine) + "'");
  }
  return true;
}

int ClientSession::OpenPassive(int receiveBufferBytes) {
  Reply reply;
  if (!Expect("PASV", 227, &reply)) return -1;
  // The announced address is never used: the data connection goes to loopback.
  const std::optional<std::uint16_t> port = PassivePort(reply.lastLine);
  if (!port) {
    (void)Fail("PASV answered '" + Printable(reply.lastLine) + "', which names no port");
    return -1;
  }
  const int fd = ConnectLoopback(*port, world_.replyTimeout, receiveBufferBytes);
  if (fd < 0) (void)Fail("cannot connect to the passive port " + std::to_string(*port));
  return fd;
}

bool ClientSession::ExpectTransferStart(std::string_view command, int dataFd, bool* isBusy) {
  *isBusy = false;
  if (!control_.SendLine(command)) {
    EndSocket(dataFd, Ending::Close);
    return Fail("sending '" + Printable(command) + "': " + control_.error());
  }
  const std::optional<Reply> got = control_.ReadReply();
  if (got && got->code == 450) {
    *isBusy = true;
    world_.counters->refusedBusy.fetch_add(1);
    EndSocket(dataFd, Ending::Close);
    return false;
  }
  if (got && got->code == 150) return true;
  EndSocket(dataFd, Ending::Close);
  if (!got) return Fail("'" + Printable(command) + "': " + control_.error());
  return Fail("'" + Printable(command) + "' answered '" + Printable(got->lastLine) +
              "', expected 150");
}

int ClientSession::StartTransfer(std::string_view command, bool* isBusy, int receiveBufferBytes) {
  *isBusy = false;
  const int fd = OpenPassive(receiveBufferBytes);
  if (fd < 0) return -1;
  return ExpectTransferStart(command, fd, isBusy) ? fd : -1;
}

bool ClientSession::FetchListing(const char* command, const char* closing, std::string* got) {
  bool isBusy = false;
  const int fd = StartTransfer(command, &isBusy);
  if (fd < 0) return false;
  const bool isWhole = ReadToEnd(fd, *got, 1 << 20, Clock::now() + world_.replyTimeout);
  EndSocket(fd, Ending::Close);
  Reply reply;
  if (!ExpectReply(command, 226, &reply)) return false;
  if (closing != nullptr && reply.lastLine != closing)
    return Fail(std::string(command) + " ended with '" + Printable(reply.lastLine) + "'");
  if (!isWhole) {
    return Fail(std::string(command) + "'s data connection failed after " +
                std::to_string(got->size()) + " bytes");
  }
  return true;
}

bool ClientSession::Download(const std::string& command, std::string_view expected,
                             const char* closing) {
  bool isBusy = false;
  const int fd = StartTransfer(command, &isBusy);
  if (fd < 0) return isBusy;
  std::string got;
  // A second a MiB on top of the reply time-out: slow, but never for ever.
  const auto allowance =
      world_.replyTimeout + std::chrono::seconds(1 + expected.size() / (1 << 20));
  const bool isWhole = ReadToEnd(fd, got, expected.size() + 1, Clock::now() + allowance);
  EndSocket(fd, Ending::Close);
  Reply reply;
  if (!ExpectReply(command, 226, &reply)) return false;
  if (reply.lastLine != closing) {
    return Fail("'" + command + "' ended with '" + Printable(reply.lastLine) + "', expected '" +
                closing + "'");
  }
  if (!isWhole || got != expected) {
    return Fail("'" + command + "' " + (isWhole ? "" : "(data connection failed) ") +
                Difference(got, expected));
  }
  world_.counters->transfers.fetch_add(1);
  world_.counters->bytesChecked.fetch_add(expected.size());
  return true;
}

// After ABOR mid-transfer: 426 and "226 Aborted OK"; or, when the transfer ended first,
// "226 Transfer complete." and then the 426 of an abort with nothing to abort.
bool ClientSession::AnswerToAbort(const char* transfer, int flags) {
  if (!control_.SendRaw("ABOR\r\n", flags)) return Fail("sending ABOR: " + control_.error());
  const std::optional<Reply> got = control_.ReadReply();
  if (!got) return Fail(std::string("ABOR during ") + transfer + ": " + control_.error());
  NoteLocalPath("ABOR", got->lastLine);
  if (got->code == 426) {
    Reply second;
    if (!ExpectReply("ABOR", 226, &second)) return false;
    if (second.lastLine != "226 Aborted OK") {
      return Fail("ABOR's second reply was '" + Printable(second.lastLine) + "'");
    }
  } else if (got->lastLine == "226 Transfer complete.") {
    if (!ExpectReply("ABOR", 426)) return false;
  } else {
    return Fail(std::string("ABOR during ") + transfer + " answered '" + Printable(got->lastLine) +
                "'");
  }
  world_.counters->aborts.fetch_add(1);
  return true;
}

std::string ClientSession::RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; i += 8) {
    const std::uint64_t word = random_();
    for (std::size_t j = 0; j < 8 && i + j < count; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

std::size_t ClientSession::Uniform(std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(random_);
}

bool ClientSession::Chance(double probability) {
  return std::bernoulli_distribution(probability)(random_);
}

Ending ClientSession::RandomEnding() { return Chance(0.5) ? Ending::Close : Ending::Reset; }

// Each client writes names of its own, a few in turn, so the tree stays small and no
// two clients ever write one file.
std::string ClientSession::NextName(const char* prefix) {
  return std::string(prefix) + "-" + std::to_string(clientIndex_) + "-" +
         std::to_string(nameCounter_++ % 4) + ".bin";
}

}  // namespace ondrel::bench::soak
