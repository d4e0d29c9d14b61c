// Active sources, which push frame lists from a thread of their own, and KSL3Pipeline,
// which joins such a source, optional stages and a connected sink and source into one
// passive source: the consumer starts it and pulls lists with deadlines while the
// source thread (and one thread per stage) runs ahead.
//
// Stopping: KSL3Pipeline::Finish first finishes its output, which refuses further
// lists and releases a source thread waiting for room in the full queue, then stops and
// joins the source thread. The consumer that calls Finish takes no more lists, so
// joining first would wait for ever on a producer blocked in Receive.
#pragma once

#include <list>

#include "Play/data/KSL3DataPipe.h"
#include "Play/data/KSL3PipelineQueues.h"
#include "objects/KSCommand.h"
#include "objects/KSObject.h"
#include "objects/KSThread.h"

namespace kestrel {

class AKSL3ActiveDataSource : public virtual KSObject {
 public:
  AKSL3ActiveDataSource() = default;
  ~AKSL3ActiveDataSource() override;

  virtual void SetReceiver(Ptr<IKSL3PassiveDataSink> receiver);
  // Queues a command for the source's own thread (any thread may call it).
  virtual void Schedule(Ptr<Command0> command);
  // The oldest scheduled command, or null at once when there is none.
  virtual Ptr<Command0> GetNextScheduledCommand_NonBlocking();
  virtual void Stop();

  Ptr<IKSL3PassiveDataSink> GetReceiver() const { return fReceiver; }

 private:
  Ptr<IKSL3PassiveDataSink> fReceiver;
  KSFifoQueueNonblocking<Ptr<Command0>> fScheduledCommands;
};

// Owners call Stop before letting go: the destructor does not stop the thread.
class AKSL3ActiveDataSourceWithThread : public AKSL3ActiveDataSource, public KSStoppableThread {
 public:
  // Stores the receiver and starts the thread.
  void SetReceiver(Ptr<IKSL3PassiveDataSink> receiver) override;
  // Requests the stop, joins the thread, releases the receiver.
  void Stop() override;
};

// Turns a passive source into an active one: its thread pulls lists with 100 ms
// deadlines (so a stop request is noticed within about that) and pushes them on.
class KSL3ActiveDataSourceWithThread_OnTopOf_PassiveDataSource
    : public AKSL3ActiveDataSourceWithThread {
 public:
  explicit KSL3ActiveDataSourceWithThread_OnTopOf_PassiveDataSource(
      const Ptr<IKSL3PassiveDataSource>& source)
      : fSource(source) {}
  void ThreadFunction() override;

 private:
  Ptr<IKSL3PassiveDataSource> fSource;
};

// A processing stage: receives the lists of the part before it, pushes to the next.
class AKSL3PipelineStage : public IKSL3PassiveDataSink, public AKSL3ActiveDataSource {};

class KSL3Pipeline : public IKSL3PassiveDataSource {
 public:
  KSL3Pipeline() = default;
  ~KSL3Pipeline() override = default;

  void ConnectToDataSource(const Ptr<AKSL3ActiveDataSourceWithThread>& source);
  void ConnectToDataSource(const Ptr<IKSL3PassiveDataSource>& source);
  void AddStage(const Ptr<AKSL3PipelineStage>& stage);

  // Without a data source Start does nothing and Get answers kNoData.
  void Start() override;
  Ptr<KSL3Framelist> Get(const Time& deadline, EGetState& state) override;
  // Safe to call again, and on a pipeline that never had a source.
  void Finish() override;

 protected:
  Ptr<AKSL3ActiveDataSourceWithThread> GetDataSource() const { return fDataSource; }

 private:
  Ptr<AKSL3ActiveDataSourceWithThread> fDataSource;
  Ptr<IKSL3PassiveDataSource> fOutput;
  std::list<Ptr<AKSL3PipelineStage>> fStages;
};

}  // namespace kestrel
