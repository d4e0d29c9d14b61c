/*
 * Carries frame lists from a source running on its own thread, through optional stages, to an
 * output that the consumer pulls from. Start links the parts from the output back to the source
 * and starts the source thread last. Where the source is a passive one, that thread pulls and
 * pushes lists until it is stopped, refused or out of data, and then signals the end downstream.
 */
#include "Play/data/KSL3Pipeline.h"

namespace kestrel {

// ---- active sources ----

AKSL3ActiveDataSource::~AKSL3ActiveDataSource() {
  fScheduledCommands.TakeAll();
  fReceiver = nullptr;
}

void AKSL3ActiveDataSource::SetReceiver(Ptr<IKSL3PassiveDataSink> receiver) {
  fReceiver = receiver;
}

void AKSL3ActiveDataSource::Schedule(Ptr<Command0> command) { fScheduledCommands.Put(command); }

Ptr<Command0> AKSL3ActiveDataSource::GetNextScheduledCommand_NonBlocking() {
  Ptr<Command0> command;
  fScheduledCommands.Get(command);
  return command;
}

void AKSL3ActiveDataSource::Stop() { fReceiver = nullptr; }

void AKSL3ActiveDataSourceWithThread::SetReceiver(Ptr<IKSL3PassiveDataSink> receiver) {
  AKSL3ActiveDataSource::SetReceiver(receiver);
  // ThreadFunction may read the receiver at once and gives up without one, so it is stored first.
  KSThread::Start();
}

void AKSL3ActiveDataSourceWithThread::Stop() {
  RequestToStop();
  KSThread::Wait();
  // Released only after the join, when the thread can no longer be reading it.
  AKSL3ActiveDataSource::Stop();
}

void KSL3ActiveDataSourceWithThread_OnTopOf_PassiveDataSource::ThreadFunction() {
  Ptr<IKSL3PassiveDataSink> receiver = GetReceiver();
  if (!receiver || !fSource) return;
  fSource->Start();
  receiver->Setup();
  bool done = false;
  while (MayContinue() && !done) {
    // This start value, like kRefused below, ends the loop if the call leaves the state unset.
    IKSL3PassiveDataSource::EGetState state = IKSL3PassiveDataSource::kNoData;
    Ptr<KSL3Framelist> list =
        fSource->Get(Time::Now_10msecFastThreadSafe() + TimeDiff::Msecs(100), state);
    switch (state) {
      // Goes round to test MayContinue again.
      case IKSL3PassiveDataSource::kTimeout:
        break;
      case IKSL3PassiveDataSource::kEndOfStream:
      case IKSL3PassiveDataSource::kNoData:
        done = true;
        break;
      default: {
        IKSL3PassiveDataSink::EReceiveState received = IKSL3PassiveDataSink::kRefused;
        receiver->Receive(list, received);
        if (received != IKSL3PassiveDataSink::kAccepted) done = true;
        break;
      }
    }
  }
  // Reached after a stop request, an end of data and a refusal alike.
  receiver->EndOfStream();
  fSource->Finish();
}

// ---- the pipeline ----

void KSL3Pipeline::ConnectToDataSource(const Ptr<AKSL3ActiveDataSourceWithThread>& source) {
  fDataSource = source;
}

void KSL3Pipeline::ConnectToDataSource(const Ptr<IKSL3PassiveDataSource>& source) {
  // The wrapper's thread starts and finishes the passive source, so the caller need do neither.
  fDataSource = new KSL3ActiveDataSourceWithThread_OnTopOf_PassiveDataSource(source);
}

void KSL3Pipeline::AddStage(const Ptr<AKSL3PipelineStage>& stage) { fStages.push_back(stage); }

void KSL3Pipeline::Start() {
  Ptr<AKSL3ActiveDataSourceWithThread> source = fDataSource;
  if (!source) return;
  Ptr<KSL3Connected_PassiveDataSink_PassiveDataSource> connected(
      new KSL3Connected_PassiveDataSink_PassiveDataSource());
  fOutput = Ptr<IKSL3PassiveDataSource>(connected);
  Ptr<IKSL3PassiveDataSink> next(connected);
  // Goes backwards because each part needs its receiver first. Stages A and B give the chain
  // source, proxy of A, A, proxy of B, B, output.
  for (auto it = fStages.rbegin(); it != fStages.rend(); ++it) {
    (*it)->SetReceiver(next);
    next = new KSL3PassiveDataSinkProxyWithThread(Ptr<IKSL3PassiveDataSink>(*it));
  }
  // The output is ready before the source thread can deliver into it.
  fOutput->Start();
  source->SetReceiver(next);
}

Ptr<KSL3Framelist> KSL3Pipeline::Get(const Time& deadline, EGetState& state) {
  Ptr<IKSL3PassiveDataSource> output = fOutput;
  if (!output) {
    state = kNoData;
    return nullptr;
  }
  return output->Get(deadline, state);
}

void KSL3Pipeline::Finish() {
  Ptr<IKSL3PassiveDataSource> output = fOutput;
  if (output) output->Finish();
  if (Ptr<AKSL3ActiveDataSourceWithThread> source = fDataSource) {
    source->Stop();
    // With the source forgotten, a second Finish skips the join and a later Start does nothing.
    fDataSource = nullptr;
  }
}

}  // namespace kestrel
