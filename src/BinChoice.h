// Runs that do not simply empty every bin: list only (/L), only old items
// (/AGE=N), or both. The sweep hands each bin with content here.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

struct SweepMode {
  bool listOnly = false;
  bool byAge = false;
  std::int64_t removeBefore = 0;  // FILETIME: items deleted before it are old
};

extern SweepMode Mode;

// One day in FILETIME steps of 100 nanoseconds.
constexpr std::int64_t FileTimeDay = 24LL * 3600 * 10000000;

// The mode for these options, the run having started at `start` (a FILETIME).
SweepMode ModeFor(bool listOnly, std::int32_t ageDays, std::int64_t start);
bool IsChosenSweep();
// Removes or counts what the mode chooses in `bin` (already opened, known
// to hold something) and counts its outcome: emptied (or to empty) when
// something was chosen, already empty when nothing was, in error on an error.
void HandleChosenBin(FolderHandle bin, const Text& path);
