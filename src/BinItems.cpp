#include "BinItems.h"

#include <map>

#include "Texts.h"

namespace {

enum class Part { Record, Content, Neither };

Part PartOf(const NativeName& name) {
  if (name.size() < 3 || name[0] != NativeChar('$')) return Part::Neither;
  if (name[1] == NativeChar('I') || name[1] == NativeChar('i')) return Part::Record;
  if (name[1] == NativeChar('R') || name[1] == NativeChar('r')) return Part::Content;
  return Part::Neither;
}

// The suffix in upper case, as the key that pairs the two parts.
Text SuffixKey(const NativeName& name) { return UpperAscii(NativeToText(name.substr(2))); }

}  // namespace

std::vector<BinItem> GroupItems(const std::vector<NativeName>& names) {
  std::vector<BinItem> items;
  // Several names of one suffix (a case-sensitive system may hold them):
  // each part joins the first item of that suffix still without one.
  std::map<Text, std::vector<std::size_t>> itemsBySuffix;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Part part = PartOf(names[i]);
    if (part == Part::Neither) continue;
    std::vector<std::size_t>& same = itemsBySuffix[SuffixKey(names[i])];
    std::size_t chosen = NoEntry;
    for (const std::size_t index : same) {
      const BinItem& item = items[index];
      if ((part == Part::Record ? item.record : item.content) == NoEntry) {
        chosen = index;
        break;
      }
    }
    if (chosen == NoEntry) {
      chosen = items.size();
      items.emplace_back();
      same.push_back(chosen);
    }
    (part == Part::Record ? items[chosen].record : items[chosen].content) = i;
  }
  return items;
}
