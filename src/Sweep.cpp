#include "Sweep.h"

#include <algorithm>
#include <vector>

#include "BinChoice.h"
#include "ErrorTexts.h"
#include "FolderSet.h"
#include "Messages.h"
#include "Progress.h"
#include "RunLog.h"
#include "Tally.h"
#include "Texts.h"
#include "UFichiers.h"

namespace {

constexpr char BinName[] = "$RECYCLE.BIN";

bool HasAttribute(std::uint32_t attributes, std::uint32_t bit) { return (attributes & bit) != 0; }

bool IsNamed(const NativeName& name, const char* ascii) {
  return NameIs(name.data(), name.size(), ascii);
}

// ---- Warnings ----------------------------------------------------------------------
// One stuck entry deep in a bin makes each enclosing folder fail in turn, each
// with its whole path, and siblings that cannot be opened far down the tree
// give one long line each: past these bounds warnings are only counted, and
// one line tells how many more there were, at the bin's end or the scan's.
constexpr int BinWarningLines = 1000;
constexpr std::size_t BinWarningUnits = 1000000;  // about a megabyte of text
constexpr int ScanWarningLines = 10000;           // outside bins, for the whole run
constexpr std::size_t ScanWarningUnits = 16000000;
constexpr std::size_t WarningTextUnits = 100;     // a warning's words and system text, about

struct WarningBudget {
  bool active = false;
  int maxLines = 0;
  std::size_t maxUnits = 0;
  int lines = 0;
  std::size_t units = 0;
  long long omitted = 0;
};
WarningBudget ScanWarnings;
WarningBudget BinWarnings;

// True when a warning about `path` may still be written; otherwise it is
// counted, and so is every later one of the bin, or of the scan.
bool MayWarn(const Text& path) {
  WarningBudget& budget = BinWarnings.active ? BinWarnings : ScanWarnings;
  if (!budget.active) return true;
  const std::size_t units = path.size() + WarningTextUnits;
  if (budget.omitted == 0 && budget.lines < budget.maxLines && budget.units + units <= budget.maxUnits) {
    ++budget.lines;
    budget.units += units;
    return true;
  }
  ++budget.omitted;
  return false;
}

// Latched: once the sweep has seen a request to stop, it winds up. It is
// looked at only where an entry is still to be done, so that it is set only
// when the stop kept something from being done.
bool Stopping = false;

bool StopNow() {
  if (!Stopping) Stopping = StopRequested();
  return Stopping;
}

}  // namespace

void WarnCannotList(const Text& folder, ErrorCode code) {
  if (!MayWarn(folder)) return;
  AddWarning(
      FilledMessage(Message::CannotList, {{u"path", ToMessagePath(folder)}, {u"error", ErrorText(code)}}));
}

void WarnCannotRemove(const Text& entryPath, ErrorCode code) {
  if (!MayWarn(entryPath)) return;
  AddWarning(
      FilledMessage(Message::CannotRemove, {{u"path", ToMessagePath(entryPath)}, {u"error", ErrorText(code)}}));
}

