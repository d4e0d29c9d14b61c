// The replayed picture against a plain-Xlib reference of the same requests, byte for
// byte, at every time-sync instant of a replay (lines, a pixmap copied in, an image, a
// segment list drawn by number, over a background that changes), on 24- and 16-bit
// servers and on an 8-bit PseudoColor one (with a recording of its own colormap); and
// after the screen window was unmapped and mapped, the repaint from its expose pixmap.
#include "Play/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

std::string Bytes(Display* d, Window w) {
  XImage* image = XGetImage(d, w, 0, 0, 320, 240, AllPlanes, ZPixmap);
  if (!image) return "";
  std::string bytes(image->data, size_t(image->bytes_per_line) * image->height);
  XDestroyImage(image);
  return bytes;
}

// The colour number of a background pixel.
int ColourNumber(long pixel, int depth) {
  for (int n = 0; n < 10; ++n)
    if (long(Colour(n, depth)) == pixel) return n;
  return -1;
}

template <int kDepth>
class Scene : public EngineTest {
 protected:
  // Equal pixels mean equal pictures only when the screen window's colormap holds the
  // recorded colours in those cells.
  void ExpectRecordedColoursInTheWindowsColormap() {
    Window w = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(sDisplay, w, &a));
    for (int i = 0; i < 10; ++i) {
      XColor c = {};
      c.pixel = Colour(i, 8);
      XQueryColor(sDisplay, a.colormap, &c);
      // The recording's values (see WriteStateFrames), of which the server keeps 8 bits.
      auto recorded = [](int v) { return uint16_t(v) >> 8; };
      EXPECT_EQ(c.red >> 8, recorded((i & 1) ? 0xffff : 0x2000 * i)) << i;
      EXPECT_EQ(c.green >> 8, recorded((i & 2) ? 0xffff : 0x1000 * i)) << i;
      EXPECT_EQ(c.blue >> 8, recorded((i & 4) ? 0xffff : 0x800 * i)) << i;
    }
  }

  static void SetUpTestSuite() { StartServer("800x600x" + std::to_string(kDepth)); }

  void Run() {
    std::string dir = fTmp / "rec";
    mkdir(dir.c_str(), 0777);
    RecordingSpec spec;
    spec.depth = kDepth;
    if (kDepth == 8) spec.visual_class = PseudoColor;
    WriteRecording(dir, spec);
    Window ref = XCreateSimpleWindow(sDisplay, DefaultRootWindow(sDisplay), 400, 0, 320, 240, 0, 0, 0);
    XMapWindow(sDisplay, ref);
    Load(dir, At(0.1));
    KvPlayCtrl_Resume(&fErr);
    // At every time-sync instant the frames before it have been replayed.
    Time last = KvPlayTimesync.fLastTimeSyncFrameTime;
    int compared = 0;
    RunUntil([&] {
      if (KvPlayTimesync.fLastTimeSyncFrameTime == last) return false;
      last = KvPlayTimesync.fLastTimeSyncFrameTime;
      int n = ColourNumber(Background(), kDepth);
      if (n < 0) return false;
      DrawReference(sDisplay, ref, n, kDepth);
      Window w = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
      EXPECT_EQ(Bytes(sDisplay, w), Bytes(sDisplay, ref)) << "after change " << n;
      return ++compared == 6;
    });
    EXPECT_EQ(compared, 6);
    if (kDepth == 8) ExpectRecordedColoursInTheWindowsColormap();

    // Unmapped and mapped, the window has lost its picture; the expose events restore it.
    Window w = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
    int n = ColourNumber(Background(), kDepth);
    DrawReference(sDisplay, ref, n, kDepth);
    int handled = UnmapMapAndRepaint(w);
    EXPECT_GT(handled, 0);
    EXPECT_EQ(Bytes(sDisplay, w), Bytes(sDisplay, ref));
    XDestroyWindow(sDisplay, ref);
  }
};

using Scene24 = Scene<24>;
using Scene16 = Scene<16>;
using Scene8 = Scene<8>;

TEST_F(Scene24, EqualsTheReferenceAtEveryTimeSyncAndAfterExpose) { Run(); }
TEST_F(Scene16, EqualsTheReferenceAtEveryTimeSyncAndAfterExpose) { Run(); }
TEST_F(Scene8, EqualsTheReferenceAtEveryTimeSyncAndAfterExpose) { Run(); }

}  // namespace
}  // namespace engine_test
