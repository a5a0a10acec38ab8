// fs/listing_file.h: the temporary file a LIST or NLST writes its lines into before the
// data connection sends it. Its name is "<temporary directory>Ondrel<n>.TMP", n taken
// from a process-wide counter; it is made exclusively and readable by its owner only, so
// nothing already at that name (a file, a symbolic link) is ever opened or changed: the
// next number is taken instead. When others hold every counter name a listing tries, it
// takes a name no one can predict, "Ondrel_<random hex>.TMP", so planted files never stop
// listings. Whoever holds a ListingFile removes the file when it goes, unless it was
// handed over to a transfer, which then removes it. The counter is atomic; one ListingFile
// is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/winfs/file_system.h"

namespace ondrel::fs {

// How many counter names a listing tries, when each one already exists, before it turns
// to unpredictable names.
constexpr int kListingFileAttempts = 64;
// How many unpredictable names it then tries; each is taken only by chance (64 random bits).
constexpr int kListingFileRandomAttempts = 8;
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
  // one, up to kListingFileAttempts names, then up to kListingFileRandomAttempts
  // unpredictable ones. False when no file could be made (the temporary directory is
  // missing or not writable, or its name would pass the limit of local paths).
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
  // Makes the file at candidate. False when it cannot; *isTaken tells that the name
  // already exists, so that another name may be tried.
  bool CreateAt(const std::string& candidate, bool* isTaken);
  bool CreateAtUnpredictableName(const std::string& directory);
  void Flush();

  std::string path_;
  winfs::File file_;
  std::unique_ptr<char[]> block_;
  std::size_t blockFill_ = 0;
  bool hasFailed_ = false;
  bool isHandedOver_ = false;
};

}  // namespace ondrel::fs
