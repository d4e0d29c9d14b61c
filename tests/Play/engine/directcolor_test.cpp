// DirectColor end to end: a client of krel-proxy on a real Xvfb makes a window on a
// DirectColor visual with a colormap of its own (AllocAll), stores a ramp into it and
// draws, with core requests or with GL (SDL's GL output picks such a visual to set its
// gamma ramp). The recording runs from the start, or starts when the window is open
// already, so that its key file describes them. The replay, on a server that has
// DirectColor visuals too, shows the pixels the real server showed, in a window of the
// same class whose colormap holds the same ramp, without an X error or a message.
#include <signal.h>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/control/RecordingFixture.h"
#include "Rec/proxy/DirectColorScene.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"
#include "Play/xobjects/KvPlayScreens.h"

// After the test headers: GLX brings in Xlib's macros, which gtest's names must not meet.
#include <GL/gl.h>
#include <GL/glx.h>

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

using krel_test::DirectColorRampCell;
constexpr int kX = krel_test::kDirectColorSceneX, kY = krel_test::kDirectColorSceneY;
constexpr unsigned kW = krel_test::kDirectColorSceneWidth, kH = krel_test::kDirectColorSceneHeight;

// A client's DirectColor window, made and drawn into with core requests or GL.
class Client {
 public:
  virtual ~Client() = default;
  // Makes the window and draws; false (with a failure noted) when it could not.
  virtual bool Show(Display* d) = 0;
  Window window() const { return fWindow; }
  // A point of the window that the drawing made red.
  virtual std::pair<int, int> red() const = 0;

 protected:
  Window fWindow = 0;
};

class CoreClient : public Client {
 public:
  bool Show(Display* d) override {
    krel_test::DirectColorScene scene(d);
    fWindow = scene.window();
    if (!scene.ok()) ADD_FAILURE() << "the proxy offers no DirectColor visual, or its window was never exposed";
    return scene.ok();
  }
  std::pair<int, int> red() const override { return {5, 5}; }
};

// A GL client as SDL's: a DirectColor GLX configuration, a ramp in the window's
// colormap, frames cleared in parts with a scissor.
class GLClient : public Client {
 public:
  ~GLClient() override {
    if (fContext) {
      glXMakeCurrent(fDisplay, None, nullptr);
      glXDestroyContext(fDisplay, fContext);
    }
  }
  bool Show(Display* d) override {
    fDisplay = d;
    const int wanted[] = {GLX_X_VISUAL_TYPE, GLX_DIRECT_COLOR, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                          GLX_DOUBLEBUFFER, True, None};
    int n = 0;
    GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), wanted, &n);
    XVisualInfo* vi = configs && n > 0 ? glXGetVisualFromFBConfig(d, configs[0]) : nullptr;
    if (!vi || vi->c_class != DirectColor || vi->depth != 24) {
      ADD_FAILURE() << "the proxy's GLX offers no DirectColor configuration of depth 24";
      if (configs) XFree(configs);
      if (vi) XFree(vi);
      return false;
    }
    fWindow = krel_test::DirectColorSceneWindow(d, *vi);
    XFree(vi);
    fContext = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    if (!fContext || !glXMakeCurrent(d, fWindow, fContext)) {
      ADD_FAILURE() << "no GL context on the window";
      return false;
    }
    if (!krel_test::DirectColorSceneExposed(d, fWindow, 10000)) {
      ADD_FAILURE() << "the window was never exposed";
      return false;
    }
    glViewport(0, 0, kW, kH);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    const struct {
      float r, g, b;
      int x, y, width, height;
    } parts[] = {{1, 0, 0, 0, 0, 60, 40}, {0, 1, 0, 60, 20, 60, 40}, {0.2f, 0.4f, 0.6f, 20, 70, 110, 30}};
    for (const auto& p : parts) {
      glScissor(p.x, p.y, p.width, p.height);
      glClearColor(p.r, p.g, p.b, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glXSwapBuffers(d, fWindow);
    glFinish();
    XSync(d, False);
    return true;
  }
  // GL counts rows from the bottom.
  std::pair<int, int> red() const override { return {5, int(kH) - 5}; }

 private:
  Display* fDisplay = nullptr;
  GLXContext fContext = nullptr;
};

