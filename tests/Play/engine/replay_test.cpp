// Replays of a recording directory written with recfile's writers on a real Xvfb, driven
// by a host loop as the GUI drives the player: the timing of the picture changes at
// speed 1 and 2, across a pause and a recorded pause; where a load and a jump end and
// in which state; frame capture; what unknown frames and bad ids report; unloading.
#include "Play/engine/EngineTestSupport.h"
#include "Play/inputvis/KSPlayEventListEntries.h"

#include <chrono>
#include <thread>

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

// Every replay runs reading the recording directly and through the playback pipeline.
class Replay : public EngineTestBothReadings {
 protected:
  std::string Recording(const std::function<void(KvL3OutFile_struct*, KvError*)>& tail = nullptr) {
    std::string dir = fTmp / "rec";
    mkdir(dir.c_str(), 0777);
    WriteRecording(dir, RecordingSpec(), tail);
    return dir;
  }
};

TEST_P(Replay, LoadEndsPausedAtTheFirstTimeSyncAtOrAfterItsStart) {
  std::string dir = Recording();
  // From the recording's begin the load ends at the first InitTimeSync, before anything
  // is drawn.
  Load(dir);
  EXPECT_EQ(KvPlayState.paused, 1);
  EXPECT_EQ(Background(), -1);
  struct {
    double begin;
    long picture;  // the colour shown when the load ends
  } cases[] = {{0.45, 2}, {3.0, 3}, {4.3, 5}, {0.3, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.begin);
    Load(dir, At(c.begin));
    EXPECT_EQ(KvPlayState.mode, KvPlayMode_Playing);
    EXPECT_EQ(KvPlayState.paused, 1);
    EXPECT_EQ(Background(), long(Colour(c.picture, 24)));
    EXPECT_EQ(LivePixel(), Colour(c.picture, 24));
    // Paused, the step only suggests a long wait.
    int wait = 0, finished = 0;
    TimeDiff delay;
    KvPlayOneStep(&wait, &delay, &finished, &fErr);
    EXPECT_EQ(wait, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(Background(), long(Colour(c.picture, 24)));
  }
}

TEST_P(Replay, ChangesComeWithTheRecordedTimingAndRecordedPausesCostNothing) {
  if (!kTimingMeasurable) GTEST_SKIP() << "timing is not measurable in this build";
  std::string dir = Recording();
  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(9, 24)); }));
  // 1 -> 2 -> 3 are 300 ms apart; 3 -> 4 spans the 3 s recorded pause; 4 -> 5 crosses
  // into the next motion file.
  for (int n = 1; n < 9; ++n) EXPECT_NEAR(ScheduledMsBetween(n, n + 1), 300, 0.01) << n;
  ExpectShownAtTheScheduledInstants(1, 9);
}

// The host is held up once for longer than an interval, as a GUI busy with something
// else would be: the change due meanwhile comes late, the ones after it come at their
// instants again instead of an interval after the late one.
TEST_P(Replay, DoubleSpeedHalvesTheIntervals) {
  if (!kTimingMeasurable) GTEST_SKIP() << "timing is not measurable in this build";
  std::string dir = Recording();
  Load(dir);
  KvPlayCtrl_SetSpeedFactor(2.0, &fErr);
  KvPlayCtrl_Resume(&fErr);
  bool heldUp = false;
  ASSERT_TRUE(RunUntil([&] {
    if (!heldUp && Background() == long(Colour(2, 24))) {
      heldUp = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Background() == long(Colour(9, 24));
  }));
  for (int n = 1; n < 9; ++n) EXPECT_NEAR(ScheduledMsBetween(n, n + 1), 150, 0.01) << n;
  ExpectShownAtTheScheduledInstants(1, 9);
}

// Paused a little into an interval, the replay waits out the rest of it after the
// resume: the next change is due the interval plus the pause after the last one.
TEST_P(Replay, APauseDelaysTheNextChangeByItsLength) {
  if (!kTimingMeasurable) GTEST_SKIP() << "timing is not measurable in this build";
  std::string dir = Recording();
  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(2, 24)); }));
  ASSERT_NE(ChangeTo(2), nullptr);
  const Time shown = ChangeTo(2)->wall;
  RunUntil([&] { return (Time::Now_10msecFastThreadSafe() - shown).AsSecsDouble() >= 0.05; });
  ASSERT_EQ(Background(), long(Colour(2, 24)));
  // The pause's length is known only to within the clock readings around the calls.
  const Time pauseBefore = Time::Now_10msecFastThreadSafe();
  KvPlayCtrl_Pause(&fErr);
  const Time pauseAfter = Time::Now_10msecFastThreadSafe();
  RunUntil([&] { return (Time::Now_10msecFastThreadSafe() - pauseAfter).AsSecsDouble() >= 0.5; });
  EXPECT_EQ(Background(), long(Colour(2, 24)));
  const Time resumeBefore = Time::Now_10msecFastThreadSafe();
  KvPlayCtrl_Resume(&fErr);
  const Time resumeAfter = Time::Now_10msecFastThreadSafe();
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(3, 24)); }));
  EXPECT_GE(ScheduledMsBetween(2, 3), 300 + (resumeBefore - pauseAfter).AsSecsDouble() * 1000 - 0.01);
  EXPECT_LE(ScheduledMsBetween(2, 3), 300 + (resumeAfter - pauseBefore).AsSecsDouble() * 1000 + 0.01);
  ExpectShownAtTheScheduledInstants(2, 3);
}

