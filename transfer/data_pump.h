// transfer/data_pump.h: the four pump routines of a data connection, image or ASCII,
// sending or receiving, one run per socket notification. A run opens the file, moves
// what the socket takes or gives in large steps, reading or writing in order from one
// placing at the position, and closes the file again; only the position (filePosition)
// and the counts stay in the data connection. A send that reaches the end of the file,
// and any file error, ends the transfer through EndTransfer, which ends the data
// connection and replies on the control connection (FinishTransfer): after a run the
// data connection may be gone. Host thread only.
#pragma once

namespace ondrel::transfer {

class DataConnection;

// Sends the file from the position in steps of at most kFileSendStepBytes straight from
// the file where the socket library can, else of kTransferBlockBytes read and sent,
// until the socket takes no more or the file ends (transferOk 1, transfer ended). A run
// stops after kPumpRunBytes and posts the connection a further write notification, which
// queues behind every other connection's. A file that cannot be opened or read, or that ends
// before the length it had when the run began, ends the transfer with transferOk 0.
void SendFileImage(DataConnection& data);
// The same in ASCII, with the same bound: chunks of kAsciiChunkBytes (one more when the
// last is an LF sent as CR LF) converted by the ASCII rule; the position counts file
// bytes, and a chunk the socket took in part goes on with its first byte not taken.
void SendFileAscii(DataConnection& data);
// Writes what the socket holds into the store's file (DataConnection::ReceivePath) at the
// position, kReceiveBlockBytes per receive, until a receive comes back short or
// kPumpRunBytes are written; bytes still waiting bring their own notification. The file
// is opened only once bytes have come. A file that cannot be opened or written ends the
// transfer with transferOk 0.
void ReceiveFileImage(DataConnection& data);
// The same in ASCII, converting by the ASCII rule. A CR that ends what came is held in
// isCarriageReturnHeld until the next bytes say whether it begins a CR LF.
void ReceiveFileAscii(DataConnection& data);
// The end of an ASCII store whose client closed in order: a CR still held was a lone CR
// and is written as it is. False when the file cannot take it; touches no socket.
[[nodiscard]] bool FinishReceiveAscii(DataConnection& data);

}  // namespace ondrel::transfer
