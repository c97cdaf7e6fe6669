#include "walk/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `condition` at most a few seconds; false when it never came.
// Every wait of these tests is bounded, so that a faulty pool fails them
// instead of hanging them.
bool WaitFor(const std::function<bool()>& condition) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Widens the window in which a faulty pool would go wrong; what is checked
// after it holds however long it lasts.
void Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Problems a task met, told once the pool has ended: a failed expectation
// inside a task would land on a pool thread.
struct Problems {
  std::mutex lock;
  std::vector<std::string> list;
  void Add(const std::string& problem) {
    std::lock_guard<std::mutex> held(lock);
    list.push_back(problem);
  }
};

// A pool started for one test and stopped at its end, whatever happens.
class WorkerPoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    StopWorkerPool(pool);
    EXPECT_TRUE(problems.list.empty()) << problems.list.front();
  }
  // Runs `count` tasks that all wait until every one of them has started:
  // with as many tasks as workers, each worker holds exactly one of them, the
  // calling thread included. `work` gets the task's number once all started.
  void RunOnEveryWorker(int count, const std::function<void(int)>& work) {
    auto started = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < count; ++i)
      ShareTask(pool, [this, i, count, started, work]() {
        ++*started;
        if (!WaitFor([&] { return *started == count; })) problems.Add("the workers never all started");
        work(i);
      });
  }
  Problems problems;
  std::shared_ptr<WorkerPool> ownPool = NewWorkerPool();
  WorkerPool& pool = *ownPool;
};

// Tasks that share more tasks, `fanOut` each, `depth` levels down; each one
// counts its own runs.
void ShareTree(WorkerPool& pool, std::vector<std::atomic<int>>& runs, int index, int depth, int fanOut) {
  ++runs[std::size_t(index)];
  if (depth == 0) return;
  for (int i = 1; i <= fanOut; ++i) {
    const int child = index * fanOut + i;
    ShareTask(pool, [&pool, &runs, child, depth, fanOut]() { ShareTree(pool, runs, child, depth - 1, fanOut); });
  }
}

}  // namespace

TEST_F(WorkerPoolTest, EveryTaskRunsOnceAndTheTasksItSharesToo) {
  constexpr int FanOut = 4;
  constexpr int Depth = 5;
  int total = 0;
  for (int level = 0, width = 1; level <= Depth; ++level, width *= FanOut) total += width;
  for (int workers : {1, 2, 3, 8, 16}) {
    for (int round = 0; round < 5 && !HasFailure(); ++round) {
      SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(total));
      for (auto& r : runs) r = 0;
      // Independent tasks beside the tree, shared before the work starts.
      std::vector<std::atomic<int>> loose(200);
      for (auto& r : loose) r = 0;
      StartWorkerPool(pool, workers);
      for (auto& r : loose) ShareTask(pool, [&r]() { ++r; });
      ShareTask(pool, [this, &runs]() { ShareTree(pool, runs, 0, Depth, FanOut); });
      WorkUntilDone(pool);
      StopWorkerPool(pool);
      for (int i = 0; i < total; ++i) EXPECT_EQ(runs[std::size_t(i)], 1) << "tree task " << i;
      for (std::size_t i = 0; i < loose.size(); ++i) EXPECT_EQ(loose[i], 1) << "loose task " << i;
    }
  }
}

TEST_F(WorkerPoolTest, WorkUntilDoneWaitsForATaskStillRunningElsewhere) {
  // A task on a pool thread, while the calling thread has nothing left to
  // take, shares one more once the caller idles: the caller must stay for it.
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> handedOver{false};
    std::atomic<bool> lateRan{false};
    std::atomic<bool> lastEnded{false};
    StartWorkerPool(pool, 2);
    std::function<void()> hop;
    hop = [&]() {
      if (std::this_thread::get_id() == caller) {
        // Hands itself to the pool's thread and waits until it has it.
        ShareTask(pool, hop);
        if (!WaitFor([&] { return handedOver.load(); })) problems.Add("the pool's thread never took the task");
        return;
      }
      handedOver = true;
      // Nothing is queued now: the caller is idle, and must not leave.
      if (!WaitFor([&] { return PoolWantsWork(pool); })) problems.Add("the caller never went idle");
      Linger();
      ShareTask(pool, [&]() { lateRan = true; });
      Linger();
      lastEnded = true;
    };
    ShareTask(pool, hop);
    WorkUntilDone(pool);
    EXPECT_TRUE(handedOver);
    EXPECT_TRUE(lastEnded) << "WorkUntilDone returned while a task was running";
    EXPECT_TRUE(lateRan) << "WorkUntilDone returned with a task queued";
    StopWorkerPool(pool);
  }
}

