// tests/platform/winsock/module_table_test.cpp: modules by name and their entry points:
// registration, case-blind loading with counted references, export lookup, and the
// socket library's own registration with all of its entry points.
#include <gtest/gtest.h>

#include <iterator>

#include "platform/module/module_table.h"
#include "platform/winsock/winsock.h"

namespace ondrel::winsock::test {
namespace {

void FirstEntry() {}
void SecondEntry() {}

const module::ModuleExport kFakeExports[] = {
    {"First", &FirstEntry},
    {"second", &SecondEntry},
};

constexpr const char* kFakeName = "FAKE.DLL";

class ModuleTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module::RegisterModule(kFakeName, kFakeExports, std::size(kFakeExports))); }
  void TearDown() override {
    // Drop loads a failed test left behind; the handle stays the same while loaded.
    const module::HMODULE handle = module::LoadLibrary(kFakeName);
    for (int i = 0; i < 100 && module::FreeLibrary(handle); ++i) {
    }
    module::UnregisterModule(kFakeName);
  }
};

TEST_F(ModuleTable, LoadsByNameWithoutRegardToCaseAndCountsReferences) {
  const module::HMODULE first = module::LoadLibrary("fake.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(module::LoadLibrary("Fake.Dll"), first) << "the same handle while loaded";
  EXPECT_EQ(module::ModuleLoadCount(kFakeName), 2);

  EXPECT_TRUE(module::FreeLibrary(first));
  EXPECT_EQ(module::ModuleLoadCount(kFakeName), 1);
  EXPECT_NE(module::GetProcAddress(first, "First"), nullptr) << "still loaded once";
  EXPECT_TRUE(module::FreeLibrary(first));
  EXPECT_EQ(module::ModuleLoadCount(kFakeName), 0);

  EXPECT_FALSE(module::FreeLibrary(first)) << "an unloaded handle";
  EXPECT_EQ(module::GetProcAddress(first, "First"), nullptr) << "an unloaded handle has no exports";
}

TEST_F(ModuleTable, FindsExportsByExactName) {
  const module::HMODULE handle = module::LoadLibrary(kFakeName);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(module::GetProcAddress(handle, "First"), &FirstEntry);
  EXPECT_EQ(module::GetProcAddress(handle, "second"), &SecondEntry);
  EXPECT_EQ(module::GetProcAddress(handle, "first"), nullptr) << "export names keep their case";
  EXPECT_EQ(module::GetProcAddress(handle, "Third"), nullptr);
  EXPECT_EQ(module::GetProcAddress(nullptr, "First"), nullptr);
  EXPECT_TRUE(module::FreeLibrary(handle));
}

TEST_F(ModuleTable, RefusesDuplicatesUnknownNamesAndUnregisteringWhileLoaded) {
  EXPECT_FALSE(module::RegisterModule("fake.DLL", kFakeExports, 1)) << "names are case-blind";
  EXPECT_EQ(module::LoadLibrary("NOSUCH.DLL"), nullptr);
  EXPECT_EQ(module::ModuleLoadCount("NOSUCH.DLL"), 0);

  const module::HMODULE handle = module::LoadLibrary(kFakeName);
  EXPECT_FALSE(module::UnregisterModule(kFakeName)) << "still loaded";
  EXPECT_TRUE(module::FreeLibrary(handle));
  EXPECT_TRUE(module::UnregisterModule(kFakeName));
  EXPECT_EQ(module::LoadLibrary(kFakeName), nullptr);
  EXPECT_FALSE(module::UnregisterModule(kFakeName));
}

TEST_F(ModuleTable, AReloadGivesAFreshHandle) {
  const module::HMODULE first = module::LoadLibrary(kFakeName);
  ASSERT_TRUE(module::FreeLibrary(first));
  const module::HMODULE second = module::LoadLibrary(kFakeName);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first) << "a handle of an earlier load names nothing";
  EXPECT_FALSE(module::FreeLibrary(first));
  EXPECT_TRUE(module::FreeLibrary(second));
}

