// Work handed from one worker of the walk to another, each piece writing its
// lines at its own point of the log, and the stop they all look at.
#pragma once

#include "log/OrderedLog.h"
#include "walk/WalkContext.h"
#include "walk/WalkNode.h"
#include "walk/WorkerPool.h"

// Latched: once the walk has seen a request to stop, it winds up. It is
// looked at only where an entry is still to be done, so that it is set only
// when the stop kept something from being done. A failed worker stops the
// others the same way; its failure is then reported instead.
bool StopNow(WalkContext& walk);
// True once StopNow has been true in this walk.
bool WalkWasStopped(const WalkContext& walk);
void ResetWalkStop(WalkContext& walk);

// The calling thread writes to `section` while this lives, as before after.
struct WritingTo {
  LogContext& log;
  LogSection* before;
  WritingTo(LogContext& runLog, LogSection* section) : log(runLog), before(CurrentSection(runLog)) {
    WriteTo(log, section);
  }
  ~WritingTo() { WriteTo(log, before); }
};

// Runs `work` as a task of its own, its lines at this point of the walk.
template <class Work>
void ShareWork(WalkContext& walk, Work work) {
  LogSection* section = OpenSection(walk.log);
  ShareTask(walk.pool, [&walk, section, work]() {
    const WritingTo writing(walk.log, section);
    work();
    CloseSection(walk.log, section);
  });
}

// A sub-folder goes to another worker only when one is idle and this one has
// more of the folder to walk meanwhile: the last one is walked here.
bool ShouldShare(const WalkNode& node);
