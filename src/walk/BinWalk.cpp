#include "walk/BinWalk.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>
#include <vector>

#include "UDates.h"
#include "UFichiers.h"
#include "bins/BinChoice.h"
#include "bins/BinTotals.h"
#include "log/LogLine.h"
#include "log/OrderedLog.h"
#include "log/Progress.h"
#include "log/RunLog.h"
#include "log/Tally.h"
#include "text/Texts.h"
#include "walk/EntryRemoval.h"
#include "walk/ListingScope.h"
#include "walk/WalkContext.h"
#include "walk/WalkTasks.h"

struct BinRun {
  bool mayShare = false;
  Text binPath;
  SweepMode mode;
  std::atomic<bool> anyChosen{false};  // with an age limit: something was old enough
  std::atomic<bool> anyItem{false};    // with an age limit: there was something to judge
  BinTotals totals;                    // listing only: what would go
  std::atomic<bool> cutShort{false};   // a stop kept something of it from being done
};

namespace {

bool HasAttribute(std::uint32_t attributes, std::uint32_t bit) { return (attributes & bit) != 0; }

bool IsNamed(const NativeName& name, const char* ascii) { return NameIs(name.data(), name.size(), ascii); }

// A level's files, taken in listing order; a record whose item's content is
// the file before it goes only once that file went.
struct LevelFiles {
  NameList names;
  std::vector<bool> afterPrevious;
};

// The stop, as one bin sees it: another worker's stop does not cut short a
// bin that was through before.
bool StopPurge(const WalkNode& node) {
  if (!StopNow(*node.walk)) return false;
  node.run->cutShort.store(true);
  return true;
}

// An owner may rename a folder the walk holds (Linux allows it), taking it
// out of the bin. Before a folder's entries are taken, after its listing,
// and again every so many, every folder from it up to the bin must still be
// the entry its parent lists under the name the walk found it by. The clock
// orders listings and checks; above the folder, a way checked after its
// listing ended, by any worker, serves, so a chain is checked once on its way up.
constexpr std::uint32_t TakenBetweenChecks = 256;
// Below this depth a folder that has sub-folders keeps its files for later:
// checking each level's whole way after its listing would cost the square of
// a chain's depth.
constexpr std::uint32_t LaterFilesBelow = 64;

std::uint64_t Tick(WalkContext& walk) { return walk.checkClock.fetch_add(1, std::memory_order_acq_rel) + 1; }

void RaiseTo(std::atomic<std::uint64_t>& stamp, std::uint64_t value) {
  std::uint64_t now = stamp.load(std::memory_order_acquire);
  while (now < value && !stamp.compare_exchange_weak(now, value, std::memory_order_acq_rel)) {
  }
}

// Whether `at`, on the way up from `node`, is still listed by its parent
// under its name. Either may have been taken back: reached again, the
// node's way kept open, and read once no other worker can take them back.
ErrorCode StillInParent(WalkNode& node, WalkNode& at, bool& same) {
  for (;;) {
    FolderHandle folder = NoFolder;
    FolderHandle parent = NoFolder;
    ErrorCode code = ReachHeldAbove(node.walk->held, at.held, node.held, folder);
    if (code == 0) code = ReachHeldAbove(node.walk->held, *at.held.parent, node.held, parent);
    if (code != 0) return code;
    folder = at.held.folder.load(std::memory_order_acquire);
    parent = at.held.parent->folder.load(std::memory_order_acquire);
    if (folder == NoFolder || parent == NoFolder) continue;
    FolderIdentity identity = at.identity;
    if (!at.identified && !IdentifyFolder(folder, identity)) {
      // A number that tells nothing cannot be compared: the file systems that
      // give none are reached through Windows, whose held folders cannot move.
      same = true;
      return 0;
    }
    return StillListedAs(parent, at.held.name, folder, identity, same);
  }
}

void TellMovedOut(WalkNode& node, WalkNode& moved, ErrorCode code) {
  if (!moved.movedOut.exchange(true)) {
    if (code != 0)
      WarnAtNode(moved, Message::CannotList, code);
    else
      WarnAtNode(moved, Message::MovedOutOfBin, 0);
  }
  node.movedOut.store(true);
  Feed(node, FilesOrder, code != 0 ? code : ErrorLinkRefused);
}

// True when the node and its way up to the bin were in place after `since`;
// `folder` is the node's, reached again. Otherwise nothing more is taken in it.
bool StillInBin(WalkNode& node, std::uint64_t since, FolderHandle& folder) {
  const std::uint64_t start = Tick(*node.walk);
  node.lastCheck = start;
  node.takenSinceCheck = 0;
  std::vector<WalkNode*> way;
  std::uint64_t checked = start;
  // Up to the bin: the scan may have let go of the bin's parent already.
  for (WalkNode* at = &node; !at->top; at = at->parent.get()) {
    if (at->movedOut.load()) {
      TellMovedOut(node, *at, 0);
      return false;
    }
    // The folder itself is looked at each time; above it, a way checked
    // since `since` serves.
    const std::uint64_t known = at->wayChecked.load(std::memory_order_acquire);
    if (at != &node && known >= since) {
      checked = std::min(checked, known);
      break;
    }
    bool same = false;
    const ErrorCode code = StillInParent(node, *at, same);
    if (code != 0 || !same) {
      TellMovedOut(node, *at, code);
      return false;
    }
    way.push_back(at);
  }
  for (WalkNode* at : way) RaiseTo(at->wayChecked, checked);
  return Reached(node, folder);
}

// Before taking one more entry: the way is checked again every so many.
bool MayTakeMore(WalkNode& node, FolderHandle& folder) {
  if (++node.takenSinceCheck < TakenBetweenChecks) return !node.movedOut.load();
  return StillInBin(node, node.lastCheck, folder);
}

bool IsKept(const WalkNode& node, std::size_t index) {
  return index < node.keptFolders.size() && node.keptFolders[index];
}

bool MetBefore(const WalkNode& node, std::size_t index) {
  return index < node.metBefore.size() && node.metBefore[index];
}

void AddFile(const WalkNode& node, LevelFiles& files, const ListedEntry& entry, bool afterPrevious) {
  if (node.run->mode.listOnly)
    AddNameWithFacts(files.names, entry);
  else
    AddName(files.names, entry.name);
  files.afterPrevious.push_back(afterPrevious);
}

void AddFolder(WalkNode& node, const ListedEntry& entry, bool kept) {
  AddFolderName(node.folders, entry);
  node.keptFolders.push_back(kept);
}

// The old items' parts of an items level, to remove (or count) as a plain
// level's entries are; content before record.
void TakeOldItems(WalkNode& node, FolderHandle folder, const LevelEntries& entries, LevelFiles& files) {
  std::vector<std::size_t> folderIndex(entries.names.size(), NoEntry);
  std::size_t lastFile = NoEntry;
  const std::int64_t limit = node.run->mode.removeBefore;
  LogContext& log = node.walk->log;
  const std::size_t judged = ChooseOldItems(log, folder, entries, limit, [&](std::size_t index, std::size_t after) {
    node.run->anyChosen.store(true);
    ListedEntry entry = entries.facts[index];
    entry.name = entries.names[index];
    if (HasAttribute(entry.attributes, AttributeDirectory)) {
      folderIndex[index] = node.folders.count;
      AddFolder(node, entry, false);
      return;
    }
    if (after != NoEntry && folderIndex[after] != NoEntry) {
      if (node.run->mode.listOnly)
        AddNameWithFacts(node.records, entry);
      else
        AddName(node.records, entry.name);
      node.recordContent.push_back(folderIndex[after]);
      return;
    }
    AddFile(node, files, entry, after != NoEntry && after == lastFile);
    lastFile = index;
  });
  if (judged > 0) node.run->anyItem.store(true);
}

// Sorts one listed entry into what its level does with it.
void SortEntry(WalkNode& node, const ListedEntry& entry, bool keepDesktopIni, LevelFiles& files,
               LevelEntries& items) {
  const bool isFolder = HasAttribute(entry.attributes, AttributeDirectory);
  if (isFolder && IsDotEntry(entry.name)) return;
  switch (node.kind) {
    case LevelKind::Plain:
      if (isFolder)
        AddFolder(node, entry, false);
      else if (!(keepDesktopIni && IsNamed(entry.name, "Desktop.ini")))
        AddFile(node, files, entry, false);
      return;
    case LevelKind::BinItems:
      // The bin's plain folders are its per-user folders: walked, kept.
      if (isFolder && !HasAttribute(entry.attributes, AttributeReparsePoint))
        AddFolder(node, entry, true);
      else
        AddLevelEntry(items, entry);
      return;
    case LevelKind::UserItems:
      AddLevelEntry(items, entry);
      return;
  }
}

// Lists the node's folder into its files, taken now, and its sub-folders,
// walked next. A listing cut short leaves nothing to take: what it did not
// show may be what the level needed.
ErrorCode GatherLevel(WalkNode& node, FolderHandle folder, bool keepDesktopIni, LevelFiles& files) {
  LevelEntries items;
  ErrorCode code = 0;
  {
    ListingScope scope;
    code = StartListing(folder, false, scope.listing);
    if (code != 0) return code;
    ListedEntry entry;
    while (NextEntry(scope.listing, entry)) SortEntry(node, entry, keepDesktopIni, files, items);
    code = ListingError(scope.listing);
  }
  if (code != 0) {
    node.folders = NameList();
    node.keptFolders.clear();
    files = LevelFiles();
    return code;
  }
  if (node.kind != LevelKind::Plain) TakeOldItems(node, folder, items, files);
  return 0;
}

// Removes (or counts) one file entry of the node's folder; true when it went.
// What someone else removed meanwhile is neither an error nor this run's removal.
bool TakeFile(WalkNode& node, FolderHandle folder, const NameList& list, std::size_t index, const NativeName& name,
              std::uint64_t order) {
  if (node.run->mode.listOnly) {
    const ListedEntry entry = EntryWithFacts(list, index, name);
    std::uint64_t size = 0;
    // A size that cannot be read (the file gone meanwhile) adds nothing.
    if (!HasAttribute(entry.attributes, AttributeReparsePoint) && FileSizeIn(folder, entry, size) != 0) size = 0;
    CountFileToDelete(node.run->totals, size);
    ++node.walk->log.tally.filesDeleted;
    return true;
  }
  bool removedHere = false;
  const ErrorCode code = DeleteFileEntry(folder, name, &removedHere);
  if (removedHere) ++node.walk->log.tally.filesDeleted;
  if (code != 0) WarnAtEntry(node, name, Message::CannotRemove, code);
  Feed(node, order, code);
  return code == 0;
}

void TakeFiles(WalkNode& node, FolderHandle folder, const LevelFiles& files) {
  NameCursor cursor;
  NativeName name;
  bool previousWent = true;
  while (NextName(files.names, cursor, name)) {
    if (StopPurge(node) || !MayTakeMore(node, folder)) return;
    const std::size_t index = cursor.index - 1;
    if (files.afterPrevious[index] && !previousWent) continue;  // its content stayed: the item is kept whole
    previousWent = TakeFile(node, folder, files.names, index, name, FilesOrder);
    ProgressTick(node.walk->log);
  }
}

// A folder that stayed only because something in it was refused is told as
// that refusal's consequence, bounded apart: the refusal itself is the cause.
void WarnOfFolderRemoval(WalkNode& node, std::size_t index, const NativeName& name, ErrorCode code) {
  if (code == ErrorFolderNotEmpty && TroubledWithin(node, index))
    WarnOfFolderLeftFull(node, name, code);
  else
    WarnAtEntry(node, name, Message::CannotRemove, code);
}

// Removes (or counts) the node's sub-folders, all walked now, then the
// records whose content folder went.
// Checked already when its files were just taken.
void TakeFolders(WalkNode& node, FolderHandle folder, bool checked) {
  if (checked ? node.movedOut.load() : !StillInBin(node, node.listedStamp, folder)) return;
  std::vector<bool> went(node.folders.count, false);
  NameCursor cursor;
  NativeName name;
  while (NextName(node.folders, cursor, name)) {
    if (StopPurge(node)) return;
    const std::size_t index = cursor.index - 1;
    if (IsKept(node, index)) continue;
    if (!MayTakeMore(node, folder)) return;
    if (node.run->mode.listOnly) {
      if (!MetBefore(node, index)) CountFolderToDelete(node.run->totals);
      went[index] = true;
    } else {
      const ErrorCode code = RemoveFolderEntry(folder, name);
      if (code != 0) WarnOfFolderRemoval(node, index, name, code);
      Feed(node, RemovalsOrder, code);
      went[index] = code == 0;
    }
    ProgressTick(node.walk->log);
  }
  cursor = NameCursor();
  while (NextName(node.records, cursor, name)) {
    if (StopPurge(node) || !MayTakeMore(node, folder)) return;
    const std::size_t index = cursor.index - 1;
    if (went[node.recordContent[index]]) TakeFile(node, folder, node.records, index, name, RemovalsOrder);
  }
}

// A listing names each item of the bin's own level and of its per-user
// folders; what lies deeper is part of an item.
bool ListsItems(const WalkNode& node) {
  return node.run->mode.listOnly && (node.top || (node.parent && node.parent->top));
}

bool IsFolderOrLink(const ListedEntry& entry) {
  return HasAttribute(entry.attributes, AttributeDirectory) || HasAttribute(entry.attributes, AttributeReparsePoint);
}

// What the level would delete, as the walk has sorted it: files, then
// sub-folders (a per-user folder is no item: its content is), then records
// that go after their content folder.
LevelEntries ToDelete(const WalkNode& node, const LevelFiles& files) {
  LevelEntries listed;
  NameCursor cursor;
  NativeName name;
  while (NextName(files.names, cursor, name)) AddLevelEntry(listed, EntryWithFacts(files.names, cursor.index - 1, name));
  cursor = NameCursor();
  while (NextName(node.folders, cursor, name)) {
    const std::size_t index = cursor.index - 1;
    const bool link = node.folders.links[index];
    if (IsKept(node, index) || (node.top && !link)) continue;
    ListedEntry entry;
    entry.name = name;
    entry.attributes = AttributeDirectory | (link ? AttributeReparsePoint : 0);
    AddLevelEntry(listed, entry);
  }
  cursor = NameCursor();
  while (NextName(node.records, cursor, name))
    AddLevelEntry(listed, EntryWithFacts(node.records, cursor.index - 1, name));
  return listed;
}

Text ByteCount(std::uint64_t bytes) {
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
  return CountedText(Message::CountBytes, static_cast<long long>(std::min(bytes, largest)));
}

// An item by what its record says; false when the record does not tell it
// (no name: the entries' own names say more).
bool RecordItemText(FolderHandle folder, const NativeName& name, Text& text) {
  RecycleRecord record;
  LocalTime deleted{};
  if (!ReadRecordIn(folder, name, record) || record.originalPath.empty() ||
      !LocalTimeOfFileTime(record.deletionTime, deleted))
    return false;
  text = FilledMessage(Message::ListedItem, {{u"path", record.originalPath},
                                             {u"date", FormatTimestamp(deleted)},
                                             {u"bytes", ByteCount(record.size)}});
  return true;
}

Text EntryText(const WalkNode& node, FolderHandle folder, const ListedEntry& entry) {
  const Text path = ToMessagePath(PathOf(node, entry.name));
  if (HasAttribute(entry.attributes, AttributeReparsePoint)) return FilledMessage(Message::ListedLink, {{u"path", path}});
  if (HasAttribute(entry.attributes, AttributeDirectory)) return FilledMessage(Message::ListedFolder, {{u"path", path}});
  std::uint64_t size = 0;
  if (FileSizeIn(folder, entry, size) != 0) size = 0;  // gone meanwhile
  return FilledMessage(Message::ListedFile, {{u"path", path}, {u"bytes", ByteCount(size)}});
}

// Item lines are ordinary lines under the bin's bounds: a bin of a million
// items writes no more than one full of warnings would, the same lines
// whatever the workers, and what is left out is counted.
void PlaceItemLine(LogContext& log, const Text& text) {
  constexpr std::size_t StampUnits = 20;
  const std::size_t units = text.size() + StampUnits;
  if (MayWarn(log, units, LineKind::Item)) PlaceBoundedWarning(log, MakeLogLine(text, Text()), units, LineKind::Item);
}

// One line for each item the level would delete, in listing order: an item
// with a valid record by its original path, date and size; every other
// entry under its own path.
void ListItems(const WalkNode& node, FolderHandle folder, const LevelFiles& files) {
  const LevelEntries listed = ToDelete(node, files);
  std::vector<std::pair<std::size_t, Text>> lines;
  std::vector<bool> told(listed.names.size(), false);
  for (const BinItem& item : GroupItems(listed.names)) {
    ProgressTick(node.walk->log);
    Text text;
    if (item.record == NoEntry || IsFolderOrLink(listed.facts[item.record]) ||
        !RecordItemText(folder, listed.names[item.record], text))
      continue;
    lines.emplace_back(std::min(item.record, item.content), std::move(text));
    told[item.record] = true;
    if (item.content != NoEntry) told[item.content] = true;
  }
  for (std::size_t i = 0; i < listed.names.size(); ++i) {
    if (told[i]) continue;
    ListedEntry entry = listed.facts[i];
    entry.name = listed.names[i];
    lines.emplace_back(i, EntryText(node, folder, entry));
  }
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& line : lines) PlaceItemLine(node.walk->log, line.second);
}

