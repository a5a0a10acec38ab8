// transfer/writing_files.h: the files that stores are writing now, one list for the whole
// process, so that two uploads to one file never mix their bytes, whichever server object
// or thread runs them. A store holds a WriteClaim on its file's canonical path for as long
// as it writes; a second claim on the same path is refused until the first is released.
// Safe on any thread (the list has its own lock); a claim belongs to one owner.
#pragma once

#include <string>

namespace ondrel::transfer {

// A file a store is writing. Empty when default-made, moved from, or released.
class WriteClaim {
 public:
  WriteClaim() = default;
  WriteClaim(WriteClaim&& other) noexcept;
  WriteClaim& operator=(WriteClaim&& other) noexcept;
  WriteClaim(const WriteClaim&) = delete;
  WriteClaim& operator=(const WriteClaim&) = delete;
  ~WriteClaim() { Release(); }

  // Claims the file whose canonical path is canonicalPath. False, with claim left as it
  // was, when another claim holds that path.
  [[nodiscard]] static bool Take(const std::string& canonicalPath, WriteClaim& claim);
  // Whether any claim holds canonicalPath now.
  static bool IsClaimed(const std::string& canonicalPath);

  // Gives the path up, so that a new store of it may begin. Does nothing when empty.
  void Release();
  bool IsHeld() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace ondrel::transfer
