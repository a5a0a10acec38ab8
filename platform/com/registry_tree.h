// platform/com/registry_tree.h: the registry's keys in memory and their text form. A
// tree of keys whose names and value names match without regard to ASCII case, and the
// .reg-style text it is stored as: a header line, one [path] section per key, @= for
// the default value and "name"= for the others, saved and loaded without loss. Files and
// handles are registry.cpp's.
// Plain data: no locking, no I/O.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::com {

// Orders names by their ASCII-lower-cased bytes, so "CLSID" and "clsid" are one name.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

bool EqualNoCase(std::string_view a, std::string_view b);

struct RegistryKey {
  std::map<std::string, std::string, NoCaseLess> values;  // "" is the default value
  std::map<std::string, std::unique_ptr<RegistryKey>, NoCaseLess> subkeys;
};

// A key's place: the root's name ("HKEY_CLASSES_ROOT") and the names below it.
using RegistryPath = std::vector<std::string>;

// The key at path below top, or null.
RegistryKey* FindRegistryKey(RegistryKey& top, const RegistryPath& path);
// The key at path below top, created with every missing key on the way. *created tells
// whether any key was new.
RegistryKey& CreateRegistryKey(RegistryKey& top, const RegistryPath& path, bool* created);

// True when a and b hold the same keys and values under the same names, compared byte
// for byte (case included).
bool SameRegistryTree(const RegistryKey& a, const RegistryKey& b);

// The first line of a stored registry.
inline constexpr std::string_view kRegistryHeader = "Windows Registry Editor Version 5.00";

// The text of every key below top (top's own values are not written: top holds roots).
// A key gets its section even when it is empty, so that empty keys persist; a root only
// when it holds something. In a section's path, bytes a name cannot show as they are
// (control bytes, a backslash, a "-" at the start of the path) are written as \\xHH.
std::string SerializeRegistry(const RegistryKey& top);
// Reads what SerializeRegistry wrote, or earlier versions of it. Lines it does not
// understand (comments, values of other types, deletions) are skipped, so a hand-edited
// file loses only those lines; roots that end up holding nothing are dropped. The two are
// exact inverses: ParseRegistry(SerializeRegistry(t)) is t for every tree t with no values
// in top, no empty root and no empty name, and every tree ParseRegistry gives is one.
RegistryKey ParseRegistry(std::string_view text);

// A value or name in double quotes: \ and " escaped, LF, CR and TAB as \n, \r and \t,
// other control bytes as \xHH, every other byte (UTF-8 included) as it is.
std::string QuoteRegistryString(std::string_view text);

}  // namespace ondrel::com
