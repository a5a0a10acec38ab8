// tests/fs/fs_main.cpp: the entry point of the file-system view's tests. Every test runs
// on the main thread, whose message loop and live connection list last for the whole run.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
