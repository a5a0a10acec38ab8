// tests/automation/module_registration_test.cpp: what registering the built module leaves
// in a registry of its own, class by class against the table of the five classes; a
// second registration; a registration that cannot write, at once or halfway; the module
// held by a host that keeps the user object of a connection that has ended; and the
// version the module's file carries, read by ondrel-regsvr --version, also from damaged
// copies. Needs build/lib/libondrel.so and build/bin/ondrel-regsvr (ONDREL_BUILD_DIR).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/com.h"
#include "ondrel/ondrel.h"
#include "ondrel/registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module_file.h"
#include "tests/automation/own_registry_fixture.h"
#include "tests/automation/server_host_support.h"
#include "tests/support/pump_until.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using ondrel::com::ComPtr;
using ondrel::test::ProgramResult;

using ondrel::test::BuildDirectory;
using ondrel::test::GuidText;
using ondrel::test::KeyExists;
using ondrel::test::kProgramTimeoutMs;
using ondrel::test::ModulePath;
using ondrel::test::Query;
using ondrel::test::RegSvrPath;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One row of the class table, in registration order.
struct ClassRow {
  const CLSID* clsid;
  const char* progId;
  const char* versionIndependentProgId;
  const char* description;
  const char* threadingModel;
  bool isMarked;  // CurVer, Programmable and TypeLib
};

const ClassRow kClassTable[] = {
    {&CLSID_CFtpServer, "Kestova.OndrelObj.1", "Kestova.OndrelObj",
     "Kestova Internet Ondrel Object", "Apartment", true},
    {&CLSID_CFtpUser, "Kestova.OndrelUser.1", "Kestova.OndrelUser", "OndrelUser Class", "Apartment",
     true},
    {&CLSID_CUsers, "Kestova.OndrelUsers.1", "Kestova.OndrelUsers", "Users Class", "Apartment",
     true},
    {&CLSID_VirtualFolders, "Kestova.VirtualFolders.1", "Kestova.VirtualFolders",
     "VirtualFolders Class", "both", false},
    {&CLSID_VirtualFolder, "Kestova.VirtualFolder.1", "Kestova.VirtualFolder",
     "VirtualFolder Class", "both", false},
};

std::string ClassKey(const ClassRow& row) { return "CLSID\\" + GuidText(*row.clsid); }

// Whether anything of the class is in the store.
bool HasAnyEntry(const ClassRow& row) {
  return KeyExists(row.progId) || KeyExists(row.versionIndependentProgId) ||
         KeyExists(ClassKey(row));
}

// A registry of its own in a fresh XDG_DATA_HOME, shared with the programs it runs.
class RegistrationTest : public ondrel::test::OwnRegistryTest {
 protected:
  RegistrationTest() : OwnRegistryTest("ondrel-registration") {}

  // ondrel-regsvr with a limit on the size of any file it writes, the signal of an
  // overlong write ignored, so that the write fails instead.
  ProgramResult RegSvrWithFileLimit(std::uint64_t blocks) {
    return ondrel::test::RunProgram(
        {"/bin/sh", "-c", "ulimit -f \"$1\" && trap '' XFSZ && exec \"$0\" \"$2\"", RegSvrPath(),
         std::to_string(blocks), ModulePath()},
        {"XDG_DATA_HOME=" + dataHome_.string()}, kProgramTimeoutMs);
  }
};

TEST_F(RegistrationTest, EveryClassIsRegisteredAsTheClassTableSays) {
  Register();
  const std::string module = ModulePath();
  const std::string libid = GuidText(LIBID_KestovaFtpServer);
  for (const ClassRow& row : kClassTable) {
    SCOPED_TRACE(row.progId);
    const std::string clsid = GuidText(*row.clsid);
    const std::string classKey = ClassKey(row);
    const std::string current = row.progId;
    const std::string independent = row.versionIndependentProgId;

    EXPECT_EQ(Query(current), row.description);
    EXPECT_EQ(Query(current + "\\CLSID"), clsid);
    EXPECT_FALSE(KeyExists(current + "\\CurVer"));
    EXPECT_EQ(Query(independent), row.description);
    EXPECT_EQ(Query(independent + "\\CLSID"), clsid);
    EXPECT_EQ(Query(classKey), row.description);
    EXPECT_EQ(Query(classKey + "\\ProgID"), current);
    EXPECT_EQ(Query(classKey + "\\VersionIndependentProgID"), independent);
    EXPECT_EQ(Query(classKey + "\\InprocServer32"), module);
    EXPECT_EQ(Query(classKey + "\\InprocServer32", "ThreadingModel"), row.threadingModel);

    EXPECT_EQ(Query(independent + "\\CurVer"),
              row.isMarked ? std::optional<std::string>(current) : std::nullopt);
    EXPECT_EQ(KeyExists(classKey + "\\Programmable"), row.isMarked);
    EXPECT_EQ(Query(classKey + "\\TypeLib"),
              row.isMarked ? std::optional<std::string>(libid) : std::nullopt);

    // The runtime finds the class by either name, and names it by the current one.
    for (const char* name : {row.progId, row.versionIndependentProgId}) {
      CLSID found{};
      const std::u16string wide(name, name + std::strlen(name));
      EXPECT_EQ(CLSIDFromProgID(wide.c_str(), &found), S_OK) << name;
      EXPECT_EQ(found, *row.clsid) << name;
    }
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(*row.clsid, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), std::u16string(current.begin(), current.end()));
    CoTaskMemFree(progId);
  }
}

