/*
 * Runs queued jobs on a fixed set of threads. Start gives each worker a counted pointer to the
 * pool, and the worker pulls jobs through GetNextJob until the queue is closed and empty. Close
 * must come before WaitUntilAllJobsFinished, since an open queue keeps idle workers waiting for
 * more.
 */
#include "objects/KSJobProcessor.h"

namespace kestrel {

void KSJobProcessor_Thread::ThreadFunction() {
  // Once the loop ends the worker no longer refers to the pool; meanwhile this local
  // pointer keeps a heap-allocated pool alive.
  Ptr<KSJobProcessor> pool = std::move(fPool);
  if (!pool) return;
  for (;;) {
    bool got = false;
    Ptr<Command0> job = pool->GetNextJob(got);
    if (!got) break;
    if (job) job->Do();
  }
}

KSJobProcessor_FixedThreadCount::~KSJobProcessor_FixedThreadCount() { fWorkers.clear(); }

void KSJobProcessor_FixedThreadCount::SetThreadCount(unsigned threadCount) {
  if (fStarted.load(std::memory_order_acquire)) return;
  // The old workers are replaced, not added to: a count of 2 followed by 4 leaves four workers.
  fWorkers.clear();
  fThreadCount = threadCount;
  for (unsigned i = 0; i < threadCount; ++i) fWorkers.emplace_back(new KSJobProcessor_Thread);
}

void KSJobProcessor_FixedThreadCount::Start() {
  if (fStarted.load(std::memory_order_acquire) || fThreadCount == 0) return;
  bool any = false;
  Ptr<KSJobProcessor> self(this);
  for (auto& worker : fWorkers) {
    worker->SetJobProcessor(self);
    if (worker->Start())
      any = true;
    else
      worker->SetJobProcessor(nullptr);
  }
  // Stays false when no thread could be started, so Start may be tried again.
  if (any) fStarted.store(true, std::memory_order_release);
}

bool KSJobProcessor_FixedThreadCount::WaitUntilAllJobsFinished() const {
  if (!fQueue.IsClosed()) return false;
  fQueue.WaitUntilEmpty();
  bool ok = true;
  if (fStarted.load(std::memory_order_acquire)) {
    for (const auto& worker : fWorkers)
      if (!worker->Wait()) ok = false;
  }
  return ok;
}

bool KSJobProcessor_FixedThreadCount::WaitUntilAllJobsFinished(const Time& deadline) const {
  if (!fQueue.IsClosed()) return false;
  if (!fQueue.WaitUntilEmpty(deadline)) return false;
  bool ok = true;
  if (fStarted.load(std::memory_order_acquire)) {
    // The same absolute deadline serves the queue wait and each worker, so the waits do not add
    // up.
    for (const auto& worker : fWorkers)
      if (!worker->Wait(deadline)) ok = false;
  }
  return ok;
}

}  // namespace kestrel
