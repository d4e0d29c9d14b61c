// The state message of the sound-player pipe: a loaded state travels through real
// pipes to a child program and back unchanged in every item; the wire form of single
// items; empty lists; and frames whose counts, position or source tag cannot be true
// are refused without allocating from them.
#include <fcntl.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Play/KSSoundPlay/KSSoundPlay_ExternalSound.h"
#include "Play/KSSoundPlay/SoundPlayTestUtil.h"

namespace kestrel {
namespace {

using soundplay_test::ControlFile;
using soundplay_test::Name;

using soundplay_test::T;

// A null pointer stands for no pause, so the two sides must agree on that before either is
// dereferenced. The ASSERT leaves just this helper; the calling comparison goes on with its next
// item.
void ExpectSameInterval(const Ptr<TimeInterval>& a, const Ptr<TimeInterval>& b) {
  ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b));
  if (a) {
    EXPECT_EQ(a->fStart, b->fStart);
    EXPECT_EQ(a->fEnd, b->fEnd);
  }
}

// Two null entries count as equal, because a list may hold empty places. The typeid check compares
// the dynamic types, so an entry rebuilt as another kind fails even when its six numbers agree;
// the casts below then add what a particular kind carries beyond those numbers.
void ExpectSameSource(KSSoundPlay_RawDataSource* a, KSSoundPlay_RawDataSource* b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  EXPECT_EQ(typeid(*a), typeid(*b));
  EXPECT_EQ(a->fSampleNumAtStartOfFile, b->fSampleNumAtStartOfFile);
  EXPECT_EQ(a->fSampleNumAtSwitchIn, b->fSampleNumAtSwitchIn);
  EXPECT_EQ(a->fSampleNumAtSwitchOut, b->fSampleNumAtSwitchOut);
  EXPECT_EQ(a->fOpenSampleNum, b->fOpenSampleNum);
  EXPECT_EQ(a->fAlreadyReadBytes, b->fAlreadyReadBytes);
  EXPECT_EQ(a->fMaxBytes, b->fMaxBytes);
  if (auto* fa = dynamic_cast<KSSoundPlay_RawDataSource_WithFile*>(a)) {
    auto* fb = dynamic_cast<KSSoundPlay_RawDataSource_WithFile*>(b);
    EXPECT_EQ(fa->fFilename, fb->fFilename);
    EXPECT_EQ(fa->fDirectory, fb->fDirectory);
  }
  if (auto* oa = dynamic_cast<KSSoundPlay_RawDataSource_FromOggVorbisFiles*>(a)) {
    auto* ob = dynamic_cast<KSSoundPlay_RawDataSource_FromOggVorbisFiles*>(b);
    EXPECT_EQ(oa->fFilename, ob->fFilename);
    EXPECT_EQ(oa->fDirectory, ob->fDirectory);
  }
  if (auto* wa = dynamic_cast<KSSoundPlay_ExternalSoundObject_WAV*>(a)) {
    EXPECT_EQ(wa->fOK, dynamic_cast<KSSoundPlay_ExternalSoundObject_WAV*>(b)->fOK);
  }
}

