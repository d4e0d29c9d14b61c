// Key-recording modes over the control extension: the current and the default mode,
// their notifications, a mode undone when its client goes, and refused modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::WaitFor;
using krel_test::XConn;
using krel_test::Xvfb;

namespace {

// Holds the code of the last X error. Xlib's default handler would end the process on the BadValue
// errors provoked below, so this one only notes the code; the test zeroes it before each request
// that must fail.
int gLastError = 0;
int RecordError(Display*, XErrorEvent* e) {
  gLastError = e->error_code;
  return 0;
}

struct ModeChange {
  int subtype, old_mode, new_mode;
};

// The mode notifications a client has received so far.
std::vector<ModeChange> Changes(Display* dpy, int event_base) {
  // XSync makes a round trip, so notices the proxy sent before its reply are in the queue when the
  // loop starts. The loop empties that queue and drops other events, so a second call returns only
  // what came since the first.
  std::vector<ModeChange> out;
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != event_base + ScribCtrl_NotifyEvent) continue;
    auto* n = reinterpret_cast<XScribCtrl_NotifyEvent*>(&ev);
    // For these two subtypes the old mode is read from the notice's id field.
    if (n->subtype == ScribCtrl_KeyRecModeChanged || n->subtype == ScribCtrl_DefaultKeyRecModeChanged)
      out.push_back({n->subtype, (int)n->id, n->new_mode});
  }
  return out;
}

TEST(KeyRecModes, CurrentDefaultUndoAndRefusal) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display(), "-enable-keyrec"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  XConn watcher(proxy.display());
  int event_base, error_base;
  ASSERT_TRUE(XScribCtrl_QueryExtension(watcher.dpy, &event_base, &error_base));
  XScribCtrl_SelectInput(watcher.dpy, ScribCtrl_NotifyMask);
  XSetErrorHandler(RecordError);

  // With -enable-keyrec both the current mode (flag 0) and the default (flag 4) start at 1.
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(watcher.dpy, 0), 1);
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(watcher.dpy, 4), 1);

  {
    XConn c(proxy.display());
    XScribCtrl_SetKeyRecMode(c.dpy, 1, 2);  // undone when c goes
    EXPECT_EQ(XScribCtrl_GetKeyRecMode(c.dpy, 0), 2);
    EXPECT_EQ(XScribCtrl_GetKeyRecMode(c.dpy, 4), 1);
    gLastError = 0;
    XScribCtrl_SetKeyRecMode(c.dpy, 0, 3);
    // Errors arrive asynchronously; without this round trip gLastError could still be 0 at the
    // check.
    XSync(c.dpy, False);
    EXPECT_EQ(gLastError, BadValue);
    EXPECT_EQ(XScribCtrl_GetKeyRecMode(c.dpy, 0), 2) << "a refused mode changes nothing";
  }
  // The proxy notices the closed connection in its own time, so the mode is polled.
  ASSERT_TRUE(WaitFor([&] { return XScribCtrl_GetKeyRecMode(watcher.dpy, 0) == 1; }));
  auto changes = Changes(watcher.dpy, event_base);
  // The two notices are 1 to 2 and back, 2 to 1; the refused mode 3 sent none.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].subtype, ScribCtrl_KeyRecModeChanged);
  EXPECT_EQ(changes[0].old_mode, 1);
  EXPECT_EQ(changes[0].new_mode, 2);
  EXPECT_EQ(changes[1].subtype, ScribCtrl_KeyRecModeChanged);
  EXPECT_EQ(changes[1].old_mode, 2);
  EXPECT_EQ(changes[1].new_mode, 1);

  // Flags 1 and 4 change only the default and bind no client.
  {
    XConn c(proxy.display());
    XScribCtrl_SetKeyRecMode(c.dpy, 1 | 4, 0);
    EXPECT_EQ(XScribCtrl_GetKeyRecMode(c.dpy, 4), 0);
    EXPECT_EQ(XScribCtrl_GetKeyRecMode(c.dpy, 0), 1);
    gLastError = 0;
    XScribCtrl_SetKeyRecMode(c.dpy, 4, 7);
    XSync(c.dpy, False);
    EXPECT_EQ(gLastError, BadValue);
  }
  XConn other(proxy.display());
  // No change is expected after c goes, so there is nothing to poll for; a new client's round trip
  // gives the proxy a chance to handle the closing first.
  XSync(other.dpy, False);
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(watcher.dpy, 0), 1);
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(watcher.dpy, 4), 0);
  changes = Changes(watcher.dpy, event_base);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].subtype, ScribCtrl_DefaultKeyRecModeChanged);
  EXPECT_EQ(changes[0].old_mode, 1);
  EXPECT_EQ(changes[0].new_mode, 0);

  // Clear brings the default back and forgets the undo client.
  XScribCtrl_SetKeyRecMode(other.dpy, 1, 2);
  XScribCtrl_ClearKeyRecMode(other.dpy, 0);
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(other.dpy, 0), 0);
  // Mode 1 differs from the default 0, so a reset to the default when other closes would show in
  // the last check.
  XScribCtrl_SetKeyRecMode(watcher.dpy, 0, 1);
  other.Close();
  XConn probe(proxy.display());
  XSync(probe.dpy, False);
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(watcher.dpy, 0), 1) << "the cleared client's end undoes nothing";
  // The handler is process-wide, so Xlib's default is put back for later tests.
  XSetErrorHandler(nullptr);
}

}  // namespace
