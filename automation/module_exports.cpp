// automation/module_exports.cpp: the four functions libondrel.so exports, and the
// module's announcement of its class objects to the runtime while it is loaded, so that
// creation in this process finds them without the registry. The work is in
// component_module.cpp; this file exists only in libondrel.so, never in the static
// libraries the tests link. Every export may be called from any thread.
#include "automation/component_module.h"
#include "ondrel/com.h"

#define ONDREL_MODULE_EXPORT extern "C" [[gnu::visibility("default")]]

ONDREL_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return ondrel::automation::GetComponentClassObject(clsid, iid, object);
}

ONDREL_MODULE_EXPORT HRESULT DllCanUnloadNow() { return ondrel::automation::CanUnloadComponent(); }

ONDREL_MODULE_EXPORT HRESULT DllRegisterServer() {
  try {
    const std::string path = ondrel::automation::ComponentModulePath();
    if (path.empty()) return E_UNEXPECTED;
    return ondrel::automation::RegisterComponent(path);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

ONDREL_MODULE_EXPORT HRESULT DllUnregisterServer() {
  return ondrel::automation::UnregisterComponent();
}

namespace {

// Runs when the loader maps the module and when it unmaps it.
struct ModuleLifetime {
  ModuleLifetime() { CoRegisterModuleClassObjects(&DllGetClassObject); }
  ~ModuleLifetime() { CoRevokeModuleClassObjects(&DllGetClassObject); }
};

ModuleLifetime lifetime;

}  // namespace
