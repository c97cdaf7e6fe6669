// Windows' deletion record, the $I file beside each deleted item's $R
// content in a per-user folder of a bin: when the item was deleted.
#pragma once

#include <cstdint>
#include <string>

// A record is read no further than this: both versions keep the time near
// their start, and a larger file is no record of Windows'.
constexpr std::size_t RecordReadLimit = 4096;

// The deletion time (a FILETIME) that `record`, the first bytes of a $I
// file, holds. False when the bytes are no record: an unknown version, a
// size that does not match its version's layout, a time before 1601.
bool ReadDeletionTime(const std::string& record, std::int64_t& deletionTime);
