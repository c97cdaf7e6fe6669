#include "walk/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace {

// One worker's tasks: it queues there what it hands on, and any worker out
// of work takes from the others'. Each queue has its own lock, held only to
// push or pop, so that a worker preempted while holding one holds up one
// queue, not the pool.
struct alignas(64) WorkerQueue {
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
};

// Where one idle worker sleeps: woken by name, by whoever has work for it,
// so that no two wakers meet on one condition.
struct alignas(64) Parking {
  std::mutex lock;
  std::condition_variable woken;
  bool called = false;
};

}  // namespace

struct WorkerPool {
  // One of each per worker asked for; made before any thread starts and
  // kept until the next start, so that threads read the lists without a lock.
  std::vector<std::unique_ptr<WorkerQueue>> queues;
  std::vector<std::unique_ptr<Parking>> parkings;
  std::vector<std::thread> threads;
  int workers = 1;
  alignas(64) std::atomic<int> queued{0};  // tasks in all queues
  alignas(64) std::atomic<int> unfinished{0};  // tasks queued or running
  alignas(64) std::atomic<int> busy{0};  // workers at a task, not waiting for their turn
  // The workers asleep for want of a task; read without the lock by
  // PoolWantsWork and ShareTask, which may be a moment late.
  alignas(64) std::atomic<int> idle{0};
  std::mutex sleepLock;
  std::vector<int> asleep;  // under sleepLock
  std::atomic<bool> closing{false};
  std::atomic<bool> failed{false};
  // Turns are served in the order they were asked for: each asker takes the
  // next ticket and waits for `served` to reach it. While any ticket is not
  // served yet, no task is taken.
  std::mutex turnLock;
  std::condition_variable changed;  // a worker stopped, or a turn ended: for those asking for one
  std::uint64_t nextTicket = 0;  // under turnLock, as `served` and `failure`
  std::uint64_t served = 0;
  std::atomic<bool> turnsPending{false};
  std::exception_ptr failure;
  int threadsAllowed = -1;  // set by tests only
};

