// The frame-list pipeline across real threads: the bounded hand-over queue, the sink
// proxy, active sources, the assembled pipeline and its reading as a recording input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Play/data/KSL3DataPipe.h"
#include "Play/data/KSL3InputAdapter.h"
#include "Play/data/KSL3Pipeline.h"
#include "Play/data/PlayDataTestUtil.h"
#include "recfile/KvL3.h"

using namespace kestrel;

using Clock = std::chrono::steady_clock;

namespace {

// Get takes an absolute deadline, so this must be called afresh for each wait; a stored result
// would keep shrinking the time left.
kestrel::Time In(int ms) { return kestrel::Time::Now_10msecFastThreadSafe() + TimeDiff::Msecs(ms); }

// Elapsed time is taken from the steady clock, which cannot jump when the system time is set,
// while the deadlines from In use kestrel's own clock.
double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A list of frames whose single body word is its tag.
Ptr<KSL3Framelist> ListOf(std::vector<uint32_t> tags) {
  Ptr<KSL3Framelist> list(new KSL3Framelist(16));
  for (uint32_t tag : tags) list->AppendFrame(0x5000, &tag, 1);
  return list;
}

// The list must be non-null and its first frame must have at least one body word, because nothing
// is checked here. Tests that read a list from Get therefore assert kGot first.
uint32_t FirstTag(const Ptr<KSL3Framelist>& list) { return (*list->begin())->Body()[0]; }

using Connected = KSL3Connected_PassiveDataSink_PassiveDataSource;

TEST(ConnectedSinkSource, ThirtyThirdListWaitsUntilOneIsTaken) {
  Ptr<Connected> pipe(new Connected());
  pipe->Start();
  std::atomic<int> delivered{0};
  std::thread producer([&] {
    for (uint32_t i = 0; i < 33; ++i) {
      IKSL3PassiveDataSink::EReceiveState state;
      pipe->Receive(ListOf({i}), state);
      EXPECT_EQ(state, IKSL3PassiveDataSink::kAccepted);
      // Counted only after Receive has returned, so delivered is the number of completed
      // hand-overs. While the producer is blocked on list 33 it stays at 32.
      ++delivered;
    }
  });
  ASSERT_TRUE(krel_test::WaitFor([&] { return delivered == 32; }));
  // Reaching 32 does not show that the producer has tried the next list yet. The pause gives it
  // time to enter the 33rd Receive, so that a queue without a limit would show up as 33.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(delivered, 32) << "the 33rd list went in without room";
  IKSL3PassiveDataSource::EGetState state;
  // Taking one list makes the room the producer waits for. Lists leave in the order they came, so
  // this one carries tag 0.
  Ptr<KSL3Framelist> first = pipe->Get(In(1000), state);
  ASSERT_EQ(state, IKSL3PassiveDataSource::kGot);
  EXPECT_EQ(FirstTag(first), 0u);
  // Joining first guarantees that the last hand-over is complete: 33 lists in and one out leave 32
  // in the queue.
  producer.join();
  EXPECT_EQ(delivered, 33);
  EXPECT_EQ(pipe->GetQueueLength(), 32u);
}

TEST(ConnectedSinkSource, DeadlineEndOfStreamAndFinish) {
  Ptr<Connected> pipe(new Connected());
  pipe->Start();
  IKSL3PassiveDataSource::EGetState state;
  auto t0 = Clock::now();
  EXPECT_TRUE(pipe->Get(In(100), state).IsNull());
  EXPECT_EQ(state, IKSL3PassiveDataSource::kTimeout);
  // The bound lies 30 ms under the 100 ms deadline, since the wait and the measurement run on
  // different clocks.
  EXPECT_GE(MsSince(t0), 70.0);

  // A list put while the consumer waits comes at once.
  std::thread late([&] {
    // The delay lets the main thread get into Get before the list arrives. The wait has a 3000 ms
    // deadline, so finishing under 2000 ms shows that the list ended it and not the time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    IKSL3PassiveDataSink::EReceiveState r;
    pipe->Receive(ListOf({7}), r);
    // The end is announced right behind the list, possibly before the consumer has taken it. The
    // list must still come out first, as kGot, and only the following Get reports kEndOfStream.
    pipe->EndOfStream();
  });
  t0 = Clock::now();
  Ptr<KSL3Framelist> got = pipe->Get(In(3000), state);
  EXPECT_LT(MsSince(t0), 2000.0);
  ASSERT_EQ(state, IKSL3PassiveDataSource::kGot);
  EXPECT_EQ(FirstTag(got), 7u);
  late.join();
  EXPECT_TRUE(pipe->Get(In(100), state).IsNull());
  EXPECT_EQ(state, IKSL3PassiveDataSource::kEndOfStream);
  t0 = Clock::now();
  // Asks a second time, because the end is a lasting state and not an event consumed by the first
  // Get that sees it.
  pipe->Get(In(1000), state);
  EXPECT_EQ(state, IKSL3PassiveDataSource::kEndOfStream);
  EXPECT_LT(MsSince(t0), 500.0) << "after the end Get answers at once";

  pipe->Finish();
  // Preset to the opposite of the expected answer, so a Receive that left the state untouched
  // would fail the check.
  IKSL3PassiveDataSink::EReceiveState r = IKSL3PassiveDataSink::kAccepted;
  pipe->Receive(ListOf({1}), r);
  EXPECT_EQ(r, IKSL3PassiveDataSink::kRefused);
  EXPECT_EQ(pipe->GetQueueLength(), 0u);

  // Start has to clear both the finished state and the earlier end of stream: otherwise Receive
  // would still refuse, or Get would answer kEndOfStream instead of the new list.
  pipe->Start();  // usable again
  pipe->Receive(ListOf({2}), r);
  EXPECT_EQ(r, IKSL3PassiveDataSink::kAccepted);
  EXPECT_FALSE(pipe->Get(In(100), state).IsNull());
  EXPECT_EQ(state, IKSL3PassiveDataSource::kGot);
}

// A producer blocked on the full queue is released by Finish and told no.
TEST(ConnectedSinkSource, FinishReleasesAProducerWaitingForRoom) {
  Ptr<Connected> pipe(new Connected());
  pipe->Start();
  std::atomic<int> refused{0};
  std::thread producer([&] {
    // Forty lists are more than the 32 that fit, so with no consumer the producer cannot run
    // through the loop. It stops at the first refusal, which is why exactly one is counted.
    for (uint32_t i = 0; i < 40; ++i) {
      IKSL3PassiveDataSink::EReceiveState state;
      pipe->Receive(ListOf({i}), state);
      if (state == IKSL3PassiveDataSink::kRefused) {
        ++refused;
        return;
      }
    }
  });
  // With 32 lists queued the producer is either inside the 33rd Receive or about to call it.
  // Finish must lead to a refusal in both cases; if it did not wake a blocked producer, the join
  // would hang.
  ASSERT_TRUE(krel_test::WaitFor([&] { return pipe->GetQueueLength() == 32; }));
  pipe->Finish();
  producer.join();
  EXPECT_EQ(refused, 1);
}

// Records what reaches it; refuses the list with the given tag.
class RecordingSink : public IKSL3PassiveDataSink {
 public:
  // The default matches none of the small tags used in these tests, so a sink made without an
  // argument accepts their lists.
  explicit RecordingSink(uint32_t refuse = ~0u) : fRefuse(refuse) {}
  void Setup() override { fSetups++; }
  void Receive(Ptr<KSL3Framelist> list, EReceiveState& state) override {
    // Receive runs on the proxy's thread while the test thread may call Tags, so both take the
    // mutex. Tags returns a copy for the same reason.
    std::lock_guard<std::mutex> hold(fMutex);
    // The tag is noted before the decision, so a refused list is recorded too.
    fTags.push_back(FirstTag(list));
    state = FirstTag(list) == fRefuse ? kRefused : kAccepted;
  }
  void EndOfStream() override { fEnded = true; }
  std::vector<uint32_t> Tags() {
    std::lock_guard<std::mutex> hold(fMutex);
    return fTags;
  }
  std::atomic<int> fSetups{0};
  std::atomic<bool> fEnded{false};

