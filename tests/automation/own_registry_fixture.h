// tests/automation/own_registry_fixture.h: what the tests of the built module share: where
// the build put libondrel.so and ondrel-regsvr (ONDREL_BUILD_DIR, else "build"), readers of
// the registry by key, and a fixture that gives each test a registry of its own in a fresh
// XDG_DATA_HOME, shared with the ondrel-regsvr runs it makes. Test thread only; every child
// process runs against a deadline.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/com.h"
#include "ondrel/registry.h"
#include "tests/support/run_program.h"

namespace ondrel::test {

constexpr int kProgramTimeoutMs = 30000;  // the longest one child process may run

inline std::string ModulePath() {
  return std::filesystem::canonical(BuildDirectory() + "/lib/libondrel.so").string();
}
inline std::string RegSvrPath() { return BuildDirectory() + "/bin/ondrel-regsvr"; }

// The braced text form of guid.
inline std::string GuidText(REFGUID guid) {
  OLECHAR wide[40];
  const int written = StringFromGUID2(guid, wide, 40);
  return std::string(wide, wide + (written > 0 ? written - 1 : 0));
}

// A value under HKEY_CLASSES_ROOT (the key's default value without valueName).
inline std::optional<std::string> Query(const std::string& path, const char* valueName = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return std::nullopt;
  char buffer[4096];
  DWORD size = sizeof buffer;
  const LONG status = RegQueryValue(key, valueName, buffer, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::string(buffer);
}

inline bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A registry of its own in a fresh XDG_DATA_HOME (named from prefix), shared with the
// programs it runs. A test fails at once when the module or ondrel-regsvr is not built.
class OwnRegistryTest : public ::testing::Test {
 protected:
  explicit OwnRegistryTest(const char* prefix) : prefix_(prefix) {}

  void SetUp() override {
    RequireBuiltModule();
    if (HasFatalFailure()) return;
    MakeRegistry();
  }
  void TearDown() override {
    OndrelSetRegistryPath(nullptr);
    if (!dataHome_.empty()) std::filesystem::remove_all(dataHome_);
  }

  // The two steps of SetUp, for a fixture that checks more in between.
  void RequireBuiltModule() {
    if (!std::filesystem::exists(BuildDirectory() + "/lib/libondrel.so") ||
        !std::filesystem::exists(RegSvrPath())) {
      GTEST_FAIL() << "build libondrel.so and ondrel-regsvr first (ONDREL_BUILD_DIR="
                   << BuildDirectory() << ")";
    }
  }
  void MakeRegistry() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix_) + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dataHome_ = pattern;
    OndrelSetRegistryPath(StorePath().c_str());
  }

  std::filesystem::path StorePath() const { return dataHome_ / "ondrel" / "registry.reg"; }

  // ondrel-regsvr with options, on this registry.
  ProgramResult RegSvr(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{RegSvrPath()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram(arguments, {"XDG_DATA_HOME=" + dataHome_.string()}, kProgramTimeoutMs);
  }
  // Registers the built module; what ondrel-regsvr printed goes to output.
  void Register(std::string* output = nullptr) {
    const ProgramResult result = RegSvr({"-s", ModulePath()});
    ASSERT_TRUE(result.hasExited);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    if (output != nullptr) *output = result.output;
  }

  std::filesystem::path dataHome_;

 private:
  const char* prefix_;
};

}  // namespace ondrel::test
