#include "walk/Sweep.h"

#include <algorithm>
#include <memory>

#include "UFichiers.h"
#include "log/OrderedLog.h"
#include "log/Progress.h"
#include "log/RunLog.h"
#include "log/Tally.h"
#include "text/Texts.h"
#include "walk/BinWalk.h"
#include "walk/EntryRemoval.h"
#include "walk/ListingScope.h"
#include "walk/WalkTasks.h"
#include "walk/WalkedFolders.h"
#include "walk/WorkerPool.h"

namespace {

constexpr char BinName[] = "$RECYCLE.BIN";
// Room made before the workers start for this many open folders: a walk
// holds one per level of its descent, and a 10,000-level tree fits.
constexpr std::size_t ReservedOpenFolders = 16384;

bool HasAttribute(std::uint32_t attributes, std::uint32_t bit) { return (attributes & bit) != 0; }

bool IsNamed(const NativeName& name, const char* ascii) { return NameIs(name.data(), name.size(), ascii); }

void ForgetWalks(WalkContext& walk) {
  ForgetWalkedFolders(walk.scanned);
  ForgetWalkedFolders(walk.binFolders);
}

// A folder named $RECYCLE.BIN, in any letter case, that is hidden and system.
// Its attributes are read from the folder just opened (or, when it could not
// be opened, as the listing gave them).
bool IsRecycleBin(const ListedEntry& entry, FolderHandle opened) {
  if (!IsNamed(entry.name, BinName)) return false;
  // Where only the open folder tells hidden and system, a folder so named
  // that cannot be opened may be a bin: nothing is known of its content.
  if (opened == NoFolder && !ListingShowsHiddenAndSystem) return true;
  const std::uint32_t attributes = opened != NoFolder ? FolderAttributes(opened, entry) : entry.attributes;
  return (attributes & (AttributeHidden | AttributeSystem)) == (AttributeHidden | AttributeSystem) &&
         HasAttribute(attributes, AttributeDirectory) &&
         !HasAttribute(attributes, AttributeReparsePoint);
}

bool IsSubFolder(const ListedEntry& entry) {
  return HasAttribute(entry.attributes, AttributeDirectory) &&
         !HasAttribute(entry.attributes, AttributeReparsePoint) && !IsDotEntry(entry.name);
}

// Lists the node's sub-folders, unless the folder was walked already: it is
// told apart by its identity as soon as it is open, so that a folder moved
// ahead of the scan is never listed again. A listing cut short is told after
// the sub-folders it did show.
ErrorCode ReadSubFolders(WalkNode& node, FolderHandle folder) {
  if (!FirstWalkOf(node.walk->scanned, folder)) {
    // Moved ahead, or another folder numbered alike: either way it is said.
    WarnAtNode(node, Message::FolderMetAgain, 0);
    return 0;
  }
  ListingScope scope;
  const ErrorCode code = StartListing(folder, true, scope.listing);
  if (code != 0) return code;
  ListedEntry entry;
  while (NextEntry(scope.listing, entry)) {
    if (!IsSubFolder(entry)) continue;
    AddFolderName(node.folders, entry);
    node.folders.attributes.push_back(entry.attributes);
  }
  node.listingError = ListingError(scope.listing);
  return 0;
}

// A part of the tree the scan had to leave unwalked (no descriptor left even
// with its own way let go of, or a folder it let go of that cannot be
// reached again) may hold bins: nothing is known of them, and the run does
// not pass for a success. It counts as a bin in error.
void CountUnwalkedPart(WalkContext& walk) { ++walk.log.tally.inError; }

// The lowest folder on the way up from `node` that could not be opened
// again: the walk below it is cut off with it.
WalkNode& LostOnTheWay(WalkNode& node) {
  for (WalkNode* at = &node; at != nullptr; at = at->parent.get())
    if (at->held.lost.load() != 0) return *at;
  return node;
}

// The node's folder, opened again if the scan let go of it. One that cannot
// be (moved, replaced, gone meanwhile) is told once, at the folder whose
// opening failed, and counted as a part left unwalked.
bool ReachedForScan(WalkNode& node, FolderHandle& folder) {
  const ErrorCode code = ReachHeld(node.walk->held, node.held, folder);
  if (code == 0) return true;
  WalkNode& lost = code == ErrorTooManyOpenFiles ? node : LostOnTheWay(node);
  if (!lost.lossTold.exchange(true)) {
    WarnAtNode(lost, Message::CannotList, code);
    CountUnwalkedPart(*node.walk);
  }
  return false;
}

bool ListForScan(WalkNode& node) {
  FolderHandle folder = NoFolder;
  if (!ReachedForScan(node, folder)) return false;
  const ErrorCode code = ReadSubFolders(node, folder);
  if (code != 0) {
    WarnAtNode(node, Message::CannotList, code);
    if (code == ErrorTooManyOpenFiles) CountUnwalkedPart(*node.walk);
    return false;
  }
  NoteFolderWalked(node.walk->log);
  return true;
}

// `bin` was just opened as `folder`, below the folder being scanned.
void HandleBinOnce(const NodePointer& bin, FolderHandle folder) {
  // A bin moved ahead of the walk is handled, and counted, once.
  if (!FirstWalkOf(bin->walk->binFolders, folder)) {
    WarnAtPath(bin->walk->log, Message::FolderMetAgain, bin->rootPath, 0);
    return;
  }
  // A purge waits on the disk: the scan goes on finding bins for the others
  // meanwhile (a worker idle for it is room in the queue too).
  if (PoolTakesBacklog(bin->walk->pool)) {
    ShareWork(*bin->walk, [bin]() {
      if (!StopNow(*bin->walk)) WalkBin(bin, true);
    });
    return;
  }
  WalkBin(bin, true);
}

// Opens the node's sub-folder just listed: a bin is handled there, a folder
// to walk is given back; nothing when there is nothing to walk there (gone
// meanwhile, a mount point, a bin, a folder that cannot be opened).
NodePointer OpenForScan(const NodePointer& node, const NativeName& name) {
  const std::size_t index = node->next.index - 1;
  ListedEntry entry;
  entry.name = name;
  entry.attributes = node->folders.attributes[index];
  entry.id = node->folders.ids[index];
  FolderHandle here = NoFolder;
  if (!ReachedForScan(*node, here)) return nullptr;
  FolderHandle folder = NoFolder;
  const ErrorCode code = OpenBelowHeld(node->walk->held, node->held, name, entry.id, folder);
  // Short of descriptors, the node itself may have been taken back meanwhile,
  // and the way to it lost: that is told where it was lost, not as this entry.
  if (code != 0 && !ReachedForScan(*node, here)) return nullptr;
  if (IsGone(code) || code == ErrorMountPoint) return nullptr;  // never entered, as a link is not
  if (code == ErrorNotTheListedFolder) {
    WarnAtEntry(*node, name, Message::NotTheListedFolder, code);
    ++node->walk->log.tally.foldersRefused;
    return nullptr;
  }
  // A link or a file where a folder was listed is no bin, whatever its name:
  // it is passed over as a listed link is, told among the scan's warnings.
  if (code == ErrorLinkRefused || code == ErrorNotAFolder) {
    WarnAtEntry(*node, name, Message::CannotList, code);
    return nullptr;
  }
  if (code != 0) folder = NoFolder;
  if (IsRecycleBin(entry, folder)) {
    NoteBinFound(node->walk->log);
    // The bin is known by its usual spelling.
    Text path = PathOf(*node);
    AppendToPath(path, CaseSensitiveNames ? NativeToText(name) : Text(u"$RECYCLE.BIN"));
    if (code == 0) {
      // Other workers may walk in it and reach the way above.
      node->held.handedOn.store(true, std::memory_order_relaxed);
      NodePointer bin = NewChild(node, folder, name, entry.id);
      bin->top = true;
      bin->rootPath = path;
      bin->pathLength = path.size();
      HandleBinOnce(bin, folder);
    } else {
      CountUnreadableBin(*node->walk, path, code);
    }
    return nullptr;
  }
  if (code != 0) {
    WarnAtEntry(*node, name, Message::CannotList, code);
    if (code == ErrorTooManyOpenFiles) CountUnwalkedPart(*node->walk);
    return nullptr;
  }
  NodePointer child = NewChild(node, folder, name, entry.id);
  // The scan's way may be let go of, high up, when descriptors run short:
  // it is reached again by name from above. A bin's walk keeps its own.
  child->held.letGoHighUp = true;
  return child;
}

void ScanFrom(const NodePointer& top);

// Each worker's share of half the files the system lets the process hold
// open, with room for a few levels whatever the count.
std::size_t OwnWayBudget(int workers) {
  constexpr std::size_t Fewest = 8;
  const std::size_t allowed = OpenFilesAllowed();
  if (workers <= 1 || allowed == 0) return 0;
  return std::max(Fewest, allowed / (2 * std::size_t(workers)));
}

// Another worker walks `child`, opened already.
void ShareScan(const NodePointer& child) {
  child->parent->held.handedOn.store(true, std::memory_order_relaxed);
  ShareWork(*child->walk, [child]() {
    if (!StopNow(*child->walk) && ListForScan(*child)) ScanFrom(child);
  });
}

// Hands the next sub-folder of `top` to an idle worker while this one is deep
// below `top`'s current sub-folder: the larger share of work goes. What this
// worker still writes below goes to `split.rest`, placed before it.
struct TopSplit {
  bool active = false;
  LogSection* paused = nullptr;  // the task's own section, written again back at the top
  LogSection* rest = nullptr;
};

void ShareFromTop(const NodePointer& top, TopSplit& split) {
  LogContext& log = top->walk->log;
  if (!split.active) {
    split.active = true;
    split.paused = CurrentSection(log);
    split.rest = OpenSection(log);
    WriteTo(log, split.rest);
  }
  const WritingTo writing(log, split.paused);
  NativeName name;
  if (!NextName(top->folders, top->next, name)) return;
  NodePointer child = OpenForScan(top, name);
  if (child) ShareScan(child);
}

void EndSplit(LogContext& log, TopSplit& split) {
  if (!split.active) return;
  CloseSection(log, split.rest);
  WriteTo(log, split.paused);
  split = TopSplit{};
}

// Counts one more folder of the worker's own descent held open; past the
// walk's budget, lets go of those high up, but the nearest half.
void HeldOneMore(WalkNode& current, std::size_t& ownOpen) {
  const std::size_t budget = current.walk->ownWayBudget;
  if (budget == 0 || ++ownOpen <= budget) return;
  ownOpen = LetGoOfOwnWay(current.walk->held, current.held, budget / 2);
}

// Depth-first from `top`, listed already; sub-trees and bins go to idle workers.
void ScanFrom(const NodePointer& top) {
  NodePointer current = top;
  TopSplit split;
  NativeName name;
  std::size_t ownOpen = 0;  // folders below `top` this worker holds open, about
  for (;;) {
    // One of top's sub-folders for an idle worker, then a step of its own:
    // while the others finish theirs at once, sharing alone would keep it
    // below top for the whole run, and the log's lines after top's split
    // wait for it to come back.
    if (current != top && MoreNames(top->folders, top->next) && PoolWantsWork(top->walk->pool))
      ShareFromTop(top, split);
    if (!NextName(current->folders, current->next, name)) {
      if (current->listingError != 0) {
        WarnAtNode(*current, Message::CannotList, current->listingError);
        if (current->listingError == ErrorTooManyOpenFiles) CountUnwalkedPart(*current->walk);
      }
      if (current == top) return;
      current = current->parent;
      if (ownOpen > 0) --ownOpen;
      if (current == top) EndSplit(top->walk->log, split);
      continue;
    }
    if (StopNow(*top->walk)) {
      EndSplit(top->walk->log, split);
      return;
    }
    NodePointer child = OpenForScan(current, name);
    if (!child) continue;
    if (ShouldShare(*current)) {
      ShareScan(child);
      continue;
    }
    if (ListForScan(*child)) {
      current = std::move(child);
      HeldOneMore(*current, ownOpen);
    }
  }
}

}  // namespace

