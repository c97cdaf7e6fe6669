#include "WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct WorkerPool {
  std::mutex lock;
  std::condition_variable taskReady;  // one idle worker is woken per task
  std::condition_variable changed;    // a task ended: for those waiting on the others
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> threads;
  int workers = 1;
  int busy = 0;                  // workers running a task, not waiting for descriptors
  int waitingForDescriptors = 0;  // while any waits, no task is handed out
  bool closing = false;
  std::exception_ptr failure;
  // Read without the lock by PoolWantsWork, which may be a moment late.
  std::atomic<int> idle{0};
  std::atomic<int> queued{0};
  std::atomic<bool> failed{false};
};
WorkerPool Pool;

bool MayTakeTask() { return !Pool.tasks.empty() && Pool.waitingForDescriptors == 0; }

// Runs one task with the lock released; an exception is kept for WorkUntilDone.
// The task is let go of before the lock is taken again: what it held may be
// folders to close.
void RunTask(std::unique_lock<std::mutex>& held) {
  {
    std::function<void()> task = std::move(Pool.tasks.front());
    Pool.tasks.pop_front();
    Pool.queued.store(int(Pool.tasks.size()), std::memory_order_relaxed);
    ++Pool.busy;
    held.unlock();
    try {
      task();
    } catch (...) {
      std::lock_guard<std::mutex> failing(Pool.lock);
      if (!Pool.failure) Pool.failure = std::current_exception();
      Pool.failed.store(true);
    }
  }
  held.lock();
  --Pool.busy;
  if (Pool.busy == 0 || Pool.waitingForDescriptors > 0) Pool.changed.notify_all();
  if (Pool.tasks.empty() && Pool.busy == 0) Pool.taskReady.notify_all();  // the caller of WorkUntilDone may be idle there
}

// The loop of a thread the pool started: a task whenever one is there.
void WorkerLoop() {
  std::unique_lock<std::mutex> held(Pool.lock);
  for (;;) {
    if (Pool.closing) return;
    if (MayTakeTask()) {
      RunTask(held);
      continue;
    }
    Pool.idle.fetch_add(1, std::memory_order_relaxed);
    Pool.taskReady.wait(held);
    Pool.idle.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace

void StartWorkerPool(int workers) {
  Pool.workers = workers < 1 ? 1 : workers;
  Pool.closing = false;
  Pool.failure = nullptr;
  Pool.failed.store(false);
  for (int i = 1; i < Pool.workers; ++i) Pool.threads.emplace_back(WorkerLoop);
}

bool PoolWantsWork() {
  return Pool.idle.load(std::memory_order_relaxed) > Pool.queued.load(std::memory_order_relaxed);
}

bool PoolTakesBacklog() {
  return Pool.workers > 1 && Pool.queued.load(std::memory_order_relaxed) < Pool.workers;
}

void ShareTask(std::function<void()> task) {
  std::lock_guard<std::mutex> held(Pool.lock);
  Pool.tasks.push_back(std::move(task));
  Pool.queued.store(int(Pool.tasks.size()), std::memory_order_relaxed);
  Pool.taskReady.notify_one();
}

void WorkUntilDone() {
  std::unique_lock<std::mutex> held(Pool.lock);
  for (;;) {
    if (MayTakeTask()) {
      RunTask(held);
      continue;
    }
    if (Pool.tasks.empty() && Pool.busy == 0 && Pool.waitingForDescriptors == 0) break;
    Pool.idle.fetch_add(1, std::memory_order_relaxed);
    Pool.taskReady.wait(held);
    Pool.idle.fetch_sub(1, std::memory_order_relaxed);
  }
  if (Pool.failure) {
    std::exception_ptr failure = Pool.failure;
    Pool.failure = nullptr;
    std::rethrow_exception(failure);
  }
}

bool PoolHasFailed() { return Pool.failed.load(std::memory_order_relaxed); }

void StopWorkerPool() {
  {
    std::lock_guard<std::mutex> held(Pool.lock);
    Pool.closing = true;
    Pool.taskReady.notify_all();
  }
  for (std::thread& thread : Pool.threads) thread.join();
  Pool.threads.clear();
  Pool.tasks.clear();
  Pool.queued.store(0);
  Pool.workers = 1;
  Pool.closing = false;
}

bool RunWhileOthersWait(const std::function<void()>& alone) {
  std::unique_lock<std::mutex> held(Pool.lock);
  if (Pool.workers <= 1 || Pool.busy == 0) return false;
  --Pool.busy;
  ++Pool.waitingForDescriptors;
  Pool.changed.wait(held, [] { return Pool.busy == 0; });
  // Busy again, and still counted waiting: the other waiters and the queue
  // stay held until the turn is over.
  ++Pool.busy;
  held.unlock();
  std::exception_ptr failure;
  try {
    alone();
  } catch (...) {
    failure = std::current_exception();
  }
  held.lock();
  --Pool.waitingForDescriptors;
  if (Pool.waitingForDescriptors == 0 && !Pool.tasks.empty()) Pool.taskReady.notify_all();
  if (failure) std::rethrow_exception(failure);
  return true;
}
