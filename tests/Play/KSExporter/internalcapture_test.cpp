// The internal capture and the FLV writer through the real krel-exporter: frames of
// "ppmtopipe" copied from the video pipe by a test encoder, the FLV file checked with
// ffprobe, ffmpeg and flvmeta and decoded frame by frame against those PPM frames.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <X11/cursorfont.h>

#include "ExporterTestSupport.h"
#include "FlvTestSupport.h"
#include "Rec/control/RecordingFixture.h"
#include "Rec/proxy/Depth32Scene.h"
#include "Rec/proxy/DirectColorScene.h"

namespace {

using namespace exporter_test;

struct Ppm {
  int cols = 0, rows = 0;
  std::string samples;
};

// The images of a stream of raw PPMs (maxval 255).
std::vector<Ppm> SplitPpms(const std::string& s) {
  std::vector<Ppm> r;
  size_t at = 0;
  while (at < s.size()) {
    Ppm p;
    int maxval = 0, used = 0;
    if (sscanf(s.c_str() + at, "P6 %d %d %d%n", &p.cols, &p.rows, &maxval, &used) != 3) break;
    at += static_cast<size_t>(used) + 1;
    const size_t n = static_cast<size_t>(p.cols) * p.rows * 3;
    p.samples = s.substr(at, n);
    at += n;
    r.push_back(p);
  }
  return r;
}

std::string Sample(const Ppm& p, int x, int y) {
  return p.samples.substr((static_cast<size_t>(y) * p.cols + x) * 3, 3);
}

class InternalCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    app = tmp / "app";
    logs = tmp / "logs";
    rec = tmp / "rec";
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(app + "/3rdparty/bin");
    std::filesystem::create_symlink(KrelDir() + "/3rdparty/bin/pnmscale", app + "/3rdparty/bin/pnmscale");
    WriteTestMethod(app, "PPM", logs);
  }

  // Frames "ppmtopipe" hands to the encoder.
  std::vector<Ppm> PpmFrames(std::vector<std::string> extra) {
    std::vector<std::string> args = {rec, tmp / "out.ppm", "-method", "PPM", "-app-dir", app,
                                     "-display-number", std::to_string(FreeDisplayNumber()),
                                     "-internal-capture-frame-method", "ppmtopipe"};
    args.insert(args.end(), extra.begin(), extra.end());
    exported = RunExporter(args);
    EXPECT_EQ(exported.code, 0) << exported.err;
    return SplitPpms(krel_test::ReadFile(logs + "/video.bin"));
  }

  Outcome Flv(const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = {rec, out, "-method", "FLV", "-internal-encoder", "flv",
                                     "-display-number", std::to_string(FreeDisplayNumber())};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunExporter(args);
  }

  // Decodes the FLV file frame by frame and compares every frame with the PPM frame of
  // its time (`fps` frames a second, each w x h).
  void ExpectFramesEqual(const std::string& out, const std::vector<Ppm>& ppms, int fps, int w, int h) {
    flv_test::File f = flv_test::Parse(krel_test::ReadFile(out));
    ASSERT_TRUE(f.valid);
    std::vector<flv_test::Tag> video = f.Of(9);
    ASSERT_FALSE(video.empty());
    std::string raw;
    ASSERT_EQ(krel_test::Run({"ffmpeg", "-v", "warning", "-i", out, "-fps_mode", "passthrough", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", "-"},
                             &raw),
              0);
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    ASSERT_EQ(raw.size(), frameBytes * video.size());
    for (size_t k = 0; k < video.size(); k++) {
      const size_t n = (video[k].timestamp * fps + 500) / 1000;
      ASSERT_LT(n, ppms.size());
      EXPECT_TRUE(raw.compare(k * frameBytes, frameBytes, ppms[n].samples) == 0) << "frame " << n;
    }
  }

  krel_test::TempDir tmp;
  std::string app, logs, rec;
  Outcome exported;  // of the last PpmFrames
};

}  // namespace

