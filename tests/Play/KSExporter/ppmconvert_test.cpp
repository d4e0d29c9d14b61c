// X image to PPM conversion on real Xvfb screens of depths 24, 16, 30 and 8, the image
// readers and writers, and the drawing operations of the frame modifiers.
#include <gtest/gtest.h>
// after gtest: Xlib's macros (None, Bool) clash with its names
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_PpmImage.h"
#include "Play/KSExporter/KSExporter_XImage.h"
#include "support/TestSupport.h"

using namespace kestrel;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

const XColor kBlack = {};

struct Rgb {
  unsigned r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb At(const KSExporter_PpmImage& image, int x, int y) {
  const pixel& p = image.pixels[y][x];
  return {p.r, p.g, p.b};
}

// Serves as the converter's colour lookup, with the Display as its context. The result sits in one
// static XColor, so a pointer from an earlier call shows the newer colour.
const XColor* QueryLookup(void* context, unsigned long pixel) {
  static XColor color;
  color.pixel = pixel;
  auto* dpy = static_cast<Display*>(context);
  XQueryColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &color);
  return &color;
}

// Paints one column of width 4 per pixel value onto the root window and grabs it.
XImage* PaintAndGrab(Display* dpy, const std::vector<unsigned long>& pixels, int height) {
  // The columns must fit on the screen, since XGetImage fails for an area beyond the root window.
  // The caller frees the image with XDestroyImage.
  Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  // Without this, child windows on the root would clip the drawing.
  XSetSubwindowMode(dpy, gc, IncludeInferiors);
  for (size_t i = 0; i < pixels.size(); i++) {
    XSetForeground(dpy, gc, pixels[i]);
    XFillRectangle(dpy, root, gc, static_cast<int>(i) * 4, 0, 4, height);
  }
  XSync(dpy, False);
  XFreeGC(dpy, gc);
  return XGetImage(dpy, root, 0, 0, static_cast<unsigned>(pixels.size() * 4), height, AllPlanes,
                   ZPixmap);
}

struct DepthCase {
  const char* screen;
  std::vector<unsigned long> pixels;
  Rgb (*expected)(unsigned long p);
};

Rgb Expect24(unsigned long p) { return {unsigned(p >> 16 & 0xff), unsigned(p >> 8 & 0xff), unsigned(p & 0xff)}; }
// The 5-6-5 bits move to the top of each byte and are not stretched: 0x1234 gives 16, 68, 160, and
// 0xffff gives 248, 252, 248 instead of 255.
Rgb Expect16(unsigned long p) {
  return {unsigned((p & 0xf800) >> 8), unsigned((p & 0x7e0) >> 3), unsigned((p & 0x1f) << 3)};
}
// Ten bits drop to eight by losing the low two: 0x12345678 holds 291, 277, 632 and gives 72, 69,
// 158, while 0x00100401, a one in each channel, gives black.
Rgb Expect30(unsigned long p) {
  return {unsigned((p >> 20 & 0x3ff) / 4), unsigned((p >> 10 & 0x3ff) / 4), unsigned((p & 0x3ff) / 4)};
}

}  // namespace

