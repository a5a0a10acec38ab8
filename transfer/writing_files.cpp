// transfer/writing_files.cpp: the process's list of files being written, a set of
// canonical paths behind one mutex. The set lives as long as the process, so a claim
// released during shutdown still finds it.
#include "transfer/writing_files.h"

#include <mutex>
#include <set>
#include <utility>

namespace ondrel::transfer {
namespace {

struct WritingFiles {
  std::mutex mutex;
  std::set<std::string> paths;  // one entry per held claim
};

WritingFiles& Files() {
  // Never destroyed: a claim may be released by an object that outlives static teardown.
  static WritingFiles* const files = new WritingFiles();
  return *files;
}

}  // namespace

WriteClaim::WriteClaim(WriteClaim&& other) noexcept : path_(std::exchange(other.path_, {})) {}

WriteClaim& WriteClaim::operator=(WriteClaim&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

bool WriteClaim::Take(const std::string& canonicalPath, WriteClaim& claim) {
  if (canonicalPath.empty()) return false;
  WritingFiles& files = Files();
  {
    const std::lock_guard<std::mutex> lock(files.mutex);
    if (!files.paths.insert(canonicalPath).second) return false;
  }
  claim = WriteClaim();
  claim.path_ = canonicalPath;
  return true;
}

bool WriteClaim::IsClaimed(const std::string& canonicalPath) {
  WritingFiles& files = Files();
  const std::lock_guard<std::mutex> lock(files.mutex);
  return files.paths.count(canonicalPath) != 0;
}

void WriteClaim::Release() {
  if (path_.empty()) return;
  WritingFiles& files = Files();
  {
    const std::lock_guard<std::mutex> lock(files.mutex);
    files.paths.erase(path_);
  }
  path_.clear();
}

}  // namespace ondrel::transfer
