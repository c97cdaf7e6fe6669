#include "BinChoice.h"

#include "BinContent.h"
#include "OldItems.h"
#include "Tally.h"

SweepMode Mode;

SweepMode ModeFor(bool listOnly, std::int32_t ageDays, std::int64_t start) {
  SweepMode mode;
  mode.listOnly = listOnly;
  mode.byAge = ageDays > 0;
  // A limit before 1601 leaves nothing old.
  if (mode.byAge) mode.removeBefore = ageDays > start / FileTimeDay ? 0 : start - ageDays * FileTimeDay;
  return mode;
}

bool IsChosenSweep() { return Mode.listOnly || Mode.byAge; }

void HandleChosenBin(FolderHandle bin, const Text& path) {
  ContentCount listed;
  ErrorCode result = 0;
  bool chosen = true;
  if (Mode.byAge) {
    const OldItemsOutcome outcome = SweepOldItems(bin, path, Mode.removeBefore, Mode.listOnly, listed);
    result = outcome.result;
    chosen = outcome.anyOld;
  } else {
    result = CountFolderContent(bin, path, true, listed);
  }
  if (Mode.listOnly) {
    if (chosen) LogBinToEmpty(path, listed);
    Tally.filesDeleted += static_cast<std::int32_t>(listed.files);
  }
  if (result != 0)
    ++Tally.inError;
  else if (chosen)
    ++Tally.emptied;
  else
    ++Tally.alreadyEmpty;
}
