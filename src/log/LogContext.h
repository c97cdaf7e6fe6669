// One run's log: its lines, their order and bounds, the file in progress they also go
// to at once, the status line, and the counts its summary tells. The run
// owns one; each test makes its own.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "log/InProgress.h"
#include "log/OrderedLog.h"
#include "log/Tally.h"
#include "platform/Platform.h"

// The status line's counts and what it shows: Progress's own.
struct ProgressState;
std::shared_ptr<ProgressState> NewProgressState();

struct LogContext {
  std::vector<Text> lines;  // this run's; the day's earlier lines stay in the file until the save
  std::shared_ptr<OrderState> order = NewOrderState();
  FileInProgress inProgress;
  std::shared_ptr<ProgressState> progress = NewProgressState();
  // The status line is on the console: looked at by every worker, turned off
  // by a drawing that fails.
  std::atomic<bool> progressShown{false};
  BinTally tally;
};
