// net/socket_messages.h: the message numbers of a socket's hidden window. The socket
// library posts WM_SOCKET_NOTIFY for the events a socket chose, and the socket object posts
// one shaped alike for a further write (PostWriteNotification); it also posts
// WM_SOCKET_MORE_DATA and the deferred close (WM_USER) to itself. Numbers only: the window
// procedure that reads them lives in net/cn_socket_dispatch.cpp.
#pragma once

#include "platform/msgloop/message_loop.h"

namespace ondrel::net {

// From the socket library: first parameter the socket handle, second parameter the event
// bit in its low 16 bits and the error number in its high 16 bits.
constexpr msgloop::UINT WM_SOCKET_NOTIFY = 0x373;
// While unread bytes remain in the receive buffer: from Receive, and from the deferred
// close when it finds bytes still waiting in the network; no parameters.
constexpr msgloop::UINT WM_SOCKET_MORE_DATA = 0x374;
// The deferred close, from the window procedure on FD_CLOSE and from RequestClose: second
// parameter the error number. While the receive buffer holds bytes it waits, and the
// Receive that empties the buffer posts it again with the same error.
constexpr msgloop::UINT WM_SOCKET_CLOSE = msgloop::WM_USER;

}  // namespace ondrel::net
