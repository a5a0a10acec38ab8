// protocol/command_interpreter.cpp: the line reader and the command interpreter of a
// control connection. One command line is interpreted per read notification; bytes
// behind its CR LF stay in the line reader's lineBuffer and a further read notification
// is posted, so pipelined commands are answered one by one, in order. The line is
// parsed once, after UserCommand, and every handler gets it so, from the wiring's
// command table. Every event goes through server::AskHost, and once the connection is
// ending nothing of it is touched.
#include "protocol/ftp_connection.h"

#include <cstring>
#include <new>
#include <utility>

#include "net/socket_messages.h"
#include "platform/msgloop/message_loop.h"
#include "protocol/command_line.h"
#include "protocol/command_table.h"
#include "protocol/parsed_command.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"
#include "server/limits.h"

namespace ondrel::protocol {
namespace {

constexpr std::size_t kDrainBytes = 4096;  // input read and dropped per notification while closing

// The command line handlers get: the word, then a blank and the parameters when there
// are any, cut to 1023 bytes.
std::string BuildCommandLine(std::string_view word, std::string_view parameters) {
  std::string line(word);
  if (!parameters.empty()) {
    line.push_back(' ');
    line.append(parameters);
  }
  return std::string(com::CutUtf8ToBytes(line, server::kMaxCommandLineBytes));
}

}  // namespace

bool CFtpConnection::HasCompleteLine() const {
  const LineReaderPart& reader = lineReader;
  return FindLineEnd(std::string_view(reader.lineBuffer.get(), reader.lineFill)).has_value();
}

void CFtpConnection::RequestFurtherRead() {
  isReadWaiting = false;
  (void)msgloop::PostMessage(notifyWindow, net::WM_SOCKET_MORE_DATA, 0, 0);
}

void CFtpConnection::DrainInput() {
  char scratch[kDrainBytes];
  lineReader.lineFill = 0;
  lineReader.lineBuffer.reset();
  (void)Receive(scratch, sizeof scratch, 0);  // posts a further notification while more is buffered
}

void CFtpConnection::ReadCommandLine() {
  bool didReceive = false;
  std::string workingLine;
  if (TakeLine(didReceive, workingLine) && !workingLine.empty()) {
    isReadingLine = true;
    InterpretLine(workingLine);
    if (IsEnding()) return;
    isReadingLine = false;
  }
  if (IsOutputOverLimit()) {
    // No further line until the client has read enough; FlushOutput posts the read.
    isReadPaused = true;
    return;
  }
  // Receive itself announces bytes it left in the socket's buffer; lines already held
  // here, and reads deferred while the line ran, need a notification of their own.
  const bool willSocketNotify = didReceive && recvCount > 0;
  if (isReadWaiting || (!willSocketNotify && (HasCompleteLine() || recvCount > 0))) RequestFurtherRead();
}

bool CFtpConnection::TakeLine(bool& didReceive, std::string& workingLine) {
  LineReaderPart& reader = lineReader;
  std::optional<std::size_t> end =
      FindLineEnd(std::string_view(reader.lineBuffer.get(), reader.lineFill));
  if (!end.has_value()) {
    // The buffer is held only while part of a line waits in it: an idle connection has none.
    if (reader.lineBuffer == nullptr) {
      reader.lineBuffer.reset(new (std::nothrow) char[server::kLineBufferBytes]);
    }
    if (reader.lineBuffer == nullptr) return false;
    const int received = Receive(reader.lineBuffer.get() + reader.lineFill,
                                 static_cast<int>(server::kLineBufferBytes - reader.lineFill), 0);
    didReceive = true;
    if (received <= 0) {
      if (reader.lineFill == 0) reader.lineBuffer.reset();
      return false;
    }
    reader.lineFill += static_cast<std::uint32_t>(received);
    end = FindLineEnd(std::string_view(reader.lineBuffer.get(), reader.lineFill));
    if (!end.has_value()) {
      if (reader.lineFill >= server::kLineBufferBytes) {
        // An overlong line is dropped, up to and including its CR LF, without a reply.
        // A CR at the cut may pair with an LF still to come.
        const bool endsWithCr = reader.lineBuffer[reader.lineFill - 1] == '\r';
        reader.lineFill = endsWithCr ? 1 : 0;
        reader.lineBuffer[0] = '\r';
        isDroppingLine = true;
      }
      return false;
    }
  }
  const std::size_t lineBytes = *end + 2;
  const bool isDropped = isDroppingLine;
  if (!isDropped) workingLine.assign(reader.lineBuffer.get(), lineBytes);
  std::memmove(reader.lineBuffer.get(), reader.lineBuffer.get() + lineBytes,
               reader.lineFill - lineBytes);
  reader.lineFill -= static_cast<std::uint32_t>(lineBytes);
  if (reader.lineFill == 0) reader.lineBuffer.reset();
  isDroppingLine = false;
  if (isDropped) return false;
  RemoveTelnetCommands(workingLine);
  // A zero byte ends the line's text early, as the end of the text it is.
  const std::size_t zero = workingLine.find('\0');
  if (zero != std::string::npos) workingLine.resize(zero);
  return true;
}

void CFtpConnection::InterpretLine(std::string_view workingLine) {
  const SplitLine split = SplitCommandLine(workingLine);
  if (engine.DebugMode == 1) {
    // The password never reaches the trace: a PASS line shows its word alone.
    const std::string_view traced = split.word == "PASS" ? workingLine.substr(0, split.word.size())
                                                         : LineText(workingLine).value_or(std::string_view());
    const server::EventString message(traced);
    if (!server::AskHost(*this, [&](server::EngineEvents& events, IFtpUser* asked) {
          events.FireDebug(asked, message.Get());
        })) {
      return;
    }
  }
  if (!HasOpenSocket()) {
    OnClose(0);
    return;
  }
  std::string commandLine;
  if (EventChannel() != nullptr) {
    server::EventString command(split.word);
    server::EventString parameters(split.parameters);
    server::CancelFlag cancel;
    const bool isServing =
        server::AskHost(*this, [&](server::EngineEvents& events, IFtpUser* asked) {
          events.FireUserCommand(asked, command.Address(), parameters.Address(), cancel.Address());
        });
    if (cancel.CancelsUserCommand()) return;  // the host answers the client itself, if at all
    if (!isServing) return;
    if (command.IsEmpty()) return;  // an emptied command drops the line without a reply
    // Texts the host left as they were are used as they came, unconverted.
    const auto hostText = [](const server::EventString& text, std::string_view sent) {
      return text.HoldsAscii(sent) ? std::string(sent) : text.Utf8();
    };
    commandLine = BuildCommandLine(hostText(command, split.word), hostText(parameters, split.parameters));
  } else {
    commandLine = BuildCommandLine(split.word, split.parameters);
  }
  if (commandLine.empty()) return;
  const WordSet words = (engine.Extensions == 1 ? WordSet::WithExtensions : WordSet::Base) |
                        (engine.activeTlsMode != 0 ? WordSet::WithSecurity : WordSet::Base);
  RunCommand(ParsedCommand(std::move(commandLine), words));
}

void CFtpConnection::RunCommand(const ParsedCommand& command) {
  const CommandCode code = command.Code();
  // While a file or a listing is sent to the client only ABOR and QUIT get through.
  const bool isSending = login.userState == FtpStateReceiving || login.userState == FtpStateSending;
  if (isSending && !IsAcceptedWhileSending(code)) return;
  // NOOP keeps both; RNTO keeps the rename source, RETR and STOR the restart offset.
  if (code != CommandCode::NOOP) {
    if (code != CommandCode::RNTO) paths.renameFrom.clear();
    if (code != CommandCode::RETR && code != CommandCode::STOR) transferMode.restartOffset = 0;
  }
  ReplyBuffer reply;
  const HandlerResult result = wiring.commands.HandlerFor(code)(*this, command, reply);
  if (IsEnding()) return;
  if (!HasOpenSocket()) {
    OnClose(0);
    return;
  }
  ReplyToResult(result, command.Line(), reply);
}

void CFtpConnection::ReplyToResult(HandlerResult result, std::string_view commandLine, const ReplyBuffer& reply) {
  switch (result) {
    case HandlerResult::Done:
      if (!reply.IsEmpty()) (void)SendFinishedText(reply.View());
      return;
    case HandlerResult::NoSuchFile:
      (void)SendReply(FtpReplyINVALIDDIRECTORY, reply.View());
      return;
    case HandlerResult::NoDataConnection:
      (void)SendReply(FtpReplyCANNOTOPENCONNECTION);
      return;
    case HandlerResult::Refused:
      (void)SendReply(FtpReplyACCESSDENIED);
      return;
    case HandlerResult::NotLoggedIn:
      (void)SendReply(FtpReplyLOGINWITHUSERPASS, reply.View());
      return;
    case HandlerResult::ArgumentMissing:
      (void)SendReply(FtpReplyNOARGUMENTS, reply.View());
      return;
    case HandlerResult::ReplyThenClose:
      if (!reply.IsEmpty() && !SendFinishedText(reply.View())) return;
      controlConn->CloseWhenSent();
      return;
    case HandlerResult::Gone:
      End();
      return;
    case HandlerResult::NotRecognised:
      break;
  }
  // NotRecognised, and any value the enumeration lacks, quotes the line. A line of
  // control characters only is quoted as a single blank.
  const std::string quoted(protocol::LineText(commandLine).value_or(" "));
  (void)SendReply(FtpReplyUNKNOWNCOMMAND, std::string_view(quoted));
}

}  // namespace ondrel::protocol