TEST_P(Replay, JumpsGiveThePictureOfTheTargetAndKeepPlayingOrPaused) {
  std::string dir = Recording();
  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(5, 24)); }));
  // Backwards while playing: the picture of the target, then playing on.
  KvPlayCtrl_JumpToTime(At(0.45), &fErr);
  ExpectNoError();
  EXPECT_EQ(Background(), long(Colour(2, 24)));
  EXPECT_EQ(LivePixel(), Colour(2, 24));
  EXPECT_EQ(KvPlayState.paused, 0);
  EXPECT_EQ(KvPlayCtrl_GetSpeedFactor(), 1.0);
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(3, 24)); }, 2));
  // Forwards while paused, step by step: ends paused at the target.
  KvPlayCtrl_Pause(&fErr);
  KvPlayCtrl_StartJumpToTime(At(4.4), &fErr);
  EXPECT_EQ(KvPlayState.mode, KvPlayMode_Jumping);
  int finished = 0;
  for (int i = 0; i < 1000 && !finished; ++i) KvPlayCtrl_JumpToTimeOneStep(&finished, &fErr);
  ExpectNoError();
  EXPECT_EQ(KvPlayState.paused, 1);
  EXPECT_EQ(Background(), long(Colour(5, 24)));
  EXPECT_EQ(LivePixel(), Colour(5, 24));
}

TEST_P(Replay, RecordedFramesPassInSilenceAndBadIdsGoOn) {
  std::string dir = Recording([](KvL3OutFile_struct* out, KvError* err) {
    KvL3WriteMapWindow(out, 999, err);       // no such window
    KvL3WriteFreeGC(out, kScreenWindow, err);  // a window, not a GC
    WriteChange(out, RecordingSpec(), 7, err);
  });
  Load(dir, At(4.3));
  KvPlayCtrl_FastForward(&fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 10));
  EXPECT_EQ(Background(), long(Colour(7, 24)));  // replay went on after the bad frames
  // The header frames of each file and the clean-up at its end are the recorder's own:
  // no message for them, which would make every recording look damaged.
  std::vector<std::string> unknown = MessagesOfKind(0);
  EXPECT_TRUE(unknown.empty()) << testing::PrintToString(unknown);
  std::vector<std::string> bad = MessagesOfKind(1);
  ASSERT_FALSE(bad.empty());
  EXPECT_EQ(bad.front(), "GetXIDType: L3ID 999 (XID) is not valid.") << testing::PrintToString(bad);
  EXPECT_EQ(bad.back(), "KvPlayGC_VerifyIsGC: L3ID 10 (GC-ID) is not a GC.");
}

