// The passive ends of the frame-list pipeline and the pieces that join them across
// threads. A passive source is asked for its next list (pull, with a deadline); a
// passive sink is handed lists (push). KSL3Connected_PassiveDataSink_PassiveDataSource
// joins a pushing producer thread to a pulling consumer through a queue of 32 lists;
// KSL3PassiveDataSinkProxyWithThread calls an inner sink on a thread of its own, so
// that the caller never waits for it.
#pragma once

#include <atomic>
#include <string>

#include "Play/data/KSL3Framelist.h"
#include "Play/data/KSL3PipelineQueues.h"
#include "base/KvError.h"
#include "objects/KSJobProcessor.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

struct KvL3InFile_struct;

namespace kestrel {

class IKSL3PassiveDataSource : public virtual KSObject {
 public:
  enum EGetState : int32_t {
    kGot = 0,        // a frame list is returned
    kTimeout = 1,    // nothing arrived before the deadline
    kEndOfStream = 2,
    kNoData = 3,     // nothing connected, or an entry of an unexpected kind
  };

  virtual void Start() = 0;
  virtual Ptr<KSL3Framelist> Get(const Time& deadline, EGetState& state) = 0;
  virtual void Finish() = 0;
  ~IKSL3PassiveDataSource() override = default;

  // This source as a recording input: frames are read with KvL3NextFrame and the frame
  // readers, and KvL3CloseInput finishes the source. Null (err set) on failure.
  KvL3InFile_struct* OpenAsL3Input(const std::string& name, KvError* err);
};

class IKSL3PassiveDataSink : public virtual KSObject {
 public:
  enum EReceiveState : int32_t { kRefused = 0, kAccepted = 1 };

  virtual void Setup() = 0;
  // A refusal tells the sender to stop sending.
  virtual void Receive(Ptr<KSL3Framelist> list, EReceiveState& state) = 0;
  virtual void EndOfStream() = 0;
  ~IKSL3PassiveDataSink() override = default;
};

class KSL3Connected_PassiveDataSink_PassiveDataSource : public IKSL3PassiveDataSink,
                                                        public IKSL3PassiveDataSource {
 public:
  static constexpr size_t kQueueLength = 32;

  class ISinkToSourceQueueEntry : public KSObject {
   public:
    virtual int GetType() const = 0;
  };
  class QueueEntry_FrameList : public ISinkToSourceQueueEntry {
   public:
    explicit QueueEntry_FrameList(const Ptr<KSL3Framelist>& list) : fFramelist(list) {}
    int GetType() const override { return 0; }
    Ptr<KSL3Framelist> fFramelist;
  };
  class QueueEntry_EndOfStream : public ISinkToSourceQueueEntry {
   public:
    int GetType() const override { return 1; }
  };

  KSL3Connected_PassiveDataSink_PassiveDataSource() { fQueue.SetMaxLength(kQueueLength); }
  ~KSL3Connected_PassiveDataSink_PassiveDataSource() override = default;

  // Producer side. Receive blocks while 32 lists wait; once Finish came (also while it
  // waits) it refuses.
  void Setup() override {}
  void Receive(Ptr<KSL3Framelist> list, EReceiveState& state) override;
  void EndOfStream() override;

  // Consumer side. After the end entry was taken every Get answers kEndOfStream at
  // once, until Start. Finish refuses further lists and releases a producer waiting
  // for room, so that a consumer that stops taking lists never leaves it blocked.
  void Start() override;
  Ptr<KSL3Framelist> Get(const Time& deadline, EGetState& state) override;
  void Finish() override;

  size_t GetQueueLength() const { return fQueue.GetLength(); }

 private:
  KSFifoQueueWithLengthLimit<Ptr<ISinkToSourceQueueEntry>> fQueue;
  std::atomic<bool> fFinished{false};
  std::atomic<bool> fEndSeen{false};
};

class KSL3PassiveDataSinkProxyWithThread : public IKSL3PassiveDataSink {
 public:
  explicit KSL3PassiveDataSinkProxyWithThread(const Ptr<IKSL3PassiveDataSink>& inner);
  ~KSL3PassiveDataSinkProxyWithThread() override;

  // Setup starts the worker; Receive accepts at once (accepted means queued) until the
  // inner sink has refused a list; EndOfStream is the last job and ends the worker.
  void Setup() override;
  void Receive(Ptr<KSL3Framelist> list, EReceiveState& state) override;
  void EndOfStream() override;

 private:
  friend class KSL3SinkProxyJob;
  // Held by a counted pointer rather than embedded: the worker keeps its processor
  // alive while the job that held the last reference to this proxy is released.
  Ptr<KSJobProcessor_FixedThreadCount> fJobProcessor;
  Ptr<IKSL3PassiveDataSink> fInner;
  std::atomic<bool> fInnerRefused{false};
};

}  // namespace kestrel