TEST_F(InternalCapture, FlvFramesEqualThePpmFramesAndCheckersAcceptTheFile) {
  WriteRecording(rec, 2);
  const std::vector<std::string> rate = {"-frames-per-second", "4"};
  std::vector<Ppm> ppms = PpmFrames(rate);
  ASSERT_EQ(ppms.size(), 9u);
  EXPECT_EQ(ppms[0].cols, 320);
  EXPECT_EQ(ppms[0].rows, 240);

  const std::string out = tmp / "out.flv";
  Outcome o = Flv(out, rate);
  ASSERT_EQ(o.code, 0) << o.err;
  flv_test::File f = flv_test::Parse(krel_test::ReadFile(out));
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.flags, 1u);
  std::vector<flv_test::Tag> video = f.Of(9);
  ASSERT_GE(video.size(), 4u);

  std::string probe, probeErr;
  EXPECT_EQ(krel_test::Run({"ffprobe", "-v", "warning", "-count_frames", "-select_streams", "v",
                            "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                            "default=nw=1", out},
                           &probe, &probeErr),
            0);
  EXPECT_EQ(probeErr, "");
  EXPECT_EQ(probe, "codec_name=flashsv\nwidth=320\nheight=240\nnb_read_frames=" +
                       std::to_string(video.size()) + "\n");
  std::string decodeErr;
  EXPECT_EQ(krel_test::Run({"ffmpeg", "-v", "warning", "-i", out, "-f", "null", "-"}, nullptr,
                           &decodeErr),
            0);
  EXPECT_EQ(decodeErr, "");
  std::string meta;
  EXPECT_EQ(krel_test::Run({"flvmeta", "--check", out}, &meta, &meta), 0) << meta;

  ExpectFramesEqual(out, ppms, 4, 320, 240);
}

// The scaler's children end while its output is read; no frame may be cut short by
// that: every scaled frame of the FLV file equals the one the image writers scale.
TEST_F(InternalCapture, ScaledFlvFramesArriveWhole) {
  WriteRecording(rec, 4);
  const std::vector<std::string> options = {"-frames-per-second", "10", "-output-resolution", "640x480"};
  std::vector<Ppm> ppms = PpmFrames(options);
  ASSERT_EQ(ppms.size(), 41u);
  const std::string out = tmp / "scaled.flv";
  Outcome o = Flv(out, options);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err.find("Error reading"), std::string::npos) << o.err;
  ExpectFramesEqual(out, ppms, 10, 640, 480);
}

// A scaler that fails, hands on a cut image or cannot be started from the third
// frame on fails the export with its message and leaves no video: a frame it did not scale must not pass
// into the video as if it had.
TEST_F(InternalCapture, AFailingScalerFailsTheExport) {
  WriteRecording(rec, 2);
  const std::string methods = app + "/lib/exporter/methods";
  std::filesystem::create_directory_symlink(Methods() + "/FLV", methods + "/FLV");
  std::filesystem::create_symlink(Methods() + "/framebuffer.sh", methods + "/framebuffer.sh");
  const std::string scaler = app + "/3rdparty/bin/pnmscale", calls = tmp / "calls";
  struct Case {
    const char* what;
    std::string failure;
    std::string said;
  } cases[] = {
      {"exit code", "cat > /dev/null; exit 3", "could not scale a frame to 640x480 (exit code 3)"},
      {"cut image", "'" + KrelDir() + "/3rdparty/bin/pnmscale' \"$@\" | head -c 100",
       "the scaler's output is no image of 640x480"},
      // It scales this frame, but cannot be started for the next one.
      {"not startable", "chmod a-x \"$0\"; exec '" + KrelDir() + "/3rdparty/bin/pnmscale' \"$@\"",
       "cannot start the scaler \"" + scaler + "\": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(scaler);
    std::filesystem::remove(calls);
    WriteScript(scaler, "n=$(cat '" + calls + "' 2>/dev/null || echo 0)\necho $((n + 1)) > '" + calls +
                            "'\nif [ \"$n\" -lt 2 ]; then exec '" + KrelDir() + "/3rdparty/bin/pnmscale' \"$@\"; fi\n" +
                            c.failure + "\n");
    const std::string out = tmp / "out.flv";
    Outcome o = Flv(out, {"-app-dir", app, "-frames-per-second", "10", "-output-resolution", "640x480"});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("Capturing a frame failed. -> abort"), std::string::npos) << o.out;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(tmp / "_out.flv"));
  }
}

