// The status line of a run on an interactive console: bins found, files
// deleted (or to delete), folders walked. Refreshed by the clock between
// entries, erased at the end; never shown on redirected output.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "log/LogContext.h"
#include "platform/Platform.h"

// How often the line is drawn again, at most.
constexpr std::uint64_t ProgressIntervalMilliseconds = 250;

// Resets the counts; on an interactive console, draws the line at once.
// A console that refuses a drawing is not drawn on again: the run goes on,
// and EraseProgress tells the failure at its end.
void StartProgress(LogContext& log, bool listOnly);
void NoteBinFound(LogContext& log);
void NoteFolderWalked(LogContext& log);
void RefreshProgress(LogContext& log);
// Called between entries: draws the line again when its time has come.
inline void ProgressTick(LogContext& log) {
  if (log.progressShown) RefreshProgress(log);
}
// Erases the line, leaving the console as it was; nothing when none is shown.
// False, `failure` telling why, when the erasing or an earlier drawing failed.
bool EraseProgress(LogContext& log, ConsoleFailure& failure);
// Writes `lines` on the console, the status line erased before them and
// drawn again below them. False, `failure` telling why, when the console
// could not be written.
bool PrintAboveStatusLine(LogContext& log, const std::vector<Text>& lines, ConsoleFailure& failure);
