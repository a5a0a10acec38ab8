// platform/module/module_table.cpp: the table of named modules behind LoadLibrary,
// GetProcAddress and FreeLibrary. The table is created on first use and never destroyed,
// so registrations made from static initialisers of any library, in any order, and calls
// made while the process exits all find it. A mutex guards it; no call runs foreign code.
#include "platform/module/module_table.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ondrel::module {
namespace {

struct ModuleEntry {
  std::string name;
  const ModuleExport* exports = nullptr;
  std::size_t exportCount = 0;
  int loadCount = 0;
  std::uintptr_t handleValue = 0;  // non-zero while loaded; a fresh value for every load
};

struct ModuleTable {
  std::mutex mutex;
  std::vector<ModuleEntry> entries;
  std::uintptr_t nextHandleValue = 0x10000;
};

ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable;  // deliberately never destroyed
  return *table;
}

bool SameName(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

ModuleEntry* FindByName(ModuleTable& table, const char* name) {
  if (name == nullptr) return nullptr;
  for (ModuleEntry& entry : table.entries) {
    if (SameName(entry.name, name)) return &entry;
  }
  return nullptr;
}

ModuleEntry* FindLoaded(ModuleTable& table, HMODULE module) {
  const auto value = reinterpret_cast<std::uintptr_t>(module);
  if (value == 0) return nullptr;
  for (ModuleEntry& entry : table.entries) {
    if (entry.loadCount > 0 && entry.handleValue == value) return &entry;
  }
  return nullptr;
}

}  // namespace

bool RegisterModule(const char* name, const ModuleExport* exports, std::size_t exportCount) {
  if (name == nullptr || *name == '\0' || (exports == nullptr && exportCount != 0)) return false;
  ModuleTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  if (FindByName(table, name) != nullptr) return false;
  ModuleEntry entry;
  entry.name = name;
  entry.exports = exports;
  entry.exportCount = exportCount;
  table.entries.push_back(std::move(entry));
  return true;
}

bool UnregisterModule(const char* name) {
  if (name == nullptr) return false;
  ModuleTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
    if (!SameName(it->name, name)) continue;
    if (it->loadCount > 0) return false;
    table.entries.erase(it);
    return true;
  }
  return false;
}

HMODULE LoadLibrary(const char* name) {
  ModuleTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  ModuleEntry* entry = FindByName(table, name);
  if (entry == nullptr) return nullptr;
  if (entry->loadCount == 0) {
    entry->handleValue = table.nextHandleValue;
    table.nextHandleValue += 0x1000;
  }
  ++entry->loadCount;
  return reinterpret_cast<HMODULE>(entry->handleValue);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) return nullptr;
  ModuleTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  const ModuleEntry* entry = FindLoaded(table, module);
  if (entry == nullptr) return nullptr;
  // Export names are exact: unlike module names they keep their case.
  for (std::size_t i = 0; i < entry->exportCount; ++i) {
    const ModuleExport& item = entry->exports[i];
    if (item.name != nullptr && std::strcmp(item.name, name) == 0) return item.address;
  }
  return nullptr;
}

bool FreeLibrary(HMODULE module) {
  ModuleTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  ModuleEntry* entry = FindLoaded(table, module);
  if (entry == nullptr) return false;
  if (--entry->loadCount == 0) entry->handleValue = 0;
  return true;
}

int ModuleLoadCount(const char* name) {
  ModuleTable& table = Table();
  const std::lock_guard<std::mutex> lock(table.mutex);
  const ModuleEntry* entry = FindByName(table, name);
  return entry == nullptr ? 0 : entry->loadCount;
}

}  // namespace ondrel::module
