// tests/platform/winsock/winsock_main.cpp: the entry point of the socket-library tests.
// Every test runs on the main thread, whose message loop lives for the whole run.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
