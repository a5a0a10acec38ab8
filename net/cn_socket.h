// net/cn_socket.h: CNSocket, one non-blocking TCP socket whose network events arrive as
// messages to a hidden window it owns and are turned into calls of its virtual
// notifications, which the listener and the connections override. Nothing here waits
// for the network. Owners decide what a notification does; this class only buffers
// received bytes, defers a close until they are read and, once TLS is turned on, carries
// every byte through it (net/cn_socket_tls.cpp). Host thread only. A
// notification may pump messages or delete its own object: the dispatcher touches
// nothing of the object after calling one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/net_limits.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"

namespace ondrel::net {

class TlsContext;
class TlsSession;

// The block a creator hands to each socket object for the library's start-up
// information, 400 bytes. The creator owns it; the library writes it only while the
// object is constructed.
union StartupBlock {
  winsock::WSADATA data;
  unsigned char bytes[winsock::kStartupBlockBytes];
};
static_assert(sizeof(StartupBlock) == winsock::kStartupBlockBytes);

// What AcceptInPlaceIf did with the connection it found waiting.
enum class AcceptOutcome {
  Taken,    // the connection holds the object's socket now; the listening one is closed
  Refused,  // the connection was closed at once; the object goes on listening
  Failed,   // nothing was taken (LastError() says why); the listening socket stays
};

// Every operation of an object that could not bind and start the socket library fails
// at once (false or -1) with WSANOTINITIALISED, readable through LastError() in
// net/socket_library.h. Other failures leave the library's own error number.
//
// Addresses: a socket is of family AF_INET or AF_INET6. Where an address is given as
// text it is an IPv4 literal ("192.0.2.7", dotted, strict) or an IPv6 literal ("::1",
// "2001:db8::7"; no brackets, no scope suffix, so a link-local address with a zone is
// refused). An AF_INET6 socket is dual-stack: bound to "::" it takes IPv4 clients too,
// and an IPv4 literal given to it (Bind, Connect) stands for its IPv4-mapped address.
// Every name this class gives (GetPeerName, GetSockName, AcceptInPlaceIf) shows an
// IPv4-mapped address as plain dotted text, so an IPv4 client looks the same on an
// AF_INET and on a dual-stack listener; IPv6 text is the shortest form (lower case, "::"
// for the longest run of zero groups), at most 45 bytes. A text holds ':' exactly when
// it names an IPv6 end. With a library that lacks inet_pton and inet_ntop only IPv4
// works: IPv6 text is no literal, and an IPv6 end cannot be named (WSAEAFNOSUPPORT).
//
// A data socket beside a control connection: Create(port, ..., address) with the local
// address GetSockName gives, so it is in the family of the address the client reached
// (an IPv4 client of a dual-stack listener gets an AF_INET socket on the dotted address).
// An active data socket: CreateUnbound(type, events, SocketFamilyFor(clientAddress)), then
// Connect to the client's text of either family.
class CNSocket {
 public:
  // Binds the library named libraryName, starting it into startupBlock, and makes the
  // hidden window. Failures are not reported here: the object then fails every
  // operation (no library) or receives no notifications (no window).
  CNSocket(const char* libraryName, StartupBlock* startupBlock);
  CNSocket(const CNSocket&) = delete;
  CNSocket& operator=(const CNSocket&) = delete;

  // Takes one pending connection from listener (which may be this object) into this
  // object, closing the socket this object had. On failure this object is left without
  // a socket, except when it is its own listener: then the listening socket stays.
  // The connection keeps the listener's events and window until SelectEvents, and reads
  // in the sizes this object chose with its own socket (chosen now if it has none).
  virtual bool Accept(CNSocket& listener, winsock::SOCKADDR* address, int* addressLength);
  // Closes the socket; true when there is none. No notification of it arrives later,
  // though messages this object posted to itself still do.
  virtual bool Close();
  // Closes the socket and destroys the window, dropping every message still queued for
  // it, so that no notification reaches this object again, not even one it posted to
  // itself. What an owner calls that ends the object now and frees it later; the library
  // stays bound until the destructor.
  void CloseAndDetach();
  // Copies up to length buffered bytes into buffer and returns how many (0 when none are
  // buffered). While bytes remain, another OnReceive(0) follows. flags is ignored.
  virtual int Receive(char* buffer, int length, int flags);
  // One send: the bytes the network took, or -1. The owner keeps and resends the rest
  // after OnSend.
  virtual int Send(const char* buffer, int length, int flags);
  // One send of up to count bytes of the open file fileDescriptor from offset on, straight
  // from the file, under the rules of Send (a would-block arms the write notification):
  // the bytes the network took, 0 when offset is at or past the end of the file, or -1.
  // -1 with WSAEOPNOTSUPP when the library has no file send; the caller then uses Send.
  int SendFileRange(int fileDescriptor, std::int64_t offset, int count);
  // Receive for a caller that takes everything it is given: the buffered bytes first,
  // then, once they are gone, straight from the network into buffer, without a copy
  // through this object's buffer. Fewer than length means nothing more waited. Bytes
  // left behind still bring another OnReceive(0), posted here while this object's buffer
  // holds some, else by the library's read notification; nothing is posted otherwise.
  int ReceiveBulk(char* buffer, int length);

