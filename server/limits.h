// server/limits.h: the fixed limits of the server, each named once with what it bounds.
// Texts are 8-bit (UTF-8) and limits count bytes; a cut never splits a UTF-8 sequence.
// Constants only; safe on any thread.
#pragma once

#include <cstddef>

namespace ondrel::server {

// Server settings RootDirectory and IP, without the terminator.
constexpr std::size_t kMaxSettingBytes = 259;
// A local path, and the user object's path properties, without the terminator.
constexpr std::size_t kMaxLocalPathBytes = 260;
// A user name given with USER.
constexpr std::size_t kMaxUserNameBytes = 19;
// A command line handed to handlers, and one formatted reply (CR LF included).
constexpr std::size_t kMaxCommandLineBytes = 1023;
constexpr std::size_t kMaxReplyBytes = 1023;
// The bytes of one command line being received; a line this long without CR LF is dropped.
constexpr std::size_t kLineBufferBytes = 1024;
// The text LineText copies out of a line.
constexpr std::size_t kArgumentBufferBytes = 1024;
// A handler's reply buffer, terminator included.
constexpr std::size_t kReplyBufferBytes = 10240;
// A listing line written by the host.
constexpr std::size_t kMaxListingLineBytes = 1020;
// The bytes one read-and-send step of a sending data pump moves at most, and the size of
// a data connection's send buffer.
constexpr std::size_t kTransferBlockBytes = std::size_t{256} << 10;
// The bytes one file send of an image transfer offers the socket: a call moves what the
// socket's buffer takes, and larger offers need fewer calls and wake the reader less often.
constexpr std::size_t kFileSendStepBytes = std::size_t{1} << 20;
// The ASCII conversion's chunk: the converted bytes one send offers. The send buffer holds
// the chunk (one more byte when its last LF became CR LF) and, behind it, the file bytes
// it is made from, read ahead with the byte before the position.
constexpr std::size_t kAsciiChunkBytes = std::size_t{64} << 10;
static_assert(kTransferBlockBytes >= 2 * (kAsciiChunkBytes + 1) + 1);
// The replies a control connection holds for a client that does not read them: past
// this, its command lines wait unread until the queue drains to it again.
constexpr std::size_t kMaxQueuedReplyBytes = 64 * 1024;
// The bytes a receiving data pump takes from its socket per receive: more than a loopback
// or fast link holds at once (a few hundred KiB), so one receive empties the socket and
// the run writes it in one piece, with no readiness check after a receive that filled.
constexpr std::size_t kReceiveBlockBytes = std::size_t{1} << 20;
// The bytes one run of a data pump moves at most, so that a fast client's transfer lets
// every other connection be served before it goes on.
constexpr std::size_t kPumpRunBytes = std::size_t{1} << 20;
// The number of reply texts in the table.
constexpr int kReplyCount = 40;

}  // namespace ondrel::server
