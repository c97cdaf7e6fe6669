// The contract tests' tree on the real system, in a temporary folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

#include <gtest/gtest.h>

#include "contract/ContractTree.h"
#include "contract/RealFolderTest.h"

namespace fs = std::filesystem;

namespace {

// Marks a path with the DOS attributes `value`; false where the system cannot.
bool MarkAttributes(const fs::path& path, std::uint32_t attributes) {
#ifdef _WIN32
  return SetFileAttributesW(path.c_str(), attributes) != 0;
#else
  char value[16];
  const int length = std::snprintf(value, sizeof value, "0x%x", attributes);
  return setxattr(path.c_str(), "user.DOSATTRIB", value, std::size_t(length), 0) == 0;
#endif
}

class RealTree : public ContractTree {
 public:
  RealTree() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    top_ = fs::temp_directory_path() / ("binsweep-contract-" + std::to_string(ProcessId()) + "-" + test->name());
    fs::remove_all(top_);
    fs::create_directories(top_);
  }
  ~RealTree() override {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  Text TopPath() const override { return PathText(top_); }
  void MakeFolder(const std::string& relative) override { fs::create_directories(top_ / relative); }
  void MakeFile(const std::string& relative) override {
    fs::create_directories((top_ / relative).parent_path());
    std::ofstream(top_ / relative) << "x";
  }
  bool MakeBin(const std::string& relative) override {
    MakeFolder(relative);
    return MarkAttributes(top_ / relative, AttributeHidden | AttributeSystem | AttributeDirectory);
  }
  void MakeReadOnlyFile(const std::string& relative) override {
    MakeFile(relative);
    MarkAttributes(top_ / relative, AttributeReadOnly);
#ifndef _WIN32
    chmod((top_ / relative).c_str(), 0444);
#endif
  }
  bool MakeFolderLink(const std::string& relative, const std::string& target) override {
#ifdef _WIN32
    // Wine makes no links a test could rely on.
    (void)relative;
    (void)target;
    return false;
#else
    std::error_code error;
    fs::create_directory_symlink(top_ / target, top_ / relative, error);
    return !error;
#endif
  }
  std::vector<std::string> Paths() const override {
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(top_); it != fs::recursive_directory_iterator(); ++it) {
      std::string path = it->path().lexically_relative(top_).generic_u8string();
      if (it->is_directory() && !it->is_symlink()) path += "/";
      paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  fs::path top_;
};

}  // namespace

std::unique_ptr<ContractTree> NewContractTree() { return std::make_unique<RealTree>(); }