TEST_P(Replay, UnloadLeavesTheServerAsBeforeAndTwiceDoesNothing) {
  std::string dir = Recording();
  int pixmaps = ServerCount("PIXMAP"), gcs = ServerCount("GC"), windows = ServerCount("WINDOW");
  for (int round = 0; round < 3; ++round) {
    Load(dir);
    KvPlayCtrl_Resume(&fErr);
    RunUntil([&] { return Background() == long(Colour(2, 24)); });
    KvPlayCtrl_JumpToTime(At(4.5), &fErr);
    KvPlayCtrl_Abort(&fErr);
    EXPECT_FALSE(KvPlayCtrl_Active());
    EXPECT_STREQ(KvPlayCtrl_GetFileOrDirname(), "");
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
  }
  EXPECT_EQ(ServerCount("PIXMAP"), pixmaps);
  EXPECT_EQ(ServerCount("GC"), gcs);
  EXPECT_EQ(ServerCount("WINDOW"), windows);
}

TEST_P(Replay, ExposeEventsOfOtherWindowsAreNotHandled) {
  std::string dir = Recording();
  Load(dir, At(0.45));
  XEvent e = {};
  e.type = Expose;
  e.xexpose.display = sDisplay;
  e.xexpose.window = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
  e.xexpose.width = 320;
  e.xexpose.height = 240;
  EXPECT_EQ(KvPlayCtrl_ProcessExposeEvent(&e, &fErr), 1);
  Window other = XCreateSimpleWindow(sDisplay, DefaultRootWindow(sDisplay), 0, 0, 10, 10, 0, 0, 0);
  e.xexpose.window = other;
  EXPECT_EQ(KvPlayCtrl_ProcessExposeEvent(&e, &fErr), 0);
  XDestroyWindow(sDisplay, other);
  e.xexpose.window = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
  e.type = GraphicsExpose;
  EXPECT_EQ(KvPlayCtrl_ProcessExposeEvent(&e, &fErr), 0);
}

TEST_P(Replay, CursorFramesFollowShowCursor) {
  std::string dir = Recording([](KvL3OutFile_struct* out, KvError* err) {
    XColor fg = {}, bg = {};
    KvL3WriteCreatePixmap(out, 41, kScreenWindow, 16, 16, 1, err);
    KvL3WriteCreatePixmapCursor(out, 40, 41, 41, &fg, &bg, 1, 1, err);
    KvL3WriteDefineCursor(out, kScreenWindow, 40, err);
    KvL3WriteMovePointer(out, kScreenWindow, 17, 23, err);
  });
  for (int show : {1, 0}) {
    SCOPED_TRACE(show);
    gHost.messages.clear();
    KvPlayConfig.showCursor = show;
    KvPlayConfig.cursorType = 1;
    Load(dir, At(4.3));
    KvPlayCtrl_FastForward(&fErr);
    KvPlayCtrl_Resume(&fErr);
    ASSERT_TRUE(RunUntil(nullptr, 10));
    std::vector<std::string> bad = MessagesOfKind(1);
    if (show) {
      EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad);
      EXPECT_EQ(KvPlayCtrl_GetCursorScreenNum(), 0);
      int x = 0, y = 0;
      KvPlayCtrl_GetCursorPos(&x, &y);
      EXPECT_EQ(x, 17);
      EXPECT_EQ(y, 23);
      EXPECT_TRUE(KvPlayCtrl_GetCursor(&fErr));
    } else {
      // Nothing was registered, so nothing is reported either: the frames are skipped.
      EXPECT_TRUE(bad.empty()) << testing::PrintToString(bad);
      EXPECT_EQ(kestrel::KvPlayXID_GetXIDType(40, &fErr), kestrel::KvPlayXID_Type_InvalidXID);
    }
    KvPlayCtrl_Abort(&fErr);
    gHost.messages.clear();
  }
}

std::vector<std::pair<uint64_t, Time>> gFrames;
void OnFrame(uint64_t frame, uint64_t sample, Time t, void*, KvError*) { gFrames.push_back({frame, t}); }

