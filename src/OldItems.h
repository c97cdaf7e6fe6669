// A run with an age limit: in each bin, only the items deleted before the
// limit go (or, listing only, are counted); younger ones stay whole.
#pragma once

#include <cstdint>

#include "BinContent.h"
#include "platform/Platform.h"

struct OldItemsOutcome {
  bool anyOld = false;  // at least one item was old enough
  ErrorCode result = 0;  // the first error met, each one logged as a warning
};

// The bin's folders are its per-user folders, kept themselves; the items
// in them and among the bin's own files are judged: a $I record and its $R
// content by the record's deletion time, an entry without a valid record
// by its own change time. An item older than `removeBefore` (a FILETIME) is
// removed whole, or with `listOnly` added to `listed`.
OldItemsOutcome SweepOldItems(FolderHandle bin, const Text& path, std::int64_t removeBefore, bool listOnly,
                              ContentCount& listed);
