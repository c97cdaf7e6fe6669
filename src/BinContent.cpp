#include "BinContent.h"

#include <vector>

#include "Messages.h"
#include "Progress.h"
#include "RunLog.h"
#include "Sweep.h"
#include "Tally.h"
#include "Texts.h"
#include "UFichiers.h"

namespace {

struct CountLevel {
  FolderHandle folder = NoFolder;
  FolderListing* listing = nullptr;
  bool ownsFolder = false;
  std::size_t pathLength = 0;
};

bool IsFolderEntry(const ListedEntry& entry) { return (entry.attributes & AttributeDirectory) != 0; }
bool IsLinkEntry(const ListedEntry& entry) { return (entry.attributes & AttributeReparsePoint) != 0; }

// Opens and starts listing the sub-folder `name` of `parent`; warns when it cannot.
ErrorCode EnterFolder(const CountLevel& parent, const NativeName& name, Text& path, CountLevel& child) {
  AppendToPath(path, NativeToText(name));
  child.pathLength = path.size();
  ErrorCode code = OpenSubFolder(parent.folder, name, child.folder);
  if (code == 0) {
    child.ownsFolder = true;
    code = StartListing(child.folder, false, child.listing);
    if (code != 0) CloseFolder(child.folder);
  }
  if (code != 0) {
    WarnCannotList(path, code);
    path.resize(parent.pathLength);
  }
  return code;
}

Text Counted(Message piece, std::int64_t n) {
  const Text plural = n >= PluralFrom ? MessageText(Message::PluralMark) : Text();
  return FilledMessage(piece, {{u"n", DecimalText(n)}, {u"s", plural}});
}

}  // namespace

void CountFile(FolderHandle folder, const ListedEntry& entry, ContentCount& count) {
  ++count.files;
  std::uint64_t size = 0;
  // A size that cannot be read (the file gone meanwhile) adds nothing.
  if (!IsLinkEntry(entry) && FileSizeIn(folder, entry, size) == 0) count.bytes += size;
}

ErrorCode CountFolderContent(FolderHandle folder, const Text& folderPath, bool keepDesktopIni, ContentCount& count) {
  // Depth-first with a stack of its own, as the purge walks.
  Text path = folderPath;
  std::vector<CountLevel> levels(1);
  levels[0].folder = folder;
  levels[0].pathLength = path.size();
  ErrorCode result = StartListing(folder, false, levels[0].listing);
  if (result != 0) {
    WarnCannotList(path, result);
    return result;
  }
  ListedEntry entry;
  while (!levels.empty()) {
    CountLevel& level = levels.back();
    ProgressTick();
    if (!NextEntry(level.listing, entry)) {
      EndListing(level.listing);
      if (level.ownsFolder) CloseFolder(level.folder);
      levels.pop_back();
      if (!levels.empty()) path.resize(levels.back().pathLength);
      continue;
    }
    if (!IsFolderEntry(entry)) {
      const bool keptIni = keepDesktopIni && levels.size() == 1 && NameIs(entry.name.data(), entry.name.size(), "Desktop.ini");
      if (!keptIni) CountFile(level.folder, entry, count);
      continue;
    }
    if (IsDotEntry(entry.name)) continue;
    ++count.folders;
    if (IsLinkEntry(entry)) continue;  // removed as it is, never entered
    CountLevel child;
    const ErrorCode code = EnterFolder(level, entry.name, path, child);
    if (code != 0) {
      if (result == 0) result = code;
      continue;
    }
    NoteFolderWalked();
    levels.push_back(child);
  }
  return result;
}

void LogBinToEmpty(const Text& path, const ContentCount& count) {
  AddLogLine(FilledMessage(Message::BinToEmpty, {{u"path", ToMessagePath(path)},
                                                 {u"files", Counted(Message::CountFiles, count.files)},
                                                 {u"folders", Counted(Message::CountFolders, count.folders)},
                                                 {u"bytes", Counted(Message::CountBytes, std::int64_t(count.bytes))}}),
             Text());
}
