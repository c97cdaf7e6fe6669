// What the sweep did, and the summary line that closes each run in the log.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

struct BinTally {
  std::int32_t emptied = 0;
  std::int32_t alreadyEmpty = 0;
  std::int32_t inError = 0;
  std::int32_t filesDeleted = 0;
};

extern BinTally Tally;

void ResetTally();
// The plural mark for PluralFrom (2) or more; zero and one take the singular.
Text PluralS(long long n);
Text BuildSummary();
// The same counts in the conditional, for a run that lists only: bins to
// empty, files to delete.
Text BuildListSummary();
