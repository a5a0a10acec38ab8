// protocol/connection_record.h: the parts of a control connection's record, each a small
// struct named after the code that owns it, and LoginState. A part is written only by its
// owner; others may read it. The data role's own fields live in transfer::DataConnection.
// Plain data, no host; host thread only, like the connection that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/cn_socket.h"
#include "ondrel/ondrel.h"
#include "protocol/mlst_facts.h"
#include "protocol/output_queue.h"

namespace ondrel::protocol {

// How far a control connection's login has come. The values are the numbers the
// connection has always shown for them, and tests still read them so.
enum class LoginState : std::int32_t {
  LoggedIn = 0,   // PASS was accepted
  NameGiven = 1,  // USER named the user; PASS is awaited
  NoName = 2,     // no name yet, or the last login was refused
};

// The line reader (command_interpreter.cpp): the command line being received.
struct LineReaderPart {
  std::unique_ptr<char[]> lineBuffer;  // server::kLineBufferBytes, held only while part of a line waits
  std::uint32_t lineFill = 0;          // bytes held in lineBuffer
};

// The reply queue (output_queue.cpp).
struct ReplyPart {
  OutputQueue outputQueue;  // replies not yet written, oldest first
  bool canSend = false;     // the socket reported it can write
};

// Login (protocol/login_commands.cpp) and the state the host sees. The transfer commands
// and the end of a transfer move userState through a transfer; the interpreter serves
// only ABOR and QUIT while it shows one.
struct LoginPart {
  LoginState loginState = LoginState::NoName;
  FtpStatesEnum userState = FtpStateAuthorizing;
};

// The data connection of the next transfer, prepared by PASV and PORT
// (transfer/passive_active_commands.cpp) or EPSV and EPRT
// (transfer/extended_passive_active_commands.cpp); PASS starts it at the client's address.
struct DataChannelPart {
  bool passiveMode = false;   // PASV or EPSV chose it; PORT, EPRT and the end of every transfer clear it
  std::string dataHost;       // PASV: the address announced; EPSV: the local address the client
                              // reached; active: the client's
  std::int32_t dataPort = 0;  // passive: the listening port; active: the client's; 0: none
  std::unique_ptr<net::StartupBlock> dataStartupBlock;  // lent to the data connection's socket
  bool isEpsvAll = false;  // EPSV ALL was given: EPSV alone sets up data connections from now on
};

// What the next transfer takes from the commands (transfer/transfer_mode_commands.cpp):
// TYPE sets asciiMode, REST restartOffset (which the interpreter clears before every
// command but NOOP, RETR and STOR), ABOR transferAborted (which every transfer command
// and the end of a transfer clear).
struct TransferModePart {
  bool asciiMode = false;          // ASCII transfers rather than image, the first type
  std::int64_t restartOffset = 0;  // REST's offset for the next RETR or STOR
  bool transferAborted = false;    // ABOR hit the current transfer
};

// The file-system commands' (fs/): each path mapping step keeps its result in its own
// buffer (fs/connection_paths.h), and RNFR its source for RNTO.
struct PathPart {
  std::string composedPath;
  std::string linkResolvedPath;
  std::string resolvedPath;
  std::string renameFrom;  // local path named by RNFR; empty when none
};

// TLS on this connection (protocol/security_commands.cpp): AUTH TLS protected the
// control connection, PROT P asks for protected data connections (the
// transfer layer reads it when it opens one). REIN keeps them. Implicit TLS starts
// protected, with protectsData set (its clients expect protected data without PROT P).
struct SecurityPart {
  // TLS runs on the control connection; no command line is read before its handshake
  // has completed, so every command that sees this set came encrypted.
  bool isControlProtected = false;
  bool protectsData = false;        // PROT P (or AUTH TLS-P, implicit TLS); PROT C clears it
  bool isTlsStartPending = false;   // AUTH's 234 is queued: nothing is read until TLS starts
};

// The features a client chose for this connection (protocol/feature_commands.cpp): OPTS
// MLST sets the facts MLSD and MLST give (fs/ reads them).
struct FeaturePart {
  MlstFactSet mlstFacts = kAllMlstFacts;
};

}  // namespace ondrel::protocol
