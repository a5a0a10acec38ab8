// transfer/transfer_direction.h: the one word for the way a transfer goes, and every
// translation of it into what a host sees. Inside the server a transfer goes ToClient
// (RETR, LIST, NLST) or FromClient (STOR, APPE). The host's names are mostly the
// client's: a download ends as FtpDirectionReceive and counts as BytesReceived; the
// state of a passive listing is the one named from the server's side. Pure values; any
// thread.
#pragma once

#include "ondrel/ondrel.h"

namespace ondrel::transfer {

enum class DataDirection {
  ToClient,    // the data connection sends a file or a listing
  FromClient,  // the data connection stores what the client sends
};

// TransferFinished's direction: a file that went ToClient is one the client received.
constexpr FtpDirectionEnum HostDirection(DataDirection direction) {
  return direction == DataDirection::ToClient ? FtpDirectionReceive : FtpDirectionSend;
}

// The user object's State while a file travels, the client's side again: receiving for
// RETR, which puts the connection's userState there too (only ABOR and QUIT are served
// then), sending for STOR and APPE, which leave the connection's userState as it was.
constexpr FtpStatesEnum FileTransferState(DataDirection direction) {
  return direction == DataDirection::ToClient ? FtpStateReceiving : FtpStateSending;
}

// The connection's userState while a passive listing goes ToClient. Hosts have always
// seen a listing as the server sending, unlike a file; the user object's State stays.
constexpr FtpStatesEnum kListingTransferState = FtpStateSending;

// A 32-bit counter of the user object, by its two accessors.
struct UserCounter {
  HRESULT (IFtpUser::*get)(LONG*);
  HRESULT (IFtpUser::*put)(LONG);
};

// The counter that the bytes moved in direction add to, named from the client's side:
// a download's bytes (the data connection's transferBytesOut) are BytesReceived, an
// upload's (transferBytesIn) BytesSent.
constexpr UserCounter HostCounter(DataDirection direction) {
  return direction == DataDirection::ToClient
             ? UserCounter{&IFtpUser::get_BytesReceived, &IFtpUser::put_BytesReceived}
             : UserCounter{&IFtpUser::get_BytesSent, &IFtpUser::put_BytesSent};
}

}  // namespace ondrel::transfer
