// platform/com/creation.cpp: creation of objects by class identifier or programmatic
// identifier. Class objects come first from the modules that announced themselves in
// this process, then from the module that the registry names for the class, which is
// loaded and stays loaded for the life of the process (it is never unloaded, not even
// when it says it could be). Names are read from HKEY_CLASSES_ROOT. Safe on any thread:
// the list of modules is guarded, and no lock is held while a module runs.
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/com.h"
#include "ondrel/registry.h"
#include "platform/com/com_ptr.h"
#include "platform/com/text_convert.h"

namespace ondrel::com {
namespace {

// The class-object entries of the modules in the process, in the order they came.
// Never destroyed, so that modules unloaded at exit can still revoke themselves.
struct ModuleList {
  std::mutex mutex;
  std::vector<DllGetClassObjectFunction> entries;
};
ModuleList& Modules() {
  static ModuleList* const list = new ModuleList;
  return *list;
}

// Modules loaded from a registry path, by path, with their entry.
struct LoadedLibraries {
  std::mutex mutex;
  std::map<std::string, DllGetClassObjectFunction> entries;
};
LoadedLibraries& Libraries() {
  static LoadedLibraries* const libraries = new LoadedLibraries;
  return *libraries;
}

std::string GuidText(REFGUID guid) {
  OLECHAR wide[40];
  const int written = StringFromGUID2(guid, wide, 40);
  return written > 0 ? Utf16ToUtf8(std::u16string_view(wide, written - 1)) : std::string();
}

// The default value of HKEY_CLASSES_ROOT\path; nullopt when the key or value is missing.
std::optional<std::string> ReadDefaultValue(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::string> result;
  // Another process may grow the value between the two calls; a few tries settle it.
  for (int attempt = 0; attempt < 4 && !result; ++attempt) {
    DWORD size = 0;
    if (RegQueryValue(key, nullptr, nullptr, &size) != ERROR_SUCCESS) break;
    std::string buffer(size, '\0');
    const LONG status = RegQueryValue(key, nullptr, buffer.data(), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) break;
    buffer.resize(size - 1);
    result = std::move(buffer);
  }
  RegCloseKey(key);
  return result;
}

// A programmatic identifier is one key name; a backslash would reach some other key.
bool IsKeyName(const std::string& name) {
  return !name.empty() && name.find('\\') == std::string::npos;
}

HRESULT ParseClassId(const std::string& text, CLSID* clsid) {
  const std::u16string wide = Utf8ToUtf16(text);
  return CLSIDFromString(wide.c_str(), clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}

HRESULT AskLoadedModules(REFCLSID clsid, REFIID iid, void** object) {
  std::vector<DllGetClassObjectFunction> entries;
  {
    std::lock_guard lock(Modules().mutex);
    entries = Modules().entries;
  }
  for (const DllGetClassObjectFunction entry : entries) {
    const HRESULT hr = entry(clsid, iid, object);
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT LoadModule(const std::string& path, DllGetClassObjectFunction* entry) {
  {
    std::lock_guard lock(Libraries().mutex);
    if (auto it = Libraries().entries.find(path); it != Libraries().entries.end()) {
      *entry = it->second;
      return S_OK;
    }
  }
  // Loading runs the module's constructors, which announce its class objects; no lock
  // of ours is held meanwhile.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return CO_E_DLLNOTFOUND;
  void* symbol = dlsym(library, "DllGetClassObject");
  if (symbol == nullptr) {
    dlclose(library);
    return CO_E_ERRORINDLL;
  }
  *entry = reinterpret_cast<DllGetClassObjectFunction>(symbol);
  std::lock_guard lock(Libraries().mutex);
  Libraries().entries.emplace(path, *entry);
  return S_OK;
}

HRESULT GetClassObjectFromRegistry(REFCLSID clsid, REFIID iid, void** object) {
  const std::optional<std::string> path =
      ReadDefaultValue("CLSID\\" + GuidText(clsid) + "\\InprocServer32");
  if (!path) return REGDB_E_CLASSNOTREG;
  // An empty name would make the loader hand back the program itself.
  if (path->empty()) return CO_E_DLLNOTFOUND;
  DllGetClassObjectFunction entry = nullptr;
  if (const HRESULT hr = LoadModule(*path, &entry); FAILED(hr)) return hr;
  return entry(clsid, iid, object);
}

HRESULT FindClassIdOfName(const std::string& name, CLSID* clsid) {
  if (!IsKeyName(name)) return CO_E_CLASSSTRING;
  // A version-independent name leads through CurVer to the current one, when that one
  // names a class.
  if (const std::optional<std::string> current = ReadDefaultValue(name + "\\CurVer");
      current && IsKeyName(*current)) {
    if (const std::optional<std::string> text = ReadDefaultValue(*current + "\\CLSID")) {
      return ParseClassId(*text, clsid);
    }
  }
  const std::optional<std::string> text = ReadDefaultValue(name + "\\CLSID");
  if (!text) return CO_E_CLASSSTRING;
  return ParseClassId(*text, clsid);
}

}  // namespace
}  // namespace ondrel::com

using namespace ondrel::com;

extern "C" {

HRESULT CoRegisterModuleClassObjects(DllGetClassObjectFunction getClassObject) {
  if (getClassObject == nullptr) return E_POINTER;
  try {
    std::lock_guard lock(Modules().mutex);
    std::vector<DllGetClassObjectFunction>& entries = Modules().entries;
    if (std::find(entries.begin(), entries.end(), getClassObject) != entries.end()) {
      return S_FALSE;
    }
    entries.push_back(getClassObject);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoRevokeModuleClassObjects(DllGetClassObjectFunction getClassObject) {
  std::lock_guard lock(Modules().mutex);
  std::vector<DllGetClassObjectFunction>& entries = Modules().entries;
  const auto it = std::find(entries.begin(), entries.end(), getClassObject);
  if (it == entries.end()) return E_INVALIDARG;
  entries.erase(it);
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*serverInfo*/, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Every server here lives in the process; other contexts find nothing.
  if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  try {
    const HRESULT hr = AskLoadedModules(clsid, iid, object);
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
    return GetClassObjectFromRegistry(clsid, iid, object);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  const HRESULT hr =
      CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(outer, iid, object);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID_NULL;
  if (progId == nullptr) return E_INVALIDARG;
  if (progId[0] == u'{') {
    return CLSIDFromString(progId, clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
  }
  try {
    const HRESULT hr = FindClassIdOfName(Utf16ToUtf8(progId), clsid);
    if (FAILED(hr)) *clsid = GUID_NULL;
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  try {
    const std::optional<std::string> text =
        ReadDefaultValue("CLSID\\" + GuidText(clsid) + "\\ProgID");
    if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
    const std::u16string wide = Utf8ToUtf16(*text);
    auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(wide.begin(), wide.end(), copy);
    copy[wide.size()] = 0;
    *progId = copy;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // extern "C"
