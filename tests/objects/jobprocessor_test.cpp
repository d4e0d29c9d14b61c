/*
 * Exercises a job pool with a fixed number of threads and the blocking FIFO queue, mainly how they
 * close, cancel and wait. Put queues work, Start launches the workers, and Close refuses new work
 * while what is already queued still runs. To avoid depending on timing, most pool tests occupy
 * the workers with jobs that block on a gate condition: the test waits until such a job reports
 * that it has started, arranges the queue behind it, then opens the gate. Jobs write their numbers
 * to a shared, locked log, which shows what ran and in what order.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "objects/KSCondition.h"
#include "objects/KSFifoQueue.h"
#include "objects/KSJobProcessor.h"
#include "support/TestSupport.h"

using namespace kestrel;

namespace {

Time Now() { return Time(KvTimeNow()); }

// Atomic because jobs are created by the test thread but may be destroyed on a worker.
std::atomic<int> gJobsAlive{0};

// Records its number when run; optionally blocks until a gate opens.
class Job : public Command0 {
 public:
  // The log and its mutex are borrowed pointers and must outlive the job, so tests declare the Log
  // before the pool. The gate is shared through a counted pointer.
  Job(int n, std::vector<int>* log, std::mutex* logMutex, const Ptr<KSCondition>& gate = nullptr)
      : fN(n), fLog(log), fLogMutex(logMutex), fGate(gate) {
    ++gJobsAlive;
  }
  ~Job() override { --gJobsAlive; }
  // A gated job reports its start before it blocks, which lets a test wait until a worker is
  // really occupied. The number is logged only after the gate opens. A job without a gate never
  // sets fStarted, so waiting for that would not end.
  void Do() override {
    if (fGate) {
      fStarted.Set(true);
      fGate->Wait();
    }
    std::lock_guard<std::mutex> hold(*fLogMutex);
    fLog->push_back(fN);
  }
  KSCondition fStarted;

 private:
  int fN;
  std::vector<int>* fLog;
  std::mutex* fLogMutex;
  Ptr<KSCondition> fGate;
};

// Whether a thread of this process sleeps in a futex wait, as a thread blocked on a
// condition or a mutex does: the kernel's word that it has not returned and will not
// before it is woken.
bool AsleepOnAFutex(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat"), call(task + "/syscall");
  std::string text;
  std::getline(stat, text);
  // For a running thread the file holds a word instead of a number, so the extraction fails and
  // the value cannot match the futex call.
  long number = -1;
  call >> number;
  // The state letter follows the command name, which is in parentheses and may itself contain a
  // closing one, hence the search from the end.
  const size_t end = text.rfind(')');
  return end != std::string::npos && text.compare(end, 4, ") S ") == 0 && number == SYS_futex;
}

struct Log {
  std::vector<int> fRan;
  std::mutex fMutex;
  Ptr<Command0> Make(int n, const Ptr<KSCondition>& gate = nullptr) {
    return Ptr<Command0>(new Job(n, &fRan, &fMutex, gate));
  }
  // Returns a copy made under the lock, so it can be called while workers are still logging.
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> hold(fMutex);
    return fRan;
  }
};

}  // namespace

TEST(JobProcessor, CloseWithQueuedJobsRunsThemAllThenWorkersEnd) {
  Log log;
  Ptr<KSJobProcessor_FixedThreadCount> pool(new KSJobProcessor_FixedThreadCount(2));
  Ptr<KSCondition> gate(new KSCondition);
  // Both workers are held up, so all ten jobs are still queued at Close.
  Ptr<Command0> blockers[2] = {log.Make(100, gate), log.Make(101, gate)};
  pool->Put(blockers[0]);
  pool->Put(blockers[1]);
  pool->Start();
  EXPECT_TRUE(pool->IsStarted());
  // Each worker can hold one blocked job, so once both have started no worker is free to take the
  // ten that follow.
  for (auto& b : blockers) static_cast<Job*>(b.Get())->fStarted.Wait();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(pool->Put(log.Make(i)));
  pool->Close();
  EXPECT_TRUE(pool->IsClosed());
  EXPECT_FALSE(pool->Put(log.Make(99)));  // refused, never runs
  gate->Set(true);
  EXPECT_TRUE(pool->WaitUntilAllJobsFinished());
  std::vector<int> ran = log.Ran();
  EXPECT_EQ(ran.size(), 12u);
  // Two workers may finish in any order, so only the set of numbers is checked: two blockers plus
  // ten jobs.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 101}));
}

TEST(JobProcessor, OneWorkerRunsJobsInFifoOrderAndSkipsEmptyJobs) {
  Log log;
  KSJobProcessor_FixedThreadCount pool(1);  // embedded, as its users hold it
  pool.Start();
  for (int i = 0; i < 5; ++i) {
    pool.Put(log.Make(i));
    // An empty pointer after each job: the worker has to step over it and go on with the next one.
    pool.Put(Ptr<Command0>());
  }
  pool.Close();
  EXPECT_TRUE(pool.WaitUntilAllJobsFinished());
  EXPECT_EQ(log.Ran(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(JobProcessor, WithoutThreadsJobsOnlyQueue) {
  Log log;
  KSJobProcessor_FixedThreadCount pool;
  EXPECT_EQ(pool.GetThreadCount(), 0u);
  pool.Start();
  EXPECT_FALSE(pool.IsStarted());
  EXPECT_TRUE(pool.Put(log.Make(1)));
  Time start = Now();
  // The deadline is an absolute time. With no worker to take the job the wait must run to that
  // deadline and return false; the check below accepts 45000 of the 50000 so that a slightly early
  // wake-up does not fail it.
  EXPECT_FALSE(pool.WaitUntilNoWaitingJobs(start + TimeDiff(0, 50000)));
  EXPECT_GE(Now() - start, TimeDiff(0, 45000));
  EXPECT_TRUE(log.Ran().empty());
  // Someone else empties the queue.
  pool.CancelAllWaitingJobs();
  EXPECT_TRUE(pool.WaitUntilNoWaitingJobs());
}

TEST(JobProcessor, ThreadCountIsFixedOnceStarted) {
  KSJobProcessor_FixedThreadCount pool(2);
  // Before Start the count can still change, so 3 replaces the 2 from the constructor; after Start
  // the call has no effect.
  pool.SetThreadCount(3);
  EXPECT_EQ(pool.GetThreadCount(), 3u);
  pool.Start();
  pool.SetThreadCount(1);
  EXPECT_EQ(pool.GetThreadCount(), 3u);
  pool.Close();
  EXPECT_TRUE(pool.WaitUntilAllJobsFinished());
}

TEST(JobProcessor, WaitingForAllJobsBeforeCloseReturnsAtOnce) {
  Log log;
  Ptr<KSCondition> gate(new KSCondition);
  KSJobProcessor_FixedThreadCount pool(1);
  pool.Start();
  Ptr<Command0> blocker = log.Make(1, gate);
  pool.Put(blocker);
  static_cast<Job*>(blocker.Get())->fStarted.Wait();
  // While the pool is open the answer is false without waiting. If this call blocked, the test
  // would hang, since the gate is opened further down.
  EXPECT_FALSE(pool.WaitUntilAllJobsFinished());
  EXPECT_FALSE(pool.WaitUntilAllJobsFinished(Now() + TimeDiff(10, 0)));
  pool.Close();
  // The running job holds the worker past this deadline.
  EXPECT_FALSE(pool.WaitUntilAllJobsFinished(Now() + TimeDiff(0, 30000)));
  gate->Set(true);
  EXPECT_TRUE(pool.WaitUntilAllJobsFinished());
}

TEST(JobProcessor, CancelDropsQueuedJobsAndWakesWaitersWhileTheRunningJobCompletes) {
  Log log;
  Ptr<KSCondition> gate(new KSCondition);
  int aliveBefore = gJobsAlive;
  KSJobProcessor_FixedThreadCount pool(1);
  pool.Start();
  {
    // The inner scope drops the test's own reference to the blocker, so the live count later shows
    // only what the pool still holds.
    Ptr<Command0> blocker = log.Make(0, gate);
    pool.Put(blocker);
    static_cast<Job*>(blocker.Get())->fStarted.Wait();
  }
  for (int i = 1; i <= 5; ++i) pool.Put(log.Make(i));
  std::atomic<bool> waiterDone{false};
  std::atomic<pid_t> waiterTid{0};
  std::thread waiter([&] {
    // The thread publishes its kernel id because that is the name under which /proc lists it.
    waiterTid = pid_t(syscall(SYS_gettid));
    pool.WaitUntilNoWaitingJobs();
    waiterDone = true;
  });
  // The waiter has either come back or fallen asleep inside the wait.
  EXPECT_TRUE(krel_test::WaitFor([&] { return waiterDone || (waiterTid && AsleepOnAFutex(waiterTid)); }, krel_test::kQuickWait, 1));
  // The polling above ends in either case, so this check is what proves that the wait did not
  // return while five jobs were queued.
  EXPECT_FALSE(waiterDone);
  pool.CancelAllWaitingJobs();
  // Hangs if cancelling the jobs does not wake the waiter.
  waiter.join();
  EXPECT_EQ(gJobsAlive, aliveBefore + 1);  // only the running job is left
  gate->Set(true);
  pool.Close();
  EXPECT_TRUE(pool.WaitUntilAllJobsFinished());
  EXPECT_EQ(log.Ran(), std::vector<int>{0});
  // The worker must have let go of its finished job by the time the wait reports true.
  EXPECT_EQ(gJobsAlive, aliveBefore);
}

namespace {
// Lets a test see the destruction of a pool to which it no longer holds a pointer.
std::atomic<int> gPoolsAlive{0};
class CountedPool : public KSJobProcessor_FixedThreadCount {
 public:
  explicit CountedPool(unsigned n) : KSJobProcessor_FixedThreadCount(n) { ++gPoolsAlive; }
  ~CountedPool() override { --gPoolsAlive; }
};
}  // namespace

// The owner closes a heap pool and drops it while jobs are still queued: the workers
// keep it alive, run every job, and the last of them ends pool and workers.
TEST(JobProcessor, DroppedHeapPoolFinishesItsJobs) {
  Log log;
  int before = gPoolsAlive;
  {
    Ptr<CountedPool> pool(new CountedPool(3));
    pool->Start();
    for (int i = 0; i < 30; ++i)
      pool->Put(Ptr<Command0>(new Job(i, &log.fRan, &log.fMutex)));
    pool->Close();
  }
  // With the last outside pointer gone there is nothing left to wait on, so the test polls in
  // steps of one millisecond, at most 5000 times.
  for (int i = 0; i < 5000 && gPoolsAlive != before; ++i) usleep(1000);
  EXPECT_EQ(gPoolsAlive, before);
  EXPECT_EQ(log.Ran().size(), 30u);
}

TEST(FifoQueue, TakersBlockUntilItemsArriveAndEndWhenClosedAndEmpty) {
  Ptr<KSFifoQueue<int>> q(new KSFifoQueue<int>);
  // Each taker writes to its own vector only, and the vectors are read after the join, so they
  // need no lock.
  std::vector<int> taken[3];
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t)
    takers.emplace_back([&, t] {
      for (;;) {
        bool got = false;
        // Blocks until there is an item or the queue is closed and empty. The flag tells the two
        // apart, since the value 0 is itself a valid item.
        int v = q->Get(got);
        if (!got) break;
        taken[t].push_back(v);
      }
    });
  std::thread producer([&] {
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(q->Put(i));
  });
  // The producer has to finish before Close, as a closed queue refuses further items and some of
  // the 300 would be lost.
  producer.join();
  q->Close();
  EXPECT_FALSE(q->Put(1000));
  for (auto& t : takers) t.join();
  std::vector<int> all;
  for (auto& part : taken) {
    EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));  // each taker sees FIFO order
    all.insert(all.end(), part.begin(), part.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 300u);
  // After sorting, index and value agree only if every number was handed out exactly once.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(all[i], i);
  EXPECT_TRUE(q->WaitUntilEmpty());
}

TEST(FifoQueue, ClosedQueueStillHandsOutWhatItHolds) {
  KSFifoQueue<std::string> q;
  q.Put("a");
  q.Put("b");
  q.Close();
  bool got = false;
  EXPECT_EQ(q.Get(got), "a");
  EXPECT_TRUE(got);
  EXPECT_EQ(q.GetLength(), 1u);
  EXPECT_EQ(q.Get(got), "b");
  // Closed and empty, Get returns at once with a default-constructed value and clears the flag.
  EXPECT_EQ(q.Get(got), "");
  EXPECT_FALSE(got);
  // The deadline has passed by the time it is checked, yet an empty queue still counts as success.
  EXPECT_TRUE(q.WaitUntilEmpty(Now()));
}
