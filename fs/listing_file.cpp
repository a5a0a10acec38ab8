// fs/listing_file.cpp: naming, making, filling and removing the temporary listing file.
// Every listing takes its own number in one atomic step, so no two listings of the process
// share a name; a name another process (or anyone) already holds is skipped, never
// truncated or followed. Counter names can be planted in advance by anyone who may write
// the temporary directory; random names cannot, so they end the search.
#include "fs/listing_file.h"

#include <atomic>
#include <new>

#include "server/limits.h"

namespace ondrel::fs {
namespace {

// Shared by every server object of the process; it only ever counts up (wrapping at the
// 32-bit bound, which atomics define).
std::atomic<std::int32_t> listingFileCounter{0};

// "Ondrel_" and 16 hexadecimal digits of fresh randomness; the underscore keeps these
// names apart from every counter name. Empty when the system has no source of randomness.
std::string UnpredictableListingFileName(std::string_view temporaryDirectory) {
  const std::string unpredictable = winfs::UnpredictableNamePart();
  if (unpredictable.empty()) return std::string();
  return std::string(temporaryDirectory) + "Ondrel_" + unpredictable + ".TMP";
}

}  // namespace

std::int32_t PeekListingFileCounter() { return listingFileCounter.load(); }

std::string ListingFileName(std::string_view temporaryDirectory, std::int32_t number) {
  std::string name(temporaryDirectory);
  name += "Ondrel";
  name += std::to_string(number);
  name += ".TMP";
  return name;
}

ListingFile::~ListingFile() {
  if (file_.IsValid()) (void)file_.Close();
  if (!path_.empty() && !isHandedOver_) (void)winfs::DeleteFile(path_);
}

bool ListingFile::Create() {
  const std::string directory = winfs::GetTempPath();
  for (int attempt = 0; attempt < kListingFileAttempts; ++attempt) {
    bool isTaken = false;
    if (CreateAt(ListingFileName(directory, listingFileCounter.fetch_add(1)), &isTaken)) {
      return true;
    }
    if (!isTaken) return false;
  }
  return CreateAtUnpredictableName(directory);
}

bool ListingFile::CreateAtUnpredictableName(const std::string& directory) {
  for (int attempt = 0; attempt < kListingFileRandomAttempts; ++attempt) {
    const std::string candidate = UnpredictableListingFileName(directory);
    if (candidate.empty()) return false;
    bool isTaken = false;
    if (CreateAt(candidate, &isTaken)) return true;
    if (!isTaken) return false;
  }
  return false;
}

bool ListingFile::CreateAt(const std::string& candidate, bool* isTaken) {
  *isTaken = false;
  if (candidate.size() > server::kMaxLocalPathBytes) return false;
  file_ = winfs::File::CreateExclusive(candidate);
  if (!file_.IsValid()) {
    *isTaken = winfs::GetLastError() == winfs::ERROR_FILE_EXISTS;
    return false;
  }
  path_ = candidate;
  block_.reset(new (std::nothrow) char[kListingWriteBlockBytes]);
  return true;
}

void ListingFile::WriteLine(std::string_view line) {
  if (hasFailed_ || !file_.IsValid()) return;
  const std::size_t needed = line.size() + 2;
  if (block_ != nullptr && blockFill_ + needed > kListingWriteBlockBytes) Flush();
  if (block_ == nullptr || needed > kListingWriteBlockBytes) {
    // Without a block, or for a line longer than one, the line goes out on its own.
    std::size_t done = 0;
    if (!file_.Write(line.data(), line.size(), done) || !file_.Write("\r\n", 2, done))
      hasFailed_ = true;
    return;
  }
  line.copy(block_.get() + blockFill_, line.size());
  blockFill_ += line.size();
  block_[blockFill_++] = '\r';
  block_[blockFill_++] = '\n';
}

void ListingFile::Flush() {
  if (blockFill_ == 0) return;
  std::size_t done = 0;
  if (!file_.Write(block_.get(), blockFill_, done)) hasFailed_ = true;
  blockFill_ = 0;
}

bool ListingFile::Finish() {
  if (!file_.IsValid()) return false;
  Flush();
  const bool isClosed = file_.Close();
  return isClosed && !hasFailed_;
}

}  // namespace ondrel::fs
