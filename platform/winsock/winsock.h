// platform/winsock/winsock.h: the socket library of the component, a Windows Sockets 1.1
// subset over POSIX sockets, with IPv6 (AF_INET6, inet_pton, inet_ntop) as Windows
// Sockets 2 has it. Its entry points are reached by name through the module
// "WSOCK32.DLL" (platform/module); the declarations here give their shapes and constants.
// Every socket is non-blocking. Failures return SOCKET_ERROR, INVALID_SOCKET or null and
// leave a Winsock error number for WSAGetLastError (per thread). Socket handles are never
// reused, so a closed handle fails with WSAENOTSOCK. Host thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/module/module_table.h"
#include "platform/msgloop/message_loop.h"

namespace ondrel::winsock {

using SOCKET = std::uintptr_t;
using WORD = std::uint16_t;
using u_short = std::uint16_t;
using u_long = std::uint32_t;
using BOOL = int;
using msgloop::HWND;
using msgloop::UINT;

constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
// Beyond Windows Sockets 1.1, as Windows Sockets 2 numbers it. A stream or datagram socket
// of this family starts dual-stack (IPV6_V6ONLY off): bound to the address "::" it also
// takes IPv4 connections, whose ends it names as IPv4-mapped addresses (::ffff:a.b.c.d).
constexpr int AF_INET6 = 23;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int SOL_SOCKET = 0xffff;
constexpr int SO_REUSEADDR = 0x0004;
// Beyond Windows Sockets 1.1: lets sockets of one user listen on one port together (the
// system's SO_REUSEPORT), each set before its bind, or after it by the first of them.
constexpr int SO_REUSEPORT = 0x0200;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_LINGER = 0x0080;  // value is a LINGER record
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_ERROR = 0x1007;
constexpr int SO_TYPE = 0x1008;
constexpr int IPPROTO_TCP = 6;
constexpr int TCP_NODELAY = 0x0001;
// Beyond Windows Sockets 1.1: the IPv6 level and its one option, an int, meaningful on an
// AF_INET6 socket before its bind: 1 keeps it to IPv6 alone, 0 (the start) lets it take
// IPv4 as mapped addresses too. On an AF_INET socket it fails with WSAENOPROTOOPT.
constexpr int IPPROTO_IPV6 = 41;
constexpr int IPV6_V6ONLY = 27;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
// The backlog that asks listen for the most the system allows (the system's own SOMAXCONN).
constexpr int SOMAXCONN = 0x7fffffff;
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_NONE = 0xffffffff;
constexpr long FIONREAD = 0x4004667F;
constexpr long FIONBIO = static_cast<long>(0x8004667Eu);

// Network events chosen with WSAAsyncSelect; the notification's second parameter carries
// the event bit in its low 16 bits and the error number in its high 16 bits.
constexpr long FD_READ = 0x01;     // data arrived; raised again after each recv while data remains
constexpr long FD_WRITE = 0x02;    // on connection, and after a would-block send once sending is possible
constexpr long FD_OOB = 0x04;      // accepted in a choice but never raised: urgent data is read inline
constexpr long FD_ACCEPT = 0x08;   // a connection waits; raised again after each accept while more wait
constexpr long FD_CONNECT = 0x10;  // once per connect, error 0 on success
constexpr long FD_CLOSE = 0x20;    // once, when the peer closes or resets

// Winsock error numbers.
constexpr int WSA_INVALID_PARAMETER = 87;  // inet_ntop: no buffer, or one too small
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// Address records, laid out as the library's callers expect (16-byte Internet address).
struct IN_ADDR {
  u_long s_addr;  // network byte order
};
struct SOCKADDR {
  u_short sa_family;
  char sa_data[14];
};
struct SOCKADDR_IN {
  std::int16_t sin_family;
  u_short sin_port;  // network byte order
  IN_ADDR sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR) == 16);

