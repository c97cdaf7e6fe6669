#include "OrderedLog.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Journal.h"
#include "Messages.h"
#include "RunLog.h"
#include "Tally.h"
#include "Texts.h"
#include "UDates.h"
#include "UFichiers.h"

namespace {

// One stuck entry deep in a bin makes each enclosing folder fail in turn, each
// with its whole path, and siblings that cannot be opened far down the tree
// give one long line each: past these bounds warnings are only counted.
constexpr int BinWarningLines = 1000;
constexpr std::size_t BinWarningUnits = 1000000;  // about a megabyte of text
constexpr int ScanWarningLines = 10000;           // outside bins, for the whole run
constexpr std::size_t ScanWarningUnits = 16000000;

enum class EntryKind { Line, BoundedLine, Omitted, Section, ScanStart, ScanEnd, BinStart, BinEnd };

struct Entry {
  EntryKind kind = EntryKind::Line;
  std::uint64_t ordinal = 0;  // its place in its section
  Text text;                  // a line; the target or the bin of an end
  std::size_t units = 0;      // of a bounded line
  long long count = 0;        // of an omission
  std::unique_ptr<LogSection> section;
};

struct Bound {
  bool active = false;
  int maxLines = 0;
  std::size_t maxUnits = 0;
  int lines = 0;
  std::size_t units = 0;
  long long omitted = 0;
};

Bound ScanBound() { return Bound{true, ScanWarningLines, ScanWarningUnits}; }
Bound BinBound() { return Bound{true, BinWarningLines, BinWarningUnits}; }
Bound WithNothingCounted(const Bound& bound) { return Bound{bound.active, bound.maxLines, bound.maxUnits}; }

// True when a warning of `units` fits; otherwise it and every later one are counted.
bool Admit(Bound& bound, std::size_t units) {
  if (!bound.active) return true;
  if (bound.omitted == 0 && bound.lines < bound.maxLines && bound.units + units <= bound.maxUnits) {
    ++bound.lines;
    bound.units += units;
    return true;
  }
  ++bound.omitted;
  return false;
}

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
  std::size_t pendingOmitted = 0;  // counted here since the last entry
};

namespace {

struct OrderState {
  std::mutex lock;
  std::unique_ptr<LogSection> root;
  std::vector<LogSection*> frontier;  // from the root down to the first section not out yet
  Bound scan;
  Bound bin;
  Text latestStamp;  // of the last line out: workers make lines out of their order
};
OrderState Order;

thread_local LogSection* Current = nullptr;

LogSection& Writer() { return Current != nullptr ? *Current : *Order.root; }

Bound& ActiveBound(LogSection& section) { return section.inBin ? section.bin : section.scan; }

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
  if (section.pendingOmitted == 0) return;
  Entry& entry = Append(section, EntryKind::Omitted);
  entry.count = static_cast<long long>(section.pendingOmitted);
  section.pendingOmitted = 0;
}

// The place of entry `ordinal` of `section`: its ordinals from the root down.
std::string PlaceOf(const LogSection& section, std::uint64_t ordinal) {
  std::vector<std::uint64_t> ordinals{ordinal};
  for (const LogSection* s = &section; s->parent != nullptr; s = s->parent) ordinals.push_back(s->ordinal);
  std::string place;
  for (auto it = ordinals.rbegin(); it != ordinals.rend(); ++it) {
    if (!place.empty()) place += '.';
    place += std::to_string(*it);
  }
  return place;
}

Text OmittedLine(Message where, const Text& path, long long omitted) {
  return MakeLogLine(FilledMessage(Message::WarningsOmitted, {{u"where", MessageText(where)},
                                                              {u"path", ToMessagePath(path)},
                                                              {u"n", DecimalText(omitted)},
                                                              {u"s", PluralS(omitted)}}),
                     MessageText(Message::WarningMark));
}

Bound& GlobalBound() { return Order.bin.active ? Order.bin : Order.scan; }

// A line out to the run's lines, never stamped earlier than the one before it
// (the journal holds it as made; its take-up raises the stamps the same way).
void SendOut(Text line) { Log.lines.push_back(NoEarlierThan(line, Order.latestStamp)); }