// Every item of the state message.
void ExpectSameMessage(const KSSoundPlay_InternalState& a, const KSSoundPlay_InternalState& b) {
  // The stop flag and stop sample are left out of this list, since they are not part of the
  // message.
  EXPECT_EQ(a.fState, b.fState);
  EXPECT_EQ(a.fOutputMode, b.fOutputMode);
  EXPECT_EQ(a.fLoadCounter, b.fLoadCounter);
  // The sender's null string is taken as "", but the receiver's is not: EXPECT_STREQ tells null
  // from "", so a string that arrives as null fails here.
  EXPECT_STREQ(a.fDirName ? a.fDirName : "", b.fDirName);
  EXPECT_EQ(a.fSpeedFactor, b.fSpeedFactor);
  EXPECT_EQ(a.fNotifyReceiver, b.fNotifyReceiver);
  EXPECT_STREQ(a.fSoundDataFileName ? a.fSoundDataFileName : "", b.fSoundDataFileName);
  EXPECT_STREQ(a.fSoundDeviceName ? a.fSoundDeviceName : "", b.fSoundDeviceName);
  EXPECT_EQ(a.fSoundApi, b.fSoundApi);
  EXPECT_EQ(a.fDataFileId, b.fDataFileId);
  EXPECT_EQ(a.fHeaderStartTime, b.fHeaderStartTime);
  EXPECT_EQ(a.fFirstSampleRecTime, b.fFirstSampleRecTime);
  EXPECT_EQ(a.fFirstSampleNum, b.fFirstSampleNum);
  EXPECT_EQ(a.fSampleNumAtStartOfDataFile, b.fSampleNumAtStartOfDataFile);
  EXPECT_EQ(a.fStartSampleNum, b.fStartSampleNum);
  EXPECT_EQ(a.fAfterLastSampleNum, b.fAfterLastSampleNum);
  EXPECT_EQ(a.fStartSampleRecTimeStamp, b.fStartSampleRecTimeStamp);
  EXPECT_EQ(a.fStartLocalTime, b.fStartLocalTime);
  EXPECT_EQ(a.fDataFormat.fSamplingRate, b.fDataFormat.fSamplingRate);
  EXPECT_EQ(a.fDataFormat.fChannels, b.fDataFormat.fChannels);
  EXPECT_EQ(a.fDataFormat.fBitsPerSample, b.fDataFormat.fBitsPerSample);
  EXPECT_EQ(a.fDataFormat.fBitsPerSampleWithPadding, b.fDataFormat.fBitsPerSampleWithPadding);
  EXPECT_EQ(a.fDataFormat.fCompressionMethodName, b.fDataFormat.fCompressionMethodName);
  EXPECT_EQ(a.fDataFormat.fCompressionMethod, b.fDataFormat.fCompressionMethod);
  EXPECT_EQ(a.fDataFormat.fSignedness, b.fDataFormat.fSignedness);
  EXPECT_EQ(a.fDataFormat.fEndian, b.fDataFormat.fEndian);
  EXPECT_EQ(a.fDataFormat.fScale, b.fDataFormat.fScale);
  EXPECT_EQ(a.fPlaybackChildPid, b.fPlaybackChildPid);
  // The counts must agree before the loop indexes both tables with one variable. A mismatch ends
  // this helper, and the sources and reports after it go uncompared.
  ASSERT_EQ(a.fSampleTimeConversion.fCount, b.fSampleTimeConversion.fCount);
  for (uint64_t i = 0; i < a.fSampleTimeConversion.fCount; ++i) {
    const auto& x = a.fSampleTimeConversion.fConversionItems[i];
    const auto& y = b.fSampleTimeConversion.fConversionItems[i];
    EXPECT_EQ(x.fRecTime, y.fRecTime) << i;
    EXPECT_EQ(x.fSampleNum, y.fSampleNum) << i;
    EXPECT_EQ(x.fSamplesPerSecond, y.fSamplesPerSecond) << i;
    ExpectSameInterval(x.fPrecedingTimewarp, y.fPrecedingTimewarp);
    ExpectSameInterval(x.fFollowingTimewarp, y.fFollowingTimewarp);
  }
  ASSERT_EQ(a.fRawDataSources.size(), b.fRawDataSources.size());
  for (size_t i = 0; i < a.fRawDataSources.size(); ++i) {
    ExpectSameSource(a.fRawDataSources[i].Get(), b.fRawDataSources[i].Get());
    if (b.fRawDataSources[i]) {
      // A pointer into the sending process would mean nothing to the reader, so a rebuilt source
      // must point at the state that read it, not at the one it was copied from.
      EXPECT_EQ(b.fRawDataSources[i]->fInternalState, &b);
    }
  }
  EXPECT_EQ(a.fCurrentRawDataSource, b.fCurrentRawDataSource);
  EXPECT_EQ(a.fCurrentRawDataSourceOpen, b.fCurrentRawDataSourceOpen);
  EXPECT_EQ(a.fBytesWritten, b.fBytesWritten);
  EXPECT_EQ(a.fPlayedBytes, b.fPlayedBytes);
  EXPECT_EQ(a.fPlaybackSamplesPerSecond, b.fPlaybackSamplesPerSecond);
  for (auto [x, y] : {std::pair(&a.fLastRecTimeReport, &b.fLastRecTimeReport),
                      std::pair(&a.fPrevRecTimeReport, &b.fPrevRecTimeReport)}) {
    EXPECT_EQ(x->fRecTime, y->fRecTime);
    EXPECT_EQ(x->fLocalTime, y->fLocalTime);
    EXPECT_EQ(x->fSampleNum, y->fSampleNum);
    EXPECT_EQ(x->fValid, y->fValid);
  }
  EXPECT_EQ(a.fVolume, b.fVolume);
  EXPECT_EQ(a.fVolumeOn, b.fVolumeOn);
  EXPECT_EQ(a.fTimeshift, b.fTimeshift);
  EXPECT_EQ(a.fTimeshiftOn, b.fTimeshiftOn);
}