namespace {

// `where` tells a bin's warnings from the scan's, `path` the bin or the scan's target.
void WarnOmitted(Message where, const Text& path, long long omitted) {
  AddWarning(FilledMessage(Message::WarningsOmitted, {{u"where", MessageText(where)},
                                                      {u"path", ToMessagePath(path)},
                                                      {u"n", DecimalText(omitted)},
                                                      {u"s", PluralS(omitted)}}));
}

void StartBinWarnings() { BinWarnings = WarningBudget{true, BinWarningLines, BinWarningUnits}; }

void EndBinWarnings(const Text& bin) {
  if (BinWarnings.omitted > 0) WarnOmitted(Message::OmittedInBin, bin, BinWarnings.omitted);
  BinWarnings = WarningBudget{};
}

void StartScanWarnings() { ScanWarnings = WarningBudget{true, ScanWarningLines, ScanWarningUnits}; }

void EndScanWarnings(const Text& target) {
  if (ScanWarnings.omitted > 0) WarnOmitted(Message::OmittedInScan, target, ScanWarnings.omitted);
  ScanWarnings = WarningBudget{};
}

// ---- Folders already walked ----------------------------------------------------------
// A folder moved ahead of the walk, into one not reached yet, would be walked
// again each time: every folder is walked once a run. The scan and the purges
// keep apart, since a folder the scan went through may be put in a bin meanwhile.
FolderSet ScannedFolders;
FolderSet PurgedFolders;

// False when `folder` was walked already; one whose identity cannot be read is walked.
bool FirstWalkOf(FolderSet& walked, FolderHandle folder) {
  FolderIdentity identity;
  return !IdentifyFolder(folder, identity) || AddFolder(walked, identity);
}

// ---- Name lists of one purge level -------------------------------------------------
// Names are packed into large blocks, so that a folder of a million entries
// costs little more than the bytes of its names.
struct NameList {
  std::vector<NativeName> blocks;
  // Folders only:
  std::vector<bool> links;         // folder links, removed without being entered
  std::vector<std::uint64_t> ids;  // the numbers their listing gave
};

struct NameCursor {
  std::size_t block = 0;
  std::size_t offset = 0;
  std::size_t index = 0;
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

void AddFolderName(NameList& list, const NativeName& name, bool link, std::uint64_t id) {
  AddName(list, name);
  list.links.push_back(link);
  list.ids.push_back(id);
}

bool NextName(const NameList& list, NameCursor& cursor, NativeName& name, bool& link, std::uint64_t& id) {
  while (cursor.block < list.blocks.size() && cursor.offset >= list.blocks[cursor.block].size()) {
    ++cursor.block;
    cursor.offset = 0;
  }
  if (cursor.block >= list.blocks.size()) return false;
  const NativeName& block = list.blocks[cursor.block];
  const std::size_t end = block.find(NativeChar(0), cursor.offset);
  name.assign(block, cursor.offset, end - cursor.offset);
  cursor.offset = end + 1;
  link = cursor.index < list.links.size() && list.links[cursor.index];
  id = cursor.index < list.ids.size() ? list.ids[cursor.index] : 0;
  ++cursor.index;
  return true;
}

// ---- Purge -------------------------------------------------------------------------
struct PurgeLevel {
  FolderHandle folder = NoFolder;
  bool ownsFolder = false;
  std::size_t pathLength = 0;  // this folder's path is the first pathLength units
  NameList folders;
  NameCursor next;
  ErrorCode result = 0;
};

void Feed(ErrorCode& result, ErrorCode code) {
  if (result == 0) result = code;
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
      if (!IsDotEntry(entry.name))
        AddFolderName(folders, entry.name, HasAttribute(entry.attributes, AttributeReparsePoint), entry.id);
    } else if (!(keepDesktopIni && IsNamed(entry.name, "Desktop.ini"))) {
      AddName(files, entry.name);
    }
  }
  code = ListingError(listing);
  EndListing(listing);
  if (code != 0) folders = NameList();
  return code;
}

// Removes every entry of `names` from the level's folder with `remove`. An
// entry's path is built only when a warning has to show it.
template <class Remove>
void RemoveEach(PurgeLevel& level, Text& path, const NameList& names, Remove remove, bool countFiles) {
  NameCursor cursor;
  NativeName name;
  bool link;
  std::uint64_t id;
  while (NextName(names, cursor, name, link, id)) {
    if (StopNow()) return;
    // What someone else removed meanwhile is neither an error nor this run's removal.
    bool removedHere = false;
    const ErrorCode code = remove(level.folder, name, &removedHere);
    if (removedHere && countFiles) ++Tally.filesDeleted;
    if (code != 0) {
      AppendToPath(path, NativeToText(name));
      WarnCannotRemove(path, code);
      path.resize(level.pathLength);
    }
    Feed(level.result, code);
    ProgressTick();
  }
}

void DeleteFiles(PurgeLevel& level, Text& path, const NameList& files) {
  RemoveEach(level, path, files, DeleteFileEntry, true);
}

void RemoveSubFolders(PurgeLevel& level, Text& path) {
  RemoveEach(level, path, level.folders, RemoveFolderEntry, false);
}

