// tests/automation/module_test.cpp: the built component module as hosts meet it: its
// exported names, registration by ondrel-regsvr into a registry in a fresh directory,
// creation by programmatic identifier through that registry (the module is loaded from
// the path registered, not the copy of the code this test links), late-bound calls by
// name, the module's unload answer, and unregistration. Needs build/lib/libondrel.so
// and build/bin/ondrel-regsvr, found through ONDREL_BUILD_DIR.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "ondrel/com.h"
#include "ondrel/ondrel.h"
#include "ondrel/registry.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module_file.h"
#include "tests/automation/own_registry_fixture.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using ondrel::com::BString;
using ondrel::com::ComPtr;

using ondrel::test::BuildDirectory;
using ondrel::test::GuidText;
using ondrel::test::KeyExists;
using ondrel::test::ModulePath;
using ondrel::test::Query;

// A registry of its own in a fresh XDG_DATA_HOME, shared with the programs it runs.
class ModuleTest : public ondrel::test::OwnRegistryTest {
 protected:
  ModuleTest() : OwnRegistryTest("ondrel-module") {}

  // Registers the module; ondrel-regsvr prints nothing when it succeeds.
  void Register() {
    std::string output;
    ASSERT_NO_FATAL_FAILURE(OwnRegistryTest::Register(&output));
    EXPECT_EQ(output, "");
  }
};

const std::string kFoldersClassKey = "CLSID\\" + GuidText(CLSID_VirtualFolders);
const std::string kLibraryKey = "TypeLib\\" + GuidText(LIBID_KestovaFtpServer) + "\\1.0";

TEST(ModuleExports, AreExactlyTheFourModuleFunctions) {
  const std::string command = "nm -D --defined-only " + BuildDirectory() + "/lib/libondrel.so";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[1024];
  for (int count = 0; count < 100000 && std::fgets(line, sizeof line, pipe) != nullptr; ++count) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(ModuleTest, RegistrationWritesTheClassAndTypeLibraryEntries) {
  Register();
  const std::string module = ModulePath();
  const std::string libid = GuidText(LIBID_KestovaFtpServer);
  struct Row {
    std::string key;
    const char* valueName;
    std::string expected;
  };
  const Row kRows[] = {
      {"Kestova.VirtualFolders", nullptr, "VirtualFolders Class"},
      {"Kestova.VirtualFolders\\CLSID", nullptr, GuidText(CLSID_VirtualFolders)},
      {"Kestova.VirtualFolders.1", nullptr, "VirtualFolders Class"},
      {"Kestova.VirtualFolders.1\\CLSID", nullptr, GuidText(CLSID_VirtualFolders)},
      {kFoldersClassKey, nullptr, "VirtualFolders Class"},
      {kFoldersClassKey + "\\ProgID", nullptr, "Kestova.VirtualFolders.1"},
      {kFoldersClassKey + "\\VersionIndependentProgID", nullptr, "Kestova.VirtualFolders"},
      {kFoldersClassKey + "\\InprocServer32", nullptr, module},
      {kFoldersClassKey + "\\InprocServer32", "ThreadingModel", "both"},
      {"Kestova.VirtualFolder.1\\CLSID", nullptr, GuidText(CLSID_VirtualFolder)},
      {"CLSID\\" + GuidText(CLSID_VirtualFolder) + "\\InprocServer32", "ThreadingModel", "both"},
      {kLibraryKey, nullptr, "Kestova Internet Ondrel COM Object"},
      {kLibraryKey + "\\0\\win32", nullptr, module},
      {kLibraryKey + "\\FLAGS", nullptr, "0"},
      {kLibraryKey + "\\HELPDIR", nullptr, fs::path(module).parent_path().string()},
      {"Interface\\" + GuidText(IID_IVirtualFolders), nullptr, "IVirtualFolders"},
      {"Interface\\" + GuidText(IID_IVirtualFolders) + "\\ProxyStubClsid32", nullptr,
       "{00020424-0000-0000-C000-000000000046}"},
      {"Interface\\" + GuidText(IID_IVirtualFolders) + "\\TypeLib", nullptr, libid},
      {"Interface\\" + GuidText(IID_IVirtualFolders) + "\\TypeLib", "Version", "1.0"},
      {"Interface\\" + GuidText(DIID__IOndrelObjEvents), nullptr, "_IOndrelObjEvents"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.key + (row.valueName ? std::string(" ") + row.valueName : ""));
    EXPECT_EQ(Query(row.key, row.valueName), row.expected);
  }
  // The collection classes register no CurVer, Programmable or TypeLib.
  for (const std::string& absent :
       {std::string("Kestova.VirtualFolders\\CurVer"), kFoldersClassKey + "\\Programmable",
        kFoldersClassKey + "\\TypeLib", std::string("Kestova.VirtualFolder\\CurVer")}) {
    EXPECT_FALSE(KeyExists(absent)) << absent;
  }
}

TEST_F(ModuleTest, RegisteringAgainReplacesAStaleClassKey) {
  Register();
  HKEY stale = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, (kFoldersClassKey + "\\Programmable").c_str(), &stale),
            ERROR_SUCCESS);
  RegCloseKey(stale);
  HKEY unrelated = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "Kestova.Unrelated", &unrelated), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(unrelated, nullptr, "kept"), ERROR_SUCCESS);
  RegCloseKey(unrelated);
  Register();
  EXPECT_FALSE(KeyExists(kFoldersClassKey + "\\Programmable"));
  EXPECT_EQ(Query(kFoldersClassKey + "\\InprocServer32", "ThreadingModel"), "both");
  EXPECT_EQ(Query("Kestova.Unrelated"), "kept");  // nothing else of the store was touched
}

