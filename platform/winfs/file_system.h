// platform/winfs/file_system.h: the file-system calls of the component, a small Windows-shaped
// layer over POSIX: pattern searches with "*" and "?", attributes, 64-bit sizes and positions,
// file handles, delete, move, last-write times, directories, the temporary directory and
// local time. Failures return false, an invalid handle or INVALID_FILE_ATTRIBUTES and leave
// a Windows error number for GetLastError (per thread). Names match case-sensitively. Paths
// are POSIX paths. Calls block like the system calls beneath them; any thread, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ondrel::winfs {

using DWORD = std::uint32_t;

// Windows error numbers left by the calls below.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;       // the last component does not exist
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;       // a directory on the way does not exist
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;  // out of descriptors
constexpr DWORD ERROR_ACCESS_DENIED = 5;        // permission, or a directory opened as a file
constexpr DWORD ERROR_INVALID_HANDLE = 6;       // a call on a closed or invalid handle
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;  // a directory moved across file systems
constexpr DWORD ERROR_NO_MORE_FILES = 18;    // a search has returned every match
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;        // any other system failure
constexpr DWORD ERROR_SHARING_VIOLATION = 32;  // the file is busy
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;  // exclusive create of an existing name
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;  // a seek before the start of the file
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;  // CreateDirectory or MoveFile onto an existing name
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;  // RemoveDirectory of something not a directory

// The calling thread's last error number, as left by the latest failing call.
DWORD GetLastError();
void SetLastError(DWORD error);

// Attributes. A directory has DIRECTORY; an entry that its owner cannot write has READONLY;
// a plain file with neither has NORMAL. Dot-files carry no HIDDEN bit: POSIX has no hidden
// flag and the component shows them like any other name. Other kinds of entry (devices,
// pipes, sockets) carry DEVICE and cannot be opened as files.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// A point in time as seconds and nanoseconds since 1970-01-01 00:00 UTC.
struct FileTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};

// A broken-down local time; month 1..12, dayOfWeek 0 (Sunday) .. 6.
struct LocalTime {
  int year = 0;
  int month = 0;
  int dayOfWeek = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// One directory entry. A symbolic link is described by what it leads to (isSymbolicLink set);
// a link that leads nowhere is described by itself, as a plain file.
struct FindData {
  std::string name;  // the entry's name, without its directory
  DWORD attributes = 0;
  std::uint64_t size = 0;  // bytes; 0 for a directory
  FileTime lastWriteTime;
  bool isSymbolicLink = false;
  // The permission bits (07777) and the owning user and group of what the entry leads to,
  // for the rights of AccessRightsOf.
  std::uint32_t unixMode = 0;
  std::uint32_t ownerId = 0;
  std::uint32_t groupId = 0;
};

// True when name matches pattern: "*" any run of characters (none included), "?" exactly
// one, anything else itself (case-sensitive). A pattern ending in ".*" also matches a name
// that stops before that dot, so "*.*" matches every name and "a.*" matches "a".
bool MatchesPattern(const std::string& pattern, const std::string& name);

// A search of one directory, "dir/pattern" (no "/": the working directory). With "*" or "?"
// in the pattern, every matching entry is returned; "." and ".." come first when they match
// (as they do for "*" and "*.*"), then the others in directory order, each looked up in the
// directory the search opened (so one renamed meanwhile is still the one searched). Without
// wildcards it finds that one entry, which tests existence and reads attributes. Move-only;
// closes itself.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  ~DirectorySearch();
  DirectorySearch(DirectorySearch&& other) noexcept;
  DirectorySearch& operator=(DirectorySearch&& other) noexcept;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Starts a search (ending any earlier one) and fills found with the first match. False when
  // nothing matches (ERROR_FILE_NOT_FOUND), the directory is missing (ERROR_PATH_NOT_FOUND)
  // or the pattern ends with "/" (ERROR_FILE_NOT_FOUND); the search is then closed.
  bool First(const std::string& pattern, FindData& found);
  // The next match; false with ERROR_NO_MORE_FILES after the last (or ERROR_INVALID_HANDLE
  // when no search is open). Entries that vanish while the search runs are skipped.
  bool Next(FindData& found);
  void Close();
  bool IsOpen() const { return state_ != nullptr; }

 private:
  struct State;
  State* state_ = nullptr;
};

// The number of entries a DirectorySearch of pattern returns, "." and ".." left out, found
// without describing each one: a wildcard search counts the names the directory holds, so
// it costs one pass over the directory and one lookup. 0 when the directory cannot be read.
// An entry that vanishes while the count runs may still be counted.
std::int64_t CountSearchEntries(const std::string& pattern);

// Attributes of what path names (following symbolic links), or INVALID_FILE_ATTRIBUTES.
DWORD GetFileAttributes(const std::string& path);

// Describes the one entry path names, as a search would, with "*" and "?" taken as plain
// characters; found.name is its last component ("/" for the root). False, with the error
// a search leaves, when there is none.
bool DescribeEntry(const std::string& path, FindData& found);

// Rights the permission bits give: the bits of the one class (owner, group or others)
// that applies to this process's effective user and groups, as the system picks it.
// Privileges beyond the bits (a superuser's) are not counted.
constexpr DWORD ACCESS_READ = 0x1;
constexpr DWORD ACCESS_WRITE = 0x2;
constexpr DWORD ACCESS_EXECUTE = 0x4;  // search, for a directory
DWORD AccessRightsOf(const FindData& found);
// The same for what path names (following symbolic links); 0 when it cannot be read.
DWORD GetAccessRights(const std::string& path);

