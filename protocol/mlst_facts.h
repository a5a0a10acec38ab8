// protocol/mlst_facts.h: the facts a machine-readable listing (MLSD, MLST) can give for
// an entry, by the names clients use for them, and the set a connection has chosen with
// OPTS MLST. FEAT lists them all, each chosen one marked. Constant data; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ondrel::protocol {

// One bit per fact, so a selection is a small set.
enum class MlstFact : std::uint8_t {
  Type = 1u << 0,
  Size = 1u << 1,
  Modify = 1u << 2,
  Perm = 1u << 3,
  UnixMode = 1u << 4,
};

using MlstFactSet = std::uint8_t;

struct MlstFactName {
  MlstFact fact;
  std::string_view name;  // as listed and matched (clients may write it in any case)
};

// Every fact, in the order in which an entry gives them.
inline constexpr std::array<MlstFactName, 5> kMlstFacts{{
    {MlstFact::Type, "type"},
    {MlstFact::Size, "size"},
    {MlstFact::Modify, "modify"},
    {MlstFact::Perm, "perm"},
    {MlstFact::UnixMode, "unix.mode"},
}};

// Every fact is given until the client chooses.
inline constexpr MlstFactSet kAllMlstFacts = 0x1f;

constexpr bool HasFact(MlstFactSet set, MlstFact fact) {
  return (set & static_cast<MlstFactSet>(fact)) != 0;
}

}  // namespace ondrel::protocol
