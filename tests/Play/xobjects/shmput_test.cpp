// Large image puts through the shared-memory ring, against plain XPutImage of the same
// images on the same server: every kind of image and rectangle gives the same pixels
// (those the ring does not take go over the connection), pictures still on their way to
// the server survive a ring reused many times over, a display opened after the first
// one closed gets a segment of its own, a second display open beside the first puts
// over its socket, and a server without the extension, or one that cannot reach this
// process's memory, gets the same pixels over the connection.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Play/xobjects/KvPlayShmPut.h"
#include "support/TestSupport.h"

namespace {

using kestrel::KvPlayShmPut_PutImage;
using kestrel::KvPlayShmPut_RingWaits;
using kestrel::KvPlayShmPut_SharedPuts;

int gErrors = 0;
int CountError(Display*, XErrorEvent*) {
  ++gErrors;
  return 0;
}

constexpr unsigned kTargetWidth = 800, kTargetHeight = 600;

// A ZPixmap of the display's layout for the depth (or the other byte order), its pixels
// following seed.
XImage* MakeImage(Display* d, int depth, unsigned w, unsigned h, unsigned seed, int byteOrder = -1) {
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), unsigned(depth), ZPixmap, 0, nullptr, w, h, 32, 0);
  if (!image) return nullptr;
  if (byteOrder >= 0) image->byte_order = byteOrder;
  image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * h, 1));
  const unsigned long mask = depth >= 32 ? ~0ul : (1ul << depth) - 1;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      XPutPixel(image, int(x), int(y), ((x * 37 + seed) ^ (y * 11 + seed * 7) ^ (x * y)) * 2654435761u & mask);
  return image;
}

// The target's pixels as the server holds them.
std::string Pixels(Display* d, Drawable p, unsigned w = kTargetWidth, unsigned h = kTargetHeight) {
  XImage* image = XGetImage(d, p, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image) return "";
  std::string bytes(image->data, size_t(image->bytes_per_line) * h);
  XDestroyImage(image);
  return bytes;
}

// A pixmap with a known background and a GC for it that clips and combines, so that
// the put goes through the GC as a replayed one does.
struct Target {
  Display* d;
  Pixmap pixmap;
  GC gc;
  Target(Display* display, int depth, int function) : d(display) {
    pixmap = XCreatePixmap(d, DefaultRootWindow(d), kTargetWidth, kTargetHeight, unsigned(depth));
    gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetForeground(d, gc, 0x5a5a5a5a);
    XFillRectangle(d, pixmap, gc, 0, 0, kTargetWidth, kTargetHeight);
    XSetFunction(d, gc, function);
    XRectangle clip[] = {{0, 0, 700, 500}, {710, 0, 90, 600}};
    XSetClipRectangles(d, gc, 0, 0, clip, 2, Unsorted);
  }
  ~Target() {
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
  }
};

struct PutCase {
  const char* name;
  int depth;
  int byteOrder;  // -1: the display's
  unsigned w, h;  // the image
  int srcX, srcY;
  unsigned width, height;
  int dstX, dstY;
  int function;
  bool shared;  // whether the ring takes it
};

const PutCase kCases[] = {
    {"WholePicture", 24, -1, 640, 400, 0, 0, 640, 400, 0, 0, GXcopy, true},
    {"PartWithSourceOffsets", 24, -1, 640, 400, 13, 7, 500, 300, 5, 9, GXcopy, true},
    {"OddWidthRowsPadded", 24, -1, 333, 251, 0, 0, 333, 251, 31, 17, GXxor, true},
    {"OverTheTargetsEdge", 24, -1, 640, 400, 0, 0, 640, 400, 400, 350, GXcopy, true},
    {"Depth16", 16, -1, 500, 300, 3, 2, 490, 290, 1, 1, GXcopy, true},
    {"Depth8", 8, -1, 700, 300, 0, 0, 700, 300, 0, 0, GXand, true},
    {"Depth4InBytes", 4, -1, 700, 300, 0, 0, 700, 300, 0, 0, GXcopy, true},
    {"OtherByteOrderIsConverted", 24, MSBFirst, 640, 400, 0, 0, 640, 400, 0, 0, GXcopy, false},
    {"SmallImage", 24, -1, 64, 48, 0, 0, 64, 48, 10, 10, GXcopy, false},
    {"RectangleBeyondTheImage", 24, -1, 640, 400, 600, 380, 100, 100, 0, 0, GXcopy, false},
    {"NegativeSource", 24, -1, 640, 400, -10, -20, 300, 300, 50, 50, GXcopy, false},
    {"EmptyRectangle", 24, -1, 640, 400, 0, 0, 0, 400, 0, 0, GXcopy, false},
};

