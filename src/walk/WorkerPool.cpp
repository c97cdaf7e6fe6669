#include "walk/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace {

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
};
WorkerPool Pool;
int ThreadsAllowed = -1;  // set by tests only
// Address space kept free while the threads start, where the system limits
// it: each thread takes its stack, and may later take a heap of its own (the
// C library of Linux reserves 64 MiB a thread); the walk keeps room for its
// own memory beside them.
constexpr std::size_t RoomForTheWalk = std::size_t(128) << 20;
constexpr std::size_t RoomPerThread = std::size_t(64) << 20;

bool TurnsPending() { return Pool.served != Pool.nextTicket; }

bool MayTakeTask() { return !Pool.tasks.empty() && !TurnsPending(); }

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
  if (Pool.busy == 0) Pool.changed.notify_all();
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

// One more thread, or false where the system cannot start it (no memory
// for its stack, the process limit reached).
bool StartOneThread() {
  try {
    if (ThreadsAllowed >= 0 && int(Pool.threads.size()) >= ThreadsAllowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    Pool.threads.emplace_back(WorkerLoop);
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Starts the threads beside the calling one that the system lets start with
// room left for the walk: how many work, the calling thread included.
int StartThreads(int asked) {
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
    if (!StartOneThread()) break;
    ++started;
  }
  for (void* room : threadRooms) ReleaseAddressSpace(room, RoomPerThread);
  ReleaseAddressSpace(walkRoom, RoomForTheWalk);
  return started;
}

}  // namespace

int StartWorkerPool(int workers) {
  Pool.closing = false;
  Pool.failure = nullptr;
  Pool.failed.store(false);
  Pool.nextTicket = Pool.served = 0;
  const int asked = workers < 1 ? 1 : workers;
  const int started = asked > 1 ? StartThreads(asked) : 1;
  // Read by tasks only, which come later through the lock.
  Pool.workers = started;
  return started;
}

void RefuseThreadsAfterForTest(int count) { ThreadsAllowed = count; }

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
    if (Pool.tasks.empty() && Pool.busy == 0 && !TurnsPending()) break;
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

int TurnsAskedFor() {
  std::lock_guard<std::mutex> held(Pool.lock);
  return int(Pool.nextTicket - Pool.served);
}

bool RunWhileOthersWait(const std::function<void()>& alone) {
  std::unique_lock<std::mutex> held(Pool.lock);
  if (Pool.workers <= 1 || Pool.busy == 0) return false;
  const std::uint64_t ticket = Pool.nextTicket++;
  // Stopped now: that may be what an earlier ticket waits for.
  if (--Pool.busy == 0) Pool.changed.notify_all();
  Pool.changed.wait(held, [ticket] { return Pool.served == ticket && Pool.busy == 0; });
  // Busy again, and the ticket still not served: the later tickets and the
  // queue stay held until the turn is over.
  ++Pool.busy;
  held.unlock();
  std::exception_ptr failure;
  try {
    alone();
  } catch (...) {
    failure = std::current_exception();
  }
  held.lock();
  ++Pool.served;
  // The next ticket's turn comes once this worker stops again.
  if (!TurnsPending() && !Pool.tasks.empty()) Pool.taskReady.notify_all();
  if (failure) std::rethrow_exception(failure);
  return true;
}