// The IPv6 records of Windows Sockets 2: a 16-byte address in network order and the
// 28-byte socket address. The scope is the interface index of a link-local address, 0
// for any other; the flow information is passed through as given.
struct IN6_ADDR {
  union {
    std::uint8_t Byte[16];
    u_short Word[8];
  } u;
};
struct SOCKADDR_IN6 {
  std::int16_t sin6_family;
  u_short sin6_port;      // network byte order
  u_long sin6_flowinfo;   // network byte order
  IN6_ADDR sin6_addr;
  u_long sin6_scope_id;
};
static_assert(sizeof(IN6_ADDR) == 16 && sizeof(SOCKADDR_IN6) == 28);

// Room for any socket address of the library, as a caller declares it when the family is
// not known in advance (an accept on a listener of either family).
struct SOCKADDR_STORAGE {
  std::int16_t ss_family;
  char ss_pad1[6];
  std::int64_t ss_align;
  char ss_pad2[112];
};
static_assert(sizeof(SOCKADDR_STORAGE) == 128);

// Buffer sizes for inet_ntop, with the terminator. The longest text it writes is 15 bytes
// for IPv4 and 45 for IPv6 (an IPv4-mapped address); the larger figures leave room for
// forms this library does not write (a scope suffix).
constexpr int INET_ADDRSTRLEN = 22;
constexpr int INET6_ADDRSTRLEN = 65;

// The value of SO_LINGER: a zero l_linger with l_onoff set makes closesocket reset.
struct LINGER {
  u_short l_onoff;
  u_short l_linger;  // seconds
};

// A host entry; the library owns it (one per thread, overwritten by the next lookup).
struct HOSTENT {
  char* h_name;
  char** h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char** h_addr_list;
};

// The start-up information; callers hand in a block of 400 bytes. The library has no
// vendor information, so that field is a 32-bit zero rather than a pointer: with a
// 64-bit pointer the record would not fit the block.
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  u_short iMaxSockets;
  u_short iMaxUdpDg;
  std::uint32_t lpVendorInfo;
};
constexpr int kStartupBlockBytes = 400;
static_assert(sizeof(WSADATA) <= kStartupBlockBytes);

