/*
 * Removes the items of a recycle bin that were deleted before a given time, or counts them when
 * asked to list. SweepOldItems judges the entries at the top, then those of each plain folder
 * found there. A folder is listed first and its names grouped into items; JudgeItems finds an
 * item's age, and TakeOld removes or counts the old ones. An AgeJob carries the limit, the mode
 * and the outcome, which keeps the first error while the sweep goes on.
 */
#include "OldItems.h"

#include <vector>

#include "BinItems.h"
#include "Progress.h"
#include "RecycleRecord.h"
#include "Sweep.h"
#include "Tally.h"
#include "Texts.h"
#include "UFichiers.h"

namespace {

// What the listing told of an entry, besides its name.
struct EntryFacts {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
};

// A folder's entries, names apart from the rest, so that the items are
// grouped from the names without a copy of them.
struct ItemsFolder {
  FolderHandle folder = NoFolder;
  Text path;
  // names[i] and facts[i] tell of the same entry, so both must grow together; a BinItem refers to
  // its entries by this index.
  std::vector<NativeName> names;
  std::vector<EntryFacts> facts;
};

struct AgeJob {
  std::int64_t removeBefore = 0;
  bool listOnly = false;
  ContentCount* listed = nullptr;
  OldItemsOutcome outcome;
};

bool IsFolderEntry(const ListedEntry& entry) { return (entry.attributes & AttributeDirectory) != 0; }
bool IsLinkEntry(const ListedEntry& entry) { return (entry.attributes & AttributeReparsePoint) != 0; }
// Links to folders are left out, as entering one would empty or count what it points to.
bool IsPlainFolder(const ListedEntry& entry) { return IsFolderEntry(entry) && !IsLinkEntry(entry); }

// Keeps the first error: 0, 5 and 32 fed in turn leave 5.
void Feed(ErrorCode& result, ErrorCode code) {
  if (result == 0) result = code;
}

ListedEntry EntryAt(const ItemsFolder& items, std::size_t index) {
  ListedEntry entry;
  entry.name = items.names[index];
  entry.attributes = items.facts[index].attributes;
  entry.size = items.facts[index].size;
  return entry;
}

// The entries of `items.folder`, the per-user folders among them apart when asked.
ErrorCode ListEntries(ItemsFolder& items, std::vector<NativeName>* subFolders) {
  const FolderHandle folder = items.folder;
  FolderListing* listing = nullptr;
  const ErrorCode code = StartListing(folder, false, listing);
  if (code != 0) return code;
  ListedEntry entry;
  while (NextEntry(listing, entry)) {
    // "." and ".." are listed as folders; let through, they would have the sweep enter the folder
    // itself or its parent.
    if (IsFolderEntry(entry) && IsDotEntry(entry.name)) continue;
    if (subFolders != nullptr && IsPlainFolder(entry)) {
      subFolders->push_back(entry.name);
      continue;
    }
    items.names.push_back(entry.name);
    items.facts.push_back({entry.attributes, entry.size});
  }
  EndListing(listing);
  return 0;
}

// The time the item's record gives, when it has a valid one.
bool RecordTime(const ItemsFolder& items, const BinItem& item, std::int64_t& time) {
  if (item.record == NoEntry) return false;
  const ListedEntry record = EntryAt(items, item.record);
  // A record must be a file, not a folder or a link, before its bytes are read; otherwise the item
  // is judged by change times.
  if (IsFolderEntry(record) || IsLinkEntry(record)) return false;
  std::string bytes;
  return ReadFileStartIn(items.folder, record.name, RecordReadLimit, bytes) == 0 && ReadDeletionTime(bytes, time);
}

// An entry whose change time cannot be read is kept: nothing tells its age.
bool ChangedBefore(const ItemsFolder& items, std::size_t index, std::int64_t limit) {
  std::int64_t changed = 0;
  return ChangeTimeIn(items.folder, items.names[index], changed) == 0 && changed < limit;
}

// Empties the folder and closes it; RemoveEntry then removes the folder itself, which must be
// empty by then.
ErrorCode RemoveSubTree(const ItemsFolder& items, const ListedEntry& entry, const Text& entryPath) {
  FolderHandle sub = NoFolder;
  ErrorCode code = OpenSubFolder(items.folder, entry.name, sub);
  if (code != 0) {
    WarnCannotList(entryPath, code);
    return code;
  }
  code = PurgeFolder(sub, entryPath, false);
  CloseFolder(sub);
  return code;
}

// Removes one entry, a folder with all it holds; the first error, logged.
ErrorCode RemoveEntry(const ItemsFolder& items, const ListedEntry& entry) {
  const Text entryPath = JoinPath(items.path, NativeToText(entry.name));
  ErrorCode code = 0;
  // A link to a folder skips this step and is removed below as a folder entry, without being
  // entered.
  if (IsPlainFolder(entry)) code = RemoveSubTree(items, entry, entryPath);
  if (code != 0) return code;
  code = IsFolderEntry(entry) ? RemoveFolderEntry(items.folder, entry.name) : DeleteFileEntry(items.folder, entry.name);
  if (code != 0) {
    WarnCannotRemove(entryPath, code);
    return code;
  }
  if (!IsFolderEntry(entry)) ++Tally.filesDeleted;
  return 0;
}

ErrorCode CountEntry(const ItemsFolder& items, const ListedEntry& entry, ContentCount& count) {
  if (!IsFolderEntry(entry)) {
    CountFile(items.folder, entry, count);
    return 0;
  }
  // Counted before it is opened, so a link, or a folder that cannot be opened, still counts as
  // one.
  ++count.folders;
  if (IsLinkEntry(entry)) return 0;
  const Text entryPath = JoinPath(items.path, NativeToText(entry.name));
  FolderHandle sub = NoFolder;
  ErrorCode code = OpenSubFolder(items.folder, entry.name, sub);
  if (code != 0) {
    WarnCannotList(entryPath, code);
    return code;
  }
  code = CountFolderContent(sub, entryPath, false, count);
  CloseFolder(sub);
  return code;
}

// The content goes first: a record whose content could not be removed
// stays, so that the item is still whole where it is kept at all.
void TakeOld(const ItemsFolder& items, const std::vector<std::size_t>& parts, AgeJob& job) {
  job.outcome.anyOld = true;
  for (const std::size_t index : parts) {
    const ListedEntry entry = EntryAt(items, index);
    const ErrorCode code = job.listOnly ? CountEntry(items, entry, *job.listed) : RemoveEntry(items, entry);
    Feed(job.outcome.result, code);
    // When listing, nothing is removed, so the other parts are still counted after an error.
    if (code != 0 && !job.listOnly) return;
  }
}

void JudgeItems(const ItemsFolder& items, AgeJob& job) {
  for (const BinItem& item : GroupItems(items.names)) {
    ProgressTick();
    std::int64_t deleted = 0;
    if (RecordTime(items, item, deleted)) {
      // An item deleted exactly at the limit is kept: with a limit of 100, 100 stays and 99 goes.
      if (deleted >= job.removeBefore) continue;
      std::vector<std::size_t> parts;
      if (item.content != NoEntry) parts.push_back(item.content);
      parts.push_back(item.record);
      TakeOld(items, parts, job);
      continue;
    }
    // Without a valid record time each part is judged by its own change time, so one may go while
    // the other stays.
    for (const std::size_t part : {item.content, item.record})
      if (part != NoEntry && ChangedBefore(items, part, job.removeBefore)) TakeOld(items, {part}, job);
  }
}

void JudgeUserFolder(FolderHandle bin, const Text& binPath, const NativeName& name, AgeJob& job) {
  ItemsFolder items;
  items.path = JoinPath(binPath, NativeToText(name));
  ErrorCode code = OpenSubFolder(bin, name, items.folder);
  if (code == 0) {
    code = ListEntries(items, nullptr);
    // JudgeItems feeds its own errors into the job, so code still tells of opening and listing
    // alone, and the warning below is not given for an item.
    if (code == 0) JudgeItems(items, job);
    CloseFolder(items.folder);
  }
  if (code != 0) {
    WarnCannotList(items.path, code);
    Feed(job.outcome.result, code);
  }
}

}  // namespace

OldItemsOutcome SweepOldItems(FolderHandle bin, const Text& path, std::int64_t removeBefore, bool listOnly,
                              ContentCount& listed) {
  AgeJob job;
  job.removeBefore = removeBefore;
  job.listOnly = listOnly;
  job.listed = &listed;
  ItemsFolder top;
  top.folder = bin;
  top.path = path;
  std::vector<NativeName> userFolders;
  // The top is listed before anything is removed, and a failure here ends the sweep; one in a user
  // folder does not keep the next from being judged.
  const ErrorCode code = ListEntries(top, &userFolders);
  if (code != 0) {
    WarnCannotList(path, code);
    job.outcome.result = code;
    return job.outcome;
  }
  JudgeItems(top, job);
  for (const NativeName& name : userFolders) JudgeUserFolder(bin, path, name, job);
  return job.outcome;
}
