// Frame modifiers: the registry's order, the overlay descriptions (files, positions,
// parse errors) and the overlay drawn into frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ExporterTestSupport.h"
#include "Play/KSExporter/KSExporter_FrameModifier.h"
#include "support/TestSupport.h"

using namespace kestrel;
using krel_test::TempDir;

namespace {

// Ids of the recorders in the order they ran; shared by the whole process, so a test clears it
// before it registers anything.
std::vector<int> gCalls;

// Leaves the frame alone and notes its id, so the registry's order can be read from gCalls after
// one ModifyFrame call.
class Recorder : public KSExporter_FrameModifier_Plugin {
 public:
  explicit Recorder(int id) : fId(id) {}
  void ModifyFrame(unsigned long long, unsigned long long, kestrel::Time, int,
                   KSExporter_CaptureArea_struct*, KSExporter_PpmImage*, KvError*) override {
    gCalls.push_back(fId);
  }
  int fId;
};

// A binary PPM with the same value in every sample: 4x8 gives the header and 4 * 8 * 3 = 96 bytes.
std::string PpmFile(int cols, int rows, unsigned char value) {
  return "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n" +
         std::string(static_cast<size_t>(cols) * rows * 3, static_cast<char>(value));
}

// Runs each test inside a temporary directory, so that the bare file names in the overlay
// descriptions find the images written here.
class Overlays : public testing::Test {
 protected:
  void SetUp() override {
    // The string is malloc'ed and TearDown frees it. It is taken before the chdir, since TearDown
    // runs even when the assertion below fails.
    chdir_ = get_current_dir_name();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    krel_test::WriteFile("logo.ppm", PpmFile(4, 8, 200));
    krel_test::WriteFile("mylogo.ppm", PpmFile(2, 2, 100));
    // The header promises 96 bytes of samples and two follow.
    krel_test::WriteFile("broken.ppm", "P6\n4 8\n255\nxx");
  }
  void TearDown() override {
    // A non-fatal failure, so the free and the registry reset below still run.
    if (chdir(chdir_) != 0) ADD_FAILURE();
    free(chdir_);
    // The registry outlives the fixture: an overlay left in it would also draw into the frames of
    // later tests.
    KSExporter_FrameModifier_ResetRegistry();
  }
  // Parses one description; returns stderr.
  std::string Parse(KSExporter_FrameModifier_Overlay* o, const char* text) {
    KvError err = nullptr;
    // Capturing spans just the parser call, as gtest allows one stderr capture at a time. The
    // error is released unread; callers judge by the log and the overlay's state.
    testing::internal::CaptureStderr();
    o->GetParametersFromCommandlineArg(text, &err);
    KvError_Release(&err);
    return testing::internal::GetCapturedStderr();
  }
  TempDir dir;
  char* chdir_ = nullptr;
};

}  // namespace

// Registers 1, 9, 2, 3, 0, 10 and expects 0, 1, 2, 3, 9, 10: what counts is the position and the
// anchor given, not the time of registration.
TEST(FrameModifierRegistry, PositionsKeepWindowsFirstOverlaysInOrderCursorLast) {
  KvError err = nullptr;
  gCalls.clear();
  // The returned handle serves as the anchor for the later kBefore and kAfter calls.
  auto windows = KSExporter_FrameModifier_RegisterPlugin(new Recorder(1),
                                                         KSExporter_FrameModifier_Plugin::kFront,
                                                         nullptr, &err);
  auto cursor = KSExporter_FrameModifier_RegisterPlugin(
      new Recorder(9), KSExporter_FrameModifier_Plugin::kAfter, windows, &err);
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(2), KSExporter_FrameModifier_Plugin::kBefore,
                                          cursor, &err);
  // The same anchor as for 2: the newcomer goes directly before the cursor, so 3 lands behind 2
  // and the two keep their order of registration.
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(3), KSExporter_FrameModifier_Plugin::kBefore,
                                          cursor, &err);
  // Before the plugin that was put at the front, so kFront holds the first place only until
  // something is placed ahead of it.
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(0), KSExporter_FrameModifier_Plugin::kBefore,
                                          windows, &err);
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(10), KSExporter_FrameModifier_Plugin::kAppend,
                                          nullptr, &err);
  KSExporter_CaptureArea_struct area = {};
  // Has no pixels allocated; that is enough because the recorders never look at the image.
  KSExporter_PpmImage image;
  KSExporter_FrameModifier_ModifyFrame(0, 0, kestrel::Time(), 0, &area, &image, &err);
  EXPECT_EQ(gCalls, (std::vector<int>{0, 1, 2, 3, 9, 10}));
  KSExporter_FrameModifier_ResetRegistry();
}

