// transfer/store_file.h: the file a store writes and how the store ends. A store that
// replaces a file (STOR without a restart offset) writes an exclusively made temporary of
// an unpredictable, hidden-looking name in the target's directory and puts it in the
// target's place only when it ends successfully, so the old file stays whole until then;
// a store that restarts or appends writes the target in place. Either way the target is
// claimed (transfer/writing_files.h) while the store lasts. No host, no sockets; blocking
// file calls. Host thread; one owner per object.
#pragma once

#include <string>

#include "transfer/writing_files.h"

namespace ondrel::transfer {

class StoreFile {
 public:
  // How a store's beginning went.
  enum class Outcome {
    Begun,   // the store may write WritePath()
    Busy,    // another store is writing the file
    Failed,  // the target cannot be written, or the temporary could not be made
  };

  StoreFile() = default;
  StoreFile(StoreFile&& other) noexcept = default;
  StoreFile& operator=(StoreFile&& other) noexcept;
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  // An unfinished store is abandoned.
  ~StoreFile() { Abandon(); }

  // Claims localPath and makes the temporary that will replace it; an existing target must
  // be a file this process could open for writing. store is left empty unless the outcome
  // is Begun.
  static Outcome BeginReplacing(const std::string& localPath, StoreFile& store);
  // Claims localPath for a store that writes it in place (the caller opens and cuts it).
  static Outcome BeginInPlace(const std::string& localPath, StoreFile& store);

  // Whether a store is under way (begun and neither committed nor abandoned).
  bool IsActive() const { return claim_.IsHeld(); }
  // The file the receiving pumps write: the temporary, or the target itself.
  const std::string& WritePath() const { return writePath_; }
  bool IsReplacing() const { return !temporaryPath_.empty(); }

  // Ends the store successfully: a temporary takes the target's place. False when it
  // could not, and then the temporary is gone and the old file is as it was. The claim is
  // released either way. True for an in-place store and for none.
  bool Commit();
  // Ends the store as failed: a temporary is removed, the target is not touched; the
  // claim is released. Does nothing when no store is under way.
  void Abandon();

 private:
  WriteClaim claim_;           // held on the target's canonical path
  std::string writePath_;      // what the pumps write
  std::string temporaryPath_;  // empty for an in-place store
};

}  // namespace ondrel::transfer
