// fs/listing_file.cpp: naming, making, filling and removing the temporary listing file.
// Every listing takes its own number in one atomic step, so no two listings of the process
// share a name; a name another process (or anyone) already holds is skipped, never
// truncated or followed.
#include "fs/listing_file.h"

#include <atomic>
#include <new>

#include "server/limits.h"

namespace ondrel::fs {
namespace {

// Shared by every server object of the process; it only ever counts up (wrapping at the
// 32-bit bound, which atomics define).
std::atomic<std::int32_t> listingFileCounter{0};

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
    const std::string candidate = ListingFileName(directory, listingFileCounter.fetch_add(1));
    if (candidate.size() > server::kMaxLocalPathBytes) return false;
    file_ = winfs::File::CreateExclusive(candidate);
    if (file_.IsValid()) {
      path_ = candidate;
      block_.reset(new (std::nothrow) char[kListingWriteBlockBytes]);
      return true;
    }
    if (winfs::GetLastError() != winfs::ERROR_FILE_EXISTS) return false;
  }
  return false;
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
