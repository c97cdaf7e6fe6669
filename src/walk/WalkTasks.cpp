#include "walk/WalkTasks.h"

#include <atomic>

namespace {

std::atomic<bool> Stopping{false};

}  // namespace

bool StopNow() {
  if (!Stopping.load(std::memory_order_relaxed) && (StopRequested() || PoolHasFailed()))
    Stopping.store(true, std::memory_order_relaxed);
  return Stopping.load(std::memory_order_relaxed);
}

bool WalkWasStopped() { return Stopping.load(); }

void ResetWalkStop() { Stopping.store(false); }

bool ShouldShare(const WalkNode& node) { return MoreNames(node.folders, node.next) && PoolWantsWork(); }
