#include "bins/BinItems.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace {

enum class Part { Record, Content, Neither };

Part PartOf(const NativeName& name) {
  if (name.size() < 3 || name[0] != NativeChar('$')) return Part::Neither;
  if (name[1] == NativeChar('I') || name[1] == NativeChar('i')) return Part::Record;
  if (name[1] == NativeChar('R') || name[1] == NativeChar('r')) return Part::Content;
  return Part::Neither;
}

std::uint32_t FoldedUnit(NativeChar c) {
  auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<NativeChar>>(c));
  return unit >= 'a' && unit <= 'z' ? unit - ('a' - 'A') : unit;
}

// The suffixes (what follows $I or $R) in ASCII-folded order.
bool SuffixBefore(const NativeName& a, const NativeName& b) {
  return std::lexicographical_compare(a.begin() + 2, a.end(), b.begin() + 2, b.end(),
                                      [](NativeChar x, NativeChar y) { return FoldedUnit(x) < FoldedUnit(y); });
}

bool SameSuffix(const NativeName& a, const NativeName& b) { return !SuffixBefore(a, b) && !SuffixBefore(b, a); }

std::size_t FirstPart(const BinItem& item) { return std::min(item.record, item.content); }

}  // namespace

std::vector<BinItem> GroupItems(const std::vector<NativeName>& names) {
  // Sorted by suffix rather than looked up, so that a folder of a million
  // items costs a few words per entry beyond its names.
  std::vector<std::size_t> parts;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (PartOf(names[i]) != Part::Neither) parts.push_back(i);
  std::stable_sort(parts.begin(), parts.end(),
                   [&names](std::size_t a, std::size_t b) { return SuffixBefore(names[a], names[b]); });
  std::vector<BinItem> items;
  for (std::size_t run = 0; run < parts.size();) {
    std::size_t end = run;
    while (end < parts.size() && SameSuffix(names[parts[run]], names[parts[end]])) ++end;
    // Several names of one suffix (a case-sensitive system may hold them):
    // the k-th record of the suffix goes with its k-th content.
    const std::size_t first = items.size();
    std::size_t records = 0, contents = 0;
    for (std::size_t i = run; i < end; ++i) {
      const bool record = PartOf(names[parts[i]]) == Part::Record;
      std::size_t& taken = record ? records : contents;
      if (first + taken == items.size()) items.emplace_back();
      (record ? items[first + taken].record : items[first + taken].content) = parts[i];
      ++taken;
    }
    run = end;
  }
  std::sort(items.begin(), items.end(),
            [](const BinItem& a, const BinItem& b) { return FirstPart(a) < FirstPart(b); });
  return items;
}