// Lists the node's folder, takes its files and keeps its sub-folders' names
// for what follows; a folder that cannot be listed ends there.
void EnterLevel(WalkNode& node, bool keepDesktopIni) {
  FolderHandle folder = NoFolder;
  if (!Reached(node, folder)) return;
  LevelFiles files;
  const ErrorCode code = GatherLevel(node, folder, keepDesktopIni, files);
  if (code != 0) {
    WarnAtNode(node, Message::CannotList, code);
    Feed(node, FilesOrder, code);
    return;
  }
  node.listedStamp = Tick(*node.walk);
  if (files.names.count != 0 && node.folders.count != 0 && node.depth >= LaterFilesBelow) {
    if (node.run->mode.listOnly) NoteFolderWalked(node.walk->log);
    node.laterFiles = std::move(files.names);
    node.laterAfterPrevious = std::move(files.afterPrevious);
    return;
  }
  if (files.names.count != 0 && !StillInBin(node, node.listedStamp, folder)) {
    node.stopped = true;
    return;
  }
  if (node.run->mode.listOnly && !node.top) NoteFolderWalked(node.walk->log);
  if (ListsItems(node)) ListItems(node, folder, files);
  TakeFiles(node, folder, files);
  if (node.movedOut.load()) node.stopped = true;
}

