#include "log/LogBounds.h"

#include <iterator>
#include <limits>

namespace {

// A bin's refusals go on for about a megabyte of text; the folders that
// stayed only because of them stop at a hundred lines; a listing's items at
// a thousand, as many as one reads.
constexpr KindLimit BinCauses{std::numeric_limits<int>::max(), 1000000, true};
constexpr KindLimit BinConsequences{100, 100000};
constexpr KindLimit BinItems{1000, 1000000};
// Outside bins, for the whole run: folders that cannot be opened, each a cause.
constexpr KindLimit ScanLines{10000, 16000000, true};

std::size_t Index(LineKind kind) { return static_cast<std::size_t>(kind); }

bool Fits(const KindLimit& limit, const KindCount* out, const AheadKind& ahead, int lines, std::size_t units) {
  const int outLines = out != nullptr ? out->lines : 0;
  const std::size_t outUnits = out != nullptr ? out->units : 0;
  return outLines + ahead.lines + lines <= limit.lines && outUnits + ahead.units + units <= limit.units;
}

void DropLatest(AheadKind& ahead, std::vector<LinePlace>& dropped) {
  const auto latest = std::prev(ahead.places.end());
  dropped.push_back(latest->first);
  ahead.lines -= 1;
  ahead.units -= latest->second;
  ahead.places.erase(latest);
}

}  // namespace

BoundLimits BinLimits() { return BoundLimits{{BinCauses, BinConsequences, BinItems}}; }
BoundLimits ScanLimits() { return BoundLimits{{ScanLines, ScanLines, ScanLines}}; }

Bound NewBound(const BoundLimits& limits) {
  Bound bound;
  bound.active = true;
  bound.limits = limits;
  return bound;
}

Bound NothingCounted(const Bound& bound) {
  Bound fresh;
  fresh.active = bound.active;
  fresh.limits = bound.limits;
  return fresh;
}

Verdict Judge(Bound& bound, LineKind kind, std::size_t units) {
  if (!bound.active) return Verdict::Kept;
  const KindLimit& limit = bound.limits.kinds[Index(kind)];
  KindCount& count = bound.kinds[Index(kind)];
  if (units > limit.units && limit.longLinesAlone) {
    ++count.omitted;
    return Verdict::LeftOutAlone;
  }
  if (!count.closed && count.lines < limit.lines && count.units + units <= limit.units) {
    ++count.lines;
    count.units += units;
    return Verdict::Kept;
  }
  count.closed = true;
  ++count.omitted;
  return Verdict::LeftOut;
}

bool IsClosed(const Bound& bound, LineKind kind) { return bound.kinds[Index(kind)].closed; }

long long OmittedCount(const Bound& bound) {
  long long omitted = 0;
  for (const KindCount& count : bound.kinds) omitted += count.omitted;
  return omitted;
}

long long OmittedOf(const Bound& bound, LineKind kind) { return bound.kinds[Index(kind)].omitted; }

void NoteLeftOut(LeftOutLines& left, LineKind kind, Verdict verdict) {
  if (verdict == Verdict::Kept) return;
  left.count[Index(kind)] += 1;
  if (verdict == Verdict::LeftOut) left.closes[Index(kind)] = true;
}

bool AnyLeftOut(const LeftOutLines& left) {
  for (const long long count : left.count)
    if (count != 0) return true;
  return false;
}

void CountLeftOut(Bound& bound, const LeftOutLines& left) {
  for (std::size_t k = 0; k < LineKinds; ++k) {
    bound.kinds[k].omitted += left.count[k];
    if (left.closes[k]) bound.kinds[k].closed = true;
  }
}

AheadLines NewAhead(const BoundLimits& limits) {
  AheadLines ahead;
  ahead.limits = limits;
  return ahead;
}

bool TakeAhead(AheadLines& ahead, const Bound* out, LineKind kind, std::size_t units, const LinePlace& place,
               std::vector<LinePlace>& dropped) {
  const KindLimit& limit = ahead.limits.kinds[Index(kind)];
  const KindCount* outCount = out != nullptr ? &out->kinds[Index(kind)] : nullptr;
  AheadKind& lines = ahead.kinds[Index(kind)];
  if (outCount != nullptr && outCount->closed) return false;
  if (lines.spentLines >= limit.lines || lines.spentUnits + units > limit.units) return false;
  // Lines after it that cannot all go out with it cannot go out at all.
  while (!Fits(limit, outCount, lines, 1, units) && !lines.places.empty() &&
         std::prev(lines.places.end())->first > place)
    DropLatest(lines, dropped);
  if (!Fits(limit, outCount, lines, 1, units)) return false;  // nor can it, then
  lines.places[place] = units;
  lines.lines += 1;
  lines.units += units;
  lines.spentLines += 1;
  lines.spentUnits += units;
  return true;
}

bool LeaveAhead(AheadLines& ahead, LineKind kind, const LinePlace& place) {
  AheadKind& lines = ahead.kinds[Index(kind)];
  const auto found = lines.places.find(place);
  if (found == lines.places.end()) return false;
  lines.lines -= 1;
  lines.units -= found->second;
  lines.places.erase(found);
  return true;
}

void KeepAheadWithin(AheadLines& ahead, const Bound& out, std::vector<LinePlace>& dropped) {
  for (std::size_t k = 0; k < LineKinds; ++k) {
    AheadKind& lines = ahead.kinds[k];
    const KindCount& outCount = out.kinds[k];
    while (!lines.places.empty() && (outCount.closed || !Fits(ahead.limits.kinds[k], &outCount, lines, 0, 0)))
      DropLatest(lines, dropped);
  }
}
