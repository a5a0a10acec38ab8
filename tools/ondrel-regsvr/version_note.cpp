// tools/ondrel-regsvr/version_note.cpp: the module's version from its ELF file. The
// section headers and their name table are read with pread at the offsets the header
// gives, each bounded by the file's size and a cap of its own; then the notes of the
// version section are walked for the one of the module's owner and type. Files of the
// other word size are read too; a byte order other than this machine's is refused.
#include "tools/ondrel-regsvr/version_note.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "automation/module_version_note.h"

namespace ondrel::tools {
namespace {

constexpr std::uint64_t kMaxNameTableBytes = 1u << 20;
constexpr std::uint64_t kMaxNoteSectionBytes = 64u << 10;

struct Elf32 {
  using Header = Elf32_Ehdr;
  using Section = Elf32_Shdr;
};
struct Elf64 {
  using Header = Elf64_Ehdr;
  using Section = Elf64_Shdr;
};

class ModuleFile {
 public:
  explicit ModuleFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<std::uint64_t>(info.st_size);
    }
  }
  ~ModuleFile() {
    if (fd_ >= 0) close(fd_);
  }
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  bool IsOpen() const { return fd_ >= 0 && size_ > 0; }

  // Reads exactly bytes at offset, all of which must lie inside the file.
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint64_t bytes) const {
    if (offset > size_ || bytes > size_ - offset) return false;
    auto* out = static_cast<char*>(buffer);
    for (std::uint64_t done = 0; done < bytes;) {
      const ssize_t got = pread(fd_, out + done, bytes - done, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  bool ReadBlock(std::uint64_t offset, std::uint64_t bytes, std::uint64_t cap,
                 std::vector<char>* block) const {
    if (bytes > cap) return false;
    block->resize(bytes);
    return ReadAt(offset, block->data(), bytes);
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

std::uint64_t PaddedToFour(std::uint64_t bytes) { return (bytes + 3) & ~std::uint64_t{3}; }

// The descriptor of the first note of the module's owner and type in block.
VersionNoteResult FindNote(const std::vector<char>& block) {
  VersionNoteResult result;
  const std::string_view owner(automation::kVersionNoteOwner, sizeof automation::kVersionNoteOwner);
  std::uint64_t at = 0;
  while (block.size() - at >= sizeof(Elf32_Nhdr)) {  // the note header is one size for both
    Elf32_Nhdr header;
    std::memcpy(&header, block.data() + at, sizeof header);
    at += sizeof header;
    const std::uint64_t nameSpan = PaddedToFour(header.n_namesz);
    const std::uint64_t descriptorSpan = PaddedToFour(header.n_descsz);
    if (nameSpan > block.size() - at || descriptorSpan > block.size() - at - nameSpan) {
      result.error = "its version note is damaged";
      return result;
    }
    const std::string_view name(block.data() + at, header.n_namesz);
    const char* descriptor = block.data() + at + nameSpan;
    at += nameSpan + descriptorSpan;
    if (name != owner || header.n_type != automation::kVersionNoteType) continue;
    const std::string_view text(descriptor, header.n_descsz);
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos || end == 0) {
      result.error = "its version note is damaged";
      return result;
    }
    result.isFound = true;
    result.version.assign(text.substr(0, end));
    return result;
  }
  result.error = "it carries no version note";
  return result;
}

template <class Elf>
VersionNoteResult ReadFrom(const ModuleFile& file) {
  VersionNoteResult result;
  typename Elf::Header header;
  if (!file.ReadAt(0, &header, sizeof header) ||
      header.e_shentsize != sizeof(typename Elf::Section) || header.e_shnum == 0 ||
      header.e_shstrndx >= header.e_shnum) {
    result.error = "its section headers cannot be read";
    return result;
  }
  std::vector<typename Elf::Section> sections(header.e_shnum);
  if (!file.ReadAt(header.e_shoff, sections.data(),
                   std::uint64_t{header.e_shnum} * sizeof(typename Elf::Section))) {
    result.error = "its section headers cannot be read";
    return result;
  }
  const typename Elf::Section& names = sections[header.e_shstrndx];
  std::vector<char> nameTable;
  if (!file.ReadBlock(names.sh_offset, names.sh_size, kMaxNameTableBytes, &nameTable)) {
    result.error = "its section names cannot be read";
    return result;
  }
  const std::string_view wanted(automation::kVersionNoteSection);
  for (const typename Elf::Section& section : sections) {
    if (section.sh_type != SHT_NOTE || section.sh_name >= nameTable.size()) continue;
    const char* name = nameTable.data() + section.sh_name;
    if (std::string_view(name, strnlen(name, nameTable.size() - section.sh_name)) != wanted) {
      continue;
    }
    std::vector<char> block;
    if (!file.ReadBlock(section.sh_offset, section.sh_size, kMaxNoteSectionBytes, &block)) {
      result.error = "its version note cannot be read";
      return result;
    }
    return FindNote(block);
  }
  result.error = "it carries no version note";
  return result;
}

}  // namespace

VersionNoteResult ReadModuleVersion(const std::string& path) {
  VersionNoteResult result;
  const ModuleFile file(path);
  if (!file.IsOpen()) {
    result.error = "it cannot be read";
    return result;
  }
  unsigned char identity[EI_NIDENT];
  if (!file.ReadAt(0, identity, sizeof identity) || std::memcmp(identity, ELFMAG, SELFMAG) != 0) {
    result.error = "it is not an ELF file";
    return result;
  }
  const unsigned char nativeOrder =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (identity[EI_DATA] != nativeOrder) {
    result.error = "its byte order is not this machine's";
    return result;
  }
  if (identity[EI_CLASS] == ELFCLASS64) return ReadFrom<Elf64>(file);
  if (identity[EI_CLASS] == ELFCLASS32) return ReadFrom<Elf32>(file);
  result.error = "its word size is unknown";
  return result;
}

}  // namespace ondrel::tools