 private:
  uint32_t fRefuse;
  std::mutex fMutex;
  std::vector<uint32_t> fTags;
};

TEST(SinkProxy, InnerRefusalDropsTheRestButEndOfStreamArrives) {
  Ptr<RecordingSink> inner(new RecordingSink(2));
  Ptr<KSL3PassiveDataSinkProxyWithThread> proxy(
      new KSL3PassiveDataSinkProxyWithThread(Ptr<IKSL3PassiveDataSink>(inner)));
  proxy->Setup();
  for (uint32_t i = 1; i <= 5; ++i) {
    IKSL3PassiveDataSink::EReceiveState state;
    // The answer is not checked here, because it may depend on how far the proxy's thread has got
    // with the earlier lists.
    proxy->Receive(ListOf({i}), state);
  }
  proxy->EndOfStream();
  // The end must pass through although the inner sink has refused a list. It is also the last call
  // to the sink, so once it is seen the recorded tags are final.
  ASSERT_TRUE(krel_test::WaitFor([&] { return inner->fEnded.load(); }));
  // List 2 appears because the sink records before it refuses; lists 3 to 5 must not reach it at
  // all.
  EXPECT_EQ(inner->Tags(), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(inner->fSetups, 1);
  IKSL3PassiveDataSink::EReceiveState state = IKSL3PassiveDataSink::kAccepted;
  proxy->Receive(ListOf({6}), state);
  EXPECT_EQ(state, IKSL3PassiveDataSink::kRefused);
}

// A passive source that plays a script of answers; a timeout answer waits until the
// caller's deadline as a real one would. The script is made before the source: counted
// objects allocated inside a new-expression's arguments would take the heap record of
// the object being made.
class ScriptedSource : public IKSL3PassiveDataSource {
 public:
  struct Answer {
    EGetState state;
    Ptr<KSL3Framelist> list;
  };
  // Once the script is used up, every further Get gives the state in after with a null list. An
  // empty script with kTimeout thus makes a source that times out for ever.
  explicit ScriptedSource(std::vector<Answer> script, EGetState after = kEndOfStream)
      : fScript(std::move(script)), fAfter(after) {}
  void Start() override { fStarts++; }
  void Finish() override { fFinishes++; }
  Ptr<KSL3Framelist> Get(const kestrel::Time& deadline, EGetState& state) override {
    // Counted on entry, before any waiting, so fNext is the number of Get calls begun. Tests watch
    // it to learn that the source thread has reached a certain call.
    size_t at = fNext++;
    Answer a = at < fScript.size() ? fScript[at] : Answer{fAfter, nullptr};
    if (a.state == kTimeout) {
      // The condition is local and nobody signals it, so the wait lasts until the deadline and
      // cannot be cut short from outside, not even by Finish.
      KSCondition never;
      never.Wait(deadline);
    }
    state = a.state;
    return a.list;
  }
  std::atomic<int> fStarts{0}, fFinishes{0};
  std::atomic<size_t> fNext{0};

 private:
  std::vector<Answer> fScript;
  EGetState fAfter;
};

TEST(InputAdapter, ReadsFramesAcrossListsAndBodiesByteWise) {
  Ptr<KSL3Framelist> two(new KSL3Framelist(16));
  // On a little-endian host these words lie in memory as the bytes 1 to 12, so a byte's value
  // tells its position. After a read of 5, the next read gets bytes 6 to 12, and its last,
  // bytes[6], is 12.
  const uint32_t body[] = {0x04030201, 0x08070605, 0x0c0b0a09};
  two->AppendFrame(0x5001, body, 3);
  two->AppendFrame(0x5002, body, 1);
  // The first list is empty: the reader must go on to the next one and not take it for the end of
  // the input.
  std::vector<ScriptedSource::Answer> script = {
      {IKSL3PassiveDataSource::kGot, Ptr<KSL3Framelist>(new KSL3Framelist(16))},
      {IKSL3PassiveDataSource::kGot, two}};
  Ptr<ScriptedSource> source(new ScriptedSource(script));
  KvError err = nullptr;
  KvL3InFile_struct* in = source->OpenAsL3Input("L3pipeline", &err);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(source->fStarts, 1);
  uint32_t type = 0;
  KSL3Frame* frame = nullptr;
  ASSERT_EQ(KvL3NextFrameWithFramePtr(in, &type, &frame, &err), 1);
  EXPECT_EQ(type, 0x5001u);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->fLength, 3u);
  // Byte reads never cross into the next frame: 5, then 7 of the 10 asked, then 0.
  char bytes[16];
  int got = -1;
  in->L3InputSource_Read(in, in->sourceUserData, bytes, 5, &got, &err);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(bytes[4], 5);
  in->L3InputSource_Read(in, in->sourceUserData, bytes, 10, &got, &err);
  EXPECT_EQ(got, 7);
  EXPECT_EQ(bytes[6], 12);
  in->L3InputSource_Read(in, in->sourceUserData, bytes, 10, &got, &err);
  EXPECT_EQ(got, 0);
  ASSERT_EQ(KvL3NextFrameWithFramePtr(in, &type, &frame, &err), 1);
  EXPECT_EQ(type, 0x5002u);
  // Four words are asked for but the frame has one. The count comes back in words, and the read
  // stops at the frame's end as the byte reads do.
  uint32_t words[4] = {};
  KvL3ReadUINT32Data(in, words, 4, &got, &err);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(words[0], body[0]);
  EXPECT_EQ(KvL3NextFrameWithFramePtr(in, &type, &frame, &err), 0);
  EXPECT_EQ(frame, nullptr);
  // Reaching the end of the stream does not finish the source; only closing the input does, and
  // exactly once.
  EXPECT_EQ(source->fFinishes, 0);
  KvL3CloseInput(in, &err);
  EXPECT_EQ(source->fFinishes, 1);
  EXPECT_FALSE(KvError_IsSet(&err));
}

// Keeps asking after time-outs until a list or the end comes.
TEST(InputAdapter, WaitsThroughTimeouts) {
  // Were a time-out taken for the end, no tags would be read. The list behind it holds two frames,
  // which must both arrive.
  std::vector<ScriptedSource::Answer> script = {{IKSL3PassiveDataSource::kTimeout, nullptr},
                                                {IKSL3PassiveDataSource::kGot, ListOf({3, 4})}};
  Ptr<ScriptedSource> source(new ScriptedSource(script));
  KvError err = nullptr;
  KvL3InFile_struct* in = source->OpenAsL3Input("L3pipeline", &err);
  ASSERT_NE(in, nullptr);
  uint32_t type;
  std::vector<uint32_t> tags;
  KSL3Frame* frame = nullptr;
  while (KvL3NextFrameWithFramePtr(in, &type, &frame, &err)) tags.push_back(frame->Body()[0]);
  EXPECT_EQ(tags, (std::vector<uint32_t>{3, 4}));
  KvL3CloseInput(in, &err);
}

// Frames copied from a recording of the other byte order are read as its reader reads
// them, frames made in memory as they were made, whichever list and order they come in;
// a recorded frame that claims an in-memory type is not copied.
TEST(InputAdapter, CopiedFramesKeepTheirFilesByteOrder) {
  krel_test::TempDir dir;
  const std::string host = dir / "host", foreign = dir / "foreign";
  playdata_test::WriteContentFile(host, playdata_test::HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    timeval t = playdata_test::Tv(1700000000, 250000);
    KvL3WriteTimeSync(out, &t, err);
    // A recorded frame with an in-memory type. It must be missing from the types read at the end,
    // or file content could pass for a frame made by the program.
    KvL3StartFrame(out, KSL3_InMemory_ByteOrder, err);
    KvL3_WriteUINT32(KvL3GetL2OutFile(out), 0xffffffffu, err);
    KvL3EndFrame(out, err);
    KvL3WriteMapWindow(out, 0x01020304, err);
  });
  // Fatal assertions inside the helper only leave the helper, so this wrapper is needed to stop
  // the test as well.
  ASSERT_NO_FATAL_FAILURE(playdata_test::CopyInOtherByteOrder(host, foreign));