// Positions in the messages count from 1: the '9' of "9(x)" is at 1, the '3' of "size(3)" at 6.
// Running off the end of the string is reported as -1.
TEST_F(Overlays, DescriptionsAndTheirErrors) {
  struct {
    const char* text;
    bool enabled;
    std::string message;
  } cases[] = {
      {"image(logo.ppm),pos(10,-5)", true, ""},
      {" image ( my logo.ppm ) ", true, ""},
      {"size(3)", false,
       "Parse error in overlay config string near position 6 : expected ',' but got '3'.\n"},
      {"pos(1,2", false,
       "Parse error in overlay config string near position -1 : expected ')' but got ''.\n"},
      {"image(logo.ppm", false,
       "Parse error in overlay config string near position -1 : unexpected end of string\n"},
      {"9(x)", false,
       "Parse error in overlay config string near position 1 : identifier expected, but got '9' "
       "instead\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KSExporter_FrameModifier_Overlay o;
    std::string log = Parse(&o, c.text);
    EXPECT_EQ(o.enabled, c.enabled);
    // For descriptions that parse, the log is not compared; the enabled flag alone decides.
    if (!c.message.empty()) EXPECT_EQ(log, c.message);
  }
  KSExporter_FrameModifier_Overlay spaced;
  Parse(&spaced, "image(my logo.ppm)");
  // Blanks are dropped inside the name too. The 2x2 size shows that mylogo.ppm was loaded and not
  // the 4x8 logo.ppm.
  EXPECT_EQ(spaced.imagePath, "mylogo.ppm");
  EXPECT_EQ(spaced.image.cols, 2);
  EXPECT_FALSE(spaced.image.HasAlpha());
}

TEST_F(Overlays, AMalformedImageDisablesOnlyThatOverlay) {
  KSExporter_FrameModifier_Overlay broken;
  std::string log = Parse(&broken, "image(broken.ppm)");
  EXPECT_FALSE(broken.enabled);
  EXPECT_NE(log.find("broken.ppm"), std::string::npos);
  KSExporter_FrameModifier_Overlay missing;
  Parse(&missing, "image(nothere.ppm)");
  EXPECT_FALSE(missing.enabled);
}

// At y = -5 the first five of the logo's eight rows fall above the frame, which leaves 8 - 5 = 3
// to draw.
TEST_F(Overlays, TheLogoLandsOpaqueFromItsSixthRow) {
  KvError err = nullptr;
  auto* o = new KSExporter_FrameModifier_Overlay();
  Parse(o, "image(logo.ppm),pos(10,-5)");
  ASSERT_TRUE(o->enabled);
  EXPECT_EQ(o->x, 10);
  EXPECT_EQ(o->y, -5);
  o->Register(&err);
  KSExporter_PpmImage* frame = KSExporter_CreatePpmImage(20, 10, 255, &err);
  // A background unlike the logo's 200 in every channel, so a blended or misplaced pixel would
  // show.
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 20; x++) PPM_ASSIGN(frame->pixels[y][x], 1, 2, 3);
  KSExporter_CaptureArea_struct area = {0, 0, 20, 10, 0, 0, 0, 20, 10};
  KSExporter_FrameModifier_ModifyFrame(0, 0, kestrel::Time(), 0, &area, frame, &err);
  // Logo rows 5..7 land on frame rows 0..2, columns 10..13.
  EXPECT_EQ(frame->pixels[0][10].r, 200u);
  // The opposite corner of the visible part; the checks after it take the neighbours just outside:
  // row 3, column 9 and column 10 + 4 = 14.
  EXPECT_EQ(frame->pixels[2][13].b, 200u);
  EXPECT_EQ(frame->pixels[3][10].r, 1u);
  EXPECT_EQ(frame->pixels[0][9].r, 1u);
  EXPECT_EQ(frame->pixels[0][14].r, 1u);
  KSExporter_DeletePpmImage(frame);
}

