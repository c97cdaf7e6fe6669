// The scan: the walk of the target tree that finds the recycle bins and
// hands each one to its own walk. Outcomes go to the tally and to the run log.
#pragma once

#include "platform/Platform.h"
#include "walk/WalkContext.h"

// How a sweep ended: the whole tree walked, the target itself out of reach
// (nothing swept), or stopped on request before its end.
enum class SweepEnd { Finished, TargetUnreadable, Stopped };

// Walks `folder` and empties every recycle bin found, without looking inside
// bins for more, with `workers` workers: sub-trees, bins and a bin's
// sub-folders are shared among them, and the log gets the lines a one-worker
// depth-first walk writes, in its order. The system is handed the target's
// full, extended-length form; messages show it as it is given here. A
// request to stop ends it after the entries in hand.
SweepEnd ScanForBins(WalkContext& walk, const Text& folder, int workers = 1);