TEST_F(ModuleTest, ProgrammaticIdentifierCreatesFromTheRegisteredModule) {
  Register();
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kestova.VirtualFolders", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VirtualFolders);

  ComPtr<IDispatch> folders;
  ASSERT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, folders.PutVoid()),
      S_OK);
  // The object's code is the loaded module's, not the copy linked into this test.
  const void* functionTable = *reinterpret_cast<void* const*>(folders.Get());
  EXPECT_EQ(ondrel::com::ModuleFileName(functionTable), ModulePath());

  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"Count"),
                      const_cast<LPOLESTR>(u"Item")};
  DISPID ids[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(folders->GetIDsOfNames(IID_NULL, &names[i], 1, LOCALE_USER_DEFAULT, &ids[i]), S_OK);
  }

  BString name = BString::FromUtf8("pub");
  BString source = BString::FromUtf8("/srv/pub");
  VARIANT arguments[3];  // reverse order: DestinationPath, SourcePath, Name
  arguments[0].vt = VT_ERROR;
  arguments[0].scode = DISP_E_PARAMNOTFOUND;
  arguments[1].vt = VT_BSTR;
  arguments[1].bstrVal = source.Get();
  arguments[2].vt = VT_BSTR;
  arguments[2].bstrVal = name.Get();
  DISPPARAMS addParams{arguments, nullptr, 3, 0};
  VARIANT added;
  VariantInit(&added);
  ASSERT_EQ(folders->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &addParams,
                            &added, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(added.vt, VT_DISPATCH);
  VariantClear(&added);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT count;
  VariantInit(&count);
  ASSERT_EQ(folders->Invoke(ids[1], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                            &count, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(count.vt, VT_I2);
  EXPECT_EQ(count.iVal, 1);

  VARIANT index;
  index.vt = VT_I2;
  index.iVal = 0;
  DISPPARAMS itemParams{&index, nullptr, 1, 0};
  VARIANT item;
  VariantInit(&item);
  ASSERT_EQ(folders->Invoke(ids[2], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                            &itemParams, &item, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(item.vt, VT_DISPATCH);
  ComPtr<IVirtualFolder> folder;
  ASSERT_EQ(item.pdispVal->QueryInterface(IID_IVirtualFolder, folder.PutVoid()), S_OK);
  VariantClear(&item);
  BString folderName;
  ASSERT_EQ(folder->get_Name(folderName.Put()), S_OK);
  EXPECT_EQ(folderName.Utf8(), "pub");

  // While the host holds anything of the module, the module stays.
  void* library = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  folders.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the folder is still held
  folder.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_VirtualFolder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.PutVoid()),
            S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  ASSERT_EQ(factory->LockServer(1), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // locked
  ASSERT_EQ(CoGetClassObject(CLSID_VirtualFolder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.PutVoid()),
            S_OK);
  ASSERT_EQ(factory->LockServer(0), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
  dlclose(library);
}

TEST_F(ModuleTest, ModuleAnswersOnlyForItsClasses) {
  Register();
  void* library = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(LIBID_KestovaFtpServer, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(getClassObject(CLSID_VirtualFolders, IID_IClassFactory, nullptr), E_POINTER);

  // Aggregation needs IID_IUnknown from the outer object's side.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_VirtualFolders, IID_IClassFactory, factory.PutVoid()), S_OK);
  IUnknown* outer = factory.Get();  // any object will do as the would-be outer one
  EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);
  factory.Reset();
  dlclose(library);
}

TEST_F(ModuleTest, UnregisteringRemovesTheEntriesAndKeepsClsid) {
  Register();
  ASSERT_TRUE(KeyExists("Kestova.VirtualFolders"));
  ondrel::test::ProgramResult result = RegSvr({"-u", ModulePath()});
  ASSERT_TRUE(result.hasExited);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("DllUnregisterServer"), std::string::npos);

  for (const std::string& gone :
       {std::string("Kestova.VirtualFolders"), std::string("Kestova.VirtualFolders.1"),
        std::string("Kestova.VirtualFolder"), std::string("Kestova.VirtualFolder.1"),
        kFoldersClassKey, "CLSID\\" + GuidText(CLSID_VirtualFolder),
        "TypeLib\\" + GuidText(LIBID_KestovaFtpServer),
        "Interface\\" + GuidText(IID_IVirtualFolders)}) {
    EXPECT_FALSE(KeyExists(gone)) << gone;
  }
  EXPECT_TRUE(KeyExists("CLSID"));
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Kestova.VirtualFolders", &clsid), CO_E_CLASSSTRING);

  // Unregistering what is not registered is no failure.
  result = RegSvr({"-u", "-s", ModulePath()});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(ModuleTest, RegSvrReportsUsageAndLoadFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
  };
  const Case kCases[] = {
      {"no module", {}, 2},
      {"unknown option", {"-x", "libondrel.so"}, 2},
      {"two modules", {"a.so", "b.so"}, 2},
      {"missing file", {(dataHome_ / "missing.so").string()}, 1},
      {"no registration entry", {"-s", BuildDirectory() + "/lib/libondrel-runtime.so"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ondrel::test::ProgramResult result = RegSvr(c.options);
    ASSERT_TRUE(result.hasExited);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  }
  EXPECT_FALSE(fs::exists(dataHome_ / "ondrel" / "registry.reg"));
}

}  // namespace
