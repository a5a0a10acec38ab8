// tests/net/socket_library_test.cpp: binding the socket library: one start-up for any
// number of socket objects, release by the last one, loading again afterwards, the
// start-up versions asked for, and modules that lack entry points or will not start.
#include "net/socket_library.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/module/module_table.h"
#include "platform/winsock/winsock.h"
#include "tests/net/socket_test_support.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

using LibraryTest = SocketTest;

// Start-ups are compared with the count found on entry, but the load count and the holder count
// with fixed numbers, so no other object may hold the library when this begins.
TEST_F(LibraryTest, OneStartupForAllHoldersAndLoadingAgainAfterTheLast) {
  const int startups = winsock::StartupCount();
  {
    auto first = std::make_unique<TestSocket>();
    auto second = std::make_unique<TestSocket>();
    EXPECT_TRUE(first->HasLibrary());
    EXPECT_TRUE(second->HasLibrary());
    EXPECT_EQ(winsock::StartupCount(), startups + 1);
    EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 1);
    EXPECT_EQ(SocketLibrary::Process().HolderCount(), 2);

    first.reset();
    EXPECT_EQ(winsock::StartupCount(), startups + 1) << "the second object still holds the library";
    // Creating a socket through the survivor shows that the entry points still work after the
    // first object has let go.
    EXPECT_TRUE(second->CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
    second.reset();
    EXPECT_EQ(winsock::StartupCount(), startups);
    EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 0);
    EXPECT_FALSE(SocketLibrary::Process().IsBound());
  }
  // Nothing is bound at this point, so this object has to load and start the library from scratch.
  // It is destroyed with the test body, before TearDown compares the counts.
  TestSocket third;
  EXPECT_TRUE(third.HasLibrary());
  EXPECT_EQ(winsock::StartupCount(), startups + 1);
  EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 1);
  EXPECT_TRUE(third.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
}

TEST_F(LibraryTest, HoldersOnSeveralThreadsShareOneBinding) {
  // Threads that bind and release at once, each often the first or the last holder, so
  // loading and unloading race with binding; the library is started once per binding
  // and everything is given back at the end.
  const int startups = winsock::StartupCount();
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while earlier threads are still
    // running.
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        StartupBlock block{};
        SocketLibrary& library = SocketLibrary::Process();
        // Release pairs only with a Bind that succeeded, so a failed round is counted and skips
        // it.
        if (!library.Bind(winsock::kModuleName, &block.data)) {
          ++failures[t];
          continue;
        }
        // Checked between Bind and Release, while this thread's own hold must keep the library
        // bound whatever the other threads do.
        if (!library.IsBound() || library.EntryPoints().socket == nullptr) ++failures[t];
        library.Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(SocketLibrary::Process().HolderCount(), 0);
  EXPECT_FALSE(SocketLibrary::Process().IsBound());
  EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 0);
  EXPECT_EQ(winsock::StartupCount(), startups);
}

TEST_F(LibraryTest, NullStartupBlockLeavesTheObjectWithoutLibrary) {
  // Uses CNSocket directly because TestSocket passes a start-up block of its own and could not
  // show the null case.
  CNSocket socket(winsock::kModuleName, nullptr);
  EXPECT_FALSE(socket.HasLibrary());
  EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 0);
  EXPECT_FALSE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
  EXPECT_EQ(LastError(), winsock::WSANOTINITIALISED);
}

// A start-up stand-in: it records the versions asked for and succeeds only for
// acceptedFrom and the versions below it, or never while refuseAll is set.
std::vector<winsock::WORD> askedVersions;
winsock::WORD acceptedFrom = 0x0002;
bool refuseAll = false;

// Orders start-up versions the way the library compares them: major in the low byte.
winsock::WORD Comparable(winsock::WORD version) {
  // Swapping the bytes makes ordinary comparison work: 2.0 is 0x0002 and becomes 0x0200, while 1.1
  // stays 0x0101. Compared unswapped, 2.0 would rank below 1.1.
  return static_cast<winsock::WORD>(((version & 0xff) << 8) | (version >> 8));
}

