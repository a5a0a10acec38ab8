// tests/support/own_data_home.h: runs a test executable's tests with XDG_DATA_HOME pointed
// at an empty directory of the run's own, so that the runtime's registry holds only what
// the tests put there, never a module registered on this machine. For the entry points of
// the test executables; call once, from main, after InitGoogleTest.
#pragma once

namespace ondrel::test {

// RUN_ALL_TESTS in a fresh directory named from prefix, removed afterwards; its result,
// or 1 when the directory cannot be made.
int RunAllTestsInOwnDataHome(const char* prefix);

}  // namespace ondrel::test
