// fuzz/link_file_fuzz.cpp: the bytes of a shell link file, which anyone allowed to upload
// can place in a served folder. The reader must stay inside the bytes (AddressSanitizer
// watches every read) and what it hands on must be a path the mapping can take: absolute,
// slash-separated, without a zero byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/shelllink/link_file_reader.h"

namespace {

using namespace ondrel;
using fuzz::Require;

void CheckLocalPath(std::string_view windowsPath) {
  const std::optional<std::string> local = shelllink::LocalPathFromWindows(windowsPath);
  if (!local.has_value()) return;
  Require(local->starts_with('/'), "a local path is absolute");
  Require(local->find('\\') == std::string::npos, "a local path has only slashes");
  Require(local->find('\0') == std::string::npos, "a local path holds no zero byte");
  Require(local->size() <= windowsPath.size(), "a local path is no longer than its source");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::string> windowsPath =
      shelllink::ReadLinkFilePath(std::span<const unsigned char>(data, size));
  if (windowsPath.has_value()) CheckLocalPath(*windowsPath);
  // The path rule on its own, over any text.
  CheckLocalPath(fuzz::TextOf(data, size));
  return 0;
}
