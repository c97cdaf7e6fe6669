#include "walk/WalkTasks.h"

#include <atomic>

bool StopNow(WalkContext& walk) {
  if (!walk.stopping.load(std::memory_order_relaxed) && (StopRequested() || PoolHasFailed(walk.pool)))
    walk.stopping.store(true, std::memory_order_relaxed);
  return walk.stopping.load(std::memory_order_relaxed);
}

bool WalkWasStopped(const WalkContext& walk) { return walk.stopping.load(); }

void ResetWalkStop(WalkContext& walk) { walk.stopping.store(false); }

bool ShouldShare(const WalkNode& node) {
  return MoreNames(node.folders, node.next) && PoolWantsWork(node.walk->pool);
}