// A sub-folder gone already is not entered and has no warning of its own:
// its removal, after its siblings', tells what became of it; so does a mount
// point's, where it is to be removed at all.
bool LeftToItsRemoval(const WalkNode& node, std::size_t index, ErrorCode openingCode) {
  if (IsGone(openingCode)) return true;
  return openingCode == ErrorMountPoint && !IsKept(node, index) && !node.run->mode.listOnly;
}

// Opens the node's next sub-folder to walk; none when all are done.
NodePointer NextChildToWalk(const NodePointer& node) {
  NativeName name;
  while (!node->stopped && !node->movedOut.load() && NextName(node->folders, node->next, name)) {
    const std::size_t index = node->next.index - 1;
    if (node->folders.links[index]) continue;  // a link is removed with the sub-folders, never entered
    if (StopPurge(*node)) {
      node->stopped = true;
      break;
    }
    const std::uint64_t order = 1 + index;
    FolderHandle here = NoFolder;
    if (!Reached(*node, here)) {
      node->stopped = true;
      break;
    }
    FolderHandle folder = NoFolder;
    const ErrorCode code = OpenBelowHeld(node->walk->held, node->held, name, node->folders.ids[index], folder);
    if (code != 0) {
      if (!LeftToItsRemoval(*node, index, code)) {
        WarnAtEntry(*node, name, code == ErrorNotTheListedFolder ? Message::NotTheListedFolder : Message::CannotList,
                    code);
        Feed(*node, order, code);
      }
      continue;
    }
    FolderIdentity identity;
    bool identified = false;
    if (!FirstWalkOf(node->walk->binFolders, folder, identity, identified)) {
      CloseFolder(folder);  // moved here ahead of the walk, and walked already
      WarnAtEntry(*node, name, Message::FolderMetAgain, 0);
      node->metBefore.resize(node->folders.count);
      node->metBefore[index] = true;
      continue;
    }
    NodePointer child = NewChild(node, folder, name, node->folders.ids[index]);
    child->identity = identity;
    child->identified = identified;
    child->depth = node->depth + 1;
    child->order = order;
    child->kind = node->kind == LevelKind::BinItems && IsKept(*node, index) ? LevelKind::UserItems : LevelKind::Plain;
    return child;
  }
  return nullptr;
}

