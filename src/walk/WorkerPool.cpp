#include "walk/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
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
};
WorkerPool Pool;
thread_local int OwnIndex = 0;  // the calling thread is worker 0
thread_local bool AtTask = false;
int ThreadsAllowed = -1;  // set by tests only
// Address space kept free while the threads start, where the system limits
// it: each thread takes its stack, and may later take a heap of its own (the
// C library of Linux reserves 64 MiB a thread); the walk keeps room for its
// own memory beside them.
constexpr std::size_t RoomForTheWalk = std::size_t(128) << 20;
constexpr std::size_t RoomPerThread = std::size_t(64) << 20;

bool MayTakeTask() { return Pool.queued.load() > 0 && !Pool.turnsPending.load(); }

bool PopFrom(WorkerQueue& queue, std::function<void()>& task) {
  std::lock_guard<std::mutex> held(queue.lock);
  if (queue.tasks.empty()) return false;
  task = std::move(queue.tasks.front());
  queue.tasks.pop_front();
  Pool.queued.fetch_sub(1);
  return true;
}

// The oldest task of its own queue, else of the next queue that has one.
bool TakeTask(std::function<void()>& task) {
  const std::size_t count = Pool.queues.size();
  for (std::size_t k = 0; k < count && Pool.queued.load() > 0; ++k)
    if (PopFrom(*Pool.queues[(std::size_t(OwnIndex) + k) % count], task)) return true;
  return false;
}

void Call(int worker) {
  Parking& parking = *Pool.parkings[std::size_t(worker)];
  {
    std::lock_guard<std::mutex> held(parking.lock);
    parking.called = true;
  }
  parking.woken.notify_one();
}

// Wakes one sleeping worker, if any.
void WakeOne() {
  int worker = -1;
  {
    std::lock_guard<std::mutex> held(Pool.sleepLock);
    if (Pool.asleep.empty()) return;
    worker = Pool.asleep.back();
    Pool.asleep.pop_back();
    Pool.idle.fetch_sub(1);
  }
  Call(worker);
}

void WakeAll() {
  std::vector<int> sleepers;
  {
    std::lock_guard<std::mutex> held(Pool.sleepLock);
    sleepers.swap(Pool.asleep);
    Pool.idle.store(0);
  }
  for (const int worker : sleepers) Call(worker);
}

// Sleeps until woken, unless `ready` holds already; whoever makes it hold
// after the look wakes a sleeper (ShareTask, the last task's end, a turn's end).
template <class Ready>
void SleepUnless(Ready ready) {
  Parking& parking = *Pool.parkings[std::size_t(OwnIndex)];
  {
    std::lock_guard<std::mutex> held(Pool.sleepLock);
    Pool.idle.fetch_add(1);
    if (ready()) {
      Pool.idle.fetch_sub(1);
      return;
    }
    Pool.asleep.push_back(OwnIndex);
  }
  std::unique_lock<std::mutex> held(parking.lock);
  parking.woken.wait(held, [&parking] { return parking.called; });
  parking.called = false;
}

// Stopped at a task: the turn asked for may be waiting for that.
void LeaveBusy() {
  if (Pool.busy.fetch_sub(1) == 1 && Pool.turnsPending.load()) {
    std::lock_guard<std::mutex> held(Pool.turnLock);
    Pool.changed.notify_all();
  }
}

void KeepFailure() {
  std::lock_guard<std::mutex> held(Pool.turnLock);
  if (!Pool.failure) Pool.failure = std::current_exception();
  Pool.failed.store(true);
}

// Takes and runs one task, an exception kept for WorkUntilDone; false when
// none may be taken now. Busy before looking, so that a turn asked for
// meanwhile either sees it and waits, or is seen.
bool RunOneTask() {
  Pool.busy.fetch_add(1);
  std::function<void()> task;
  if (Pool.turnsPending.load() || !TakeTask(task)) {
    LeaveBusy();
    return false;
  }
  AtTask = true;
  try {
    task();
  } catch (...) {
    KeepFailure();
  }
  AtTask = false;
  task = nullptr;  // let go of before the task counts as done: what it held may be folders to close
  LeaveBusy();
  if (Pool.unfinished.fetch_sub(1) == 1) WakeAll();  // the caller of WorkUntilDone may be asleep
  return true;
}

// The loop of a thread the pool started: a task whenever one is there.
void WorkerLoop(int index) {
  OwnIndex = index;
  while (!Pool.closing.load()) {
    if (RunOneTask()) continue;
    SleepUnless([] { return Pool.closing.load() || MayTakeTask(); });
  }
}