// A state message as one frame of a pipe held at both ends by this process.
class LocalPipe {
 public:
  // Call order matters: Send makes a frame current, Words and WordCount look into that frame, and
  // Receive finishes it. After Receive the pipe can take another Send.
  LocalPipe() {
    p_ = KSNonBlockingPipe_OpenPipe(&err_);
  }
  ~LocalPipe() { KSNonBlockingPipe_Close(p_, &err_); KvError_Release(&err_); }
  KSNonBlockingPipe Send(const KSSoundPlay_InternalState& s) {
    uint32_t type = 0;
    KSNonBlockingPipe_StartFrame(p_, &err_);
    KSNonBlockingPipe_Enqueue(p_, &type, 4, &err_);
    p_ << s;
    KSNonBlockingPipe_EndFrame(p_, &err_);
    // This check also does work: TryGetFrame makes the frame current, and p_->current is what
    // Words and WordCount read. A test may change words in place at this point, before Receive
    // parses them.
    EXPECT_EQ(KSNonBlockingPipe_TryGetFrame(p_, &err_), KSNonBlockingPipe_HaveFrame);
    return p_;
  }
  // The words of the frame being read, message type first.
  uint32_t* Words() { return p_->current->words; }
  // The pointer difference counts 32-bit words, not bytes, and includes the message type at index
  // 0.
  size_t WordCount() { return static_cast<size_t>(p_->current->fill - p_->current->words); }
  // Consumes the type word first, because Deserialize expects to start at the state itself. The
  // frame is finished even after a refusal, and Deserialize's verdict is handed back for the test
  // to judge.
  bool Receive(KSSoundPlay_InternalState* s) {
    // Starts at 1 so that a read that delivers nothing cannot pass for type 0.
    uint32_t type = 1;
    KSNonBlockingPipe_Read(p_, &type, 4, &err_);
    EXPECT_EQ(type, 0u);
    bool ok = s->Deserialize(p_, &err_);
    KSNonBlockingPipe_FinishFrame(p_, &err_);
    return ok;
  }

 private:
  KSNonBlockingPipe p_ = nullptr;
  KvError err_ = nullptr;
};

class StateMessage : public ::testing::Test {
 protected:
  // Google Test runs this even when an ASSERT ended the test body early, so the loaded state and
  // the error slot do not carry over to the next test.
  void TearDown() override {
    soundplay_test::EndLoad();
    KvError_Release(&err);
  }