TEST_F(WorkerPoolTest, AFailureComesOutOfWorkUntilDoneOnceTheOthersStopped) {
  struct Case {
    const char* name;
    bool onCaller;  // the failing task runs on the calling thread, else on a pool thread
  };
  const Case cases[] = {{"on the calling thread", true}, {"on a pool thread", false}};
  constexpr int Workers = 4;
  for (const Case& c : cases) {
    for (int round = 0; round < 5 && !HasFailure(); ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      const std::thread::id caller = std::this_thread::get_id();
      std::atomic<bool> thrown{false};
      std::atomic<int> stillRunning{Workers - 1};
      std::atomic<int> sawFailure{0};
      StartWorkerPool(pool, Workers);
      EXPECT_FALSE(PoolHasFailed(pool));
      RunOnEveryWorker(Workers, [&](int) {
        const bool mine = std::this_thread::get_id() == caller;
        if (mine == c.onCaller && !thrown.exchange(true)) throw std::runtime_error("task failed");
        // The others wind up once they see the failure, a little late.
        if (WaitFor([&] { return PoolHasFailed(pool); })) ++sawFailure;
        Linger();
        --stillRunning;
      });
      try {
        WorkUntilDone(pool);
        ADD_FAILURE() << "no failure came out";
      } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()), "task failed");
        EXPECT_EQ(stillRunning, 0) << "thrown again while other tasks still ran";
      }
      EXPECT_EQ(sawFailure, Workers - 1);
      EXPECT_TRUE(PoolHasFailed(pool));
      StopWorkerPool(pool);
      // Started again, the pool has forgotten the failure and works.
      StartWorkerPool(pool, Workers);
      EXPECT_FALSE(PoolHasFailed(pool));
      std::atomic<int> ran{0};
      for (int i = 0; i < 20; ++i) ShareTask(pool, [&]() { ++ran; });
      EXPECT_NO_THROW(WorkUntilDone(pool));
      EXPECT_EQ(ran, 20);
      StopWorkerPool(pool);
    }
  }
}

TEST_F(WorkerPoolTest, OneWorkerIsTheCallingThreadAlone) {
  struct Case {
    int asked;
    int threadsAllowed;  // -1: as many as asked for
  };
  // One asked for, none or fewer than none; or many, with no thread to be had.
  const Case cases[] = {{1, -1}, {0, -1}, {-3, -1}, {2, 0}, {30, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " workers asked for, " + std::to_string(c.threadsAllowed) +
                 " threads allowed");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    std::atomic<int> wanted{0};
    std::atomic<int> turns{0};
    std::atomic<int> ran{0};
    RefuseThreadsAfterForTest(pool, c.threadsAllowed);
    EXPECT_EQ(StartWorkerPool(pool, c.asked), 1);
    RefuseThreadsAfterForTest(pool, -1);
    EXPECT_FALSE(PoolWantsWork(pool));
    std::function<void(int)> task = [&](int depth) {
      ++ran;
      if (std::this_thread::get_id() != caller) ++elsewhere;
      if (PoolWantsWork(pool) || PoolTakesBacklog(pool)) ++wanted;
      if (RunWhileOthersWait(pool, [&]() { ++turns; })) ++turns;
      if (depth > 0)
        for (int i = 0; i < 3; ++i) ShareTask(pool, [&task, depth]() { task(depth - 1); });
      if (depth == 4) Linger();  // time enough for a thread there should not be to take one
      if (PoolWantsWork(pool) || PoolTakesBacklog(pool)) ++wanted;
    };
    ShareTask(pool, [&]() { task(4); });
    WorkUntilDone(pool);
    EXPECT_EQ(ran, 1 + 3 + 9 + 27 + 81);
    EXPECT_EQ(elsewhere, 0) << "a task ran on a thread of its own";
    EXPECT_EQ(wanted, 0) << "nobody else is there to want work";
    EXPECT_EQ(turns, 0) << "a turn alone given to the only worker";
    EXPECT_FALSE(PoolWantsWork(pool));
    StopWorkerPool(pool);
  }
}

