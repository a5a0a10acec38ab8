// tests/platform/shelllink/shelllink_main.cpp: the entry point of the shell-link reader tests.
// Link files are written by the tests' own writer into scratch directories.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
