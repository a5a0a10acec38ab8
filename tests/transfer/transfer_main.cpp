// tests/transfer/transfer_main.cpp: the entry point of the transfer tests. Every test runs
// on the main thread, whose message loop and live connection list last for the whole run.
// The runtime's registry is pointed at an empty directory of the run's own, so creation
// finds only the classes the tests announce, never a module registered on this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string directory =
      (std::filesystem::temp_directory_path() / "ondrel-transfer-tests-XXXXXX").string();
  if (mkdtemp(directory.data()) == nullptr) return 1;
  setenv("XDG_DATA_HOME", directory.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return result;
}
