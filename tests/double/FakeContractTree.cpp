// The contract tests' tree in the in-memory double.
#include <algorithm>

#include "contract/ContractTree.h"
#include "double/PlatformFake.h"
#include "platform/SystemRules.h"

namespace {

class FakeTree : public ContractTree {
 public:
  FakeTree() { fake::Reset(); }
  ~FakeTree() override { fake::Reset(); }
  Text TopPath() const override { return fake::TreeBase; }
  void MakeFolder(const std::string& relative) override { fake::AddFolder(relative); }
  // Files of a disk that keeps change times (0 is a time not kept).
  void MakeFile(const std::string& relative) override { fake::AddFile(relative).changeTime = fake::NowFileTime; }
  bool MakeBin(const std::string& relative) override {
    fake::AddBin(relative);
    return true;
  }
  void MakeReadOnlyFile(const std::string& relative) override {
    fake::AddFile(relative, AttributeReadOnly).changeTime = fake::NowFileTime;
  }
  bool MakeFolderLink(const std::string& relative, const std::string&) override {
    if (FolderLinksListAsFolders)
      fake::AddFolder(relative, AttributeReparsePoint);
    else
      fake::AddFile(relative, AttributeReparsePoint);
    return true;
  }
  std::vector<std::string> Paths() const override {
    std::vector<std::string> paths = fake::TreePaths();
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

}  // namespace

std::unique_ptr<ContractTree> NewContractTree() { return std::make_unique<FakeTree>(); }
