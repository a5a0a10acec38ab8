// tests/hostapi/hostapi_main.cpp: the entry point of the C++ convenience layer's tests.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
