// platform/shelllink/link_file_reader.cpp: a defensive reader of the shell link file format:
// a fixed header with its class identifier and flags, an optional target ID list (skipped by
// its size), then the link info block, whose header holds offsets to the local base path
// and the common path suffix, in 8-bit and, with a long enough header, UTF-16 forms. Every
// field is read through a bounds-checked view, so a truncated or hostile file yields nullopt.
#include "platform/shelllink/link_file_reader.h"

#include <array>
#include <cstdint>

#include "platform/com/text_convert.h"

namespace ondrel::shelllink {

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::array<unsigned char, 16> kShellLinkClassId = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};  // 00021401-0000-0000-C000-000000000046
constexpr std::size_t kClassIdOffset = 4;
constexpr std::size_t kLinkFlagsOffset = 0x14;

// Link flags.
constexpr std::uint32_t kHasLinkTargetIdList = 0x001;  // an ID list follows the header
constexpr std::uint32_t kHasLinkInfo = 0x002;          // a link info block follows
constexpr std::uint32_t kForceNoLinkInfo = 0x100;      // the link info block is to be ignored

// Link info block: its fields, relative to the block's start.
constexpr std::uint32_t kLinkInfoMinimumHeader = 0x1C;  // without the UTF-16 offsets
constexpr std::uint32_t kLinkInfoUnicodeHeader = 0x24;  // with them
constexpr std::size_t kLinkInfoHeaderSizeField = 4;
constexpr std::size_t kLinkInfoFlagsField = 8;
constexpr std::size_t kLocalBasePathField = 16;
constexpr std::size_t kCommonPathSuffixField = 24;
constexpr std::size_t kLocalBasePathUnicodeField = 28;
constexpr std::size_t kCommonPathSuffixUnicodeField = 32;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;  // link info flag

// A window on the file's bytes whose reads fail instead of leaving it.
class ByteView {
 public:
  explicit ByteView(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }

  std::optional<std::uint32_t> U16(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 2) return std::nullopt;
    return static_cast<std::uint32_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }

  std::optional<std::uint32_t> U32(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i) value = (value << 8) | bytes_[offset + i - 1];
    return value;
  }

  // The view from offset on, length bytes long; nullopt when that leaves the view.
  std::optional<ByteView> Sub(std::size_t offset, std::size_t length) const {
    if (offset > bytes_.size() || bytes_.size() - offset < length) return std::nullopt;
    return ByteView(bytes_.subspan(offset, length));
  }

  // A zero-terminated 8-bit string starting at offset, which must end inside the view.
  std::optional<std::string> AnsiString(std::size_t offset) const {
    for (std::size_t i = offset; i < bytes_.size(); ++i) {
      if (bytes_[i] == 0) {
        return std::string(reinterpret_cast<const char*>(bytes_.data()) + offset, i - offset);
      }
    }
    return std::nullopt;
  }

  // A zero-terminated little-endian UTF-16 string starting at offset, as UTF-8.
  std::optional<std::string> UnicodeString(std::size_t offset) const {
    std::u16string text;
    for (std::size_t i = offset; i < bytes_.size() && bytes_.size() - i >= 2; i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes_[i] | (bytes_[i + 1] << 8));
      if (unit == 0) return com::Utf16ToUtf8(text);
      text.push_back(unit);
    }
    return std::nullopt;
  }

  bool Equals(std::size_t offset, std::span<const unsigned char> expected) const {
    if (offset > bytes_.size() || bytes_.size() - offset < expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (bytes_[offset + i] != expected[i]) return false;
    }
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
};

// A string of the link info block at offset; an offset of zero names no string, and none may
// point into the block's own header.
std::optional<std::string> InfoString(const ByteView& info, std::uint32_t offset,
                                      std::uint32_t headerSize, bool isUnicode) {
  if (offset == 0) return std::string();
  if (offset < headerSize) return std::nullopt;
  return isUnicode ? info.UnicodeString(offset) : info.AnsiString(offset);
}

// The local base path and suffix of a link info block, joined by a backslash when needed.
std::optional<std::string> ReadLinkInfo(const ByteView& file, std::size_t start) {
  const std::optional<std::uint32_t> infoSize = file.U32(start);
  if (!infoSize || *infoSize < kLinkInfoMinimumHeader) return std::nullopt;
  const std::optional<ByteView> info = file.Sub(start, *infoSize);
  if (!info) return std::nullopt;
  const std::uint32_t headerSize = *info->U32(kLinkInfoHeaderSizeField);
  if (headerSize < kLinkInfoMinimumHeader || headerSize > *infoSize) return std::nullopt;
  if ((*info->U32(kLinkInfoFlagsField) & kVolumeIdAndLocalBasePath) == 0) return std::nullopt;

  const bool hasUnicode =
      headerSize >= kLinkInfoUnicodeHeader && *info->U32(kLocalBasePathUnicodeField) != 0;
  const std::size_t baseField = hasUnicode ? kLocalBasePathUnicodeField : kLocalBasePathField;
  const std::size_t suffixField =
      hasUnicode ? kCommonPathSuffixUnicodeField : kCommonPathSuffixField;
  std::optional<std::string> base =
      InfoString(*info, *info->U32(baseField), headerSize, hasUnicode);
  const std::optional<std::string> suffix =
      InfoString(*info, *info->U32(suffixField), headerSize, hasUnicode);
  if (!base || !suffix || base->empty()) return std::nullopt;
  if (!suffix->empty() && base->back() != '\\' && suffix->front() != '\\') *base += '\\';
  return *base + *suffix;
}

}  // namespace

std::optional<std::string> ReadLinkFilePath(std::span<const unsigned char> bytes) {
  const ByteView file(bytes);
  if (file.U32(0) != kHeaderSize || file.size() < kHeaderSize) return std::nullopt;
  if (!file.Equals(kClassIdOffset, kShellLinkClassId)) return std::nullopt;
  const std::uint32_t flags = *file.U32(kLinkFlagsOffset);
  std::size_t position = kHeaderSize;
  if ((flags & kHasLinkTargetIdList) != 0) {
    const std::optional<std::uint32_t> idListSize = file.U16(position);
    if (!idListSize || file.size() - position - 2 < *idListSize) return std::nullopt;
    position += 2 + *idListSize;
  }
  if ((flags & kHasLinkInfo) == 0 || (flags & kForceNoLinkInfo) != 0) return std::nullopt;
  return ReadLinkInfo(file, position);
}

std::optional<std::string> LocalPathFromWindows(std::string_view windowsPath) {
  const bool hasDrive = windowsPath.size() >= 2 && windowsPath[1] == ':' &&
                        ((windowsPath[0] >= 'A' && windowsPath[0] <= 'Z') ||
                         (windowsPath[0] >= 'a' && windowsPath[0] <= 'z'));
  std::string_view rest = hasDrive ? windowsPath.substr(2) : windowsPath;
  const bool isRooted = !rest.empty() && (rest.front() == '\\' || rest.front() == '/');
  if (!hasDrive && !isRooted) return std::nullopt;
  if (rest.find('\0') != std::string_view::npos) return std::nullopt;
  std::string local = isRooted ? "" : "/";  // "C:" and "C:x" are taken from the root as well
  local.append(rest);
  for (char& c : local) {
    if (c == '\\') c = '/';
  }
  return local;
}

}  // namespace ondrel::shelllink
