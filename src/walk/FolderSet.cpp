#include "walk/FolderSet.h"

namespace {

constexpr std::size_t FirstSlots = 1024;

bool IsFree(const FolderSlot& slot) { return slot.low == 0 && slot.high == 0; }

bool Same(const FolderSlot& a, const FolderSlot& b) { return a.low == b.low && a.high == b.high; }

std::size_t SlotOf(const FolderSlot& file, std::size_t slots) {
  // Fibonacci hashing spreads the runs of consecutive numbers that file systems hand out.
  std::uint64_t mixed = (file.low ^ (file.high * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
  mixed ^= mixed >> 32;
  return static_cast<std::size_t>(mixed) & (slots - 1);
}

// True when `file` was added, false when it was there.
bool Place(std::vector<FolderSlot>& slots, const FolderSlot& file) {
  for (std::size_t i = SlotOf(file, slots.size());; i = (i + 1) & (slots.size() - 1)) {
    if (Same(slots[i], file)) return false;
    if (IsFree(slots[i])) {
      slots[i] = file;
      return true;
    }
  }
}

// Doubles the table once it is four fifths full, which keeps probes short.
void Grow(FolderSet& set) {
  if (!set.slots.empty() && (set.count + 1) * 5 < set.slots.size() * 4) return;
  std::vector<FolderSlot> larger(set.slots.empty() ? FirstSlots : set.slots.size() * 2);
  for (const FolderSlot& file : set.slots)
    if (!IsFree(file)) Place(larger, file);
  set.slots.swap(larger);
}

}  // namespace

bool AddFolder(FolderSet& set, const FolderIdentity& folder) {
  if (set.count == 0 && !set.holdsFileZero && set.elsewhere.empty()) {
    set.volume = folder.volume;
    set.wide = folder.file.wide;
  }
  if (folder.volume != set.volume || folder.file.wide != set.wide)
    return set.elsewhere.emplace(folder.volume, folder.file.wide, folder.file.low, folder.file.high).second;
  const FolderSlot file{folder.file.low, folder.file.high};
  if (IsFree(file)) {
    const bool added = !set.holdsFileZero;
    set.holdsFileZero = true;
    return added;
  }
  Grow(set);
  if (!Place(set.slots, file)) return false;
  ++set.count;
  return true;
}

void ClearFolders(FolderSet& set) { set = FolderSet{}; }
