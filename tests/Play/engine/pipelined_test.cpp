// Replays through the playback pipeline on a real Xvfb: the pictures equal those of
// reading directly at every capture instant, text comes pre-rendered, frames travel in
// lists handed over at screen windows and past 5 MiB, and an unload returns promptly
// whatever the feeder thread is waiting for. (replay_test.cpp runs every replay, jumps
// included, in both modes.)
#include "Play/engine/EngineTestSupport.h"

#include "Play/data/KSL3Pipeline.h"
#include "Play/engine/KSPlayInMemoryFrames.h"
#include "Play/engine/KSPlayL3Pipeline.h"
#include "Play/xobjects/GlyphFiles.h"
#include "recfile/KvL3.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

namespace engine_test {
namespace {

using kestrel::KSPlayL3Pipeline;
using kestrel::KSPlayL3Pipeline_Args;
using kestrel::Ptr;

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

std::vector<std::string> gShots;

// The whole screen window at a capture instant.
void OnShot(uint64_t, uint64_t, Time, void*, KvError*) {
  KvError err = nullptr;
  Window w = kestrel::KvPlayXID_GetXID(kScreenWindow, &err);
  KvError_Release(&err);
  XImage* image = XGetImage(KvPlayDisplay, w, 0, 0, 320, 240, AllPlanes, ZPixmap);
  if (!image) {
    gShots.push_back("no image");
    return;
  }
  gShots.push_back(std::string(image->data, size_t(image->bytes_per_line) * image->height));
  XDestroyImage(image);
}

class Pipelined : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    KvPlayConfig.pipelined = 1;
  }
  void TearDown() override {
    EngineTest::TearDown();
    KvPlayConfig.pipelined = 0;
  }

  std::string TextRecording() {
    std::string dir = fTmp / "rec";
    mkdir(dir.c_str(), 0777);
    RecordingSpec spec;
    spec.text = true;
    WriteRecording(dir, spec);
    xobjects_test::ServerFont(sDisplay).WriteFiles(dir, kPooledFont, 32, 126);
    return dir;
  }

  // The pictures of 20 capture instants (10 per second of recording time).
  std::vector<std::string> Pictures(const std::string& dir, int pipelined) {
    KvPlayConfig.pipelined = pipelined;
    gShots.clear();
    Load(dir);
    KvPlayCtrl_FrameCaptureMode(10, 0, 0, 0, 0, nullptr, OnShot, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &fErr);
    KvPlayCtrl_Resume(&fErr);
    EXPECT_TRUE(RunUntil([&] { return gShots.size() >= 20; }, 20));
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
    gShots.resize(20);
    return gShots;
  }

  // A single recording file: the start, the state frames, then `rest`.
  std::string SingleFile(const std::function<void(KvL3OutFile_struct*, KvError*)>& rest) {
    std::string path = fTmp / "single.scrib";
    WriteContentFile(path, HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
      timeval t0 = TvAt(0);
      KvL3WriteInitTimeSync(out, &t0, err);
      WriteStateFrames(out, RecordingSpec(), 1, err);
      WriteTimeSync(out, 0.1, err);
      rest(out, err);
    });
    return path;
  }

  // Reads a pipeline's lists directly, as the main thread's input would.
  std::vector<Ptr<kestrel::KSL3Framelist>> Lists(const std::string& file, const std::string& dir, int mode) {
    Ptr<KSPlayL3Pipeline_Args> args(new KSPlayL3Pipeline_Args());
    args->fFile = file;
    args->fDirectory = dir;
    args->fFileMode = mode;
    Ptr<KSPlayL3Pipeline> pipeline(new KSPlayL3Pipeline(args));
    pipeline->Start();
    std::vector<Ptr<kestrel::KSL3Framelist>> lists;
    // Bounded: a feeder that never ends its stream fails the test instead of hanging it.
    const Time deadline = Time::Now_10msecFastThreadSafe() + TimeDiff::Secs(30);
    for (;;) {
      if (lists.size() >= 2000 || Time::Now_10msecFastThreadSafe() > deadline) {
        ADD_FAILURE() << "the stream did not end (" << lists.size() << " lists)";
        break;
      }
      kestrel::IKSL3PassiveDataSource::EGetState state;
      Ptr<kestrel::KSL3Framelist> list =
          pipeline->Get(Time::Now_10msecFastThreadSafe() + TimeDiff::Secs(20), state);
      if (state != kestrel::IKSL3PassiveDataSource::kGot) {
        EXPECT_EQ(state, kestrel::IKSL3PassiveDataSource::kEndOfStream);
        break;
      }
      // As the main thread does once it made a screen window: the feeder may wait.
      for (auto it = list->begin(); !(it == list->end()); ++it)
        if (it->fType == kestrel::KSL3_InMemory_CreateScreenWindow)
          it->Object<kestrel::KSL3_ClassFrame_InMemory_CreateScreenWindow>()->fSignal->fCondition->Set(true);
      lists.push_back(list);
    }
    pipeline->Finish();
    return lists;
  }
};

