// automation/module_version_note.cpp: the version note of the component module. The note
// is data only: nothing refers to it, so it lands in libondrel.so, which takes every
// object of this folder, and in no program that merely links the folder's library.
// The layout is the ELF note format: three 32-bit words, then the owner and the
// descriptor, each padded to four bytes.
#include "automation/module_version_note.h"

#include <cstddef>

#include "automation/ftp_server.h"

namespace ondrel::automation {
namespace {

constexpr std::size_t PaddedToFour(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

struct VersionNote {
  std::uint32_t ownerBytes;
  std::uint32_t descriptorBytes;
  std::uint32_t type;
  char owner[PaddedToFour(sizeof kVersionNoteOwner)];
  char descriptor[PaddedToFour(sizeof kModuleVersion)];
};

constexpr VersionNote MakeVersionNote() {
  VersionNote note{sizeof kVersionNoteOwner, sizeof kModuleVersion, kVersionNoteType, {}, {}};
  for (std::size_t i = 0; i < sizeof kVersionNoteOwner; ++i) note.owner[i] = kVersionNoteOwner[i];
  for (std::size_t i = 0; i < sizeof kModuleVersion; ++i) note.descriptor[i] = kModuleVersion[i];
  return note;
}

constexpr bool SameText(const char* a, const char* b) {
  for (; *a != '\0' || *b != '\0'; ++a, ++b) {
    if (*a != *b) return false;
  }
  return true;
}
static_assert(SameText(kModuleVersion, kServerVersion), "one version for the module");
static_assert(SameText(kVersionNoteSection, ".note.ondrel.version"), "the section below");

// Kept although nothing refers to it; a section named .note* is a note section.
[[gnu::used, gnu::section(".note.ondrel.version"),
  gnu::aligned(4)]] constexpr VersionNote kVersionNote = MakeVersionNote();

}  // namespace

}  // namespace ondrel::automation
