// The X-object layer's test fixture: one Xvfb with an 8-bit (PseudoColor), a 16-bit and
// a 24-bit screen for the whole test program, the playback display opened on it, fresh
// pools and tables for every test, and a fake UI-function table that records the
// messages and colour stores the layer hands up (stores also reach the server, so
// XQueryColors shows them).
#pragma once

// GoogleTest before the X headers, whose macros (None, Bool, Status) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayXID.h"
#include "base/KvAssert.h"
#include "base/KvChildManager.h"
#include "support/TestSupport.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace xobjects_test {

struct Message {
  int kind;
  std::string text;
};

struct StoreCall {
  Colormap colormap;
  std::vector<XColor> colors;
};

// What the fake UI table saw.
struct FakeUI {
  std::vector<Message> messages;
  std::vector<StoreCall> stores;
  int x_errors = 0;
};
inline FakeUI gUI;

inline void FakeDisplayMessage(int kind, const char* text, KvError*) {
  gUI.messages.push_back({kind, text});
}
inline void FakeStoreColors(Colormap colormap, XColor* colors, int count, KvError*) {
  gUI.stores.push_back({colormap, std::vector<XColor>(colors, colors + count)});
  XStoreColors(KvPlayDisplay, colormap, colors, count);
}
inline int CountXError(Display*, XErrorEvent* e) {
  if (getenv("KREL_TEST_SHOW_X_ERRORS"))
    fprintf(stderr, "X error %d request %d.%d\n", e->error_code, e->request_code, e->minor_code);
  ++gUI.x_errors;
  return 0;
}

// A colour to store, all three components set.
inline XColor Color(unsigned long pixel, unsigned short r, unsigned short g, unsigned short b) {
  XColor c = {};
  c.pixel = pixel;
  c.red = r;
  c.green = g;
  c.blue = b;
  c.flags = DoRed | DoGreen | DoBlue;
  return c;
}

// The UI's CreateScreenWindow for tests: a mapped top-level window at (0, 0) of the real
// screen gScreenWindowScreen.
inline int gScreenWindowScreen = 0;
inline Window CreateMappedScreenWindow(int, unsigned width, unsigned height, int depth,
                                       unsigned window_class, Visual* visual, unsigned long mask,
                                       XSetWindowAttributes* attributes, int* real_screen,
                                       KvError*) {
  *real_screen = gScreenWindowScreen;
  Window w = XCreateWindow(KvPlayDisplay, RootWindow(KvPlayDisplay, gScreenWindowScreen), 0, 0,
                           width, height, 0, depth, window_class, visual, mask, attributes);
  XMapWindow(KvPlayDisplay, w);
  return w;
}

class XObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sServer = new krel_test::Xvfb(
        "1024x768x8", {"-screen", "1", "1024x768x16", "-screen", "2", "1024x768x24"});
    KvPlayDisplay = XOpenDisplay(sServer->display().c_str());
    ASSERT_NE(KvPlayDisplay, nullptr);
    XSetErrorHandler(CountXError);
  }
  static void TearDownTestSuite() {
    KvError err = nullptr;
    kestrel::KvPlayXID_Init(&err);
    kestrel::KvPlayCMapDepGC_FreeAll(&err);
    kestrel::KvPlayCMapDepPixmap_FreeAll(&err);
    if (KvPlayGCPool) KvPlayGCPool->FreeAll();
    if (KvPlayPixmapPool) KvPlayPixmapPool->FreeAll();
    KvPlayGCPool = nullptr;
    KvPlayPixmapPool = nullptr;
    XCloseDisplay(KvPlayDisplay);
    KvPlayDisplay = nullptr;
    delete sServer;
    sServer = nullptr;
  }

  void SetUp() override {
    KvChildManager_CachedPid = getpid();
    gUI = FakeUI();
    KvPlayUIFunctions = {};
    KvPlayUIFunctions.DisplayMessage = FakeDisplayMessage;
    KvPlayUIFunctions.BaseColormapStoreColors = FakeStoreColors;
    KvPlayGCPool = new kestrel::GCPool(KvPlayDisplay);
    KvPlayPixmapPool = new kestrel::PixmapPool(KvPlayDisplay);
    kestrel::KvPlayXID_Init(&fErr);
    kestrel::KvPlayXID_SetXID(0, 0, kestrel::KvPlayXID_Type_Constant, &fErr);
    kestrel::KvPlayXID_SetXID(1, 1, kestrel::KvPlayXID_Type_Constant, &fErr);
    kestrel::KvPlayVisual_Init(&fErr);
    kestrel::KvPlayGC_Init(&fErr);
    kestrel::KvPlayXFontStruct_Init(&fErr);
    kestrel::KvPlayVisual_SetConstantVisual(0, nullptr, &fErr);
  }
  void TearDown() override {
    kestrel::KvPlayXID_DeleteAllXIDs(&fErr);
    kestrel::KvPlayGC_DeleteAllGCs(&fErr);
    kestrel::KvPlayCMapDepGC_FreeAll(&fErr);
    kestrel::KvPlayCMapDepPixmap_FreeAll(&fErr);
    KvPlayGCPool->FreeAll();
    KvPlayPixmapPool->FreeAll();
    KvPlayGCPool = nullptr;
    KvPlayPixmapPool = nullptr;
    XSync(KvPlayDisplay, False);
    EXPECT_EQ(gUI.x_errors, 0);
    KvError_Release(&fErr);
  }

  Display* dpy() { return KvPlayDisplay; }

  // The texts of the messages since the last call.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> texts;
    for (auto& m : gUI.messages) texts.push_back(m.text);
    gUI.messages.clear();
    return texts;
  }

  // The server's count of our resources of a type ("PIXMAP", "GC", "COLORMAP").
  int ServerCount(const char* type) {
    XSync(dpy(), False);
    int n = 0;
    XResType* types = nullptr;
    XResQueryClientResources(dpy(), XAllocID(dpy()), &n, &types);
    Atom atom = XInternAtom(dpy(), type, False);
    int count = 0;
    for (int i = 0; i < n; ++i)
      if (types[i].resource_type == atom) count = int(types[i].count);
    XFree(types);
    return count;
  }

  // Runs body in a forked child that takes the child's process id as its own, as a
  // player's forked child does; the child's exit status is body's result.
  template <class Body>
  int InChild(Body body) {
    XSync(dpy(), False);
    pid_t pid = fork();
    if (pid == 0) {
      KvChildManager_CachedPid = getpid();
      int result = body();
      XFlush(KvPlayDisplay);  // whatever the child queued would reach the server now
      _exit(result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A top-level InputOutput window on a real screen in the screen's default visual.
  Window NewWindow(int screen, int width = 64, int height = 64) {
    return XCreateSimpleWindow(dpy(), RootWindow(dpy(), screen), 0, 0, width, height, 0, 0, 0);
  }

  // Registers a screen window for a logical screen, placed on a real screen, so that
  // the real screen gets its physical default colormap.
  uint32_t PlaceScreenWindow(uint32_t l3id, int logical, int real) {
    Window w = NewWindow(real);
    auto o = kestrel::KvPlayXID_SetXID(l3id, w, kestrel::KvPlayXID_Type_ScreenWindow, &fErr);
    o->AsWindowData()->fVisual = DefaultVisual(dpy(), real);
    kestrel::KvPlayXID_SetScreenNumOfScreenWindow(l3id, logical, &fErr);
    kestrel::KvPlayXID_SetRealScreenNumOfScreenWindow(l3id, real, nullptr, &fErr);
    return l3id;
  }

  KvError fErr = nullptr;
  static inline krel_test::Xvfb* sServer = nullptr;
};

}  // namespace xobjects_test
