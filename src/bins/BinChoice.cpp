#include "bins/BinChoice.h"

#include "bins/RecycleRecord.h"
#include "log/Progress.h"

SweepMode ModeFor(bool listOnly, std::int32_t ageDays, std::int64_t start) {
  SweepMode mode;
  mode.listOnly = listOnly;
  mode.byAge = ageDays > 0;
  // A limit before 1601 leaves nothing old.
  if (mode.byAge) mode.removeBefore = ageDays > start / FileTimeDay ? 0 : start - ageDays * FileTimeDay;
  return mode;
}

void AddLevelEntry(LevelEntries& entries, const ListedEntry& entry) {
  entries.names.push_back(entry.name);
  ListedEntry facts;
  facts.attributes = entry.attributes;
  facts.size = entry.size;
  facts.id = entry.id;
  entries.facts.push_back(std::move(facts));
}

bool ReadRecordIn(FolderHandle folder, const NativeName& name, RecycleRecord& record) {
  std::string bytes;
  if (ReadFileStartIn(folder, name, RecordReadLimit, bytes) != 0) return false;
  const std::size_t claimed = ClaimedRecordSize(bytes);
  // A name longer than the first read: the rest, and one byte more to see
  // that nothing follows it.
  if (bytes.size() == RecordReadLimit && claimed > RecordReadLimit &&
      ReadFileStartIn(folder, name, claimed + 1, bytes) != 0)
    return false;
  return ReadRecycleRecord(bytes, record);
}

namespace {

bool IsFolderOrLink(const ListedEntry& entry) {
  return (entry.attributes & (AttributeDirectory | AttributeReparsePoint)) != 0;
}

// The time the item's record gives, when it has a valid one.
bool RecordTime(FolderHandle folder, const LevelEntries& entries, const BinItem& item, std::int64_t& time) {
  if (item.record == NoEntry || IsFolderOrLink(entries.facts[item.record])) return false;
  RecycleRecord record;
  if (!ReadRecordIn(folder, entries.names[item.record], record)) return false;
  time = record.deletionTime;
  return true;
}

// An entry whose change time cannot be read is kept: nothing tells its age.
bool ChangedBefore(FolderHandle folder, const NativeName& name, std::int64_t limit) {
  std::int64_t changed = 0;
  return ChangeTimeIn(folder, name, changed) == 0 && changed < limit;
}

}  // namespace

std::size_t ChooseOldItems(LogContext& log, FolderHandle folder, const LevelEntries& entries, std::int64_t removeBefore,
                           const std::function<void(std::size_t index, std::size_t after)>& choose) {
  const std::vector<BinItem> items = GroupItems(entries.names);
  for (const BinItem& item : items) {
    ProgressTick(log);
    std::int64_t deleted = 0;
    if (RecordTime(folder, entries, item, deleted)) {
      if (deleted >= removeBefore) continue;
      if (item.content != NoEntry) choose(item.content, NoEntry);
      choose(item.record, item.content);
      continue;
    }
    for (const std::size_t part : {item.content, item.record})
      if (part != NoEntry && ChangedBefore(folder, entries.names[part], removeBefore)) choose(part, NoEntry);
  }
  return items.size();
}
