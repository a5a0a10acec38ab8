// server/reply_table.cpp: the default reply texts and the lookup. The texts are the
// server's vocabulary as clients see it: any change here changes the protocol.
#include "server/reply_table.h"

#include "platform/com/text_convert.h"

namespace ondrel::server {
namespace {

constexpr std::array<std::string_view, kReplyCount> kDefaultReplies = {
    "150 Opening ASCII mode data connection%s.",                            // 0
    "150 Opening BINARY mode data connection%s.",                           // 1
    "150 Data connection open for PASV transfer.",                          // 2
    "200 Type set to %s",                                                   // 3
    "200 %s command successful",                                            // 4
    "202 Command not needed, ignored",                                      // 5
    "211-Status for user %s:",                                              // 6
    "211 End of status",                                                    // 7
    "211-The following commands are recognized: ",                          // 8
    "211 Kestova Ondrel v%s.",                                              // 9
    "215 UNIX Type: L8",                                                    // 10
    "220 Kestova (Ondrel COM Object) server ready.",                        // 11
    "221 Goodbye.",                                                         // 12
    "226 Transfer complete.",                                               // 13
    "226 Listing complete.",                                                // 14
    "226 Aborted OK",                                                       // 15
    "227 Entering Passive Mode (%s)",                                       // 16
    "230 User %s logged in.",                                               // 17
    "250 CWD command successful.",                                          // 18
    "250 delete command successful.",                                       // 19
    "250 File/dir renamed to %s",                                           // 20
    "257 \"%s\" is current directory.",                                     // 21
    "257 %s directory created",                                             // 22
    "331 Password required for %s.",                                        // 23
    "350 Restarting at %ld - send STORE or RETRIEVE to initiate transfer",  // 24
    "350 Command OK - waiting for name",                                    // 25
    "425 Can't build data connection: Unknown connection.",                 // 26
    "426 Data connection closed. File transfer %s aborted.",                // 27
    "500 '%s': command not understood.",                                    // 28
    "501 Syntax error - %s need more arguments",                            // 29
    "501 Syntax error in parameters",                                       // 30
    "503 Login with USER first",                                            // 31
    "504 TYPE not recognized. Use ASCII, IMAGE, BINARY or L8",              // 32
    "520 Cannot re-register",                                               // 33
    "526 Transfer incomplete",                                              // 34
    "530 Please login with USER and PASS.",                                 // 35
    "530 Login incorrect",                                                  // 36
    "550 %s: No such file or directory.",                                   // 37
    "550 Access denied",                                                    // 38
    "553 Cannot rename to %s",                                              // 39
};

bool InRange(int index) { return index >= 0 && index < kReplyCount; }

const std::string kEmpty;

}  // namespace

std::string_view DefaultReplyText(int index) {
  return InRange(index) ? kDefaultReplies[static_cast<std::size_t>(index)] : std::string_view();
}

ReplyTable::ReplyTable() {
  for (int i = 0; i < kReplyCount; ++i) texts_[static_cast<std::size_t>(i)] = DefaultReplyText(i);
}

const std::string& ReplyTable::Text(int index) const {
  return InRange(index) ? texts_[static_cast<std::size_t>(index)] : kEmpty;
}

bool ReplyTable::SetText(int index, std::string_view text) {
  if (!InRange(index)) return false;
  texts_[static_cast<std::size_t>(index)] = com::CutUtf8ToBytes(text, kMaxReplyBytes - 2);
  return true;
}

std::string ReplyTable::ReplyText(int index) const {
  if (!InRange(index)) return std::string();
  std::string line;
  line.reserve(Text(index).size() + 2);
  line.append(Text(index));
  line.append("\r\n");
  return line;
}

}  // namespace ondrel::server
