// tests/support/own_data_home.cpp: the run of all tests in a data directory of their own.
#include "tests/support/own_data_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace ondrel::test {

int RunAllTestsInOwnDataHome(const char* prefix) {
  std::string directory =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(directory.data()) == nullptr) return 1;
  setenv("XDG_DATA_HOME", directory.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return result;
}

}  // namespace ondrel::test