double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void ExpectSamePictures(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    size_t first = 0, n = 0;
    for (size_t at = 0; at < std::min(a[i].size(), b[i].size()); ++at)
      if (a[i][at] != b[i][at] && !n++) first = at;
    EXPECT_EQ(n, 0u) << "instant " << i << ": first difference at pixel (" << first / 4 % 320 << ", "
                     << first / 4 / 320 << ")";
  }
  // The instants do show the changes (the comparison is not of empty windows).
  EXPECT_NE(a.front(), a.back());
}

// A motion file that leads back to one already read (here a copy of the first under
// the second's name) ends the feeder's stream, with a message, instead of feeding the
// same frames for ever.
TEST_F(Pipelined, AFileThatLeadsBackEndsTheStream) {
  using playdata_test::FileName;
  const std::string dir = fTmp / "loop";
  mkdir(dir.c_str(), 0777);
  const std::string first = dir + "/" + FileName("mot", kT0), second = dir + "/" + FileName("mot", kT0 + 1);
  WriteContentFile(first, HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0), next = TvAt(1);
    KvL3WriteInitTimeSync(out, &t0, err);
    WriteStateFrames(out, RecordingSpec(), 1, err);
    for (int i = 1; i <= 10; ++i) WriteTimeSync(out, i / 10.0, err);
    KvL3WriteWillSwitchToFile(out, &next, err);
  });
  std::filesystem::copy_file(first, second);
  testing::internal::CaptureStderr();
  std::vector<Ptr<kestrel::KSL3Framelist>> lists = Lists(first, dir, KvPlay_FileMode_Directory);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(lists.empty());
  EXPECT_NE(said.find("the replay ends here"), std::string::npos) << said;
}

TEST_F(Pipelined, PicturesEqualDirectReadingAtEveryInstant) {
  std::string dir = TextRecording();
  std::vector<std::string> direct = Pictures(dir, 0);
  std::vector<std::string> pipelined = Pictures(dir, 1);
  ExpectSamePictures(direct, pipelined);
}

// A recording from a host of the other byte order. The frames the feeder re-encodes
// (windows, the GC, a pixmap) and those it copies as stored (attribute changes, clears,
// time syncs) alternate; each must be read in its own order.
TEST_F(Pipelined, OtherByteOrderGivesThePicturesOfDirectReading) {
  // Frames of 32-bit values only, which the copy into the other order can turn around:
  // a key file with the state, a motion file with the changes.
  const std::string host = fTmp / "host", foreign = fTmp / "foreign";
  mkdir(host.c_str(), 0777);
  mkdir(foreign.c_str(), 0777);
  const std::string key = FileName("key", kT0), mot = FileName("mot", kT0);
  const Time end = At(2.5);
  const std::string endFile = FileName("end", end.fSec, end.fUSec);
  WriteContentFile(host + "/" + key, HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    RecordingSpec words;
    words.wordsOnly = true;
    WriteStateFrames(out, words, 0, err);
    KvL3WriteWillSwitchToFile(out, &t0, err);
  });
  WriteContentFile(host + "/" + mot, HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    KvL3_XSetWindowAttributes a = {};
    a.colormap = kColormap;
    for (int n = 1; n <= 9; ++n) {
      WriteTimeSync(out, 0.2 * n, err);
      a.background_pixel = Colour(n, 24);
      KvL3WriteChangeWindowAttributes(out, kScreenWindow, CWBackPixel, &a, err);
      KvL3WriteClearArea(out, kScreenWindow, 10 * n, 5 * n, 120, 80, 0, err);
      if (n % 3 == 0) {
        a.background_pixel = Colour(n + 1, 24);
        KvL3WriteCreateWindow(out, 100 + n, 0, 0, kScreenWindow, 30 * n, 150, 25, 25, 0, 24, InputOutput, kVisual,
                              CWBackPixel | CWColormap, &a, err);
        KvL3WriteMapWindow(out, 100 + n, err);
      }
    }
    WriteTimeSync(out, 2.5, err);
  });
  krel_test::WriteFile(host + "/" + endFile, "");
  krel_test::WriteFile(foreign + "/" + endFile, "");
  for (const std::string& file : {key, mot}) {
    ASSERT_NO_FATAL_FAILURE(playdata_test::CopyInOtherByteOrder(host + "/" + file, foreign + "/" + file));
    ASSERT_NE(krel_test::ReadFile(host + "/" + file), krel_test::ReadFile(foreign + "/" + file));
  }

  std::vector<std::string> reference = Pictures(host, 0);
  {
    SCOPED_TRACE("direct");
    ExpectSamePictures(reference, Pictures(foreign, 0));
  }
  {
    SCOPED_TRACE("pipelined");
    ExpectSamePictures(reference, Pictures(foreign, 1));
  }
}

