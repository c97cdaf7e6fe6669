// The items of a bin's per-user folder: each $I record and the $R content
// of the same suffix go together, removed or kept as one.
#pragma once

#include <vector>

#include "platform/Platform.h"

constexpr std::size_t NoEntry = static_cast<std::size_t>(-1);

// Indexes into the names grouped; NoEntry for a part the item lacks.
struct BinItem {
  std::size_t record = NoEntry;   // $I…
  std::size_t content = NoEntry;  // $R…, a file or a folder
};

// The items among `names`, in the order of their first part: every name
// that starts with $I or $R (any letter case) and has a suffix belongs to
// exactly one item; other names (a desktop.ini) to none. Suffixes are
// compared ignoring ASCII letter case, as Windows does.
std::vector<BinItem> GroupItems(const std::vector<NativeName>& names);
