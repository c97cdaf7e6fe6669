// The status line of a run on an interactive console: bins found, files
// deleted (or to delete), folders walked. Refreshed by the clock between
// entries, erased at the end; never shown on redirected output.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/Platform.h"

// How often the line is drawn again, at most.
constexpr std::uint64_t ProgressIntervalMilliseconds = 250;

// Looked at by every worker; a drawing that fails turns it off.
extern std::atomic<bool> ProgressShown;

// Resets the counts; on an interactive console, draws the line at once.
// A console that refuses a drawing is not drawn on again: the run goes on,
// and EraseProgress tells the failure at its end.
void StartProgress(bool listOnly);
void NoteBinFound();
void NoteFolderWalked();
void RefreshProgress();
// Called between entries: draws the line again when its time has come.
inline void ProgressTick() {
  if (ProgressShown) RefreshProgress();
}
// Erases the line, leaving the console as it was; nothing when none is shown.
// False, `failure` telling why, when the erasing or an earlier drawing failed.
bool EraseProgress(ConsoleFailure& failure);
// The same, a failure thrown as a failed write of the console is.
void EndProgress();
// Writes `lines` on the console, the status line erased before them and
// drawn again below them. False, `failure` telling why, when the console
// could not be written.
bool PrintAboveStatusLine(const std::vector<Text>& lines, ConsoleFailure& failure);