  // Two lists as a feeder makes them: copied frames, a frame made in memory between them.
  KvError err = nullptr;
  KvL3InFile_struct* file =
      KvL3OpenInput(KvUtils_OpenReadStream(foreign.c_str(), &err), foreign.c_str(), &err);
  ASSERT_NE(file, nullptr);
  Ptr<KSL3Framelist> first(new KSL3Framelist(16)), second(new KSL3Framelist(16));
  // The value reads differently when its bytes are reversed, as 0x44332211, so a frame decoded in
  // the wrong order is noticed. The window id 0x01020304 works the same way.
  const uint32_t made = 0x11223344;
  uint32_t type;
  while (KvL3NextFrame(file, &type, &err)) {
    if (type == KvL3FrameType_TimeSync) {
      first->AppendFrameFromL3(type, file, &err);
      // Puts a host-order frame straight after a foreign-order one in the same list, so the order
      // has to be tracked per frame and not per list.
      first->AppendFrame(KSL3_InMemory_ChangeFilename, &made, 1);
    } else if (type >= 0x10000 && type < KvL3FrameType_MagicCookie) {  // no header frames
      second->AppendFrameFromL3(type, file, &err);
    }
  }
  // The file is closed before the lists are read, so decoding the copied frames cannot depend on
  // the open file any more.
  KvL3CloseInput(file, &err);

