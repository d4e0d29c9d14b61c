// Job processors: a FIFO queue of Command0 jobs served by worker threads. Jobs are
// taken in order but, with several workers, may finish in any order.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "base/KvAssert.h"
#include "objects/KSCommand.h"
#include "objects/KSFifoQueue.h"
#include "objects/KSObject.h"
#include "objects/KSThread.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSJobProcessor : public virtual KSObject {
 public:
  virtual void Start() = 0;
  virtual bool IsStarted() = 0;
  // False (the job is not queued) once the processor is closed.
  virtual bool Put(const Ptr<Command0>& job) = 0;
  // Refuses new jobs; queued jobs still run, then the workers end.
  virtual void Close() = 0;
  // Drops the queued jobs; running ones complete.
  virtual void CancelAllWaitingJobs() = 0;
  virtual bool IsClosed() const = 0;
  // Nothing queued any more (the last jobs taken may still be running).
  virtual bool WaitUntilNoWaitingJobs() const = 0;
  virtual bool WaitUntilNoWaitingJobs(const Time& deadline) const = 0;
  // Only on a closed processor (false at once otherwise): waits until the queue is
  // empty and joins every worker.
  virtual bool WaitUntilAllJobsFinished() const = 0;
  virtual bool WaitUntilAllJobsFinished(const Time& deadline) const = 0;
  // For the workers: the next job, waiting while the queue is open and empty; got is
  // false once it is closed and empty.
  virtual Ptr<Command0> GetNextJob(bool& got) = 0;
  ~KSJobProcessor() override = default;
};

class KSJobProcessor_Thread : public KSThread {
 public:
  KSJobProcessor_Thread() = default;
  ~KSJobProcessor_Thread() override = default;
  void ThreadFunction() override;
  // Only while the thread is not running.
  void SetJobProcessor(const Ptr<KSJobProcessor>& pool) {
    KSAssert(!IsStarted(), "a worker's job processor is set only while it is not started");
    fPool = pool;
  }

 private:
  Ptr<KSJobProcessor> fPool;
};

// A user that embeds the pool must Close it and WaitUntilAllJobsFinished before
// destroying it: running workers use the pool.
class KSJobProcessor_FixedThreadCount : public KSJobProcessor {
 public:
  KSJobProcessor_FixedThreadCount() = default;
  explicit KSJobProcessor_FixedThreadCount(unsigned threadCount) { SetThreadCount(threadCount); }
  ~KSJobProcessor_FixedThreadCount() override;

  // Only before Start; later calls change nothing.
  void SetThreadCount(unsigned threadCount);
  unsigned GetThreadCount() const { return fThreadCount; }

  void Start() override;
  bool IsStarted() override { return fStarted.load(std::memory_order_acquire); }
  bool Put(const Ptr<Command0>& job) override { return fQueue.Put(job); }
  void Close() override { fQueue.Close(); }
  void CancelAllWaitingJobs() override { fQueue.CancelAll(); }
  bool IsClosed() const override { return fQueue.IsClosed(); }
  bool WaitUntilNoWaitingJobs() const override { return fQueue.WaitUntilEmpty(); }
  bool WaitUntilNoWaitingJobs(const Time& deadline) const override {
    return fQueue.WaitUntilEmpty(deadline);
  }
  bool WaitUntilAllJobsFinished() const override;
  bool WaitUntilAllJobsFinished(const Time& deadline) const override;
  Ptr<Command0> GetNextJob(bool& got) override { return fQueue.Get(got); }

 private:
  mutable KSFifoQueue<Ptr<Command0>> fQueue;
  std::list<Ptr<KSJobProcessor_Thread>> fWorkers;
  uint32_t fThreadCount = 0;
  std::atomic<bool> fStarted{false};
};

}  // namespace kestrel