SweepEnd ScanForBins(WalkContext& walk, const Text& folder, int workers) {
  // Messages show the target as it was given; the system gets its full path.
  ResetWalkStop(walk);
  ForgetWalks(walk);
  NodePointer top = TopNode(walk, folder);
  FolderHandle opened = NoFolder;
  ErrorCode code = OpenTopFolder(ToSweepPath(FullTargetPath(folder)), opened);
  if (code == 0) {
    HoldOwnFolder(top->held, opened);
    code = ReadSubFolders(*top, opened);
  }
  if (code != 0) {
    WarnAtPath(walk.log, Message::CannotList, folder, code);
    return SweepEnd::TargetUnreadable;
  }
  StartScanWarnings(walk.log);
  if (workers > 1) ReserveOpenFolders(ReservedOpenFolders);
  // The workers the system lets start: fewer sweep as that many would.
  const int started = StartWorkerPool(walk.pool, workers);
  if (started < workers && started == 1) AddWarning(walk.log, MessageText(Message::NoParallelWorker));
  ShareHeldFolders(walk.held, started > 1);
  walk.ownWayBudget = OwnWayBudget(started);
  ShareTask(walk.pool, [top]() { ScanFrom(top); });
  top.reset();
  try {
    WorkUntilDone(walk.pool);
  } catch (...) {
    StopWorkerPool(walk.pool);
    ShareHeldFolders(walk.held, false);
    throw;
  }
  StopWorkerPool(walk.pool);
  ShareHeldFolders(walk.held, false);
  EndScanWarnings(walk.log, folder);
  ForgetWalks(walk);
  // A stop counts only when it kept something from being done.
  return WalkWasStopped(walk) ? SweepEnd::Stopped : SweepEnd::Finished;
}