TEST_F(RegistrationTest, VersionIndependentNameGoesThroughCurVer) {
  Register();
  // Point the current name elsewhere: the version-independent one follows it there.
  const CLSID elsewhere = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, "Kestova.OndrelObj.1\\CLSID", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, nullptr, GuidText(elsewhere).c_str()), ERROR_SUCCESS);
  RegCloseKey(key);
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(u"Kestova.OndrelObj", &found), S_OK);
  EXPECT_EQ(found, elsewhere);
  // A class without CurVer keeps its own CLSID subkey.
  ASSERT_EQ(CLSIDFromProgID(u"Kestova.VirtualFolders", &found), S_OK);
  EXPECT_EQ(found, CLSID_VirtualFolders);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesTheSameStore) {
  Register();
  const std::string once = ReadFile(StorePath());
  ASSERT_FALSE(once.empty());
  Register();
  EXPECT_EQ(ReadFile(StorePath()), once);
  // Through an unregistration and back, too.
  const ProgramResult removed = RegSvr({"-u", "-s", ModulePath()});
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  Register();
  EXPECT_EQ(ReadFile(StorePath()), once);
}

TEST_F(RegistrationTest, ARegistryThatCannotBeWrittenFailsWithItsCode) {
  // The store's folder is taken by a file: no process, the superuser's included, can
  // create the store there.
  WriteFile(dataHome_ / "ondrel", "not a folder");
  const ProgramResult result = RegSvr({ModulePath()});
  ASSERT_TRUE(result.hasExited);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("DllRegisterServer"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("0x80070005"), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(dataHome_ / "ondrel"), "not a folder");
}

TEST_F(RegistrationTest, AFailureHalfwayStopsRegisteringAndKeepsWhatWasWritten) {
  Register();
  const std::uintmax_t fullBytes = fs::file_size(StorePath());
  fs::remove(StorePath());

  // Room for about a third of the store (in blocks of 512 bytes): registering runs out of
  // it among the classes, well before the interfaces that follow them.
  const ProgramResult result = RegSvrWithFileLimit(std::max<std::uintmax_t>(1, fullBytes / 1536));
  ASSERT_TRUE(result.hasExited) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find("0x80070005"), std::string::npos) << result.output;

  // What was written stays, in registration order: the classes with entries come first,
  // and nothing follows the one that failed.
  ASSERT_TRUE(HasAnyEntry(kClassTable[0]));
  EXPECT_EQ(Query("Kestova.OndrelObj.1"), "Kestova Internet Ondrel Object");
  std::size_t registered = 0;
  while (registered < std::size(kClassTable) && HasAnyEntry(kClassTable[registered])) ++registered;
  EXPECT_LT(registered, std::size(kClassTable));
  for (std::size_t i = registered; i < std::size(kClassTable); ++i) {
    EXPECT_FALSE(HasAnyEntry(kClassTable[i])) << kClassTable[i].progId;
  }
  EXPECT_FALSE(KeyExists("TypeLib\\" + GuidText(LIBID_KestovaFtpServer)));

  // With room again, registering completes over what the failure left.
  Register();
  EXPECT_EQ(fs::file_size(StorePath()), fullBytes);
}

