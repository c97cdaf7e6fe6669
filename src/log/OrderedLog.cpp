#include "log/OrderedLog.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UDates.h"
#include "UFichiers.h"
#include "log/Journal.h"
#include "log/LogLine.h"
#include "log/Tally.h"
#include "text/Messages.h"
#include "text/Texts.h"

namespace {

enum class EntryKind { Line, BoundedLine, Omitted, Section, ScanStart, ScanEnd, BinStart, BinEnd };

struct Entry {
  EntryKind kind = EntryKind::Line;
  std::uint64_t ordinal = 0;  // its place in its section
  Text text;                  // a line; the target or the bin of an end
  std::size_t units = 0;      // of a bounded line
  LineKind lineKind = LineKind::Cause;  // of a bounded line
  LeftOutLines leftOut;       // of an omission
  std::uint64_t bound = 0;    // the bounds a bounded line falls under, or a start opens (0: none)
  bool journaled = false;     // a bounded line already in the journal
  std::unique_ptr<LogSection> section;
};

Bound ScanBound() { return NewBound(ScanLimits()); }
Bound BinBound() { return NewBound(BinLimits()); }

}  // namespace

struct LogSection {
  LogSection* parent = nullptr;
  std::uint64_t ordinal = 0;  // of its entry in the parent
  std::deque<Entry> entries;  // not yet gone out
  std::uint64_t nextOrdinal = 0;
  bool closed = false;
  // The bounds as seen by this section's own lines alone.
  Bound scan;
  Bound bin;
  bool inBin = false;
  std::uint64_t scanId = 0;  // which bounds they are, run-wide
  std::uint64_t binId = 0;
  LeftOutLines pendingOmitted;  // counted here since the last entry
};

