#include "walk/NameList.h"

#include <algorithm>

namespace {

// Blocks grow from small to large, so that the many small folders of a deep
// tree cost little and a huge one needs few blocks.
constexpr std::size_t FirstBlockUnits = 256;
constexpr std::size_t LargestBlockUnits = 65536;

}  // namespace

void AddName(NameList& list, const NativeName& name) {
  if (list.blocks.empty() || list.blocks.back().size() + name.size() + 1 > list.blocks.back().capacity()) {
    const std::size_t previous = list.blocks.empty() ? FirstBlockUnits / 2 : list.blocks.back().capacity();
    list.blocks.emplace_back();
    list.blocks.back().reserve(std::max(std::min(previous * 2, LargestBlockUnits), name.size() + 1));
  }
  list.blocks.back().append(name).push_back(NativeChar(0));
  ++list.count;
}

void AddFolderName(NameList& list, const ListedEntry& entry) {
  AddName(list, entry.name);
  list.links.push_back((entry.attributes & AttributeReparsePoint) != 0);
  list.ids.push_back(entry.id);
}

void AddNameWithFacts(NameList& list, const ListedEntry& entry) {
  AddName(list, entry.name);
  list.attributes.push_back(entry.attributes);
  list.sizes.push_back(entry.size);
}

bool NextName(const NameList& list, NameCursor& cursor, NativeName& name) {
  while (cursor.block < list.blocks.size() && cursor.offset >= list.blocks[cursor.block].size()) {
    ++cursor.block;
    cursor.offset = 0;
  }
  if (cursor.block >= list.blocks.size()) return false;
  const NativeName& block = list.blocks[cursor.block];
  const std::size_t end = block.find(NativeChar(0), cursor.offset);
  name.assign(block, cursor.offset, end - cursor.offset);
  cursor.offset = end + 1;
  ++cursor.index;
  return true;
}

bool MoreNames(const NameList& list, const NameCursor& cursor) { return cursor.index < list.count; }

ListedEntry EntryWithFacts(const NameList& list, std::size_t index, const NativeName& name) {
  ListedEntry entry;
  entry.name = name;
  if (index < list.attributes.size()) entry.attributes = list.attributes[index];
  if (index < list.sizes.size()) entry.size = list.sizes[index];
  if (index < list.ids.size()) entry.id = list.ids[index];
  return entry;
}