TEST_F(RegistrationTest, UserObjectOfAnEndedConnectionKeepsTheModuleInUse) {
  Register();
  std::string root = (dataHome_ / "root").string();
  fs::create_directories(root);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kestova.OndrelObj", &clsid), S_OK);
  ComPtr<IOndrelObj> server;
  ASSERT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOndrelObj, server.PutVoid()),
      S_OK);
  ASSERT_EQ(ondrel::com::ModuleFileName(*reinterpret_cast<void* const*>(server.Get())),
            ModulePath());
  const std::uint16_t port = ondrel::test::StartOnFreePort(server.Get());
  ASSERT_NE(port, 0);

  ComPtr<IFtpUser> user;
  ComPtr<IUsers> users;
  {
    ondrel::test::LineClient client(port);
    ASSERT_TRUE(client.IsOpen());
    ASSERT_EQ(client.ReadLine().substr(0, 4), "220 ");
    VARIANT usersValue;
    ASSERT_EQ(server->get_Users(&usersValue), S_OK);
    ASSERT_EQ(usersValue.vt, VT_DISPATCH);
    ASSERT_EQ(usersValue.pdispVal->QueryInterface(IID_IUsers, users.PutVoid()), S_OK);
    VariantClear(&usersValue);
    VARIANT index;
    index.vt = VT_I2;
    index.iVal = 0;
    VARIANT item;
    VariantInit(&item);
    ASSERT_EQ(users->get_Item(index, &item), S_OK);
    ASSERT_EQ(item.vt, VT_DISPATCH);
    ASSERT_EQ(item.pdispVal->QueryInterface(IID_IFtpUser, user.PutVoid()), S_OK);
    VariantClear(&item);
    EXPECT_EQ(client.Command("QUIT").substr(0, 4), "221 ");
    ASSERT_TRUE(client.WaitForClose());
  }
  SHORT count = -1;
  ASSERT_TRUE(PumpUntil([&] { return SUCCEEDED(users->get_Count(&count)) && count == 0; },
                        ondrel::test::kWaitMs));
  // The user object is the module's own, made through the runtime by its class.
  EXPECT_EQ(ondrel::com::ModuleFileName(*reinterpret_cast<void* const*>(user.Get())), ModulePath());
  ASSERT_EQ(server->Stop(), S_OK);
  server.Reset();
  users.Reset();

  void* library = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // only the ended connection's user is left
  LONG bytesSent = -1;
  EXPECT_EQ(user->get_BytesSent(&bytesSent), S_OK);  // and it still answers
  user.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
  dlclose(library);
}

// The offset of the module's version note (its 12-byte header) in the file's bytes.
std::size_t VersionNoteOffset(const std::string& bytes) {
  const char header[] = {7, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 'O', 'n', 'd', 'r', 'e', 'l', 0, 0};
  return bytes.find(std::string(header, sizeof header));
}

TEST_F(RegistrationTest, RegSvrPrintsTheVersionTheModuleFileCarries) {
  const ProgramResult result = RegSvr({"--version", ModulePath()});
  ASSERT_TRUE(result.hasExited);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "1.00.027\n");
  EXPECT_FALSE(fs::exists(StorePath()));  // reading the version registers nothing
}

TEST_F(RegistrationTest, RegSvrRefusesTheVersionOfFilesWithoutAGoodNote) {
  const std::string module = ReadFile(ModulePath());
  const std::size_t note = VersionNoteOffset(module);
  ASSERT_NE(note, std::string::npos);
  auto patched = [&](std::size_t offset, std::uint32_t word) {
    std::string copy = module;
    std::memcpy(copy.data() + offset, &word, sizeof word);
    return copy;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case kCases[] = {
      {"text file", "not a module\n", "not an ELF file"},
      {"empty file", "", "cannot be read"},
      {"cut in its header", module.substr(0, 40), "section headers"},
      {"cut before its section headers", module.substr(0, module.size() / 2), "section headers"},
      {"descriptor past the section", patched(note + 4, 0x7FFFFFF0u), "damaged"},
      {"owner past the section", patched(note, 0xFFFFFFFFu), "damaged"},
      {"descriptor without terminator", patched(note + 4, 8), "damaged"},
      {"note of another type", patched(note + 8, 2), "no version note"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dataHome_ / "copy.so";
    WriteFile(copy, c.bytes);
    const ProgramResult result = RegSvr({"--version", copy.string()});
    ASSERT_TRUE(result.hasExited);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
  }
  const ProgramResult runtime =
      RegSvr({"--version", BuildDirectory() + "/lib/libondrel-runtime.so"});
  EXPECT_EQ(runtime.exitCode, 1) << runtime.output;
  EXPECT_NE(runtime.output.find("no version note"), std::string::npos) << runtime.output;
  const ProgramResult usage = RegSvr({"--version", "-u", ModulePath()});
  EXPECT_EQ(usage.exitCode, 2) << usage.output;
}

}  // namespace
