// How many lines a bin (or the scan outside bins) may leave in the log, and
// which ones. Lines are of three kinds, each counted against a bound of its
// own, lines and code units:
// - a cause: a refusal of an entry itself, what the administrator acts on,
//   kept for as long as the bytes allow;
// - a consequence: the "not empty" of a folder whose removal failed only
//   because something in it was refused; one stuck entry deep in a chain
//   gives one for each enclosing folder, so they have a small bound;
// - an item: a line of a listing.
// Past its bound a kind's lines are only counted, every later one of that
// kind too, so that which lines are kept depends on their order alone; but a
// cause longer than its whole bound is only counted alone, and the causes
// after it go on.
//
// Nothing here knows of threads, sections or the file in progress:
// OrderedLog judges the lines in their order, and ahead of it to save work
// and to write the file in progress early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

enum class LineKind { Cause, Consequence, Item };
constexpr std::size_t LineKinds = 3;

struct KindLimit {
  int lines = 0;
  std::size_t units = 0;
  bool longLinesAlone = false;  // a line longer than `units` leaves the later ones be
};
struct BoundLimits {
  KindLimit kinds[LineKinds];
};
BoundLimits BinLimits();
BoundLimits ScanLimits();

struct KindCount {
  int lines = 0;
  std::size_t units = 0;
  long long omitted = 0;
  bool closed = false;  // a line was left out: every later one is
};

struct Bound {
  bool active = false;  // an inactive bound keeps everything
  BoundLimits limits;
  KindCount kinds[LineKinds];
};
Bound NewBound(const BoundLimits& limits);
// The same limits, nothing counted yet.
Bound NothingCounted(const Bound& bound);

enum class Verdict { Kept, LeftOut, LeftOutAlone };
// Counts a line of `units` of `kind` as kept or left out. LeftOutAlone: a
// cause too long for its whole bound, left out without closing the kind.
Verdict Judge(Bound& bound, LineKind kind, std::size_t units);
bool IsClosed(const Bound& bound, LineKind kind);
// How many lines were left out, of all kinds, or of one.
long long OmittedCount(const Bound& bound);
long long OmittedOf(const Bound& bound, LineKind kind);

// Lines left out before their turn, by a bound that sees only some of the
// lines before them (a section's own), counted until their turn comes. A
// bound that sees fewer lines leaves out no line the whole one keeps.
struct LeftOutLines {
  long long count[LineKinds] = {};
  bool closes[LineKinds] = {};  // one of them was not left out alone
};
void NoteLeftOut(LeftOutLines& left, LineKind kind, Verdict verdict);
bool AnyLeftOut(const LeftOutLines& left);
// At their turn: the whole bound counts them, and closes what they closed,
// as it would have judging them itself.
void CountLeftOut(Bound& bound, const LeftOutLines& left);

// Lines written to the file in progress ahead of their turn, by place, of
// one bound. With the lines out already they never pass the bound, so that
// a killed run leaves no more than the log would keep; later lines make way
// for earlier ones; and no more than the bound again is ever written ahead,
// so that the file in progress takes at most twice the bound on disk.
using LinePlace = std::vector<std::uint64_t>;
struct AheadKind {
  int lines = 0;
  std::size_t units = 0;
  int spentLines = 0;
  std::size_t spentUnits = 0;
  std::map<LinePlace, std::size_t> places;  // their units
};
struct AheadLines {
  BoundLimits limits;
  AheadKind kinds[LineKinds];
};
AheadLines NewAhead(const BoundLimits& limits);
// Whether the line at `place` may be written ahead, `out` being what of its
// bound is out (none: nothing yet); lines after it that could not go out
// with it are dropped first, their places added to `dropped`.
bool TakeAhead(AheadLines& ahead, const Bound* out, LineKind kind, std::size_t units, const LinePlace& place,
               std::vector<LinePlace>& dropped);
// The line's turn came: true when it was ahead (and in the file in progress).
bool LeaveAhead(AheadLines& ahead, LineKind kind, const LinePlace& place);
// After lines went out: those ahead that no longer fit, or follow a line
// left out, are dropped (latest first), their places added to `dropped`.
void KeepAheadWithin(AheadLines& ahead, const Bound& out, std::vector<LinePlace>& dropped);
