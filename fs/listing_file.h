// fs/listing_file.h: the temporary file a LIST or NLST writes its lines into before the
// data connection sends it. Its name is "<temporary directory>Ondrel<n>.TMP", n taken
// from a process-wide counter; it is made exclusively and readable by its owner only, so
// nothing already at that name (a file, a symbolic link) is ever opened or changed: the
// next number is taken instead. Whoever holds a ListingFile removes the file when it goes,
// unless it was handed over to a transfer, which then removes it. The counter is atomic;
// one ListingFile is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/winfs/file_system.h"

namespace ondrel::fs {

// How many names a listing tries before it gives up, when each one already exists.
constexpr int kListingFileAttempts = 64;
// The lines collected before one write to the file.
constexpr std::size_t kListingWriteBlockBytes = 8192;

// The counter's next value, without taking it; for diagnostics and tests.
std::int32_t PeekListingFileCounter();

// The name a listing makes for counter value number in temporaryDirectory (which ends
// with a separator).
std::string ListingFileName(std::string_view temporaryDirectory, std::int32_t number);

class ListingFile {
 public:
  ListingFile() = default;
  // Removes the file unless it was handed over.
  ~ListingFile();
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  // Takes the next counter value and makes the file; an existing name takes the next
  // one, up to kListingFileAttempts names. False when no file could be made (the
  // temporary directory is missing or not writable, or its name would pass the limit of
  // local paths).
  [[nodiscard]] bool Create();

  // Adds line and CR LF. Lines are collected and written in blocks; a failed write is
  // remembered and reported by Finish.
  void WriteLine(std::string_view line);
  // Writes what is collected and closes the file. False when any write or the close
  // failed: the listing is incomplete and must not be sent.
  [[nodiscard]] bool Finish();

  // From now on the transfer that sends the file removes it.
  void HandOver() { isHandedOver_ = true; }

  const std::string& Path() const { return path_; }

 private:
  void Flush();

  std::string path_;
  winfs::File file_;
  std::unique_ptr<char[]> block_;
  std::size_t blockFill_ = 0;
  bool hasFailed_ = false;
  bool isHandedOver_ = false;
};

}  // namespace ondrel::fs
