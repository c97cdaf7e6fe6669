// The run's lines in the order of the walk, whatever order the workers find
// them in. Each task writes to a section of its own, opened at the point of
// the walk where a one-worker run would have written its lines; a line goes
// out to the run's lines once everything before it is out, and to the
// journal with its place, so that a killed run loses none.
//
// Warnings are bounded (a bin's, and the scan's outside bins; LogBounds says
// how): past the bound they are only counted, and one line tells how many
// more there were. The bound is applied as the lines go out, in walk order,
// so that the log is the same whatever the workers; a section first judges
// its lines by its own alone, which leaves out none that the walk order
// keeps, and stops gathering their text early. The journal holds a bounded
// warning once it goes out and the log keeps it; before its turn, only while
// it still fits with the lines out and those written ahead (later ones
// making way for earlier), and the journal has not spent the bound once more
// on lines ahead: a killed run leaves no more than the bound to take up, and
// the journal takes at most twice the bound on disk.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "log/LogBounds.h"
#include "platform/Platform.h"

struct LogSection;

// A fresh log: one section, the root, open for the calling thread.
void StartOrderedLog(std::vector<Text>& lines);
// Frees every section left.
void EndOrderedLog();

// The section the calling thread writes to; none stands for the root.
LogSection* CurrentSection();
void WriteTo(LogSection* section);
// A new section at the current point of the calling thread's section.
LogSection* OpenSection();
// Nothing more is written to `section`: what follows it may go out.
void CloseSection(LogSection* section);

// Places a made line (timestamped) at the current point.
void PlaceLine(const Text& line);
// True when a bounded line (a warning: a cause unless told) of about `units`
// code units may still be written; otherwise it is counted. A line so
// allowed is then placed here, of the same kind.
bool MayWarn(std::size_t units, LineKind kind = LineKind::Cause);
void PlaceBoundedWarning(const Text& line, std::size_t units, LineKind kind = LineKind::Cause);

// From now on every line that goes out is also handed to `echo`, in the
// log's order and without its stamp, by the thread that placed the line or
// one after it, never two at once. `echo` returns false when it failed: it
// is called no more. Empty: no echo.
void EchoLinesOut(std::function<bool(const std::vector<Text>&)> echo);
// A bin's bounds count other lines than warnings (a listing's item lines):
// the line of what they left out says "lines".
void BinBoundCountsAllLines(bool allLines);

// Where the bounds apply: the scan's outside bins, then each bin's.
void StartScanWarnings();
void EndScanWarnings(const Text& target);
void StartBinWarnings();
void EndBinWarnings(const Text& bin);
// The bin's end goes to a later section, opened already: what the calling
// thread writes next at this point is outside the bin.
void LeaveBinWarnings();