// Every name the socket object looks up, in its order.
constexpr const char* kSocketEntryNames[] = {
    "accept", "bind", "closesocket", "connect", "gethostbyaddr", "gethostbyname", "gethostname",
    "getpeername", "getsockname", "getsockopt", "htonl", "htons", "inet_addr", "inet_ntoa",
    "ioctlsocket", "listen", "ntohs", "recv", "recvfrom", "send", "sendto", "setsockopt",
    "shutdown", "socket", "WSAStartup", "WSACleanup", "WSAGetLastError", "WSAIsBlocking",
    "WSAAsyncSelect", "WSACancelBlockingCall", "WSASetBlockingHook", "WSASetLastError",
    "WSAUnhookBlockingHook",
};
static_assert(std::size(kSocketEntryNames) == 33);

TEST(SocketModule, IsRegisteredAtLoadWithEveryEntryPoint) {
  const module::HMODULE handle = module::LoadLibrary("wsock32.dll");
  ASSERT_NE(handle, nullptr);
  for (const char* name : kSocketEntryNames) {
    SCOPED_TRACE(name);
    EXPECT_NE(module::GetProcAddress(handle, name), nullptr);
  }
  // The entries are the library's own functions, extensions included.
  EXPECT_EQ(module::GetProcAddress(handle, "inet_addr"), reinterpret_cast<module::FARPROC>(&inet_addr));
  EXPECT_EQ(module::GetProcAddress(handle, "TransmitFileRange"),
            reinterpret_cast<module::FARPROC>(&TransmitFileRange));
  const auto viaModule = reinterpret_cast<u_short (*)(u_short)>(module::GetProcAddress(handle, "htons"));
  EXPECT_EQ(viaModule(0x1234), htons(0x1234));
  EXPECT_TRUE(module::FreeLibrary(handle));
  EXPECT_EQ(module::ModuleLoadCount(kModuleName), 0);
}

// Puts the real socket module back however the test ended.
struct SocketModuleRestorer {
  ~SocketModuleRestorer() {
    const module::HMODULE handle = module::LoadLibrary(kModuleName);
    const bool isReal = handle != nullptr &&
                        module::GetProcAddress(handle, "send") == reinterpret_cast<module::FARPROC>(&send);
    if (isReal) {
      module::FreeLibrary(handle);
      return;
    }
    for (int i = 0; i < 100 && module::FreeLibrary(handle); ++i) {
    }
    module::UnregisterModule(kModuleName);
    RegisterSocketModule();
  }
};

TEST(SocketModule, CanBeSwappedForAFakeAndRestored) {
  const SocketModuleRestorer restorer;
  // A stand-in missing a required entry ("send"), as a test of a caller's binding would use.
  static const module::ModuleExport kIncomplete[] = {{"accept", &FirstEntry}, {"recv", &SecondEntry}};
  ASSERT_TRUE(module::UnregisterModule(kModuleName));
  ASSERT_TRUE(module::RegisterModule(kModuleName, kIncomplete, std::size(kIncomplete)));
  module::HMODULE handle = module::LoadLibrary(kModuleName);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(module::GetProcAddress(handle, "send"), nullptr);
  EXPECT_EQ(module::GetProcAddress(handle, "recv"), &SecondEntry);
  EXPECT_TRUE(module::FreeLibrary(handle));

  ASSERT_TRUE(module::UnregisterModule(kModuleName));
  EXPECT_EQ(module::LoadLibrary(kModuleName), nullptr) << "nothing registered under the name";
  ASSERT_TRUE(RegisterSocketModule());
  EXPECT_FALSE(RegisterSocketModule()) << "already registered";
  handle = module::LoadLibrary(kModuleName);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(module::GetProcAddress(handle, "send"), reinterpret_cast<module::FARPROC>(&send));
  EXPECT_TRUE(module::FreeLibrary(handle));
}

}  // namespace
}  // namespace ondrel::winsock::test