 protected:
  // Notifications, each with 0 or the library's error number for the event. They do
  // nothing here. Each may pump, call any socket object or delete this object.
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  virtual void OnOutOfBandData(int error);
  virtual void OnAccept(int error);
  virtual void OnConnect(int error);
  // Comes only once every byte received before the close has been read.
  virtual void OnClose(int error);

 public:
  // Frees the receive buffer, closes the socket, destroys the window and releases the
  // library; messages still queued for the window are dropped. The last of a crowd of
  // socket objects to go also hands the heap's free pages back (net/socket_population.h).
  virtual ~CNSocket();

  // Makes a stream socket of type with the given events and receive sizes, bound to
  // port (0: any) on the address literal, in the family of the literal ("::" is every
  // address of both families); null or empty is every local IPv4 address. A socket the
  // object already had is closed first. A failed bind closes the new socket and keeps the
  // bind error (WSAEINVAL for text that is no literal); a failed socket or event choice
  // leaves whatever handle the library gave, for Close or the destructor.
  bool Create(winsock::u_short port, int type, long events, const char* address = nullptr);
  // Create without the bind, of family AF_INET or AF_INET6.
  bool CreateUnbound(int type, long events, int family = winsock::AF_INET);
  // Binds the socket to an address literal, or with null or empty to every local address
  // of the socket's family. Text that is no literal (a host name) fails with WSAEINVAL, an
  // IPv6 literal on an AF_INET socket with WSAEAFNOSUPPORT.
  bool Bind(winsock::u_short port, const char* address);
  // The family of the socket made or accepted last (AF_INET before any): an accepted
  // socket has its listener's, so a client of a dual-stack listener is on AF_INET6 even
  // when GetPeerName names it with IPv4 text.
  int AddressFamily() const { return socketFamily; }
  // The family an address literal names: AF_INET, AF_INET6, or 0 for null, empty, a
  // host name, bad text, or any text while the object holds no library. Sets no error.
  int LiteralFamily(const char* address) const;
  // The family of a socket for address: AF_INET6 for an IPv6 literal, else AF_INET (null,
  // empty and text that is no literal included, whose bind then decides).
  int SocketFamilyFor(const char* address) const {
    return LiteralFamily(address) == winsock::AF_INET6 ? winsock::AF_INET6 : winsock::AF_INET;
  }
  // Chooses exactly the events to be notified of, replacing the earlier choice. Events
  // whose condition already holds are raised at once. Fails when there is no window.
  bool SelectEvents(long events);
  // Marks the socket listening with the given backlog (the listener and the passive
  // data connection use it).
  bool Listen(int backlog);
  // Sends small writes at once instead of waiting for the peer's acknowledgement of the
  // previous one, so that a reply queued behind another leaves without delay.
  bool SetNoDelay();
  // Lets a later Bind take a local port that connections of an earlier socket still hold
  // in TIME_WAIT; a port another socket listens on stays refused. Call before Bind.
  bool SetReuseAddress();
  // Lets further sockets of this user bind the port this one binds, all of them listening
  // together while the system spreads new connections among them. Before Bind it joins
  // the sockets already sharing the port; after Bind (before Listen) it opens a port this
  // socket took alone to later ones.
  bool SetReusePort();
  // Takes one waiting connection of this object's own listening socket in its place when
  // isWanted says yes to the address text it comes from (named as GetPeerName would); a connection it refuses, or
  // whose address cannot be named, is closed at once. The taken connection keeps the
  // events chosen last and this object's receive buffer, like Accept into its own
  // listener. isWanted runs between the accept and the swap: it must not pump or close.
  AcceptOutcome AcceptInPlaceIf(const std::function<bool(const std::string& peerAddress)>& isWanted);
  // Starts a connection to host (an address literal, or a name looked up for its first
  // IPv4 address) and port. Normally false with WSAEWOULDBLOCK, the outcome following as
  // OnConnect; a name that does not resolve gives false with WSAEINVAL and no OnConnect,
  // an IPv6 literal on an AF_INET socket WSAEAFNOSUPPORT and no OnConnect.
  bool Connect(const char* host, winsock::u_short port);
  // The remote or local end as address text (dotted IPv4, also for a mapped address, or
  // IPv6) and host-order port; outputs stay untouched on failure.
  bool GetPeerName(std::string& address, winsock::u_short& port);
  bool GetSockName(std::string& address, winsock::u_short& port);
  // The local host name and its first address as dotted text. Needs no socket.
  bool GetLocalHost(std::string& name, std::string& address);
  // Queues the close notification, error 0, behind every message already queued for
  // the window. Needs no library.
  void RequestClose();