class ShmPut : public ::testing::Test {
 protected:
  void SetUp() override {
    gErrors = 0;
    fOldHandler = XSetErrorHandler(CountError);
  }
  void TearDown() override { XSetErrorHandler(fOldHandler); }
  XErrorHandler fOldHandler = nullptr;
};

TEST_F(ShmPut, EveryKindOfImageGivesThePixelsOfAPlainPut) {
  krel_test::Xvfb server("1024x768x24");
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_TRUE(d);
  for (const PutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    XImage* image = MakeImage(d, c.depth, c.w, c.h, 3, c.byteOrder);
    ASSERT_TRUE(image);
    Target ring(d, c.depth, c.function), plain(d, c.depth, c.function);
    const unsigned long before = KvPlayShmPut_SharedPuts();
    KvPlayShmPut_PutImage(d, ring.pixmap, ring.gc, image, c.srcX, c.srcY, c.dstX, c.dstY, c.width, c.height);
    XPutImage(d, plain.pixmap, plain.gc, image, c.srcX, c.srcY, c.dstX, c.dstY, c.width, c.height);
    // The ring's bytes are the ring's own: the caller may change or free its image at once.
    memset(image->data, 0xc3, size_t(image->bytes_per_line) * c.h);
    XDestroyImage(image);
    EXPECT_EQ(KvPlayShmPut_SharedPuts() - before, c.shared ? 1u : 0u);
    const std::string got = Pixels(d, ring.pixmap), want = Pixels(d, plain.pixmap);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(got == want) << "the pixels differ";
  }
  XSync(d, False);
  EXPECT_EQ(gErrors, 0);
  XCloseDisplay(d);
}

// Far more pictures than the ring holds, put one after the other without a reply in
// between, as a replay of a video puts them: every one arrives as it was.
TEST_F(ShmPut, PicturesInFlightSurviveTheRingsReuse) {
  krel_test::Xvfb server("1024x768x24");
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_TRUE(d);
  constexpr int kPictures = 40;  // of 2.4 MiB each: three times round the ring
  constexpr unsigned kW = 1024, kH = 609;
  std::vector<Pixmap> pixmaps;
  std::vector<std::string> want;
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  const unsigned long shared = KvPlayShmPut_SharedPuts(), waits = KvPlayShmPut_RingWaits();
  for (int i = 0; i < kPictures; ++i) {
    XImage* image = MakeImage(d, 24, kW, kH, unsigned(i) * 101 + 1);
    pixmaps.push_back(XCreatePixmap(d, DefaultRootWindow(d), kW, kH, 24));
    KvPlayShmPut_PutImage(d, pixmaps.back(), gc, image, 0, 0, 0, 0, kW, kH);
    // What the server must show: the image's rows in the server's layout, which a
    // depth-24 image of this display has as it is.
    want.emplace_back(image->data, size_t(image->bytes_per_line) * kH);
    XDestroyImage(image);
  }
  EXPECT_EQ(KvPlayShmPut_SharedPuts() - shared, unsigned(kPictures));
  EXPECT_GT(KvPlayShmPut_RingWaits() - waits, 0u) << "the ring came round to pictures not yet known to be put";
  for (int i = 0; i < kPictures; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Pixels(d, pixmaps[size_t(i)], kW, kH) == want[size_t(i)]) << "picture " << i << " differs";
  }
  for (Pixmap p : pixmaps) XFreePixmap(d, p);
  XFreeGC(d, gc);
  XSync(d, False);
  EXPECT_EQ(gErrors, 0);
  XCloseDisplay(d);
}