struct Case {
  const char* name;
  std::unique_ptr<Client> (*client)();
  bool startWithWindowOpen;  // the recording starts once the window shows
};

const Case kCases[] = {
    {"CoreFromTheStart", [] { return std::unique_ptr<Client>(new CoreClient); }, false},
    {"CoreStartedWithTheWindowOpen", [] { return std::unique_ptr<Client>(new CoreClient); }, true},
    {"GLFromTheStart", [] { return std::unique_ptr<Client>(new GLClient); }, false},
    {"GLStartedWithTheWindowOpen", [] { return std::unique_ptr<Client>(new GLClient); }, true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DirectColorWindow : public EngineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DirectColorWindow, WithItsRampReplaysAsShownWithoutErrors) {
  KREL_SKIP_WITHOUT_PROXY();
  XVisualInfo replayVisual;
  ASSERT_TRUE(XMatchVisualInfo(sDisplay, 0, 24, DirectColor, &replayVisual))
      << "the replay's server has no DirectColor visual";
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();

  krel_test::TempDir tmp;
  std::string rec = tmp / "rec", live, shown;
  {
    krel_test::Xvfb real("800x600x24");
    krel_test::WriteFile(tmp / "resources", "krel*rec.doSoundRecording: False\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", tmp / "resources"}), 0);
    std::vector<std::string> args = {"-display", real.display()};
    if (!GetParam().startWithWindowOpen) args.insert(args.end(), {"-autostart", rec});
    krel_test::Proxy proxy(args, tmp / "proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    krel_test::XConn client(proxy.display()), host(real.display());
    Display* d = client.dpy;
    ASSERT_TRUE(d && host.dpy);
    std::unique_ptr<Client> drawer = GetParam().client();
    ASSERT_TRUE(drawer->Show(d));
    // The drawing has arrived once its red shows: GL's frames come as images of their own.
    auto [rx, ry] = drawer->red();
    ASSERT_TRUE(krel_test::WaitFor([&] {
      live = Pixels(d, drawer->window(), 0, 0, kW, kH);
      uint32_t pixel = 0;
      if (live.size() == size_t(kW) * kH * 4) memcpy(&pixel, &live[(size_t(ry) * kW + rx) * 4], 4);
      return (pixel & 0xffffff) == 0xff0000;
    }, 10000)) << "the drawing never showed";
    krel_test::RealArea screen = krel_test::ProxyScreenOnRealServer(host.dpy);
    shown = Pixels(host.dpy, DefaultRootWindow(host.dpy), screen.x + kX, screen.y + kY, kW, kH);
    EXPECT_TRUE(shown == live) << "the real server shows other pixels than the client reads";

    uint32_t session = 0;
    std::unique_ptr<krel_test::ControlClient> control;
    if (GetParam().startWithWindowOpen) {
      control = std::make_unique<krel_test::ControlClient>(proxy.display());
      ASSERT_TRUE(control->ok());
      session = control->StartRecording(rec);
      ASSERT_NE(session, 0u) << proxy.errors();
      XScribCtrl_FinishRecording(control->dpy(), session);
      ASSERT_TRUE(control->Notify(ScribCtrl_RecordingFinished, nullptr, 30000)) << proxy.errors();
    }
    // The engine's handler logs the errors of every connection of the test.
    EXPECT_TRUE(gHost.x_errors.empty()) << "live: " << gHost.x_errors.front();
    gHost.x_errors.clear();
    // The window outlives the client, so a recording from the start ends with it shown.
    XSetCloseDownMode(d, RetainPermanent);
    drawer.reset();
    client.Close();
    control.reset();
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
      XColor want = DirectColorRampCell(i), got = {};
      got.pixel = want.pixel;
      XQueryColors(sDisplay, wa.colormap, &got, 1);
      EXPECT_EQ(got.red, want.red);
      EXPECT_EQ(got.green, want.green);
      EXPECT_EQ(got.blue, want.blue);
    }
  }
  for (const Message& m : gHost.messages) ADD_FAILURE() << "replay message: " << m.text;
}

