// protocol/small_commands.cpp: NOOP, SYST, ACCT, ALLO, HELP and SITE, the commands that
// need neither files nor a data connection. Their replies come from the reply table;
// HELP sends its six lines itself as one finished text (with the extensions on, the
// extension words follow the list in the same columns). SITE offers its text to the host
// as SiteCommand; a host that cancels answers the client itself. Host thread only; HELP
// (through the Debug trace) and SITE reach the host and return Gone when the host ended
// the connection.
#include "protocol/protocol_commands.h"

#include "protocol/ftp_connection.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"
#include "server/limits.h"
#include "server/reply_format.h"
#include "server/version.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::protocol {
namespace {

// The commands HELP lists: four blanks, then eight words in columns of 8 characters,
// the third 7 wide. CD and SITE are not listed.
constexpr std::string_view kHelpLines =
    "    USER    PORT    RETR   DELE    CDUP    PASS    PASV    STOR\r\n"
    "    REST    CWD     RMD    ACCT    TYPE    APPE    RNFR    HELP\r\n"
    "    REIN    RNTO    LIST   NOOP    PWD     SIZE    QUIT    SYST\r\n"
    "    ABOR    MKD     ALLO   NLST    XMKD    XRMD    XPWD    STAT\r\n";

// The words the server knows only with its extensions on, and those it knows only while
// TLS is on, each in the order of the command list, written once there.
constexpr std::string_view kExtensionWords[] = {
#define FTP_EXTENSION(word, code, whileSending, handler) #word,
#define FTP_EXTENSION_ALIAS(word, command) #word,
#include "protocol/commands.def"
};
constexpr std::string_view kSecurityWords[] = {
#define FTP_SECURITY(word, code, whileSending, handler) #word,
#include "protocol/commands.def"
};

// The words the connection's server knows beyond the base list, in HELP's own layout,
// eight to a line, so that they read as a continuation of the list above them.
std::string AddedHelpLines(const CFtpConnection& connection) {
  std::vector<std::string_view> words;
  if (connection.engine.Extensions == 1) words.assign(std::begin(kExtensionWords), std::end(kExtensionWords));
  if (connection.engine.activeTlsMode != 0) {
    words.insert(words.end(), std::begin(kSecurityWords), std::end(kSecurityWords));
  }
  constexpr std::size_t kWordsPerLine = 8;
  std::string lines;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t column = i % kWordsPerLine;
    if (column == 0) lines.append("    ");
    lines.append(words[i]);
    const bool isLineEnd = column == kWordsPerLine - 1 || i + 1 == words.size();
    if (isLineEnd) {
      lines.append("\r\n");
      continue;
    }
    const std::size_t width = column == 2 ? 7 : 8;
    lines.append(width - std::min(width - 1, words[i].size()), ' ');
  }
  return lines;
}

std::string TableReply(const CFtpConnection& connection, FtpReplyEnum index,
                       server::ReplyArgument argument = {}) {
  return server::FormatReply(connection.ReplyText(index), argument);
}

}  // namespace

HandlerResult HandleNoop(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  reply.Assign(TableReply(connection, FtpReplyCOMMANDOK, std::string_view("NOOP")));
  return HandlerResult::Done;
}

HandlerResult HandleSyst(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  reply.Assign(TableReply(connection, FtpReplySYSTTYPE));
  return HandlerResult::Done;
}

HandlerResult HandleAcct(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  reply.Assign(TableReply(connection, FtpReplyCOMMANDNOTNEEDED));
  return HandlerResult::Done;
}

HandlerResult HandleAllo(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  reply.Assign(TableReply(connection, FtpReplyCOMMANDOK, std::string_view("ALLO")));
  return HandlerResult::Done;
}

HandlerResult HandleHelp(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& /*reply*/) {
  std::string text = TableReply(connection, FtpReplyIMPLEMENTEDCOMMANDS);
  text.append(kHelpLines);
  text.append(AddedHelpLines(connection));
  text.append(TableReply(connection, FtpReplyIMPLEMENTEDCOMMANDSEND, std::string_view(server::kServerVersion)));
  // Sent as it stands: a percent sign in a host's table text is not read again.
  if (!connection.SendFinishedText(server::CutReplyText(text, server::kMaxReplyBytes))) {
    return HandlerResult::Gone;
  }
  return HandlerResult::Done;
}

HandlerResult HandleSite(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  server::CancelFlag cancel;
  if (connection.EventChannel() != nullptr) {
    server::EventString siteText(command.ArgumentText().value_or(std::string_view()));
    if (!server::AskHost(connection, [&](server::EngineEvents& events, IFtpUser* user) {
          events.FireSiteCommand(user, cancel.Address(), siteText.Address());
        })) {
      return HandlerResult::Gone;
    }
  }
  // A host that cancelled has answered (or chosen silence); the command it left is not used.
  if (!cancel.IsSet()) reply.Assign(TableReply(connection, FtpReplyGREETING));
  return HandlerResult::Done;
}

}  // namespace ondrel::protocol