// One more thread, or false where the system cannot start it (no memory
// for its stack, the process limit reached).
bool StartOneThread() {
  try {
    if (ThreadsAllowed >= 0 && int(Pool.threads.size()) >= ThreadsAllowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    Pool.threads.emplace_back(WorkerLoop, int(Pool.threads.size()) + 1);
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

// The queues and parkings of `count` workers, before any thread starts.
void MakeWorkerPlaces(int count) {
  Pool.queues.clear();
  Pool.parkings.clear();
  Pool.asleep.clear();
  Pool.asleep.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    Pool.queues.push_back(std::make_unique<WorkerQueue>());
    Pool.parkings.push_back(std::make_unique<Parking>());
  }
}

}  // namespace

int StartWorkerPool(int workers) {
  Pool.closing.store(false);
  Pool.failure = nullptr;
  Pool.failed.store(false);
  Pool.nextTicket = Pool.served = 0;
  Pool.turnsPending.store(false);
  int asked = workers < 1 ? 1 : workers;
  try {
    MakeWorkerPlaces(asked);
  } catch (const std::bad_alloc&) {
    asked = 1;
    MakeWorkerPlaces(1);
  }
  const int started = asked > 1 ? StartThreads(asked) : 1;
  // Read by tasks only, which come later through a queue's lock.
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
  if (Pool.queues.empty()) MakeWorkerPlaces(1);
  WorkerQueue& queue = *Pool.queues[std::size_t(OwnIndex) % Pool.queues.size()];
  Pool.unfinished.fetch_add(1);
  {
    std::lock_guard<std::mutex> held(queue.lock);
    queue.tasks.push_back(std::move(task));
    Pool.queued.fetch_add(1);
  }
  // Whoever is free first takes it: the one woken here, or a worker done
  // with its task; nobody waits for this one to be scheduled.
  if (Pool.idle.load() > 0) WakeOne();
}

void WorkUntilDone() {
  const auto allDone = [] { return Pool.unfinished.load() == 0 && !Pool.turnsPending.load(); };
  for (;;) {
    if (RunOneTask()) continue;
    if (allDone()) break;
    SleepUnless([&allDone] { return MayTakeTask() || allDone(); });
  }
  std::lock_guard<std::mutex> held(Pool.turnLock);
  if (Pool.failure) {
    std::exception_ptr failure = Pool.failure;
    Pool.failure = nullptr;
    std::rethrow_exception(failure);
  }
}

bool PoolHasFailed() { return Pool.failed.load(std::memory_order_relaxed); }

void StopWorkerPool() {
  Pool.closing.store(true);
  if (!Pool.parkings.empty()) WakeAll();
  for (std::thread& thread : Pool.threads) thread.join();
  Pool.threads.clear();
  for (auto& queue : Pool.queues) queue->tasks.clear();
  Pool.queued.store(0);
  Pool.unfinished.store(0);
  Pool.workers = 1;
  Pool.closing.store(false);
}

int TurnsAskedFor() {
  std::lock_guard<std::mutex> held(Pool.turnLock);
  return int(Pool.nextTicket - Pool.served);
}

bool RunWhileOthersWait(const std::function<void()>& alone) {
  if (Pool.workers <= 1 || !AtTask) return false;
  std::unique_lock<std::mutex> held(Pool.turnLock);
  const std::uint64_t ticket = Pool.nextTicket++;
  Pool.turnsPending.store(true);
  // Stopped now: that may be what an earlier ticket waits for.
  if (Pool.busy.fetch_sub(1) == 1) Pool.changed.notify_all();
  Pool.changed.wait(held, [ticket] { return Pool.served == ticket && Pool.busy.load() == 0; });
  // Busy again, and the ticket still not served: the later tickets and the
  // queues stay held until the turn is over.
  Pool.busy.fetch_add(1);
  held.unlock();
  std::exception_ptr failure;
  try {
    alone();
  } catch (...) {
    failure = std::current_exception();
  }
  held.lock();
  ++Pool.served;
  const bool lastTurn = Pool.served == Pool.nextTicket;
  if (lastTurn) Pool.turnsPending.store(false);
  // The next ticket's turn comes once this worker stops again.
  held.unlock();
  if (lastTurn) WakeAll();
  if (failure) std::rethrow_exception(failure);
  return true;
}