namespace {

using Place = LinePlace;

struct OrderState {
  std::mutex lock;
  std::unique_ptr<LogSection> root;
  std::vector<LogSection*> frontier;  // from the root down to the first section not out yet
  Bound scan;
  Bound bin;
  std::uint64_t scanId = 0;  // of the bounds going out, 0 for none
  std::uint64_t binId = 0;
  std::uint64_t lastId = 0;
  std::map<std::uint64_t, AheadLines> ahead;  // by bounds: their lines written to the journal before their turn
  Text latestStamp;  // of the last line out: workers make lines out of their order
  std::vector<Text>* out = nullptr;  // the run's lines, where lines go out
  bool binBoundCountsAll = false;
  // Lines out and not yet echoed; the echo is taken under `echoing` alone.
  std::function<bool(const std::vector<Text>&)> echo;
  std::vector<Text> toEcho;
  std::mutex echoing;
  std::atomic<bool> echoOn{false};  // looked at without the locks: most runs echo nothing
};
OrderState Order;

thread_local LogSection* Current = nullptr;
// Where CloseSection takes the sections that went out, to free them after the lock.
thread_local std::vector<std::unique_ptr<LogSection>>* Finished = nullptr;

LogSection& Writer() { return Current != nullptr ? *Current : *Order.root; }

Bound& ActiveBound(LogSection& section) { return section.inBin ? section.bin : section.scan; }
std::uint64_t ActiveId(const LogSection& section) { return section.inBin ? section.binId : section.scanId; }

// The section's count of omitted warnings goes in before anything else does.
void FlushOmitted(LogSection& section);

Entry& Append(LogSection& section, EntryKind kind) {
  if (kind != EntryKind::Omitted) FlushOmitted(section);
  section.entries.emplace_back();
  Entry& entry = section.entries.back();
  entry.kind = kind;
  entry.ordinal = section.nextOrdinal++;
  return entry;
}

void FlushOmitted(LogSection& section) {
  if (!AnyLeftOut(section.pendingOmitted)) return;
  Entry& entry = Append(section, EntryKind::Omitted);
  entry.leftOut = section.pendingOmitted;
  section.pendingOmitted = LeftOutLines{};
}

// The place of entry `ordinal` of `section`: its ordinals from the root down.
Place PlaceNumbers(const LogSection& section, std::uint64_t ordinal) {
  Place ordinals{ordinal};
  for (const LogSection* s = &section; s->parent != nullptr; s = s->parent) ordinals.push_back(s->ordinal);
  return Place(ordinals.rbegin(), ordinals.rend());
}

std::string PlaceText(const Place& numbers) {
  std::string place;
  for (const std::uint64_t number : numbers) {
    if (!place.empty()) place += '.';
    place += std::to_string(number);
  }
  return place;
}

std::string PlaceOf(const LogSection& section, std::uint64_t ordinal) {
  return PlaceText(PlaceNumbers(section, ordinal));
}

Text CountLine(Message form, Message where, const Text& path, long long count) {
  return MakeLogLine(FilledMessage(form, {{u"where", MessageText(where)},
                                          {u"path", ToMessagePath(path)},
                                          {u"n", DecimalText(count)},
                                          {u"s", PluralS(count)}}),
                     MessageText(Message::WarningMark));
}

Text OmittedLine(Message where, const Text& path, long long omitted) {
  const bool lines = where == Message::OmittedInBin && Order.binBoundCountsAll;
  return CountLine(lines ? Message::LinesOmitted : Message::WarningsOmitted, where, path, omitted);
}

Bound& GlobalBound() { return Order.bin.active ? Order.bin : Order.scan; }

// A line out to the run's lines, never stamped earlier than the one before it
// (the journal holds it as made; its take-up raises the stamps the same way).
void SendOut(Text line) {
  Order.out->push_back(NoEarlierThan(line, Order.latestStamp));
  if (Order.echo) Order.toEcho.push_back(WithoutStamp(Order.out->back()));
}

// Echoes what went out, in order: the lines are taken from the queue and
// echoed under one lock, so that a later taker echoes later lines.
void EchoOut() {
  if (!Order.echoOn.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> echoing(Order.echoing);
  std::vector<Text> lines;
  std::function<bool(const std::vector<Text>&)> echo;
  {
    std::lock_guard<std::mutex> held(Order.lock);
    if (!Order.echo || Order.toEcho.empty()) return;
    lines.swap(Order.toEcho);
    echo = Order.echo;
  }
  if (echo(lines)) return;
  std::lock_guard<std::mutex> held(Order.lock);
  Order.echo = nullptr;
  Order.echoOn.store(false, std::memory_order_release);
  Order.toEcho.clear();
}

// An end of bounds: the line that tells how many were left out, when some
// were, then how many of them were folders left only by what they held.
void GoOutEnd(const LogSection& section, const Entry& entry, Bound& bound, Message where) {
  if (OmittedCount(bound) > 0) {
    const Text line = OmittedLine(where, entry.text, OmittedCount(bound));
    AppendToRunJournal(PlaceOf(section, entry.ordinal), line);
    SendOut(line);
  }
  const long long consequences = OmittedOf(bound, LineKind::Consequence);
  if (consequences > 0) {
    const Text line = CountLine(Message::ConsequencesOmitted, where, entry.text, consequences);
    Place place = PlaceNumbers(section, entry.ordinal);
    place.push_back(1);  // right after the line before
    AppendToRunJournal(PlaceText(place), line);
    SendOut(line);
  }
  bound = Bound{};
}

// What of bounds `id` is out already, when they are the ones going out.
const Bound* OutOf(std::uint64_t id) {
  if (id != 0 && id == Order.binId) return &Order.bin;
  if (id != 0 && id == Order.scanId) return &Order.scan;
  return nullptr;
}

// Lines written ahead that will not go out after all: the journal is told so.
void DropFromJournal(const std::vector<Place>& dropped) {
  for (const Place& place : dropped) DropFromRunJournal(PlaceText(place));
}

// After a line went out: lines ahead that no longer fit after it, or that
// follow a line left out, will not go out.
void KeepAheadWithinBound(std::uint64_t id) {
  const auto found = Order.ahead.find(id);
  const Bound* out = OutOf(id);
  if (found == Order.ahead.end() || out == nullptr) return;
  std::vector<Place> dropped;
  KeepAheadWithin(found->second, *out, dropped);
  DropFromJournal(dropped);
}

// A bounded line placed before its turn goes to the journal at once when,
// with the lines out and those ahead before it, it may still go out.
void JournalAhead(const LogSection& section, Entry& entry, bool inBin) {
  if (entry.bound == 0) {  // no bound: it goes out whatever comes
    AppendToRunJournal(PlaceOf(section, entry.ordinal), entry.text);
    entry.journaled = true;
    return;
  }
  AheadLines& ahead = Order.ahead.try_emplace(entry.bound, NewAhead(inBin ? BinLimits() : ScanLimits())).first->second;
  const Place place = PlaceNumbers(section, entry.ordinal);
  std::vector<Place> dropped;
  const bool taken = TakeAhead(ahead, OutOf(entry.bound), entry.lineKind, entry.units, place, dropped);
  DropFromJournal(dropped);
  if (!taken) return;
  AppendToRunJournal(PlaceText(place), entry.text);
  entry.journaled = true;
}

// A bounded line's turn: written ahead, it leaves the lines ahead; kept by
// the log, it is in the journal; left out, the journal is told.
void GoOutBounded(const LogSection& section, Entry& entry) {
  bool journaled = entry.journaled;  // under no bound, it went to the journal at once
  const auto found = Order.ahead.find(entry.bound);
  if (found != Order.ahead.end()) journaled = LeaveAhead(found->second, entry.lineKind, PlaceNumbers(section, entry.ordinal));
  const bool kept = Judge(GlobalBound(), entry.lineKind, entry.units) == Verdict::Kept;
  // Lines ahead that no longer fit are dropped before this one is written:
  // a run killed in between never leaves more than the bound.
  KeepAheadWithinBound(entry.bound);
  if (kept) {
    if (!journaled) AppendToRunJournal(PlaceOf(section, entry.ordinal), entry.text);
    SendOut(std::move(entry.text));
  } else if (journaled) {
    DropFromRunJournal(PlaceOf(section, entry.ordinal));
  }
}

void GoOut(const LogSection& section, Entry& entry) {
  switch (entry.kind) {
    case EntryKind::Line:
      SendOut(std::move(entry.text));
      break;
    case EntryKind::BoundedLine: GoOutBounded(section, entry); break;
    case EntryKind::Omitted:
      CountLeftOut(GlobalBound(), entry.leftOut);
      KeepAheadWithinBound(Order.bin.active ? Order.binId : Order.scanId);
      break;
    case EntryKind::ScanStart:
      Order.scan = ScanBound();
      Order.scanId = entry.bound;
      break;
    case EntryKind::ScanEnd:
      GoOutEnd(section, entry, Order.scan, Message::OmittedInScan);
      Order.ahead.erase(Order.scanId);
      Order.scanId = 0;
      break;
    case EntryKind::BinStart:
      Order.bin = BinBound();
      Order.binId = entry.bound;
      break;
    case EntryKind::BinEnd:
      GoOutEnd(section, entry, Order.bin, Message::OmittedInBin);
      Order.ahead.erase(Order.binId);
      Order.binId = 0;
      break;
    case EntryKind::Section: break;
  }
}

// Sends out everything whose turn has come.
void Advance() {
  while (!Order.frontier.empty()) {
    LogSection& section = *Order.frontier.back();
    if (section.entries.empty()) {
      if (!section.closed || Order.frontier.size() == 1) return;
      Order.frontier.pop_back();
      Entry& done = Order.frontier.back()->entries.front();
      if (Finished != nullptr) Finished->push_back(std::move(done.section));  // freed once the lock is let go
      Order.frontier.back()->entries.pop_front();  // frees the finished section
      continue;
    }
    Entry& entry = section.entries.front();
    if (entry.kind == EntryKind::Section) {
      Order.frontier.push_back(entry.section.get());
      continue;
    }
    GoOut(section, entry);
    section.entries.pop_front();
  }
}

void PlaceMarker(EntryKind kind, const Text& text) {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& section = Writer();
  std::uint64_t id = 0;
  switch (kind) {
    case EntryKind::ScanStart:
      section.scan = ScanBound();
      section.scanId = id = ++Order.lastId;
      break;
    case EntryKind::ScanEnd:
      section.scan = Bound{};
      section.scanId = 0;
      break;
    case EntryKind::BinStart:
      section.bin = BinBound();
      section.inBin = true;
      section.binId = id = ++Order.lastId;
      break;
    case EntryKind::BinEnd:
      FlushOmitted(section);
      section.bin = Bound{};
      section.inBin = false;
      section.binId = 0;
      break;
    default: break;
  }
  Entry& entry = Append(section, kind);
  entry.text = text;
  entry.bound = id;
  Advance();
}

void PlaceMarkerAndEcho(EntryKind kind, const Text& text) {
  PlaceMarker(kind, text);
  EchoOut();
}

}  // namespace

void StartOrderedLog(std::vector<Text>& lines) {
  std::lock_guard<std::mutex> held(Order.lock);
  Order.out = &lines;
  Order.root = std::make_unique<LogSection>();
  Order.frontier.assign(1, Order.root.get());
  Order.scan = Bound{};
  Order.bin = Bound{};
  Order.scanId = Order.binId = Order.lastId = 0;
  Order.ahead.clear();
  Order.latestStamp.clear();
  Order.binBoundCountsAll = false;
  Order.echo = nullptr;
  Order.echoOn.store(false, std::memory_order_release);
  Order.toEcho.clear();
  Current = nullptr;
}

void EndOrderedLog() {
  std::lock_guard<std::mutex> held(Order.lock);
  Order.frontier.clear();
  Order.ahead.clear();
  Order.root.reset();
  Current = nullptr;
}

LogSection* CurrentSection() { return Current; }

void WriteTo(LogSection* section) { Current = section; }

LogSection* OpenSection() {
  // Made before the lock is taken: the others need not wait for the allocation.
  std::unique_ptr<LogSection> made = std::make_unique<LogSection>();
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& parent = Writer();
  Entry& entry = Append(parent, EntryKind::Section);
  entry.section = std::move(made);
  LogSection* section = entry.section.get();
  section->parent = &parent;
  section->ordinal = entry.ordinal;
  // Its lines fall under the bounds in force here; it counts its own from none.
  section->inBin = parent.inBin;
  section->scan = NothingCounted(parent.scan);
  section->bin = NothingCounted(parent.bin);
  section->scanId = parent.scanId;
  section->binId = parent.binId;
  return section;
}

void CloseSection(LogSection* section) {
  std::vector<std::unique_ptr<LogSection>> finished;
  {
    std::lock_guard<std::mutex> held(Order.lock);
    FlushOmitted(*section);
    section->closed = true;
    Finished = &finished;
    Advance();
    Finished = nullptr;
  }
  EchoOut();
  // `finished` is freed here, with the lock released.
}

void PlaceLine(const Text& line) {
  {
    std::lock_guard<std::mutex> held(Order.lock);
    LogSection& section = Writer();
    Entry& entry = Append(section, EntryKind::Line);
    entry.text = line;
    AppendToRunJournal(PlaceOf(section, entry.ordinal), line);
    Advance();
  }
  EchoOut();
}

void EchoLinesOut(std::function<bool(const std::vector<Text>&)> echo) {
  std::lock_guard<std::mutex> held(Order.lock);
  Order.echo = std::move(echo);
  Order.echoOn.store(static_cast<bool>(Order.echo), std::memory_order_release);
  Order.toEcho.clear();
}

void BinBoundCountsAllLines(bool allLines) {
  std::lock_guard<std::mutex> held(Order.lock);
  Order.binBoundCountsAll = allLines;
}

bool MayWarn(std::size_t units, LineKind kind) {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& section = Writer();
  // Once its bounds left a line of this kind out, nothing more of it goes out.
  const Bound* out = OutOf(ActiveId(section));
  const Verdict verdict =
      out != nullptr && IsClosed(*out, kind) ? Verdict::LeftOut : Judge(ActiveBound(section), kind, units);
  NoteLeftOut(section.pendingOmitted, kind, verdict);
  return verdict == Verdict::Kept;
}

void PlaceBoundedWarning(const Text& line, std::size_t units, LineKind kind) {
  {
    std::lock_guard<std::mutex> held(Order.lock);
    LogSection& section = Writer();
    Entry& entry = Append(section, EntryKind::BoundedLine);
    entry.text = line;
    entry.units = units;
    entry.lineKind = kind;
    entry.bound = ActiveBound(section).active ? ActiveId(section) : 0;
    const std::uint64_t ordinal = entry.ordinal;
    Advance();
    // Still waiting for its turn (gone out, it is in the journal as the log has it).
    if (!section.entries.empty() && section.entries.back().ordinal == ordinal)
      JournalAhead(section, section.entries.back(), section.inBin);
  }
  EchoOut();
}

void StartScanWarnings() { PlaceMarkerAndEcho(EntryKind::ScanStart, Text()); }
void EndScanWarnings(const Text& target) { PlaceMarkerAndEcho(EntryKind::ScanEnd, target); }
void StartBinWarnings() { PlaceMarkerAndEcho(EntryKind::BinStart, Text()); }
void EndBinWarnings(const Text& bin) { PlaceMarkerAndEcho(EntryKind::BinEnd, bin); }

void LeaveBinWarnings() {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& section = Writer();
  section.bin = Bound{};
  section.inBin = false;
  section.binId = 0;
}
