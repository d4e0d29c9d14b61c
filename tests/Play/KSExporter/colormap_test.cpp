// A window of its own colormap (a TrueColor window with a private colormap, as Qt makes
// its dialogs), recorded through the proxy and exported by every installed method: no
// method shows black where the replay shows the window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ExporterTestSupport.h"
#include "Rec/control/RecordingFixture.h"

namespace {

using namespace exporter_test;

// Records one window with a private colormap through the proxy once for the suite, then compares
// exports of that recording pixel by pixel. The PPM run supplies the reference picture; each real
// method's video is decoded, scaled to the reference's size and cropped to this rectangle. The
// position and size are therefore shared by the drawing, the crop and both pixel loops, and have
// to change together.
constexpr int kX = 30, kY = 20;
constexpr unsigned kWidth = 160, kHeight = 120;

struct Rgb {
  int width = 0, height = 0;
  std::string samples;
  // Adds the three channels, giving 0 to 765; the window's background 0xf0e0d0 gives 240 + 224 +
  // 208 = 672. The casts matter where char is signed, since 0xf0 would otherwise count as -16.
  // Nothing checks the range, so callers must keep x and y inside the picture.
  int Sum(int x, int y) const {
    const size_t i = (size_t(y) * width + x) * 3;
    return (unsigned char)samples[i] + (unsigned char)samples[i + 1] + (unsigned char)samples[i + 2];
  }
};

// The window's area of the last picture of a video file, scaled to width x height.
Rgb LastPicture(const std::string& file, int width, int height) {
  Rgb r;
  std::string raw;
  // Scaling comes before cropping, so the crop offsets are in screen pixels even when the method
  // encodes at another size.
  krel_test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-vf",
                  "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",crop=" + std::to_string(kWidth) +
                      ":" + std::to_string(kHeight) + ":" + std::to_string(kX) + ":" + std::to_string(kY),
                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                 &raw);
  const size_t frame = size_t(kWidth) * kHeight * 3;
  // Less than one whole picture returns width 0, which the caller asserts against.
  if (raw.size() < frame) return r;
  r.width = int(kWidth);
  r.height = int(kHeight);
  // Integer division drops an incomplete tail: with 57600 bytes a picture, 150000 bytes hold two,
  // and the copy starts at 57600.
  r.samples = raw.substr(raw.size() / frame * frame - frame, frame);
  return r;
}

class PrivateColormap : public ::testing::Test {
 protected:
  // One recording for all methods.
  static void SetUpTestSuite() {
    tmp = new krel_test::TempDir();
    rec = new std::string(*tmp / "rec");
    krel_test::RecordingProxy proxy(*tmp, "", {"-autostart", *rec});
    // Each early return leaves recorded false, so the test body reports the failure.
    if (proxy.display().empty()) return;
    krel_test::XConn c(proxy.display());
    if (!c.dpy) return;
    Display* d = c.dpy;
    XVisualInfo vi;
    if (!XMatchVisualInfo(d, DefaultScreen(d), 24, TrueColor, &vi)) return;
    XSetWindowAttributes a = {};
    a.colormap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocNone);
    a.background_pixel = 0xf0e0d0;
    // A window whose visual or depth may differ from its parent's needs its own border pixel and
    // colormap, or X can refuse it with BadMatch.
    a.border_pixel = 0;
    a.event_mask = ExposureMask;
    Window w = XCreateWindow(d, DefaultRootWindow(d), kX, kY, kWidth, kHeight, 0, 24, InputOutput, vi.visual,
                             CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XMapWindow(d, w);
    // Drawing before the window is exposed could be lost, so the rectangles wait for this event.
    const bool exposed = krel_test::WaitFor([&] {
      XEvent ev;
      XSync(d, False);
      return XCheckTypedWindowEvent(d, w, Expose, &ev) == True;
    }, 10000);
    if (!exposed) return;
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, 0x2060c0);
    XFillRectangle(d, w, gc, 20, 20, 60, 40);
    XSetForeground(d, gc, 0xc04020);
    XFillRectangle(d, w, gc, 90, 60, 50, 40);
    XFreeGC(d, gc);
    XSync(d, False);
    // At 5 frames per second this covers about seven frames.
    usleep(1500 * 1000);  // the settled picture for the export's last frames
    c.Close();
    recorded = proxy.Terminate(20000) >= 0;
  }
  static void TearDownTestSuite() {
    delete rec;
    delete tmp;
  }

  static krel_test::TempDir* tmp;
  static std::string* rec;
  static bool recorded;
};
krel_test::TempDir* PrivateColormap::tmp = nullptr;
std::string* PrivateColormap::rec = nullptr;
bool PrivateColormap::recorded = false;

