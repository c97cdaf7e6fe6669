#include "walk/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Platform.h"

struct WorkerPool {
  std::mutex lock;
  std::condition_variable taskReady;  // one idle worker is woken per task
  std::condition_variable changed;    // a worker stopped, or a turn ended: for those asking for one
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> threads;
  int workers = 1;
  int busy = 0;  // workers running a task, not waiting for their turn
  // Turns are served in the order they were asked for: each asker takes the
  // next ticket and waits for `served` to reach it. While any ticket is not
  // served yet, no task is handed out.
  std::uint64_t nextTicket = 0;
  std::uint64_t served = 0;
  bool closing = false;
  std::exception_ptr failure;
  // Read without the lock by PoolWantsWork, which may be a moment late.
  std::atomic<int> idle{0};
  std::atomic<int> queued{0};
  std::atomic<bool> failed{false};
  int threadsAllowed = -1;  // set by tests only
};

namespace {

// Address space kept free while the threads start, where the system limits
// it: each thread takes its stack, and may later take a heap of its own (the
// C library of Linux reserves 64 MiB a thread); the walk keeps room for its
// own memory beside them.
constexpr std::size_t RoomForTheWalk = std::size_t(128) << 20;
constexpr std::size_t RoomPerThread = std::size_t(64) << 20;

bool TurnsPending(const WorkerPool& pool) { return pool.served != pool.nextTicket; }

bool MayTakeTask(const WorkerPool& pool) { return !pool.tasks.empty() && !TurnsPending(pool); }

// Runs one task with the lock released; an exception is kept for WorkUntilDone.
// The task is let go of before the lock is taken again: what it held may be
// folders to close.
void RunTask(WorkerPool& pool, std::unique_lock<std::mutex>& held) {
  {
    std::function<void()> task = std::move(pool.tasks.front());
    pool.tasks.pop_front();
    pool.queued.store(int(pool.tasks.size()), std::memory_order_relaxed);
    ++pool.busy;
    held.unlock();
    try {
      task();
    } catch (...) {
      std::lock_guard<std::mutex> failing(pool.lock);
      if (!pool.failure) pool.failure = std::current_exception();
      pool.failed.store(true);
    }
  }
  held.lock();
  --pool.busy;
  if (pool.busy == 0) pool.changed.notify_all();
  if (pool.tasks.empty() && pool.busy == 0) pool.taskReady.notify_all();  // the caller of WorkUntilDone may be idle there
}

// The loop of a thread the pool started: a task whenever one is there.
void WorkerLoop(WorkerPool& pool) {
  std::unique_lock<std::mutex> held(pool.lock);
  for (;;) {
    if (pool.closing) return;
    if (MayTakeTask(pool)) {
      RunTask(pool, held);
      continue;
    }
    pool.idle.fetch_add(1, std::memory_order_relaxed);
    pool.taskReady.wait(held);
    pool.idle.fetch_sub(1, std::memory_order_relaxed);
  }
}

// One more thread, or false where the system cannot start it (no memory
// for its stack, the process limit reached).
bool StartOneThread(WorkerPool& pool) {
  try {
    if (pool.threadsAllowed >= 0 && int(pool.threads.size()) >= pool.threadsAllowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    pool.threads.emplace_back(WorkerLoop, std::ref(pool));
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Starts the threads beside the calling one that the system lets start with
// room left for the walk: how many work, the calling thread included.
int StartThreads(WorkerPool& pool, int asked) {
  void* walkRoom = HoldAddressSpace(RoomForTheWalk);
  std::vector<void*> threadRooms;
  try {
    threadRooms.reserve(std::size_t(asked));
  } catch (const std::bad_alloc&) {
    asked = 1;
  }
  int started = 1;
  while (walkRoom != nullptr && started < asked) {
    void* room = HoldAddressSpace(RoomPerThread);
    if (room == nullptr) break;
    threadRooms.push_back(room);
    if (!StartOneThread(pool)) break;
    ++started;
  }
  for (void* room : threadRooms) ReleaseAddressSpace(room, RoomPerThread);
  ReleaseAddressSpace(walkRoom, RoomForTheWalk);
  return started;
}

}  // namespace

std::shared_ptr<WorkerPool> NewWorkerPool() { return std::make_shared<WorkerPool>(); }

int StartWorkerPool(WorkerPool& pool, int workers) {
  pool.closing = false;
  pool.failure = nullptr;
  pool.failed.store(false);
  pool.nextTicket = pool.served = 0;
  const int asked = workers < 1 ? 1 : workers;
  const int started = asked > 1 ? StartThreads(pool, asked) : 1;
  // Read by tasks only, which come later through the lock.
  pool.workers = started;
  return started;
}

void RefuseThreadsAfterForTest(WorkerPool& pool, int count) { pool.threadsAllowed = count; }

bool PoolWantsWork(const WorkerPool& pool) {
  return pool.idle.load(std::memory_order_relaxed) > pool.queued.load(std::memory_order_relaxed);
}

bool PoolTakesBacklog(const WorkerPool& pool) {
  return pool.workers > 1 && pool.queued.load(std::memory_order_relaxed) < pool.workers;
}

void ShareTask(WorkerPool& pool, std::function<void()> task) {
  std::lock_guard<std::mutex> held(pool.lock);
  pool.tasks.push_back(std::move(task));
  pool.queued.store(int(pool.tasks.size()), std::memory_order_relaxed);
  pool.taskReady.notify_one();
}

void WorkUntilDone(WorkerPool& pool) {
  std::unique_lock<std::mutex> held(pool.lock);
  for (;;) {
    if (MayTakeTask(pool)) {
      RunTask(pool, held);
      continue;
    }
    if (pool.tasks.empty() && pool.busy == 0 && !TurnsPending(pool)) break;
    pool.idle.fetch_add(1, std::memory_order_relaxed);
    pool.taskReady.wait(held);
    pool.idle.fetch_sub(1, std::memory_order_relaxed);
  }
  if (pool.failure) {
    std::exception_ptr failure = pool.failure;
    pool.failure = nullptr;
    std::rethrow_exception(failure);
  }
}

bool PoolHasFailed(const WorkerPool& pool) { return pool.failed.load(std::memory_order_relaxed); }

void StopWorkerPool(WorkerPool& pool) {
  {
    std::lock_guard<std::mutex> held(pool.lock);
    pool.closing = true;
    pool.taskReady.notify_all();
  }
  for (std::thread& thread : pool.threads) thread.join();
  pool.threads.clear();
  pool.tasks.clear();
  pool.queued.store(0);
  pool.workers = 1;
  pool.closing = false;
}

int TurnsAskedFor(WorkerPool& pool) {
  std::lock_guard<std::mutex> held(pool.lock);
  return int(pool.nextTicket - pool.served);
}

bool RunWhileOthersWait(WorkerPool& pool, const std::function<void()>& alone) {
  std::unique_lock<std::mutex> held(pool.lock);
  if (pool.workers <= 1 || pool.busy == 0) return false;
  const std::uint64_t ticket = pool.nextTicket++;
  // Stopped now: that may be what an earlier ticket waits for.
  if (--pool.busy == 0) pool.changed.notify_all();
  pool.changed.wait(held, [&pool, ticket] { return pool.served == ticket && pool.busy == 0; });
  // Busy again, and the ticket still not served: the later tickets and the
  // queue stay held until the turn is over.
  ++pool.busy;
  held.unlock();
  std::exception_ptr failure;
  try {
    alone();
  } catch (...) {
    failure = std::current_exception();
  }
  held.lock();
  ++pool.served;
  // The next ticket's turn comes once this worker stops again.
  if (!TurnsPending(pool) && !pool.tasks.empty()) pool.taskReady.notify_all();
  if (failure) std::rethrow_exception(failure);
  return true;
}