// Lists the level's folder, deletes its files and keeps its sub-folders'
// names for what follows; a folder that cannot be listed ends the level.
bool EnterLevel(PurgeLevel& level, Text& path, bool keepDesktopIni) {
  NameList files;
  const ErrorCode code = GatherNames(level.folder, keepDesktopIni, files, level.folders);
  if (code != 0) {
    WarnCannotList(path, code);
    level.result = code;
    return false;
  }
  DeleteFiles(level, path, files);
  return true;
}

// A sub-folder gone already, or a mount point, is not entered and has no
// warning of its own: its removal, after its siblings', tells what became of it.
bool LeftToItsRemoval(ErrorCode openingCode) { return IsGone(openingCode) || openingCode == ErrorMountPoint; }

}  // namespace

ErrorCode PurgeFolder(FolderHandle folder, const Text& folderPath, bool keepDesktopIni) {
  // Depth-first with a stack of its own, so that no tree is deep enough to
  // exhaust the program's stack.
  Text path = folderPath;
  std::vector<PurgeLevel> levels(1);
  levels[0].folder = folder;
  levels[0].pathLength = path.size();
  if (!EnterLevel(levels[0], path, keepDesktopIni)) return levels[0].result;
  for (;;) {
    PurgeLevel& level = levels.back();
    NativeName name;
    bool link = false;
    std::uint64_t id = 0;
    if (NextName(level.folders, level.next, name, link, id)) {
      if (link) continue;  // a link is removed with the sub-folders, never entered
      if (StopNow()) {
        for (const PurgeLevel& open : levels)
          if (open.ownsFolder) CloseFolder(open.folder);
        return levels[0].result;
      }
      PurgeLevel child;
      AppendToPath(path, NativeToText(name));
      child.pathLength = path.size();
      const ErrorCode code = OpenSubFolder(level.folder, name, child.folder, id);
      if (code != 0 && !LeftToItsRemoval(code)) {
        WarnCannotList(path, code);
        Feed(level.result, code);
      }
      if (code == 0 && FirstWalkOf(PurgedFolders, child.folder))
        child.ownsFolder = true;
      else if (code == 0)
        CloseFolder(child.folder);  // moved here ahead of the purge, and purged already
      if (!child.ownsFolder) {
        path.resize(level.pathLength);
        continue;
      }
      levels.push_back(std::move(child));
      EnterLevel(levels.back(), path, false);
      continue;
    }
    RemoveSubFolders(level, path);
    const ErrorCode result = level.result;
    if (level.ownsFolder) CloseFolder(level.folder);
    levels.pop_back();
    if (levels.empty()) return result;
    // The finished folder is the parent's current entry; its removal comes
    // after all of the parent's sub-folders are purged.
    Feed(levels.back().result, result);
    path.resize(levels.back().pathLength);
  }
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

// A purge cut short by a stop left its bin neither emptied nor in error.
void CountPurgedBin(ErrorCode purged) {
  if (Stopping) return;
  if (purged == 0)
    ++Tally.emptied;
  else
    ++Tally.inError;
}

// Nothing is known of what a bin that cannot be listed holds.
void CountUnreadableBin(const Text& bin, ErrorCode code) {
  WarnCannotList(bin, code);
  ++Tally.inError;
}

}  // namespace

void HandleBin(FolderHandle bin, const Text& path) {
  StartBinWarnings();
  ErrorCode code = 0;
  if (IsBinEmpty(bin, code))
    ++Tally.alreadyEmpty;
  else if (code != 0)
    CountUnreadableBin(path, code);
  else if (IsChosenSweep())
    HandleChosenBin(bin, path);
  else
    CountPurgedBin(PurgeFolder(bin, path, true));
  EndBinWarnings(path);
}

