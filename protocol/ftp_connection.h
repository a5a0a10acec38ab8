// protocol/ftp_connection.h: CFtpConnection, one client's control connection or the data
// connection of one transfer, and its record, which every command handler uses; the
// record's parts are declared in connection_record.h. This file's .cpp holds
// construction, destruction and the socket notifications; output_queue.cpp the reply
// queue (SendReply, FlushOutput); command_interpreter.cpp the line reader and the
// interpreter. The data role, its fields and behaviour, belongs to the transfer layer.
// Host thread only. Anything that reaches the host (events, replies traced as Debug) may
// end the connection; the object stays valid until the current dispatch returns
// (server/closing_list.h), so callers fire events through server::AskHost and, after
// anything else that reaches the host, ask IsEnding(), touching nothing more when it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/cn_socket.h"
#include "ondrel/ondrel.h"
#include "platform/com/com_ptr.h"
#include "protocol/connection_record.h"
#include "protocol/connection_wiring.h"
#include "protocol/handler_result.h"
#include "protocol/parsed_command.h"
#include "protocol/reply_buffer.h"
#include "server/closing_list.h"
#include "server/control_connection.h"
#include "server/live_connection_list.h"
#include "server/reply_format.h"
#include "server/server_engine.h"

namespace ondrel::protocol {

namespace detail {
// Holds the start-up block ahead of the socket base, which fills it while it is made;
// the connection frees it once made.
struct StartupBlockHolder {
  std::unique_ptr<net::StartupBlock> startupBlock = std::make_unique<net::StartupBlock>();
};
}  // namespace detail

class CFtpConnection : private detail::StartupBlockHolder,
                       public net::CNSocket,
                       public server::ControlConnection,
                       public server::Closable {
 public:
  enum class Role { Control, Data };

  // A control connection makes its user object (left without one, and unlisted, when
  // the object cannot be made) and joins the live list; a data connection serves
  // control. Neither has a socket yet. A data connection's socket library start-up goes
  // into lentStartupBlock, which its control connection owns, when one is given. wiring
  // must outlive the connection.
  CFtpConnection(server::ServerEngine& owner, const ConnectionWiring& wiring, Role role,
                 CFtpConnection* control = nullptr, net::StartupBlock* lentStartupBlock = nullptr);

  // The one way to end a connection. At once: marks it ending, closes its socket (no
  // notification reaches it again) and, in the control role, ends its data connection,
  // leaves the live list and fires UserLogout for a logged-in user. The object is freed
  // later by the closing list, never from inside this call; until then it may be read
  // but serves nothing. Calling it again (also from inside UserLogout) does nothing.
  void End();

  bool IsControlRole() const { return controlConn == this; }
  // Whether the connection's socket is open: from its accept or connect until it ends.
  bool HasOpenSocket() const;
  bool IsDataRole() const { return dataConn == this; }
  bool HasUser() const { return user != nullptr; }
  // Whether PASS was accepted; every command that needs a user asks this first.
  bool IsLoggedIn() const { return login.loginState == LoginState::LoggedIn; }
  // The engine's event channel when something listens, else null.
  server::EngineEvents* EventChannel() const;

  // Replies (output_queue.cpp). Each returns whether the connection still exists; after
  // false it may not be touched. SendReply formats a table text with its argument;
  // SendFinishedText sends text as it stands (a handler's reply, a host message).
  [[nodiscard]] bool SendReply(FtpReplyEnum index, server::ReplyArgument argument = {});
  [[nodiscard]] bool SendFinishedText(std::string_view text);
  // Writes as much of the queue as the socket takes; stamps the activity. Once the queue
  // is back within server::kMaxQueuedReplyBytes a paused line reader is restarted.
  void FlushOutput();
  // Whether the line reader waits for the client to read its replies: the queue held
  // more than server::kMaxQueuedReplyBytes when the next line was due.
  bool IsReadingPaused() const { return isReadPaused; }
  // The table text of index with CR LF, to format or to build a reply from.
  std::string ReplyText(FtpReplyEnum index) const { return engine.ReplyText(index); }

  // Turns a handler's result into its reply (and for ReplyThenClose the close, for Gone
  // the end of the connection). May end the connection.
  void ReplyToResult(HandlerResult result, std::string_view commandLine, const ReplyBuffer& reply);

  // Whether writing an entry under name (a client's) or localPath (what it maps to) would
  // plant a link file while the server follows links: links are the server owner's to
  // place, and one a client wrote could lead any path out of the root. STOR, APPE and
  // RNTO refuse such names.
  bool IsPlantingLink(std::string_view name, std::string_view localPath) const;

  // LiveConnection and ControlConnection.
  void Kill() override;
  void SendText(std::string_view line) override;
  void AbortTransfer() override;
  std::optional<std::string> RealDirectory(std::string_view clientPath) override;
  // RealDirectory's mapping of clientPath, with the mapping of the user's "/" beside it
  // when withRoot (the wiring's mapPath); none when the path is refused.
  std::optional<MappedPath> MapPath(std::string_view clientPath, bool withRoot);
  std::optional<std::uint32_t> LastActivity() const override;
  [[nodiscard]] bool SendTableReply(FtpReplyEnum index) override;
  void CloseWhenSent() override;
  // 0 plain, 1 with TLS on the control connection, 2 with data protected as well.
  std::int32_t Protection() const override;

  // Makes the control connection TLS from its next byte on, with the engine's context,
  // and marks it protected; implicit TLS calls it right after the accept (PROT P implied
  // then). False when TLS could not start (no context, no memory): nothing changed.
  [[nodiscard]] bool StartControlTls(bool isImplicit);

  // The record. The fields here serve both roles (liveId aside); the parts that follow
  // serve the control role, each owned by the code connection_record.h names.
  server::ServerEngine& engine;
  const ConnectionWiring& wiring;         // the command table and the services
  com::ComPtr<IFtpUser> user;             // control: its own; data: its control's
  CFtpConnection* dataConn = nullptr;     // control: the data connection; data: this
  CFtpConnection* controlConn = nullptr;  // control: this; data: the control connection
  std::uint32_t liveId = 0;               // control: its entry in the live list
  std::uint32_t lastActivity = 0;         // tick count of the last activity

  LineReaderPart lineReader;
  ReplyPart replies;
  LoginPart login;
  DataChannelPart dataChannel;
  TransferModePart transferMode;
  PathPart paths;
  FeaturePart features;
  SecurityPart security;

 protected:
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  // What a role lets go of when the connection ends, before End returns (the data role
  // removes its listing file and settles its store). Nothing here.
  virtual void ReleaseOnEnd() {}

 protected:
  // The closing list frees the object; the data role of the transfer layer derives from it.
  ~CFtpConnection() override;

 private:
  // The line reader and interpreter (command_interpreter.cpp).
  void ReadCommandLine();
  // Takes the next complete line out of lineBuffer; false when there is none (bytes
  // arrive later, or an overlong line is being dropped).
  bool TakeLine(bool& didReceive, std::string& workingLine);
  void InterpretLine(std::string_view workingLine);
  void RunCommand(const ParsedCommand& command);
  bool HasCompleteLine() const;
  void RequestFurtherRead();
  void DrainInput();
  [[nodiscard]] bool QueueAndTrace(std::string text);
  void RequestCloseOnce();
  // AUTH's TLS start, once its 234 has left; a start that fails closes the connection.
  void StartPendingTls();
  // The line reader's back-pressure (output_queue.cpp): whether the queue is past its
  // limit, and the restart of a paused reader once it is not.
  bool IsOutputOverLimit() const;
  void ResumeReadingWhenDrained();

  bool isClosePending = false;   // close once the queue is written
  bool isCloseRequested = false; // the close notification is on its way
  bool isReadingLine = false;    // a command line is being interpreted
  bool isReadWaiting = false;    // a read notification came meanwhile
  bool isDroppingLine = false;   // bytes up to the next CR LF belong to an overlong line
  bool isReadPaused = false;     // no line is read until the reply queue drains
  bool isCloseDeferred = false;  // the client closed while paused with lines still to answer
};

}  // namespace ondrel::protocol
