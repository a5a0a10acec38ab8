// fuzz/registry_text_fuzz.cpp: the registry file, which a hand edit may have left in any
// state. Parsing never fails, and what it read must survive being stored: saving the
// tree and loading the saved text gives the same tree, and saving that again gives the
// same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/com/registry_tree.h"

namespace {

using namespace ondrel;
using fuzz::Require;

bool IsEmptyKey(const com::RegistryKey& key) { return key.values.empty() && key.subkeys.empty(); }

// Equal names (byte for byte, as stored), values and subkeys.
bool SameKey(const com::RegistryKey& a, const com::RegistryKey& b) {
  if (a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  for (auto x = a.values.begin(), y = b.values.begin(); x != a.values.end(); ++x, ++y) {
    if (x->first != y->first || x->second != y->second) return false;
  }
  for (auto x = a.subkeys.begin(), y = b.subkeys.begin(); x != a.subkeys.end(); ++x, ++y) {
    if (x->first != y->first || !SameKey(*x->second, *y->second)) return false;
  }
  return true;
}

// The roots of both trees compare as SameKey, except that an empty root is the same as
// none: roots are fixed names, and one without keys or values has nothing to store.
bool SameRoots(const com::RegistryKey& a, const com::RegistryKey& b) {
  for (const auto& [name, root] : a.subkeys) {
    const auto other = b.subkeys.find(name);
    if (other == b.subkeys.end()) {
      if (!IsEmptyKey(*root)) return false;
      continue;
    }
    if (other->first != name || !SameKey(*root, *other->second)) return false;
  }
  for (const auto& [name, root] : b.subkeys) {
    if (!a.subkeys.contains(name) && !IsEmptyKey(*root)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const com::RegistryKey loaded = com::ParseRegistry(fuzz::TextOf(data, size));
  const std::string saved = com::SerializeRegistry(loaded);
  Require(saved.starts_with(com::kRegistryHeader), "a saved registry starts with its header");

  const com::RegistryKey reloaded = com::ParseRegistry(saved);
  Require(SameRoots(loaded, reloaded), "loading a saved registry gives the tree that was saved");
  Require(com::SerializeRegistry(reloaded) == saved,
          "saving a reloaded registry gives the same text");

  // Every string survives quoting and unquoting, whatever its bytes.
  const std::string probe(fuzz::TextOf(data, size));
  std::string text = "[HKEY_CLASSES_ROOT\\Probe]\n" + com::QuoteRegistryString(probe) + "=" +
                     com::QuoteRegistryString(probe) + "\n";
  const com::RegistryKey quoted = com::ParseRegistry(text);
  const auto root = quoted.subkeys.find("HKEY_CLASSES_ROOT");
  Require(root != quoted.subkeys.end(), "a quoted value line is read back");
  const auto key = root->second->subkeys.find("Probe");
  Require(key != root->second->subkeys.end(), "a quoted value's key is read back");
  const auto value = key->second->values.find(probe);
  Require(value != key->second->values.end() && value->first == probe && value->second == probe,
          "a quoted name and value read back unchanged");
  return 0;
}