  std::vector<ScriptedSource::Answer> script = {{IKSL3PassiveDataSource::kGot, first},
                                                {IKSL3PassiveDataSource::kGot, second}};
  Ptr<ScriptedSource> source(new ScriptedSource(script));
  KvL3InFile_struct* in = source->OpenAsL3Input("L3pipeline", &err);
  ASSERT_NE(in, nullptr);
  std::vector<uint32_t> types;
  timeval t = {};
  uint32_t word = 0, window = 0;
  while (KvL3NextFrame(in, &type, &err)) {
    types.push_back(type);
    if (type == KvL3FrameType_TimeSync) KvL3ReadTimeSync(in, &t, &err);
    if (type == KSL3_InMemory_ChangeFilename) KvL3_ReadUINT32(in, &word, &err);
    if (type == KvL3FrameType_MapWindow) KvL3ReadMapWindow(in, &window, &err);
  }
  KvL3CloseInput(in, &err);
  EXPECT_EQ(types, (std::vector<uint32_t>{KvL3FrameType_TimeSync, KSL3_InMemory_ChangeFilename,
                                          KvL3FrameType_MapWindow}));
  EXPECT_EQ(t.tv_sec, 1700000000);
  EXPECT_EQ(t.tv_usec, 250000);
  EXPECT_EQ(word, made);
  EXPECT_EQ(window, 0x01020304u);
  EXPECT_FALSE(KvError_IsSet(&err)) << playdata_test::ErrorText(err);
  KvError_Release(&err);
}

