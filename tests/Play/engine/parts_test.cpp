// The engine's parts that need no display: draw-segment lists, the feeder-side mappers,
// the switch to the next content file, the recording-time timers and the screen
// information of a recording (read from a key file written with recfile's writers).
#include "Play/engine/EngineTestSupport.h"
#include "Play/engine/KSPlayL3Mappers.h"
#include "Play/engine/KSPlayPC_State.h"
#include "base/KvStream.h"
#include "recfile/KvL3.h"

namespace engine_test {
namespace {

using kestrel::KSPlayL3_Drawable_To_RecScreen_Mapper;
using kestrel::KSPlayL3_Gc_To_FontStructPooled_Mapper;
using kestrel::KSPlayL3_RecScreen_To_PlaybackScreen_Mapper;
using kestrel::KSPlayPCDrawSegmentsState;
using kestrel::Ptr;

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

// An id without a list gives an empty vector, so the tests can check that a list is gone with
// empty(). The Ptr holds the list while its segments are copied out, and the result does not
// depend on the state afterwards.
std::vector<XSegment> Segments(KSPlayPCDrawSegmentsState& state, unsigned id) {
  Ptr<kestrel::KSPlayPCSegmentsList> list = state.GetSegmentsList(id);
  if (!list) return {};
  unsigned long n = 0;
  const XSegment* s = list->GetXlibSegments(n);
  return std::vector<XSegment>(s, s + n);
}

// One string holds the number, order and coordinates of the segments, so a single EXPECT_EQ checks
// them all and prints them readably when it fails.
std::string Text(const std::vector<XSegment>& v) {
  std::string s;
  for (auto& g : v)
    s += "(" + std::to_string(g.x1) + "," + std::to_string(g.y1) + "," + std::to_string(g.x2) + "," +
         std::to_string(g.y2) + ")";
  return s;
}

// A single state goes through the whole test, so each step builds on the lists and the map size
// the steps before it left.
TEST(SegmentLists, DecodeStoreReplaceAndFree) {
  KSPlayPCDrawSegmentsState state;
  KvError err = nullptr;
  // Each start is relative to the end of the segment before, and each end to its own start. The
  // first goes from (10,20) to (10+5, 20+0) = (15,20); the second starts at (15+1, 20+1) = (16,21)
  // and ends at (16+0, 21+5) = (16,26).
  KvL3_DiffizedXSegment d[] = {{10, 20, 5, 0}, {1, 1, 0, 5}};
  state.ProcessL3_CreateSegmentsList_Diffized(1, d, 2, &err);
  EXPECT_EQ(Text(Segments(state, 1)), "(10,20,15,20)(16,21,16,26)");
  // Sums past 32767 wrap to negative coordinates.
  KvL3_DiffizedXSegment wrap[] = {{32760, 0, 10, 0}};
  // 32760 + 10 = 32770 does not fit the signed 16 bits of an XSegment coordinate and becomes 32770
  // - 65536 = -32766.
  state.ProcessL3_CreateSegmentsList_Diffized(2, wrap, 1, &err);
  EXPECT_EQ(Text(Segments(state, 2)), "(32760,0,-32766,0)");
  // An absolute list keeps its own copy; defining an id again replaces the list.
  XSegment a[] = {{1, 2, 3, 4}};
  state.ProcessL3_CreateSegmentsList_Absolute(7, a, 1, &err);
  a[0].x1 = 99;
  EXPECT_EQ(Text(Segments(state, 7)), "(1,2,3,4)");
  XSegment b[] = {{5, 6, 7, 8}};
  state.ProcessL3_CreateSegmentsList_Absolute(7, b, 1, &err);
  EXPECT_EQ(Text(Segments(state, 7)), "(5,6,7,8)");
  // Ids 1, 2 and 7 fit the map's first size. Id 5000 does not, and the map grows beyond it, to
  // 10002 = 2 * (5000 + 1).
  EXPECT_EQ(state.GetMapSize(), 1023u);
  state.ProcessL3_CreateSegmentsList_Absolute(5000, a, 1, &err);
  EXPECT_EQ(state.GetMapSize(), 10002u);
  state.ProcessL3_CreateSegmentsList_Absolute(0x1000000, a, 1, &err);  // beyond the map's ids
  EXPECT_EQ(state.GetMapSize(), 10002u);
  state.ProcessL3_FreeSegmentsList(7, &err);
  // This id was never defined and lies far outside the map; freeing it must do nothing and report
  // nothing.
  state.ProcessL3_FreeSegmentsList(1u << 30, &err);
  EXPECT_TRUE(Segments(state, 7).empty());
  // Freeing all lists also brings the grown map back to its first size. List 1 was still stored
  // until here, so its absence below comes from this call.
  state.ProcessL3_FreeAllSegmentsLists(&err);
  EXPECT_EQ(state.GetMapSize(), 1023u);
  EXPECT_TRUE(Segments(state, 1).empty());
  // The same err went to every call above, the refused id and the free of an unknown one included:
  // neither counts as an error.
  EXPECT_EQ(err, nullptr);
}

// The lookup has two steps, GC to font and font to pooled id: GC 500 has font 30, which has pooled
// id 7. An answer of 0 means that no font is known for the GC.
TEST(Mappers, GcFontsGrowCopyAndRefuseImplausibleIds) {
  Ptr<KSPlayL3_Gc_To_FontStructPooled_Mapper> m = new KSPlayL3_Gc_To_FontStructPooled_Mapper();
  m->IndicateNewFont(30, 7);
  m->IndicateSetFontOfGc(500, 30);
  EXPECT_EQ(m->GcArraySize(), 1000u);
  EXPECT_EQ(m->GetFontStructPooledIDOfGc(500), 7u);
  EXPECT_EQ(m->GetFontStructPooledIDOfGc(499), 0u);
  m->IndicateCopyGc(500, 0x10, 501);      // line attributes only: no font
  EXPECT_EQ(m->GetFontStructPooledIDOfGc(501), 0u);
  m->IndicateCopyGc(0, 0x4000, 502);      // from GC 0: nothing
  EXPECT_EQ(m->GetFontStructPooledIDOfGc(502), 0u);
  // 0x4000 is Xlib's GCFont bit. Only a copy whose mask has it hands the font on, as XCopyGC does.
  m->IndicateCopyGc(500, 0x4000, 503);
  EXPECT_EQ(m->GetFontStructPooledIDOfGc(503), 7u);
  m->IndicateSetFontOfGc(4000000000u, 30);  // a damaged recording's id: refused, no huge array
  m->IndicateNewFont(4000000000u, 3);
  EXPECT_EQ(m->GcArraySize(), 1000u);

  // A drawable made from another takes over its screen: 2000 gets screen 1 from 5. Unknown is
  // passed on in the same way, from 77 to 2001 and on to 2002, and reads as -1.
  Ptr<KSPlayL3_Drawable_To_RecScreen_Mapper> d = new KSPlayL3_Drawable_To_RecScreen_Mapper();
  d->IndicateCreateDrawableOnScreen(5, 1);
  d->IndicateCreateDrawableOnSameScreenAsOtherDrawable(2000, 5);
  d->IndicateCreateDrawableOnSameScreenAsOtherDrawable(2001, 77);  // unknown screen
  d->IndicatePutDrawableOnSameScreenAsOtherDrawable(2002, 2001);
  EXPECT_EQ(d->GetRecScreenOfDrawable(2000), 1);
  EXPECT_EQ(d->GetRecScreenOfDrawable(2001), -1);
  EXPECT_EQ(d->GetRecScreenOfDrawable(2002), -1);
  // The screen is valid here, but the drawable's id is higher than the mapper accepts, so it stays
  // unknown.
  d->IndicateCreateDrawableOnScreen(250000, 1);
  EXPECT_EQ(d->GetRecScreenOfDrawable(250000), -1);

  // Screens 256 and -1 are out of range and are not stored; screen 3 was never indicated. All
  // three read as -1, so a caller need not tell them apart.
  Ptr<KSPlayL3_RecScreen_To_PlaybackScreen_Mapper> r = new KSPlayL3_RecScreen_To_PlaybackScreen_Mapper();
  Ptr<kestrel::KSCondition> c = new kestrel::KSCondition();
  r->Indicate_ScreenWindow(256, c);
  r->Indicate_ScreenWindow(-1, c);
  EXPECT_EQ(r->GetPlaybackScreenOfRecScreen(256), -1);
  EXPECT_EQ(r->GetPlaybackScreenOfRecScreen(-1), -1);
  EXPECT_EQ(r->GetPlaybackScreenOfRecScreen(3), -1);
}

// Each file carries its own marker time, so reading the marker after a switch tells which file the
// input really reads, whatever name was reported.
class SwitchToFile : public ::testing::Test {
 protected:
  // A content file whose only frame is a TimeSync at `marker` seconds.
  void Write(const std::string& name, double marker) {
    WriteContentFile(fTmp / name, HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
      WriteTimeSync(out, marker, err);
    });
  }
  KvL3InFile_struct* Open(const std::string& name) {
    KvError err = nullptr;
    KvUtils_ReadStream* s = KvUtils_OpenReadStream((fTmp / name).c_str(), &err);
    return KvL3OpenInput(s, name.c_str(), &err);
  }
  // The time of the first TimeSync of an input.
  double Marker(KvL3InFile_struct* in) {
    // Reading moves the input on. The files of this fixture hold a single TimeSync, so a second
    // call on the same input would find none and return -1.
    KvError err = nullptr;
    uint32_t type;
    while (KvL3NextFrame(in, &type, &err))
      if (type == KvL3FrameType_TimeSync) {
        timeval tv;
        KvL3ReadTimeSync(in, &tv, &err);
        return (Time(tv) - At(0)).AsSecsDouble();
      }
    return -1;
  }
  krel_test::TempDir fTmp;
};

// For kT0 + 1 both the raw_ name and the plain name exist, with markers 1 and 2; marker 1 shows
// that raw_ is tried first. The switch replaces `in` itself, so each call goes on from the input
// the last one left.
TEST_F(SwitchToFile, PrefixesInOrderAndNoFileIsNoError) {
  Write("start", 0);
  Write("raw_" + FileName("mot", kT0 + 1), 1);
  Write(FileName("mot", kT0 + 1), 2);
  Write("_" + FileName("mot", kT0 + 2), 3);
  KvError err = nullptr;
  std::string name;
  KvL3InFile_struct* in = Open("start");
  ASSERT_TRUE(kestrel::KSPlaySwitchToFile(in, fTmp.path().c_str(), Tv(kT0 + 1), KvPlay_FileMode_Directory, name, &err));
  EXPECT_EQ(name, fTmp / ("raw_" + FileName("mot", kT0 + 1)));
  EXPECT_EQ(Marker(in), 1);
  // Only the in-progress name: the read stream's own retry finds it at the second name.
  ASSERT_TRUE(kestrel::KSPlaySwitchToFile(in, fTmp.path().c_str(), Tv(kT0 + 2), KvPlay_FileMode_Directory, name, &err));
  EXPECT_EQ(name, fTmp / FileName("mot", kT0 + 2));
  EXPECT_EQ(Marker(in), 3);
  // Nothing has the id kT0 + 9. The input is given up and set to null, but err stays null: a
  // missing next file is the normal end of a recording.
  EXPECT_FALSE(kestrel::KSPlaySwitchToFile(in, fTmp.path().c_str(), Tv(kT0 + 9), KvPlay_FileMode_Directory, name, &err));
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(err, nullptr);
  // A single file goes on in the same file.
  in = Open("start");
  KvL3InFile_struct* before = in;
  EXPECT_TRUE(kestrel::KSPlaySwitchToFile(in, fTmp.path().c_str(), Tv(kT0 + 1), KvPlay_FileMode_SingleFile, name, &err));
  EXPECT_EQ(in, before);
  EXPECT_EQ(Marker(in), 0);
  KvL3CloseInput(in, &err);
}

// A copy or a link of an earlier content file under a later name leads the chain back:
// a switch to a file already switched to ends the reading instead of replaying the
// recording's past for ever. A file with an earlier id that was not played yet (the
// recorder's wall clock was set back) is played.
TEST_F(SwitchToFile, AChainEndsAtAFileNamedAgainOnly) {
  Write("start", 0);
  for (int i = 1; i <= 4; ++i) Write(FileName("mot", kT0 + i), i);
  // Ids 2 and 3 are new and play; 3 and 2 named again are refused. Id 1 is lower than those but
  // was not played yet, so it plays, as does 4; the second 1 is refused.
  struct Step {
    long id;
    bool switches;
  } steps[] = {{kT0 + 2, true},  {kT0 + 3, true},  {kT0 + 3, false},
               {kT0 + 2, false}, {kT0 + 1, true}, {kT0 + 4, true}, {kT0 + 1, false}};
  // The chain outlives the single inputs: it must remember the files across all steps, even after
  // a refusal.
  KvPlay_SwitchChain chain;
  KvError err = nullptr;
  std::string name;
  KvL3InFile_struct* in = Open("start");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id - kT0);
    // A refused switch leaves `in` null, so the next step needs a fresh input to switch from.
    if (!in) in = Open("start");
    testing::internal::CaptureStderr();
    const bool switched = kestrel::KSPlaySwitchToFile(in, fTmp.path().c_str(), Tv(step.id),
                                                      KvPlay_FileMode_Directory, name, &err, &chain);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(switched, step.switches);
    if (step.switches) {
      EXPECT_EQ(Marker(in), step.id - kT0);
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(in, nullptr);
      EXPECT_NE(said.find("the replay ends here"), std::string::npos) << said;
    }
  }
  KvL3CloseInput(in, &err);
}

