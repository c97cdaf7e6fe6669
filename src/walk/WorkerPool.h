// The workers of a sweep: the calling thread and as many more as asked for.
// Each queues the work it hands on in a queue of its own, and a worker out
// of work takes the oldest task of its own queue or of another's, so that no
// hand-off waits for a given worker to be scheduled. A task hands work on when a worker is idle,
// or, for work that would hold it up long, while the queue has room for one
// task per worker; with one worker nothing is handed on, so that a sweep
// runs exactly as a plain walk does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// One run's pool: its queues, its threads, its turns. Its state is its own
// module's; a run holds it through NewWorkerPool.
struct WorkerPool;
std::shared_ptr<WorkerPool> NewWorkerPool();

// Starts `workers` - 1 threads beside the calling one; 1 starts none. Where
// the system refuses one (no memory for its stack, the process limit), the
// pool works with those it has, down to the calling thread alone. Returns
// how many work: the calling thread and the threads started.
int StartWorkerPool(WorkerPool& pool, int workers);
// True when a worker is waiting for a task that is not there yet.
bool PoolWantsWork(const WorkerPool& pool);
// True while fewer tasks are queued than there are workers, with more than
// one: work found now may wait there rather than hold up the one who found it.
bool PoolTakesBacklog(const WorkerPool& pool);
// Queues `task` for the first idle worker.
void ShareTask(WorkerPool& pool, std::function<void()> task);
// The calling thread works too, until no task is queued or running. A failure
// in any task (an exception) is thrown again here, once all have stopped.
void WorkUntilDone(WorkerPool& pool);
// True once a task has failed: the others wind up as on a stop.
bool PoolHasFailed(const WorkerPool& pool);
// Joins the threads; the pool is empty again.
void StopWorkerPool(WorkerPool& pool);

// Called when an opening failed for lack of descriptors: waits until every
// other worker is idle or waiting too (the queue held meanwhile), then runs
// `alone` while they stay stopped, so that it may take back what they hold.
// Turns are served one at a time in the order they were asked for, each once
// the one before has gone on and stopped again. False, without running it,
// when this is the only worker or is not at a task.
bool RunWhileOthersWait(WorkerPool& pool, const std::function<void()>& alone);
// How many workers asked for a turn and have not ended it yet.
int TurnsAskedFor(WorkerPool& pool);
// How many turns were served since the pool last started.
std::uint64_t TurnsServed(WorkerPool& pool);

// For tests only, never set by the program: threads after the first `count`
// fail to start as the system's refusal does; -1 lets them all start.
void RefuseThreadsAfterForTest(WorkerPool& pool, int count);
