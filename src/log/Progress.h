// The status line of a run on an interactive console: bins found, files
// deleted (or to delete), folders walked. Refreshed by the clock between
// entries, erased at the end; never shown on redirected output.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Platform.h"

// How often the line is drawn again, at most.
constexpr std::uint64_t ProgressIntervalMilliseconds = 250;

extern bool ProgressShown;

// Resets the counts; on an interactive console, draws the line at once.
void StartProgress(bool listOnly);
void NoteBinFound();
void NoteFolderWalked();
void RefreshProgress();
// Called between entries: draws the line again when its time has come.
inline void ProgressTick() {
  if (ProgressShown) RefreshProgress();
}
// Erases the line, leaving the console as it was; nothing when none is shown.
void EndProgress();
// Writes `lines` on the console, the status line erased before them and
// drawn again below them. False, `failure` telling why, when the console
// could not be written.
bool PrintAboveStatusLine(const std::vector<Text>& lines, ConsoleFailure& failure);