TEST_F(InternalCapture, ScaledFramesComeInFrameOrderAndEvenWidthAddsABlackColumn) {
  WriteRecording(rec, 2);
  std::vector<Ppm> plain = PpmFrames({"-frames-per-second", "4"});
  std::vector<Ppm> scaled = PpmFrames({"-frames-per-second", "4", "-output-resolution", "640x480"});
  ASSERT_EQ(scaled.size(), plain.size());
  for (size_t i = 0; i < scaled.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scaled[i].cols, 640);
    EXPECT_EQ(scaled[i].rows, 480);
    // The background in the top left corner follows the recording's colour sequence.
    EXPECT_EQ(Sample(scaled[i], 4, 4), Sample(plain[i], 2, 2));
  }
  std::vector<Ppm> odd = PpmFrames({"-frames-per-second", "4", "-rectangle", "319x200+1+0",
                                    "-even-width"});
  ASSERT_FALSE(odd.empty());
  EXPECT_EQ(odd[0].cols, 320);
  EXPECT_EQ(odd[0].rows, 200);
  EXPECT_EQ(Sample(odd[0], 319, 10), std::string(3, '\0'));
  EXPECT_EQ(Sample(odd[0], 0, 10), Sample(plain[0], 1, 10));
}

TEST_F(InternalCapture, FlvWithSoundCarriesMp3Tags) {
  WriteRecording(rec, 2);
  soundplay_test::Format f;
  f.rate = 44100;
  WriteSound(rec, 2, f);
  const std::string out = tmp / "sound.flv";
  Outcome o = Flv(out, {"-frames-per-second", "4"});
  ASSERT_EQ(o.code, 0) << o.err;
  flv_test::File file = flv_test::Parse(krel_test::ReadFile(out));
  ASSERT_TRUE(file.valid);
  EXPECT_EQ(file.flags, 5u);
  std::vector<flv_test::Tag> audio = file.Of(8);
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(static_cast<unsigned char>(audio[0].data[0]), 0x2f);
  // The sound delivered after the last frame is in the file too: about 2 s of it.
  EXPECT_GE(audio.size() * 1152, 44100u * 19 / 10);
  std::string err;
  EXPECT_EQ(krel_test::Run({"ffmpeg", "-v", "warning", "-i", out, "-f", "null", "-"}, nullptr, &err), 0);
  EXPECT_EQ(err, "");
}

