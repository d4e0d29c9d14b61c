// GLX on the proxy: its software GL provider serves GL clients, whose frames
// reach the mirrored windows on the real server, and a GL client that dies
// mid-frame or loses its window under a GLX drawable leaves the proxy serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

#include "ProxyFixture.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

bool ProxyServes(const std::string& display) {
  return krel_test::Run({"xdpyinfo", "-display", display}) == 0;
}

// The real server's root as pixels, to see GL frames arrive there.
std::string RootPixels(Display* d) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, 400, 400, AllPlanes, ZPixmap);
  if (!img) return "";
  std::string pixels(img->data, size_t(img->bytes_per_line) * img->height);
  XDestroyImage(img);
  return pixels;
}

// Waits up to 20 s for the real root to change between two looks 100 ms apart.
bool RealRootAnimates(Display* real) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string before = RootPixels(real);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string now = RootPixels(real);
    if (!now.empty() && now != before) {
      // The first change may be the window appearing; a second one is a frame.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string later = RootPixels(real);
      if (!later.empty() && later != now) return true;
      before = later;
    }
  }
  return false;
}

struct Glx : ::testing::Test {
  TempDir tmp;
  Xvfb real{"640x480x24"};
  Display* r = nullptr;
  void SetUp() override {
    r = XOpenDisplay(real.display().c_str());
    ASSERT_TRUE(r);
  }
  void TearDown() override {
    if (r) XCloseDisplay(r);
  }
};

TEST_F(Glx, GearsDrawOnTheRealServerAndMayDieMidFrame) {
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string out;
  ASSERT_EQ(krel_test::Run({"glxinfo", "-display", proxy.display()}, &out), 0);
  EXPECT_NE(out.find("server glx vendor string"), std::string::npos) << out;
  EXPECT_NE(out.find("direct rendering: Yes"), std::string::npos) << out;

  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "first gears" : "gears after a kill mid-frame");
    krel_test::BackgroundProgram gears({"glxgears", "-geometry", "300x300+0+0"},
                                       proxy.display());
    EXPECT_TRUE(RealRootAnimates(r));
    kill(gears.pid(), SIGKILL);
  }
  EXPECT_TRUE(ProxyServes(proxy.display())) << proxy.errors();
}

TEST_F(Glx, IndirectContextsWithIglx) {
  Proxy proxy({"-display", real.display(), "+iglx"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  std::string out;
  EXPECT_EQ(krel_test::Run({"glxinfo", "-display", proxy.display()}, &out, nullptr,
                           {"LIBGL_ALWAYS_INDIRECT=1"}),
            0);
  EXPECT_NE(out.find("direct rendering: No"), std::string::npos) << out;
  EXPECT_TRUE(ProxyServes(proxy.display())) << proxy.errors();
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// A window destroyed under its GLX drawable, while a context draws to it:
// the server drops the drawable from every context, and the client's later
// release of the drawable and the context finds nothing to crash on.
TEST_F(Glx, WindowDestroyedUnderItsGlxDrawable) {
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* d = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(d);
  XSetErrorHandler(IgnoreErrors);
  int attrs[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                 GLX_DOUBLEBUFFER, True, None};
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), attrs, &n);
  ASSERT_TRUE(configs && n > 0);
  XVisualInfo* vi = glXGetVisualFromFBConfig(d, configs[0]);
  ASSERT_TRUE(vi);
  XSetWindowAttributes wa = {};
  wa.colormap = XCreateColormap(d, DefaultRootWindow(d), vi->visual, AllocNone);
  Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, vi->depth, InputOutput,
                             vi->visual, CWColormap, &wa);
  XMapWindow(d, win);
  GLXWindow glxWin = glXCreateWindow(d, configs[0], win, nullptr);
  GLXContext ctx = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, nullptr, True);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(glXMakeContextCurrent(d, glxWin, glxWin, ctx));
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(d, glxWin);
  XSync(d, False);

  XDestroyWindow(d, win);
  XSync(d, False);
  glXMakeContextCurrent(d, None, None, nullptr);
  glXDestroyWindow(d, glxWin);
  glXDestroyContext(d, ctx);
  XSync(d, False);
  XFree(vi);
  XFree(configs);
  XCloseDisplay(d);
  XSetErrorHandler(nullptr);
  EXPECT_TRUE(ProxyServes(proxy.display())) << proxy.errors();
}

}  // namespace