// A recorded DirectColor visual that the replay display lacks (here one of 64 cells per
// channel; displays without DirectColor at all take the same path): a TrueColor visual
// stands in for it. The window and its colormap are made all the same, without an X
// error; the window shows its pixel values as they are, and one message says why the
// ramp stored into its colormap does not show.
class DirectColorReplay : public EngineTest {};

TEST_F(DirectColorReplay, OfAVisualTheReplayDisplayLacksShowsItsPixelsAndSaysWhy) {
  enum : uint32_t { kDirectVisual = 6, kDirectColormap = 7, kDirectWindow = 11, kDirectGC = 21 };
  std::string file = fTmp / "rec.scrib";
  WriteContentFile(file, HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    WriteStateFrames(out, RecordingSpec(), 0, err);
    KvL3_XVisualInfo info = {};
    info.depth = 24;
    info.c_class = DirectColor;
    info.red_mask = 0xff0000;
    info.green_mask = 0xff00;
    info.blue_mask = 0xff;
    info.colormap_size = 64;
    info.bits_per_rgb = 6;
    KvL3WriteGetVisual(out, kDirectVisual, &info,
                       VisualDepthMask | VisualClassMask | VisualRedMaskMask | VisualGreenMaskMask |
                           VisualBlueMaskMask | VisualColormapSizeMask | VisualBitsPerRGBMask,
                       err);
    KvL3WriteCreateColormap(out, kDirectColormap, kScreenWindow, kDirectVisual, AllocAll, err);
    std::vector<XColor> ramp;
    for (int i = 0; i < 256; ++i) ramp.push_back(DirectColorRampCell(i));
    KvL3WriteStoreColors(out, kDirectColormap, ramp.data(), int(ramp.size()), err);
    KvL3_XSetWindowAttributes a = {};
    a.background_pixel = 0x203040;
    a.colormap = kDirectColormap;
    KvL3WriteCreateWindow(out, kDirectWindow, 0, 0, kScreenWindow, kX, kY, kW, kH, 0, 24, InputOutput,
                          kDirectVisual, CWBackPixel | CWBorderPixel | CWColormap, &a, err);
    KvL3WriteMapWindow(out, kDirectWindow, err);
    KvL3_XGCValues gv = {};
    gv.foreground = 0xff0000;
    KvL3WriteCreateGC(out, kDirectGC, kDirectWindow, GCForeground, &gv, err);
    XRectangle r = {0, 0, 60, 40};
    KvL3WriteFillRectangles(out, kDirectWindow, kDirectGC, &r, 1, err);
    timeval t1 = TvAt(0.2);
    KvL3WriteTimeSync(out, &t1, err);
  });
  Load(file);
  KvPlayCtrl_Resume(&fErr);
  EXPECT_TRUE(RunUntil(nullptr, 10));
  ExpectNoError();
  XSync(sDisplay, False);

  Window screen = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
  ASSERT_NE(screen, 0u);
  auto pixel = [&](int x, int y) {
    XImage* image = XGetImage(sDisplay, screen, kX + x, kY + y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = image ? XGetPixel(image, 0, 0) : ~0ul;
    if (image) XDestroyImage(image);
    return p;
  };
  EXPECT_EQ(pixel(5, 5), 0xff0000ul) << "the filled rectangle";
  EXPECT_EQ(pixel(100, 100), 0x203040ul) << "the window's background";
  ASSERT_EQ(gHost.messages.size(), 1u);
  EXPECT_NE(gHost.messages[0].text.find("no visual like the recorded one"), std::string::npos)
      << gHost.messages[0].text;
  EXPECT_NE(gHost.messages[0].text.find("TrueColor"), std::string::npos) << gHost.messages[0].text;
}

INSTANTIATE_TEST_SUITE_P(Clients, DirectColorWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine_test