TEST_F(PrivateColormap, EveryMethodShowsTheWindowAsTheReplayDoes) {
  KREL_SKIP_WITHOUT_PROXY();
  ASSERT_TRUE(recorded) << "the window was not recorded";
  // The replay: the frames the exporter's X server shows, as a test encoder gets them.
  const std::string app = *tmp / "app", logs = *tmp / "logs";
  std::filesystem::create_directories(logs);
  TestMethod m;
  m.captureScript = false;
  WriteTestMethod(app, "PPM", logs, m);
  Outcome o = RunExporter({*rec, *tmp / "out.ppm", "-method", "PPM", "-app-dir", app, "-display-number",
                           std::to_string(FreeDisplayNumber()), "-no-sound", "-frames-per-second", "5"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string video = krel_test::ReadFile(logs + "/video.bin");
  Rgb replay;
  for (size_t at = 0;;) {
    int w = 0, h = 0, maxval = 0, used = 0;
    if (at >= video.size() || sscanf(video.c_str() + at, "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3) break;
    // The extra byte is the single whitespace after maxval: for "P6 320 240 255" used is 14 and
    // the samples start at offset 15. Each picture overwrites the one before, so the last one
    // remains.
    at += size_t(used) + 1;
    replay.width = w;
    replay.height = h;
    replay.samples = video.substr(at, size_t(w) * h * 3);
    at += size_t(w) * h * 3;
  }
  // Keeps the Sum calls below inside the replay's picture.
  ASSERT_GT(replay.width, int(kX + kWidth));
  ASSERT_GT(replay.height, int(kY + kHeight));
  int content = 0;
  for (unsigned y = 0; y < kHeight; y++)
    for (unsigned x = 0; x < kWidth; x++) content += replay.Sum(kX + int(x), kY + int(y)) > 90;
  // More than 17280 of the 19200 pixels must be lit; a black replay would let every comparison
  // below pass.
  ASSERT_GT(content, int(kWidth * kHeight * 9 / 10)) << "the replay does not show the window";

  const struct {
    const char* method;
    const char* file;
    std::vector<std::string> extra;
  } methods[] = {{"AVI", "out.avi", {}},   {"MPEG2", "out.mpg", {}}, {"DV", "out.mov", {}},
                 {"MP4", "out.mp4", {}},   {"WebM", "out.webm", {}},
                 {"FLV", "out.flv", {"-internal-encoder", "flv"}}};
  for (const auto& c : methods) {
    SCOPED_TRACE(c.method);
    const std::string out = *tmp / c.file;
    std::vector<std::string> args = {*rec, out, "-method", c.method, "-no-sound", "-frames-per-second", "5",
                                     "-display-number", std::to_string(FreeDisplayNumber())};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    o = RunExporter(args);
    ASSERT_EQ(o.code, 0) << o.err;
    const Rgb shown = LastPicture(out, replay.width, replay.height);
    ASSERT_EQ(shown.width, int(kWidth)) << "no picture decoded";
    // Pixels the replay shows lit and the video black; scaling smears the edges of an
    // MPEG2 or DV picture a little, so a few are allowed.
    int black = 0;
    // The replay is indexed from the screen's origin, the cropped picture from the window's. The
    // gap between 90 and 45 keeps merely darkened pixels from counting as black.
    for (unsigned y = 0; y < kHeight; y++)
      for (unsigned x = 0; x < kWidth; x++)
        black += replay.Sum(kX + int(x), kY + int(y)) > 90 && shown.Sum(int(x), int(y)) < 45;
    // Fewer than 192 black pixels pass; a failure here still lets the remaining methods run,
    // unlike the assertions above.
    EXPECT_LT(black, int(kWidth * kHeight / 100)) << black << " black pixels in the window";
  }
}

}  // namespace
