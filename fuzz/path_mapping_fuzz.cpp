// fuzz/path_mapping_fuzz.cpp: client paths against the mapping's confinement. The input
// is lines: the root, the current directory, the client's argument, then virtual folders
// as name, source and destination lines. Whatever the client writes, the composed path
// and the virtual-folder walk stay below the root and hold no ".." the file system would
// follow; folders whose destination lies below the root keep the result there too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/path_mapping.h"
#include "fs/path_text.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ondrel;
using fuzz::Require;

constexpr std::size_t kMaxFolders = 4;

// The root as the mapping prefixes it: read the POSIX way, one trailing slash removed.
std::string RootPrefix(std::string_view rootDirectory) {
  std::string root = fs::ReadHostPath(rootDirectory);
  fs::DropOneTrailingSlash(root);
  return root;
}

// Whether any component of path is "..": as the file system reads it, or, for a path
// that a walk reads again (isWalked), also after the walk's unquoting.
bool HasParentStep(std::string_view path, bool isWalked) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == ".." || (isWalked && fs::Unquoted(component) == "..")) return true;
    start = end + 1;
  }
  return false;
}

// Whether path is the root itself or lies below it.
bool IsBelowRoot(std::string_view root, std::string_view path) {
  if (!path.starts_with(root)) return false;
  const std::string_view rest = path.substr(root.size());
  if (root.empty()) return rest.starts_with('/');
  return rest.empty() || rest.starts_with('/');
}

// A destination the host would give for a folder below the root: relative, without
// a drive, a leading separator or a ".." of its own.
bool IsDestinationBelowRoot(std::string_view destination) {
  if (destination.empty() || fs::HasDrive(destination) || fs::IsClientSeparator(destination[0])) {
    return false;
  }
  std::string slashed(destination);
  fs::ToSlashes(slashed);
  return !HasParentStep(slashed, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> fields =
      fuzz::SplitFields(fuzz::TextOf(data, size), '\n', 3 + 3 * kMaxFolders);
  const std::string_view rootDirectory = fuzz::FieldOr(fields, 0);
  const std::string_view currentDirectory = fuzz::FieldOr(fields, 1);
  const std::string_view argumentText = fuzz::FieldOr(fields, 2);
  // A host root with a ".." of its own is the host's choice; confinement is about the client.
  const std::string root = RootPrefix(rootDirectory);
  if (HasParentStep(root, false)) return 0;

  std::vector<fs::VirtualFolderPaths> folders;
  bool areDestinationsBelowRoot = true;
  for (std::size_t i = 3; i + 2 < fields.size() && folders.size() < kMaxFolders; i += 3) {
    folders.push_back(
        {std::string(fields[i]), std::string(fields[i + 1]), std::string(fields[i + 2])});
    areDestinationsBelowRoot = areDestinationsBelowRoot && IsDestinationBelowRoot(fields[i + 2]);
  }

  const std::optional<std::string_view> argument =
      fields.size() > 2 ? std::optional<std::string_view>(argumentText) : std::nullopt;
  const std::optional<std::string> composed =
      fs::ComposeLocalPath(rootDirectory, currentDirectory, argument);
  if (!composed.has_value()) return 0;
  Require(composed->size() <= fs::kMaxLocalPathBytes, "a composed path is bounded");
  Require(IsBelowRoot(root, *composed) || (root.empty() && *composed == "/"),
          "a composed path stays below the root");
  const std::string_view below = std::string_view(*composed).substr(root.size());
  Require(!HasParentStep(below, true), "a composed path holds no \"..\" below the root");
  Require(below.find('\\') == std::string_view::npos, "a composed path has only slashes");
  Require(fs::ClientPathOf(rootDirectory, *composed) == below,
          "the client path is the composed path below the root");

  const std::optional<std::string> plain = fs::ResolveVirtualFolders(rootDirectory, {}, *composed);
  Require(plain.has_value(), "a composed path resolves without folders");
  Require(IsBelowRoot(root, *plain) || (root.empty() && *plain == "/"),
          "a path without folders resolves below the root");
  Require(!HasParentStep(std::string_view(*plain).substr(root.size()), false),
          "a path without folders resolves without \"..\"");

  const std::optional<std::string> resolved =
      fs::ResolveVirtualFolders(rootDirectory, folders, *composed);
  if (!resolved.has_value()) return 0;
  Require(resolved->size() <= fs::kMaxLocalPathBytes, "a resolved path is bounded");
  if (areDestinationsBelowRoot) {
    Require(IsBelowRoot(root, *resolved) || (root.empty() && *resolved == "/"),
            "folders below the root keep the path below the root");
    Require(!HasParentStep(std::string_view(*resolved).substr(root.size()), false),
            "folders below the root add no \"..\"");
  }
  return 0;
}
