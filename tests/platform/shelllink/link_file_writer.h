// tests/platform/shelllink/link_file_writer.h: a small writer of shell link files for tests:
// the header with its class identifier, an optional target ID list, a link info block with a
// volume entry, the local base path and the common path suffix (8-bit, and UTF-16 when asked),
// a name string and the closing extra-data block. It reports where the link info lies, so
// tests can cut or patch the bytes. Header-only, for any test folder. No validation of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/text_convert.h"

namespace ondrel::testing {

struct LinkFileLayout {
  std::string basePath = "C:\\ftp\\docs";  // Windows form, UTF-8
  std::string suffix;                      // the common path suffix
  bool withIdList = false;
  bool unicode = false;  // the link info also holds UTF-16 strings, which take precedence
  std::optional<std::string> ansiBasePath;  // the 8-bit base path, when it should differ
  bool withName = true;                     // a name string after the link info (read by nobody)
};

struct LinkFileBytes {
  std::vector<unsigned char> bytes;
  std::size_t linkInfoStart = 0;  // offset of the link info block
  std::size_t linkInfoEnd = 0;    // offset just behind it
};

namespace link_file_writer_detail {

inline void PutU16(std::vector<unsigned char>& out, std::uint32_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

inline void PutU32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
  }
}

inline void PutAnsi(std::vector<unsigned char>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

inline void PutUnicode(std::vector<unsigned char>& out, const std::string& text) {
  for (const char16_t unit : com::Utf8ToUtf16(text)) PutU16(out, unit);
  PutU16(out, 0);
}

}  // namespace link_file_writer_detail

// Overwrites four bytes at offset with a little-endian value.
inline void PatchU32(std::vector<unsigned char>& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

inline void PatchU16(std::vector<unsigned char>& bytes, std::size_t offset, std::uint32_t value) {
  bytes.at(offset) = static_cast<unsigned char>(value);
  bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
}

// Offsets of the header and link info fields, for patching.
constexpr std::size_t kLinkFlagsOffset = 0x14;
constexpr std::size_t kInfoHeaderSizeField = 4;
constexpr std::size_t kInfoFlagsField = 8;
constexpr std::size_t kInfoLocalBasePathField = 16;
constexpr std::size_t kInfoSuffixField = 24;
constexpr std::size_t kInfoLocalBasePathUnicodeField = 28;
constexpr std::size_t kInfoSuffixUnicodeField = 32;

inline LinkFileBytes WriteLinkFile(const LinkFileLayout& layout) {
  using namespace link_file_writer_detail;
  LinkFileBytes file;
  std::vector<unsigned char>& out = file.bytes;

  const std::uint32_t flags = 0x02 /* link info */ | (layout.withIdList ? 0x01 : 0) |
                              (layout.withName ? 0x04 : 0) | 0x80 /* unicode string data */;
  PutU32(out, 0x4C);
  const unsigned char classId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  out.insert(out.end(), classId, classId + 16);
  PutU32(out, flags);
  PutU32(out, 0x20);                          // target attributes: archive
  out.resize(out.size() + 3 * 8, 0);          // creation, access and write times
  PutU32(out, 1234);                          // target size
  PutU32(out, 0);                             // icon index
  PutU32(out, 1);                             // show normally
  out.resize(out.size() + 2 + 2 + 4 + 4, 0);  // hot key and reserved fields

  if (layout.withIdList) {
    // One item of 20 bytes (a size and 18 bytes of opaque data), then the closing zero size.
    PutU16(out, 20 + 2);
    PutU16(out, 20);
    for (int i = 0; i < 18; ++i) out.push_back(static_cast<unsigned char>(0xA0 + i));
    PutU16(out, 0);
  }

  file.linkInfoStart = out.size();
  const std::uint32_t headerSize = layout.unicode ? 0x24 : 0x1C;
  std::vector<unsigned char> body;  // everything behind the link info header
  const std::uint32_t volumeOffset = headerSize;
  PutU32(body, 0x11);  // volume entry: size, drive type, serial number, label offset, label
  PutU32(body, 3);
  PutU32(body, 0x1234ABCD);
  PutU32(body, 0x10);
  body.push_back(0);
  const std::uint32_t baseOffset = headerSize + static_cast<std::uint32_t>(body.size());
  PutAnsi(body, layout.ansiBasePath.value_or(layout.basePath));
  const std::uint32_t suffixOffset = headerSize + static_cast<std::uint32_t>(body.size());
  PutAnsi(body, layout.suffix);
  std::uint32_t baseUnicodeOffset = 0;
  std::uint32_t suffixUnicodeOffset = 0;
  if (layout.unicode) {
    baseUnicodeOffset = headerSize + static_cast<std::uint32_t>(body.size());
    PutUnicode(body, layout.basePath);
    suffixUnicodeOffset = headerSize + static_cast<std::uint32_t>(body.size());
    PutUnicode(body, layout.suffix);
  }
  PutU32(out, headerSize + static_cast<std::uint32_t>(body.size()));
  PutU32(out, headerSize);
  PutU32(out, 0x1);  // volume and local base path present
  PutU32(out, volumeOffset);
  PutU32(out, baseOffset);
  PutU32(out, 0);  // no network share
  PutU32(out, suffixOffset);
  if (layout.unicode) {
    PutU32(out, baseUnicodeOffset);
    PutU32(out, suffixUnicodeOffset);
  }
  out.insert(out.end(), body.begin(), body.end());
  file.linkInfoEnd = out.size();

  if (layout.withName) {
    const std::u16string name = u"A link made by a test";
    PutU16(out, static_cast<std::uint32_t>(name.size()));
    for (const char16_t unit : name) PutU16(out, unit);
  }
  PutU32(out, 0);  // the closing extra-data block
  return file;
}

// Writes bytes to path; true on success.
inline bool SaveBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(stream);
}

}  // namespace ondrel::testing