TEST(XImageToPpm, TrueColorDepthsGiveTheirChannelsScaledTo255) {
  const DepthCase cases[] = {
      {"64x16x24", {0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xffffff, 0x000001}, Expect24},
      {"64x16x16", {0xf800, 0x07e0, 0x001f, 0x1234, 0xffff, 0x0821}, Expect16},
      {"64x16x30", {0x3ff00000, 0x000ffc00, 0x000003ff, 0x12345678, 0x3fffffff, 0x00100401},
       Expect30},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.screen);
    Xvfb xvfb(tc.screen);
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(dpy, nullptr);
    ASSERT_EQ(DefaultVisual(dpy, 0)->c_class, TrueColor);
    XImage* grab = PaintAndGrab(dpy, tc.pixels, 5);
    ASSERT_NE(grab, nullptr);
    KSExporter_PpmImage image;
    KvError err = nullptr;
    // One extra column and row: the even-size rounding's border comes out in the fill.
    const unsigned w = static_cast<unsigned>(grab->width) + 1, h = 6;
    KSExporter_XImageToPpmImageForVisual(grab, TrueColor, nullptr, nullptr, w, h, kBlack, &image,
                                         &err);
    ASSERT_FALSE(KvError_IsSet(&err));
    ASSERT_EQ(image.cols, static_cast<int>(w));
    ASSERT_EQ(image.rows, 6);
    EXPECT_EQ(image.maxval, 255u);
    for (size_t i = 0; i < tc.pixels.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(At(image, static_cast<int>(i) * 4 + 1, 2), tc.expected(tc.pixels[i]));
    }
    // The grab covers columns 0 to 23 and rows 0 to 4, so column 24 and row 5 can come only from
    // the fill colour.
    EXPECT_EQ(At(image, static_cast<int>(w) - 1, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(At(image, 0, 5), (Rgb{0, 0, 0}));
    XDestroyImage(grab);
    KSExporter_ChangePpmImageParams(&image, 0, 0, 255, &err);
    // Closed while this round's server object still exists, because Xlib ends the process when it
    // loses its server.
    XCloseDisplay(dpy);
  }
}

// Twelve columns of 4 fill the 48-pixel screen, so the grab and a dump of the whole root hold the
// same picture, and the two PPM outputs must agree byte for byte, header included.
TEST(XImageToPpm, Depth24EqualsXwdToPnmOfTheScreen) {
  Xvfb xvfb("48x8x24");
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  std::vector<unsigned long> pixels;
  // The factors run from 7 to 216, which varies all three channels yet keeps the products below
  // 2^24 (216 * 0x010203 = 14267016).
  for (int i = 0; i < 12; i++) pixels.push_back(0x010203UL * static_cast<unsigned long>(i * 19 + 7));
  XImage* grab = PaintAndGrab(dpy, pixels, 8);
  ASSERT_NE(grab, nullptr);
  KSExporter_PpmImage image;
  KvError err = nullptr;
  KSExporter_XImageToPpmImageForVisual(grab, TrueColor, nullptr, nullptr, 48, 8, kBlack, &image,
                                       &err);
  TempDir dir;
  std::string out;
  // dpy stays open meanwhile: an X server by default resets when its last client leaves, and the
  // drawing would be lost. The status checked is that of xwdtopnm, the last command of the pipe.
  ASSERT_EQ(krel_test::Run({"sh", "-c",
                            "xwd -root -silent -display " + xvfb.display() + " | xwdtopnm 2>/dev/null"},
                           &out),
            0);
  int fd = open((dir / "ours.ppm").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  KSExporter_WritePpmImage(fd, &image, &err);
  close(fd);
  EXPECT_EQ(krel_test::ReadFile(dir / "ours.ppm"), out);
  XDestroyImage(grab);
  KSExporter_ChangePpmImageParams(&image, 0, 0, 255, &err);
  XCloseDisplay(dpy);
}

TEST(XImageToPpm, PseudoColorGivesTheColormapsColoursOver256) {
  Xvfb xvfb("64x8x8");
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  ASSERT_EQ(DefaultVisual(dpy, 0)->c_class, PseudoColor);
  const unsigned short wanted[][3] = {
      {0xffff, 0, 0}, {0, 0x8000, 0x4000}, {0x1234, 0x5678, 0x9abc}, {0xffff, 0xffff, 0xffff}};
  std::vector<unsigned long> pixels;
  std::vector<XColor> allocated;
  for (const auto& w : wanted) {
    XColor c = {};
    c.red = w[0];
    c.green = w[1];
    c.blue = w[2];
    // XAllocColor writes back the pixel and the colour the server really granted, so the
    // expectation uses allocated and not wanted. Dividing by 256 keeps the high byte: 0x1234 gives
    // 0x12.
    ASSERT_TRUE(XAllocColor(dpy, DefaultColormap(dpy, 0), &c));
    pixels.push_back(c.pixel);
    allocated.push_back(c);
  }
  XImage* grab = PaintAndGrab(dpy, pixels, 4);
  ASSERT_NE(grab, nullptr);
  KSExporter_PpmImage image;
  KvError err = nullptr;
  KSExporter_XImageToPpmImageForVisual(grab, PseudoColor, QueryLookup, dpy, 16, 4, kBlack, &image,
                                       &err);
  for (size_t i = 0; i < allocated.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(At(image, static_cast<int>(i) * 4 + 2, 1),
              (Rgb{allocated[i].red / 256u, allocated[i].green / 256u, allocated[i].blue / 256u}));
  }
  // A visual it cannot convert leaves a new image black, not undefined.
  KSExporter_PpmImage other;
  KSExporter_XImageToPpmImageForVisual(grab, StaticGray, nullptr, nullptr, 16, 4, kBlack, &other,
                                       &err);
  // Point (5, 2) lies in the second column, painted with green and blue, so black shows that
  // nothing of the grab was copied.
  EXPECT_EQ(At(other, 5, 2), (Rgb{0, 0, 0}));
  XDestroyImage(grab);
  KSExporter_ChangePpmImageParams(&image, 0, 0, 255, &err);
  KSExporter_ChangePpmImageParams(&other, 0, 0, 255, &err);
  XCloseDisplay(dpy);
}

TEST(PpmImage, MaskArithmetic) {
  // The shift is the number of zero bits below the mask, and the maximum is the mask moved down by
  // it: 0x7e0 >> 5 is 63. An empty mask gives 0 for both.
  EXPECT_EQ(KSExporter_GetShiftOfMask(0xf800), 11);
  EXPECT_EQ(KSExporter_GetShiftOfMask(0x1f), 0);
  EXPECT_EQ(KSExporter_GetShiftOfMask(0), 0);
  EXPECT_EQ(KSExporter_GetMaxvalOfMask(0x7e0), 63u);
  EXPECT_EQ(KSExporter_GetMaxvalOfMask(0x3ff00000), 1023u);
  EXPECT_EQ(KSExporter_GetMaxvalOfMask(0), 0u);
  // The result is the shift plus the bit width of maskMax minus that of target. Red of 5-6-5 gives
  // 11 + 5 - 8 = 8; blue gives 0 + 5 - 8 = -3, where the minus means a shift to the left. If
  // either maximum is 0, the shift stays as it was.
  struct {
    int shift;
    unsigned long maskMax, target;
    int expected;
  } cases[] = {{11, 31, 255, 8}, {5, 63, 255, 3}, {0, 31, 255, -3}, {20, 1023, 255, 22},
               {16, 255, 255, 16}, {0, 65535, 255, 8}, {4, 0, 255, 4}, {4, 255, 0, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(KSExporter_AdjustShift(c.shift, c.maskMax, c.target), c.expected)
        << c.shift << " " << c.maskMax << " " << c.target;
  KSExporter_PpmImage image;
  image.cols = 640;
  image.rows = 480;
  // 640 * 480 pixels of 3 bytes are 921600; the other 36 leave room for the header.
  EXPECT_EQ(image.MaxWrittenSize(), 921636u);
}

TEST(PpmImage, EvenSidesRoundOddSizesUp) {
  unsigned w = 641, h = 481;
  KSExporter_AdjustOutputSize(&w, &h);
  EXPECT_EQ(w, 641u);
  // Only the width follows this flag: 641 becomes 642, the height stays 481. The flag is global,
  // so it is put back to 0 for the other tests.
  cfg_evenWidth = 1;
  KSExporter_AdjustOutputSize(&w, &h);
  EXPECT_EQ(w, 642u);
  EXPECT_EQ(h, 481u);
  cfg_evenWidth = 0;
}

TEST(PpmImage, WriteThenReadRoundTripsAndRowsFollowAWidthChange) {
  TempDir dir;
  KvError err = nullptr;
  KSExporter_PpmImage* image = KSExporter_CreatePpmImage(3, 2, 255, &err);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) PPM_ASSIGN(image->pixels[y][x], x * 40, y * 90, 7);
  int fd = open((dir / "a.ppm").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  KSExporter_WritePpmImage(fd, image, &err);
  close(fd);
  EXPECT_EQ(krel_test::ReadFile(dir / "a.ppm").substr(0, 11), "P6\n3 2\n255\n");
  KSExporter_PpmImage back;
  // The image starts with the right number of rows but the wrong width. Reading must still lay its
  // rows out anew, or pixel (2, 1), the last of the file, would come from the wrong place.
  KSExporter_ChangePpmImageParams(&back, 1, 2, 255, &err);
  KSExporter_ReadImageFromFile((dir / "a.ppm").c_str(), &back, &err);
  ASSERT_FALSE(KvError_IsSet(&err));
  ASSERT_EQ(back.cols, 3);
  EXPECT_EQ(At(back, 2, 1), (Rgb{80, 90, 7}));
  KSExporter_DeletePpmImage(image);
  KSExporter_ChangePpmImageParams(&back, 0, 0, 255, &err);
}

TEST(PpmImage, MalformedOrMissingFilesLeaveAnErrorNotAnExit) {
  TempDir dir;
  // The header promises 4 * 4 * 3 = 48 bytes and only 5 follow; junk.ppm has no PPM signature at
  // all.
  krel_test::WriteFile(dir / "bad.ppm", "P6\n4 4\n255\nshort");
  krel_test::WriteFile(dir / "junk.ppm", "hello");
  for (const std::string name : {"bad.ppm", "junk.ppm", "missing.ppm"}) {
    SCOPED_TRACE(name);
    KSExporter_PpmImage_WithOptionalAlpha image;
    KvError err = nullptr;
    KSExporter_ReadImageFromFile((dir / name).c_str(), &image, &err);
    EXPECT_TRUE(KvError_IsSet(&err));
    KvError_Release(&err);
    KSExporter_ChangePpmImageParams(&image, 0, 0, 255, &err);
  }
}

TEST(PpmImage, ArgbBlendingKeepsAtAlpha0ReplacesAt255AndClips) {
  KvError err = nullptr;
  KSExporter_PpmImage* image = KSExporter_CreatePpmImage(4, 4, 255, &err);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) PPM_ASSIGN(image->pixels[y][x], 100, 100, 100);
  // 2x2 cursor at (-1, 3): only its top right pixel lands at (0, 3).
  const unsigned argb[4] = {0xffff0000, 0xff00ff00, 0x00ffffff, 0x80ff0000};
  KSExporter_DrawARGBImageIntoPpmImage(image, argb, 2, 2, 0xff000000, 0xff0000, 0xff00, 0xff, -1,
                                       3);
  EXPECT_EQ(At(*image, 0, 3), (Rgb{0, 255, 0}));
  EXPECT_EQ(At(*image, 1, 3), (Rgb{100, 100, 100}));
  // At (0, 0) the whole cursor lands. Its fourth pixel has alpha 0x80 = 128: red gives 45467 / 255
  // = 178 and green 12827 / 255 = 50. The colours are not premultiplied.
  KSExporter_DrawARGBImageIntoPpmImage(image, argb, 2, 2, 0xff000000, 0xff0000, 0xff00, 0xff, 0, 0);
  EXPECT_EQ(At(*image, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(At(*image, 0, 1), (Rgb{100, 100, 100}));  // alpha 0 keeps
  EXPECT_EQ(At(*image, 1, 1), (Rgb{178, 50, 50}));     // (255*128 + 100*127 + 127) / 255
  KSExporter_DeletePpmImage(image);
}

TEST(PpmImage, OverlayWithAlphaBlendsAndTooSmallAlphaIsIgnored) {
  KvError err = nullptr;
  KSExporter_PpmImage* frame = KSExporter_CreatePpmImage(4, 4, 255, &err);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) PPM_ASSIGN(frame->pixels[y][x], 0, 0, 0);
  // Logo values are scaled from their maximum 15 to the frame's 255, so 15 draws as white. With
  // the logo at (1, 1), alpha row 1, column 0 covers frame pixel (1, 2): 255 * 51 / 255 = 51.
  KSExporter_PpmImage_WithOptionalAlpha logo;
  KSExporter_ChangePpmImageParams(&logo, 2, 2, 15, &err);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) PPM_ASSIGN(logo.pixels[y][x], 15, 15, 15);
  logo.hasAlpha = true;
  KSExporter_ChangePgmImageParams(&logo.alpha, 2, 2, 255, &err);
  logo.alpha.pixels[0][0] = 255;
  logo.alpha.pixels[0][1] = 0;
  logo.alpha.pixels[1][0] = 51;
  logo.alpha.pixels[1][1] = 255;
  KSExporter_DrawPpmImageIntoPpmImage(frame, &logo, 1, 1, &err);
  EXPECT_EQ(At(*frame, 1, 1), (Rgb{255, 255, 255}));
  EXPECT_EQ(At(*frame, 2, 1), (Rgb{0, 0, 0}));
  EXPECT_EQ(At(*frame, 1, 2), (Rgb{51, 51, 51}));
  // An alpha image one row short: drawn opaque.
  KSExporter_ChangePgmImageParams(&logo.alpha, 2, 1, 255, &err);
  // Were this alpha used, frame pixel (2, 1) would stay black as after the first drawing; white
  // shows that it was ignored.
  logo.alpha.pixels[0][1] = 0;
  testing::internal::CaptureStderr();
  KSExporter_DrawPpmImageIntoPpmImage(frame, &logo, 1, 1, &err);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("smaller height"), std::string::npos);
  EXPECT_EQ(At(*frame, 2, 1), (Rgb{255, 255, 255}));
  KSExporter_DeletePpmImage(frame);
}
