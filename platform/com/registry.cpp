// platform/com/registry.cpp: the registry's store and its handle functions. The store is
// one tree in memory mirrored by one file: before every call the file is checked (device,
// inode, size, modification time) and read again when it changed, and every change is
// written to a temporary file in the same directory, flushed and renamed over the old one,
// so a reader in another process sees either the old store or the new one. A handle
// names its key by path, so handles survive a re-read. One mutex guards everything.
#include "ondrel/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/com/registry_tree.h"

namespace ondrel::com {
namespace {

// Both root handles are fixed numbers that Resolve and Close compare before they look at handles_,
// so a root can be used without being opened and closing it changes nothing.
constexpr std::uintptr_t kClassesRoot = 0x80000000;
constexpr std::uintptr_t kCurrentUser = 0x80000001;

// What identifies one version of the file; a missing file has its own stamp.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  // Two stamps of a missing file compare equal, so a store without a file is not rebuilt at each
  // call. Device and inode count because a writer renames a new file into place, which may match
  // the old one in size and time.
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileStamp StampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  return stamp;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Relative values of the variables are ignored, since they would make the store depend on the
// current directory. The order is XDG_DATA_HOME, HOME, then the user database. An empty result
// means no place was found: Synchronise then works with an empty tree and WriteStore refuses to
// write.
std::string DefaultRegistryPath() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); IsAbsolute(data)) {
    return std::string(data) + "/ondrel/registry.reg";
  }
  const char* home = std::getenv("HOME");
  std::string homeText;
  if (IsAbsolute(home)) {
    homeText = home;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r puts the strings of entry into buffer, so pw_dir must be copied before buffer
    // leaves scope. An entry that does not fit counts as no home directory.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir)) {
      homeText = found->pw_dir;
    }
  }
  if (homeText.empty()) return std::string();
  return homeText + "/.local/share/ondrel/registry.reg";
}

// For example "/a/b.reg" gives "/a", "/b.reg" gives "/" and a bare "b.reg" gives ".".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p for the store's directory; new directories are private to the user.
bool MakeDirectories(const std::string& directory) {
  // The search starts at 1 to pass over a leading slash. "/a/b" first yields the prefix "/a", then
  // find returns npos and substr yields the whole "/a/b", after which the loop ends.
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string prefix = directory.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST is also reported when the name belongs to something other than a directory, so the last
  // component is checked here.
  struct stat info {};
  return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// write may take only part of the text, so the loop drops what was taken and goes on with the
// rest. A result of 0 counts as failure, otherwise the loop could spin for ever.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads the whole file; nullopt when it exists but cannot be read.
std::optional<std::string> ReadAll(const std::string& path, FileStamp* stamp) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat info {};
  // The stamp describes the opened file itself, not whatever the path names by now, and is taken
  // before the first read. A file altered during the reading then differs from its stamp, and the
  // next Synchronise can notice it.
  bool ok = fstat(fd, &info) == 0;
  char block[8192];
  while (ok) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  close(fd);
  if (!ok) return std::nullopt;
  *stamp = StampOf(info);
  return text;
}

// Splits a backslash-separated key path; empty components are skipped. False for a name
// that the file could not hold (control bytes).
bool AppendSubKey(const char* subKey, RegistryPath& path) {
  if (subKey == nullptr) return true;
  std::string_view text(subKey);
  for (const char c : text) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would be
    // negative there and be refused as control bytes. The whole text is checked before the first
    // append, so a refusal leaves path as it was.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  while (!text.empty()) {
    const std::size_t end = text.find('\\');
    const std::string_view name = text.substr(0, end);
    if (!name.empty()) path.emplace_back(name);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return true;
}

// A null name and an empty one mean the same entry, the key's unnamed value.
std::string ValueName(const char* name) { return name == nullptr ? std::string() : name; }