namespace {

struct ScanLevel {
  FolderHandle folder = NoFolder;
  FolderListing* listing = nullptr;
  std::size_t pathLength = 0;
  bool identified = false;
};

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

// Opens entry `entry` of `level` for the scan. False when there is nothing
// to sweep there: gone meanwhile, or a mount point (never entered, as a link is not).
bool OpenForScan(const ScanLevel& level, const ListedEntry& entry, ScanLevel& child, ErrorCode& code) {
  code = OpenSubFolder(level.folder, entry.name, child.folder, entry.id);
  if (IsGone(code) || code == ErrorMountPoint) return false;
  if (code != 0) child.folder = NoFolder;
  return true;
}

bool IsSubFolder(const ListedEntry& entry) {
  return HasAttribute(entry.attributes, AttributeDirectory) &&
         !HasAttribute(entry.attributes, AttributeReparsePoint) && !IsDotEntry(entry.name);
}

// A folder is told apart by its identity once it proves to hold sub-folders:
// walking a leaf again costs no more than telling it apart would, and most
// folders of a tree are leaves.
bool WalkedAlready(ScanLevel& level) {
  if (level.identified) return false;
  level.identified = true;
  return !FirstWalkOf(ScannedFolders, level.folder);
}

// A bin moved ahead of the walk is handled, and counted, once.
void HandleBinOnce(FolderHandle bin, const Text& path) {
  if (FirstWalkOf(PurgedFolders, bin)) HandleBin(bin, path);
}

void ForgetWalkedFolders() {
  ClearFolders(ScannedFolders);
  ClearFolders(PurgedFolders);
}

void CloseLevels(std::vector<ScanLevel>& levels) {
  for (ScanLevel& level : levels) {
    EndListing(level.listing);
    CloseFolder(level.folder);
  }
  levels.clear();
}

}  // namespace

SweepEnd ScanForBins(const Text& folder) {
  // Depth-first with a stack of its own: one open listing per level of the
  // current descent, each child walked before the next entry is read.
  // Messages show the target as it was given; the system gets its full path.
  Stopping = false;
  Text path = folder;
  std::vector<ScanLevel> levels(1);
  levels[0].pathLength = path.size();
  ErrorCode code = OpenTopFolder(ToSweepPath(FullTargetPath(folder)), levels[0].folder);
  if (code == 0) {
    code = StartListing(levels[0].folder, true, levels[0].listing);
    if (code != 0) CloseFolder(levels[0].folder);
  }
  if (code != 0) {
    WarnCannotList(path, code);
    return SweepEnd::TargetUnreadable;
  }
  ForgetWalkedFolders();
  StartScanWarnings();
  ListedEntry entry;
  while (!levels.empty()) {
    ScanLevel& level = levels.back();
    const bool listed = NextEntry(level.listing, entry);
    if (!listed || (IsSubFolder(entry) && WalkedAlready(level))) {
      code = listed ? 0 : ListingError(level.listing);
      if (code != 0) WarnCannotList(path, code);
      EndListing(level.listing);
      CloseFolder(level.folder);
      levels.pop_back();
      if (!levels.empty()) path.resize(levels.back().pathLength);
      continue;
    }
    if (!IsSubFolder(entry)) continue;
    if (StopNow()) {
      CloseLevels(levels);
      break;
    }
    AppendToPath(path, NativeToText(entry.name));
    ScanLevel child;
    child.pathLength = path.size();
    if (!OpenForScan(level, entry, child, code)) {
      path.resize(level.pathLength);
      continue;
    }
    if (IsRecycleBin(entry, child.folder)) {
      NoteBinFound();
      if (!CaseSensitiveNames) {  // the bin is known by its usual spelling
        path.resize(level.pathLength);
        AppendToPath(path, u"$RECYCLE.BIN");
      }
      if (code == 0) {
        HandleBinOnce(child.folder, path);
        CloseFolder(child.folder);
      } else {
        CountUnreadableBin(path, code);
      }
      path.resize(level.pathLength);
      continue;
    }
    if (code == 0) {
      code = StartListing(child.folder, true, child.listing);
      if (code != 0) CloseFolder(child.folder);
    }
    if (code != 0) {
      WarnCannotList(path, code);
      path.resize(level.pathLength);
      continue;
    }
    levels.push_back(std::move(child));
    NoteFolderWalked();
  }
  EndScanWarnings(folder);
  ForgetWalkedFolders();
  // A stop counts only when it kept something from being done.
  return Stopping ? SweepEnd::Stopped : SweepEnd::Finished;
}