// A version it accepts is started in the real library as 1.1, its lowest.
int OrderedStartup(winsock::WORD version, winsock::WSADATA* data) {
  // Recorded before the decision, so refused versions appear in the list as well.
  askedVersions.push_back(version);
  // With acceptedFrom at 0x0101, a request for 0x0002 compares 0x0200 with 0x0101 and is refused;
  // the next request, 0x0101, compares equal and passes.
  if (refuseAll || Comparable(version) > Comparable(acceptedFrom)) return winsock::WSAVERNOTSUPPORTED;
  // Going through the real start-up keeps StartupCount meaningful, so the tests can also check
  // that each accepted start is given back.
  return winsock::WSAStartup(0x0101, data);
}

class StartupTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    askedVersions.clear();
    refuseAll = false;
    acceptedFrom = 0x0002;
  }
};

TEST_F(StartupTest, AsksForTwoThenOneOneThenOneZero) {
  struct Case {
    const char* name;
    winsock::WORD acceptedFrom;  // highest version the library accepts
    bool refuseAll;
    // Compared as a whole vector, so the order and the number of requests matter: a repeated or
    // extra request fails the case.
    std::vector<winsock::WORD> expectedAsks;
    bool isBound;
  };
  const Case cases[] = {
      {"2.0 accepted", 0x0002, false, {0x0002}, true},
      {"1.1 accepted", 0x0101, false, {0x0002, 0x0101}, true},
      {"only 1.0 accepted", 0x0001, false, {0x0002, 0x0101, 0x0001}, true},
      {"nothing accepted", 0x0002, true, {0x0002, 0x0101, 0x0001}, false},
  };
  std::vector<module::ModuleExport> exports = SocketExports();
  ReplaceExport(exports, "WSAStartup", reinterpret_cast<module::FARPROC>(&OrderedStartup));
  // Must be declared before the sockets that use it, so that they are destroyed first and the real
  // module returns only after they have released this one.
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  const int startups = winsock::StartupCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings have to be in place before the socket is built, because its constructor already
    // asks for the start-up.
    askedVersions.clear();
    acceptedFrom = c.acceptedFrom;
    refuseAll = c.refuseAll;
    {
      TestSocket socket;
      EXPECT_EQ(askedVersions, c.expectedAsks);
      EXPECT_EQ(socket.HasLibrary(), c.isBound);
      EXPECT_EQ(winsock::StartupCount(), startups + (c.isBound ? 1 : 0));
      EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), c.isBound ? 1 : 0)
          << "a library that will not start is not kept loaded";
    }
    // The inner block has destroyed the socket, so an accepted start must have been undone here,
    // while a refused one must have left nothing to undo.
    EXPECT_EQ(winsock::StartupCount(), startups);
    EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 0);
  }
}

TEST_F(StartupTest, ObjectThatCouldNotStartDoesNotReleaseTheOthersHold) {
  std::vector<module::ModuleExport> exports = SocketExports();
  ReplaceExport(exports, "WSAStartup", reinterpret_cast<module::FARPROC>(&OrderedStartup));
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  const int startups = winsock::StartupCount();
  {
    TestSocket holder;
    ASSERT_TRUE(holder.HasLibrary());
    // Set only after the holder has started, so it leaves that object alone and turns away the
    // next one, even though the library is already bound.
    refuseAll = true;
    {
      TestSocket refused;
      EXPECT_FALSE(refused.HasLibrary());
      EXPECT_FALSE(refused.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
      EXPECT_EQ(LastError(), winsock::WSANOTINITIALISED);
    }
    // The refused object has been destroyed by now. Had its destructor released a hold it never
    // got, the counts would have dropped and the holder would have lost its library.
    EXPECT_EQ(winsock::StartupCount(), startups + 1);
    EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 1);
    EXPECT_TRUE(holder.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
  }
  EXPECT_EQ(winsock::StartupCount(), startups);
  EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 0);
}