// The entry points, by the names under which the module exports them. The calls that take
// or give a socket address use SOCKADDR_IN for AF_INET sockets and SOCKADDR_IN6 for
// AF_INET6 ones; a record shorter than its family's fails with WSAEFAULT, and one of
// another family with WSAEAFNOSUPPORT.
SOCKET accept(SOCKET s, SOCKADDR* address, int* addressLength);
int bind(SOCKET s, const SOCKADDR* address, int addressLength);
int closesocket(SOCKET s);  // no notification for s is delivered afterwards
int connect(SOCKET s, const SOCKADDR* address, int addressLength);  // WSAEWOULDBLOCK while under way
HOSTENT* gethostbyaddr(const char* address, int length, int type);
// A dotted address gives itself; a name is looked up (AF_INET only). Text that cannot
// be a host name (empty, other characters than letters, digits, '-', '.', '_', or in the
// reserved domain "invalid") fails with WSAHOST_NOT_FOUND without any lookup.
HOSTENT* gethostbyname(const char* name);
int gethostname(char* name, int nameLength);
int getpeername(SOCKET s, SOCKADDR* address, int* addressLength);
int getsockname(SOCKET s, SOCKADDR* address, int* addressLength);
int getsockopt(SOCKET s, int level, int option, char* value, int* valueLength);
u_long htonl(u_long value);
u_short htons(u_short value);
u_long inet_addr(const char* text);  // INADDR_NONE for text that is not a dotted address
char* inet_ntoa(IN_ADDR address);    // the library's buffer, per thread
// Beyond Windows Sockets 1.1, the text functions of Windows Sockets 2; they need no
// start-up. inet_pton reads AF_INET text as inet_addr does (so 255.255.255.255 too) into
// an IN_ADDR, and AF_INET6 text (hexadecimal groups, "::" once, a dotted tail) into an
// IN6_ADDR. It returns 1, or 0 for text that is no such address, a scope suffix ("%eth0")
// and brackets included, or -1 with WSAEAFNOSUPPORT for another family (WSAEFAULT for a
// null pointer). inet_ntop writes the address into buffer, IPv6 in its shortest form
// (lower case, the longest run of zero groups as "::", ::ffff:a.b.c.d for a mapped one),
// and returns buffer; null with WSAEAFNOSUPPORT or WSA_INVALID_PARAMETER (no buffer, or
// one without room for the text and its terminator).
int inet_pton(int family, const char* text, void* address);
const char* inet_ntop(int family, const void* address, char* buffer, std::size_t bufferBytes);
int ioctlsocket(SOCKET s, long command, u_long* argument);
int listen(SOCKET s, int backlog);  // SOMAXCONN or more: the system's largest backlog
u_short ntohs(u_short value);
int recv(SOCKET s, char* buffer, int length, int flags);  // re-enables FD_READ
int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
int send(SOCKET s, const char* buffer, int length, int flags);  // would-block arms FD_WRITE
// An extension beside send, with no counterpart in Windows Sockets 1.1: sends up to
// count bytes of the open file fileDescriptor, from offset on, straight from the file to
// the stream socket s, without moving the file's own position. Returns the bytes the
// network took: fewer than count when the socket fills, 0 when offset is at or past the
// end of the file. SOCKET_ERROR with WSAEWOULDBLOCK when nothing can be taken now, which
// arms FD_WRITE as send does; WSAEINVAL for a negative offset or count or a descriptor
// that cannot be sent from; WSAEBADF for one that is not open for reading; the error of
// send when the connection is gone (never SIGPIPE); WSAEOPNOTSUPP for a datagram socket.
int TransmitFileRange(SOCKET s, int fileDescriptor, std::int64_t offset, int count);
int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
int setsockopt(SOCKET s, int level, int option, const char* value, int valueLength);
int shutdown(SOCKET s, int how);
// A stream socket, and every socket accepted from it, reads urgent data inline with the
// stream (SO_OOBINLINE): an urgent byte is an ordinary byte that never stops FD_READ.
// family is AF_INET or AF_INET6 (dual-stack, see AF_INET6); others fail WSAEAFNOSUPPORT.
SOCKET socket(int family, int type, int protocol);
// Counted; each needs a WSACleanup. Versions 1.1 and up are granted, capped at 2.2; the
// result is 0 or the error itself (WSAVERNOTSUPPORTED below 1.1).
int WSAStartup(WORD requestedVersion, WSADATA* data);
// Drops one start-up. Sockets still open stay open (and countable) but, once the count
// is 0, every call on them fails with WSANOTINITIALISED until the next WSAStartup.
int WSACleanup();
int WSAGetLastError();
BOOL WSAIsBlocking();
// Chooses the events of s and the window that receives message for them (wParam: the
// socket; lParam: event | error << 16); a later call replaces the choice, zero events stop
// notifications, and a window is required otherwise (WSAEINVAL). Events whose condition
// already holds are raised at once: waiting data, a waiting connection, a connection that
// can send. An event once raised stays quiet until re-enabled: FD_READ by recv, FD_ACCEPT
// by accept, FD_WRITE by a send that would block; FD_CONNECT comes once per connect
// (FD_WRITE follows on success) and FD_CLOSE once, after the FD_READ of data that came
// with it. A socket made by accept inherits the choice with a fresh enable state. FD_CLOSE
// is raised once for the window and message that are chosen: a choice that names another
// target (an accepted socket leaving its listener's window) raises it there once more, so
// the close reaches whoever owns the socket now.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);
int WSACancelBlockingCall();
module::FARPROC WSASetBlockingHook(module::FARPROC hook);
void WSASetLastError(int error);
int WSAUnhookBlockingHook();

// The module name under which the library is registered, and its registration (done
// once by the runtime at load; tests that swap the module call it again).
inline constexpr const char* kModuleName = "WSOCK32.DLL";
bool RegisterSocketModule();

// Counts for tests and leak checks: outstanding WSAStartup calls and open sockets.
int StartupCount();
int OpenSocketCount();
// How often the message loop woke the library for a watched descriptor, so a test can
// tell a descriptor that keeps waking the loop for readiness already reported.
int NotificationWakeCount();

}  // namespace ondrel::winsock
