#include "walk/FolderSet.h"

namespace {

constexpr std::size_t FirstSlots = 1024;

std::size_t SlotOf(std::uint64_t file, std::size_t slots) {
  // Fibonacci hashing spreads the runs of consecutive numbers that file systems hand out.
  std::uint64_t mixed = file * 0x9E3779B97F4A7C15ull;
  mixed ^= mixed >> 32;
  return static_cast<std::size_t>(mixed) & (slots - 1);
}

// True when `file` was added, false when it was there.
bool Place(std::vector<std::uint64_t>& slots, std::uint64_t file) {
  for (std::size_t i = SlotOf(file, slots.size());; i = (i + 1) & (slots.size() - 1)) {
    if (slots[i] == file) return false;
    if (slots[i] == 0) {
      slots[i] = file;
      return true;
    }
  }
}

// Doubles the table once it is four fifths full, which keeps probes short.
void Grow(FolderSet& set) {
  if (!set.slots.empty() && (set.count + 1) * 5 < set.slots.size() * 4) return;
  std::vector<std::uint64_t> larger(set.slots.empty() ? FirstSlots : set.slots.size() * 2, 0);
  for (std::uint64_t file : set.slots)
    if (file != 0) Place(larger, file);
  set.slots.swap(larger);
}

}  // namespace

bool AddFolder(FolderSet& set, const FolderIdentity& folder) {
  if (set.count == 0 && !set.holdsFileZero && set.elsewhere.empty()) set.volume = folder.volume;
  if (folder.volume != set.volume) return set.elsewhere.emplace(folder.volume, folder.file).second;
  if (folder.file == 0) {
    const bool added = !set.holdsFileZero;
    set.holdsFileZero = true;
    return added;
  }
  Grow(set);
  if (!Place(set.slots, folder.file)) return false;
  ++set.count;
  return true;
}

void ClearFolders(FolderSet& set) { set = FolderSet{}; }
