// Colormaps of the replay on an 8-bit PseudoColor server, where one colormap is
// installed at a time: when the pointer enters a replayed window the GUI installs the
// colormap that window is replayed with (no window manager does it for the replay's
// windows). The GUI runs in this test program and plays inside its dialog.
#include <gtest/gtest.h>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantCustomAPI.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"

using namespace kestrel;

namespace {

using gui_test::Dialog0;
using gui_test::Message;
using gui_test::PumpFor;
using gui_test::PumpUntil;

bool Installed(Display* d, Colormap c) {
  int n = 0;
  Colormap* maps = XListInstalledColormaps(d, DefaultRootWindow(d), &n);
  bool found = false;
  for (int i = 0; i < n; ++i) found = found || maps[i] == c;
  if (maps) XFree(maps);
  return found;
}

TEST(GuiColormaps, PointerEnteringAReplayedWindowInstallsItsColormap) {
  krel_test::Xvfb server("1280x1024x8");
  setenv("DISPLAY", server.display().c_str(), 1);
  Display* reader = XOpenDisplay(server.display().c_str());
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(DefaultVisual(reader, 0)->c_class, PseudoColor);
  krel_test::TempDir dir;
  gui_test::WriteTenSecondRecording(dir / "rec", 1, nullptr, 8);
  gui_test::StartGuiWithDialog({});
  BrantControl_LoadFile((dir / "rec").c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();

  // The replayed screen window, in the parent window the GUI gives it inside the
  // dialog's playback window.
  auto onlyChild = [&](Window w) {
    Window root, parent, *children = nullptr, child = 0;
    unsigned n = 0;
    if (XQueryTree(reader, w, &root, &parent, &children, &n) && n == 1) child = children[0];
    if (children) XFree(children);
    return child;
  };
  Window screen = 0;
  ASSERT_TRUE(PumpUntil([&] {
    Window holder = onlyChild(Dialog0()->playbackWindow);
    screen = holder ? onlyChild(holder) : 0;
    XWindowAttributes a;
    return screen && XGetWindowAttributes(reader, screen, &a) && (a.all_event_masks & EnterWindowMask);
  }));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(reader, screen, &a));
  Colormap replayed = a.colormap;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(reader, screen, DefaultRootWindow(reader), 160, 120, &x, &y, &child);

  // A colormap of someone else takes the server's only slot, the pointer leaves and
  // comes back into the replayed window.
  Colormap other = XCreateColormap(reader, DefaultRootWindow(reader), DefaultVisual(reader, 0), AllocNone);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    XWarpPointer(reader, None, DefaultRootWindow(reader), 0, 0, 0, 0, 1279, 1023);
    XInstallColormap(reader, other);
    XSync(reader, False);
    PumpFor(200);
    ASSERT_TRUE(Installed(reader, other));
    ASSERT_FALSE(Installed(reader, replayed));
    XWarpPointer(reader, None, DefaultRootWindow(reader), 0, 0, 0, 0, x, y);
    XSync(reader, False);
    EXPECT_TRUE(PumpUntil([&] { return Installed(reader, replayed); }, 5000));
  }

  BrantControl_BreakButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  XCloseDisplay(reader);
}

}  // namespace
