#include "Sweep.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "BinChoice.h"
#include "ErrorTexts.h"
#include "FolderSet.h"
#include "HeldFolders.h"
#include "Messages.h"
#include "OrderedLog.h"
#include "Progress.h"
#include "RunLog.h"
#include "Tally.h"
#include "Texts.h"
#include "UFichiers.h"
#include "WorkerPool.h"

namespace {

constexpr char BinName[] = "$RECYCLE.BIN";
constexpr std::size_t WarningTextUnits = 100;  // a warning's words and system text, about
// Room made before the workers start for this many open folders: a walk
// holds one per level of its descent, and a 10,000-level tree fits.
constexpr std::size_t ReservedOpenFolders = 16384;

bool HasAttribute(std::uint32_t attributes, std::uint32_t bit) { return (attributes & bit) != 0; }

bool IsNamed(const NativeName& name, const char* ascii) {
  return NameIs(name.data(), name.size(), ascii);
}

// Latched: once the sweep has seen a request to stop, it winds up. It is
// looked at only where an entry is still to be done, so that it is set only
// when the stop kept something from being done. A failed worker stops the
// others the same way; its failure is then reported instead.
std::atomic<bool> Stopping{false};

bool StopNow() {
  if (!Stopping.load(std::memory_order_relaxed) && (StopRequested() || PoolHasFailed()))
    Stopping.store(true, std::memory_order_relaxed);
  return Stopping.load(std::memory_order_relaxed);
}

void PlaceWarning(Message message, const Text& path, ErrorCode code) {
  const std::size_t units = path.size() + WarningTextUnits;
  if (!MayWarn(units)) return;
  const Text text = FilledMessage(message, {{u"path", ToMessagePath(path)}, {u"error", ErrorText(code)}});
  PlaceBoundedWarning(MakeLogLine(text, MessageText(Message::WarningMark)), units);
}

}  // namespace

void WarnCannotList(const Text& folder, ErrorCode code) { PlaceWarning(Message::CannotList, folder, code); }

void WarnCannotRemove(const Text& entryPath, ErrorCode code) { PlaceWarning(Message::CannotRemove, entryPath, code); }

