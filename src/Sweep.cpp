#include "Sweep.h"

#include <algorithm>
#include <vector>

#include "BinChoice.h"
#include "ErrorTexts.h"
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

}  // namespace

void WarnCannotList(const Text& folder, ErrorCode code) {
  AddWarning(
      FilledMessage(Message::CannotList, {{u"path", ToMessagePath(folder)}, {u"error", ErrorText(code)}}));
}

void WarnCannotRemove(const Text& entryPath, ErrorCode code) {
  AddWarning(
      FilledMessage(Message::CannotRemove, {{u"path", ToMessagePath(entryPath)}, {u"error", ErrorText(code)}}));
}

namespace {

// ---- Name lists of one purge level -------------------------------------------------
// Names are packed into large blocks, so that a folder of a million entries
// costs little more than the bytes of its names.
struct NameList {
  std::vector<NativeName> blocks;
  std::vector<bool> links;  // folder links, removed without being entered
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

void AddName(NameList& list, const NativeName& name, bool link) {
  if (list.blocks.empty() || list.blocks.back().size() + name.size() + 1 > list.blocks.back().capacity()) {
    const std::size_t previous = list.blocks.empty() ? FirstBlockUnits / 2 : list.blocks.back().capacity();
    list.blocks.emplace_back();
    list.blocks.back().reserve(std::max(std::min(previous * 2, LargestBlockUnits), name.size() + 1));
  }
  list.blocks.back().append(name).push_back(NativeChar(0));
  list.links.push_back(link);
}

bool NextName(const NameList& list, NameCursor& cursor, NativeName& name, bool& link) {
  while (cursor.block < list.blocks.size() && cursor.offset >= list.blocks[cursor.block].size()) {
    ++cursor.block;
    cursor.offset = 0;
  }
  if (cursor.block >= list.blocks.size()) return false;
  const NativeName& block = list.blocks[cursor.block];
  const std::size_t end = block.find(NativeChar(0), cursor.offset);
  name.assign(block, cursor.offset, end - cursor.offset);
  cursor.offset = end + 1;
  link = list.links[cursor.index++];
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

ErrorCode GatherNames(FolderHandle folder, bool keepDesktopIni, NameList& files, NameList& folders) {
  FolderListing* listing = nullptr;
  const ErrorCode code = StartListing(folder, false, listing);
  if (code != 0) return code;
  ListedEntry entry;
  while (NextEntry(listing, entry)) {
    if (HasAttribute(entry.attributes, AttributeDirectory)) {
      if (!IsDotEntry(entry.name))
        AddName(folders, entry.name, HasAttribute(entry.attributes, AttributeReparsePoint));
    } else if (!(keepDesktopIni && IsNamed(entry.name, "Desktop.ini"))) {
      AddName(files, entry.name, false);
    }
  }
  EndListing(listing);
  return 0;
}

// Removes every entry of `names` from the level's folder with `remove`. An
// entry's path is built only when a warning has to show it.
template <class Remove>
void RemoveEach(PurgeLevel& level, Text& path, const NameList& names, Remove remove, bool countFiles) {
  NameCursor cursor;
  NativeName name;
  bool link;
  while (NextName(names, cursor, name, link)) {
    const ErrorCode code = remove(level.folder, name);
    if (code == 0 && countFiles) ++Tally.filesDeleted;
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
    if (NextName(level.folders, level.next, name, link)) {
      if (link) continue;  // a link is removed with the sub-folders, never entered
      PurgeLevel child;
      AppendToPath(path, NativeToText(name));
      child.pathLength = path.size();
      const ErrorCode code = OpenSubFolder(level.folder, name, child.folder);
      if (code != 0) {
        WarnCannotList(path, code);
        Feed(level.result, code);
        path.resize(level.pathLength);
        continue;
      }
      child.ownsFolder = true;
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
  while (empty && NextEntry(listing, entry)) {
    if (HasAttribute(entry.attributes, AttributeReparsePoint)) continue;
    if (HasAttribute(entry.attributes, AttributeDirectory))
      empty = IsDotEntry(entry.name);
    else
      empty = IsNamed(entry.name, "Desktop.ini") || IsNamed(entry.name, "Thumbs.db");
  }
  EndListing(listing);
  return empty;
}

namespace {

// Nothing is known of what a bin that cannot be listed holds.
void CountUnreadableBin(const Text& bin, ErrorCode code) {
  WarnCannotList(bin, code);
  ++Tally.inError;
}

}  // namespace

void HandleBin(FolderHandle bin, const Text& path) {
  ErrorCode code = 0;
  if (IsBinEmpty(bin, code))
    ++Tally.alreadyEmpty;
  else if (code != 0)
    CountUnreadableBin(path, code);
  else if (IsChosenSweep())
    HandleChosenBin(bin, path);
  else if (PurgeFolder(bin, path, true) == 0)
    ++Tally.emptied;
  else
    ++Tally.inError;
}

namespace {

struct ScanLevel {
  FolderHandle folder = NoFolder;
  FolderListing* listing = nullptr;
  std::size_t pathLength = 0;
};

// A folder named $RECYCLE.BIN, in any letter case, that is hidden and system.
// Its attributes are read from the folder just opened (or, when it could not
// be opened, as the listing gave them).
bool IsRecycleBin(const ListedEntry& entry, FolderHandle opened) {
  if (!IsNamed(entry.name, BinName)) return false;
  const std::uint32_t attributes = opened != NoFolder ? FolderAttributes(opened, entry) : entry.attributes;
  return (attributes & (AttributeHidden | AttributeSystem)) == (AttributeHidden | AttributeSystem) &&
         HasAttribute(attributes, AttributeDirectory) &&
         !HasAttribute(attributes, AttributeReparsePoint);
}

}  // namespace

void ScanForBins(const Text& folder) {
  // Depth-first with a stack of its own: one open listing per level of the
  // current descent, each child walked before the next entry is read.
  Text path = folder;
  std::vector<ScanLevel> levels(1);
  levels[0].pathLength = path.size();
  ErrorCode code = OpenTopFolder(path, levels[0].folder);
  if (code == 0) {
    code = StartListing(levels[0].folder, true, levels[0].listing);
    if (code != 0) CloseFolder(levels[0].folder);
  }
  if (code != 0) {
    WarnCannotList(path, code);
    return;
  }
  ListedEntry entry;
  while (!levels.empty()) {
    ScanLevel& level = levels.back();
    if (!NextEntry(level.listing, entry)) {
      EndListing(level.listing);
      CloseFolder(level.folder);
      levels.pop_back();
      if (!levels.empty()) path.resize(levels.back().pathLength);
      continue;
    }
    if (HasAttribute(entry.attributes, AttributeReparsePoint) ||
        !HasAttribute(entry.attributes, AttributeDirectory) || IsDotEntry(entry.name))
      continue;
    AppendToPath(path, NativeToText(entry.name));
    ScanLevel child;
    child.pathLength = path.size();
    code = OpenSubFolder(level.folder, entry.name, child.folder);
    if (code != 0) child.folder = NoFolder;
    if (IsRecycleBin(entry, child.folder)) {
      NoteBinFound();
      if (!CaseSensitiveNames) {  // the bin is known by its usual spelling
        path.resize(level.pathLength);
        AppendToPath(path, u"$RECYCLE.BIN");
      }
      if (code == 0) {
        HandleBin(child.folder, path);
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
}