enum class SeekOrigin { Begin, Current, End };

// An open file: a regular file only, never a directory (ERROR_ACCESS_DENIED, as Windows
// answers) nor a device or pipe. Opening never blocks on the entry's kind. Move-only; the
// destructor closes. No sharing rules: several handles may hold one file at once.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File OpenForRead(const std::string& path);    // existing file, reading
  static File OpenForWrite(const std::string& path);   // create or truncate, writing
  static File OpenForUpdate(const std::string& path);  // open or create, reading and writing, kept
  static File OpenExisting(const std::string& path);   // existing file, reading and writing
  // Creates a new file that did not exist (O_EXCL, mode 0600), reading and writing. An existing
  // name, a symbolic link included, fails with ERROR_FILE_EXISTS and is left untouched.
  static File CreateExclusive(const std::string& path);
  // CreateExclusive with the permissions an ordinary new file gets (0666 less the umask),
  // for a file that is to take another's place.
  static File CreateNew(const std::string& path);

  bool IsValid() const { return descriptor_ >= 0; }
  // The system's descriptor of the open file, for a call that sends from it directly
  // (the socket library's file send); -1 when the handle is closed. The handle keeps it.
  int SystemDescriptor() const { return descriptor_; }
  // Closes the handle; false (ERROR_WRITE_FAULT) when the system reports that data written
  // earlier could not be stored. The handle is closed either way.
  bool Close();

  // Moves the position; newPosition (if given) receives it. A position before the start fails
  // with ERROR_NEGATIVE_SEEK; past the end is allowed (a later write extends the file).
  bool Seek(std::int64_t distance, SeekOrigin origin, std::uint64_t* newPosition = nullptr);
  // Reads up to size bytes at the position; done is 0 at the end of the file (still true).
  bool Read(void* buffer, std::size_t size, std::size_t& done);
  // Writes all size bytes at the position unless the disk fills (ERROR_DISK_FULL); done
  // counts what was written either way.
  bool Write(const void* buffer, std::size_t size, std::size_t& done);
  bool Length(std::uint64_t& length) const;
  // Cuts or extends the file to length bytes; the position stays where it was.
  bool SetLength(std::uint64_t length);

 private:
  explicit File(int descriptor) : descriptor_(descriptor) {}
  static File Open(const std::string& path, int flags);
  static File CreateWithMode(const std::string& path, unsigned mode);
  int descriptor_ = -1;
};

// Removes a file (a symbolic link itself, not its target). A directory fails with
// ERROR_ACCESS_DENIED.
bool DeleteFile(const std::string& path);
// Renames or moves a file or directory. An existing target fails with ERROR_ALREADY_EXISTS
// and is left as it was. A file moves across file systems by copy and delete; a directory
// cannot (ERROR_NOT_SAME_DEVICE).
bool MoveFile(const std::string& from, const std::string& to);
// Puts replacement in the place of the name replaced in one step: a reader sees the old
// file or the new one, never a mix. An existing replaced file gives its permission bits to
// the replacement first. Both names must lie on one file system (ERROR_NOT_SAME_DEVICE);
// a replaced name that is a directory fails with ERROR_ACCESS_DENIED. On failure nothing
// has moved.
bool ReplaceFile(const std::string& replacement, const std::string& replaced);
// path with every symbolic link and "." or ".." step of its directory resolved, and of its
// last component when that names an existing entry, so that two spellings of one file give
// one text. A path whose directory cannot be resolved comes back as it was given.
std::string CanonicalPath(const std::string& path);
// Makes one directory; ERROR_ALREADY_EXISTS when the name exists, ERROR_PATH_NOT_FOUND when
// its parent does not.
bool CreateDirectory(const std::string& path);
// Removes an empty directory: ERROR_DIR_NOT_EMPTY when it holds entries, ERROR_DIRECTORY when
// the name is not a directory.
bool RemoveDirectory(const std::string& path);

// Sets the last-write time of the file or directory path names (following symbolic links),
// leaving its access time as it was. ERROR_INVALID_PARAMETER for a time the file system
// cannot hold to the second (the time it had is put back); ERROR_ACCESS_DENIED when the
// caller may not change it.
bool SetLastWriteTime(const std::string& path, const FileTime& time);

// The directory for temporary files: $TMPDIR when set and not empty, else "/tmp/", always
// ending with "/".
std::string GetTempPath();
// Sixteen lower-case hexadecimal digits of fresh randomness, for a file name no one can
// predict (and so plant in advance); "" when the system has no source of randomness.
std::string UnpredictableNamePart();

// Local time by the C library's TZ rules, read afresh on each call; false
// (ERROR_INVALID_PARAMETER) when the time cannot be broken down.
bool FileTimeToLocalTime(const FileTime& time, LocalTime& local);
// The same by the rules the latest GetLocalTime or FileTimeToLocalTime read (any thread's), for
// dating many times at once: a listing reads now, then dates every entry by the same rules.
bool FileTimeToLocalTimeAsRead(const FileTime& time, LocalTime& local);
LocalTime GetLocalTime();

}  // namespace ondrel::winfs
