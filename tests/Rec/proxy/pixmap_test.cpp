// Pixmaps of the proxy's clients live on the real server: what a client puts
// into one comes back through GetImage, shared-memory images that the server
// copies through a scratch pixmap arrive whole, and a bitmap used as a shape
// mask becomes the same rectangles as on a plain server.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>

#include <memory>
#include <string>
#include <vector>

#include "ProxyFixture.h"
#include "XTestClient.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

int gErrors;
int CountError(Display*, XErrorEvent*) {
  ++gErrors;
  return 0;
}

unsigned long Pattern(int x, int y, int seed, unsigned long mask) {
  return ((unsigned long)(x * 0x010203 + y * 0x0a0b0c + seed * 0x112233) ^ 0x5a5a5a) & mask;
}

struct ProxyOnXvfb : ::testing::Test {
  TempDir tmp;
  Xvfb real;
  std::unique_ptr<Proxy> proxy;
  Display* p = nullptr;
  Window win = None;

  void SetUp() override {
    proxy = std::make_unique<Proxy>(std::vector<std::string>{"-display", real.display()},
                                    tmp / "err");
    ASSERT_FALSE(proxy->display().empty()) << proxy->errors();
    p = XOpenDisplay(proxy->display().c_str());
    ASSERT_TRUE(p);
    XSetErrorHandler(CountError);
    gErrors = 0;
    win = XCreateSimpleWindow(p, DefaultRootWindow(p), 0, 0, 100, 100, 0, 0, 0);
  }
  void TearDown() override {
    if (p) {
      XSync(p, False);
      EXPECT_EQ(gErrors, 0);
      XCloseDisplay(p);
    }
    if (proxy) {
      EXPECT_EQ(proxy->errors().find("X error"), std::string::npos) << proxy->errors();
    }
  }
};

using ProxyPixmap = ProxyOnXvfb;

// Odd sizes, so that row padding is exercised; depth 1 and the full depth,
// put in each format a client would use for it.
TEST_F(ProxyPixmap, ContentsComeBackThroughGetImage) {
  struct Case {
    const char* name;
    int depth;  // 0: the default depth
    int putFormat;
    int getFormat;
  } cases[] = {
      {"depth 1, XYBitmap", 1, XYBitmap, XYPixmap},
      {"depth 1, ZPixmap", 1, ZPixmap, ZPixmap},
      {"full depth, ZPixmap", 0, ZPixmap, ZPixmap},
  };
  const int w = 37, h = 23;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int depth = c.depth ? c.depth : DefaultDepth(p, 0);
    unsigned long mask = depth == 1 ? 1 : (1UL << depth) - 1;
    Pixmap pix = XCreatePixmap(p, win, w, h, depth);
    GC gc = XCreateGC(p, pix, 0, nullptr);
    XSetForeground(p, gc, 1);
    XSetBackground(p, gc, 0);
    XImage* img = XCreateImage(p, DefaultVisual(p, 0), c.putFormat == XYBitmap ? 1 : depth,
                               c.putFormat, 0, nullptr, w, h, 32, 0);
    ASSERT_TRUE(img);
    img->data = static_cast<char*>(calloc(img->bytes_per_line, h));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) XPutPixel(img, x, y, Pattern(x, y, depth, mask));
    XPutImage(p, pix, gc, img, 0, 0, 0, 0, w, h);
    XDestroyImage(img);
    XImage* back = XGetImage(p, pix, 0, 0, w, h, AllPlanes, c.getFormat);
    ASSERT_TRUE(back);
    int wrong = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if ((XGetPixel(back, x, y) & mask) != Pattern(x, y, depth, mask) && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << XGetPixel(back, x, y)
                        << " instead of " << Pattern(x, y, depth, mask);
    EXPECT_EQ(wrong, 0);
    XDestroyImage(back);
    XFreeGC(p, gc);
    XFreePixmap(p, pix);
  }
}

