// Runs that do not simply empty every bin: list only (/L), only old items
// (/AGE=N), or both; and, for an age limit, which items of a level are old.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bins/BinItems.h"
#include "bins/RecycleRecord.h"
#include "platform/Platform.h"

struct SweepMode {
  bool listOnly = false;
  bool byAge = false;
  std::int64_t removeBefore = 0;  // FILETIME: items deleted before it are old
};

// One day in FILETIME steps of 100 nanoseconds.
constexpr std::int64_t FileTimeDay = 24LL * 3600 * 10000000;

// The mode for these options, the run having started at `start` (a FILETIME).
SweepMode ModeFor(bool listOnly, std::int32_t ageDays, std::int64_t start);

// The entries of one level whose items are judged, as its listing gave them.
struct LevelEntries {
  std::vector<NativeName> names;
  std::vector<ListedEntry> facts;  // attributes, size and number; names apart
};
void AddLevelEntry(LevelEntries& entries, const ListedEntry& entry);

// The record that the $I file `name` of `folder` holds, read whole; false
// when it cannot be read or is no record.
bool ReadRecordIn(FolderHandle folder, const NativeName& name, RecycleRecord& record);

// Calls `choose` for each part of every item of `entries` (listed in
// `folder`) deleted before `removeBefore`: a $I record and its $R content by
// the record's deletion time, each part of an item without a valid record by
// its own change time. An item's content comes before its record, which is
// then chosen with the content's index as `after` (NoEntry otherwise): the
// record goes only once its content went. Returns how many items there
// were, old or not.
struct LogContext;
std::size_t ChooseOldItems(LogContext& log, FolderHandle folder, const LevelEntries& entries, std::int64_t removeBefore,
                           const std::function<void(std::size_t index, std::size_t after)>& choose);
