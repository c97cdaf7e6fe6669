// The folders a walk has been through, by identity, kept compact: a run
// remembers every folder it walked, and a tree may hold millions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "platform/Platform.h"

struct FolderSet {
  // A walk never leaves the volume it started on, so one volume (with the
  // width of its numbers) is kept once and its folders by their numbers alone.
  std::uint64_t volume = 0;
  bool wide = false;
  // Open addressing, a slot a number: one word for 64-bit numbers, two for
  // 128-bit ones; a slot of zeros is free.
  std::vector<std::uint64_t> words;
  std::size_t count = 0;
  bool holdsFileZero = false;  // file number 0 cannot stand in a slot
  // Folders of other volumes, or numbered in the other width.
  std::set<std::tuple<std::uint64_t, bool, std::uint64_t, std::uint64_t>> elsewhere;
};

// Adds `folder`; false when it was there already.
bool AddFolder(FolderSet& set, const FolderIdentity& folder);
void ClearFolders(FolderSet& set);
