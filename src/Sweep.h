// The sweep: the walk that finds the recycle bins, the emptiness test and
// the purge of each bin. Outcomes go to the tally and to the run log.
#pragma once

#include "platform/Platform.h"

// How a sweep ended: the whole tree walked, the target itself out of reach
// (nothing swept), or stopped on request before its end.
enum class SweepEnd { Finished, TargetUnreadable, Stopped };

// Walks `folder` and empties every recycle bin found, without looking inside
// bins for more, with `workers` workers: sub-trees, bins and a bin's
// sub-folders are shared among them, and the log gets the lines a one-worker
// depth-first walk writes, in its order. The system is handed the target's
// full, extended-length form; messages show it as it is given here. A
// request to stop ends it after the entries in hand.
SweepEnd ScanForBins(const Text& folder, int workers = 1);
// Empties one bin, already opened, and counts its outcome; `path` is for its
// messages. A bin whose purge was stopped is counted nowhere, being neither
// emptied nor in error.
void HandleBin(FolderHandle bin, const Text& path);
// True when the bin holds nothing but its Desktop.ini and Thumbs.db files.
// A bin that cannot be listed is not empty: `listingError` tells why.
bool IsBinEmpty(FolderHandle bin, ErrorCode& listingError);
// The warnings of a folder that cannot be opened or listed, and of an entry
// that cannot be removed; paths in the form the system is handed.
void WarnCannotList(const Text& folder, ErrorCode code);
void WarnCannotRemove(const Text& entryPath, ErrorCode code);
// Removes everything below `folder` (a top-level Desktop.ini kept when
// asked); returns the first error met, each one logged as a warning.
ErrorCode PurgeFolder(FolderHandle folder, const Text& path, bool keepDesktopIni);