void EndBin(WalkNode& top, ErrorCode result);

// False when nothing more is to be taken in it.
bool TakeLaterFiles(WalkNode& node, FolderHandle& folder) {
  LevelFiles files;
  files.names = std::move(node.laterFiles);
  files.afterPrevious = std::move(node.laterAfterPrevious);
  if (!StillInBin(node, node.listedStamp, folder)) return false;
  TakeFiles(node, folder, files);
  return Reached(node, folder);
}

// Takes the node's sub-folders, all walked now, and closes it. Returns its
// parent when the parent waited for this one last, and is to be ended too.
NodePointer FinishNode(WalkNode& node) {
  FolderHandle folder = NoFolder;
  const bool filesLeft = node.laterFiles.count != 0;
  if ((filesLeft || !node.folders.blocks.empty()) && Reached(node, folder)) {
    const bool mayGoOn = !filesLeft || TakeLaterFiles(node, folder);
    if (mayGoOn && !node.folders.blocks.empty()) TakeFolders(node, folder, filesLeft);
  }
  node.laterFiles = NameList();
  node.laterAfterPrevious.clear();
  node.folders = NameList();
  node.records = NameList();
  if (node.ownsFolder) CloseHeld(node.walk->held, node.held);
  const ErrorCode result = ResultOf(node);
  if (node.top) {
    EndBin(node, result);
    return nullptr;
  }
  Feed(*node.parent, node.order, result);
  if (node.counted && node.parent->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) return node.parent;
  return nullptr;
}