// The text of the recording comes pre-rendered, the fonts as registrations in the
// stream; the frames that only the feeder reads never reach the main thread.
TEST_F(Pipelined, TextArrivesAsPreparedStrings) {
  std::string dir = TextRecording();
  Time t1 = At(4.2);
  auto lists = Lists(dir + "/" + playdata_test::FileName("key", t1.fSec, t1.fUSec), dir, KvPlay_FileMode_Directory);
  std::map<uint32_t, int> count;
  for (auto& list : lists)
    for (auto it = list->begin(); !(it == list->end()); ++it) {
      count[it->fType]++;
      if (it->fType == kestrel::KSL3_InMemory_DrawPreparedString) {
        auto* text = it->Object<kestrel::KSL3_ClassFrame_InMemory_DrawPreparedString>();
        EXPECT_TRUE(text->fPrepared);
        EXPECT_EQ(text->drawable, uint32_t(kScreenWindow));
        EXPECT_EQ(text->x, 20);
      }
    }
  // Key file 4.2 and the motion file of changes 5 to 9.
  EXPECT_EQ(count[kestrel::KSL3_InMemory_DrawPreparedString], 5);
  EXPECT_EQ(count[kestrel::KSL3_InMemory_DrawPreparedImageString], 5);
  EXPECT_EQ(count[kestrel::KSL3_InMemory_RegisterFont], 1);
  EXPECT_EQ(count[kestrel::KSL3_InMemory_CreateScreenWindow], 1);
  EXPECT_EQ(count[kestrel::KSL3_InMemory_ChangeFilename], 1);
  EXPECT_EQ(count[KvL3FrameType_DrawString], 0);
  EXPECT_EQ(count[KvL3FrameType_LoadQueryFont], 0);
  EXPECT_EQ(count[KvL3FrameType_CreateGC], 0);
  EXPECT_EQ(count[kestrel::KSL3_InMemory_CreateGC], 1);
}

// The list holding the first screen window is handed over at once; the frames after it
// come in lists of just over 5 MiB, the last one at the end of the stream.
TEST_F(Pipelined, LargeRecordingsComeInSeveralLists) {
  std::vector<char> data(512 * 512 * 4, 0x5a);
  std::string file = SingleFile([&](KvL3OutFile_struct* out, KvError* err) {
    for (int i = 0; i < 12; ++i)
      KvL3WriteCreateAndPutImage(out, kVisual, kScreenWindow, kGC, 24, ZPixmap, 0, data.data(), 512, 512, 32,
                                 2048, LSBFirst, LSBFirst, 0, 0, err);
  });
  auto lists = Lists(file, fTmp.path(), KvPlay_FileMode_SingleFile);
  ASSERT_GE(lists.size(), 4u);
  KSL3Frame* last = nullptr;
  for (auto it = lists[0]->begin(); !(it == lists[0]->end()); ++it) last = *it;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->fType, uint32_t(kestrel::KSL3_InMemory_CreateScreenWindow));
  for (size_t i = 1; i + 1 < lists.size(); ++i) {
    EXPECT_GT(lists[i]->GetSizeInBytes(), size_t(0x500000)) << i;
    EXPECT_LT(lists[i]->GetSizeInBytes(), size_t(0x500000 + 0x200000)) << i;
  }
}

// The replay stops at its start while the feeder runs ahead: into a full queue (forty
// screen windows, each handed over at once), or into text on a screen window whose
// frame still waits unread. The unload must not wait for it.
TEST_F(Pipelined, UnloadReturnsPromptlyWhateverTheFeederWaitsFor) {
  struct Case {
    const char* name;
    std::function<void(KvL3OutFile_struct*, KvError*)> rest;
  } cases[] = {
      {"full queue",
       [](KvL3OutFile_struct* out, KvError* err) {
         KvL3_XSetWindowAttributes a = {};
         for (uint32_t i = 0; i < 40; ++i)
           KvL3WriteCreateWindow(out, 100 + i, 1, 1, kRoot, 0, 0, 50, 50, 0, 24, InputOutput, kVisual, 0, &a,
                                 err);
       }},
      {"screen window not yet created",
       [](KvL3OutFile_struct* out, KvError* err) {
         KvL3_XSetWindowAttributes a = {};
         KvL3WriteCreateWindow(out, 100, 1, 1, kRoot, 0, 0, 50, 50, 0, 24, InputOutput, kVisual, 0, &a, err);
         KvL3WriteDrawString(out, 100, kGC, 5, 5, "waits", 5, err);
         WriteTimeSync(out, 0.2, err);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(SingleFile(c.rest));
    EXPECT_EQ(KvPlayState.paused, 1);
    // Time for the feeder to run into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    KvPlayCtrl_Abort(&fErr);
    // Sanitizer builds take longer over the player's own unloading; what counts there
    // is that the unload returns at all.
    EXPECT_LT(MsSince(t0), kTimingMeasurable ? 1000.0 : 30000.0);
    ExpectNoError();
  }
}

}  // namespace
}  // namespace engine_test
