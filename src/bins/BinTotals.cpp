#include "bins/BinTotals.h"

#include <limits>

#include "UFichiers.h"
#include "log/Tally.h"
#include "text/Messages.h"

namespace {

constexpr std::int64_t LargestTotal = std::numeric_limits<std::int64_t>::max();

void AddSaturating(std::atomic<std::int64_t>& total, std::uint64_t amount) {
  std::int64_t now = total.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t room = std::uint64_t(LargestTotal - now);
    const std::int64_t next = amount >= room ? LargestTotal : now + std::int64_t(amount);
    if (total.compare_exchange_weak(now, next, std::memory_order_relaxed)) return;
  }
}

}  // namespace

void CountFileToDelete(BinTotals& totals, std::uint64_t size) {
  totals.files.fetch_add(1, std::memory_order_relaxed);
  AddSaturating(totals.bytes, size);
}

void CountFolderToDelete(BinTotals& totals) { totals.folders.fetch_add(1, std::memory_order_relaxed); }

Text BinToEmptyText(const Text& path, const BinTotals& totals) {
  return FilledMessage(Message::BinToEmpty, {{u"path", ToMessagePath(path)},
                                             {u"files", CountedText(Message::CountFiles, totals.files)},
                                             {u"folders", CountedText(Message::CountFolders, totals.folders)},
                                             {u"bytes", CountedText(Message::CountBytes, totals.bytes)}});
}
