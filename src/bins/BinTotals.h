// What a run that lists only finds to delete in one bin, counted by every
// worker that walks it, and the line that tells it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Platform.h"

struct BinTotals {
  std::atomic<std::int64_t> files{0};
  std::atomic<std::int64_t> folders{0};  // folder links included: a purge removes them as folders
  // Sparse files can add up past any width: the total stops at the largest value.
  std::atomic<std::int64_t> bytes{0};
};

void CountFileToDelete(BinTotals& totals, std::uint64_t size);
void CountFolderToDelete(BinTotals& totals);
// "Corbeille "…" à vider : …", `path` as the system is handed it.
Text BinToEmptyText(const Text& path, const BinTotals& totals);