// Every operation of an object without a library fails at once with WSANOTINITIALISED.
void ExpectEveryOperationRefused(TestSocket& socket) {
  TestSocket other;  // also unbound: only the handle is used
  std::string address;
  std::string name;
  winsock::u_short port = 0;
  char bytes[8] = {};
  struct Step {
    const char* name;
    // Returns true when the operation reports failure, which hides the different conventions
    // behind one check: false, -1 or AcceptOutcome::Failed.
    std::function<bool()> fails;
  };
  const Step steps[] = {
      {"Create", [&] { return !socket.Create(0, winsock::SOCK_STREAM, winsock::FD_READ, nullptr); }},
      {"CreateUnbound", [&] { return !socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ); }},
      {"Bind", [&] { return !socket.Bind(0, "127.0.0.1"); }},
      {"SelectEvents", [&] { return !socket.SelectEvents(winsock::FD_READ); }},
      {"Listen", [&] { return !socket.Listen(1); }},
      {"SetNoDelay", [&] { return !socket.SetNoDelay(); }},
      {"SetReuseAddress", [&] { return !socket.SetReuseAddress(); }},
      {"SetReusePort", [&] { return !socket.SetReusePort(); }},
      {"Accept", [&] { return !socket.Accept(other, nullptr, nullptr); }},
      {"AcceptInPlaceIf",
       [&] { return socket.AcceptInPlaceIf([](const std::string&) { return true; }) == AcceptOutcome::Failed; }},
      {"Close", [&] { return !socket.Close(); }},
      {"Connect", [&] { return !socket.Connect("127.0.0.1", 21); }},
      {"Send", [&] { return socket.Send("x", 1, 0) == -1; }},
      {"Receive", [&] { return socket.Receive(bytes, sizeof bytes, 0) == -1; }},
      {"GetPeerName", [&] { return !socket.GetPeerName(address, port); }},
      {"GetSockName", [&] { return !socket.GetSockName(address, port); }},
      {"GetLocalHost", [&] { return !socket.GetLocalHost(name, address); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Cleared before each step, so the code read afterwards must come from this operation and
    // cannot be left over from the one before.
    SetLastError(0);
    EXPECT_TRUE(step.fails());
    EXPECT_EQ(LastError(), winsock::WSANOTINITIALISED);
  }
  // The close arrives as a notification through the message loop, so the test has to pump until it
  // is recorded or the wait runs out.
  socket.RequestClose();
  EXPECT_TRUE(PumpUntil([&] { return socket.HasSeen(Event::Close); }, kWaitMs))
      << "the close request needs no library";
}

TEST_F(LibraryTest, EachMissingRequiredEntryPointLeavesTheLibraryUnbound) {
  const int startups = winsock::StartupCount();
  // SocketExports lists 33 functions and two are skipped, so 31 modules are tried, each lacking
  // exactly one entry point.
  for (const module::ModuleExport& missing : SocketExports()) {
    const std::string name = missing.name;
    // These two are optional; OptionalEntryPointsMayBeMissing covers a module without them.
    if (name == "gethostname" || name == "WSAUnhookBlockingHook") continue;
    SCOPED_TRACE(name);
    std::vector<module::ModuleExport> exports = SocketExports();
    RemoveExport(exports, name.c_str());
    // Lives for one round only: the socket below goes first, then the swap restores the real
    // module before the next round replaces it.
    SocketModuleSwap swap(exports);
    ASSERT_TRUE(swap.IsInstalled());
    TestSocket socket;
    EXPECT_FALSE(socket.HasLibrary());
    EXPECT_FALSE(SocketLibrary::Process().IsBound());
    EXPECT_EQ(module::ModuleLoadCount(winsock::kModuleName), 0) << "the module is released again";
    EXPECT_EQ(winsock::StartupCount(), startups);
    // Done for one missing function only, so the full list of operations runs once and not 31
    // times.
    if (name == "accept") ExpectEveryOperationRefused(socket);
  }
}

TEST_F(LibraryTest, UnknownModuleNameLeavesTheObjectWithoutLibrary) {
  StartupBlock block{};
  // The start-up block is valid, which leaves the module name as the only reason for the failure.
  CNSocket socket("NO-SUCH-MODULE.DLL", &block);
  EXPECT_FALSE(socket.HasLibrary());
  SetLastError(0);
  EXPECT_FALSE(socket.Close());
  EXPECT_EQ(LastError(), winsock::WSANOTINITIALISED);
}

TEST_F(LibraryTest, OptionalEntryPointsMayBeMissing) {
  std::vector<module::ModuleExport> exports = SocketExports();
  RemoveExport(exports, "gethostname");
  RemoveExport(exports, "WSAUnhookBlockingHook");
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  TestSocket socket;
  ASSERT_TRUE(socket.HasLibrary());
  EXPECT_TRUE(socket.Create(0, winsock::SOCK_STREAM, winsock::FD_READ, "127.0.0.1"));
  // A marker value, so the last check can tell that the failed call did not write to the name.
  std::string name = "unchanged";
  std::string address = "unchanged";
  EXPECT_FALSE(socket.GetLocalHost(name, address)) << "no host name without gethostname";
  // The library is bound here, so the error differs from the WSANOTINITIALISED of an object
  // without one.
  EXPECT_EQ(LastError(), winsock::WSAEOPNOTSUPP);
  EXPECT_EQ(name, "unchanged");
}

// Receive-buffer size stand-ins.
int reportedReceiveBuffer = 0;
bool failReceiveBufferQuery = false;

// Answers only the receive-buffer query and passes every other option to the real function, so
// sockets otherwise behave as usual.
int ReceiveBufferQuery(winsock::SOCKET s, int level, int option, char* value, int* valueLength) {
  if (level != winsock::SOL_SOCKET || option != winsock::SO_RCVBUF) {
    return winsock::getsockopt(s, level, option, value, valueLength);
  }
  if (failReceiveBufferQuery) {
    winsock::WSASetLastError(winsock::WSAENOPROTOOPT);
    return winsock::SOCKET_ERROR;
  }
  // The caller's buffer is typed as char, so the integer is copied bytewise and not stored through
  // a cast pointer.
  std::memcpy(value, &reportedReceiveBuffer, sizeof reportedReceiveBuffer);
  *valueLength = sizeof reportedReceiveBuffer;
  return 0;
}

// A reported 65536 gives a capacity of 131072. For 0x7fffffff the double would be 4294967294,
// beyond the 32-bit signed maximum of 2147483647, so the fallback applies, as it does for a failed
// query, zero or a negative size.
TEST_F(LibraryTest, ReceiveBufferIsTwiceTheSocketsOrTheFallback) {
  struct Case {
    const char* name;
    bool fails;
    int reported;
    std::int32_t expectedCapacity;
  };
  constexpr Case kCases[] = {
      {"size read", false, 65536, 131072},
      {"size of one byte", false, 1, 2},
      {"size cannot be read", true, 0, kFallbackReceiveBufferBytes},
      {"size zero", false, 0, kFallbackReceiveBufferBytes},
      {"size negative", false, -4096, kFallbackReceiveBufferBytes},
      {"twice the size overflows", false, 0x7fffffff, kFallbackReceiveBufferBytes},
  };
  std::vector<module::ModuleExport> exports = SocketExports();
  ReplaceExport(exports, "getsockopt", reinterpret_cast<module::FARPROC>(&ReceiveBufferQuery));
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set before CreateUnbound, after which the capacity is checked; a new socket per case keeps
    // one result from reaching the next.
    failReceiveBufferQuery = c.fails;
    reportedReceiveBuffer = c.reported;
    TestSocket socket;
    ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
    EXPECT_EQ(socket.RecvCapacity(), c.expectedCapacity);
  }
}

TEST_F(LibraryTest, ReceiveBufferOfTheRealLibraryIsTwiceItsSize) {
  TestSocket socket;
  ASSERT_TRUE(socket.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
  int size = 0;
  int length = sizeof size;
  // Asks the library about the same handle, so the expected value follows whatever default size
  // the system uses.
  ASSERT_EQ(winsock::getsockopt(socket.SocketHandle(), winsock::SOL_SOCKET, winsock::SO_RCVBUF,
                                reinterpret_cast<char*>(&size), &length),
            0);
  EXPECT_EQ(socket.RecvCapacity(), 2 * size);
  EXPECT_EQ(socket.RecvCount(), 0);
}

}  // namespace
}  // namespace ondrel::net::test
