// What a purge would remove, counted without removing anything: for a run
// that lists only.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

struct ContentCount {
  std::int64_t files = 0;
  std::int64_t folders = 0;  // folder links included: a purge removes them as folders
  std::uint64_t bytes = 0;
};

// Counts what lies below `folder`, a top-level Desktop.ini left out when
// asked, entering no link; each folder that cannot be opened or listed gets
// the warning a purge gives it. Returns the first error met.
ErrorCode CountFolderContent(FolderHandle folder, const Text& path, bool keepDesktopIni, ContentCount& count);
// Counts one file entry of `folder`, with its size (none for a link's target).
void CountFile(FolderHandle folder, const ListedEntry& entry, ContentCount& count);
// The log line of a bin that holds something to delete.
void LogBinToEmpty(const Text& path, const ContentCount& count);