// An identity stage, so that the assembly with stage proxies is exercised.
class PassOnStage : public AKSL3PipelineStage {
 public:
  void Setup() override {
    if (Ptr<IKSL3PassiveDataSink> next = GetReceiver()) next->Setup();
  }
  void Receive(Ptr<KSL3Framelist> list, EReceiveState& state) override {
    // The refusal stands when there is no receiver, so the sender is not told that a dropped list
    // was accepted. Otherwise the next sink overwrites it.
    state = kRefused;
    if (Ptr<IKSL3PassiveDataSink> next = GetReceiver()) next->Receive(list, state);
  }
  void EndOfStream() override {
    if (Ptr<IKSL3PassiveDataSink> next = GetReceiver()) next->EndOfStream();
  }
};

TEST(Pipeline, DeliversTheSourceListsThenTheEnd) {
  // Runs once with the source feeding the pipeline without stages and once through two of them.
  // Each round makes its own source, so the start and finish counts begin at zero.
  for (int stages : {0, 2}) {
    std::vector<ScriptedSource::Answer> script = {{IKSL3PassiveDataSource::kGot, ListOf({1})},
                                                  {IKSL3PassiveDataSource::kGot, ListOf({2})},
                                                  {IKSL3PassiveDataSource::kGot, ListOf({3})}};
    Ptr<ScriptedSource> source(new ScriptedSource(script));
    Ptr<KSL3Pipeline> pipeline(new KSL3Pipeline());
    pipeline->ConnectToDataSource(Ptr<IKSL3PassiveDataSource>(source));
    for (int i = 0; i < stages; ++i) pipeline->AddStage(new PassOnStage());
    pipeline->Start();
    std::vector<uint32_t> tags;
    IKSL3PassiveDataSource::EGetState state;
    for (;;) {
      Ptr<KSL3Framelist> list = pipeline->Get(In(3000), state);
      // Leaves on any answer but kGot, so a time-out ends the loop too; the check after it tells
      // that apart from the proper end.
      if (state != IKSL3PassiveDataSource::kGot) break;
      tags.push_back(FirstTag(list));
    }
    EXPECT_EQ(state, IKSL3PassiveDataSource::kEndOfStream) << stages;
    EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 3})) << stages;
    pipeline->Finish();
    // A second Finish must be harmless and must not reach the source again, as its count of one
    // shows.
    pipeline->Finish();
    EXPECT_EQ(source->fStarts, 1);
    EXPECT_EQ(source->fFinishes, 1);
  }
}