namespace {

// ---- Folders already walked ----------------------------------------------------------
// A folder moved ahead of the walk, into one not reached yet, would be walked
// again each time: every folder is walked once a run. The scan and the purges
// keep apart, since a folder the scan went through may be put in a bin meanwhile.
// Each set is split by file number, so that workers seldom wait for one another.
constexpr std::size_t WalkedParts = 64;

struct WalkedPart {
  std::mutex lock;
  FolderSet folders;
};

struct WalkedFolders {
  WalkedPart parts[WalkedParts];
};
WalkedFolders ScannedFolders;
WalkedFolders PurgedFolders;

// False when `folder` was walked already; one whose identity cannot be read is walked.
bool FirstWalkOf(WalkedFolders& walked, FolderHandle folder) {
  FolderIdentity identity;
  if (!IdentifyFolder(folder, identity)) return true;
  WalkedPart& part = walked.parts[(identity.file ^ (identity.file >> 17)) % WalkedParts];
  std::lock_guard<std::mutex> held(part.lock);
  return AddFolder(part.folders, identity);
}

void ForgetWalkedFolders() {
  for (WalkedFolders* walked : {&ScannedFolders, &PurgedFolders})
    for (WalkedPart& part : walked->parts) {
      std::lock_guard<std::mutex> held(part.lock);
      ClearFolders(part.folders);
    }
}

// ---- Name lists -------------------------------------------------------------------------
// Names are packed into large blocks, so that a folder of a million entries
// costs little more than the bytes of its names.
struct NameList {
  std::vector<NativeName> blocks;
  // Folders only:
  std::vector<bool> links;                // folder links, removed without being entered
  std::vector<std::uint64_t> ids;         // the numbers their listing gave
  std::vector<std::uint32_t> attributes;  // for the scan: what its listing told
};

struct NameCursor {
  std::size_t block = 0;
  std::size_t offset = 0;
  std::size_t index = 0;  // of the next name
};

// Blocks grow from small to large, so that the many small folders of a deep
// tree cost little and a huge one needs few blocks.
constexpr std::size_t FirstBlockUnits = 256;
constexpr std::size_t LargestBlockUnits = 65536;

void AddName(NameList& list, const NativeName& name) {
  if (list.blocks.empty() || list.blocks.back().size() + name.size() + 1 > list.blocks.back().capacity()) {
    const std::size_t previous = list.blocks.empty() ? FirstBlockUnits / 2 : list.blocks.back().capacity();
    list.blocks.emplace_back();
    list.blocks.back().reserve(std::max(std::min(previous * 2, LargestBlockUnits), name.size() + 1));
  }
  list.blocks.back().append(name).push_back(NativeChar(0));
}

void AddFolderName(NameList& list, const ListedEntry& entry) {
  AddName(list, entry.name);
  list.links.push_back(HasAttribute(entry.attributes, AttributeReparsePoint));
  list.ids.push_back(entry.id);
}

bool NextName(const NameList& list, NameCursor& cursor, NativeName& name) {
  while (cursor.block < list.blocks.size() && cursor.offset >= list.blocks[cursor.block].size()) {
    ++cursor.block;
    cursor.offset = 0;
  }
  if (cursor.block >= list.blocks.size()) return false;
  const NativeName& block = list.blocks[cursor.block];
  const std::size_t end = block.find(NativeChar(0), cursor.offset);
  name.assign(block, cursor.offset, end - cursor.offset);
  cursor.offset = end + 1;
  ++cursor.index;
  return true;
}

// True when the list holds names after the one the cursor has just given.
bool MoreFolderNames(const NameList& list, const NameCursor& cursor) { return cursor.index < list.ids.size(); }

// ---- Walk nodes --------------------------------------------------------------------------
// A folder of the walk, held open for as long as anything below it is walked,
// whichever worker walks it: on Windows a held folder cannot be moved or
// replaced under the walk. Paths are made from the names for messages only.
struct PurgeRun;

struct WalkNode {
  std::shared_ptr<WalkNode> parent;
  HeldFolder held;    // its folder, and its name as its parent listed it
  bool ownsFolder = true;
  bool top = false;   // the first folder of a walk: `rootPath` is its path
  Text rootPath;
  std::atomic<bool> lossTold{false};  // it could not be opened again: told once
  NameList folders;   // its sub-folders, to walk in listing order
  NameCursor next;
  ErrorCode listingError = 0;  // the scan's: told after its sub-folders
  bool stopped = false;

  // The purge's: a folder's sub-folders are removed once all of them are
  // purged, some perhaps by other workers.
  PurgeRun* run = nullptr;
  std::uint64_t order = 0;      // its place among its parent's sub-folders, from 1
  std::atomic<int> pending{1};  // sub-folders purged elsewhere, and its own walk
  bool counted = false;         // holds one of its parent's `pending`
  LogSection* tail = nullptr;   // where its end goes when another worker ends it
  ErrorCode result = 0;         // the first error, in walk order
  std::uint64_t resultOrder = std::numeric_limits<std::uint64_t>::max();

