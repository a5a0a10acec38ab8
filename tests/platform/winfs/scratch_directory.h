// tests/platform/winfs/scratch_directory.h: a directory of its own for one test, made below
// the temporary directory and removed with everything in it when the test ends, plus small
// helpers that put files, links and pipes into it. Header-only, so that other test folders
// can include it. Single-threaded use.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace ondrel::testing {

class ScratchDirectory {
 public:
  ScratchDirectory() : ScratchDirectory(TemporaryRoot()) {}

  // A scratch directory below base (which must end with "/").
  explicit ScratchDirectory(const std::string& base) {
    std::string pattern = base + "ondrel-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
    EXPECT_FALSE(path_.empty()) << "cannot make a scratch directory below " << base;
  }

  ~ScratchDirectory() {
    if (path_.empty()) return;
    // Depth first, without following links: every entry is removed exactly once.
    ::nftw(path_.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The directory, ending with "/".
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + std::string(name); }

  // Writes a file with the given content (replacing one of that name).
  std::string WriteFile(std::string_view name, std::string_view content = {}) const {
    const std::string full = *this / name;
    const int descriptor = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(descriptor, 0) << full;
    if (descriptor < 0) return full;
    EXPECT_EQ(::write(descriptor, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    ::close(descriptor);
    return full;
  }

  std::string MakeDirectory(std::string_view name) const {
    const std::string full = *this / name;
    EXPECT_EQ(::mkdir(full.c_str(), 0755), 0) << full;
    return full;
  }

  std::string MakeSymlink(std::string_view name, const std::string& target) const {
    const std::string full = *this / name;
    EXPECT_EQ(::symlink(target.c_str(), full.c_str()), 0) << full;
    return full;
  }

  std::string MakePipe(std::string_view name) const {
    const std::string full = *this / name;
    EXPECT_EQ(::mkfifo(full.c_str(), 0644), 0) << full;
    return full;
  }

  // What a file holds, read without the layer under test; "" when it cannot be read.
  static std::string ReadAll(const std::string& path) {
    std::string content;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return content;
    char block[4096];
    for (int pass = 0; pass < 4096; ++pass) {  // at most 16 MiB, far above any test file
      const ssize_t got = ::read(descriptor, block, sizeof block);
      if (got <= 0) break;
      content.append(block, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return content;
  }

  static bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
  }

 private:
  static std::string TemporaryRoot() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string root =
        fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
    if (root.back() != '/') root += '/';
    return root;
  }

  static int RemoveEntry(const char* path, const struct stat*, int kind, struct FTW*) {
    if (kind == FTW_DP) {
      ::rmdir(path);
    } else {
      ::unlink(path);
    }
    return 0;
  }

  std::string path_;
};

}  // namespace ondrel::testing