// An end of bounds: the line that tells how many were left out, when some were.
void GoOutEnd(const LogSection& section, const Entry& entry, Bound& bound, Message where) {
  if (bound.omitted > 0) {
    const Text line = OmittedLine(where, entry.text, bound.omitted);
    AppendToRunJournal(PlaceOf(section, entry.ordinal), line);
    SendOut(line);
  }
  bound = Bound{};
}

void GoOut(const LogSection& section, Entry& entry) {
  switch (entry.kind) {
    case EntryKind::Line:
      SendOut(std::move(entry.text));
      break;
    case EntryKind::BoundedLine:
      if (Admit(GlobalBound(), entry.units))
        SendOut(std::move(entry.text));
      else
        DropFromRunJournal(PlaceOf(section, entry.ordinal));
      break;
    case EntryKind::Omitted:
      GlobalBound().omitted += entry.count;
      break;
    case EntryKind::ScanStart: Order.scan = ScanBound(); break;
    case EntryKind::ScanEnd: GoOutEnd(section, entry, Order.scan, Message::OmittedInScan); break;
    case EntryKind::BinStart: Order.bin = BinBound(); break;
    case EntryKind::BinEnd: GoOutEnd(section, entry, Order.bin, Message::OmittedInBin); break;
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
  switch (kind) {
    case EntryKind::ScanStart: section.scan = ScanBound(); break;
    case EntryKind::ScanEnd: section.scan = Bound{}; break;
    case EntryKind::BinStart:
      section.bin = BinBound();
      section.inBin = true;
      break;
    case EntryKind::BinEnd:
      FlushOmitted(section);
      section.bin = Bound{};
      section.inBin = false;
      break;
    default: break;
  }
  Append(section, kind).text = text;
  Advance();
}

}  // namespace

void StartOrderedLog() {
  std::lock_guard<std::mutex> held(Order.lock);
  Order.root = std::make_unique<LogSection>();
  Order.frontier.assign(1, Order.root.get());
  Order.scan = Bound{};
  Order.bin = Bound{};
  Order.latestStamp.clear();
  Current = nullptr;
}

void EndOrderedLog() {
  std::lock_guard<std::mutex> held(Order.lock);
  Order.frontier.clear();
  Order.root.reset();
  Current = nullptr;
}

LogSection* CurrentSection() { return Current; }

void WriteTo(LogSection* section) { Current = section; }

LogSection* OpenSection() {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& parent = Writer();
  Entry& entry = Append(parent, EntryKind::Section);
  entry.section = std::make_unique<LogSection>();
  LogSection* section = entry.section.get();
  section->parent = &parent;
  section->ordinal = entry.ordinal;
  // Its lines fall under the bounds in force here; it counts its own from none.
  section->inBin = parent.inBin;
  section->scan = WithNothingCounted(parent.scan);
  section->bin = WithNothingCounted(parent.bin);
  return section;
}

void CloseSection(LogSection* section) {
  std::lock_guard<std::mutex> held(Order.lock);
  FlushOmitted(*section);
  section->closed = true;
  Advance();
}

void PlaceLine(const Text& line) {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& section = Writer();
  Entry& entry = Append(section, EntryKind::Line);
  entry.text = line;
  AppendToRunJournal(PlaceOf(section, entry.ordinal), line);
  Advance();
}

bool MayWarn(std::size_t units) {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& section = Writer();
  if (Admit(ActiveBound(section), units)) return true;
  ++section.pendingOmitted;
  return false;
}

void PlaceBoundedWarning(const Text& line, std::size_t units) {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& section = Writer();
  Entry& entry = Append(section, EntryKind::BoundedLine);
  entry.text = line;
  entry.units = units;
  AppendToRunJournal(PlaceOf(section, entry.ordinal), line);
  Advance();
}

void StartScanWarnings() { PlaceMarker(EntryKind::ScanStart, Text()); }
void EndScanWarnings(const Text& target) { PlaceMarker(EntryKind::ScanEnd, target); }
void StartBinWarnings() { PlaceMarker(EntryKind::BinStart, Text()); }
void EndBinWarnings(const Text& bin) { PlaceMarker(EntryKind::BinEnd, bin); }

void LeaveBinWarnings() {
  std::lock_guard<std::mutex> held(Order.lock);
  LogSection& section = Writer();
  section.bin = Bound{};
  section.inBin = false;
}