// Ends `node`, and up the way every folder whose last sub-folder it was,
// each one's end at the place kept for it.
void FinishUpwards(NodePointer node, bool inTail) {
  while (node) {
    NodePointer next;
    if (inTail) {
      const WritingTo writing(node->walk->log, node->tail);
      next = FinishNode(*node);
      CloseSection(node->walk->log, node->tail);
    } else {
      next = FinishNode(*node);
    }
    node = std::move(next);
    inTail = true;
  }
}

// The walk of the node's sub-folders is over here. Its end comes now, unless
// some are still walked elsewhere: then the last of them ends it, at the
// place kept here for it.
void LeaveLevel(const NodePointer& node) {
  if (node->pending.load(std::memory_order_acquire) == 1) {
    FinishUpwards(node, false);
    return;
  }
  if (!node->counted && !node->top) {
    node->parent->pending.fetch_add(1, std::memory_order_relaxed);
    node->counted = true;
  }
  node->tail = OpenSection(node->walk->log);
  if (node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) FinishUpwards(node, true);
}

// Depth-first from `top`, entered already; sub-folders go to idle workers
// when the bin may share them.
void WalkFrom(const NodePointer& top) {
  NodePointer current = top;
  for (;;) {
    NodePointer child = NextChildToWalk(current);
    if (child && current->run->mayShare && ShouldShare(*current)) {
      current->pending.fetch_add(1, std::memory_order_relaxed);
      child->counted = true;
      ShareWork(*top->walk, [child]() {
        if (!StopPurge(*child)) EnterLevel(*child, false);
        WalkFrom(child);
      });
      continue;
    }
    if (child) {
      EnterLevel(*child, false);
      current = std::move(child);
      continue;
    }
    NodePointer parent = current == top ? nullptr : current->parent;
    LeaveLevel(current);
    if (!parent) return;
    current = std::move(parent);
  }
}

