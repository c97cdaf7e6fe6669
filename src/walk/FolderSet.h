// The folders a walk has been through, by identity, kept compact: a run
// remembers every folder it walked, and a tree may hold millions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/Platform.h"

struct FolderSet {
  // A walk never leaves the volume it started on, so one volume is kept
  // once and its folders by their file numbers alone.
  std::uint64_t volume = 0;
  std::vector<std::uint64_t> slots;  // open addressing; 0 marks a free slot
  std::size_t count = 0;
  bool holdsFileZero = false;  // file number 0 cannot stand in a slot
  std::set<std::pair<std::uint64_t, std::uint64_t>> elsewhere;  // folders of other volumes
};

// Adds `folder`; false when it was there already.
bool AddFolder(FolderSet& set, const FolderIdentity& folder);
void ClearFolders(FolderSet& set);
