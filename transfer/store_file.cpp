// transfer/store_file.cpp: beginning and ending a store. The temporary is made with
// O_EXCL under a random name, so no other process can have prepared it (a planted link or
// file makes the attempt fail and another name is drawn) and none can guess it. The
// target's canonical path is what is claimed and replaced, so a target reached through a
// symbolic link is replaced where it lies and the link itself stays.
#include "transfer/store_file.h"

#include <string_view>
#include <utility>

#include "platform/winfs/file_system.h"

namespace ondrel::transfer {
namespace {

// The temporary's name: hidden, and not a name a client is likely to upload.
constexpr std::string_view kTemporaryPrefix = ".ondrel-upload-";
// Names drawn before giving up; another file of a drawn name is already unlikely.
constexpr int kTemporaryAttempts = 8;

// The directory of path, with its slash; "" when path has none.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Makes a new, empty temporary in directory; its path, or "" when none could be made.
std::string MakeTemporary(const std::string& directory) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string unpredictable = winfs::UnpredictableNamePart();
    if (unpredictable.empty()) return std::string();
    std::string path = directory + std::string(kTemporaryPrefix) + unpredictable;
    winfs::File made = winfs::File::CreateNew(path);
    if (made.IsValid()) {
      if (made.Close()) return path;
      (void)winfs::DeleteFile(path);
      return std::string();
    }
    if (winfs::GetLastError() != winfs::ERROR_FILE_EXISTS) return std::string();
  }
  return std::string();
}

}  // namespace

StoreFile& StoreFile::operator=(StoreFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    claim_ = std::move(other.claim_);
    writePath_ = std::exchange(other.writePath_, {});
    temporaryPath_ = std::exchange(other.temporaryPath_, {});
  }
  return *this;
}

StoreFile::Outcome StoreFile::BeginReplacing(const std::string& localPath, StoreFile& store) {
  StoreFile begun;
  if (!WriteClaim::Take(winfs::CanonicalPath(localPath), begun.claim_)) return Outcome::Busy;
  // Only a file this process may write is replaced: a directory, a device or a read-only
  // file is refused as an open for writing would refuse it.
  const std::string& target = begun.claim_.Path();
  if (winfs::GetFileAttributes(target) != winfs::INVALID_FILE_ATTRIBUTES &&
      !winfs::File::OpenExisting(target).IsValid()) {
    return Outcome::Failed;
  }
  begun.temporaryPath_ = MakeTemporary(DirectoryOf(target));
  if (begun.temporaryPath_.empty()) return Outcome::Failed;
  begun.writePath_ = begun.temporaryPath_;
  store = std::move(begun);
  return Outcome::Begun;
}

StoreFile::Outcome StoreFile::BeginInPlace(const std::string& localPath, StoreFile& store) {
  StoreFile begun;
  if (!WriteClaim::Take(winfs::CanonicalPath(localPath), begun.claim_)) return Outcome::Busy;
  begun.writePath_ = localPath;
  store = std::move(begun);
  return Outcome::Begun;
}

bool StoreFile::Commit() {
  if (!IsActive()) return true;
  bool isCommitted = true;
  if (IsReplacing()) {
    isCommitted = winfs::ReplaceFile(temporaryPath_, claim_.Path());
    if (!isCommitted) (void)winfs::DeleteFile(temporaryPath_);
  }
  temporaryPath_.clear();
  writePath_.clear();
  claim_.Release();
  return isCommitted;
}

void StoreFile::Abandon() {
  if (!IsActive()) return;
  if (IsReplacing()) (void)winfs::DeleteFile(temporaryPath_);
  temporaryPath_.clear();
  writePath_.clear();
  claim_.Release();
}

}  // namespace ondrel::transfer