TEST_P(Replay, FrameCaptureHandsOverFramesAtTheRateWithThePauseSkipped) {
  std::string dir = Recording();
  gFrames.clear();
  Load(dir);
  KvPlayCtrl_FrameCaptureMode(10, 0, 0, 0, 0, nullptr, OnFrame, nullptr, nullptr, nullptr, nullptr, nullptr, &fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return gFrames.size() >= 20; }, 10));
  for (uint64_t n = 0; n < 20; ++n) {
    double rel = n / 10.0;
    // The instant 0.6 is both the begin and the end of the recorded pause.
    Time expected = rel < 0.6 + 1e-9 ? At(rel) : At(rel + 3.0);
    EXPECT_EQ(gFrames[n].first, n);
    EXPECT_EQ(gFrames[n].second, expected) << n;
  }
}

// A capture that runs away throws out of the replay after this many frames, so that it
// fails the test instead of hanging it: the test recording needs 25.
constexpr size_t kRunaway = 1000;
void OnBoundedFrame(uint64_t frame, uint64_t, Time t, void*, KvError*) {
  gFrames.push_back({frame, t});
  if (gFrames.size() > kRunaway) throw std::runtime_error("frame capture runs away");
}

std::vector<std::pair<uint64_t, Time>> CaptureFrames(const std::string& dir, KvError* err) {
  gFrames.clear();
  KvPlayCtrl_Load(dir.c_str(), Time(), Time(), nullptr, nullptr, false, err);
  KvPlayCtrl_FrameCaptureMode(10, 0, 0, 0, 0, nullptr, OnBoundedFrame, nullptr, nullptr, nullptr, nullptr,
                              nullptr, err);
  KvPlayCtrl_Resume(err);
  return gFrames;
}

// Damaged times, as a hostile or broken copy leaves them, neither run the capture on for
// the years up to them nor hold the replay: each is reported and skipped, and the capture
// hands over at most the frames of the undamaged recording, in their order.
TEST_P(Replay, DamagedTimesAreReportedAndSkippedAndTheCaptureEndsWithTheRecording) {
  auto motionAt = [](double offset) {
    return [offset](KvL3OutFile_struct* out, KvError* err) {
      for (int n = 5; n <= 9; ++n) {
        WriteTimeSync(out, offset + 4.2 + 0.3 * (n - 5), err);
        WriteChange(out, RecordingSpec(), n, err);
      }
      KvL3WriteDeleteAllObjects(out, err);
    };
  };
  const Time t1 = At(4.2);
  const std::string secondMotion = FileName("mot", t1.fSec, t1.fUSec);
  struct Case {
    const char* name;
    std::function<void(KvL3OutFile_struct*, KvError*)> tail;  // frames after the last change
    std::string file;                                         // a content file written over or added
    std::function<void(KvL3OutFile_struct*, KvError*)> body;
  } cases[] = {
      {"a time stamp far in the future",
       [](KvL3OutFile_struct* out, KvError* err) {
         WriteTimeSync(out, 1e6, err);
         WriteChange(out, RecordingSpec(), 3, err);
       }},
      {"a time word set to 0x7fffffff",
       [](KvL3OutFile_struct* out, KvError* err) {
         timeval tv = {0x7fffffff, 0};
         KvL3WriteTimeSync(out, &tv, err);
       }},
      {"a motion file of a later recording", nullptr, secondMotion, motionAt(86400)},
      {"a motion file of an earlier recording", nullptr, secondMotion, motionAt(-86400)},
      {"a key file before the recording's start", nullptr, FileName("key", kT0 - 1000000),
       // As the recorder writes key files: without a start of their own.
       [](KvL3OutFile_struct* out, KvError* err) {
         timeval t0 = TvAt(0);
         WriteStateFrames(out, RecordingSpec(), 0, err);
         KvL3WriteWillSwitchToFile(out, &t0, err);
       }},
  };
  std::string clean = Recording();
  ASSERT_NO_THROW(CaptureFrames(clean, &fErr));
  ASSERT_TRUE(RunUntil(nullptr, 10));
  const std::vector<std::pair<uint64_t, Time>> expected = gFrames;
  ASSERT_GE(expected.size(), 20u);
  ExpectNoError();
  EXPECT_TRUE(MessagesOfKind(1).empty()) << MessagesOfKind(1).front();

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = fTmp / ("damaged" + std::to_string(n++));
    mkdir(dir.c_str(), 0777);
    WriteRecording(dir, RecordingSpec(), c.tail);
    if (!c.file.empty()) WriteContentFile(dir + "/" + c.file, HeaderSpec(), c.body);
    gHost.messages.clear();
    bool ended = false;
    EXPECT_NO_THROW({
      CaptureFrames(dir, &fErr);
      ended = RunUntil(nullptr, 20);
    });
    EXPECT_TRUE(ended);
    EXPECT_LE(gFrames.size(), expected.size());
    EXPECT_GE(gFrames.size(), 10u);  // the first motion file at least
    for (size_t i = 0; i < std::min(gFrames.size(), expected.size()); ++i)
      EXPECT_EQ(gFrames[i], expected[i]) << i;
    std::vector<std::string> reports = MessagesOfKind(1);
    EXPECT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
    if (!reports.empty()) EXPECT_EQ(reports[0].rfind("Skipping the ", 0), 0u) << reports[0];
    KvPlayCtrl_Abort(&fErr);
    KvError_Release(&fErr);
  }
}

