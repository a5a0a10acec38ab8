// protocol/login_commands.cpp: USER, PASS, REIN and QUIT. The component never judges a
// name or a password: PASS prepares the user object (the server's root and a fresh copy
// of its virtual folders, the client's address, counters at 0) and lets the host decide
// in UserLogin; with no channel attached nobody can decide and the login is refused.
// The password is a secret: it goes to the user object and nowhere else. Host thread
// only; PASS reaches the host and returns Gone when the host ended the connection.
#include "protocol/protocol_commands.h"

#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/text_convert.h"
#include "protocol/ftp_connection.h"
#include "protocol/refusal_reply.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"
#include "server/limits.h"

#include <optional>
#include <string>
#include <string_view>

namespace ondrel::protocol {
namespace {

void PutText(IFtpUser& user, HRESULT (IFtpUser::*put)(BSTR), std::string_view utf8) {
  const com::BString text = com::BString::FromUtf8(utf8);
  (void)(user.*put)(text.Get());
}

// A string argument for VirtualFolders::Add; the variant borrows the string.
VARIANT StringArgument(BSTR text) {
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = text;
  return argument;
}

// Appends a folder with the source's Name, SourcePath and DestinationPath to target
// and copies the Tag onto it. A folder that cannot be read is left out.
void CopyFolder(IVirtualFolder& source, IVirtualFolders& target) {
  com::BString name;
  com::BString sourcePath;
  com::BString destinationPath;
  if (FAILED(source.get_Name(name.Put())) || FAILED(source.get_SourcePath(sourcePath.Put())) ||
      FAILED(source.get_DestinationPath(destinationPath.Put()))) {
    return;
  }
  VARIANT tag;
  VariantInit(&tag);
  if (SUCCEEDED(source.get_Tag(&tag))) {
    com::ComPtr<IVirtualFolder> copy;
    if (SUCCEEDED(target.Add(name.Get(), StringArgument(sourcePath.Get()),
                             StringArgument(destinationPath.Get()), copy.Put())) &&
        copy != nullptr) {
      (void)copy->put_Tag(tag);
    }
  }
  (void)VariantClear(&tag);
}

// Replaces the user's virtual folders by copies of the server's, in order. The copies
// are new objects, so later changes on either side stay on that side.
void CopyServerFolders(IVirtualFolders* server, IFtpUser& user) {
  com::ComPtr<IVirtualFolders> own;
  if (FAILED(user.get_VirtualFolders(own.Put())) || own == nullptr) return;
  (void)own->RemoveAll();
  SHORT count = 0;
  if (server == nullptr || FAILED(server->get_Count(&count))) return;
  for (SHORT index = 0; index < count; ++index) {
    com::ComPtr<IVirtualFolder> folder;
    if (SUCCEEDED(server->get_Item(index, folder.Put())) && folder != nullptr) {
      CopyFolder(*folder, *own);
    }
  }
}

// The client's address becomes the host of an active data connection and the user's
// Hostname.
void TakePeerAddress(CFtpConnection& connection) {
  std::string address;
  winsock::u_short port = 0;
  if (!connection.GetPeerName(address, port)) address.clear();
  connection.dataChannel.dataHost = address;
  connection.dataChannel.dataPort = port;
  PutText(*connection.user, &IFtpUser::put_Hostname, address);
}

// The user's root, current directory and counters as a new login starts them.
void ResetUserForLogin(CFtpConnection& connection) {
  IFtpUser& user = *connection.user;
  PutText(user, &IFtpUser::put_RootDirectory, connection.engine.RootDirectory);
  PutText(user, &IFtpUser::put_CurrentDirectory, "/");
  (void)user.put_BytesReceived(0);
  (void)user.put_BytesSent(0);
  (void)user.put_ConnectTime(0);
}

std::string UserName(IFtpUser& user) {
  com::BString name;
  if (FAILED(user.get_Name(name.Put()))) return std::string();
  return name.Utf8();
}

void SetUserState(CFtpConnection& connection, FtpStatesEnum state) {
  connection.login.userState = state;
  (void)connection.user->put_State(state);
}

// The required mode's answer to a name or password sent in clear text; the host never
// hears of it.
HandlerResult RefuseBeforeTls(ReplyBuffer& reply) {
  reply.Assign("530 TLS required: send AUTH TLS first.\r\n");
  return HandlerResult::Done;
}

}  // namespace

HandlerResult HandleUser(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (connection.IsLoggedIn()) return HandlerResult::Refused;
  if (IsWaitingForTls(connection)) return RefuseBeforeTls(reply);
  const std::optional<std::string_view> given = command.ArgumentText();
  if (!given.has_value()) return HandlerResult::ArgumentMissing;
  const std::string_view name = com::CutUtf8ToBytes(*given, server::kMaxUserNameBytes);
  PutText(*connection.user, &IFtpUser::put_Name, name);
  reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyPASSWORDREQUIRED), name));
  connection.login.loginState = LoginState::NameGiven;
  return HandlerResult::Done;
}

