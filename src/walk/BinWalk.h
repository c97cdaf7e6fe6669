// The walk of a bin's content: one walk for every kind of run, so that links,
// mount points, listings cut short, entries gone, refusals, folders already
// walked and descriptors running short mean the same whether the run
// empties, lists only (/L) or keeps the young (/AGE). Only what is done at
// each entry differs: removed, or counted; and with an age limit, only the
// old items of a bin's own entries and of its per-user folders are taken.
#pragma once

#include "walk/WalkContext.h"
#include "walk/WalkNode.h"

// Walks one bin, the top of its walk, and counts its outcome: emptied (or to
// empty), already empty when nothing was to be taken, in error on an error;
// one whose walk a stop cut short counts nowhere. Its parents hold the
// folders above it for as long as it is walked, by whichever workers when
// `mayShare`.
void WalkBin(const NodePointer& bin, bool mayShare);
// A bin that cannot be opened or listed: nothing is known of what it holds.
void CountUnreadableBin(WalkContext& walk, const Text& bin, ErrorCode code);