  // A three-file recording with a pause, loaded with a stop time and a timeshift, and
  // the player-side fields filled in as a playing process would have them.
  KSSoundPlay_InternalState* LoadThreeFiles() {
    soundplay_test::Format f;
    f.rate = 8000;
    // Each file gets 128000 bytes. At 4 bytes a frame and 8000 frames a second that would last
    // four seconds, the length of the longest stretch, from 13 to 17.
    for (int t : {10, 13, 17}) krel_test::WriteFile(dir / Name("sdd", T(t)), std::string(8000 * 4 * 4, 'x'));
    {
      // The inner block ends the control file object's life before KSSoundPlay_Load is given the
      // directory.
      ControlFile c(dir / Name("sdc", T(10)));
      c.Header(Name("sdd", T(10)), T(10), T(10), 0, 0, f);
      // Sample numbers run 8000 to the second from T(10): second 13 gives 24000 and second 17
      // gives 56000, the same numbers the data switches below use. The last pass gives 80000,
      // which is also what AfterLast receives.
      for (int sec = 10; sec <= 20; ++sec) {
        // The pause is written between the sync entries of seconds 14 and 15, where its times 14.5
        // to 14.9 belong.
        if (sec == 15) c.Timewarp(T(14.5), T(14.9));
        c.Sync(static_cast<uint64_t>(sec - 10) * 8000, T(sec));
        if (sec == 13) c.SwitchData(24000, Name("sdd", T(13)), T(13));
        if (sec == 17) c.SwitchData(56000, Name("sdd", T(17)), T(17));
      }
      c.AfterLast(80000);
    }
    KSSoundPlay_SetTimeshift(TimeDiff(0, 250000), &err);
    Time actual;
    // The range 14 to 18 touches the files begun at 13 and 17, yet the source list is expected to
    // hold all three.
    EXPECT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(14), T(18), 1.5, nullptr, &actual, &err), 0);
    KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
    EXPECT_TRUE(s->fHasStopSample);
    EXPECT_EQ(s->fRawDataSources.size(), 3u);
    // The values differ from one another where a mix-up is likely, for instance 77 bytes written
    // against 66 played, so swapped items show up in the comparison as well as lost ones.
    s->fOutputMode = 1;
    s->fStartLocalTime = Time(5000, 123);
    s->fPlaybackChildPid = 4321;
    s->fBytesWritten = 77;
    s->fPlayedBytes = 66;
    // The sample numbers fit the times: 0.2 s past T(14) at 8000 a second is 1600, and 0.1 s in
    // the previous report is 800.
    s->fLastRecTimeReport = {T(14.2), Time(5001, 5), 1600, 1};
    s->fPrevRecTimeReport = {T(14.1), Time(5000, 900000), 800, 1};
    s->fVolume = 0.25;
    s->fVolumeOn = 1;
    return s;
  }

  krel_test::TempDir dir;
  KvError err = nullptr;
};