std::vector<std::string> gFired;
void Fire(char* user_data, KvPlayRecTimerId_struct*, Time) { gFired.push_back(user_data); }
// Adds a timer for 0.5 while the one for 2 is being called. The list changes under the caller, and
// the new timer is already overdue.
void FireAndAddEarlier(char* user_data, KvPlayRecTimerId_struct*, Time) {
  gFired.push_back(user_data);
  KvError err = nullptr;
  KvPlayAddRecTimer(At(0.5), Fire, const_cast<char*>("added"), &err);
}

// Timers fire by time, and those of the same time in the order they were added: a (1), b1 and b2
// (2), then "added", which b2 sets for 0.5 and which therefore comes before c (3). The removed x
// (2.5) never fires.
TEST(RecTimers, OrderFirstInstantAndRemoval) {
  // The timers, gFired and KvPlayTimesync are shared by the whole process, so the test starts by
  // emptying the first two and ends by resetting `initialized`.
  KvPlayRemoveAllRecTimers();
  gFired.clear();
  KvError err = nullptr;
  KvPlayTimesync.initialized = 1;
  KvPlayTimesync.use_inv_speedfactor = 1;
  KvPlayTimesync.speedfactor = KvPlayTimesync.inv_speedfactor = 1;
  KvPlayAddRecTimer(At(2), Fire, const_cast<char*>("b1"), &err);
  EXPECT_EQ(KvPlayTimesync.sync_rectime, At(2));
  KvPlayAddRecTimer(At(3), Fire, const_cast<char*>("c"), &err);
  EXPECT_EQ(KvPlayTimesync.sync_rectime, At(2));  // later: the instant stays
  KvPlayAddRecTimer(At(2), FireAndAddEarlier, const_cast<char*>("b2"), &err);
  KvPlayRecTimerId_struct* removed = KvPlayAddRecTimer(At(2.5), Fire, const_cast<char*>("x"), &err);
  KvPlayAddRecTimer(At(1), Fire, const_cast<char*>("a"), &err);
  EXPECT_EQ(KvPlayTimesync.sync_rectime, At(1));  // earlier: at once
  KvPlayRemoveRecTimer(removed);
  while (KvPlayFirstRecTimer()) KvPlay_CallNextRecTimerCallback();
  EXPECT_EQ(gFired, (std::vector<std::string>{"a", "b1", "b2", "added", "c"}));
  EXPECT_EQ(KvPlayTimesync.needtosync, 0);
  KvPlayTimesync.initialized = 0;
}

