// The run's lines in the order of the walk, whatever order the workers find
// them in. Each task writes to a section of its own, opened at the point of
// the walk where a one-worker run would have written its lines; a line goes
// out to the run's lines once everything before it is out, and to the
// file in progress with its place, so that a killed run loses none.
//
// Warnings are bounded (a bin's, and the scan's outside bins; LogBounds says
// how): past the bound they are only counted, and one line tells how many
// more there were. The bound is applied as the lines go out, in walk order,
// so that the log is the same whatever the workers; a section first judges
// its lines by its own alone, which leaves out none that the walk order
// keeps, and stops gathering their text early. The file in progress holds a
// bounded warning once it goes out and the log keeps it; before its turn,
// only while it still fits with the lines out and those written ahead (later
// ones making way for earlier), and the file in progress has not spent the
// bound once more on lines ahead: a killed run leaves no more than the bound
// to take up, and the file in progress takes at most twice the bound on disk.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "log/LogBounds.h"
#include "platform/Platform.h"

struct LogContext;
struct LogSection;
// The order of one run's lines, their bounds and sections: the module's own.
struct OrderState;
std::shared_ptr<OrderState> NewOrderState();

// A fresh log: one section, the root, open for the calling thread.
void StartOrderedLog(LogContext& log);
// Frees every section left.
void EndOrderedLog(LogContext& log);

// The section the calling thread writes to; none stands for the root.
LogSection* CurrentSection(const LogContext& log);
void WriteTo(LogContext& log, LogSection* section);
// A new section at the current point of the calling thread's section.
LogSection* OpenSection(LogContext& log);
// Nothing more is written to `section`: what follows it may go out.
void CloseSection(LogContext& log, LogSection* section);

// Places a made line (timestamped) at the current point.
void PlaceLine(LogContext& log, const Text& line);
// True when a bounded line (a warning: a cause unless told) of about `units`
// code units may still be written; otherwise it is counted. A line so
// allowed is then placed here, of the same kind.
bool MayWarn(LogContext& log, std::size_t units, LineKind kind = LineKind::Cause);
void PlaceBoundedWarning(LogContext& log, const Text& line, std::size_t units, LineKind kind = LineKind::Cause);

// From now on every line that goes out is also handed to `echo`, in the
// log's order and without its stamp, by the thread that placed the line or
// one after it, never two at once. `echo` returns false when it failed: it
// is called no more. Empty: no echo.
void EchoLinesOut(LogContext& log, std::function<bool(const std::vector<Text>&)> echo);
// A bin's bounds count other lines than warnings (a listing's item lines):
// the line of what they left out says "lines".
void BinBoundCountsAllLines(LogContext& log, bool allLines);

// Where the bounds apply: the scan's outside bins, then each bin's.
void StartScanWarnings(LogContext& log);
void EndScanWarnings(LogContext& log, const Text& target);
void StartBinWarnings(LogContext& log);
void EndBinWarnings(LogContext& log, const Text& bin);
// The bin's end goes to a later section, opened already: what the calling
// thread writes next at this point is outside the bin.
void LeaveBinWarnings(LogContext& log);