TEST_F(StateMessage, ALoadedStateCrossesRealPipesToAChildAndBack) {
  KSSoundPlay_InternalState* s = LoadThreeFiles();
  const char* build = getenv("KREL_BUILD");
  ASSERT_NE(build, nullptr);
  std::string peer = std::string(build) + "/tests/krel-soundplay-state-peer";
  // Both pipes are opened before the fork so that the child inherits their descriptors.
  KSNonBlockingPipe toPeer = KSNonBlockingPipe_OpenPipe(&err);
  KSNonBlockingPipe fromPeer = KSNonBlockingPipe_OpenPipe(&err);
  ASSERT_TRUE(toPeer && fromPeer);
  pid_t pid = fork();
  if (pid == 0) {
    int r = toPeer->read_fd, w = fromPeer->write_fd;
    // Clearing the descriptor flags removes close-on-exec; with it set, the numbers passed on the
    // command line would refer to closed descriptors after execl.
    fcntl(r, F_SETFD, 0);
    fcntl(w, F_SETFD, 0);
    std::string rs = std::to_string(r), ws = std::to_string(w);
    execl(peer.c_str(), peer.c_str(), "--pipe", rs.c_str(), ws.c_str(), (char*)nullptr);
    // Reached when execl fails. _exit keeps the copied test process from running on or running
    // exit handlers, and 127 makes the parent's check of the exit status fail.
    _exit(127);
  }
  // The roles are taken after the fork, because the child branch still gets its read_fd and
  // write_fd from these same pipe objects.
  KSNonBlockingPipe_IAmTheWriter(toPeer, &err);
  KSNonBlockingPipe_IAmTheReader(fromPeer, &err);

  uint32_t type = 0;
  KSNonBlockingPipe_StartFrame(toPeer, &err);
  KSNonBlockingPipe_Enqueue(toPeer, &type, 4, &err);
  s->Serialize(toPeer, &err);
  KSNonBlockingPipe_EndFrame(toPeer, &err);

  // Flush the message while collecting the two answers.
  KSSoundPlay_InternalState back;
  bool haveState = false, haveReport = false;
  // Both start at the opposite of what is expected below, so values that were never read cannot
  // pass.
  uint32_t accepted = 0, hasStop = 1;
  // With a 20 ms wait per round, 1500 rounds give a silent peer about 30 seconds. Stopping at the
  // report is enough, because the peer sends its state frame before it.
  for (int i = 0; i < 1500 && !haveReport; ++i) {
    fd_set rs, ws;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_SET(fromPeer->read_fd, &rs);
    // Watched just while bytes are queued. An idle pipe is nearly always writable, so select would
    // return at once and the rounds would be used up without waiting.
    if (KSNonBlockingPipe_QueuedBytes(toPeer)) FD_SET(toPeer->write_fd, &ws);
    struct timeval tv = {0, 20000};
    // Serves as a wait that ends early on activity. Its result is not looked at, since the flush
    // and the frame read below are tried in any case. The sets and the timeout are rebuilt each
    // round because select may change them.
    select(FD_SETSIZE, &rs, &ws, nullptr, &tv);
    KSNonBlockingPipe_TryFlush(toPeer, &err);
    // One wake-up may bring both answers, so frames are taken until none is complete.
    while (KSNonBlockingPipe_TryGetFrame(fromPeer, &err) == KSNonBlockingPipe_HaveFrame) {
      // 9 is neither of the two answer types, so a failed read takes neither branch.
      uint32_t answer = 9;
      KSNonBlockingPipe_Read(fromPeer, &answer, 4, &err);
      if (answer == 0) {
        haveState = back.Deserialize(fromPeer, &err);
      } else if (answer == 100) {
        KSNonBlockingPipe_Read(fromPeer, &accepted, 4, &err);
        KSNonBlockingPipe_Read(fromPeer, &hasStop, 4, &err);
        haveReport = true;
      }
      // Finishing the frame also disposes of what was not read, here the report's 8-byte stop
      // sample.
      KSNonBlockingPipe_FinishFrame(fromPeer, &err);
    }
  }
  int status = -1;
  // Reaps the child and waits for its exit code: 127 means it could not be started, 2 bad
  // arguments, 8 input that ended before a message.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(haveReport);
  EXPECT_EQ(accepted, 1u);
  ASSERT_TRUE(haveState);
  ExpectSameMessage(*s, back);
  // The stop sample does not travel: the executed player plays to the end.
  EXPECT_EQ(hasStop, 0u);
  // The loaded state did have a stop sample, as LoadThreeFiles checks, so a cleared flag shows
  // that it was not sent.
  EXPECT_FALSE(back.fHasStopSample);
  KSNonBlockingPipe_Close(toPeer, &err);
  KSNonBlockingPipe_Close(fromPeer, &err);
}