void EndBin(WalkNode& top, ErrorCode result) {
  BinRun* run = top.run;
  LogContext& log = top.walk->log;
  if (!run->cutShort.load()) {
    const bool chosen = !run->mode.byAge || run->anyChosen.load();
    if (run->mode.listOnly && chosen) AddLogLine(log, BinToEmptyText(run->binPath, run->totals), Text());
    // A bin whose items were all too young kept them: it is not empty.
    if (result != 0)
      ++log.tally.inError;
    else if (chosen)
      ++log.tally.emptied;
    else if (run->anyItem.load())
      ++log.tally.nothingOldEnough;
    else
      ++log.tally.alreadyEmpty;
  }
  EndBinWarnings(log, run->binPath);
  top.run = nullptr;
  delete run;
}

// True when the bin holds nothing but its Desktop.ini and Thumbs.db files.
// A bin that cannot be listed is not empty: `listingError` tells why.
bool IsBinEmpty(FolderHandle bin, ErrorCode& listingError) {
  ListingScope scope;
  listingError = StartListing(bin, false, scope.listing);
  if (listingError != 0) return false;
  bool empty = true;
  ListedEntry entry;
  bool listed = true;
  while (empty && (listed = NextEntry(scope.listing, entry))) {
    if (HasAttribute(entry.attributes, AttributeReparsePoint)) continue;
    if (HasAttribute(entry.attributes, AttributeDirectory))
      empty = IsDotEntry(entry.name);
    else
      empty = IsNamed(entry.name, "Desktop.ini") || IsNamed(entry.name, "Thumbs.db");
  }
  if (!listed) listingError = ListingError(scope.listing);
  return empty && listingError == 0;
}

}  // namespace

