// bench/soak/session_actions.cpp: the steps of a soak session and the tables they are
// drawn from. A step checks every reply it gets and every byte it moves; the steps that
// end a session (QUIT, or a close or reset in the middle of something) come last.
#include <sys/socket.h>

#include <algorithm>

#include "bench/soak/client_session.h"

namespace ondrel::bench::soak {
namespace {

// Carries out the steps of a session, each a command on control_ and often a transfer on a data
// socket that the step must end itself. The two tables tie names and weights to these steps, and a
// step's result decides whether the session goes on. All steps of a session share one control
// connection, so a step that returns true has to have read every reply it caused, or the next step
// would take a stale one for its own. Steps that abort or break a transfer and carry on therefore
// finish with ExpectNoop.
constexpr std::size_t kMaxUploadBytes = 2 << 20;
constexpr std::size_t kMaxCutBytes = 256 << 10;
constexpr int kSlowReaderBufferBytes = 64 << 10;

// Local LF line ends as ASCII mode sends them: CR LF.
std::string AsNetworkText(std::string_view text) {
  // "a\nb\r\n" becomes "a\r\nb\r\n": an LF that already follows a CR gets no second one. The i ==
  // 0 test keeps the look back inside the text.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

// Text behind the last CR LF is dropped: "a\r\nb" gives just "a". An unfinished last line thus
// counts as missing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos;
       end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace

std::vector<std::string> ClientSession::ActionNames() {
  // These two have no row in either table, so they are named by hand. Login asks IsSkipped for
  // "wrong-password" in this same spelling.
  std::vector<std::string> names = {"close-before-greeting", "wrong-password"};
  for (const ActionRow& row : MiddleActions()) names.emplace_back(row.name);
  for (const ActionRow& row : EndingActions()) names.emplace_back(row.name);
  return names;
}

const std::vector<ClientSession::ActionRow>& ClientSession::MiddleActions() {
  // Built once, on first use, and shared by all client threads; C++ makes that first build
  // thread-safe. The weights add up to 98, so with nothing skipped "retr" is drawn about 20 times
  // in 98.
  static const std::vector<ActionRow> rows = {
      {"nlst", 6, &ClientSession::ListNames},
      {"list", 8, &ClientSession::ListLong},
      {"retr", 20, &ClientSession::Retrieve},
      {"rest-retr", 10, &ClientSession::RestartRetrieve},
      {"retr-ascii", 4, &ClientSession::RetrieveAscii},
      {"stor-readback", 14, &ClientSession::StoreAndReadBack},
      {"abor-retr", 6, &ClientSession::AbortRetrieve},
      {"abor-urgent", 3, &ClientSession::UrgentAbortRetrieve},
      {"abor-stor", 4, &ClientSession::AbortStore},
      {"stor-data-reset", 3, &ClientSession::ResetStore},
      {"retr-data-cut", 4, &ClientSession::CutDownloadData},
      {"garbage-long", 3, &ClientSession::SendLongLine},
      {"garbage-binary", 3, &ClientSession::SendBinaryLine},
      {"garbage-telnet", 3, &ClientSession::SendTelnetLine},
      {"garbage-unknown", 3, &ClientSession::SendUnknownCommand},
      {"pwd", 4, &ClientSession::PrintDirectory},
  };
  return rows;
}

const std::vector<ClientSession::ActionRow>& ClientSession::EndingActions() {
  // Equal weights: each cut comes up one time in three when none is skipped.
  static const std::vector<ActionRow> rows = {
      {"cut-mid-command", 1, &ClientSession::CutMidCommand},
      {"cut-mid-retr", 1, &ClientSession::CutMidRetrieve},
      {"cut-mid-stor", 1, &ClientSession::CutMidStore},
  };
  return rows;
}

bool ClientSession::Login() {
  action_ = "login";
  // About one login in twenty first gets a refusal, then repeats USER and PASS on the same
  // connection, which the server must still accept.
  if (!IsSkipped("wrong-password") && Chance(0.05)) {
    action_ = "wrong-password";
    if (!Expect("USER " + world_.user, 331)) return false;
    Reply reply;
    if (!Expect("PASS not-" + world_.password, 530, &reply)) return false;
    action_ = "login";
  }
  if (!Expect("USER " + world_.user, 331)) return false;
  if (!Expect("PASS " + world_.password, 230)) return false;
  // Half the sessions ask for binary mode; the others stay in the server's initial type, and their
  // downloads are compared byte for byte all the same.
  return Chance(0.5) || Expect("TYPE I", 200);
}

bool ClientSession::ListNames() {
  std::string got;
  if (!FetchListing("NLST", nullptr, &got)) return false;
  const std::vector<std::string> lines = Lines(got);
  for (const TestFile& file : world_.files) {
    // Only a missing name is a failure. Extra lines are let through, since uploads of this and
    // other clients may be listed too.
    if (std::find(lines.begin(), lines.end(), file.name) == lines.end()) {
      return Fail("NLST left out " + file.name + " (" + std::to_string(lines.size()) + " lines)");
    }
  }
  world_.counters->listings.fetch_add(1);
  return true;
}

bool ClientSession::ListLong() {
  std::string got;
  if (!FetchListing("LIST", "226 Listing complete.", &got)) return false;
  // An empty listing passes here and fails below at the first expected file.
  if (!got.empty() && !got.ends_with("\r\n")) return Fail("LIST's last line has no CR LF");
  const std::vector<std::string> lines = Lines(got);
  for (const TestFile& file : world_.files) {
    // The spaces on both sides keep a size of 100 from matching inside 1100; the space before the
    // name does the same for "a.txt" in "ba.txt".
    const std::string size = " " + std::to_string(file.content.size()) + " ";
    const bool isListed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.ends_with(" " + file.name) && line.find(size) != std::string::npos;
    });
    if (!isListed) return Fail("LIST shows no line for " + file.name + " with its size" + size);
  }
  world_.counters->listings.fetch_add(1);
  return true;
}

bool ClientSession::Retrieve() {
  // The file list must not be empty, or size() - 1 would wrap round.
  const TestFile& file = world_.files[Uniform(0, world_.files.size() - 1)];
  // Compares addresses, so it recognises the entry itself. Four times in five the step then
  // succeeds without having sent anything.
  if (&file == &world_.files[world_.bigFileIndex] && Chance(0.8))
    return true;  // keep most downloads small
  return Download("RETR " + file.name, file.content, "226 Transfer complete.");
}

bool ClientSession::RestartRetrieve() {
  const TestFile& file = world_.files[Uniform(0, world_.files.size() - 1)];
  const std::size_t size = file.content.size();
  // Far into the big file, so the rest stays small.
  const std::size_t low =
      &file == &world_.files[world_.bigFileIndex] ? size - std::min<std::size_t>(size, 1 << 20) : 0;
  // The offset may equal the size, in which case an empty transfer is the right answer.
  const std::size_t offset = Uniform(low, size);
  // PASV goes ahead of REST because FTP wants the transfer command straight after REST.
  const int fd = OpenPassive();
  if (fd < 0) return false;
  Reply reply;
  const std::string rest = "REST " + std::to_string(offset);
  if (!Expect(rest, 350, &reply)) {
    EndSocket(fd, Ending::Close);
    return false;
  }
  // The space behind the number keeps "Restarting at 120" from passing for an offset of 12.
  if (reply.lastLine.find("Restarting at " + std::to_string(offset) + " ") == std::string::npos) {
    EndSocket(fd, Ending::Close);
    return Fail(rest + " answered '" + Printable(reply.lastLine) + "'");
  }
  const std::string command = "RETR " + file.name;
  bool isBusy = false;
  if (!ExpectTransferStart(command, fd, &isBusy)) return false;
  std::string got;
  const std::string_view expected = std::string_view(file.content).substr(offset);
  // One second on top of the reply time-out, plus one per whole MiB: with 10 s and 1.5 MiB left
  // that is 12 s.
  const auto allowance =
      world_.replyTimeout + std::chrono::seconds(1 + expected.size() / (1 << 20));
  // The limit is one byte above the expected size, so a single surplus byte is still collected and
  // shows up in the comparison and the reported count.
  const bool isWhole = ReadToEnd(fd, got, expected.size() + 1, Clock::now() + allowance);
  EndSocket(fd, Ending::Close);
  // The closing reply is read before the bytes are judged, so a transfer that the server itself
  // reports as failed is recorded as that.
  if (!ExpectReply(command, 226, &reply)) return false;
  if (!isWhole || got != expected) {
    return Fail(rest + ", " + command + ": got " + std::to_string(got.size()) +
                " bytes, expected " + std::to_string(expected.size()) +
                (got == expected ? "" : " (or different bytes)"));
  }
  world_.counters->transfers.fetch_add(1);
  world_.counters->bytesChecked.fetch_add(expected.size());
  return true;
}

bool ClientSession::RetrieveAscii() {
  const TestFile& text = world_.files.front();
  // The type lasts for the rest of the session, so it is set back to binary below; otherwise later
  // downloads would be compared with converted text. The early returns need no reset, as they end
  // the session.
  if (!Expect("TYPE A", 200)) return false;
  if (!Download("RETR " + text.name, AsNetworkText(text.content), "226 Transfer complete."))
    return false;
  return Expect("TYPE I", 200);
}

bool ClientSession::StoreAndReadBack() {
  // Half the uploads stay within 64 KiB, the rest range up to 2 MiB; 0 is allowed, which stores an
  // empty file.
  const std::size_t size = Chance(0.5) ? Uniform(0, 64 << 10) : Uniform(0, kMaxUploadBytes);
  const std::string content = RandomBytes(size);
  const std::string name = NextName("up");
  bool isBusy = false;
  const int fd = StartTransfer("STOR " + name, &isBusy);
  // A busy file is no failure, so the session goes on; any other -1 ends it.
  if (fd < 0) return isBusy;
  const bool isSent = SendAll(fd, content);
  // Closing the data connection is what marks the end of an upload, so it must come before the
  // wait for 226.
  EndSocket(fd, Ending::Close);
  Reply reply;
  if (!ExpectReply("STOR " + name, 226, &reply)) return false;
  // Reported only after the reply was read, so a refusal by the server is named ahead of the
  // broken send it caused.
  if (!isSent) return Fail("STOR " + name + ": the data connection failed while sending");
  if (reply.lastLine != "226 Transfer complete.")
    return Fail("STOR ended with '" + Printable(reply.lastLine) + "'");
  world_.counters->transfers.fetch_add(1);
  if (!Download("RETR " + name, content, "226 Transfer complete.")) return false;
  // Removes the file once it has matched, so that good uploads do not pile up on the server.
  return Expect("DELE " + name, 250);
}

// The result of ReadSome is ignored: got holds whatever arrived, perhaps less than was asked for.
// The caller owns the returned socket and must end it.
int ClientSession::StartBigDownload(std::size_t fewest, std::size_t most, std::string* got) {
  bool isBusy = false;
  const int fd = StartTransfer("RETR " + world_.files[world_.bigFileIndex].name, &isBusy,
                               kSlowReaderBufferBytes);
  if (fd < 0) return -1;
  (void)ReadSome(fd, Uniform(fewest, most), *got, Clock::now() + world_.replyTimeout);
  return fd;
}

bool ClientSession::AbortRetrieve() {
  const TestFile& big = world_.files[world_.bigFileIndex];
  std::string got;
  const int fd = StartBigDownload(1, 512 << 10, &got);
  if (fd < 0) return false;
  // ABOR is sent while the data socket is still open; closing first would test a cut connection,
  // as CutDownloadData does.
  const bool isAnswered = AnswerToAbort("a download");
  EndSocket(fd, Ending::Close);
  if (!isAnswered) return false;
  // Compares only as many bytes as were read, so the file must begin with exactly what arrived.
  if (big.content.compare(0, got.size(), got) != 0)
    return Fail("the bytes before ABOR differ from the file");
  return ExpectNoop();
}

// The Telnet synch that real clients send with an abort: urgent data ahead of ABOR, or
// the ABOR line itself sent as urgent data.
bool ClientSession::UrgentAbortRetrieve() {
  std::string got;
  const int fd = StartBigDownload(1, 512 << 10, &got);
  if (fd < 0) return false;
  bool isAnswered = false;
  if (Chance(0.5)) {
    // IAC IP, then IAC DM with DM as the urgent byte, then the line.
    isAnswered = control_.SendRaw("\xff\xf4\xff") && control_.SendRaw("\xf2", MSG_OOB)
                     ? AnswerToAbort("a download (after IAC IP, IAC DM urgent)")
                     : Fail("sending IAC IP IAC DM: " + control_.error());
  } else {
    isAnswered = AnswerToAbort("a download (ABOR sent as urgent data)", MSG_OOB);
  }
  EndSocket(fd, Ending::Close);
  // Here the bytes received are not compared; the step is about the replies alone.
  return isAnswered && ExpectNoop();
}

bool ClientSession::AbortStore() {
  const std::string name = NextName("cut");
  bool isBusy = false;
  const int fd = StartTransfer("STOR " + name, &isBusy);
  if (fd < 0) return isBusy;
  (void)SendAll(fd, RandomBytes(Uniform(1, kMaxCutBytes)));
  // The data socket has to stay open until ABOR is answered. Closed earlier, it would look like
  // the normal end of an upload.
  const bool isAnswered = AnswerToAbort("an upload");
  EndSocket(fd, Ending::Close);
  return isAnswered && ExpectNoop();
}

// An upload whose data connection is reset is a failed upload.
bool ClientSession::ResetStore() {
  const std::string command = "STOR " + NextName("cut");
  bool isBusy = false;
  const int fd = StartTransfer(command, &isBusy);
  if (fd < 0) return isBusy;
  (void)SendAll(fd, RandomBytes(Uniform(1, kMaxCutBytes)));
  // Must be a reset: an orderly close would complete the upload and earn a 226.
  EndSocket(fd, Ending::Reset);
  const std::optional<Reply> got = control_.ReadReply();
  if (!got) return Fail(command + " with its data connection reset: " + control_.error());
  if (got->code != 426)
    return Fail(command + " with its data connection reset answered '" + Printable(got->lastLine) +
                "'");
  return ExpectNoop();
}

// A download whose data connection the client closes early: "526 Transfer incomplete",
// or "226 Transfer complete." when the server had sent everything already.
bool ClientSession::CutDownloadData() {
  const std::string command = "RETR " + world_.files[world_.bigFileIndex].name;
  std::string got;
  // Starts from 0 bytes, so the cut can also come before anything was read.
  const int fd = StartBigDownload(0, 256 << 10, &got);
  if (fd < 0) return false;
  EndSocket(fd, RandomEnding());
  const std::optional<Reply> reply = control_.ReadReply();
  if (!reply) return Fail(command + " with its data connection cut: " + control_.error());
  // Reads the reply directly and compares whole lines, since two different answers are right here.
  if (reply->lastLine != "526 Transfer incomplete" && reply->lastLine != "226 Transfer complete.") {
    return Fail(command + " with its data connection cut answered '" + Printable(reply->lastLine) +
                "'");
  }
  world_.counters->cutOff.fetch_add(1);
  return ExpectNoop();
}

// An overlong line is dropped whole, without a reply, and nothing behind it is run.
bool ClientSession::SendLongLine() {
  world_.counters->garbageLines.fetch_add(1);
  std::string line = "Z" + std::string(Uniform(1100, 20000), 'A');
  // A server that split the line and ran its tail would send a reply to this RETR, ahead of the
  // one ExpectNoop waits for.
  if (Chance(0.5)) line += " RETR " + world_.files.front().name;
  if (!control_.SendLine(line)) return Fail("sending a long line: " + control_.error());
  return ExpectNoop();
}

// Binary bytes (any but CR, LF and IAC) behind a word that names no command.
bool ClientSession::SendBinaryLine() {
  world_.counters->garbageLines.fetch_add(1);
  std::string line = RandomBytes(Uniform(1, 200));
  for (char& c : line) {
    // CR or LF could end the line early, and 0xff would start a Telnet command; zero bytes are
    // left in.
    if (c == '\r' || c == '\n' || c == '\xff') c = '.';
  }
  return Expect("Z" + line, 500) && ExpectNoop();
}

// Telnet IP and DM ahead of a command are not part of it.
bool ClientSession::SendTelnetLine() {
  world_.counters->garbageLines.fetch_add(1);
  // The escape \xf2 ends at the N, which is no hex digit. A command that starts with A to F, such
  // as ABOR, would be swallowed into it and needs a separate literal.
  const std::string line = "\xff\xf4\xff\xf2NOOP";
  Reply reply;
  if (!Expect(line, 200, &reply)) return false;
  if (reply.lastLine != "200 NOOP command successful")
    return Fail("IAC IP IAC DM NOOP answered '" + Printable(reply.lastLine) + "'");
  return true;
}

bool ClientSession::SendUnknownCommand() {
  world_.counters->garbageLines.fetch_add(1);
  std::string word = "Z";
  // The count is drawn once, in the loop's start, giving words of 3 to 9 letters in all.
  for (std::size_t i = Uniform(2, 8); i > 0; --i)
    word.push_back(static_cast<char>('A' + Uniform(0, 25)));
  if (Chance(0.5)) word += " " + world_.files.front().name;
  Reply reply;
  if (!Expect(word, 500, &reply)) return false;
  // The server must echo the line whole, argument included, so a reply that quotes just the first
  // word fails.
  if (reply.lastLine != "500 '" + word + "': command not understood.") {
    return Fail("'" + word + "' answered '" + Printable(reply.lastLine) + "'");
  }
  return true;
}

bool ClientSession::PrintDirectory() { return Expect("PWD", 257); }

bool ClientSession::Quit() {
  if (!Expect("QUIT", 221)) return false;
  if (!control_.ReadsEnd()) return Fail("after QUIT: " + control_.error());
  // False without a recorded failure: the session ended as planned.
  return false;
}

bool ClientSession::CutMidCommand() {
  static const char* const kStarts[] = {"RETR ", "STOR up", "LIST", "USER ", "NOOP", "PASV"};
  // From one byte up to the whole start is sent, and never a CR LF, so the server is left with an
  // unfinished line: "RETR " may arrive as "RET".
  const std::string start = kStarts[Uniform(0, std::size(kStarts) - 1)];
  (void)control_.SendRaw(start.substr(0, Uniform(1, start.size())));
  control_.End(RandomEnding());
  world_.counters->cutOff.fetch_add(1);
  return false;
}

bool ClientSession::CutMidRetrieve() {
  std::string got;
  const int fd = StartBigDownload(0, 256 << 10, &got);
  if (fd < 0) return false;
  const Ending ending = RandomEnding();
  // Both sockets end the same way, but the order varies, so the server may lose either the data or
  // the control connection first.
  const bool isDataFirst = Chance(0.5);
  if (isDataFirst) EndSocket(fd, ending);
  control_.End(ending);
  if (!isDataFirst) EndSocket(fd, ending);
  world_.counters->cutOff.fetch_add(1);
  return false;
}

bool ClientSession::CutMidStore() {
  bool isBusy = false;
  const int fd = StartTransfer("STOR " + NextName("cut"), &isBusy);
  // Busy or failed, the session ends here either way.
  if (fd < 0) return false;
  (void)SendAll(fd, RandomBytes(Uniform(0, kMaxCutBytes)));
  const Ending ending = RandomEnding();
  // The control connection goes first; an orderly close of the data socket ahead of it would read
  // as a finished upload.
  control_.End(ending);
  EndSocket(fd, ending);
  world_.counters->cutOff.fetch_add(1);
  return false;
}

}  // namespace ondrel::bench::soak
