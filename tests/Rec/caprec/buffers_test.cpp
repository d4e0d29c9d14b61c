// Capture buffers on a real Xvfb: which kind each manager hands out, what a grab
// shows, and the fall-back when shared memory cannot be had.
#include <gtest/gtest.h>

#include <typeinfo>

#include "Rec/caprec/CapRecTestSupport.h"
#include "Rec/caprec/KSCapRecCaptureBuffer.h"
#include "Rec/caprec/KSCapRecOpenGL.h"

using namespace caprec_test;
using namespace kestrel;

namespace {

// Owns one Xlib connection for a test. XOpenDisplay gives null when the server cannot be reached,
// hence the check before closing. Declared after the server and before managers and buffers, it is
// destroyed after the latter and before the former, so their destructors still have a connection.
struct Display_ {
  explicit Display_(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
  Display* d;
};

// The caller owns the result; the test puts it into a unique_ptr.
KSCapRecCaptureBufferManager_ShmPixmap* ShmManager(Display* d) {
  return new KSCapRecCaptureBufferManager_ShmPixmap(
      nullptr, d, KSCapRecCaptureBufferManager_ShmPixmap::eShmMode_SharedPixmaps);
}

// Two handles are set up for two 100 x 80 buffers each. The third buffer from the first handle,
// and one that is too wide for the second, must come out as plain pixmaps.
TEST(CapRecBuffers, TwoSharedBuffersPerHandleThenPlainPixmaps) {
  krel_test::Xvfb x("320x240x24");
  Display_ dpy(x.display());
  Display* d = dpy.d;
  std::unique_ptr<KSCapRecCaptureBufferManager_ShmPixmap> m(ShmManager(d));
  ASSERT_FALSE(m->NoSharedPixmaps()) << "Xvfb offers shared pixmaps";
  auto* screen = m->MakeScreen(0, DefaultRootWindow(d), nullptr);
  auto* handle = m->PreallocateBuffers(screen, 2, 100, 80, 24, nullptr);
  // The cast to the manager's own handle type gives access to the slot counter and the buffer size
  // checked below.
  auto* wide = static_cast<KSCapRecCaptureBufferManager_ShmPixmap::ShmPreallocationHandle*>(
      m->PreallocateBuffers(screen, 2, 100, 80, 24, nullptr));
  std::unique_ptr<KSCapRecCaptureBuffer> b[4];
  b[0].reset(m->CreateBuffer(handle, 100, 80, 24, nullptr));
  b[1].reset(m->CreateBuffer(handle, 100, 80, 24, nullptr));
  b[2].reset(m->CreateBuffer(handle, 100, 80, 24, nullptr));
  // Larger than the handle's: plain, and the handle's slot stays free.
  b[3].reset(m->CreateBuffer(wide, 101, 80, 24, nullptr));
  // typeid of the dereferenced pointer compares the exact dynamic type, so a class derived from
  // the expected one would not match.
  EXPECT_EQ(typeid(*b[0]), typeid(KSCapRecCaptureBuffer_ShmPixmap));
  EXPECT_EQ(typeid(*b[1]), typeid(KSCapRecCaptureBuffer_ShmPixmap));
  EXPECT_EQ(typeid(*b[2]), typeid(KSCapRecCaptureBuffer_Pixmap));
  EXPECT_EQ(typeid(*b[3]), typeid(KSCapRecCaptureBuffer_Pixmap));
  // The request 101 pixels wide got its plain pixmap without using up a slot.
  EXPECT_EQ(wide->fNextFree, 0);
  // 20 % more than the image, page-rounded, one more page even when it is a multiple.
  EXPECT_EQ(wide->fBytesPerBuffer, size_t(100 * 4 * 80 * 6 / 5));
  // For the handle, 100 * 4 * 80 = 32000 bytes become 38400, not yet rounded to pages. The segment
  // does the rounding: with pages of 4096 bytes, 8192 is exactly two pages and still becomes
  // three, 12288.
  KSCapRecCaptureBufferManager_ShmPixmap::ShmSegment exact(m.get(), 8192);
  EXPECT_EQ(exact.fSize, 12288u);
}

// Runs the same grab through three manager set-ups by way of the base class. The green square
// covers 50..53 by 60..63 on the root window, and the grab starts at (45, 55), so the square's
// first pixel is image pixel (5, 5) and (4, 4) is still background.
TEST(CapRecBuffers, EveryKindShowsTheGrabbedAreaAndPlainPixmapsReadBackOncePerChange) {
  krel_test::Xvfb x("320x240x24");
  Display_ dpy(x.display());
  Display* d = dpy.d;
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, 0x00ff00);
  XFillRectangle(d, root, gc, 50, 60, 4, 4);
  XSync(d, False);
  using Mode = KSCapRecCaptureBufferManager_ShmPixmap;
  std::vector<std::unique_ptr<KSCapRecCaptureBufferManager>> managers;
  managers.emplace_back(new KSCapRecCaptureBufferManager_Pixmap(nullptr, d));
  managers.emplace_back(new Mode(nullptr, d, Mode::eShmMode_SharedPixmaps));
  managers.emplace_back(new Mode(nullptr, d, Mode::eShmMode_PixmapWithShmImage));
  for (auto& m : managers) {
    auto* screen = m->MakeScreen(0, root, nullptr);
    auto* handle = m->PreallocateBuffers(screen, 2, 20, 20, 24, nullptr);
    std::unique_ptr<KSCapRecCaptureBuffer> b(m->CreateBuffer(handle, 20, 20, 24, nullptr));
    b->CopyScreenAreaToBuffer(XRectangle{45, 55, 20, 20}, nullptr);
    // Xlib merely queues requests. The round trip makes sure the server has carried out the copy
    // before the pixels are looked at, which matters most where they lie in shared memory.
    XSync(d, False);
    XImage* im = b->GetBufferContentsAsImage(nullptr);
    ASSERT_NE(im, nullptr) << typeid(*b).name();
    EXPECT_EQ(XGetPixel(im, 5, 5), 0x00ff00u) << typeid(*b).name();
    EXPECT_EQ(XGetPixel(im, 4, 4), 0u) << typeid(*b).name();
    // The cast gives null for the other kinds, which have no read-back count to check here.
    if (auto* plain = dynamic_cast<KSCapRecCaptureBuffer_Pixmap*>(b.get())) {
      b->GetBufferContentsAsImage(nullptr);
      // The image was fetched twice after one grab, yet read back once: the second call reused the
      // first result.
      EXPECT_EQ(plain->GetReadBackCount(), 1);
      b->CopyScreenAreaToBuffer(XRectangle{0, 0, 20, 20}, nullptr);
      // Pixel (5, 5) was green in the previous grab and is background in this one, so a stale
      // image would show here as well as in the count.
      EXPECT_EQ(XGetPixel(b->GetBufferContentsAsImage(nullptr), 5, 5), 0u);
      EXPECT_EQ(plain->GetReadBackCount(), 2);
    }
  }
  XFreeGC(d, gc);
}

TEST(CapRecBuffers, FailingSharedMemoryFallsBackToPlainPixmapsWithOneMessage) {
  krel_test::Xvfb x("320x240x24");
  krel_test::TempDir tmp;
  const std::string preload = std::string(getenv("KREL_BUILD")) + "/tests/libkrel_test_shmfail.so";
  // Each failing call gets a run and a directory of its own, so the files listed below belong to
  // that run. The preloaded library learns from KREL_TEST_SHMFAIL which call to fail.
  for (const char* call : {"shmget", "shmat"}) {
    const std::string dir = tmp / call;
    RunningCapRec run(x.display(),
                      {"--no-sound", "--enable-tty-hotkeys", "--autostart", "--auto-quit", "--width", "40",
                       "--height", "30", dir},
                      {"LD_PRELOAD=" + preload, std::string("KREL_TEST_SHMFAIL=") + call});
    ASSERT_TRUE(run.WaitForText("recording.\n"));
    // Stopping before a key file exists would leave nothing to dump below, so its appearance is
    // awaited first.
    ASSERT_TRUE(krel_test::WaitFor([&] { return !ListDir(dir, "key.").empty(); }, krel_test::kChildWait));
    ASSERT_TRUE(StopAndWaitForFiles(run, dir)) << run.All();
    // One message for the whole run, not one per buffer.
    EXPECT_EQ(RunningCapRec::Count(run.Err(), "MIT-SHM: "), 1) << run.Err();
    EXPECT_NE(run.Err().find(std::string("MIT-SHM: ") + call + " failed"), std::string::npos) << run.Err();
    std::string key = Dump(dir + "/" + ListDir(dir, "key.")[0]);
    // 40 pixels of 4 bytes make the 160 bytes per line.
    EXPECT_NE(key.find("width=40, height=30, bitmap_pad=32, bytes_per_line=160"), std::string::npos);
    EXPECT_NE(Dump(dir + "/" + ListDir(dir, "mot.")[0]).find("EndOfFile:"), std::string::npos);
  }
}

TEST(CapRecBuffers, OpenGLReadsAGLWindowBackTopDown) {
  // OpenGL counts rows from the bottom: an area 200 high whose top is at row 100 of 1080 starts at
  // 1080 - 100 - 200 = 780.
  EXPECT_EQ(KSCapRecCaptureBuffer_OpenGL::GLRowOrigin(1080, 100, 200), 780);
  krel_test::Xvfb x("200x150x24");
  Display_ dpy(x.display());
  Display* d = dpy.d;
  // Without GLX_DOUBLEBUFFER in the list glXChooseVisual picks a single-buffered visual, so the
  // clears go to the window's visible buffer. None ends the list.
  int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
  XVisualInfo* vi = glXChooseVisual(d, 0, attributes);
  ASSERT_NE(vi, nullptr);
  XSetWindowAttributes swa{};
  // The visual may differ from the root window's; a window then needs a colormap made for its own
  // visual, or XCreateWindow fails with BadMatch.
  swa.colormap = XCreateColormap(d, DefaultRootWindow(d), vi->visual, AllocNone);
  // As large as the screen: the read-back counts rows from the screen's bottom.
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 200, 150, 0, vi->depth, InputOutput, vi->visual,
                           CWColormap, &swa);
  XMapWindow(d, w);
  GLXContext ctx = glXCreateContext(d, vi, nullptr, True);
  glXMakeCurrent(d, w, ctx);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // glClear respects the scissor box, so the second clear paints just a red 5 x 5 square at
  // columns 10..14 on the blue window.
  glEnable(GL_SCISSOR_TEST);
  glScissor(10, 150 - 30, 5, 5);  // rows 25..29 from the top
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  glXSwapBuffers(d, w);
  glFinish();

