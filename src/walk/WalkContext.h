// What one run's walk shares among its workers: the pool, the stop they all
// look at, the folders held and walked, and what bins are walked for. A run
// makes one and hands it to the scan; each test makes its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "bins/BinChoice.h"
#include "log/LogContext.h"
#include "walk/HeldFolders.h"
#include "walk/WalkedFolders.h"
#include "walk/WorkerPool.h"

struct WalkContext {
  LogContext& log;  // where its lines and counts go
  SweepMode mode;   // empty, list only, keep the young
  std::shared_ptr<WorkerPool> ownPool = NewWorkerPool();
  WorkerPool& pool = *ownPool;
  std::atomic<bool> stopping{false};  // latched: see StopNow
  HeldFolders held{pool};
  WalkedFolders scanned;     // the folders the scan went through
  // The folders walked in bins, apart from those the scan went through: a
  // folder the scan passed may be put in a bin meanwhile.
  WalkedFolders binFolders;
  // How many folders of its own descent a worker of the scan keeps open
  // before it lets go of those high up, so that all of them together keep to
  // half of what the system allows and none runs short; 0: no bound.
  std::size_t ownWayBudget = 0;
  std::mutex resultLock;                   // the nodes' first errors
  std::atomic<std::uint64_t> checkClock{0};  // orders listings and checks of a bin's way up

  explicit WalkContext(LogContext& runLog) : log(runLog) {}
};