TEST_F(InternalCapture, ARecordingAloneBecomesAnFlvBesideItButNeverOverAFile) {
  WriteRecording(rec, 1);
  Outcome o = RunExporter({rec + "/", "-frames-per-second", "4"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string flv = rec + ".flv";
  flv_test::File f = flv_test::Parse(krel_test::ReadFile(flv));
  ASSERT_TRUE(f.valid);
  EXPECT_FALSE(f.Of(9).empty());
  const std::string before = krel_test::ReadFile(flv);
  o = RunExporter({rec});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("already exists"), std::string::npos) << o.err;
  EXPECT_EQ(krel_test::ReadFile(flv), before);
}

TEST_F(InternalCapture, TheArgbCursorIsBlendedUnlessHidden) {
  WriteRecordingWithCursor(rec, 1);
  std::vector<Ppm> with = PpmFrames({"-frames-per-second", "2"});
  ASSERT_FALSE(with.empty());
  std::vector<Ppm> without = PpmFrames({"-frames-per-second", "2", "-hide-cursor"});
  ASSERT_FALSE(without.empty());
  const Ppm& a = with.back();
  const Ppm& b = without.back();
  // The cursor's top left corner lands at (100, 50).
  EXPECT_EQ(Sample(a, 100, 50), std::string("\xff\x00\x00", 3));
  EXPECT_EQ(Sample(a, 101, 51), std::string("\x00\xff\x00", 3));
  EXPECT_EQ(Sample(a, 102, 50), Sample(b, 102, 50));  // alpha 0 keeps the frame
  const std::string under = Sample(b, 103, 50), blended = Sample(a, 103, 50);
  EXPECT_EQ(static_cast<unsigned char>(blended[2]),
            (0xff * 0x80 * 255 + static_cast<unsigned char>(under[2]) * 127 * 255 + 255 * 255 / 2) /
                (255 * 255));
  EXPECT_NE(Sample(b, 100, 50), std::string("\xff\x00\x00", 3));
}

// A program that hides the pointer over its window (emacs while typing) defines a cursor
// whose mask is empty, before the pointer comes or while it rests there. Recorded
// through the proxy, the export shows no pointer there, as the replay does; a visible
// cursor in its place is drawn.
TEST_F(InternalCapture, ACursorTheProgramHidIsNotDrawn) {
  KREL_SKIP_WITHOUT_PROXY();
  enum When { kBefore, kWhileResting, kNever };
  for (When when : {kBefore, kWhileResting, kNever}) {
    SCOPED_TRACE(when == kBefore ? "hidden before" : when == kWhileResting ? "hidden while resting" : "visible");
    std::filesystem::remove_all(rec);
    {
      krel_test::RecordingProxy proxy(tmp, "", {"-autostart", rec});
      ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
      krel_test::XConn c(proxy.display());
      ASSERT_NE(c.dpy, nullptr);
      Display* d = c.dpy;
      Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 300, 0, 0, WhitePixel(d, 0));
      static const char kNoBits[] = {0};
      Pixmap empty = XCreateBitmapFromData(d, w, kNoBits, 1, 1);
      XColor black = {};
      Cursor invisible = XCreatePixmapCursor(d, empty, empty, &black, &black, 0, 0);
      XFreePixmap(d, empty);
      XDefineCursor(d, w, when == kBefore ? invisible : XCreateFontCursor(d, XC_X_cursor));
      XMapWindow(d, w);
      XSync(d, False);
      ASSERT_TRUE(krel_test::WaitFor([&] {
        XWarpPointer(d, None, w, 0, 0, 0, 0, 100, 100);
        Window root, child;
        int rx, ry, x = 0, y = 0;
        unsigned mask;
        return XQueryPointer(d, w, &root, &child, &rx, &ry, &x, &y, &mask) && x == 100 && y == 100;
      }, 10000));
      Display* real = XOpenDisplay(proxy.real().display().c_str());
      ASSERT_NE(real, nullptr);
      const krel_test::RealArea area = krel_test::ProxyScreenOnRealServer(real);
      EXPECT_TRUE(krel_test::WaitFor([&] {
        XImage* image = XGetImage(real, DefaultRootWindow(real), area.x + 200, area.y + 200, 1, 1, AllPlanes, ZPixmap);
        const bool white = image && (XGetPixel(image, 0, 0) & 0xffffff) == 0xffffff;
        if (image) XDestroyImage(image);
        return white;
      }, 10000)) << "the window never showed";
      XCloseDisplay(real);
      if (when == kWhileResting) {
        usleep(500 * 1000);  // the visible cursor is recorded for a while
        XDefineCursor(d, w, invisible);
        XSync(d, False);
      }
      // A second of the settled picture, so that the export's last frames show it.
      usleep(1000 * 1000);
      c.Close();
      EXPECT_GE(proxy.Terminate(20000), 0);
    }
    std::vector<Ppm> frames = PpmFrames({"-frames-per-second", "2"});
    ASSERT_FALSE(frames.empty());
    const Ppm& last = frames.back();
    int drawn = 0;
    for (int y = 80; y < 130; ++y)
      for (int x = 80; x < 130; ++x) drawn += Sample(last, x, y) != std::string("\xff\xff\xff", 3);
    if (when != kNever)
      EXPECT_EQ(drawn, 0) << "pixels of a pointer the program hid";
    else
      EXPECT_GT(drawn, 0) << "the visible pointer is drawn";
  }
}