  ~WalkNode();
};

using NodePointer = std::shared_ptr<WalkNode>;

// The way up is let go of one folder at a time, however deep it is: a node
// that goes while this thread lets go of another hands its parent over to
// that loop. Only the count's own release tells that a node is this thread's
// alone; a look at the count would not see what other workers last did with it.
thread_local NodePointer* HandOver = nullptr;  // the loop's next node, while one runs

void LetGoOf(NodePointer up) {
  if (HandOver != nullptr) {
    *HandOver = std::move(up);
    return;
  }
  NodePointer next;
  HandOver = &next;
  while (up) {
    up.reset();
    up = std::move(next);
  }
  HandOver = nullptr;
}

WalkNode::~WalkNode() {
  if (ownsFolder) CloseHeld(held);
  LetGoOf(std::move(parent));
}

// `folder`, just opened in `parent` as `name`; it may be taken back for
// another worker when `mayGiveBack`.
NodePointer NewChild(const NodePointer& parent, FolderHandle folder, const NativeName& name, std::uint64_t listedId,
                     bool mayGiveBack = true) {
  NodePointer child = std::make_shared<WalkNode>();
  child->parent = parent;
  HoldFolder(child->held, parent->held, name, listedId, folder, mayGiveBack);
  child->run = parent->run;
  return child;
}

Text PathOf(const WalkNode& node) {
  std::vector<const WalkNode*> way;
  const WalkNode* at = &node;
  for (; !at->top; at = at->parent.get()) way.push_back(at);
  Text path = at->rootPath;
  for (auto it = way.rbegin(); it != way.rend(); ++it) AppendToPath(path, NativeToText((*it)->held.name));
  return path;
}

Text PathOf(const WalkNode& node, const NativeName& entry) {
  Text path = PathOf(node);
  AppendToPath(path, NativeToText(entry));
  return path;
}

// The calling thread writes to `section` while this lives, as before after.
struct WritingTo {
  LogSection* before;
  explicit WritingTo(LogSection* section) : before(CurrentSection()) { WriteTo(section); }
  ~WritingTo() { WriteTo(before); }
};

// Runs `work` as a task of its own, its lines at this point of the walk.
template <class Work>
void ShareWork(Work work) {
  LogSection* section = OpenSection();
  ShareTask([section, work]() {
    const WritingTo writing(section);
    work();
    CloseSection(section);
  });
}

// A sub-folder goes to another worker only when one is idle and this one has
// more of the folder to walk meanwhile: the last one is walked here.
bool ShouldShare(const WalkNode& node) { return MoreFolderNames(node.folders, node.next) && PoolWantsWork(); }

// ---- Purge -------------------------------------------------------------------------
struct PurgeRun {
  bool mayShare = false;
  bool countsBin = false;  // its end counts a bin, and ends its warnings
  Text binPath;
  ErrorCode result = 0;
  std::atomic<bool> cutShort{false};  // a stop kept something of it from being done
};

// The stop, as one purge sees it: another worker's stop does not cut short
// a purge that was through before.
bool StopPurge(const WalkNode& node) {
  if (!StopNow()) return false;
  if (node.run != nullptr) node.run->cutShort.store(true);
  return true;
}

constexpr std::uint64_t FilesOrder = 0;
constexpr std::uint64_t RemovalsOrder = std::numeric_limits<std::uint64_t>::max() - 1;

std::mutex ResultLock;

void Feed(WalkNode& node, std::uint64_t order, ErrorCode code) {
  if (code == 0) return;
  std::lock_guard<std::mutex> held(ResultLock);
  if (order < node.resultOrder) {
    node.result = code;
    node.resultOrder = order;
  }
}

ErrorCode ResultOf(WalkNode& node) {
  std::lock_guard<std::mutex> held(ResultLock);
  return node.result;
}

// The node's folder, opened again if it was taken back for another worker.
// One that cannot be is told once, as a folder that cannot be listed.
bool Reached(WalkNode& node, FolderHandle& folder) {
  const ErrorCode code = ReachHeld(node.held, folder);
  if (code == 0) return true;
  if (!node.lossTold.exchange(true)) {
    WarnCannotList(PathOf(node), code);
    Feed(node, FilesOrder, code);
  }
  return false;
}

// A listing cut short leaves nothing to remove: what it did not show may be
// what the level needed.
ErrorCode GatherNames(FolderHandle folder, bool keepDesktopIni, NameList& files, NameList& folders) {
  FolderListing* listing = nullptr;
  ErrorCode code = StartListing(folder, false, listing);
  if (code != 0) return code;
  ListedEntry entry;
  while (NextEntry(listing, entry)) {
    if (HasAttribute(entry.attributes, AttributeDirectory)) {
      if (!IsDotEntry(entry.name)) AddFolderName(folders, entry);
    } else if (!(keepDesktopIni && IsNamed(entry.name, "Desktop.ini"))) {
      AddName(files, entry.name);
    }
  }
  code = ListingError(listing);
  EndListing(listing);
  if (code != 0) folders = NameList();
  return code;
}

// Removes every entry of `names` from the node's folder with `remove`. An
// entry's path is built only when a warning has to show it.
template <class Remove>
void RemoveEach(WalkNode& node, FolderHandle folder, const NameList& names, Remove remove, bool countFiles,
                std::uint64_t order) {
  NameCursor cursor;
  NativeName name;
  while (NextName(names, cursor, name)) {
    if (StopPurge(node)) return;
    // What someone else removed meanwhile is neither an error nor this run's removal.
    bool removedHere = false;
    const ErrorCode code = remove(folder, name, &removedHere);
    if (removedHere && countFiles) ++Tally.filesDeleted;
    if (code != 0) WarnCannotRemove(PathOf(node, name), code);
    Feed(node, order, code);
    ProgressTick();
  }
}

// Lists the node's folder, deletes its files and keeps its sub-folders'
// names for what follows; a folder that cannot be listed ends there.
void EnterLevel(WalkNode& node, bool keepDesktopIni) {
  FolderHandle folder = NoFolder;
  if (!Reached(node, folder)) return;
  NameList files;
  const ErrorCode code = GatherNames(folder, keepDesktopIni, files, node.folders);
  if (code != 0) {
    WarnCannotList(PathOf(node), code);
    Feed(node, FilesOrder, code);
    return;
  }
  RemoveEach(node, folder, files, DeleteFileEntry, true, FilesOrder);
}

// A sub-folder gone already, or a mount point, is not entered and has no
// warning of its own: its removal, after its siblings', tells what became of it.
bool LeftToItsRemoval(ErrorCode openingCode) { return IsGone(openingCode) || openingCode == ErrorMountPoint; }

// Opens the node's next sub-folder to purge; none when all are done.
NodePointer NextChildToPurge(const NodePointer& node) {
  NativeName name;
  while (!node->stopped && NextName(node->folders, node->next, name)) {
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
    const ErrorCode code = OpenBelowHeld(node->held, name, node->folders.ids[index], folder);
    if (code != 0) {
      if (!LeftToItsRemoval(code)) {
        WarnCannotList(PathOf(*node, name), code);
        Feed(*node, order, code);
      }
      continue;
    }
    if (!FirstWalkOf(PurgedFolders, folder)) {
      CloseFolder(folder);  // moved here ahead of the purge, and purged already
      continue;
    }
    NodePointer child = NewChild(node, folder, name, node->folders.ids[index]);
    child->order = order;
    return child;
  }
  return nullptr;
}

void EndPurge(WalkNode& top, ErrorCode result);

// Removes the node's sub-folders, all purged now, and closes it. Returns its
// parent when the parent waited for this one last, and is to be ended too.
NodePointer FinishNode(WalkNode& node) {
  FolderHandle folder = NoFolder;
  if (!node.folders.blocks.empty() && Reached(node, folder))
    RemoveEach(node, folder, node.folders, RemoveFolderEntry, false, RemovalsOrder);
  node.folders = NameList();
  if (node.ownsFolder) CloseHeld(node.held);
  const ErrorCode result = ResultOf(node);
  if (node.top) {
    EndPurge(node, result);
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
      const WritingTo writing(node->tail);
      next = FinishNode(*node);
      CloseSection(node->tail);
    } else {
      next = FinishNode(*node);
    }
    node = std::move(next);
    inTail = true;
  }
}