TEST_F(WorkerPoolTest, ThreadsThatCannotStartLeaveThePoolToThoseThatDid) {
  struct Case {
    int asked;
    int threadsAllowed;
    int workers;  // what the pool then works with
  };
  const Case cases[] = {{8, 3, 4}, {8, 1, 2}, {3, 1, 2}, {4, 9, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " workers asked for, " + std::to_string(c.threadsAllowed) +
                 " threads allowed");
    RefuseThreadsAfterForTest(pool, c.threadsAllowed);
    EXPECT_EQ(StartWorkerPool(pool, c.asked), c.workers);
    RefuseThreadsAfterForTest(pool, -1);
    // As many tasks as the pool has workers, each waiting for all: they run
    // at once, each on a thread of its own. While they do, the queue takes a
    // backlog of one task per worker there is.
    std::mutex lock;
    std::vector<std::thread::id> where;
    std::atomic<bool> counted{false};
    std::atomic<int> backlog{0};
    RunOnEveryWorker(c.workers, [&](int i) {
      {
        std::lock_guard<std::mutex> held(lock);
        where.push_back(std::this_thread::get_id());
      }
      if (i != 0) {
        if (!WaitFor([&] { return counted.load(); })) problems.Add("the backlog was never counted");
        return;
      }
      while (PoolTakesBacklog(pool) && backlog < 100) {
        ++backlog;
        ShareTask(pool, []() {});
      }
      counted = true;
    });
    WorkUntilDone(pool);
    std::sort(where.begin(), where.end());
    EXPECT_EQ(std::unique(where.begin(), where.end()) - where.begin(), c.workers);
    EXPECT_EQ(backlog, c.workers);
    // A turn alone still comes, the others being idle.
    std::atomic<int> turns{0};
    ShareTask(pool, [&]() { RunWhileOthersWait(pool, [&]() { ++turns; }); });
    WorkUntilDone(pool);
    EXPECT_EQ(turns, 1);
    StopWorkerPool(pool);
  }
}

// With every worker busy, work waits in the queue up to one task per worker:
// the one who found it goes on, and nobody is left without work next.
TEST_F(WorkerPoolTest, TheQueueTakesABacklogOfOneTaskPerWorker) {
  StartWorkerPool(pool, 4);
  std::atomic<bool> counted{false};
  std::atomic<int> backlog{0};
  std::atomic<int> ran{0};
  RunOnEveryWorker(4, [&](int i) {
    if (i != 0) {
      if (!WaitFor([&] { return counted.load(); })) problems.Add("the backlog was never counted");
      return;
    }
    while (PoolTakesBacklog(pool) && backlog < 100) {
      ++backlog;
      ShareTask(pool, [&]() { ++ran; });
    }
    counted = true;
  });
  WorkUntilDone(pool);
  EXPECT_EQ(backlog, 4);
  EXPECT_EQ(ran, 4);
  StopWorkerPool(pool);
  EXPECT_FALSE(PoolTakesBacklog(pool)) << "a stopped pool has no worker to wait for";
}

TEST_F(WorkerPoolTest, ATurnAloneIsRefusedToOneWorkerAndTakenAtOnceWhenNobodyElseWorks) {
  int outside = 0;
  EXPECT_FALSE(RunWhileOthersWait(pool, [&]() { ++outside; })) << "outside any task";
  EXPECT_EQ(outside, 0);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::atomic<int> answers{0};
    std::atomic<int> turns{0};
    std::atomic<int> ran{0};
    StartWorkerPool(pool, workers);
    // The only task at work: the others, if any, are idle.
    ShareTask(pool, [&]() {
      if (RunWhileOthersWait(pool, [&]() { ++turns; })) ++answers;
      ShareTask(pool, [&]() { ++ran; });
    });
    WorkUntilDone(pool);
    EXPECT_EQ(answers, workers > 1 ? 1 : 0);
    EXPECT_EQ(turns, answers.load()) << "the turn runs exactly when it is granted";
    EXPECT_EQ(ran, 1);
    StopWorkerPool(pool);
  }
}