// Screen sizes come from the first window created on each screen, visuals from the GetVisual
// frames. The result is indexed by screen number, so screens 0 and 2 give three entries.
TEST(ScreenInfo, ScreensByNumberAndVisualsWithDerivedSizes) {
  krel_test::TempDir tmp;
  std::string dir = tmp / "rec";
  mkdir(dir.c_str(), 0777);
  WriteContentFile(dir + "/" + FileName("key", kT0), HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    KvL3_XVisualInfo tc = {};
    tc.depth = 24;
    tc.c_class = TrueColor;
    tc.red_mask = 0xff0000;
    tc.green_mask = 0xff00;
    tc.blue_mask = 0xff;
    // The mask names neither the screen nor bits_per_rgb nor colormap_size. The visual lands on
    // screen 0, and its sizes are derived: 8 bits in each colour mask give 8 bits per rgb and 2^8
    // = 256 entries.
    KvL3WriteGetVisual(out, 3, &tc, VisualDepthMask | VisualClassMask | VisualRedMaskMask | VisualGreenMaskMask |
                                        VisualBlueMaskMask, err);
    KvL3_XVisualInfo pc = {};
    pc.depth = 8;
    pc.c_class = PseudoColor;
    pc.screen = 2;
    KvL3WriteGetVisual(out, 4, &pc, VisualDepthMask | VisualClassMask | VisualScreenMask, err);
    KvL3_XSetWindowAttributes a = {};
    KvL3WriteCreateWindow(out, 10, 1, 0, 2, 0, 0, 320, 240, 0, 24, InputOutput, 3, 0, &a, err);
    KvL3WriteCreateWindow(out, 11, 1, 2, 2, 0, 0, 100, 50, 0, 8, InputOutput, 5, 0, &a, err);
    KvL3WriteCreateWindow(out, 12, 1, 2, 2, 0, 0, 999, 999, 0, 8, InputOutput, 5, 0, &a, err);  // not first
    KvL3WriteCreateWindow(out, 13, 1, -5, 2, 0, 0, 1, 1, 0, 8, InputOutput, 5, 0, &a, err);     // no screen
  });
  krel_test::WriteFile(dir + "/" + FileName("end", kT0 + 1), "");
  KvError err = nullptr;
  KvPlayCtrl_ScreenInfo_struct* info = nullptr;
  int count = -1;
  KvPlayCtrl_GetScreenInfo(dir.c_str(), &info, &count, &err);
  EXPECT_EQ(err, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(info[0].width, 320);
  EXPECT_EQ(info[0].depth, 24);
  ASSERT_EQ(info[0].visual_count, 1);
  EXPECT_EQ(info[0].visuals[0].bits_per_rgb, 8);
  EXPECT_EQ(info[0].visuals[0].colormap_size, 256);
  EXPECT_EQ(info[0].visuals[0].is_default, 1);
  // Screen 1 has no window and no visual in the file; it is there as a zeroed entry only to keep
  // screen 2 at index 2.
  EXPECT_EQ(info[1].width, 0);
  EXPECT_EQ(info[1].height, 0);
  EXPECT_EQ(info[1].depth, 0);
  EXPECT_EQ(info[1].visual_count, 0);
  EXPECT_EQ(info[2].width, 100);
  EXPECT_EQ(info[2].height, 50);
  ASSERT_EQ(info[2].visual_count, 1);
  // A PseudoColor visual has no colour masks to count; 256 is 2^8 for its depth of 8.
  EXPECT_EQ(info[2].visuals[0].colormap_size, 256);
  // The first window on screen 2 uses visual 5, while the one recorded is 4, so it is not the
  // default. On screen 0 both are 3.
  EXPECT_EQ(info[2].visuals[0].is_default, 0);
  KvPlayCtrl_FreeScreenInfo(info, count, &err);
  // Not a recording: nothing.
  KvPlayCtrl_GetScreenInfo(tmp.path().c_str(), &info, &count, &err);
  // Both outputs are overwritten even without a recording, so the pointer freed above does not
  // remain in info.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(info, nullptr);
  KvError_Release(&err);
}

}  // namespace
}  // namespace engine_test
