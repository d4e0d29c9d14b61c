// What the pass-through adds to a recording: keys of clients that select
// XInput 2 key events are recorded once, and raw client output goes into the
// recording only when recordRawDataSentToClient asks for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Rec/control/RecordingFixture.h"
#include "Rec/proxy/RawClient.h"

using namespace krel_test;

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Selects XI2 key presses and releases of the master devices on the root;
// *opcode gets the XInput opcode.
void SelectXI2Keys(RawClient& c, uint8_t* opcode) {
  const uint8_t xi = *opcode = c.QueryExtension("XInputExtension");
  ASSERT_NE(xi, 0);
  ASSERT_EQ(c.UseExtension(xi, 47, 2, 2)[0], 1);
  std::vector<uint8_t> sel = {xi, 46};
  c.Put16(sel, 5);
  c.Put32(sel, c.root());
  c.Put16(sel, 1);  // one mask
  c.Put16(sel, 0);
  c.Put16(sel, 1);  // all master devices
  c.Put16(sel, 1);  // one word
  c.PutMask32(sel, (1u << 2) | (1u << 3));
  c.Send(sel);
  std::vector<uint8_t> focus = {43, 0};
  c.Put16(focus, 1);
  ASSERT_EQ(c.Exchange(focus)[0], 1) << "the selection was refused";
}

struct Row {
  const char* name;
  bool raw;
};

TEST(PassThroughRecording, XI2KeysOnceAndRawDataOnlyWhenAsked) {
  for (const Row& row : {Row{"raw data on", true}, Row{"raw data off", false}}) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    Xvfb real{"1024x768x24"};
    std::string res = std::string(kNoSound) +
                      (row.raw ? "krel*recordRawDataSentToClient: True\n" : "");
    ASSERT_EQ(Xrdb(real.display(), res), 0);
    Proxy proxy({"-display", real.display(), "-enable-keyrec"}, tmp / "err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();

    // A window under the pointer, as in any recording; it selects no keys, so
    // they go on to the root, where the XI2 clients selected them.
    XConn xev(proxy.display());
    Window w = XCreateSimpleWindow(xev.dpy, DefaultRootWindow(xev.dpy), 0, 0, 300, 200, 0, 0, 0);
    XSelectInput(xev.dpy, w, ExposureMask);
    XMapWindow(xev.dpy, w);
    XEvent ev;
    XWindowEvent(xev.dpy, w, ExposureMask, &ev);
    ASSERT_EQ(Xdotool(real.display(), {"mousemove", "60", "70"}), 0);

    RawClient a(proxy.display(), false), b(proxy.display(), true);
    ASSERT_TRUE(a.connected() && b.connected());
    uint8_t xi[2] = {0, 0};
    SelectXI2Keys(a, &xi[0]);
    SelectXI2Keys(b, &xi[1]);

    ControlClient ctrl(proxy.display());
    ASSERT_TRUE(ctrl.ok());
    XScribCtrl_SelectInput(ctrl.dpy(), ScribCtrl_NotifyMask);
    uint32_t session = XScribCtrl_CreateRecordingSession(ctrl.dpy(), 0);
    ASSERT_NE(session, 0u);
    std::string dir = tmp / "rec";
    XScribCtrl_StartRecording(ctrl.dpy(), session, dir.c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(ctrl.Notify(ScribCtrl_RecordingStarted)) << proxy.errors();

    // The XI2 clients get the keys (press and release of each).
    ASSERT_EQ(Xdotool(real.display(), {"key", "a", "b", "c"}), 0);
    // Other events come too: the keymap of the proxy's master keyboard follows
    // the device the keys come from (MappingNotify, XKB's new keyboard).
    for (int i = 0; i < 2; i++) {
      std::vector<std::vector<uint8_t>> keys;
      for (int read = 0; read < 40 && keys.size() < 6; read++) {
        auto events = (i ? b : a).ReadEvents(1);
        ASSERT_EQ(events.size(), 1u) << keys.size() << " XI2 events came";
        if ((events[0][0] & 0x7f) == 35) keys.push_back(events[0]);
      }
      ASSERT_EQ(keys.size(), 6u);
      for (const auto& e : keys) EXPECT_EQ(e[1], xi[i]);  // the proxy's XInput opcode
    }
    XScribCtrl_FinishRecording(ctrl.dpy(), session);
    ASSERT_TRUE(ctrl.Notify(ScribCtrl_RecordingFinished)) << proxy.errors();

    std::string all;
    for (const auto& n : ListDir(dir))
      if (n.rfind("mot.", 0) == 0 || n.rfind("key.", 0) == 0) all += Dump(dir + "/" + n);
    EXPECT_EQ(Count(all, "KeyPress: "), 3u) << all;
    if (row.raw)
      EXPECT_GT(Count(all, "DataToClient: "), 0u);
    else
      EXPECT_EQ(Count(all, "DataToClient: "), 0u);
  }
}

}  // namespace