// A shared-memory image put from an offset is copied by the server through a
// scratch pixmap that carries the client's pixels; the scratch pixmap is
// reused for the next put, which must not show the earlier pixels.
TEST_F(ProxyPixmap, PartOfASharedMemoryImageArrivesWhole) {
  if (!XShmQueryExtension(p)) GTEST_SKIP() << "no MIT-SHM in the proxy";
  const int depth = DefaultDepth(p, 0);
  const unsigned long mask = depth >= 32 ? ~0UL : (1UL << depth) - 1;
  XShmSegmentInfo info = {};
  XImage* img = XShmCreateImage(p, DefaultVisual(p, 0), depth, ZPixmap, nullptr, &info, 40, 30);
  ASSERT_TRUE(img);
  info.shmid = shmget(IPC_PRIVATE, img->bytes_per_line * img->height, IPC_CREAT | 0600);
  ASSERT_GE(info.shmid, 0);
  info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  shmctl(info.shmid, IPC_RMID, nullptr);
  info.readOnly = False;
  ASSERT_TRUE(XShmAttach(p, &info));

  Pixmap pix = XCreatePixmap(p, win, 40, 30, depth);
  GC gc = XCreateGC(p, pix, 0, nullptr);
  struct Put {
    int seed, sx, sy, dx, dy, w, h;
  } puts[] = {{1, 5, 3, 1, 2, 20, 10}, {2, 7, 1, 10, 12, 25, 15}};
  for (const Put& put : puts) {
    SCOPED_TRACE(put.seed);
    XSetForeground(p, gc, 0);
    XFillRectangle(p, pix, gc, 0, 0, 40, 30);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) XPutPixel(img, x, y, Pattern(x, y, put.seed, mask));
    XShmPutImage(p, pix, gc, img, put.sx, put.sy, put.dx, put.dy, put.w, put.h, False);
    XImage* back = XGetImage(p, pix, 0, 0, 40, 30, AllPlanes, ZPixmap);
    ASSERT_TRUE(back);
    int wrong = 0;
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) {
        bool inside = x >= put.dx && x < put.dx + put.w && y >= put.dy && y < put.dy + put.h;
        unsigned long want =
            inside ? Pattern(x - put.dx + put.sx, y - put.dy + put.sy, put.seed, mask) : 0;
        if ((XGetPixel(back, x, y) & mask) != want && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << XGetPixel(back, x, y)
                        << " instead of " << want;
      }
    EXPECT_EQ(wrong, 0);
    XDestroyImage(back);
  }
  XShmDetach(p, &info);
  XSync(p, False);
  shmdt(info.shmaddr);
  img->data = nullptr;
  XDestroyImage(img);
  XFreeGC(p, gc);
  XFreePixmap(p, pix);
}

// A bitmap as a shape mask: each run of set pixels in a row is one box.
TEST_F(ProxyPixmap, BitmapShapeMaskBecomesItsRuns) {
  struct Rect {
    short x, y;
    unsigned short w, h;
  };
  struct Case {
    const char* name;
    int width, height;
    std::vector<unsigned char> bits;  // XBM order: first pixel in the low bit
    std::vector<Rect> rects;
  } cases[] = {
      {"1 0 1", 3, 1, {0x05}, {{0, 0, 1, 1}, {2, 0, 1, 1}}},
      {"runs to the right edge", 10, 2, {0xf0, 0x03, 0x01, 0x00}, {{4, 0, 6, 1}, {0, 1, 1, 1}}},
      {"nothing set", 4, 3, {0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w = XCreateSimpleWindow(p, DefaultRootWindow(p), 0, 0, 20, 20, 0, 0, 0);
    Pixmap bitmap = XCreateBitmapFromData(p, w, reinterpret_cast<const char*>(c.bits.data()),
                                          c.width, c.height);
    XShapeCombineMask(p, w, ShapeBounding, 0, 0, bitmap, ShapeSet);
    int n = -1, ordering;
    XRectangle* got = XShapeGetRectangles(p, w, ShapeBounding, &n, &ordering);
    ASSERT_EQ(n, (int)c.rects.size());
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(got[i].x, c.rects[i].x) << i;
      EXPECT_EQ(got[i].y, c.rects[i].y) << i;
      EXPECT_EQ(got[i].width, c.rects[i].w) << i;
      EXPECT_EQ(got[i].height, c.rects[i].h) << i;
    }
    if (got) XFree(got);
    XFreePixmap(p, bitmap);
    XDestroyWindow(p, w);
  }
}

// A proxy that died says why before the test process ends with the connection.
const Proxy* gDying = nullptr;
int SayWhyTheProxyDied(Display*) {
  fprintf(stderr, "the connection to the proxy broke; its errors:\n%s\n", gDying ? gDying->errors().c_str() : "");
  _exit(1);
}

// A client holding thousands of resources (an editor's icons, a desktop's
// session): the server's table of them grows its hash past 512 buckets, and the
// sanitized proxy serves it and ends cleanly too.
TEST(ProxyResources, AClientHoldingThousandsOfPixmapsIsServedAndTheProxyEndsCleanly) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  krel_test::XConn c(proxy.display());
  ASSERT_TRUE(c.dpy);
  gDying = &proxy;
  XSetIOErrorHandler(SayWhyTheProxyDied);
  std::vector<Pixmap> held;
  for (int i = 0; i < 5000; i++) held.push_back(XCreatePixmap(c.dpy, DefaultRootWindow(c.dpy), 1, 1, 1));
  XSync(c.dpy, False);
  for (Pixmap pm : held) XFreePixmap(c.dpy, pm);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  EXPECT_TRUE(XQueryPointer(c.dpy, DefaultRootWindow(c.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask))
      << proxy.errors();
  c.Close();
  XSetIOErrorHandler(nullptr);
  krel_test::ExpectCleanTermination(proxy, 20000);
}

}  // namespace
