#include "log/OrderedLog.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UDates.h"
#include "UFichiers.h"
#include "log/InProgress.h"
#include "log/LogContext.h"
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
  bool writtenInProgress = false;     // a bounded line already in the file in progress
  std::unique_ptr<LogSection> section;
};

// A section's entries not gone out yet, oldest first. Hundreds of sections
// wait at once in a parallel sweep, most with an entry or two: a section
// that holds none takes no memory for them, as a deque's first block would.
struct EntryQueue {
  std::vector<Entry> items;
  std::size_t head = 0;  // the oldest; those before it went out

  bool empty() const { return head == items.size(); }
  Entry& front() { return items[head]; }
  Entry& back() { return items.back(); }
  void emplace_back() { items.emplace_back(); }
  void pop_front();
};

Bound ScanBound() { return NewBound(ScanLimits()); }
Bound BinBound() { return NewBound(BinLimits()); }

}  // namespace

struct LogSection {
  LogSection* parent = nullptr;
  std::uint64_t ordinal = 0;  // of its entry in the parent
  EntryQueue entries;  // not yet gone out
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

void EntryQueue::pop_front() {
  items[head] = Entry{};  // what it held goes now
  if (++head == items.size()) {
    items.clear();
    head = 0;
  } else if (head >= 64 && 2 * head >= items.size()) {
    // A long-lived section keeps no more room than its waiting entries take, twice over.
    items.erase(items.begin(), items.begin() + std::ptrdiff_t(head));
    head = 0;
  }
}

namespace {

using Place = LinePlace;

}  // namespace

struct OrderState {
  std::mutex lock;
  std::unique_ptr<LogSection> root;
  std::vector<LogSection*> frontier;  // from the root down to the first section not out yet
  Bound scan;
  Bound bin;
  std::uint64_t scanId = 0;  // of the bounds going out, 0 for none
  std::uint64_t binId = 0;
  std::uint64_t lastId = 0;
  std::map<std::uint64_t, AheadLines> ahead;  // by bounds: their lines written to the file in progress before their turn
  Text latestStamp;  // of the last line out: workers make lines out of their order
  std::vector<Text>* out = nullptr;  // the run's lines, where lines go out
  bool binBoundCountsAll = false;
  // Lines out and not yet echoed; the echo is taken under `echoing` alone.
  std::function<bool(const std::vector<Text>&)> echo;
  std::vector<Text> toEcho;
  std::mutex echoing;
  std::atomic<bool> echoOn{false};  // looked at without the locks: most runs echo nothing
  FileInProgress* inProgress = nullptr;    // where every line also goes at once
  // Where CloseSection takes the sections that went out, to free them after the lock.
  std::vector<std::unique_ptr<LogSection>>* finished = nullptr;
};

namespace {

// The section the calling thread writes to, set around each task it runs,
// and the log it is a section of: no other log takes it for one of its own.
struct WritingPoint {
  const OrderState* order = nullptr;
  LogSection* section = nullptr;
};
thread_local WritingPoint Current;

LogSection& Writer(OrderState& order) {
  return Current.order == &order && Current.section != nullptr ? *Current.section : *order.root;
}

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

Text OmittedLine(OrderState& order, Message where, const Text& path, long long omitted) {
  const bool lines = where == Message::OmittedInBin && order.binBoundCountsAll;
  return CountLine(lines ? Message::LinesOmitted : Message::WarningsOmitted, where, path, omitted);
}

Bound& GlobalBound(OrderState& order) { return order.bin.active ? order.bin : order.scan; }

// A line out to the run's lines, never stamped earlier than the one before it
// (the file in progress holds it as made; its take-up raises the stamps the same way).
void SendOut(OrderState& order, Text line) {
  order.out->push_back(NoEarlierThan(line, order.latestStamp));
  if (order.echo) order.toEcho.push_back(WithoutStamp(order.out->back()));
}

// Echoes what went out, in order: the lines are taken from the queue and
// echoed under one lock, so that a later taker echoes later lines.
void EchoOut(OrderState& order) {
  if (!order.echoOn.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> echoing(order.echoing);
  std::vector<Text> lines;
  std::function<bool(const std::vector<Text>&)> echo;
  {
    std::lock_guard<std::mutex> held(order.lock);
    if (!order.echo || order.toEcho.empty()) return;
    lines.swap(order.toEcho);
    echo = order.echo;
  }
  if (echo(lines)) return;
  std::lock_guard<std::mutex> held(order.lock);
  order.echo = nullptr;
  order.echoOn.store(false, std::memory_order_release);
  order.toEcho.clear();
}

// An end of bounds: the line that tells how many were left out, when some
// were, then how many of them were folders left only by what they held.
void GoOutEnd(OrderState& order, const LogSection& section, const Entry& entry, Bound& bound, Message where) {
  if (OmittedCount(bound) > 0) {
    const Text line = OmittedLine(order, where, entry.text, OmittedCount(bound));
    AppendToFileInProgress(*order.inProgress, PlaceOf(section, entry.ordinal), line);
    SendOut(order, line);
  }
  const long long consequences = OmittedOf(bound, LineKind::Consequence);
  if (consequences > 0) {
    const Text line = CountLine(Message::ConsequencesOmitted, where, entry.text, consequences);
    Place place = PlaceNumbers(section, entry.ordinal);
    place.push_back(1);  // right after the line before
    AppendToFileInProgress(*order.inProgress, PlaceText(place), line);
    SendOut(order, line);
  }
  bound = Bound{};
}

// What of bounds `id` is out already, when they are the ones going out.
const Bound* OutOf(OrderState& order, std::uint64_t id) {
  if (id != 0 && id == order.binId) return &order.bin;
  if (id != 0 && id == order.scanId) return &order.scan;
  return nullptr;
}

// Lines written ahead that will not go out after all: the file in progress is told so.
void DropAheadFromFileInProgress(OrderState& order, const std::vector<Place>& dropped) {
  for (const Place& place : dropped) DropFromFileInProgress(*order.inProgress, PlaceText(place));
}

// After a line went out: lines ahead that no longer fit after it, or that
// follow a line left out, will not go out.
void KeepAheadWithinBound(OrderState& order, std::uint64_t id) {
  const auto found = order.ahead.find(id);
  const Bound* out = OutOf(order, id);
  if (found == order.ahead.end() || out == nullptr) return;
  std::vector<Place> dropped;
  KeepAheadWithin(found->second, *out, dropped);
  DropAheadFromFileInProgress(order, dropped);
}

// A bounded line placed before its turn goes to the file in progress at once when,
// with the lines out and those ahead before it, it may still go out.
void FileInProgressAhead(OrderState& order, const LogSection& section, Entry& entry, bool inBin) {
  if (entry.bound == 0) {  // no bound: it goes out whatever comes
    AppendToFileInProgress(*order.inProgress, PlaceOf(section, entry.ordinal), entry.text);
    entry.writtenInProgress = true;
    return;
  }
  AheadLines& ahead = order.ahead.try_emplace(entry.bound, NewAhead(inBin ? BinLimits() : ScanLimits())).first->second;
  const Place place = PlaceNumbers(section, entry.ordinal);
  std::vector<Place> dropped;
  const bool taken = TakeAhead(ahead, OutOf(order, entry.bound), entry.lineKind, entry.units, place, dropped);
  DropAheadFromFileInProgress(order, dropped);
  if (!taken) return;
  AppendToFileInProgress(*order.inProgress, PlaceText(place), entry.text);
  entry.writtenInProgress = true;
}

// A bounded line's turn: written ahead, it leaves the lines ahead; kept by
// the log, it is in the file in progress; left out, the file in progress is told.
void GoOutBounded(OrderState& order, const LogSection& section, Entry& entry) {
  bool writtenInProgress = entry.writtenInProgress;  // under no bound, it went to the file in progress at once
  const auto found = order.ahead.find(entry.bound);
  if (found != order.ahead.end())
    writtenInProgress = LeaveAhead(found->second, entry.lineKind, PlaceNumbers(section, entry.ordinal));
  const bool kept = Judge(GlobalBound(order), entry.lineKind, entry.units) == Verdict::Kept;
  // Lines ahead that no longer fit are dropped before this one is written:
  // a run killed in between never leaves more than the bound.
  KeepAheadWithinBound(order, entry.bound);
  if (kept) {
    if (!writtenInProgress) AppendToFileInProgress(*order.inProgress, PlaceOf(section, entry.ordinal), entry.text);
    SendOut(order, std::move(entry.text));
  } else if (writtenInProgress) {
    DropFromFileInProgress(*order.inProgress, PlaceOf(section, entry.ordinal));
  }
}

void GoOut(OrderState& order, const LogSection& section, Entry& entry) {
  switch (entry.kind) {
    case EntryKind::Line:
      SendOut(order, std::move(entry.text));
      break;
    case EntryKind::BoundedLine: GoOutBounded(order, section, entry); break;
    case EntryKind::Omitted:
      CountLeftOut(GlobalBound(order), entry.leftOut);
      KeepAheadWithinBound(order, order.bin.active ? order.binId : order.scanId);
      break;
    case EntryKind::ScanStart:
      order.scan = ScanBound();
      order.scanId = entry.bound;
      break;
    case EntryKind::ScanEnd:
      GoOutEnd(order, section, entry, order.scan, Message::OmittedInScan);
      order.ahead.erase(order.scanId);
      order.scanId = 0;
      break;
    case EntryKind::BinStart:
      order.bin = BinBound();
      order.binId = entry.bound;
      break;
    case EntryKind::BinEnd:
      GoOutEnd(order, section, entry, order.bin, Message::OmittedInBin);
      order.ahead.erase(order.binId);
      order.binId = 0;
      break;
    case EntryKind::Section: break;
  }
}

// Sends out everything whose turn has come.
void Advance(OrderState& order) {
  while (!order.frontier.empty()) {
    LogSection& section = *order.frontier.back();
    if (section.entries.empty()) {
      if (!section.closed || order.frontier.size() == 1) return;
      order.frontier.pop_back();
      Entry& done = order.frontier.back()->entries.front();
      if (order.finished != nullptr) order.finished->push_back(std::move(done.section));  // freed once the lock is let go
      order.frontier.back()->entries.pop_front();  // frees the finished section
      continue;
    }
    Entry& entry = section.entries.front();
    if (entry.kind == EntryKind::Section) {
      order.frontier.push_back(entry.section.get());
      continue;
    }
    GoOut(order, section, entry);
    section.entries.pop_front();
  }
}

void PlaceMarker(OrderState& order, EntryKind kind, const Text& text) {
  std::lock_guard<std::mutex> held(order.lock);
  LogSection& section = Writer(order);
  std::uint64_t id = 0;
  switch (kind) {
    case EntryKind::ScanStart:
      section.scan = ScanBound();
      section.scanId = id = ++order.lastId;
      break;
    case EntryKind::ScanEnd:
      section.scan = Bound{};
      section.scanId = 0;
      break;
    case EntryKind::BinStart:
      section.bin = BinBound();
      section.inBin = true;
      section.binId = id = ++order.lastId;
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
  Advance(order);
}

void PlaceMarkerAndEcho(OrderState& order, EntryKind kind, const Text& text) {
  PlaceMarker(order, kind, text);
  EchoOut(order);
}

}  // namespace

std::shared_ptr<OrderState> NewOrderState() { return std::make_shared<OrderState>(); }

void StartOrderedLog(LogContext& log) {
  OrderState& order = *log.order;
  std::lock_guard<std::mutex> held(order.lock);
  order.out = &log.lines;
  order.inProgress = &log.inProgress;
  order.root = std::make_unique<LogSection>();
  order.frontier.assign(1, order.root.get());
  order.scan = Bound{};
  order.bin = Bound{};
  order.scanId = order.binId = order.lastId = 0;
  order.ahead.clear();
  order.latestStamp.clear();
  order.binBoundCountsAll = false;
  order.echo = nullptr;
  order.echoOn.store(false, std::memory_order_release);
  order.toEcho.clear();
  Current = WritingPoint{};
}

void EndOrderedLog(LogContext& log) {
  OrderState& order = *log.order;
  std::lock_guard<std::mutex> held(order.lock);
  order.frontier.clear();
  order.ahead.clear();
  order.root.reset();
  Current = WritingPoint{};
}

LogSection* CurrentSection(const LogContext& log) {
  return Current.order == log.order.get() ? Current.section : nullptr;
}

void WriteTo(LogContext& log, LogSection* section) { Current = WritingPoint{log.order.get(), section}; }

LogSection* OpenSection(LogContext& log) {
  OrderState& order = *log.order;
  // Made before the lock is taken: the others need not wait for the allocation.
  std::unique_ptr<LogSection> made = std::make_unique<LogSection>();
  std::lock_guard<std::mutex> held(order.lock);
  LogSection& parent = Writer(order);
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

void CloseSection(LogContext& log, LogSection* section) {
  OrderState& order = *log.order;
  std::vector<std::unique_ptr<LogSection>> finished;
  {
    std::lock_guard<std::mutex> held(order.lock);
    FlushOmitted(*section);
    section->closed = true;
    order.finished = &finished;
    Advance(order);
    order.finished = nullptr;
  }
  EchoOut(order);
  // `finished` is freed here, with the lock released.
}

void PlaceLine(LogContext& log, const Text& line) {
  OrderState& order = *log.order;
  {
    std::lock_guard<std::mutex> held(order.lock);
    LogSection& section = Writer(order);
    Entry& entry = Append(section, EntryKind::Line);
    entry.text = line;
    AppendToFileInProgress(*order.inProgress, PlaceOf(section, entry.ordinal), line);
    Advance(order);
  }
  EchoOut(order);
}

void EchoLinesOut(LogContext& log, std::function<bool(const std::vector<Text>&)> echo) {
  OrderState& order = *log.order;
  std::lock_guard<std::mutex> held(order.lock);
  order.echo = std::move(echo);
  order.echoOn.store(static_cast<bool>(order.echo), std::memory_order_release);
  order.toEcho.clear();
}

void BinBoundCountsAllLines(LogContext& log, bool allLines) {
  OrderState& order = *log.order;
  std::lock_guard<std::mutex> held(order.lock);
  order.binBoundCountsAll = allLines;
}

bool MayWarn(LogContext& log, std::size_t units, LineKind kind) {
  OrderState& order = *log.order;
  std::lock_guard<std::mutex> held(order.lock);
  LogSection& section = Writer(order);
  // Once its bounds left a line of this kind out, nothing more of it goes out.
  const Bound* out = OutOf(order, ActiveId(section));
  const Verdict verdict =
      out != nullptr && IsClosed(*out, kind) ? Verdict::LeftOut : Judge(ActiveBound(section), kind, units);
  NoteLeftOut(section.pendingOmitted, kind, verdict);
  return verdict == Verdict::Kept;
}

void PlaceBoundedWarning(LogContext& log, const Text& line, std::size_t units, LineKind kind) {
  OrderState& order = *log.order;
  {
    std::lock_guard<std::mutex> held(order.lock);
    LogSection& section = Writer(order);
    Entry& entry = Append(section, EntryKind::BoundedLine);
    entry.text = line;
    entry.units = units;
    entry.lineKind = kind;
    entry.bound = ActiveBound(section).active ? ActiveId(section) : 0;
    const std::uint64_t ordinal = entry.ordinal;
    Advance(order);
    // Still waiting for its turn (gone out, it is in the file in progress as the log has it).
    if (!section.entries.empty() && section.entries.back().ordinal == ordinal)
      FileInProgressAhead(order, section, section.entries.back(), section.inBin);
  }
  EchoOut(order);
}

void StartScanWarnings(LogContext& log) { PlaceMarkerAndEcho(*log.order, EntryKind::ScanStart, Text()); }
void EndScanWarnings(LogContext& log, const Text& target) {
  PlaceMarkerAndEcho(*log.order, EntryKind::ScanEnd, target);
}
void StartBinWarnings(LogContext& log) { PlaceMarkerAndEcho(*log.order, EntryKind::BinStart, Text()); }
void EndBinWarnings(LogContext& log, const Text& bin) { PlaceMarkerAndEcho(*log.order, EntryKind::BinEnd, bin); }

void LeaveBinWarnings(LogContext& log) {
  OrderState& order = *log.order;
  std::lock_guard<std::mutex> held(order.lock);
  LogSection& section = Writer(order);
  section.bin = Bound{};
  section.inBin = false;
  section.binId = 0;
}
