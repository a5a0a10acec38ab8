// tests/fs/temp_tree.h: TempTree, a fresh directory below the temporary directory for
// one test, removed with everything in it when the test ends, with small helpers to make
// directories, files and symbolic links inside it. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace ondrel::test {

class TempTree {
 public:
  TempTree() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("ondrel-fs-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    EXPECT_FALSE(path_.empty()) << "no temporary directory could be made";
  }
  ~TempTree() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The full local path of a name inside the tree ("" for the tree itself).
  std::string Path(const std::string& name = "") const {
    return name.empty() ? path_.string() : (path_ / name).string();
  }
  void MakeDirectory(const std::string& name) const {
    std::filesystem::create_directories(path_ / name);
  }
  void MakeFile(const std::string& name, const std::string& content = "x") const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }
  // A symbolic link at name whose target is written as given (absolute or relative).
  void MakeSymlink(const std::string& target, const std::string& name) const {
    std::filesystem::create_symlink(target, path_ / name);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ondrel::test