  KSCapRecCaptureBufferManager_OpenGL m(nullptr, d);
  auto* screen = m.MakeScreen(0, w, nullptr);
  auto* handle = m.PreallocateBuffers(screen, 2, 40, 40, 24, nullptr);
  std::unique_ptr<KSCapRecCaptureBuffer> b(m.CreateBuffer(handle, 40, 40, 24, nullptr));
  std::unique_ptr<KSCapRecCaptureBuffer> c(m.CreateBuffer(handle, 40, 40, 24, nullptr));
  b->CopyScreenAreaToBuffer(XRectangle{0, 20, 60, 60}, nullptr);  // cut to 40 x 40
  XImage* im = b->GetBufferContentsAsImage(nullptr);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->width, 40);
  EXPECT_EQ(im->height, 40);
  // The grab starts at screen row 20, so the red rows 25..29 are image rows 5..9. Row 12 and the
  // corner (0, 0) lie outside and stay blue; an image upside down would fail here. The mask drops
  // the bits above the 24 colour bits.
  EXPECT_EQ(XGetPixel(im, 12, 7) & 0xffffff, 0xff0000u) << "screen row 27 is image row 7";
  EXPECT_EQ(XGetPixel(im, 12, 12) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(XGetPixel(im, 0, 0) & 0xffffff, 0x0000ffu);
  // XOR with a grab of the same area leaves nothing.
  c->CopyScreenAreaToBuffer(XRectangle{0, 20, 40, 40}, nullptr);
  b->XorBufferToThisBuffer(c.get(), nullptr);
  im = b->GetBufferContentsAsImage(nullptr);
  EXPECT_EQ(XGetPixel(im, 12, 7) & 0xffffff, 0u);
  // A context that is still current is not destroyed until it is released, so it is released
  // first.
  glXMakeCurrent(d, None, nullptr);
  glXDestroyContext(d, ctx);
  XFree(vi);
}

}  // namespace
