// platform/winfs/access_rights.cpp: AccessRightsOf and GetAccessRights, the rights an
// entry's permission bits give this process. The class is chosen as the system chooses
// it for a check: the owner's bits when the effective user owns the entry, else the
// group's when the entry's group is the effective group or a supplementary one, else
// the others'. Any thread; each call reads the process's identity afresh.
#include <unistd.h>

#include <vector>

#include "platform/winfs/file_system.h"

namespace ondrel::winfs {
namespace {

// How many supplementary groups are read without asking the system for their number;
// most processes have a handful, and a listing asks once per entry.
constexpr int kUsualGroupCount = 64;

bool Holds(const gid_t* groups, int count, std::uint32_t groupId) {
  for (int i = 0; i < count; ++i) {
    if (static_cast<std::uint32_t>(groups[i]) == groupId) return true;
  }
  return false;
}

bool IsInGroup(std::uint32_t groupId) {
  if (groupId == static_cast<std::uint32_t>(::getegid())) return true;
  gid_t usual[kUsualGroupCount];
  const int count = ::getgroups(kUsualGroupCount, usual);
  if (count >= 0) return Holds(usual, count, groupId);
  // More groups than that (EINVAL): sized by the system, so all of them are judged.
  const int wanted = ::getgroups(0, nullptr);
  if (wanted <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(wanted));
  return Holds(groups.data(), ::getgroups(wanted, groups.data()), groupId);
}

DWORD RightsOfBits(std::uint32_t bits) {
  DWORD rights = 0;
  if ((bits & 4) != 0) rights |= ACCESS_READ;
  if ((bits & 2) != 0) rights |= ACCESS_WRITE;
  if ((bits & 1) != 0) rights |= ACCESS_EXECUTE;
  return rights;
}

}  // namespace

DWORD AccessRightsOf(const FindData& found) {
  if (found.ownerId == static_cast<std::uint32_t>(::geteuid())) {
    return RightsOfBits(found.unixMode >> 6);
  }
  if (IsInGroup(found.groupId)) return RightsOfBits(found.unixMode >> 3);
  return RightsOfBits(found.unixMode);
}

DWORD GetAccessRights(const std::string& path) {
  FindData found;
  return DescribeEntry(path, found) ? AccessRightsOf(found) : 0;
}

}  // namespace ondrel::winfs
