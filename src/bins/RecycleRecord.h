// Windows' deletion record, the $I file beside each deleted item's $R
// content in a per-user folder of a bin: when the item was deleted, from
// where, and how large it was.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"

// A record is read this far first: both versions keep their time near the
// start, and nearly every name fits. A longer version 2 name is read whole
// afterwards, up to the longest path Windows makes.
constexpr std::size_t RecordReadLimit = 4096;
constexpr std::size_t LongestRecordName = 32768;  // UTF-16 units, its final zero included
constexpr std::size_t LargestRecord = 28 + 2 * LongestRecordName;

struct RecycleRecord {
  std::int64_t deletionTime = 0;  // FILETIME
  std::uint64_t size = 0;         // of the item when it was deleted
  Text originalPath;              // as the record holds it, up to its first zero
};

// How many bytes a record that starts with `start` has by its own layout;
// 0 when these bytes are the start of no record.
std::size_t ClaimedRecordSize(const std::string& start);

// What `record`, the whole of a $I file, holds. False when the bytes are no
// record: an unknown version, a size that does not match its version's
// layout exactly, a time before 1601.
bool ReadRecycleRecord(const std::string& record, RecycleRecord& parsed);
bool ReadDeletionTime(const std::string& record, std::int64_t& deletionTime);