TEST_F(StateMessage, EverySourceKindAndEmptyEntriesSurvive) {
  KSSoundPlay_InternalState* s = LoadThreeFiles();
  static const char kWav[] =
      "RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x40\x1f\0\0\x80\x3e\0\0\2\0\x10\0"
      "data\4\0\0\0\0\0\0\0";
  // The length is passed because the text contains zero bytes, at which a plain C string would
  // end. The subtraction drops the literal's own terminator.
  krel_test::WriteFile(dir / "x.wav", std::string(kWav, sizeof kWav - 1));
  KSSoundPlay_InternalState other;
  auto* ogg = new KSSoundPlay_RawDataSource_FromOggVorbisFiles;
  ogg->fDirectory = "/d";
  ogg->fFilename = "sdd.ogg";
  ogg->fMaxBytes = 12345;
  auto* wav = new KSSoundPlay_ExternalSoundObject_WAV;
  wav->SetFullyQualifiedFilename(dir / "x.wav", &err);
  // The Ptr entries take over the new objects, while the raw pointers stay usable as long as this
  // list lives. The last entry is shared with the loaded state, not copied.
  other.fRawDataSources = {nullptr, Ptr<KSSoundPlay_RawDataSource>(ogg), Ptr<KSSoundPlay_RawDataSource>(wav),
                           s->fRawDataSources[0]};
  other.fCurrentRawDataSource = 2;
  KSSoundPlay_ReplaceString(&other.fDirName, "/somewhere", &err);
  LocalPipe pipe;
  KSSoundPlay_InternalState back;
  pipe.Send(other);
  ASSERT_TRUE(pipe.Receive(&back));
  ExpectSameMessage(other, back);
  EXPECT_TRUE(wav->fHeaderAnalysed);  // sending settles fOK

  // An empty list: count 0 and position 0, which means no current source.
  KSSoundPlay_InternalState empty, emptyBack;
  pipe.Send(empty);
  ASSERT_TRUE(pipe.Receive(&emptyBack));
  EXPECT_TRUE(emptyBack.fRawDataSources.empty());
  EXPECT_EQ(emptyBack.CurrentSource(), nullptr);
  EXPECT_STREQ(emptyBack.fDirName, "");  // an absent string arrives empty
}

