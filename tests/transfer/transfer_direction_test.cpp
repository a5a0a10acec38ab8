// tests/transfer/transfer_direction_test.cpp: the translations of a transfer's direction
// into what a host sees, pinned in one table: the TransferFinished direction, the user
// object's State and the counter the bytes add to. The commands' own tests see the same
// values end to end (transfer_commands_test.cpp, transfer_e2e_test.cpp).
#include "transfer/transfer_direction.h"

#include <gtest/gtest.h>

namespace ondrel::transfer {
namespace {

TEST(TransferDirection, IsShownToHostsFromTheClientsSide) {
  struct Case {
    const char* name;
    DataDirection direction;
    FtpDirectionEnum hostDirection;
    FtpStatesEnum fileState;
    HRESULT (IFtpUser::*counter)(LONG*);
  };
  const Case kCases[] = {
      {"a download", DataDirection::ToClient, FtpDirectionReceive, FtpStateReceiving,
       &IFtpUser::get_BytesReceived},
      {"an upload", DataDirection::FromClient, FtpDirectionSend, FtpStateSending,
       &IFtpUser::get_BytesSent},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostDirection(c.direction), c.hostDirection);
    EXPECT_EQ(FileTransferState(c.direction), c.fileState);
    EXPECT_TRUE(HostCounter(c.direction).get == c.counter);
  }
  // The numbers hosts have always been given.
  EXPECT_EQ(HostDirection(DataDirection::FromClient), 0);
  EXPECT_EQ(HostDirection(DataDirection::ToClient), 1);
  EXPECT_TRUE(HostCounter(DataDirection::ToClient).put == &IFtpUser::put_BytesReceived);
  EXPECT_TRUE(HostCounter(DataDirection::FromClient).put == &IFtpUser::put_BytesSent);
  // A passive listing shows the server's side: it sends.
  EXPECT_EQ(kListingTransferState, FtpStateSending);
}

}  // namespace
}  // namespace ondrel::transfer
