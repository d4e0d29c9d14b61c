// DirectColor end to end: a client of krel-proxy on a real Xvfb makes a window on a
// DirectColor visual with a colormap of its own (AllocAll), stores a ramp into it and
// draws. GL programs do the same (SDL's GL output picks such a visual to set its
// gamma ramp), and their recordings used to replay black. The replay, on a server
// that has DirectColor visuals too, must show the same pixels in a window of the same
// class whose colormap holds the same ramp, without an X error or a message.
#include <signal.h>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "Play/xobjects/KvPlayScreens.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

constexpr int kX = 40, kY = 30;
constexpr unsigned kW = 160, kH = 120;

// A ramp no channel of which is the identity, so a colormap that lost it shows.
XColor RampCell(int i) {
  XColor c = {};
  c.pixel = (unsigned long)i << 16 | (unsigned long)i << 8 | (unsigned long)i;
  c.red = (unsigned short)((255 - i) * 257);
  c.green = (unsigned short)(i / 2 * 257);
  c.blue = (unsigned short)((i * i / 255) * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  return c;
}

bool ExposeOf(Display* d, Window w, int ms) {
  return krel_test::WaitFor(
      [&] {
        XEvent ev;
        XSync(d, False);
        return XCheckTypedWindowEvent(d, w, Expose, &ev) == True;
      },
      ms);
}

// Draws the scene into w: filled rectangles of several pixel values and a small image.
void DrawScene(Display* d, Window w) {
  GC gc = XCreateGC(d, w, 0, nullptr);
  const struct {
    unsigned long pixel;
    int x, y;
    unsigned width, height;
  } rects[] = {{0xff0000, 0, 0, 60, 40}, {0x00ff00, 60, 0, 60, 40}, {0x123456, 10, 50, 100, 30},
               {0xfedcba, 100, 60, 50, 50}};
  for (const auto& r : rects) {
    XSetForeground(d, gc, r.pixel);
    XFillRectangle(d, w, gc, r.x, r.y, r.width, r.height);
  }
  Visual* visual = nullptr;
  XWindowAttributes wa;
  XGetWindowAttributes(d, w, &wa);
  visual = wa.visual;
  XImage* image = XCreateImage(d, visual, 24, ZPixmap, 0, nullptr, 32, 32, 32, 0);
  image->data = static_cast<char*>(calloc(size_t(image->bytes_per_line) * 32, 1));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) XPutPixel(image, x, y, (unsigned long)(x * 8) << 16 | (y * 8) << 8 | 0x40);
  XPutImage(d, w, gc, image, 0, 0, 120, 80, 32, 32);
  XDestroyImage(image);
  XFreeGC(d, gc);
  XSync(d, False);
}

class DirectColorWindow : public EngineTest {};

TEST_F(DirectColorWindow, WithItsRampReplaysAsShownWithoutErrors) {
  if (access(krel_test::ProxyBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no krel-proxy";
  XVisualInfo replayVisual;
  ASSERT_TRUE(XMatchVisualInfo(sDisplay, 0, 24, DirectColor, &replayVisual))
      << "the replay's server has no DirectColor visual";
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();

  krel_test::TempDir tmp;
  std::string rec = tmp / "rec", live;
  {
    krel_test::Xvfb real("800x600x24");
    krel_test::WriteFile(tmp / "resources", "krel*rec.doSoundRecording: False\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", tmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, tmp / "proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    krel_test::XConn client(proxy.display());
    Display* d = client.dpy;
    ASSERT_NE(d, nullptr);
    XVisualInfo vi;
    ASSERT_TRUE(XMatchVisualInfo(d, DefaultScreen(d), 24, DirectColor, &vi))
        << "the proxy offers no DirectColor visual";
    Colormap cmap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocAll);
    std::vector<XColor> ramp;
    for (int i = 0; i < 256; ++i) ramp.push_back(RampCell(i));
    XStoreColors(d, cmap, ramp.data(), int(ramp.size()));

    XSetWindowAttributes a;
    a.background_pixel = 0x203040;
    a.border_pixel = 0;
    a.colormap = cmap;
    a.event_mask = ExposureMask;
    Window w = XCreateWindow(d, DefaultRootWindow(d), kX, kY, kW, kH, 0, vi.depth, InputOutput, vi.visual,
                             CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &a);
    XMapWindow(d, w);
    XInstallColormap(d, cmap);
    ASSERT_TRUE(ExposeOf(d, w, 10000)) << "the window was never exposed";
    DrawScene(d, w);
    live = Pixels(d, w, 0, 0, kW, kH);
    ASSERT_FALSE(live.empty());
    // The engine's handler logs the errors of every connection of the test.
    EXPECT_TRUE(gHost.x_errors.empty()) << "live: " << gHost.x_errors.front();
    gHost.x_errors.clear();
    // The window outlives the client, so the recording ends with it shown.
    XSetCloseDownMode(d, RetainPermanent);
    client.Close();

    kill(proxy.pid(), SIGTERM);
    ASSERT_TRUE(WIFEXITED(proxy.Wait(10000))) << proxy.errors();
  }

  std::string replayed = ReplayedEndOf(rec, kX, kY, kW, kH);
  XSync(sDisplay, False);
  EXPECT_TRUE(replayed == live) << "the replay shows other pixels than were shown live";

  // The replayed window is of the recorded class, and its colormap holds the ramp.
  Window screen = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
  ASSERT_NE(screen, 0u);
  // The deepest window there: the proxy's root lies between the screen window and it.
  Window child = 0;
  for (Window at = screen, below = 0;; at = below) {
    int cx, cy;
    XTranslateCoordinates(sDisplay, screen, at, kX + 5, kY + 5, &cx, &cy, &below);
    if (!below) break;
    child = below;
  }
  ASSERT_NE(child, 0u) << "no window where the client's was";
  XWindowAttributes wa;
  ASSERT_TRUE(XGetWindowAttributes(sDisplay, child, &wa));
  EXPECT_EQ(wa.visual->c_class, DirectColor);
  if (wa.visual->c_class == DirectColor) {
    for (int i : {0, 1, 77, 128, 254, 255}) {
      SCOPED_TRACE("ramp cell " + std::to_string(i));
      XColor want = RampCell(i), got = {};
      got.pixel = want.pixel;
      XQueryColors(sDisplay, wa.colormap, &got, 1);
      EXPECT_EQ(got.red, want.red);
      EXPECT_EQ(got.green, want.green);
      EXPECT_EQ(got.blue, want.blue);
    }
  }
  for (const Message& m : gHost.messages) ADD_FAILURE() << "replay message: " << m.text;
}

}  // namespace
}  // namespace engine_test