TEST_F(StateMessage, WireFormOfSingleItems) {
  KSSoundPlay_InternalState s;
  s.fLoadCounter = 0x0102030405060708ull;
  KSSoundPlay_ReplaceString(&s.fDirName, "dir", &err);
  s.fNotifyReceiver = true;
  KSSoundPlay_ReplaceString(&s.fSoundDataFileName, "a.wav", &err);
  LocalPipe pipe;
  pipe.Send(s);
  // These words belong to the current frame, so they are examined before Receive finishes it.
  uint32_t* w = pipe.Words();
  EXPECT_EQ(w[0], 0u);                      // message type
  // The low half comes first: 0x0102030405060708 is sent as 0x05060708, then 0x01020304.
  EXPECT_EQ(w[3], 0x05060708u);             // load counter, 8 bytes
  EXPECT_EQ(w[4], 0x01020304u);
  // The length counts the characters without a terminator. The text is then filled up with zeros
  // to a whole word, so "dir" takes four bytes.
  EXPECT_EQ(w[5], 3u);                      // "dir": 8-byte length, one word
  EXPECT_EQ(w[6], 0u);
  EXPECT_EQ(memcmp(&w[7], "dir\0", 4), 0);
  EXPECT_EQ(w[10], 1u);                     // the byte item: a word of its own
  // Words 11 and 12 hold the length, 13 and 14 the five characters with three zeros, which puts
  // the next item at word 15.
  EXPECT_EQ(w[11], 5u);                     // a 5-byte string: 8 + 8 bytes
  EXPECT_EQ(memcmp(&w[13], "a.wav\0\0\0", 8), 0);
  EXPECT_EQ(w[15], 0u);                     // the device name's length comes next
  EXPECT_EQ(w[16], 0u);
  KSSoundPlay_InternalState back;
  EXPECT_TRUE(pipe.Receive(&back));
  EXPECT_EQ(back.fLoadCounter, s.fLoadCounter);

  // A table item without pauses is 40 bytes, with both 64 more.
  KSSoundPlay_SampleTimeConversionItem item;
  KSNonBlockingPipe p = KSNonBlockingPipe_OpenPipe(&err);
  KSNonBlockingPipe_StartFrame(p, &err);
  item.Serialize(p, &err);
  KSNonBlockingPipe_EndFrame(p, &err);
  item.fPrecedingTimewarp = Ptr<TimeInterval>(new TimeInterval(Time(1, 0), Time(2, 0)));
  item.fFollowingTimewarp = Ptr<TimeInterval>(new TimeInterval(Time(3, 0), Time(4, 0)));
  KSNonBlockingPipe_StartFrame(p, &err);
  item.Serialize(p, &err);
  KSNonBlockingPipe_EndFrame(p, &err);
  ASSERT_EQ(KSNonBlockingPipe_TryGetFrame(p, &err), KSNonBlockingPipe_HaveFrame);
  // No message type was enqueued in these frames, so the size is that of the item alone. The
  // second frame's 104 bytes are 40 plus 32 for each of the two intervals.
  EXPECT_EQ((p->current->fill - p->current->words) * 4, 40);
  // The first frame has to be finished before TryGetFrame can move on to the second, which is
  // already queued.
  KSNonBlockingPipe_FinishFrame(p, &err);
  ASSERT_EQ(KSNonBlockingPipe_TryGetFrame(p, &err), KSNonBlockingPipe_HaveFrame);
  EXPECT_EQ((p->current->fill - p->current->words) * 4, 104);
  KSSoundPlay_SampleTimeConversionItem read;
  read.Deserialize(p, &err);
  ASSERT_TRUE(read.fFollowingTimewarp);
  EXPECT_EQ(read.fFollowingTimewarp->fEnd, Time(4, 0));
  KSNonBlockingPipe_Close(p, &err);
}

TEST_F(StateMessage, FramesWithImpossibleCountsOrUnknownSourcesAreRefused) {
  KSSoundPlay_InternalState s;
  // The table count follows this item directly, at words 1 and 2 after the marker. The table is
  // empty, so the source count takes words 3 and 4 and the single source's tag is word 6.
  s.fPlaybackChildPid = 0x5A5A1234;  // marks where the table begins
  auto* raw = new KSSoundPlay_RawDataFile;
  raw->fFilename = "f";
  s.fRawDataSources = {Ptr<KSSoundPlay_RawDataSource>(raw)};
  struct Case {
    const char* name;
    int offset;  // words after the marker
    // The low and high halves of a 64-bit value. A count of 1000 needs no overflow to be
    // impossible: at 40 bytes or more an item, the table would need at least 40000 bytes, far more
    // than this frame holds.
    uint32_t lo, hi;
  } cases[] = {
      {"tableCount", 1, 0xFFFFFFFFu, 0x0FFFFFFFu},
      {"tableCountJustTooBig", 1, 1000, 0},
      {"sourceCount", 3, 0xFFFFFFF0u, 0x7FFFFFFFu},
      {"sourceTag", 6, 9, 0},
      // After the tag: six numbers (12 words), "f" (3 words), "" (2 words).
      {"position", 6 + 12 + 3 + 2 + 1, 2, 0},
  };
  for (const Case& c : cases) {
    LocalPipe pipe;
    pipe.Send(s);
    uint32_t* w = pipe.Words();
    size_t marker = 0;
    while (marker < pipe.WordCount() && w[marker] != 0x5A5A1234u) ++marker;
    // Covers both words written below, and also stops the test when the marker was not found,
    // since marker then equals the word count.
    ASSERT_LT(marker + c.offset + 1, pipe.WordCount()) << c.name;
    w[marker + c.offset] = c.lo;
    // The tag is a single word. The word after it belongs to the source's first number and stays
    // as it is, so that the tag is the sole thing wrong.
    if (c.name != std::string("sourceTag")) w[marker + c.offset + 1] = c.hi;
    KSSoundPlay_InternalState back;
    EXPECT_FALSE(pipe.Receive(&back)) << c.name;
    // A refusal must leave an empty state, whichever item caused it. With a bad position the
    // source before it was already readable, yet it may not stay in the list; a capacity of 0
    // shows that no table storage is held.
    EXPECT_EQ(back.fSampleTimeConversion.fCount, 0u) << c.name;
    EXPECT_EQ(back.fSampleTimeConversion.fCapacity, 0u) << c.name;
    EXPECT_TRUE(back.fRawDataSources.empty()) << c.name;
    EXPECT_EQ(back.CurrentSource(), nullptr) << c.name;
  }
  // The unchanged frame is accepted.
  LocalPipe pipe;
  pipe.Send(s);
  KSSoundPlay_InternalState back;
  // The same state passes without the changes, so the refusals above come from the altered words
  // and not from the state itself.
  EXPECT_TRUE(pipe.Receive(&back));
  EXPECT_EQ(back.fRawDataSources.size(), 1u);
}

