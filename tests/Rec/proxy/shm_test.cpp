// MIT-SHM through the proxy: no shared pixmaps are offered (the real server could
// never see what a client writes into one), images put from a segment show on the
// real server exactly as the same pixels put plainly, with their completion events,
// ShmGetImage fills the segment, and a GTK3 program (cairo draws through MIT-SHM)
// shows its text, not only its background.
#include <gtest/gtest.h>

#include <string>

#include "ProxyFixture.h"
#include "ShmScene.h"
#include "XTestClient.h"

using krel_test::Proxy;
using krel_test::ShmImage;
using krel_test::ShmPut;
using krel_test::ShmPuts;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

struct ProxyOnXvfb {
  TempDir tmp;
  Xvfb real;
  Proxy proxy{{"-display", real.display()}, tmp / "err"};
};

// The real server's pixels of a rectangle of the proxy's screen.
XImage* RealPixels(Display* real, int x, int y, unsigned width, unsigned height) {
  krel_test::RealArea area = krel_test::ProxyScreenOnRealServer(real);
  return XGetImage(real, DefaultRootWindow(real), area.x + x, area.y + y, width, height, AllPlanes, ZPixmap);
}

TEST(ProxyShm, OffersNoSharedPixmaps) {
  ProxyOnXvfb s;
  ASSERT_FALSE(s.proxy.display().empty()) << s.proxy.errors();
  krel_test::XConn c(s.proxy.display());
  ASSERT_TRUE(c.dpy);
  int major = 0, minor = 0;
  Bool pixmaps = True;
  ASSERT_TRUE(XShmQueryVersion(c.dpy, &major, &minor, &pixmaps));
  EXPECT_FALSE(pixmaps);
  EXPECT_EQ(XShmPixmapFormat(c.dpy), 0);

  // A client that asks all the same is refused, and the connection lives on.
  ShmPut p = ShmPuts().front();
  ShmImage seg(c.dpy, p);
  ASSERT_TRUE(seg.ok());
  XSetErrorHandler(krel_test::KeepLastXError);
  krel_test::gLastXError = 0;
  Pixmap pix = XShmCreatePixmap(c.dpy, DefaultRootWindow(c.dpy), seg.image()->data, seg.info(), p.totalWidth,
                                p.totalHeight, 24);
  XSync(c.dpy, False);
  EXPECT_EQ(krel_test::gLastXError, BadImplementation);
  (void)pix;
  EXPECT_TRUE(XShmQueryVersion(c.dpy, &major, &minor, &pixmaps));
}

TEST(ProxyShm, PutsShowWhatPlainPutsShowAndComplete) {
  ProxyOnXvfb s;
  ASSERT_FALSE(s.proxy.display().empty()) << s.proxy.errors();
  krel_test::XConn c(s.proxy.display()), real(s.real.display());
  ASSERT_TRUE(c.dpy && real.dpy);
  XSetErrorHandler(krel_test::KeepLastXError);
  krel_test::gLastXError = 0;
  krel_test::ShmScene scene(c.dpy);
  EXPECT_EQ(scene.Draw(), int(ShmPuts().size()));
  EXPECT_EQ(krel_test::gLastXError, 0);

  // The proxy hands the images on to the real server in its own time.
  XImage* img = nullptr;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    if (img) XDestroyImage(img);
    img = RealPixels(real.dpy, 20, 20, krel_test::kShmSceneWidth, krel_test::kShmSceneHeight);
    // The last request is the plain put of the last row of the table.
    const ShmPut& last = ShmPuts().back();
    return img && (XGetPixel(img, last.x + krel_test::kShmPlainOffset, last.y) & 0xffffff) ==
                      ShmPatternPixel(last, last.srcX, last.srcY);
  })) << "the real server showing the plain put of the table's last row";
  ASSERT_TRUE(img);
  for (const ShmPut& p : ShmPuts()) {
    SCOPED_TRACE(p.name);
    int wrong_plain = 0, wrong_pattern = 0;
    for (unsigned y = 0; y < p.height; ++y)
      for (unsigned x = 0; x < p.width; ++x) {
        unsigned long shared = XGetPixel(img, p.x + x, p.y + y) & 0xffffff;
        wrong_plain += shared != (XGetPixel(img, p.x + krel_test::kShmPlainOffset + x, p.y + y) & 0xffffff);
        unsigned long want = ShmPatternPixel(p, p.srcX + x, p.srcY + y);
        if (p.depth == 1) want = want ? 0x00204080 : 0x00f0e000;  // the GC's foreground and background
        wrong_pattern += shared != want;
      }
    EXPECT_EQ(wrong_plain, 0);
    EXPECT_EQ(wrong_pattern, 0);
    // Nothing beside the rectangle: the pixel after its last column is the background.
    EXPECT_EQ(XGetPixel(img, p.x + p.width, p.y) & 0xffffff, 0xffffffu);
  }
  XDestroyImage(img);
  EXPECT_EQ(s.proxy.errors().find("X error"), std::string::npos) << s.proxy.errors();
}

TEST(ProxyShm, GetImageFillsTheSegment) {
  ProxyOnXvfb s;
  ASSERT_FALSE(s.proxy.display().empty()) << s.proxy.errors();
  krel_test::XConn c(s.proxy.display());
  ASSERT_TRUE(c.dpy);
  krel_test::ShmScene scene(c.dpy);
  ASSERT_GE(scene.Draw(), 0);
  const ShmPut& p = ShmPuts().front();
  ShmImage seg(c.dpy, p);
  ASSERT_TRUE(seg.ok());
  ASSERT_TRUE(XShmGetImage(c.dpy, scene.window(), seg.image(), p.x, p.y, AllPlanes));
  int wrong = 0;
  for (unsigned y = 0; y < p.height; ++y)
    for (unsigned x = 0; x < p.width; ++x)
      wrong += (XGetPixel(seg.image(), x, y) & 0xffffff) != ShmPatternPixel(p, x, y);
  EXPECT_EQ(wrong, 0);
}

TEST(ProxyShm, Gtk3ProgramShowsItsText) {
  if (!krel_test::Gtk3Editor::Installed()) GTEST_SKIP() << "mousepad is not installed";
  ProxyOnXvfb s;
  ASSERT_FALSE(s.proxy.display().empty()) << s.proxy.errors();
  krel_test::XConn real(s.real.display()), c(s.proxy.display());
  ASSERT_TRUE(real.dpy && c.dpy);
  krel_test::Gtk3Editor editor(s.tmp.path(), s.proxy.display());
  std::pair<int, int> counts;
  EXPECT_TRUE(krel_test::WaitFor([&] { return krel_test::Gtk3Editor::ShowsText(c.dpy, real.dpy, &counts); }, 30000))
      << counts.first << " dark and " << counts.second << " light pixels";
}

}  // namespace
