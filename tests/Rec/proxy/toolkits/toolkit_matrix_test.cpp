// Ordinary desktop programs of every toolkit the users record (GTK3, Qt5, Tk, Xaw and
// our own Motif GUI) run through a recording krel-proxy and, side by side, on a plain
// Xvfb of the same size and depth. For each program: the real screen behind the proxy
// shows what the plain server shows; keys typed on the real keyboard and keys sent with
// XTEST to the proxy's display arrive with their case (the pictures after typing match
// the plain server's after the same keys); and the recording, replayed by the engine up
// to the instant the real screen was read, gives that picture pixel for pixel.
//
// Pixels that change by themselves on the plain server (a pulsing progress bar, a
// blinking text cursor) are left out of every comparison.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include "Play/MotifUI/GuiProcess.h"
#include "Play/engine/EngineTestSupport.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Rec/control/RecordingFixture.h"
#include "recfile/KvL3.h"

namespace {

using namespace krel_test;

constexpr int kWidth = 1024, kHeight = 768;
// Pixels per capture a settled program may still change (animations of its own).
constexpr size_t kAnimationBudget = 3000;

// A picture of a whole screen (ZPixmap, 32 bits per pixel) and a mask of the pixels
// left out of comparisons (empty: none).
using Picture = std::string;
using Mask = std::vector<uint8_t>;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

Picture Capture(Display* d) { return engine_test::Pixels(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight); }

// Whether two pixels are further apart than `tolerance` levels in some channel.
bool Apart(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return true;
  return false;
}

// The pixels that differ by more than `tolerance` levels outside the mask; *box gets
// "WxH+X+Y" of where they are.
size_t Differences(const Picture& a, const Picture& b, const Mask& mask, std::string* box = nullptr,
                   int tolerance = 0) {
  if (a.size() != kPixels * 4 || b.size() != kPixels * 4) {
    if (box) *box = "pictures of other sizes";
    return kPixels;
  }
  size_t n = 0;
  int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
  for (int y = 0; y < kHeight; ++y) {
    size_t row = size_t(y) * kWidth;
    if (memcmp(a.data() + row * 4, b.data() + row * 4, kWidth * 4) == 0) continue;
    const uint32_t* pa = reinterpret_cast<const uint32_t*>(a.data()) + row;
    const uint32_t* pb = reinterpret_cast<const uint32_t*>(b.data()) + row;
    for (int x = 0; x < kWidth; ++x) {
      // The top byte is padding of a depth-24 pixel.
      if (!Apart(pa[x], pb[x], tolerance) || (!mask.empty() && mask[row + x])) continue;
      ++n;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (box)
    *box = n ? std::to_string(x1 - x0 + 1) + "x" + std::to_string(y1 - y0 + 1) + "+" + std::to_string(x0) + "+" +
                   std::to_string(y0)
             : "";
  return n;
}

// Adds the pixels where a and b differ to the mask.
void AddChanges(const Picture& a, const Picture& b, Mask* mask) {
  mask->resize(kPixels);
  const uint32_t* pa = reinterpret_cast<const uint32_t*>(a.data());
  const uint32_t* pb = reinterpret_cast<const uint32_t*>(b.data());
  for (size_t i = 0; i < kPixels; ++i)
    if ((pa[i] ^ pb[i]) & 0xffffff) (*mask)[i] = 1;
}

// The largest viewable child of the root: the program's main window.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};
Box MainWindow(Display* d) {
  Box best;
  for (Window w : Children(d, DefaultRootWindow(d))) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
    if (a.width * a.height > best.w * best.h) best = {a.x, a.y, a.width, a.height};
  }
  return best;
}

// Waits until a main window is up and the screen has stopped changing (beyond the
// animation budget) for eight captures; returns the last capture, and in *mask the
// pixels that changed during that calm stretch.
bool Settle(Display* d, Picture* picture, Mask* mask) {
  Picture last = Capture(d);
  Mask moving(kPixels);
  int calm = 0;
  bool settled = gui_test::WaitFor(
      [&] {
        if (MainWindow(d).w < 100) return false;
        Picture now = Capture(d);
        size_t changed = Differences(last, now, {});
        if (changed > kAnimationBudget) {
          calm = 0;
          moving.assign(kPixels, 0);
        } else {
          ++calm;
          if (changed) AddChanges(last, now, &moving);
        }
        last = std::move(now);
        return calm >= 8;
      },
      40000);
  *picture = last;
  if (mask) *mask = moving;
  return settled;
}

// Anti-aliased glyphs that overlap are composited by the proxy's own RENDER code and
// by the plain server's with roundings a few levels apart; text that is missing or
// of the other case is many levels off.
constexpr int kCompositingTolerance = 24;

// Waits until the screen shows the expected picture outside the mask (within the
// compositing tolerance); *why says how far it was off when it never did.
bool Shows(Display* d, const Picture& expected, const Mask& mask, std::string* why) {
  size_t n = 0;
  std::string box;
  bool ok = gui_test::WaitFor(
      [&] { return (n = Differences(Capture(d), expected, mask, &box, kCompositingTolerance)) == 0; }, 30000);
  if (!ok) *why = std::to_string(n) + " pixels differ in " + box;
  return ok;
}

int Xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return Run(args, nullptr, nullptr, {"DISPLAY=" + display});
}

struct Toolkit {
  const char* name;
  // "{text}" is a file of numbered lines, "{tcl}" the Tk script, "{krel}" KREL_DIR.
  std::vector<std::string> argv;
  // Whether the keyboard goes to a text field at the start; otherwise the keys move the
  // keyboard focus, forwards with Tab and backwards with Shift+Tab.
  bool text = true;
  // Run as an unprivileged user when the test runs as root: the program shows a
  // banner to root for some seconds, at a different instant on each server.
  bool unprivileged = false;
};

std::ostream& operator<<(std::ostream& out, const Toolkit& t) { return out << t.name; }

const Toolkit kToolkits[] = {
    {"mousepad", {"mousepad", "{text}"}},
    {"gtk3_widget_factory", {"gtk3-widget-factory"}},
    {"featherpad", {"featherpad", "{text}"}, true, true},
    {"wish", {"wish", "{tcl}"}},
    {"xterm", {"xterm", "-geometry", "60x12+0+0", "-e", "cat"}},
    // Played back inside its own dialog wherever it runs: on the proxy's display it
    // would otherwise play on the real display, with a dialog of another shape.
    {"krel_gui",
     {"{krel}/bin/krel-gui", "-xrm", "krel.rec.enabled: False", "-xrm", "krel.play.isDisplayedInsideTheBrantGUI: True"},
     false},
};

// A Tk window with a label, a button and a text widget that has the keyboard; its
// insertion cursor does not blink.
const char* kTkScript =
    "wm geometry . 500x300+0+0\n"
    "label .l -text {Tk matrix: Label Text}\n"
    "button .b -text {A Button}\n"
    "text .t -insertofftime 0 -width 40 -height 8\n"
    ".t insert end {Tk Text Line}\n"
    "pack .l .b .t\n"
    "focus -force .t\n";

// One program with a home of its own: no session bus, no accessibility bridge, fixed
// theme, scale and locale, no cursor blinking where the toolkit reads a setting.
class ToolkitProgram {
 public:
  ToolkitProgram(const Toolkit& t, const TempDir& tmp, const std::string& home, const std::string& display) {
    std::string config = home + "/.config", runtime = home + "/run";
    std::filesystem::create_directories(config + "/gtk-3.0");
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    WriteFile(config + "/gtk-3.0/settings.ini",
              "[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n"
              "gtk-font-name=DejaVu Sans 10\ngtk-theme-name=Adwaita\n");
    std::vector<std::string> argv;
    if (const passwd* nobody = getpwnam("nobody"); t.unprivileged && geteuid() == 0 && nobody) {
      chmod(tmp.path().c_str(), 0755);
      for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        (void)!chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid);
      (void)!chown(home.c_str(), nobody->pw_uid, nobody->pw_gid);
      argv = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
              "--clear-groups", "--"};
    }
    for (std::string a : t.argv) {
      Replace(&a, "{text}", tmp / "lines.txt");
      Replace(&a, "{tcl}", tmp / "matrix.tcl");
      Replace(&a, "{krel}", getenv("KREL_DIR") ? getenv("KREL_DIR") : "/opt/Kestrel");
      argv.push_back(a);
    }
    fProgram = std::make_unique<BackgroundProgram>(
        argv, display,
        std::vector<std::string>{"HOME=" + home, "XDG_CONFIG_HOME=" + config, "XDG_DATA_HOME=" + home + "/.local",
                                 "XDG_CACHE_HOME=" + home + "/.cache", "XDG_RUNTIME_DIR=" + runtime,
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus", "NO_AT_BRIDGE=1",
                                 "GTK_THEME=Adwaita", "GSETTINGS_BACKEND=memory", "GDK_SCALE=1", "GDK_DPI_SCALE=1",
                                 // Overlay scroll bars show on motion and fade out later.
                                 "GTK_OVERLAY_SCROLLING=0", "QT_QPA_PLATFORM=xcb", "QT_AUTO_SCREEN_SCALE_FACTOR=0",
                                 "QT_SCALE_FACTOR=1",
                                 "LC_ALL=C.UTF-8", "XENVIRONMENT=" + home + "/none"});
  }

 private:
  static void Replace(std::string* s, const std::string& what, const std::string& with) {
    if (size_t at = s->find(what); at != std::string::npos) s->replace(at, what.size(), with);
  }
  std::unique_ptr<BackgroundProgram> fProgram;
};

