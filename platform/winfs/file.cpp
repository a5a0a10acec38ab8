// platform/winfs/file.cpp: File, an open regular file over a POSIX descriptor. The kind of
// entry is checked before opening and again on the open descriptor, so a directory, a pipe or
// a device is refused without blocking and without side effects of opening it. Reads and
// writes go straight to the descriptor; nothing is buffered here. One thread per handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/winfs/file_system.h"
#include "platform/winfs/system_error.h"

namespace ondrel::winfs {

namespace {

// An interrupted call is repeated, a bounded number of times.
constexpr int kMaxInterruptions = 64;

// The ERROR_ACCESS_DENIED refusal of anything that is not a regular file.
bool RefuseUnlessRegular(const struct stat& status) {
  return S_ISREG(status.st_mode) || detail::Fail(ERROR_ACCESS_DENIED);
}

// The error of a failed read or write: a handle opened without that access answers
// ERROR_ACCESS_DENIED, a device fault the given fault number.
bool FailTransfer(int error, DWORD fault) {
  if (error == EBADF) return detail::Fail(ERROR_ACCESS_DENIED);
  if (error == EIO) return detail::Fail(fault);
  return detail::Fail(detail::ErrorFromErrno(error, ""));
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

bool File::Close() {
  if (descriptor_ < 0) return true;
  const int descriptor = std::exchange(descriptor_, -1);
  // The descriptor is released even when close reports an error; retrying could close a
  // descriptor another thread has received meanwhile.
  if (::close(descriptor) != 0 && errno != EINTR) return detail::Fail(ERROR_WRITE_FAULT);
  return true;
}

File File::Open(const std::string& path, int flags) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (!RefuseUnlessRegular(status)) return File();
  } else if ((flags & O_CREAT) == 0) {
    detail::FailFromErrno(path);
    return File();
  }
  // O_NONBLOCK keeps an entry swapped for a pipe after the check above from blocking the open.
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (descriptor < 0) {
    const int error = errno;
    detail::Fail(error == ENXIO ? ERROR_ACCESS_DENIED : detail::ErrorFromErrno(error, path));
    return File();
  }
  File file(descriptor);
  if (::fstat(descriptor, &status) != 0) {
    detail::FailFromErrno(path);
    return File();
  }
  if (!RefuseUnlessRegular(status)) return File();
  const int statusFlags = ::fcntl(descriptor, F_GETFL);
  if (statusFlags >= 0) ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK);
  return file;
}

File File::OpenForRead(const std::string& path) { return Open(path, O_RDONLY); }

File File::OpenForWrite(const std::string& path) {
  return Open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

File File::OpenForUpdate(const std::string& path) { return Open(path, O_RDWR | O_CREAT); }

File File::OpenExisting(const std::string& path) { return Open(path, O_RDWR); }

File File::CreateExclusive(const std::string& path) { return CreateWithMode(path, 0600); }

File File::CreateNew(const std::string& path) { return CreateWithMode(path, 0666); }

File File::CreateWithMode(const std::string& path, unsigned mode) {
  const int descriptor =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
             static_cast<mode_t>(mode));
  if (descriptor < 0) {
    detail::FailFromErrno(path);
    return File();
  }
  return File(descriptor);
}

bool File::Seek(std::int64_t distance, SeekOrigin origin, std::uint64_t* newPosition) {
  if (descriptor_ < 0) return detail::Fail(ERROR_INVALID_HANDLE);
  const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  const off_t position = ::lseek(descriptor_, static_cast<off_t>(distance), whence);
  if (position < 0) {
    const int error = errno;
    return detail::Fail(error == EINVAL      ? ERROR_NEGATIVE_SEEK
                        : error == EOVERFLOW ? ERROR_INVALID_PARAMETER
                                             : detail::ErrorFromErrno(error, ""));
  }
  if (newPosition != nullptr) *newPosition = static_cast<std::uint64_t>(position);
  return true;
}

bool File::Read(void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  if (descriptor_ < 0) return detail::Fail(ERROR_INVALID_HANDLE);
  for (int attempt = 0; attempt < kMaxInterruptions; ++attempt) {
    const ssize_t got = ::read(descriptor_, buffer, size);
    if (got >= 0) {
      done = static_cast<std::size_t>(got);
      return true;
    }
    if (errno != EINTR) return FailTransfer(errno, ERROR_READ_FAULT);
  }
  return detail::Fail(ERROR_READ_FAULT);
}

bool File::Write(const void* buffer, std::size_t size, std::size_t& done) {
  done = 0;
  if (descriptor_ < 0) return detail::Fail(ERROR_INVALID_HANDLE);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  int interruptions = 0;
  // Each pass writes at least one byte or ends the loop, so it runs at most size times.
  while (done < size) {
    const ssize_t put = ::write(descriptor_, bytes + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR && ++interruptions < kMaxInterruptions) continue;
    if (put == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      return detail::Fail(ERROR_DISK_FULL);
    }
    return FailTransfer(errno, ERROR_WRITE_FAULT);
  }
  return true;
}

bool File::Length(std::uint64_t& length) const {
  if (descriptor_ < 0) return detail::Fail(ERROR_INVALID_HANDLE);
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) return detail::FailFromErrno("");
  length = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool File::SetLength(std::uint64_t length) {
  if (descriptor_ < 0) return detail::Fail(ERROR_INVALID_HANDLE);
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return detail::Fail(ERROR_INVALID_PARAMETER);
  }
  for (int attempt = 0; attempt < kMaxInterruptions; ++attempt) {
    if (::ftruncate(descriptor_, static_cast<off_t>(length)) == 0) return true;
    if (errno != EINTR) return detail::FailFromErrno("");
  }
  return detail::Fail(ERROR_WRITE_FAULT);
}

}  // namespace ondrel::winfs
