// transfer/finish_transfer.h: the end of every transfer, file or listing. FinishTransfer
// takes the data connection's results, settles a store (its new content put in place, or
// the old file left as it was), ends the data connection, sends the closing reply
// (226, 526, "226 Aborted OK", or 426 for a store whose client reset its connection),
// brings the user object up to date and fires TransferFinished. The data connection's
// close notification, ABOR and AbortTransfer lead here. Host thread only; the reply and
// the event reach the host, which may end the control connection.
#pragma once

#include "protocol/ftp_connection.h"

namespace ondrel::transfer {

// Ends the transfer of control's data connection (none: the closing reply alone) with
// success as its outcome; a store that cannot be put in place, or whose client reset its
// connection, has failed whatever success says. Afterwards the control connection may be
// ending: callers ask control.IsEnding() before touching it again.
void FinishTransfer(protocol::CFtpConnection& control, bool success);

// Drops control's data connection when the client closed it before any transfer was
// attached: nothing was asked of this connection, so nothing is answered. The client
// needs a new PASV or PORT for its next transfer. Sends nothing and fires no event.
void DropIdleDataConnection(protocol::CFtpConnection& control);

// The two ends the control side asks for, which the layer that assembles the server
// wires into every connection (protocol/connection_wiring.h). AbortTransferOf ends the
// running transfer of control as incomplete (526), for the user object's AbortTransfer;
// nothing happens without a data connection. FailTransferOnClose ends it as failed when
// the client closed the control connection. Both may reach the host.
void AbortTransferOf(protocol::CFtpConnection& control);
void FailTransferOnClose(protocol::CFtpConnection& control);

}  // namespace ondrel::transfer
