// net/cn_socket_bulk.cpp: the bulk paths of CNSocket that a data transfer takes: a send
// straight from an open file, and a receive that reads past this object's buffer into
// the caller's. Both keep the event rules of Send and Receive: the library arms the
// write notification on a would-block, and bytes left unread still bring a read
// notification. Host thread only.
#include "net/cn_socket.h"

#include <cstring>

#include "net/socket_library.h"
#include "net/socket_messages.h"
#include "net/tls_session.h"

namespace ondrel::net {

int CNSocket::SendFileRange(int fileDescriptor, std::int64_t offset, int count) {
  if (!CheckLibrary()) return winsock::SOCKET_ERROR;
  const SocketEntryPoints& library = SocketLibrary::Process().EntryPoints();
  // A file's bytes cannot go to the network unchanged once they must be encrypted.
  if (library.TransmitFileRange == nullptr || tlsSession != nullptr) {
    SetLastError(winsock::WSAEOPNOTSUPP);
    return winsock::SOCKET_ERROR;
  }
  return library.TransmitFileRange(socketHandle, fileDescriptor, offset, count);
}

int CNSocket::ReceiveBulk(char* buffer, int length) {
  if (!CheckLibrary()) return winsock::SOCKET_ERROR;
  if (buffer == nullptr || length <= 0) return 0;
  int copied = 0;
  if (recvCount > 0) {
    copied = length < recvCount ? length : recvCount;
    std::memcpy(buffer, recvReadPos, static_cast<std::size_t>(copied));
    recvReadPos += copied;
    recvCount -= copied;
    if (recvCount > 0) {
      msgloop::PostMessage(notifyWindow, WM_SOCKET_MORE_DATA, 0, 0);
      return copied;
    }
  }
  recvReadPos = recvBuffer.get();
  if (copied < length) {
    // A receive that the network fills leaves the library to raise the read notification
    // for what still waits; a short one has emptied the stream.
    recvPending = false;
    const int received = ReceiveFromNetwork(buffer + copied, length - copied);
    if (received > 0) copied += received;
    // TLS can hold decrypted bytes beyond a full buffer that the network will not announce.
    if (recvPending) msgloop::PostMessage(notifyWindow, WM_SOCKET_MORE_DATA, 0, 0);
  }
  PostAwaitedClose();
  return copied;
}

}  // namespace ondrel::net
