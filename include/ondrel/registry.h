// ondrel/registry.h: the runtime's per-user registry, a store of keys holding string
// values, reached through handles as hosts of component objects know it. Key and value
// names match without regard to ASCII case and keep the case they were created with;
// the value named "" (or null) is the key's default value. Text is UTF-8. The store is a
// text file in the .reg style under $XDG_DATA_HOME/ondrel/registry.reg (else
// ~/.local/share/ondrel/registry.reg), rewritten atomically after every change and read
// again when another process replaced it. Every function is safe to call from any thread.
#pragma once

#include "ondrel/com.h"

using HKEY = struct RegistryKeyTag*;

// The predefined roots. They are always open; closing one does nothing.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});

// Results of the registry functions.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;      // no such key or value
constexpr LONG ERROR_ACCESS_DENIED = 5;       // the store cannot be written; key has subkeys
constexpr LONG ERROR_INVALID_HANDLE = 6;      // not an open key
constexpr LONG ERROR_INVALID_PARAMETER = 87;  // null where a place is needed; bad key name
constexpr LONG ERROR_MORE_DATA = 234;         // the buffer is too small
constexpr LONG ERROR_NO_MORE_ITEMS = 259;     // enumeration index past the end
constexpr LONG ERROR_KEY_DELETED = 1018;      // the open key has been deleted since

extern "C" {

// Opens subKey below key (a backslash-separated path; null or "" names key itself),
// creating every missing key on the way, and returns a new handle in *result.
LONG RegCreateKey(HKEY key, const char* subKey, HKEY* result);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKey(HKEY key, const char* subKey, HKEY* result);
LONG RegCloseKey(HKEY key);

// Sets a value (null or "" names the default value) to the text data.
LONG RegSetValue(HKEY key, const char* valueName, const char* data);
// Copies a value with its terminator into buffer, *size bytes long. *size receives the
// bytes needed, terminator included; ERROR_MORE_DATA when they do not fit (nothing is
// copied). A null buffer only asks for the size.
LONG RegQueryValue(HKEY key, const char* valueName, char* buffer, DWORD* size);
// The name of the index-th subkey (in case-insensitive name order) into a buffer of size
// bytes; ERROR_MORE_DATA when it does not fit, ERROR_NO_MORE_ITEMS past the last.
LONG RegEnumKey(HKEY key, DWORD index, char* name, DWORD size);

LONG RegDeleteValue(HKEY key, const char* valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some). Null or ""
// names key itself; a root cannot be deleted.
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes subKey with everything below it; with null or "" it empties key (its values
// and subkeys) and keeps the key.
LONG RegDeleteTree(HKEY key, const char* subKey);

// Points the store at another file, for tests; null restores the default location.
// Open handles stay valid and name the same paths in the new store.
void OndrelSetRegistryPath(const char* path);

}  // extern "C"
