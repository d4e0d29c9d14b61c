/*
 * Carries frame lists from a producing thread to a consuming one in two ways. The connected pair
 * wraps each list in a queue entry that the consumer pulls out, with the end of the stream
 * travelling as an entry of its own behind the lists. The proxy instead turns each call into a job
 * for a single worker thread, which makes the same call on the inner sink. Refusals flow backwards
 * through atomic flags, so a sender learns of them on a later call.
 */
#include "Play/data/KSL3DataPipe.h"

namespace kestrel {

// ---- connected sink and source ----

void KSL3Connected_PassiveDataSink_PassiveDataSource::Receive(Ptr<KSL3Framelist> list,
                                                              EReceiveState& state) {
  if (fFinished.load(std::memory_order_acquire)) {
    state = kRefused;
    return;
  }
  Ptr<ISinkToSourceQueueEntry> entry(new QueueEntry_FrameList(list));
  // A Put that fails, as when Finish closes the queue during the wait, becomes a refusal.
  state = fQueue.Put(entry) ? kAccepted : kRefused;
}

void KSL3Connected_PassiveDataSink_PassiveDataSource::EndOfStream() {
  fQueue.Put(Ptr<ISinkToSourceQueueEntry>(new QueueEntry_EndOfStream()));
}

void KSL3Connected_PassiveDataSink_PassiveDataSource::Start() {
  // Both flags are cleared before the queue reopens, so a list of the new run never meets the old
  // run's end.
  fFinished.store(false, std::memory_order_release);
  fEndSeen.store(false, std::memory_order_release);
  fQueue.Reopen();
}

Ptr<KSL3Framelist> KSL3Connected_PassiveDataSink_PassiveDataSource::Get(const Time& deadline,
                                                                        EGetState& state) {
  // The end entry leaves the queue when taken, so without this flag the next Get would wait out
  // its deadline.
  if (fEndSeen.load(std::memory_order_acquire)) {
    state = kEndOfStream;
    return nullptr;
  }
  Ptr<ISinkToSourceQueueEntry> entry;
  if (!fQueue.Get(deadline, entry) || !entry) {
    state = kTimeout;
    return nullptr;
  }
  switch (entry->GetType()) {
    case 0:
      state = kGot;
      return static_cast<QueueEntry_FrameList*>(entry.Get())->fFramelist;
    case 1:
      fEndSeen.store(true, std::memory_order_release);
      state = kEndOfStream;
      return nullptr;
    default:
      state = kNoData;
      return nullptr;
  }
}

void KSL3Connected_PassiveDataSink_PassiveDataSource::Finish() {
  // The flag is set before the queue closes, so new calls to Receive are turned away without
  // touching the queue.
  fFinished.store(true, std::memory_order_release);
  fQueue.Close();
}

// ---- sink proxy ----

// The three jobs of the proxy; each holds the proxy, so it outlives its queued jobs.
class KSL3SinkProxyJob : public Command0 {
 public:
  enum Kind { kSetup, kSend, kEnd };
  KSL3SinkProxyJob(Kind kind, KSL3PassiveDataSinkProxyWithThread* proxy,
                   const Ptr<KSL3Framelist>& list)
      : fKind(kind), fProxy(proxy), fInner(proxy->fInner), fList(list) {}

  void Do() override {
    switch (fKind) {
      case kSetup:
        if (fInner) fInner->Setup();
        fProxy->fInnerRefused.store(false, std::memory_order_release);
        break;
      case kSend: {
        // Lists queued before a refusal was known are dropped here: if the inner sink refuses the
        // second of five, the last three never reach it, although the sender was told they were
        // accepted.
        if (fProxy->fInnerRefused.load(std::memory_order_acquire) || !fInner) break;
        IKSL3PassiveDataSink::EReceiveState state = IKSL3PassiveDataSink::kRefused;
        fInner->Receive(fList, state);
        // Lets go of the list at once instead of keeping it until the job is destroyed.
        fList = nullptr;
        if (state == IKSL3PassiveDataSink::kRefused)
          fProxy->fInnerRefused.store(true, std::memory_order_release);
        break;
      }
      case kEnd:
        // The inner sink hears of the end even after it has refused a list.
        if (fInner) fInner->EndOfStream();
        fProxy->fJobProcessor->Close();
        break;
    }
  }

 private:
  Kind fKind;
  Ptr<KSL3PassiveDataSinkProxyWithThread> fProxy;
  Ptr<IKSL3PassiveDataSink> fInner;
  Ptr<KSL3Framelist> fList;
};

KSL3PassiveDataSinkProxyWithThread::KSL3PassiveDataSinkProxyWithThread(
    const Ptr<IKSL3PassiveDataSink>& inner)
    : fJobProcessor(new KSJobProcessor_FixedThreadCount(1)), fInner(inner) {}

KSL3PassiveDataSinkProxyWithThread::~KSL3PassiveDataSinkProxyWithThread() {
  // A worker still waiting for jobs (no EndOfStream came) ends on the closed queue.
  fJobProcessor->Close();
  fInner = nullptr;
}

void KSL3PassiveDataSinkProxyWithThread::Setup() {
  fJobProcessor->Start();
  fJobProcessor->Put(new KSL3SinkProxyJob(KSL3SinkProxyJob::kSetup, this, nullptr));
  // Cleared here too, since a refusal left from an earlier run would turn lists away until the
  // worker reached the setup job.
  fInnerRefused.store(false, std::memory_order_release);
}

void KSL3PassiveDataSinkProxyWithThread::Receive(Ptr<KSL3Framelist> list, EReceiveState& state) {
  if (fInnerRefused.load(std::memory_order_acquire)) {
    state = kRefused;
    return;
  }
  fJobProcessor->Put(new KSL3SinkProxyJob(KSL3SinkProxyJob::kSend, this, list));
  state = kAccepted;
}

void KSL3PassiveDataSinkProxyWithThread::EndOfStream() {
  fJobProcessor->Put(new KSL3SinkProxyJob(KSL3SinkProxyJob::kEnd, this, nullptr));
}

}  // namespace kestrel
