// What the platform's contract tests need of a system: a folder tree to make
// and to read back. The real system's tree and the double's each implement
// it, so that the same cases hold both to the same behaviour.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

class ContractTree {
 public:
  virtual ~ContractTree() = default;
  // The path of the tree's top folder, as OpenTopFolder takes it.
  virtual Text TopPath() const = 0;
  // Paths are relative to the top, their parts joined by "/".
  virtual void MakeFolder(const std::string& relative) = 0;
  virtual void MakeFile(const std::string& relative) = 0;
  // A folder marked hidden and system, as Windows marks a recycle bin;
  // false where the system cannot mark one.
  virtual bool MakeBin(const std::string& relative) = 0;
  // A file marked read-only in every way the system has.
  virtual void MakeReadOnlyFile(const std::string& relative) = 0;
  // A link to the folder `target`; false where the system cannot make one.
  virtual bool MakeFolderLink(const std::string& relative, const std::string& target) = 0;
  // Every path below the top, sorted, folders ending in "/"; links are not followed.
  virtual std::vector<std::string> Paths() const = 0;
};

// The tree of the test binary's platform, empty, made afresh for each test.
std::unique_ptr<ContractTree> NewContractTree();