namespace {

// Where the calling thread works: a thread the pool started knows its own
// place in it; any other thread is worker 0 of every pool.
struct WorkerPlace {
  const WorkerPool* pool = nullptr;
  int index = 0;
};
thread_local WorkerPlace Place;
// The pool whose task the calling thread runs now, if any.
thread_local const WorkerPool* AtTaskOf = nullptr;

int OwnIndex(const WorkerPool& pool) { return Place.pool == &pool ? Place.index : 0; }

// Address space kept free while the threads start, where the system limits
// it: each thread takes its stack, and may later take a heap of its own (the
// C library of Linux reserves 64 MiB a thread); the walk keeps room for its
// own memory beside them.
constexpr std::size_t RoomForTheWalk = std::size_t(128) << 20;
constexpr std::size_t RoomPerThread = std::size_t(64) << 20;

bool MayTakeTask(const WorkerPool& pool) { return pool.queued.load() > 0 && !pool.turnsPending.load(); }

bool PopFrom(WorkerPool& pool, WorkerQueue& queue, std::function<void()>& task) {
  std::lock_guard<std::mutex> held(queue.lock);
  if (queue.tasks.empty()) return false;
  task = std::move(queue.tasks.front());
  queue.tasks.pop_front();
  pool.queued.fetch_sub(1);
  return true;
}

// The oldest task of its own queue, else of the next queue that has one.
bool TakeTask(WorkerPool& pool, std::function<void()>& task) {
  const std::size_t count = pool.queues.size();
  for (std::size_t k = 0; k < count && pool.queued.load() > 0; ++k)
    if (PopFrom(pool, *pool.queues[(std::size_t(OwnIndex(pool)) + k) % count], task)) return true;
  return false;
}

void Call(WorkerPool& pool, int worker) {
  Parking& parking = *pool.parkings[std::size_t(worker)];
  {
    std::lock_guard<std::mutex> held(parking.lock);
    parking.called = true;
  }
  parking.woken.notify_one();
}

// Wakes one sleeping worker, if any.
void WakeOne(WorkerPool& pool) {
  int worker = -1;
  {
    std::lock_guard<std::mutex> held(pool.sleepLock);
    if (pool.asleep.empty()) return;
    worker = pool.asleep.back();
    pool.asleep.pop_back();
    pool.idle.fetch_sub(1);
  }
  Call(pool, worker);
}

void WakeAll(WorkerPool& pool) {
  std::vector<int> sleepers;
  {
    std::lock_guard<std::mutex> held(pool.sleepLock);
    sleepers.swap(pool.asleep);
    pool.idle.store(0);
  }
  for (const int worker : sleepers) Call(pool, worker);
}

// Sleeps until woken, unless `ready` holds already; whoever makes it hold
// after the look wakes a sleeper (ShareTask, the last task's end, a turn's end).
template <class Ready>
void SleepUnless(WorkerPool& pool, Ready ready) {
  const int own = OwnIndex(pool);
  Parking& parking = *pool.parkings[std::size_t(own)];
  {
    std::lock_guard<std::mutex> held(pool.sleepLock);
    pool.idle.fetch_add(1);
    if (ready()) {
      pool.idle.fetch_sub(1);
      return;
    }
    pool.asleep.push_back(own);
  }
  std::unique_lock<std::mutex> held(parking.lock);
  parking.woken.wait(held, [&parking] { return parking.called; });
  parking.called = false;
}

// Stopped at a task: the turn asked for may be waiting for that.
void LeaveBusy(WorkerPool& pool) {
  if (pool.busy.fetch_sub(1) == 1 && pool.turnsPending.load()) {
    std::lock_guard<std::mutex> held(pool.turnLock);
    pool.changed.notify_all();
  }
}

void KeepFailure(WorkerPool& pool) {
  std::lock_guard<std::mutex> held(pool.turnLock);
  if (!pool.failure) pool.failure = std::current_exception();
  pool.failed.store(true);
}

// Takes and runs one task, an exception kept for WorkUntilDone; false when
// none may be taken now. Busy before looking, so that a turn asked for
// meanwhile either sees it and waits, or is seen.
bool RunOneTask(WorkerPool& pool) {
  pool.busy.fetch_add(1);
  std::function<void()> task;
  if (pool.turnsPending.load() || !TakeTask(pool, task)) {
    LeaveBusy(pool);
    return false;
  }
  const WorkerPool* const outer = AtTaskOf;
  AtTaskOf = &pool;
  try {
    task();
  } catch (...) {
    KeepFailure(pool);
  }
  AtTaskOf = outer;
  task = nullptr;  // let go of before the task counts as done: what it held may be folders to close
  LeaveBusy(pool);
  if (pool.unfinished.fetch_sub(1) == 1) WakeAll(pool);  // the caller of WorkUntilDone may be asleep
  return true;
}

// The loop of a thread the pool started: a task whenever one is there.
void WorkerLoop(WorkerPool& pool, int index) {
  Place = WorkerPlace{&pool, index};
  while (!pool.closing.load()) {
    if (RunOneTask(pool)) continue;
    SleepUnless(pool, [&pool] { return pool.closing.load() || MayTakeTask(pool); });
  }
}

// One more thread, or false where the system cannot start it (no memory
// for its stack, the process limit reached).
bool StartOneThread(WorkerPool& pool) {
  try {
    if (pool.threadsAllowed >= 0 && int(pool.threads.size()) >= pool.threadsAllowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    pool.threads.emplace_back(WorkerLoop, std::ref(pool), int(pool.threads.size()) + 1);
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

// The queues and parkings of `count` workers, before any thread starts.
void MakeWorkerPlaces(WorkerPool& pool, int count) {
  pool.queues.clear();
  pool.parkings.clear();
  pool.asleep.clear();
  pool.asleep.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    pool.queues.push_back(std::make_unique<WorkerQueue>());
    pool.parkings.push_back(std::make_unique<Parking>());
  }
}

}  // namespace

std::shared_ptr<WorkerPool> NewWorkerPool() { return std::make_shared<WorkerPool>(); }

int StartWorkerPool(WorkerPool& pool, int workers) {
  pool.closing.store(false);
  pool.failure = nullptr;
  pool.failed.store(false);
  pool.nextTicket = pool.served = 0;
  pool.turnsPending.store(false);
  int asked = workers < 1 ? 1 : workers;
  try {
    MakeWorkerPlaces(pool, asked);
  } catch (const std::bad_alloc&) {
    asked = 1;
    MakeWorkerPlaces(pool, 1);
  }
  const int started = asked > 1 ? StartThreads(pool, asked) : 1;
  // Read by tasks only, which come later through a queue's lock.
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
  if (pool.queues.empty()) MakeWorkerPlaces(pool, 1);
  WorkerQueue& queue = *pool.queues[std::size_t(OwnIndex(pool)) % pool.queues.size()];
  pool.unfinished.fetch_add(1);
  {
    std::lock_guard<std::mutex> held(queue.lock);
    queue.tasks.push_back(std::move(task));
    pool.queued.fetch_add(1);
  }
  // Whoever is free first takes it: the one woken here, or a worker done
  // with its task; nobody waits for this one to be scheduled.
  if (pool.idle.load() > 0) WakeOne(pool);
}

void WorkUntilDone(WorkerPool& pool) {
  const auto allDone = [&pool] { return pool.unfinished.load() == 0 && !pool.turnsPending.load(); };
  for (;;) {
    if (RunOneTask(pool)) continue;
    if (allDone()) break;
    SleepUnless(pool, [&pool, &allDone] { return MayTakeTask(pool) || allDone(); });
  }
  std::lock_guard<std::mutex> held(pool.turnLock);
  if (pool.failure) {
    std::exception_ptr failure = pool.failure;
    pool.failure = nullptr;
    std::rethrow_exception(failure);
  }
}

bool PoolHasFailed(const WorkerPool& pool) { return pool.failed.load(std::memory_order_relaxed); }

void StopWorkerPool(WorkerPool& pool) {
  pool.closing.store(true);
  if (!pool.parkings.empty()) WakeAll(pool);
  for (std::thread& thread : pool.threads) thread.join();
  pool.threads.clear();
  for (auto& queue : pool.queues) queue->tasks.clear();
  pool.queued.store(0);
  pool.unfinished.store(0);
  pool.workers = 1;
  pool.closing.store(false);
}

int TurnsAskedFor(WorkerPool& pool) {
  std::lock_guard<std::mutex> held(pool.turnLock);
  return int(pool.nextTicket - pool.served);
}

std::uint64_t TurnsServed(WorkerPool& pool) {
  std::lock_guard<std::mutex> held(pool.turnLock);
  return pool.served;
}

bool RunWhileOthersWait(WorkerPool& pool, const std::function<void()>& alone) {
  if (pool.workers <= 1 || AtTaskOf != &pool) return false;
  std::unique_lock<std::mutex> held(pool.turnLock);
  const std::uint64_t ticket = pool.nextTicket++;
  pool.turnsPending.store(true);
  // Stopped now: that may be what an earlier ticket waits for.
  if (pool.busy.fetch_sub(1) == 1) pool.changed.notify_all();
  pool.changed.wait(held, [&pool, ticket] { return pool.served == ticket && pool.busy.load() == 0; });
  // Busy again, and the ticket still not served: the later tickets and the
  // queues stay held until the turn is over.
  pool.busy.fetch_add(1);
  held.unlock();
  std::exception_ptr failure;
  try {
    alone();
  } catch (...) {
    failure = std::current_exception();
  }
  held.lock();
  ++pool.served;
  const bool lastTurn = pool.served == pool.nextTicket;
  if (lastTurn) pool.turnsPending.store(false);
  // The next ticket's turn comes once this worker stops again.
  held.unlock();
  if (lastTurn) WakeAll(pool);
  if (failure) std::rethrow_exception(failure);
  return true;
}
