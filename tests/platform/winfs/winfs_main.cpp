// tests/platform/winfs/winfs_main.cpp: the entry point of the file-system layer tests.
// Each test works in a scratch directory of its own below the temporary directory.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
