// platform/winsock/socket_module.cpp: the export table of the socket library and its
// registration as the module "WSOCK32.DLL". The runtime registers it while it loads (a
// static initialiser below); the module table is made on first use, so the order in which
// static initialisers run does not matter. Tests that swap the module call
// RegisterSocketModule again to put it back.
#include "platform/winsock/winsock.h"

#include <iterator>

namespace ondrel::winsock {
namespace {

template <typename Function>
module::FARPROC Entry(Function* function) {
  return reinterpret_cast<module::FARPROC>(function);
}

// The entry points in the order in which the socket object looks them up.
const module::ModuleExport kSocketExports[] = {
    {"accept", Entry(&accept)},
    {"bind", Entry(&bind)},
    {"closesocket", Entry(&closesocket)},
    {"connect", Entry(&connect)},
    {"gethostbyaddr", Entry(&gethostbyaddr)},
    {"gethostbyname", Entry(&gethostbyname)},
    {"gethostname", Entry(&gethostname)},
    {"getpeername", Entry(&getpeername)},
    {"getsockname", Entry(&getsockname)},
    {"getsockopt", Entry(&getsockopt)},
    {"htonl", Entry(&htonl)},
    {"htons", Entry(&htons)},
    {"inet_addr", Entry(&inet_addr)},
    {"inet_ntoa", Entry(&inet_ntoa)},
    {"ioctlsocket", Entry(&ioctlsocket)},
    {"listen", Entry(&listen)},
    {"ntohs", Entry(&ntohs)},
    {"recv", Entry(&recv)},
    {"recvfrom", Entry(&recvfrom)},
    {"send", Entry(&send)},
    {"sendto", Entry(&sendto)},
    {"setsockopt", Entry(&setsockopt)},
    {"shutdown", Entry(&shutdown)},
    {"socket", Entry(&socket)},
    {"WSAStartup", Entry(&WSAStartup)},
    {"WSACleanup", Entry(&WSACleanup)},
    {"WSAGetLastError", Entry(&WSAGetLastError)},
    {"WSAIsBlocking", Entry(&WSAIsBlocking)},
    {"WSAAsyncSelect", Entry(&WSAAsyncSelect)},
    {"WSACancelBlockingCall", Entry(&WSACancelBlockingCall)},
    {"WSASetBlockingHook", Entry(&WSASetBlockingHook)},
    {"WSASetLastError", Entry(&WSASetLastError)},
    {"WSAUnhookBlockingHook", Entry(&WSAUnhookBlockingHook)},
    // Extensions and the text functions of Windows Sockets 2, looked up by those callers
    // that use them.
    {"TransmitFileRange", Entry(&TransmitFileRange)},
    {"inet_pton", Entry(&inet_pton)},
    {"inet_ntop", Entry(&inet_ntop)},
};

// Registers the module when the runtime is loaded.
const bool kIsRegisteredAtLoad = RegisterSocketModule();

}  // namespace

bool RegisterSocketModule() {
  return module::RegisterModule(kModuleName, kSocketExports, std::size(kSocketExports));
}

}  // namespace ondrel::winsock