TEST_F(WorkerPoolTest, ATurnWaitsUntilTheOthersAreIdleAndHoldsTheQueue) {
  // Every worker holds a task: one queues another and asks for a turn, the
  // others keep theirs a while and end one after another. A worker they free
  // must not take the queued task while the wait lasts.
  constexpr int Workers = 4;
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> aboutToWait{false};
    std::atomic<bool> granted{false};
    std::atomic<int> holdersEnded{0};
    std::atomic<int> endedWhenTurnCame{-1};
    std::atomic<int> endedWhenQueuedRan{-1};
    StartWorkerPool(pool, Workers);
    RunOnEveryWorker(Workers, [&](int i) {
      if (i == 0) {
        ShareTask(pool, [&]() { endedWhenQueuedRan = holdersEnded.load(); });
        aboutToWait = true;
        granted = RunWhileOthersWait(pool, [&]() { endedWhenTurnCame = holdersEnded.load(); });
        return;
      }
      if (!WaitFor([&] { return aboutToWait.load(); })) problems.Add("the waiter never came");
      // Long enough for the waiter to be in its wait; then the holders end in turn.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 40 * i));
      ++holdersEnded;
    });
    WorkUntilDone(pool);
    EXPECT_TRUE(granted);
    EXPECT_EQ(endedWhenTurnCame, Workers - 1) << "the turn came while others still held their descriptors";
    EXPECT_EQ(endedWhenQueuedRan, Workers - 1) << "a task was handed out during the wait, or never";
    StopWorkerPool(pool);
  }
}

TEST_F(WorkerPoolTest, TurnsComeOneAtATimeEachWhileNoOtherWorkerIsAtWork) {
  // Every worker works, queues more work, asks for a turn, and works again
  // after it: a turn must find nobody else at work, neither before its own,
  // nor after another's, nor on what was queued.
  constexpr int Workers = 6;
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> atWork{0};
    std::atomic<int> inTurn{0};
    std::atomic<int> turns{0};
    StartWorkerPool(pool, Workers);
    RunOnEveryWorker(Workers, [&](int i) {
      const auto work = [&](int milliseconds) {
        ++atWork;
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        --atWork;
      };
      work(5 + 10 * i);
      ShareTask(pool, [work]() { work(10); });
      const bool granted = RunWhileOthersWait(pool, [&]() {
        if (++inTurn != 1) problems.Add("two turns at once");
        if (atWork.load() != 0) problems.Add("a turn while another worker was at work");
        Linger();
        --inTurn;
        ++turns;
      });
      if (!granted) problems.Add("a turn refused with others in the pool");
      work(20);
    });
    WorkUntilDone(pool);
    EXPECT_EQ(turns, Workers);
    StopWorkerPool(pool);
  }
}

TEST_F(WorkerPoolTest, TurnsAreServedInTheOrderTheyWereAsked) {
  // Worker 0 keeps working until the three others have asked for a turn, one
  // after another, then asks too; the first one served asks again at once
  // after its turn. Neither the one who asked last nor the one who asks again
  // goes ahead of those already waiting.
  constexpr int Workers = 4;
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::mutex lock;
    std::vector<int> order;
    StartWorkerPool(pool, Workers);
    RunOnEveryWorker(Workers, [&](int i) {
      const auto askTurn = [&]() {
        const bool granted = RunWhileOthersWait(pool, [&]() {
          std::lock_guard<std::mutex> held(lock);
          order.push_back(i);
        });
        if (!granted) problems.Add("a turn refused with others in the pool");
      };
      // Worker i asks once the i - 1 before it have, and worker 0 last.
      const int before = i == 0 ? Workers - 1 : i - 1;
      if (!WaitFor([this, before] { return TurnsAskedFor(pool) == before; })) problems.Add("the turns were never asked for");
      askTurn();
      if (i == 1) askTurn();
    });
    WorkUntilDone(pool);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0, 1}));
    EXPECT_EQ(TurnsAskedFor(pool), 0);
    StopWorkerPool(pool);
  }
}
