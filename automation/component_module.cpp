// automation/component_module.cpp: the component module's class table, its object count
// and its registration. Registering writes, per class, the two programmatic-identifier
// keys and the class key below CLSID, then the type library's keys, which follow the
// library description in type_library.cpp (its interfaces are the ones registered).
// Each registry write is one atomic update of the store; a failure stops registering.
#include "automation/component_module.h"

#include <string_view>

#include "automation/ftp_server.h"
#include "automation/ftp_user.h"
#include "automation/type_library.h"
#include "automation/users.h"
#include "automation/virtual_folder.h"
#include "automation/virtual_folders.h"
#include "ondrel/ondrel.h"
#include "ondrel/registry.h"
#include "platform/com/module_file.h"
#include "platform/com/text_convert.h"
#include "server/closing_list.h"

namespace ondrel::automation {
namespace {

// Registration order: the server, the user and the users collection, then the folder
// classes. A new class is one more row.
constexpr ComponentClass kClasses[] = {
    {&CLSID_CFtpServer, &CreateFtpServerInstance, "Kestova.OndrelObj.1", "Kestova.OndrelObj",
     "Kestova Internet Ondrel Object", "Apartment", true, true, true},
    {&CLSID_CFtpUser, &CreateFtpUserInstance, "Kestova.OndrelUser.1", "Kestova.OndrelUser",
     "OndrelUser Class", "Apartment", true, true, true},
    {&CLSID_CUsers, &CreateUsersInstance, "Kestova.OndrelUsers.1", "Kestova.OndrelUsers",
     "Users Class", "Apartment", true, true, true},
    {&CLSID_VirtualFolders, &CreateVirtualFoldersInstance, "Kestova.VirtualFolders.1",
     "Kestova.VirtualFolders", "VirtualFolders Class", "both", false, false, false},
    {&CLSID_VirtualFolder, &CreateVirtualFolderInstance, "Kestova.VirtualFolder.1",
     "Kestova.VirtualFolder", "VirtualFolder Class", "both", false, false, false},
};

// The marshalling class of automation interfaces, named for each registered interface.
constexpr const char* kAutomationProxyStub = "{00020424-0000-0000-C000-000000000046}";

constinit com::ModuleCounter moduleCounter;

std::string GuidText(REFGUID guid) {
  OLECHAR wide[40];
  const int written = StringFromGUID2(guid, wide, 40);
  return written > 0 ? com::Utf16ToUtf8(std::u16string_view(wide, written - 1)) : std::string();
}

// A registry result as a status code, the way Windows error numbers become one.
HRESULT FromRegistryStatus(LONG status) {
  if (status == ERROR_SUCCESS) return S_OK;
  return MakeHresult(0x80070000u | (static_cast<std::uint32_t>(status) & 0xFFFFu));
}

// Sets a value of HKEY_CLASSES_ROOT\path (null valueName: the default), creating the key.
HRESULT SetValue(const std::string& path, const char* valueName, const std::string& data) {
  HKEY key = nullptr;
  LONG status = RegCreateKey(HKEY_CLASSES_ROOT, path.c_str(), &key);
  if (status != ERROR_SUCCESS) return FromRegistryStatus(status);
  status = RegSetValue(key, valueName, data.c_str());
  RegCloseKey(key);
  return FromRegistryStatus(status);
}

HRESULT CreateKey(const std::string& path) {
  HKEY key = nullptr;
  const LONG status = RegCreateKey(HKEY_CLASSES_ROOT, path.c_str(), &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return FromRegistryStatus(status);
}

// Deletes a key with everything below it; a missing key is already deleted.
HRESULT DeleteTree(const std::string& path) {
  const LONG status = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistryStatus(status);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ClassKey(const ComponentClass& entry) { return "CLSID\\" + GuidText(*entry.clsid); }

std::string LibraryKey() { return "TypeLib\\" + GuidText(*TypeLibrary().libid); }

std::string LibraryVersion() {
  const com::LibraryDescription& library = TypeLibrary();
  return std::to_string(library.majorVersion) + "." + std::to_string(library.minorVersion);
}

bool IsRegisteredInterface(const com::InterfaceDescription& description) {
  return (description.flags & (com::kInterfaceDual | com::kInterfaceDispatchOnly)) != 0;
}

// Runs the steps in order and stops at the first failure.
template <class... Steps>
HRESULT FirstFailure(Steps&&... steps) {
  HRESULT hr = S_OK;
  (void)((SUCCEEDED(hr = steps())) && ...);
  return hr;
}

HRESULT RegisterProgId(const char* progId, const ComponentClass& entry, const char* curVer) {
  const std::string key = progId;
  HRESULT hr =
      FirstFailure([&] { return SetValue(key, nullptr, entry.description); },
                   [&] { return SetValue(key + "\\CLSID", nullptr, GuidText(*entry.clsid)); });
  if (SUCCEEDED(hr) && curVer != nullptr) hr = SetValue(key + "\\CurVer", nullptr, curVer);
  return hr;
}

HRESULT RegisterClass(const ComponentClass& entry, const std::string& modulePath) {
  const std::string key = ClassKey(entry);
  // A stale class key goes with all it holds, its Programmable key among them.
  HRESULT hr = FirstFailure(
      [&] { return DeleteTree(key); }, [&] { return RegisterProgId(entry.progId, entry, nullptr); },
      [&] {
        return RegisterProgId(entry.versionIndependentProgId, entry,
                              entry.hasCurVer ? entry.progId : nullptr);
      },
      [&] { return SetValue(key, nullptr, entry.description); },
      [&] { return SetValue(key + "\\ProgID", nullptr, entry.progId); },
      [&] {
        return SetValue(key + "\\VersionIndependentProgID", nullptr,
                        entry.versionIndependentProgId);
      },
      [&] { return entry.isProgrammable ? CreateKey(key + "\\Programmable") : S_OK; },
      [&] { return SetValue(key + "\\InprocServer32", nullptr, modulePath); },
      [&] { return SetValue(key + "\\InprocServer32", "ThreadingModel", entry.threadingModel); });
  if (SUCCEEDED(hr) && entry.hasTypeLib) {
    hr = SetValue(key + "\\TypeLib", nullptr, GuidText(*TypeLibrary().libid));
  }
  return hr;
}

HRESULT RegisterInterface(const com::InterfaceDescription& description) {
  const std::string key = "Interface\\" + GuidText(*description.iid);
  return FirstFailure(
      [&] { return SetValue(key, nullptr, description.name); },
      [&] { return SetValue(key + "\\ProxyStubClsid32", nullptr, kAutomationProxyStub); },
      [&] { return SetValue(key + "\\TypeLib", nullptr, GuidText(*TypeLibrary().libid)); },
      [&] { return SetValue(key + "\\TypeLib", "Version", LibraryVersion()); });
}

HRESULT RegisterTypeLibrary(const std::string& modulePath) {
  const std::string key = LibraryKey() + "\\" + LibraryVersion();
  HRESULT hr =
      FirstFailure([&] { return SetValue(key, nullptr, TypeLibrary().helpString); },
                   [&] { return SetValue(key + "\\0\\win32", nullptr, modulePath); },
                   [&] { return SetValue(key + "\\FLAGS", nullptr, "0"); },
                   [&] { return SetValue(key + "\\HELPDIR", nullptr, DirectoryOf(modulePath)); });
  for (const com::InterfaceDescription* description : TypeLibrary().interfaces) {
    if (FAILED(hr)) break;
    if (IsRegisteredInterface(*description)) hr = RegisterInterface(*description);
  }
  return hr;
}

HRESULT UnregisterTypeLibrary() {
  HRESULT first = DeleteTree(LibraryKey() + "\\" + LibraryVersion());
  // The library's own key goes when no other version is left in it.
  const LONG status = RegDeleteKey(HKEY_CLASSES_ROOT, LibraryKey().c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_ACCESS_DENIED &&
      SUCCEEDED(first)) {
    first = FromRegistryStatus(status);
  }
  for (const com::InterfaceDescription* description : TypeLibrary().interfaces) {
    if (!IsRegisteredInterface(*description)) continue;
    const HRESULT hr = DeleteTree("Interface\\" + GuidText(*description->iid));
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

}  // namespace

std::span<const ComponentClass> ComponentClasses() noexcept { return kClasses; }

com::ModuleCounter& ComponentModuleCounter() noexcept { return moduleCounter; }

HRESULT GetComponentClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const ComponentClass& entry : kClasses) {
    if (*entry.clsid == clsid)
      return com::GetClassFactory(moduleCounter, entry.create, iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadComponent() noexcept {
  // Ended connections still waiting for the closing list hold user objects and run the
  // module's code when they are freed: they go first when no dispatch is on the stack,
  // and while any wait, on any thread, the module stays.
  server::ClosingList::Current().FreeWhenIdle();
  if (server::ClosingList::CountInProcess() != 0) return S_FALSE;
  return moduleCounter.CanUnload() ? S_OK : S_FALSE;
}

HRESULT RegisterComponent(const std::string& modulePath) noexcept {
  if (modulePath.empty()) return E_INVALIDARG;
  try {
    for (const ComponentClass& entry : kClasses) {
      if (const HRESULT hr = RegisterClass(entry, modulePath); FAILED(hr)) return hr;
    }
    return RegisterTypeLibrary(modulePath);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterComponent() noexcept {
  try {
    HRESULT first = S_OK;
    for (const ComponentClass& entry : kClasses) {
      // The CLSID key itself stays: other classes live there.
      for (const std::string& key :
           {std::string(entry.progId), std::string(entry.versionIndependentProgId),
            ClassKey(entry)}) {
        const HRESULT hr = DeleteTree(key);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
      }
    }
    const HRESULT hr = UnregisterTypeLibrary();
    return SUCCEEDED(first) ? hr : first;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

std::string ComponentModulePath() { return com::ModuleFileName(&moduleCounter); }

}  // namespace ondrel::automation
