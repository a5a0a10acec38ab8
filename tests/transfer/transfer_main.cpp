// tests/transfer/transfer_main.cpp: the entry point of the transfer tests. Every test runs
// on the main thread, whose message loop and live connection list last for the whole run.
// The runtime's registry is pointed at an empty directory of the run's own, so creation
// finds only the classes the tests announce, never a module registered on this machine.
#include <gtest/gtest.h>

#include "tests/support/own_data_home.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return ondrel::test::RunAllTestsInOwnDataHome("ondrel-transfer-tests");
}
