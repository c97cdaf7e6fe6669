// What the sweep did, and the summary line that closes each run in the log.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"
#include "text/Messages.h"

// Counted by every worker at once; copied as plain numbers.
struct BinTally {
  std::atomic<std::int32_t> emptied{0};
  std::atomic<std::int32_t> alreadyEmpty{0};
  std::atomic<std::int32_t> inError{0};
  std::atomic<std::int32_t> filesDeleted{0};
  // With an age limit: bins that held items, none of them old enough.
  std::atomic<std::int32_t> nothingOldEnough{0};
  // Folders outside bins refused for their numbers: the run is no success.
  std::atomic<std::int32_t> foldersRefused{0};

  BinTally() = default;
  BinTally(std::int32_t e, std::int32_t a, std::int32_t i, std::int32_t f, std::int32_t young = 0)
      : emptied(e), alreadyEmpty(a), inError(i), filesDeleted(f), nothingOldEnough(young) {}
  BinTally(const BinTally& other)
      : BinTally(other.emptied, other.alreadyEmpty, other.inError, other.filesDeleted, other.nothingOldEnough) {
    foldersRefused = other.foldersRefused.load();
  }
  BinTally& operator=(const BinTally& other) {
    emptied = other.emptied.load();
    alreadyEmpty = other.alreadyEmpty.load();
    inError = other.inError.load();
    filesDeleted = other.filesDeleted.load();
    nothingOldEnough = other.nothingOldEnough.load();
    foldersRefused = other.foldersRefused.load();
    return *this;
  }
};

// The plural mark for PluralFrom (2) or more; zero and one take the singular.
Text PluralS(long long n);
// `piece` with its {n} and the plural mark {s} for `n`.
Text CountedText(Message piece, long long n);
// With an age limit the bins that kept everything, nothing being old
// enough, have a piece of their own after those already empty.
Text BuildSummary(const BinTally& tally, bool withAgeLimit = false);
// The same counts in the conditional, for a run that lists only: bins to
// empty, files to delete.
Text BuildListSummary(const BinTally& tally, bool withAgeLimit = false);