TEST_F(StateMessage, RandomlyDamagedFramesAreReadSafely) {
  KSSoundPlay_InternalState* s = LoadThreeFiles();
  auto* ogg = new KSSoundPlay_RawDataSource_FromOggVorbisFiles;
  ogg->fFilename = "sdd.ogg";
  // With this entry in front and a WAV entry without a file name at the end, the list has five
  // sources of three kinds for the damage to hit.
  s->fRawDataSources.insert(s->fRawDataSources.begin(), Ptr<KSSoundPlay_RawDataSource>(ogg));
  s->fRawDataSources.push_back(Ptr<KSSoundPlay_RawDataSource>(new KSSoundPlay_ExternalSoundObject_WAV));
  // A fixed seed repeats the same damage on each run with the same C library, so a failure can be
  // reproduced.
  unsigned seed = 12345;
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    // A new pipe for each round keeps a damaged frame from affecting the next one.
    LocalPipe pipe;
    pipe.Send(*s);
    uint32_t* w = pipe.Words();
    size_t n = pipe.WordCount();
    // Makes one to three changes; the same word may be picked twice, or be given the value it
    // already had.
    for (int k = 1 + rand_r(&seed) % 3; k > 0; --k) {
      // The index runs from 1 to n - 1. Word 0 is spared because Receive expects the message type
      // to be 0.
      size_t at = 1 + static_cast<size_t>(rand_r(&seed)) % (n - 1);
      // Small numbers can pass as counts, tags or flags, all ones make a count huge, and the sixth
      // value is random.
      uint32_t values[] = {0u, 1u, 2u, 3u, 0xFFFFFFFFu, static_cast<uint32_t>(rand_r(&seed))};
      w[at] = values[rand_r(&seed) % 6];
    }
    KSSoundPlay_InternalState back;
    if (pipe.Receive(&back)) {
      ++accepted;
      // A position equal to the list's size is allowed and selects no source, as with the empty
      // list at position 0; anything beyond must have been refused.
      EXPECT_LE(back.fCurrentRawDataSource, back.fRawDataSources.size());
      EXPECT_LE(back.fSampleTimeConversion.fCount, back.fSampleTimeConversion.fCapacity);
      for (const auto& source : back.fRawDataSources) {
        if (source) EXPECT_EQ(source->fInternalState, &back);
      }
    } else {
      EXPECT_TRUE(back.fRawDataSources.empty());
      EXPECT_EQ(back.fSampleTimeConversion.fCount, 0u);
    }
  }
  // Most damage hits plain numbers, which are taken as they come.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace kestrel
