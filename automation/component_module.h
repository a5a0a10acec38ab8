// automation/component_module.h: the state of the component module: the count of its
// live objects and class-object locks, the table of its creatable classes with what is
// registered for each, and the work behind the four module exports (module_exports.cpp
// only forwards to these). Registration writes HKEY_CLASSES_ROOT through the runtime's
// registry. The counts are atomic; registration is meant for one caller at a time.
#pragma once

#include <span>
#include <string>

#include "ondrel/com.h"
#include "platform/com/class_factory.h"
#include "platform/com/object_base.h"

namespace ondrel::automation {

// One creatable class and its registration.
struct ComponentClass {
  const CLSID* clsid;
  com::CreateFunction create;
  const char* progId;                    // the current one, "Kestova.VirtualFolders.1"
  const char* versionIndependentProgId;  // "Kestova.VirtualFolders"
  const char* description;               // the default value of the three keys
  const char* threadingModel;            // "Apartment" or "both"
  bool hasCurVer;                        // the version-independent key names the current one
  bool isProgrammable;                   // an empty Programmable key below the class key
  bool hasTypeLib;                       // a TypeLib key below the class key
};

// The classes in registration order.
std::span<const ComponentClass> ComponentClasses() noexcept;

// The module's count of live objects and locks; every object of the component counts here.
com::ModuleCounter& ComponentModuleCounter() noexcept;

// The class object of one of the classes; CLASS_E_CLASSNOTAVAILABLE for any other class,
// E_POINTER for a null result place.
HRESULT GetComponentClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept;
// S_OK when no object and no lock of the module exists, else S_FALSE. Frees the calling
// thread's ended connections first when no dispatch is on the stack; any connection
// still waiting to be freed, on any thread, keeps the answer S_FALSE.
HRESULT CanUnloadComponent() noexcept;

// Writes the entries of every class, then the type library's, naming modulePath as the
// server; stops at the first failure and returns it (entries already written stay).
HRESULT RegisterComponent(const std::string& modulePath) noexcept;
// Removes what RegisterComponent writes; what is not there is no failure. Goes on past
// a failure and returns the first one.
HRESULT UnregisterComponent() noexcept;

// The full path of the file this code was loaded from.
std::string ComponentModulePath();

}  // namespace ondrel::automation
