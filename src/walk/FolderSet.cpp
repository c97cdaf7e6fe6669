#include "walk/FolderSet.h"

namespace {

// Small, because the walk splits its folders over many sets and most stay small.
constexpr std::size_t FirstSlots = 64;

struct Number {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

std::size_t Width(const FolderSet& set) { return set.wide ? 2 : 1; }

bool IsFree(const Number& file) { return file.low == 0 && file.high == 0; }

Number At(const std::vector<std::uint64_t>& words, std::size_t width, std::size_t slot) {
  return {words[slot * width], width == 2 ? words[slot * width + 1] : 0};
}

void Put(std::vector<std::uint64_t>& words, std::size_t width, std::size_t slot, const Number& file) {
  words[slot * width] = file.low;
  if (width == 2) words[slot * width + 1] = file.high;
}

std::size_t SlotOf(const Number& file, std::size_t slots) {
  // Fibonacci hashing spreads the runs of consecutive numbers that file systems hand out.
  std::uint64_t mixed = (file.low ^ (file.high * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
  mixed ^= mixed >> 32;
  return static_cast<std::size_t>(mixed) & (slots - 1);
}

// True when `file` was added, false when it was there.
bool Place(std::vector<std::uint64_t>& words, std::size_t width, const Number& file) {
  const std::size_t slots = words.size() / width;
  for (std::size_t i = SlotOf(file, slots);; i = (i + 1) & (slots - 1)) {
    const Number there = At(words, width, i);
    if (there.low == file.low && there.high == file.high) return false;
    if (IsFree(there)) {
      Put(words, width, i, file);
      return true;
    }
  }
}

// Doubles the table once it is four fifths full, which keeps probes short.
void Grow(FolderSet& set) {
  const std::size_t width = Width(set);
  const std::size_t slots = set.words.size() / width;
  if (slots != 0 && (set.count + 1) * 5 < slots * 4) return;
  std::vector<std::uint64_t> larger((slots == 0 ? FirstSlots : slots * 2) * width);
  for (std::size_t i = 0; i < slots; ++i) {
    const Number file = At(set.words, width, i);
    if (!IsFree(file)) Place(larger, width, file);
  }
  set.words.swap(larger);
}

}  // namespace

bool AddFolder(FolderSet& set, const FolderIdentity& folder) {
  if (set.count == 0 && !set.holdsFileZero && set.elsewhere.empty()) {
    set.volume = folder.volume;
    set.wide = folder.file.wide;
  }
  if (folder.volume != set.volume || folder.file.wide != set.wide)
    return set.elsewhere.emplace(folder.volume, folder.file.wide, folder.file.low, folder.file.high).second;
  const Number file{folder.file.low, folder.file.high};
  if (IsFree(file)) {
    const bool added = !set.holdsFileZero;
    set.holdsFileZero = true;
    return added;
  }
  Grow(set);
  if (!Place(set.words, Width(set), file)) return false;
  ++set.count;
  return true;
}

void ClearFolders(FolderSet& set) { set = FolderSet{}; }