// The screen window's pictures at the capture instants, each repetition dropped: a single
// file has no meta information to skip its recorded pause with, so only the order of the
// pictures, not their count, is that of the directory.
std::vector<std::string> gPictures;
void OnPicture(uint64_t, uint64_t, Time, void*, KvError*) {
  KvError err = nullptr;
  Window w = kestrel::KvPlayXID_GetXID(kScreenWindow, &err);
  KvError_Release(&err);
  XImage* image = w ? XGetImage(KvPlayDisplay, w, 0, 0, 320, 240, AllPlanes, ZPixmap) : nullptr;
  std::string picture = image ? std::string(image->data, size_t(image->bytes_per_line) * image->height) : "none";
  if (image) XDestroyImage(image);
  if (gPictures.empty() || gPictures.back() != picture) gPictures.push_back(picture);
}

// A single recording file is loaded from its first time sync: it plays to its end at
// normal speed, and frame capture gives the pictures of its directory form.
TEST_P(Replay, ASingleFilePlaysToItsEndAndCapturesThePicturesOfItsDirectory) {
  std::string dir = Recording();
  std::string file = fTmp / "rec.scrib";
  WriteSingleFileRecording(file);
  Load(file);
  EXPECT_EQ(KvPlayState.paused, 1);
  KvPlayCtrl_Resume(&fErr);
  EXPECT_TRUE(RunUntil(nullptr, 10));
  EXPECT_EQ(Background(), long(Colour(9, 24)));
  ExpectNoError();

  std::vector<std::string> pictures[2];
  const std::string paths[2] = {file, dir};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    gPictures.clear();
    Load(paths[i]);
    KvPlayCtrl_FrameCaptureMode(10, 0, 0, 0, 0, nullptr, OnPicture, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &fErr);
    KvPlayCtrl_Resume(&fErr);
    EXPECT_TRUE(RunUntil(nullptr, 10));
    EXPECT_EQ(Background(), long(Colour(9, 24)));
    ExpectNoError();
    pictures[i] = gPictures;
  }
  EXPECT_GE(pictures[1].size(), 9u);
  EXPECT_TRUE(pictures[0] == pictures[1]) << pictures[0].size() << " pictures from the single file, "
                                          << pictures[1].size() << " from the directory";

  // After the directory, the single file again: the directory's length and times are gone.
  ASSERT_GT(KvPlayCtrl_GetLength().AsSecsDouble(), 0.0);
  Load(file);
  EXPECT_EQ(KvPlayCtrl_GetLength().AsSecsDouble(), 0.0);
  EXPECT_TRUE(KvPlayCtrl_RelTimeToAbsTime(TimeDiff::Secs(1), &fErr).IsNull());
  ExpectNoError();
}