namespace {

enum : uint32_t { kArgbVisual = 50, kArgbColormap = 51, kArgbWindow = 300, kCover = 301 };

// The test recording's screen (black, 320x240) with a 32-bit window at (40, 40), 200x100,
// of a colour with alpha 0 (red), and a 24-bit sibling above it at (20, 60), 60x40, blue.
void WriteRecordingWithArgbWindow(const std::string& dir, double seconds) {
  using playdata_test::FileName;
  std::filesystem::create_directories(dir);
  playdata_test::HeaderSpec h;
  const long t0 = engine_test::kT0;
  // The key file holds the starting state. Order matters: the visual comes before the colormap
  // that names it, and both before the window that uses them.
  playdata_test::WriteContentFile(dir + "/" + FileName("key", t0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval tv = exporter_test::TvAt(0);
    KvL3WriteInitTimeSync(out, &tv, err);
    engine_test::WriteStateFrames(out, {}, 0, err);
    KvL3_XVisualInfo info = {};
    info.depth = 32;
    info.c_class = TrueColor;
    info.red_mask = 0xff0000;
    info.green_mask = 0xff00;
    info.blue_mask = 0xff;
    KvL3WriteGetVisual(out, kArgbVisual, &info,
                       VisualDepthMask | VisualClassMask | VisualRedMaskMask | VisualGreenMaskMask |
                           VisualBlueMaskMask,
                       err);
    KvL3WriteCreateColormap(out, kArgbColormap, engine_test::kScreenWindow, kArgbVisual, AllocNone, err);
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = 0x00ff0000;
    // X refuses a window whose depth differs from its parent's unless it has its own border pixel
    // and a matching colormap; the defaults copy from the parent.
    a.border_pixel = 0;
    a.colormap = kArgbColormap;
    KvL3WriteCreateWindow(out, kArgbWindow, 0, 0, engine_test::kScreenWindow, 40, 40, 200, 100, 0, 32,
                          InputOutput, kArgbVisual, CWBackPixel | CWBorderPixel | CWColormap, &a, err);
    KvL3WriteMapWindow(out, kArgbWindow, err);
    KvL3_XSetWindowAttributes b = {};
    b.background_pixel = 0x0000ff;
    // Created later, so it stacks above its sibling. It spans x 20..79 and y 60..99, and covers
    // the red window at x 40..79.
    KvL3WriteCreateWindow(out, kCover, 0, 0, engine_test::kScreenWindow, 20, 60, 60, 40, 0, 24,
                          InputOutput, engine_test::kVisual, CWBackPixel, &b, err);
    KvL3WriteMapWindow(out, kCover, err);
    KvL3WriteWillSwitchToFile(out, &tv, err);
  });
  playdata_test::WriteContentFile(dir + "/" + FileName("mot", t0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval tv = exporter_test::TvAt(0);
    KvL3WriteInitTimeSync(out, &tv, err);
    // A time sync every 0.1 s, both ends included: 1 s gives 11. The 0.5 rounds, so an inexact
    // product does not lose the last one.
    for (int i = 0; i <= int(seconds * 10 + 0.5); ++i) engine_test::WriteTimeSync(out, i / 10.0, err);
    KvL3WriteDeleteAllObjects(out, err);
  });
  kestrel::Time end = exporter_test::At(seconds);
  // An empty file; the end time is carried by its name.
  krel_test::WriteFile(dir + "/" + FileName("end", end.fSec, end.fUSec), "");
}

}  // namespace

// A window whose visual differs from its parent's (here 32 bits on a 24-bit screen) is
// copied into the frame with its own pixels where it is visible, and only there: the
// sibling above it keeps its colour, the screen around both its own.
TEST(OverlayWindows, AWindowOfAnotherVisualShowsItsPixelsWhereItIsVisible) {
  TempDir tmp;
  const std::string app = tmp / "app", logs = tmp / "logs", rec = tmp / "rec";
  std::filesystem::create_directories(logs);
  // The method leaves the video stream in logs/video.bin, which ffmpeg turns into plain RGB below.
  exporter_test::WriteTestMethod(app, "PPM", logs);
  WriteRecordingWithArgbWindow(rec, 1);
  exporter_test::Outcome o = exporter_test::RunExporter(
      {rec, tmp / "out.ppm", "-method", "PPM", "-app-dir", app, "-display-number",
       std::to_string(exporter_test::FreeDisplayNumber()), "-internal-capture-frame-method",
       "ppmtopipe", "-frames-per-second", "4", "-no-sound"});
  ASSERT_EQ(o.code, 0) << o.err;
  std::string raw, err;
  ASSERT_EQ(krel_test::Run({"ffmpeg", "-v", "warning", "-f", "image2pipe", "-c:v", "ppm", "-i",
                            logs + "/video.bin", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                           &raw, &err),
            0)
      << err;
  const size_t frameBytes = 320 * 240 * 3;
  // Without one whole frame (230400 bytes) the subtraction below would wrap around.
  ASSERT_GE(raw.size(), frameBytes);
  const std::string last = raw.substr(raw.size() - frameBytes);
  // The pixel as hex digits; (10, 10) starts at byte (10 * 320 + 10) * 3 = 9630. The casts keep a
  // signed char from printing as a negative int.
  auto At = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 320 + x) * 3;
    char text[16];
    snprintf(text, sizeof text, "%02x%02x%02x", static_cast<unsigned char>(last[i]),
             static_cast<unsigned char>(last[i + 1]), static_cast<unsigned char>(last[i + 2]));
    return std::string(text);
  };
  // Points close to the edges: the red window ends at 40 + 200 - 1 = 239 and 40 + 100 - 1 = 139,
  // and x = 81 lies just right of the sibling's last column, 79. Red is expected at full strength
  // although its alpha is 0.
  struct Point {
    const char* what;
    int x, y;
    const char* rgb;
  } points[] = {
      {"window", 150, 120, "ff0000"},      {"window corner", 40, 40, "ff0000"},
      {"window corner", 239, 139, "ff0000"}, {"window beside the sibling", 81, 80, "ff0000"},
      {"sibling over the window", 50, 80, "0000ff"}, {"sibling outside it", 25, 62, "0000ff"},
      {"screen", 10, 10, "000000"},        {"screen below", 150, 141, "000000"},
  };
  for (const Point& p : points) EXPECT_EQ(At(p.x, p.y), p.rgb) << p.what << " (" << p.x << ", " << p.y << ")";
}