// The walk of the node's sub-folders is over here. Its end comes now, unless
// some are still purged elsewhere: then the last of them ends it, at the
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
  node->tail = OpenSection();
  if (node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) FinishUpwards(node, true);
}

// Depth-first from `top`, entered already; sub-folders go to idle workers
// when the purge may share them.
void PurgeFrom(const NodePointer& top) {
  NodePointer current = top;
  for (;;) {
    NodePointer child = NextChildToPurge(current);
    if (child && current->run->mayShare && ShouldShare(*current)) {
      current->pending.fetch_add(1, std::memory_order_relaxed);
      child->counted = true;
      ShareWork([child]() {
        if (!StopPurge(*child)) EnterLevel(*child, false);
        PurgeFrom(child);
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

NodePointer PurgeTop(FolderHandle folder, bool ownsFolder, const Text& path, PurgeRun* run) {
  NodePointer top = std::make_shared<WalkNode>();
  top->top = true;
  top->rootPath = path;
  HoldOwnFolder(top->held, folder);
  top->ownsFolder = ownsFolder;
  top->run = run;
  return top;
}

// A purge cut short by a stop left its bin neither emptied nor in error.
void CountPurgedBin(ErrorCode purged, bool cutShort) {
  if (cutShort) return;
  if (purged == 0)
    ++Tally.emptied;
  else
    ++Tally.inError;
}

void EndPurge(WalkNode& top, ErrorCode result) {
  PurgeRun* run = top.run;
  if (!run->countsBin) {
    run->result = result;
    return;
  }
  CountPurgedBin(result, run->cutShort.load());
  EndBinWarnings(run->binPath);
  top.run = nullptr;
  delete run;
}

}  // namespace

ErrorCode PurgeFolder(FolderHandle folder, const Text& folderPath, bool keepDesktopIni) {
  PurgeRun run;
  const NodePointer top = PurgeTop(folder, false, folderPath, &run);
  EnterLevel(*top, keepDesktopIni);
  PurgeFrom(top);
  return run.result;
}

bool IsBinEmpty(FolderHandle bin, ErrorCode& listingError) {
  FolderListing* listing = nullptr;
  listingError = StartListing(bin, false, listing);
  if (listingError != 0) return false;
  bool empty = true;
  ListedEntry entry;
  bool listed = true;
  while (empty && (listed = NextEntry(listing, entry))) {
    if (HasAttribute(entry.attributes, AttributeReparsePoint)) continue;
    if (HasAttribute(entry.attributes, AttributeDirectory))
      empty = IsDotEntry(entry.name);
    else
      empty = IsNamed(entry.name, "Desktop.ini") || IsNamed(entry.name, "Thumbs.db");
  }
  if (!listed) listingError = ListingError(listing);
  EndListing(listing);
  return empty && listingError == 0;
}

namespace {

// Nothing is known of what a bin that cannot be listed holds.
void CountUnreadableBin(const Text& bin, ErrorCode code) {
  WarnCannotList(bin, code);
  ++Tally.inError;
}

// Handles one bin, the top of its walk; its parents hold the folders above
// it for as long as it is purged. An owned bin is closed at its end.
void HandleBinOn(const NodePointer& bin, bool mayShare) {
  StartBinWarnings();
  const Text path = bin->rootPath;
  ErrorCode code = 0;
  FolderHandle folder = NoFolder;
  bool ended = true;
  if (!Reached(*bin, folder)) {
    ++Tally.inError;
  } else if (IsBinEmpty(folder, code)) {
    ++Tally.alreadyEmpty;
  } else if (code != 0) {
    CountUnreadableBin(path, code);
  } else if (IsChosenSweep()) {
    HandleChosenBin(folder, path);
  } else {
    auto* run = new PurgeRun;
    run->mayShare = mayShare;
    run->countsBin = true;
    run->binPath = path;
    bin->run = run;
    EnterLevel(*bin, true);
    PurgeFrom(bin);
    ended = false;  // its purge ends it, here or in a section kept for its end
  }
  if (!ended) {
    LeaveBinWarnings();
    return;
  }
  EndBinWarnings(path);
  if (bin->ownsFolder) CloseHeld(bin->held);
}

}  // namespace

void HandleBin(FolderHandle bin, const Text& path) { HandleBinOn(PurgeTop(bin, false, path, nullptr), false); }

namespace {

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

// Lists the node's sub-folders. A folder is told apart by its identity once
// it proves to hold sub-folders: walking a leaf again costs no more than
// telling it apart would, and most folders of a tree are leaves. A listing
// cut short is told after the sub-folders it did show.
ErrorCode ReadSubFolders(WalkNode& node, FolderHandle folder) {
  FolderListing* listing = nullptr;
  const ErrorCode code = StartListing(folder, true, listing);
  if (code != 0) return code;
  ListedEntry entry;
  while (NextEntry(listing, entry)) {
    if (!IsSubFolder(entry)) continue;
    AddFolderName(node.folders, entry);
    node.folders.attributes.push_back(entry.attributes);
  }
  node.listingError = ListingError(listing);
  EndListing(listing);
  if (!node.folders.ids.empty() && !FirstWalkOf(ScannedFolders, folder)) {
    node.folders = NameList();
    node.listingError = 0;
  }
  return 0;
}

bool ListForScan(WalkNode& node) {
  FolderHandle folder = NoFolder;
  if (!Reached(node, folder)) return false;
  const ErrorCode code = ReadSubFolders(node, folder);
  if (code != 0) {
    WarnCannotList(PathOf(node), code);
    return false;
  }
  NoteFolderWalked();
  return true;
}

// `bin` was just opened as `folder`, below the folder being scanned.
void HandleBinOnce(const NodePointer& bin, FolderHandle folder) {
  // A bin moved ahead of the walk is handled, and counted, once.
  if (!FirstWalkOf(PurgedFolders, folder)) return;
  // A purge waits on the disk: the scan goes on finding bins for the others
  // meanwhile (a worker idle for it is room in the queue too).
  if (PoolTakesBacklog()) {
    ShareWork([bin]() {
      if (!StopNow()) HandleBinOn(bin, true);
    });
    return;
  }
  HandleBinOn(bin, true);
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
  if (!Reached(*node, here)) return nullptr;
  FolderHandle folder = NoFolder;
  const ErrorCode code = OpenBelowHeld(node->held, name, entry.id, folder);
  if (IsGone(code) || code == ErrorMountPoint) return nullptr;  // never entered, as a link is not
  if (code != 0) folder = NoFolder;
  if (IsRecycleBin(entry, folder)) {
    NoteBinFound();
    // The bin is known by its usual spelling.
    Text path = PathOf(*node);
    AppendToPath(path, CaseSensitiveNames ? NativeToText(name) : Text(u"$RECYCLE.BIN"));
    if (code == 0) {
      // What is chosen in a bin is reached through its handle outside the walk: it stays held.
      NodePointer bin = NewChild(node, folder, name, entry.id, !IsChosenSweep());
      bin->top = true;
      bin->rootPath = path;
      HandleBinOnce(bin, folder);
    } else {
      CountUnreadableBin(path, code);
    }
    return nullptr;
  }
  if (code != 0) {
    WarnCannotList(PathOf(*node, name), code);
    return nullptr;
  }
  return NewChild(node, folder, name, entry.id);
}

void ScanFrom(const NodePointer& top);

// Another worker walks `child`, opened already.
void ShareScan(const NodePointer& child) {
  ShareWork([child]() {
    if (!StopNow() && ListForScan(*child)) ScanFrom(child);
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
  if (!split.active) {
    split.active = true;
    split.paused = CurrentSection();
    split.rest = OpenSection();
    WriteTo(split.rest);
  }
  const WritingTo writing(split.paused);
  NativeName name;
  if (!NextName(top->folders, top->next, name)) return;
  NodePointer child = OpenForScan(top, name);
  if (child) ShareScan(child);
}

void EndSplit(TopSplit& split) {
  if (!split.active) return;
  CloseSection(split.rest);
  WriteTo(split.paused);
  split = TopSplit{};
}

// Depth-first from `top`, listed already; sub-trees and bins go to idle workers.
void ScanFrom(const NodePointer& top) {
  NodePointer current = top;
  TopSplit split;
  NativeName name;
  for (;;) {
    if (current != top && MoreFolderNames(top->folders, top->next) && PoolWantsWork()) {
      ShareFromTop(top, split);
      continue;
    }
    if (!NextName(current->folders, current->next, name)) {
      if (current->listingError != 0) WarnCannotList(PathOf(*current), current->listingError);
      if (current == top) return;
      current = current->parent;
      if (current == top) EndSplit(split);
      continue;
    }
    if (StopNow()) {
      EndSplit(split);
      return;
    }
    NodePointer child = OpenForScan(current, name);
    if (!child) continue;
    if (ShouldShare(*current)) {
      ShareScan(child);
      continue;
    }
    if (ListForScan(*child)) current = std::move(child);
  }
}

}  // namespace

SweepEnd ScanForBins(const Text& folder, int workers) {
  // Messages show the target as it was given; the system gets its full path.
  Stopping.store(false);
  ForgetWalkedFolders();
  NodePointer top = std::make_shared<WalkNode>();
  top->top = true;
  top->rootPath = folder;
  FolderHandle opened = NoFolder;
  ErrorCode code = OpenTopFolder(ToSweepPath(FullTargetPath(folder)), opened);
  if (code == 0) {
    HoldOwnFolder(top->held, opened);
    code = ReadSubFolders(*top, opened);
  }
  if (code != 0) {
    WarnCannotList(folder, code);
    return SweepEnd::TargetUnreadable;
  }
  StartScanWarnings();
  if (workers > 1) ReserveOpenFolders(ReservedOpenFolders);
  // The workers the system lets start: fewer sweep as that many would.
  const int started = StartWorkerPool(workers);
  if (started < workers && started == 1) AddWarning(MessageText(Message::NoParallelWorker));
  ShareHeldFolders(started > 1);
  ShareTask([top]() { ScanFrom(top); });
  top.reset();
  try {
    WorkUntilDone();
  } catch (...) {
    StopWorkerPool();
    ShareHeldFolders(false);
    throw;
  }
  StopWorkerPool();
  ShareHeldFolders(false);
  EndScanWarnings(folder);
  ForgetWalkedFolders();
  // A stop counts only when it kept something from being done.
  return Stopping.load() ? SweepEnd::Stopped : SweepEnd::Finished;
}