// The replay runs on the engine fixture's own Xvfb (screen 0 is 1024x768x24 like the
// recorded one), with the engine's test host.
class ToolkitMatrix : public engine_test::EngineTest, public ::testing::WithParamInterface<Toolkit> {
 protected:
  static void SetUpTestSuite() {
    EngineTest::SetUpTestSuite();
    KvError err = nullptr;
    KvChildManager_Init(&err);
    // The proxy's recording files are compressed after their header.
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &err);
    KvError_Release(&err);
  }

  // The recorded screen 0 as the engine replays it, loaded up to `at`.
  Picture Replayed(const std::string& dir, kestrel::Time at) {
    // The pointer is no part of the screen's pixels.
    KvPlayConfig.showCursor = 0;
    Load(dir, at);
    uint32_t screen = kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr);
    EXPECT_NE(screen, 0u);
    if (!screen) return "";
    Window w = kestrel::KvPlayXID_GetXID(screen, &fErr);
    ExpectNoError();
    XSync(sDisplay, False);
    return engine_test::Pixels(sDisplay, w, 0, 0, kWidth, kHeight);
  }
};

TEST_P(ToolkitMatrix, DrawsTakesKeysWithTheirCaseAndReplaysAsRecorded) {
  const Toolkit& t = GetParam();
  if (std::string program = t.argv[0]; program.rfind("{krel}", 0) == 0) {
    program.replace(0, 6, getenv("KREL_DIR") ? getenv("KREL_DIR") : "/opt/Kestrel");
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no " << program;
  }
  TempDir tmp;
  std::string lines;
  for (int i = 1; i <= 200; ++i) lines += "Line " + std::to_string(i) + " of the Toolkit Matrix\n";
  WriteFile(tmp / "lines.txt", lines);
  WriteFile(tmp / "matrix.tcl", kTkScript);

  Xvfb plainServer{"1024x768x24"};
  ProxyOnConfiguredServer rec(kNoSound, {"-bw", "0"});
  ASSERT_FALSE(rec.P().empty()) << rec.proxy->errors();
  XConn plain(plainServer.display()), real(rec.R());
  ASSERT_TRUE(plain.dpy && real.dpy);

  ControlClient ctrl(rec.P());
  ASSERT_TRUE(ctrl.ok());
  std::string dir = tmp / "rec";
  uint32_t session = ctrl.StartRecording(dir);
  ASSERT_NE(session, 0u) << rec.proxy->errors();

  ToolkitProgram onPlain(t, tmp, tmp / "home-plain", plainServer.display());
  ToolkitProgram onProxy(t, tmp, tmp / "home-proxy", rec.P());

  // Drawn: the real screen behind the proxy shows what the plain server shows.
  Picture expected;
  Mask mask;
  ASSERT_TRUE(Settle(plain.dpy, &expected, &mask)) << t.name << " did not settle on the plain server";
  std::string why;
  ASSERT_TRUE(Shows(real.dpy, expected, mask, &why)) << "drawn through the proxy: " << why;

  // Keys: the pointer over the main window gives it the keyboard on both servers; the
  // plain server gets all keys through its own XTEST.
  Box main = MainWindow(plain.dpy);
  std::string cx = std::to_string(main.x + main.w / 2), cy = std::to_string(main.y + main.h / 2);
  ASSERT_EQ(Xdotool(plainServer.display(), {"mousemove", cx, cy}), 0);
  ASSERT_EQ(Xdotool(rec.R(), {"mousemove", cx, cy}), 0);
  struct Typing {
    const char* how;
    std::string display;  // where xdotool sends the keys on the proxy's side
    std::vector<std::string> keys;
  } typings[] = {{"typed on the real display", rec.R(),
                  t.text ? std::vector<std::string>{"type", "--delay", "30", "Real Keys"}
                         : std::vector<std::string>{"key", "--delay", "30", "Tab", "Tab", "Tab", "shift+Tab"}},
                 {"sent with XTEST to the proxy's display", rec.P(),
                  t.text ? std::vector<std::string>{"type", "--delay", "30", "Via XTEST"}
                         : std::vector<std::string>{"key", "--delay", "30", "Tab", "Tab", "shift+Tab"}}};
  for (const Typing& k : typings) {
    SCOPED_TRACE(k.how);
    Picture before = expected;
    ASSERT_EQ(Xdotool(plainServer.display(), k.keys), 0);
    Mask moving;
    ASSERT_TRUE(gui_test::WaitFor([&] { return Differences(Capture(plain.dpy), before, mask) > 0; }, 20000))
        << t.name << " takes no keys even on the plain server";
    ASSERT_TRUE(Settle(plain.dpy, &expected, &moving));
    for (size_t i = 0; i < kPixels; ++i) mask[i] |= moving[i];
    ASSERT_EQ(Xdotool(k.display, k.keys), 0);
    EXPECT_TRUE(Shows(real.dpy, expected, mask, &why)) << "keys " << k.how << ": " << why;
  }

  // The recorded screen at one instant: two captures around it equal where the replay is
  // compared (a sanitized proxy can keep the widget factory's own animations from ever
  // coming to rest).
  Picture recorded, again;
  kestrel::Time at;
  ASSERT_TRUE(gui_test::WaitFor([&] {
    recorded = Capture(real.dpy);
    timeval tv;
    gettimeofday(&tv, nullptr);
    at = kestrel::Time(tv);
    again = Capture(real.dpy);
    return Differences(recorded, again, mask) == 0;
  }, 60000));
  XScribCtrl_FinishRecording(ctrl.dpy(), session);
  ASSERT_TRUE(ctrl.Notify(ScribCtrl_RecordingFinished)) << rec.proxy->errors();

  Picture replayed = Replayed(dir, at);
  std::string box;
  EXPECT_EQ(Differences(replayed, recorded, mask, &box), 0u) << "the replay differs in " << box;
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolkitMatrix, ::testing::ValuesIn(kToolkits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
