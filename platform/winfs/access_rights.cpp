// platform/winfs/access_rights.cpp: AccessRightsOf and GetAccessRights, the rights an
// entry's permission bits give this process. The class is chosen as the system chooses
// it for a check: the owner's bits when the effective user owns the entry, else the
// group's when the entry's group is the effective group or a supplementary one, else
// the others'. Any thread; each call reads the process's identity afresh.
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/winfs/file_system.h"

namespace ondrel::winfs {
namespace {

// Supplementary groups read at once; a process in more is judged on these.
constexpr int kGroupsRead = 256;

bool IsInGroup(std::uint32_t groupId) {
  if (groupId == static_cast<std::uint32_t>(::getegid())) return true;
  std::array<gid_t, kGroupsRead> groups{};
  const int count = ::getgroups(kGroupsRead, groups.data());
  for (int i = 0; i < count; ++i) {
    if (static_cast<std::uint32_t>(groups[static_cast<std::size_t>(i)]) == groupId) return true;
  }
  return false;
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
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  FindData found;
  found.unixMode = static_cast<std::uint32_t>(status.st_mode & 07777);
  found.ownerId = static_cast<std::uint32_t>(status.st_uid);
  found.groupId = static_cast<std::uint32_t>(status.st_gid);
  return AccessRightsOf(found);
}

}  // namespace ondrel::winfs