  // Makes this connected socket the server end of a TLS connection from its next byte on
  // (at accept for implicit TLS, or once the last plain reply has gone); FD_READ, FD_WRITE
  // and FD_CLOSE must be chosen. Bytes received and not yet read are taken as the first
  // bytes of TLS. While the handshake runs, the owner hears of no received byte and its
  // Send would-blocks; when it completes, a write notification follows. From then on
  // Receive, ReceiveBulk and Send carry plain bytes that travel encrypted, under the same
  // notification rules, except that a Send after a would-block must offer the same bytes
  // again, at least as many; SendFileRange reports WSAEOPNOTSUPP. A failed handshake or
  // TLS error ends in one OnClose (WSAECONNABORTED for a protocol error). TLS stays on
  // until the socket is closed, which first sends the closing alert. False (nothing
  // changed) without a socket, when TLS is on already (WSAEINVAL) or without memory
  // (WSAENOBUFS).
  bool StartServerTls(const TlsContext& context);
  // The TLS connection while TLS is on, else null.
  const TlsSession* Tls() const { return tlsSession.get(); }

  winsock::SOCKET SocketHandle() const { return socketHandle; }
  // Whether this object holds a started socket library.
  bool HasLibrary() const { return holdsLibrary; }

 protected:
  // Queues a write notification for this socket behind every message already waiting,
  // shaped as the socket library's own, so closing the socket withdraws it like any
  // other of this socket's: an owner that stopped sending at a bound of its own while the
  // socket still took bytes goes on once the others have been served.
  void PostWriteNotification();

  // Set by Create, CreateUnbound and Accept; none before them and after Close.
  winsock::SOCKET socketHandle = winsock::INVALID_SOCKET;
  // Made by the constructor; its user-data slot points back to this object.
  msgloop::HWND notifyWindow = nullptr;
  // The receive buffer, filled by one recv per read notification and drained by Receive.
  // Its storage is made for that recv and given back once Receive has emptied it, so an
  // idle socket holds none. A recv takes at most kQuietReceiveBytes, or recvCapacity when
  // the one before it brought at least that many: a busy socket is read in large pieces.
  std::unique_ptr<char[]> recvBuffer;
  char* recvReadPos = nullptr;      // where the next Receive copies from
  bool recvPending = false;         // the network may hold bytes not yet in recvBuffer
  std::int32_t recvCount = 0;       // unread bytes from recvReadPos on
  std::int32_t recvCapacity = 0;    // the most one recv takes: twice the socket's SO_RCVBUF
  std::int32_t recvStorageBytes = 0;  // size of recvBuffer's storage, 0 while it has none

 private:
  static msgloop::HWND CreateSocketWindow();
  static msgloop::LRESULT Dispatch(msgloop::HWND window, msgloop::UINT message,
                                   msgloop::WPARAM wParam, msgloop::LPARAM lParam);
  void DispatchNetworkEvent(long event, int error);
  void DispatchDeferredClose(int error);
  bool MakeSocket(int type, long events, int family);
  void AllocateReceiveBuffer();
  void FillReceiveBuffer();
  // Makes recvBuffer hold bytes bytes (false when it cannot).
  bool SizeReceiveStorage(std::int32_t bytes);
  // Gives the storage back once it is empty, unless the last recv filled all of
  // recvCapacity (more is waiting, and the next recv takes as much again).
  void ReleaseEmptyReceiveStorage();
  bool HasWaitingNetworkBytes() const;
  bool CloseSocketHandle();
  // Puts an accepted connection in place of this object's own socket, which it closes.
  void AdoptAccepted(winsock::SOCKET accepted, int family);
  bool CheckLibrary() const;
  // Sets a socket option that takes the integer 1 for "on".
  bool TurnOnOption(int level, int option);
  bool DescribeEnd(bool isPeer, std::string& address, winsock::u_short& port);
  // The TLS paths of net/cn_socket_tls.cpp, taken only while tlsSession is set.
  // Plain bytes into buffer from TLS, the handshake first while it runs.
  int ReceiveThroughTls(char* buffer, int length);
  int SendThroughTls(const char* buffer, int length);
  // One receive from the socket, through TLS when it is on.
  int ReceiveFromNetwork(char* buffer, int length);
  // On a write notification: goes on with what TLS waits for; false when the owner is
  // not to be told (the handshake still runs).
  bool ResumeTlsOnWrite();
  void AfterTlsHandshake();
  // Queues the close for an end TLS saw, unless the end was told already.
  void PostTlsEnd();
  void PostReadNotification();
  // Queues a network event notification for this socket, shaped as the library's own.
  void PostNetworkEvent(long event);
  // Queues the close that waited for the received bytes to be read, if one waits.
  void PostAwaitedClose();

  bool holdsLibrary = false;  // this object's Bind of the library succeeded
  int socketFamily = winsock::AF_INET;  // set by MakeSocket and AdoptAccepted
  std::int32_t lastRecvBytes = 0;     // what the last recv brought, 0 for none or an error
  bool isCloseAwaitingRead = false;  // the deferred close waits for Receive to empty the buffer
  int closeAwaitingError = 0;        // the error that deferred close carries
  // Set by StartServerTls, dropped with the socket; null on every plain socket.
  std::unique_ptr<TlsSession> tlsSession;
};

}  // namespace ondrel::net