TEST(Pipeline, WithoutSourceAnswersNoDataAndFinishesQuietly) {
  Ptr<KSL3Pipeline> pipeline(new KSL3Pipeline());
  // Finish is allowed before Start and, further down, twice in a row. Without a source Get answers
  // kNoData, which is distinct from a time-out and from the end.
  pipeline->Finish();
  pipeline->Start();
  IKSL3PassiveDataSource::EGetState state;
  EXPECT_TRUE(pipeline->Get(In(100), state).IsNull());
  EXPECT_EQ(state, IKSL3PassiveDataSource::kNoData);
  pipeline->Finish();
  pipeline->Finish();
}

TEST(Pipeline, OnTopOfSourceStopsSoonWhileItsSourceKeepsTimingOut) {
  Ptr<ScriptedSource> source(new ScriptedSource({}, IKSL3PassiveDataSource::kTimeout));
  Ptr<KSL3Pipeline> pipeline(new KSL3Pipeline());
  pipeline->ConnectToDataSource(Ptr<IKSL3PassiveDataSource>(source));
  pipeline->Start();
  // The second Get begins only after the first has timed out, so the source thread is now in its
  // asking loop. As the scripted wait cannot be interrupted, Finish is quick only if the pipeline
  // asks with short deadlines or does not wait for them.
  ASSERT_TRUE(krel_test::WaitFor([&] { return source->fNext >= 2; }));
  auto t0 = Clock::now();
  pipeline->Finish();
  EXPECT_LT(MsSince(t0), 1000.0);
  EXPECT_EQ(source->fFinishes, 1);
}

// The consumer finishes while the source thread is blocked handing a 33rd list over.
TEST(Pipeline, FinishWhileTheSourceWaitsForRoomReturns) {
  std::vector<ScriptedSource::Answer> script;
  for (uint32_t i = 0; i < 40; ++i) script.push_back({IKSL3PassiveDataSource::kGot, ListOf({i})});
  Ptr<ScriptedSource> source(new ScriptedSource(script));
  Ptr<KSL3Pipeline> pipeline(new KSL3Pipeline());
  pipeline->ConnectToDataSource(Ptr<IKSL3PassiveDataSource>(source));
  pipeline->Start();
  // Nobody takes lists from the pipeline, so 32 fill the queue and the 33rd finds no room. The
  // count rises as Get begins, so the thread may be just short of blocking; Finish has to return
  // in either case.
  ASSERT_TRUE(krel_test::WaitFor([&] { return source->fNext >= 33; }));
  auto t0 = Clock::now();
  pipeline->Finish();
  EXPECT_LT(MsSince(t0), 1000.0);
  EXPECT_EQ(source->fFinishes, 1);
}

TEST(ActiveSource, ScheduledCommandsComeOutInOrderAndNeverWait) {
  class Noted : public Command0 {
   public:
    // The vector is borrowed, so it must outlive every call of Do. It needs no lock because the
    // commands are run on the test thread.
    Noted(std::vector<int>* out, int v) : fOut(out), fV(v) {}
    void Do() override { fOut->push_back(fV); }
    std::vector<int>* fOut;
    int fV;
  };
  // Nothing here starts the source, so it can be built over a null one; the test uses only its
  // command queue.
  Ptr<KSL3ActiveDataSourceWithThread_OnTopOf_PassiveDataSource> active(
      new KSL3ActiveDataSourceWithThread_OnTopOf_PassiveDataSource(nullptr));
  // An empty queue answers null at once instead of waiting, which is also what ends the draining
  // loop below.
  EXPECT_TRUE(active->GetNextScheduledCommand_NonBlocking().IsNull());
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) active->Schedule(new Noted(&order, i));
  while (Ptr<Command0> c = active->GetNextScheduledCommand_NonBlocking()) c->Do();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
