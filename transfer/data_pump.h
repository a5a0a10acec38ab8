// transfer/data_pump.h: the four pump routines of a data connection, image or ASCII,
// sending or receiving, one run per socket notification. A run opens the file, moves
// what the socket takes or gives, and closes it again; only the position (restartOffset)
// and the counts stay in the data connection. A send that reaches the end of the file,
// and any file error, ends the transfer through EndTransfer, which ends the data
// connection and replies on the control connection (FinishTransfer): after a run the
// data connection may be gone. Host thread only.
#pragma once

namespace ondrel::transfer {

class DataConnection;

// Sends the file from the position in blocks of at most 4096 bytes until the socket
// takes no more or the file ends (transferOk 1, transfer ended). A run stops after
// kPumpRunBytes and posts the connection a further write notification, which queues
// behind every other connection's. A file that cannot be opened or read ends the
// transfer with transferOk 0.
void SendFileImage(DataConnection& data);
// The same in ASCII, with the same bound: chunks of 1000 bytes (1001 when the 1000th is
// an LF sent as CR LF) converted by the ASCII rule; the position counts file bytes, and
// a chunk the socket took in part goes on with its first byte not taken.
void SendFileAscii(DataConnection& data);
// Writes what the socket holds into the store's file (DataConnection::ReceivePath) at the
// position, 16384 bytes per Receive, until nothing is left or kPumpRunBytes are written.
// A file that cannot be opened or written ends the transfer with transferOk 0.
void ReceiveFileImage(DataConnection& data);
// Receives once (up to 16384 bytes), converts by the ASCII rule and writes at the
// position; further bytes bring further notifications. A CR that ends what came is held
// in isCarriageReturnHeld until the next bytes say whether it begins a CR LF.
void ReceiveFileAscii(DataConnection& data);
// The end of an ASCII store whose client closed in order: a CR still held was a lone CR
// and is written as it is. False when the file cannot take it; touches no socket.
[[nodiscard]] bool FinishReceiveAscii(DataConnection& data);

}  // namespace ondrel::transfer
