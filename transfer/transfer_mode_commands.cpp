// transfer/transfer_mode_commands.cpp: TYPE, REST and ABOR. TYPE chooses ASCII or image
// transfers and REST the restart offset of the next retrieval or store; neither reaches
// the host. ABOR ends the running transfer: 426 naming the file as the client named it,
// then the close that FinishTransfer answers with "226 Aborted OK". The file commands
// live in transfer_commands.cpp. Host thread only; ABOR's replies may end the connection.
#include "transfer/transfer_commands.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/ftp_connection.h"
#include "server/reply_format.h"
#include "transfer/data_connection.h"
#include "transfer/transfer_support.h"

namespace ondrel::transfer {
namespace {

using protocol::CFtpConnection;
using protocol::HandlerResult;
using protocol::ParsedCommand;
using protocol::ReplyBuffer;

// The file name ABOR's 426 gives for a listing, and for no transfer at all.
constexpr std::string_view kListingName = "/bin/ls";
constexpr std::string_view kNoTransferName = "was";

// The image type of TYPE L: bytes of eight bits.
constexpr std::int64_t kImageByteSize = 8;

enum class TransferType { Ascii, Image, Unknown };

// The type a TYPE argument names; only its first character counts, and after L the
// byte size.
TransferType TypeOf(std::string_view argument) {
  switch (argument.front()) {
    case 'A':
    case 'a':
    case 'E':
    case 'e':
      return TransferType::Ascii;
    case 'I':
    case 'i':
    case 'B':
    case 'b':
      return TransferType::Image;
    case 'L':
    case 'l':
      return transfer::ReadSignedNumber(argument.substr(1)) == kImageByteSize
                 ? TransferType::Image
                 : TransferType::Unknown;
    default:
      return TransferType::Unknown;
  }
}

}  // namespace

HandlerResult HandleType(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  switch (TypeOf(*argument)) {
    case TransferType::Ascii:
      connection.transferMode.asciiMode = true;
      reply.Assign(
          server::FormatReply(connection.ReplyText(FtpReplyTYPESETTO), std::string_view("ASCII")));
      break;
    case TransferType::Image:
      connection.transferMode.asciiMode = false;
      reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyTYPESETTO),
                                       std::string_view("IMAGE (binary)")));
      break;
    case TransferType::Unknown:
      reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyTYPENOTRECOGNIZED)));
      break;
  }
  return HandlerResult::Done;
}

HandlerResult HandleRest(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  const std::optional<std::string_view> argument = command.ArgumentText();
  if (!argument.has_value()) return HandlerResult::ArgumentMissing;
  // Kept as given; the retrieval or store that uses it takes a negative offset as 0.
  std::int64_t& offset = connection.transferMode.restartOffset;
  offset = transfer::ReadSignedNumber(*argument);
  reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyRESTARTTRANSFER), offset));
  return HandlerResult::Done;
}

HandlerResult HandleAbor(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  connection.transferMode.transferAborted = true;
  reply.Clear();
  transfer::DataConnection* data = transfer::DataConnectionOf(connection);
  if (data == nullptr) {
    (void)connection.SendReply(FtpReplyABORTEDCONNECTION, kNoTransferName);
    return connection.IsEnding() ? HandlerResult::Gone : HandlerResult::Done;
  }
  // The client hears of its file as it named it; the server's own paths stay unseen.
  const std::string name = data->listingTransfer ? std::string(kListingName) : data->clientPath;
  (void)connection.SendReply(FtpReplyABORTEDCONNECTION, std::string_view(name));
  if (connection.IsEnding()) return HandlerResult::Gone;
  // A host that heard the 426 (Debug) may have ended the transfer itself meanwhile.
  if (data->IsEnding()) return HandlerResult::Done;
  data->transferOk = false;
  data->EndTransfer();  // FinishTransfer answers "226 Aborted OK"
  return connection.IsEnding() ? HandlerResult::Gone : HandlerResult::Done;
}

}  // namespace ondrel::transfer