// Windows that are more than plain TrueColor ones of the screen's depth, recorded through
// the proxy: the export shows them as the real server did. Popup menus of GTK3 and Qt are
// windows of a 32-bit visual, of which the screen shows the colour channels without a
// compositing manager; SDL's GL output draws into a window of a DirectColor visual with a
// colour ramp in its colormap.
struct ShownWindow {
  const char* name;
  // Why the proxy may lack what the window needs (the case is left out then); null when it
  // must have it.
  const char* missing;
  // Draws on the proxy's display; the scene lives as long as what it returns, null when
  // it could not be drawn.
  std::shared_ptr<void> (*draw)(Display* d);
  // Its area of the real server's root as RGB bytes, the proxy's screen at (x, y) there.
  std::string (*rgb)(Display* real, int x, int y);
  // Whether those bytes show the whole scene.
  bool (*shown)(const std::string& rgb);
  int x, y;  // its area on the proxy's screen
  unsigned width, height;
};

template <class Scene>
std::shared_ptr<void> Drawn(Display* d) {
  auto scene = std::make_shared<Scene>(d);
  return scene->ok() ? scene : nullptr;
}

const ShownWindow kShownWindows[] = {
    {"Depth32", "the proxy offers no 32-bit visual or no shared memory", Drawn<krel_test::Depth32Scene>,
     [](Display* real, int x, int y) { return krel_test::Depth32SceneRGB(real, DefaultRootWindow(real), x, y); },
     krel_test::Depth32SceneShown, 0, 0, krel_test::kDepth32SceneWidth, krel_test::kDepth32SceneHeight},
    {"DirectColor", nullptr, Drawn<krel_test::DirectColorScene>,
     [](Display* real, int x, int y) { return krel_test::DirectColorSceneRGB(real, DefaultRootWindow(real), x, y); },
     [](const std::string& rgb) { return rgb.size() > 3 && rgb.compare(0, 3, "\xff\x00\x00", 3) == 0; },
     krel_test::kDirectColorSceneX, krel_test::kDirectColorSceneY, krel_test::kDirectColorSceneWidth,
     krel_test::kDirectColorSceneHeight},
};

void PrintTo(const ShownWindow& w, std::ostream* out) { *out << w.name; }

class InternalCaptureOf : public InternalCapture, public ::testing::WithParamInterface<ShownWindow> {};

TEST_P(InternalCaptureOf, AWindowShowsAsOnTheRealServer) {
  KREL_SKIP_WITHOUT_PROXY();
  const ShownWindow& w = GetParam();
  std::string real_pixels;
  {
    krel_test::RecordingProxy proxy(tmp, "", {"-autostart", rec});
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    krel_test::XConn c(proxy.display());
    ASSERT_NE(c.dpy, nullptr);
    {
      std::shared_ptr<void> scene = w.draw(c.dpy);
      if (!scene && w.missing) GTEST_SKIP() << w.missing;
      ASSERT_TRUE(scene) << "the window was not drawn";
      Display* real = XOpenDisplay(proxy.real().display().c_str());
      ASSERT_NE(real, nullptr);
      const krel_test::RealArea area = krel_test::ProxyScreenOnRealServer(real);
      EXPECT_TRUE(krel_test::WaitFor([&] {
        real_pixels = w.rgb(real, area.x, area.y);
        return w.shown(real_pixels);
      }, 10000)) << "the window never showed";
      XCloseDisplay(real);
      usleep(1000 * 1000);  // a second of the settled picture for the export's last frames
    }
    c.Close();
    EXPECT_GE(proxy.Terminate(20000), 0);
  }
  std::vector<Ppm> frames = PpmFrames({"-frames-per-second", "2"});
  ASSERT_FALSE(frames.empty());
  const Ppm& last = frames.back();
  int wrong = 0;
  std::string first;
  for (unsigned y = 0; y < w.height; ++y)
    for (unsigned x = 0; x < w.width; ++x) {
      const std::string shown = real_pixels.substr((size_t(y) * w.width + x) * 3, 3);
      const std::string exported = Sample(last, w.x + int(x), w.y + int(y));
      if (exported != shown && wrong++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": " + testing::PrintToString(exported) + " for " +
                testing::PrintToString(shown);
    }
  EXPECT_EQ(wrong, 0) << "first at " << first;
  EXPECT_EQ(exported.err.find("not supported"), std::string::npos) << exported.err;
}

INSTANTIATE_TEST_SUITE_P(Windows, InternalCaptureOf, ::testing::ValuesIn(kShownWindows),
                         [](const auto& info) { return std::string(info.param.name); });