void CountUnreadableBin(WalkContext& walk, const Text& bin, ErrorCode code) {
  WarnAtPath(walk.log, Message::CannotList, bin, code);
  ++walk.log.tally.inError;
}

void WalkBin(const NodePointer& bin, bool mayShare) {
  LogContext& log = bin->walk->log;
  StartBinWarnings(log);
  const Text path = bin->rootPath;
  ErrorCode code = 0;
  FolderHandle folder = NoFolder;
  if (!Reached(*bin, folder)) {
    ++log.tally.inError;
  } else if (IsBinEmpty(folder, code)) {
    ++log.tally.alreadyEmpty;
  } else if (code != 0) {
    CountUnreadableBin(*bin->walk, path, code);
  } else {
    auto* run = new BinRun;
    run->mayShare = mayShare;
    run->binPath = path;
    run->mode = bin->walk->mode;
    bin->run = run;
    bin->kind = bin->walk->mode.byAge ? LevelKind::BinItems : LevelKind::Plain;
    EnterLevel(*bin, !bin->walk->mode.byAge);
    WalkFrom(bin);
    // Its walk ends it, here or in a section kept for its end.
    LeaveBinWarnings(log);
    return;
  }
  EndBinWarnings(log, path);
  if (bin->ownsFolder) CloseHeld(bin->walk->held, bin->held);
}