TEST_P(Replay, InputFramesReachTheKeyAndButtonStateWithTheEventTime) {
  std::string dir = Recording([](KvL3OutFile_struct* out, KvError* err) {
    KvL3WriteKeyPress(out, 0, 38, err);
    uint8_t keys[32] = {};
    keys[1] = 0x01;
    KvL3WriteKeyRecMode_Enabled(out, 4, keys, err);
  });
  Load(dir, At(4.3));
  KvPlayCtrl_FastForward(&fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 10));
  // The key and button state keeps the pressed keys and passes the events on to the
  // event list with their recording time.
  const auto& state = *KvPlayInternalState.fButtonKeyState;
  std::bitset<256> keys;
  keys.set(8);
  EXPECT_EQ(state.GetKeysDown(), keys);
  EXPECT_EQ(state.GetKeyRecMode(), 1);
  bool enabledAtItsTime = false;
  for (const auto& entry : state.GetEventList()->GetHistory())
    enabledAtItsTime |= entry->GetTime() == At(5.4) &&
                        dynamic_cast<kestrel::play_eventlist::KeyRecMode_Enabled_Event*>(entry.Get());
  EXPECT_TRUE(enabledAtItsTime);
}

// An indicator frame that ends before its indicator number is skipped like every other
// cut frame: it switches no LED and adds no event-list line, and the replay goes on.
TEST_P(Replay, CutIndicatorFramesAreSkipped) {
  std::string dir = Recording([](KvL3OutFile_struct* out, KvError* err) {
    KvL3WriteKeyboardIndicatorOn(out, 2, err);
    for (uint32_t type : {uint32_t(KvL3FrameType_KeyboardIndicatorOn), uint32_t(KvL3FrameType_KeyboardIndicatorOff)}) {
      KvL3StartFrame(out, type, err);
      KvL3EndFrame(out, err);
    }
    KvL3WriteKeyPress(out, 0, 38, err);
  });
  Load(dir, At(4.3));
  KvPlayCtrl_FastForward(&fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 10));
  const auto& state = *KvPlayInternalState.fButtonKeyState;
  int indicators = 0;
  for (const auto& entry : state.GetEventList()->GetHistory())
    indicators += dynamic_cast<kestrel::play_eventlist::IndicatorEvent*>(entry.Get()) != nullptr;
  EXPECT_EQ(indicators, 1);
  std::bitset<256> keys;
  keys.set(38);
  EXPECT_EQ(state.GetKeysDown(), keys);  // the frame after the cut ones still played
}

// After the switch to the next motion file the input carries that file's name (and its
// file type), reading directly and through the pipeline alike.
TEST_P(Replay, TheInputTakesTheNameOfTheFileReadingSwitchedTo) {
  std::string dir = Recording();
  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return Background() == long(Colour(6, 24)); }));
  Time t1 = At(4.2);
  std::string name = KvL3GetFileDebugCommentOfInput(KvPlayCtrl_File);
  EXPECT_EQ(name, dir + "/" + FileName("mot", t1.fSec, t1.fUSec));
}

// A directory whose key files cannot be opened fails to load and leaves nothing behind:
// the next recording plays to its end, untouched by the failed load's stop time.
TEST_P(Replay, AFailedLoadLeavesNoStopTimeBehind) {
  std::string broken = fTmp / "broken";
  mkdir(broken.c_str(), 0777);
  WriteRecording(broken);
  for (double at : {0.0, 4.2}) {
    Time t = At(at);
    std::string key = broken + "/" + FileName("key", t.fSec, t.fUSec);
    ASSERT_EQ(unlink(key.c_str()), 0);
    ASSERT_EQ(symlink((broken + "/gone").c_str(), key.c_str()), 0);  // listed, cannot be opened
  }
  KvPlayCtrl_Load(broken.c_str(), Time(), At(0.5), nullptr, nullptr, false, &fErr);
  // The feeder opens the file on its own thread: the pipelined load ends without frames.
  if (!GetParam()) EXPECT_NE(fErr, nullptr);
  KvError_Release(&fErr);
  EXPECT_EQ(KvPlayState.mode, KvPlayMode_NothingLoaded);

  Load(Recording());
  KvPlayCtrl_Resume(&fErr);
  EXPECT_TRUE(RunUntil([&] { return Background() == long(Colour(9, 24)); }));
  EXPECT_FALSE(KvPlayInternalState.fStopTimeReached);
}

INSTANTIATE_TEST_SUITE_P(Reading, Replay, ::testing::Values(0, 1), ReadingName);

}  // namespace
}  // namespace engine_test