HandlerResult HandlePass(CFtpConnection& connection, const ParsedCommand& command,
                         ReplyBuffer& reply) {
  if (IsWaitingForTls(connection)) return RefuseBeforeTls(reply);
  if (connection.login.loginState != LoginState::NameGiven) {
    reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyLOGINUSERFIRST)));
    return HandlerResult::Done;
  }
  // Dropping the user's old folders releases their Tags, which may run host code that
  // ends the connection or the engine: both collections are held until the copy is done.
  const com::ComPtr<IFtpUser> user = connection.user;
  const com::ComPtr<IVirtualFolders> serverFolders = connection.engine.virtualFolders;
  CopyServerFolders(serverFolders.Get(), *user);
  if (connection.IsEnding()) return HandlerResult::Gone;
  TakePeerAddress(connection);
  ResetUserForLogin(connection);

  // The password is taken as sent, blanks included.
  const std::string_view password = command.Argument().value_or(std::string_view());
  if (password.empty()) return HandlerResult::ArgumentMissing;
  PutText(*connection.user, &IFtpUser::put_Password, password);

  server::RefusalArguments login;
  // Without a channel nobody can check the credentials.
  if (connection.EventChannel() == nullptr) login.cancel.value = VARIANT_TRUE;
  if (!server::AskHost(connection, [&](server::EngineEvents& events, IFtpUser* asked) {
        events.FireUserLogin(asked, login.cancel.Address(), login.message.Address());
      })) {
    return HandlerResult::Gone;
  }

  connection.dataChannel.dataPort = 0;  // an active transfer needs a PORT first
  if (!login.IsCancelled()) {
    SetUserState(connection, FtpStateConnected);
    connection.login.loginState = LoginState::LoggedIn;
    const std::string name = UserName(*connection.user);  // the host may have renamed the user
    reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyUSERLOGGEDIN), name));
    return HandlerResult::Done;
  }
  connection.login.loginState = LoginState::NoName;
  SetUserState(connection, FtpStateAuthorizing);
  if (RefusalReply(login.HostReply(), reply) == HandlerResult::Refused) {
    reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyLOGININCORRECT)));
  }
  return HandlerResult::Done;
}

HandlerResult HandleRein(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  if (!connection.IsLoggedIn()) return HandlerResult::NotLoggedIn;
  reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyCANNOTREENTER)));
  return HandlerResult::Done;
}

HandlerResult HandleQuit(CFtpConnection& connection, const ParsedCommand& /*command*/,
                         ReplyBuffer& reply) {
  // The interpreter sends the reply and closes; ending the connection fires
  // UserLogout for a user who had logged in.
  reply.Assign(server::FormatReply(connection.ReplyText(FtpReplyGOODBYE)));
  return HandlerResult::ReplyThenClose;
}

}  // namespace ondrel::protocol