// A display closed and another opened (at the same address, as malloc likes it): the
// new connection has no segment yet and gets its own, not the closed one's.
TEST_F(ShmPut, ADisplayOpenedAfterTheFirstClosedGetsASegmentOfItsOwn) {
  krel_test::Xvfb server("1024x768x24");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(d);
    {
      XImage* image = MakeImage(d, 24, 640, 400, unsigned(round) + 5);
      Target ring(d, 24, GXcopy), plain(d, 24, GXcopy);
      const unsigned long before = KvPlayShmPut_SharedPuts();
      KvPlayShmPut_PutImage(d, ring.pixmap, ring.gc, image, 0, 0, 0, 0, 640, 400);
      XPutImage(d, plain.pixmap, plain.gc, image, 0, 0, 0, 0, 640, 400);
      XDestroyImage(image);
      EXPECT_EQ(KvPlayShmPut_SharedPuts() - before, 1u);
      EXPECT_TRUE(Pixels(d, ring.pixmap) == Pixels(d, plain.pixmap)) << "the pixels differ";
    }
    XSync(d, False);
    EXPECT_EQ(gErrors, 0);
    XCloseDisplay(d);
  }
}

// The ring is the first display's while it is open: a second connection (a feeder
// thread's) puts over its own socket, the same pixels, and has the ring once the first
// has closed.
TEST_F(ShmPut, ASecondDisplayPutsOverItsSocketUntilTheFirstCloses) {
  krel_test::Xvfb server("1024x768x24");
  Display* first = XOpenDisplay(server.display().c_str());
  Display* second = XOpenDisplay(server.display().c_str());
  ASSERT_TRUE(first && second);
  auto put = [](Display* d) {
    XImage* image = MakeImage(d, 24, 640, 400, 11);
    Target ring(d, 24, GXcopy), plain(d, 24, GXcopy);
    const unsigned long before = KvPlayShmPut_SharedPuts();
    KvPlayShmPut_PutImage(d, ring.pixmap, ring.gc, image, 0, 0, 3, 4, 640, 400);
    XPutImage(d, plain.pixmap, plain.gc, image, 0, 0, 3, 4, 640, 400);
    XDestroyImage(image);
    EXPECT_TRUE(Pixels(d, ring.pixmap) == Pixels(d, plain.pixmap)) << "the pixels differ";
    return KvPlayShmPut_SharedPuts() - before;
  };
  EXPECT_EQ(put(first), 1u);
  EXPECT_EQ(put(second), 0u);
  EXPECT_EQ(put(first), 1u);
  XCloseDisplay(first);
  EXPECT_EQ(put(second), 1u);
  XSync(second, False);
  EXPECT_EQ(gErrors, 0);
  XCloseDisplay(second);
}

// Puts on a display where the ring cannot serve: the same pixels as plain puts, none
// through the ring, no error reported.
void ExpectPutsOverTheConnection(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  ASSERT_TRUE(d);
  {
    XImage* image = MakeImage(d, 24, 640, 400, 9);
    Target ring(d, 24, GXcopy), plain(d, 24, GXcopy);
    const unsigned long before = KvPlayShmPut_SharedPuts();
    for (int i = 0; i < 3; ++i) KvPlayShmPut_PutImage(d, ring.pixmap, ring.gc, image, 0, 0, 7 * i, 5 * i, 640, 400);
    for (int i = 0; i < 3; ++i) XPutImage(d, plain.pixmap, plain.gc, image, 0, 0, 7 * i, 5 * i, 640, 400);
    XDestroyImage(image);
    EXPECT_EQ(KvPlayShmPut_SharedPuts(), before);
    EXPECT_TRUE(Pixels(d, ring.pixmap) == Pixels(d, plain.pixmap)) << "the pixels differ";
  }
  XSync(d, False);
  EXPECT_EQ(gErrors, 0);
  XCloseDisplay(d);
}

TEST_F(ShmPut, AServerWithoutTheExtensionGetsThePixelsOverTheConnection) {
  krel_test::Xvfb server("1024x768x24", {"-extension", "MIT-SHM"});
  ExpectPutsOverTheConnection(server.display());
}

// A server with the extension that does not share this process's memory, as one on
// another machine: its attach fails, and that failure is no error for the player.
TEST_F(ShmPut, AServerThatCannotReachTheSegmentGetsThePixelsOverTheConnection) {
  if (krel_test::Run({"unshare", "--ipc", "true"}) != 0) GTEST_SKIP() << "no IPC namespace of its own here";
  krel_test::TempDir tmp;
  const std::string wrapper = tmp / "xvfb-own-ipc";
  krel_test::WriteFile(wrapper, "#!/bin/sh\nexec unshare --ipc Xvfb \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  pid_t pid = -1;
  const std::string display =
      krel_test::StartDisplayServer({wrapper, "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"}, &pid);
  ASSERT_FALSE(display.empty());
  ExpectPutsOverTheConnection(display);
  krel_test::StopDisplayServer(&pid);
}

}  // namespace