class Registry {
 public:
  // Serves both opening and creating. The file is written only if a key was really created, and
  // the handle is issued only after that write succeeded, so a failed call leaves no handle
  // behind.
  LONG Create(HKEY key, const char* subKey, HKEY* result, bool mayCreate) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard lock(mutex_);
    RegistryPath path;
    if (const LONG status = Resolve(key, subKey, &path); status != ERROR_SUCCESS) return status;
    bool created = false;
    if (!mayCreate) {
      if (FindRegistryKey(top_, path) == nullptr) return ERROR_FILE_NOT_FOUND;
    } else {
      CreateRegistryKey(top_, path, &created);
    }
    if (created) {
      if (const LONG status = Commit(); status != ERROR_SUCCESS) return status;
    }
    // Numbers start at 1 and are not reused after Close, so no handle is null and a closed one
    // does not come to name another key.
    const std::uintptr_t handle = nextHandle_++;
    handles_.emplace(handle, std::move(path));
    *result = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
  }

  // Closing needs no look at the file. A second Close of the same handle finds no entry and gives
  // ERROR_INVALID_HANDLE.
  LONG Close(HKEY key) {
    const auto handle = reinterpret_cast<std::uintptr_t>(key);
    if (handle == kClassesRoot || handle == kCurrentUser) return ERROR_SUCCESS;
    std::lock_guard lock(mutex_);
    return handles_.erase(handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  LONG SetValue(HKEY key, const char* valueName, const char* data) {
    if (data == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    RegistryKey* target = nullptr;
    // The pointer leads into top_, which a later Synchronise may replace, so it must not be kept
    // beyond this locked call.
    if (const LONG status = Existing(key, nullptr, &target); status != ERROR_SUCCESS) return status;
    std::string& slot = target->values[ValueName(valueName)];
    if (slot == data) return ERROR_SUCCESS;
    slot = data;
    return Commit();
  }

  LONG QueryValue(HKEY key, const char* valueName, char* buffer, DWORD* size) {
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    RegistryKey* target = nullptr;
    if (const LONG status = Existing(key, nullptr, &target); status != ERROR_SUCCESS) return status;
    const auto it = target->values.find(ValueName(valueName));
    if (it == target->values.end()) return ERROR_FILE_NOT_FOUND;
    return CopyOut(it->second, buffer, size);
  }

  // The index counts through the subkeys as they are at this call. After a deletion the later keys
  // move down by one, so a caller that deletes while enumerating must ask for the same index
  // again.
  LONG EnumKey(HKEY key, DWORD index, char* name, DWORD size) {
    if (name == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    RegistryKey* target = nullptr;
    if (const LONG status = Existing(key, nullptr, &target); status != ERROR_SUCCESS) return status;
    if (index >= target->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = target->subkeys.begin();
    std::advance(it, index);
    // size is this function's own copy, so on ERROR_MORE_DATA the caller does not learn the length
    // needed.
    return CopyOut(it->first, name, &size);
  }

  LONG DeleteValue(HKEY key, const char* valueName) {
    std::lock_guard lock(mutex_);
    RegistryKey* target = nullptr;
    if (const LONG status = Existing(key, nullptr, &target); status != ERROR_SUCCESS) return status;
    if (target->values.erase(ValueName(valueName)) == 0) return ERROR_FILE_NOT_FOUND;
    return Commit();
  }

  // Open handles to a deleted key stay in handles_. Resolve answers ERROR_KEY_DELETED for them
  // until a key exists at that path again.
  LONG DeleteKey(HKEY key, const char* subKey, bool recursive) {
    std::lock_guard lock(mutex_);
    RegistryPath path;
    if (const LONG status = Resolve(key, subKey, &path); status != ERROR_SUCCESS) return status;
    RegistryKey* target = FindRegistryKey(top_, path);
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    const bool namesKeyItself = subKey == nullptr || subKey[0] == '\0';
    if (recursive && namesKeyItself) {
      // The key itself stays; what it holds goes.
      if (target->values.empty() && target->subkeys.empty()) return ERROR_SUCCESS;
      target->values.clear();
      target->subkeys.clear();
      return Commit();
    }
    // A path holds the root's name first, so size 1 is a root. HKEY_CURRENT_USER with "A\B" has
    // size 3, and its parent is the first two components.
    if (path.size() < 2) return ERROR_ACCESS_DENIED;  // a root
    if (!recursive && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    RegistryPath parentPath(path.begin(), path.end() - 1);
    FindRegistryKey(top_, parentPath)->subkeys.erase(path.back());
    return Commit();
  }

  // Handles survive the switch and are looked up by path in the new store. The file itself is
  // first read at the next call that resolves a key.
  void SetPath(const char* path) {
    std::lock_guard lock(mutex_);
    if (path == nullptr) {
      overridePath_.reset();
    } else {
      overridePath_ = path;
    }
    isLoaded_ = false;
  }

 private:
  static LONG CopyOut(const std::string& text, char* buffer, DWORD* size) {
    // The size includes the terminating zero: "abc" needs 4. With a capacity of 3 the caller gets
    // ERROR_MORE_DATA, a size of 4 and an untouched buffer; with a null buffer, just the size.
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (buffer == nullptr) {
      *size = needed;
      return ERROR_SUCCESS;
    }
    const DWORD capacity = *size;
    *size = needed;
    if (capacity < needed) return ERROR_MORE_DATA;
    std::memcpy(buffer, text.c_str(), needed);
    return ERROR_SUCCESS;
  }

  // The full path of an open key plus subKey, after bringing the store up to date.
  LONG Resolve(HKEY key, const char* subKey, RegistryPath* path) {
    // The caller holds mutex_. Only the open key is checked for existence, not the subkey, because
    // Create may be about to make it.
    const auto handle = reinterpret_cast<std::uintptr_t>(key);
    if (handle == kClassesRoot) {
      path->assign({"HKEY_CLASSES_ROOT"});
    } else if (handle == kCurrentUser) {
      path->assign({"HKEY_CURRENT_USER"});
    } else if (auto it = handles_.find(handle); it != handles_.end()) {
      *path = it->second;
    } else {
      return ERROR_INVALID_HANDLE;
    }
    Synchronise();
    // The roots need no check, since Synchronise puts both into each tree it builds.
    if (path->size() > 1 && FindRegistryKey(top_, *path) == nullptr) return ERROR_KEY_DELETED;
    return AppendSubKey(subKey, *path) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  }

  LONG Existing(HKEY key, const char* subKey, RegistryKey** target) {
    RegistryPath path;
    if (const LONG status = Resolve(key, subKey, &path); status != ERROR_SUCCESS) return status;
    *target = FindRegistryKey(top_, path);
    return *target != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }

  // Worked out anew at each call, so a change of the environment variables also makes Synchronise
  // load another file.
  std::string CurrentPath() const { return overridePath_ ? *overridePath_ : DefaultRegistryPath(); }

  // Reads the file again when it is not the one last read or written.
  void Synchronise() {
    const std::string path = CurrentPath();
    FileStamp stamp;
    struct stat info {};
    if (!path.empty() && stat(path.c_str(), &info) == 0) stamp = StampOf(info);
    if (isLoaded_ && path == loadedPath_ && stamp == loadedStamp_) return;
    // Replacing the tree invalidates each RegistryKey pointer taken earlier, which is why callers
    // resolve first and search afterwards.
    top_ = RegistryKey();
    isReadable_ = true;
    if (stamp.exists) {
      std::optional<std::string> text = ReadAll(path, &stamp);
      if (text) {
        top_ = ParseRegistry(*text);
      } else {
        // The tree is then empty but for the roots. The stamp is still recorded, so reading is
        // tried again only when the file changes or a failed Commit clears isLoaded_.
        isReadable_ = false;  // never overwrite what could not be read
      }
    }
    CreateRegistryKey(top_, {"HKEY_CLASSES_ROOT"}, nullptr);
    CreateRegistryKey(top_, {"HKEY_CURRENT_USER"}, nullptr);
    loadedPath_ = path;
    loadedStamp_ = stamp;
    isLoaded_ = true;
  }

  // Writes the store. On failure the change in memory is dropped by reading the file
  // again at the next call.
  LONG Commit() {
    const LONG status = WriteStore();
    if (status != ERROR_SUCCESS) isLoaded_ = false;
    return status;
  }

  LONG WriteStore() {
    if (!isReadable_ || loadedPath_.empty()) return ERROR_ACCESS_DENIED;
    const std::string directory = DirectoryOf(loadedPath_);
    if (!MakeDirectories(directory)) return ERROR_ACCESS_DENIED;
    // mkostemp replaces the six X in place, so this string afterwards names the real file. It lies
    // in the store's own directory because rename cannot cross file systems.
    std::string temporary = loadedPath_ + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    struct stat info {};
    // The data is flushed before the rename, or a crash could leave the new name on incomplete
    // contents. fstat comes last, so that the stamp holds the final size and time.
    const bool written =
        WriteAll(fd, SerializeRegistry(top_)) && fsync(fd) == 0 && fstat(fd, &info) == 0;
    // Closed on its own line so that the descriptor is released even when writing failed.
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), loadedPath_.c_str()) != 0) {
      unlink(temporary.c_str());
      return ERROR_ACCESS_DENIED;
    }
    // The rename itself becomes durable with the directory.
    if (const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
      // The result is not checked: the new store is already in place, and reporting failure would
      // make Commit discard a change that readers can see.
      fsync(dirFd);
      close(dirFd);
    }
    // The rename keeps inode, size and modification time, so the temporary file's stamp fits the
    // store and the next call does not read back its own write.
    loadedStamp_ = StampOf(info);
    return ERROR_SUCCESS;
  }

  // Not recursive: the public methods take it, and the private helpers rely on it being held.
  std::mutex mutex_;
  std::optional<std::string> overridePath_;
  RegistryKey top_;
  bool isLoaded_ = false;
  bool isReadable_ = true;
  std::string loadedPath_;
  FileStamp loadedStamp_;
  std::unordered_map<std::uintptr_t, RegistryPath> handles_;
  std::uintptr_t nextHandle_ = 1;
};

// Never destroyed, so that modules unloaded at exit may still reach it.
Registry& TheRegistry() {
  // Only the pointer is static, so no destructor runs at exit. The language makes this
  // initialisation happen once even when several threads arrive together.
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace
}  // namespace ondrel::com

using ondrel::com::TheRegistry;

extern "C" {

LONG RegCreateKey(HKEY key, const char* subKey, HKEY* result) {
  return TheRegistry().Create(key, subKey, result, true);
}

// Never creates or writes; a missing key gives ERROR_FILE_NOT_FOUND.
LONG RegOpenKey(HKEY key, const char* subKey, HKEY* result) {
  return TheRegistry().Create(key, subKey, result, false);
}

LONG RegCloseKey(HKEY key) { return TheRegistry().Close(key); }

LONG RegSetValue(HKEY key, const char* valueName, const char* data) {
  return TheRegistry().SetValue(key, valueName, data);
}

LONG RegQueryValue(HKEY key, const char* valueName, char* buffer, DWORD* size) {
  return TheRegistry().QueryValue(key, valueName, buffer, size);
}

LONG RegEnumKey(HKEY key, DWORD index, char* name, DWORD size) {
  return TheRegistry().EnumKey(key, index, name, size);
}

LONG RegDeleteValue(HKEY key, const char* valueName) {
  return TheRegistry().DeleteValue(key, valueName);
}

// A key that still has subkeys is refused with ERROR_ACCESS_DENIED; its values go with it.
LONG RegDeleteKey(HKEY key, const char* subKey) {
  return TheRegistry().DeleteKey(key, subKey, false);
}

// With a null or empty subKey the key is emptied but kept, which is also the one form allowed on a
// root.
LONG RegDeleteTree(HKEY key, const char* subKey) {
  return TheRegistry().DeleteKey(key, subKey, true);
}

void OndrelSetRegistryPath(const char* path) { TheRegistry().SetPath(path); }

}  // extern "C"
