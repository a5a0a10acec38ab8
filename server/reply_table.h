// server/reply_table.h: the 40 reply texts of a server, indexed like FtpReplyEnum, with
// their default texts, and ReplyText, which turns an index into a line ready to format.
// Formatting lives in reply_format.h; queueing and sending live with the connection's
// output queue (protocol/). Each engine owns one table; host thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "server/limits.h"

namespace ondrel::server {

// The default text of each index, byte for byte; out of range gives "".
std::string_view DefaultReplyText(int index);

class ReplyTable {
 public:
  ReplyTable();  // every text at its default

  // The stored text of index, "" outside 0 to 39.
  const std::string& Text(int index) const;
  // Replaces a text, cut to kMaxReplyBytes - 2 bytes so ReplyText keeps room for CR LF.
  // False (nothing changed) for an index outside 0 to 39.
  bool SetText(int index, std::string_view text);

  // The text of index followed by CR LF, at most kMaxReplyBytes bytes; "" outside 0 to 39.
  std::string ReplyText(int index) const;

 private:
  std::array<std::string, kReplyCount> texts_;
};

}  // namespace ondrel::server
