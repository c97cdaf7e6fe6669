// A fixture for the tests that work on real files: a temporary folder of the
// test's own, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Platform.h"
#include "text/Texts.h"

inline Text PathText(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring native = path.native();
  return Text(native.begin(), native.end());
#else
  return Utf8ToText(path.native(), InvalidBytes::Keep);
#endif
}

class RealFolderTest : public ::testing::Test {
 protected:
  std::filesystem::path root;
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("binsweep-test-" + std::to_string(ProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  Text At(const std::string& relative) const { return PathText(root / relative); }
};
