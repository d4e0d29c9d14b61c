// Inkscape's menus (the menu bar's File menu and the canvas's context menu) recorded
// through krel-proxy on a real Xvfb and on X.Org, each opened, held open and closed
// again. A menu is a window without background that the program draws a moment after
// its map, after a repaint of its main window; meanwhile the real server shows what
// was below. Replayed by the engine in real time with its Expose events handled (as the
// GUI does), each menu shows from its map on what the real server showed: the picture
// below, never black, then the menu, within two seconds of the time the program took to
// draw it, until it closes. A jump to an instant while it was open shows it too. Skips
// where Inkscape is missing.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/control/RecordingFixture.h"
#include "support/XorgServer.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

using krel_test::RealArea;

// How a menu is opened on the proxy's display, from the top left corner of Inkscape's
// main window there (which it puts at the screen's corner without a window manager).
struct MenuCase {
  const char* name;
  int x, y;
  int button;
};
const MenuCase kMenus[] = {{"the File menu", 19, 12, 1}, {"the canvas context menu", 600, 300, 3}};

// One menu as the real server showed it.
struct ShownMenu {
  std::string before, open, closed;  // the proxy's screen before, while and after
  RealArea box;                      // where the menu window was
  Time openAt;                       // an instant while the picture was `open`
  double drawnAfter = 0;             // seconds the program let pass between map and drawing
};

// A picture of the proxy's screen: 32 bits a pixel, rows of `width` pixels. The looks
// run between the replay's steps, on its thread, 25 times a second and in a test built
// unoptimized: a look that costs much would hold the replay back on a busy machine by
// itself, so rows that agree are passed over with one memcmp.
size_t DifferentPixelsIn(const std::string& a, const std::string& b, unsigned width, const RealArea& box) {
  if (a.size() != b.size() || a.size() < size_t(width) * (box.y + box.height) * 4) return size_t(box.width) * box.height;
  size_t n = 0;
  for (unsigned y = box.y; y < box.y + box.height; ++y) {
    const size_t row = (size_t(y) * width + box.x) * 4;
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.data()) + row;
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.data()) + row;
    if (memcmp(pa, pb, size_t(box.width) * 4) == 0) continue;
    // The top byte is padding of a depth-24 pixel.
    for (const unsigned char* end = pa + size_t(box.width) * 4; pa != end; pa += 4, pb += 4)
      if (pa[0] != pb[0] || pa[1] != pb[1] || pa[2] != pb[2]) ++n;
  }
  return n;
}

// The black pixels of a picture in the box.
size_t Blacks(const std::string& picture, const RealArea& box, unsigned width) {
  if (picture.size() < size_t(width) * (box.y + box.height) * 4) return 0;
  size_t n = 0;
  for (unsigned y = box.y; y < box.y + box.height; ++y) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(picture.data()) + (size_t(y) * width + box.x) * 4;
    for (const unsigned char* end = p + size_t(box.width) * 4; p != end; p += 4)
      if ((p[0] | p[1] | p[2]) == 0) ++n;
  }
  return n;
}

// The viewable override-redirect windows of a display (menus, tooltips). Inkscape makes
// and destroys them in its own time: one gone between the tree's answer and the look at
// it is no error of the replay, whose handler counts every error of the process.
std::vector<Window> Popups(Display* d) {
  std::vector<Window> found;
  XSync(d, False);
  XErrorHandler replays = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  for (Window w : krel_test::Children(d, DefaultRootWindow(d))) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.override_redirect && a.width > 20 &&
        a.height > 20)
      found.push_back(w);
  }
  XSync(d, False);
  XSetErrorHandler(replays);
  return found;
}

// The replay of a recording of menus, and what the real server showed of them.
class MenuReplay : public EngineTest {
 protected:
  // X.Org has depth 15 as well, and the proxy describes every depth in its key files.
  static void SetUpTestSuite() { StartServer("1024x768x24", {"-pixdepths", "1", "4", "8", "15", "16", "24", "32"}); }

  // The real server's picture of the proxy's screen once it has held still a second.
  std::string Settled(Display* real) {
    return krel_test::SettledPicture(
        [&] { return Pixels(real, DefaultRootWindow(real), fArea.x, fArea.y, fArea.width, fArea.height); }, 30000,
        1000);
  }

  // The real server's picture once the box shows something other than `before` (the
  // program has drawn its menu) and the picture has held still a second, looked at every
  // 50 ms from now (right after a menu's map) on; drawnAfter: the seconds until the box
  // first showed what it shows then. Still is not drawn: on a busy machine the program
  // (and the proxy) may get no turn for longer than a second after the map, and the
  // picture below holds still meanwhile. After 30 s the still picture, drawn or not.
  std::string SettledAfterTheMap(Display* real, const RealArea& box, const std::string& before,
                                 double* drawnAfter) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point mapped = Clock::now();
    std::vector<std::pair<double, size_t>> looks;  // seconds after the map, the box's hash
    auto boxOf = [&](const std::string& picture) {
      std::string part;
      for (unsigned y = box.y; y < box.y + box.height; ++y)
        part.append(picture, (size_t(y) * fArea.width + box.x) * 4, size_t(box.width) * 4);
      return std::hash<std::string>()(part);
    };
    auto settledOn = [&](const std::string& picture) {
      for (const auto& [at, hash] : looks)
        if (hash == looks.back().second) {
          *drawnAfter = at;
          break;
        }
      return picture;
    };
    std::string last;
    Clock::time_point stillSince = mapped;
    bool still = false;
    while (Clock::now() - mapped < std::chrono::seconds(30)) {
      std::string now = Pixels(real, DefaultRootWindow(real), fArea.x, fArea.y, fArea.width, fArea.height);
      if (now.size() < size_t(fArea.width) * (box.y + box.height) * 4) return std::string();
      looks.emplace_back(std::chrono::duration<double>(Clock::now() - mapped).count(), boxOf(now));
      if (now != last) {
        last = std::move(now);
        stillSince = Clock::now();
        still = false;
      } else if (Clock::now() - stillSince >= std::chrono::seconds(1)) {
        still = true;
        if (DifferentPixelsIn(before, last, fArea.width, box) > 0) return settledOn(last);
      }
      usleep(50000);
    }
    return still ? settledOn(last) : std::string();
  }

  // The replay's screen window, as much of it as the proxy's screen showed.
  std::string Replayed() {
    Window w = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    return w ? Pixels(sDisplay, w, 0, 0, fArea.width, fArea.height) : std::string();
  }

  // Whether the replay has mapped a window where the menu was (below the screen
  // window, which the recording's root may stand between).
  bool MenuMapped(const RealArea& box) {
    Window screen = kestrel::KvPlayXID_GetXID(kestrel::KvPlayXID_GetScreenWindowOfScreenNum(0, &fErr), &fErr);
    std::vector<Window> todo = krel_test::Children(sDisplay, screen);
    while (!todo.empty()) {
      Window w = todo.back();
      todo.pop_back();
      XWindowAttributes a;
      if (!XGetWindowAttributes(sDisplay, w, &a) || a.map_state != IsViewable) continue;
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(sDisplay, w, screen, 0, 0, &x, &y, &child);
      if (x == box.x && y == box.y && unsigned(a.width) >= box.width && unsigned(a.height) >= box.height &&
          a.c_class == InputOutput)
        return true;
      for (Window c : krel_test::Children(sDisplay, w)) todo.push_back(c);
    }
    return false;
  }

  // A condition for RunUntil that hands the player the Expose events that came, as the
  // GUI does between its steps, and looks every 40 ms only: looks after every step
  // would slow the replay down by themselves.
  std::function<bool()> Looking(const std::function<bool()>& look) {
    return [this, look, last = Time()]() mutable {
      while (XPending(sDisplay)) {
        XEvent e;
        XNextEvent(sDisplay, &e);
        KvPlayCtrl_ProcessExposeEvent(&e, &fErr);
      }
      const Time now = Time::Now_10msecFastThreadSafe();
      if (!last.IsNull() && now < last + TimeDiff::Msecs(40)) return false;
      last = now;
      XSync(sDisplay, False);
      return look();
    };
  }

  // Replays the recording in real time from its start, with the Expose events handled
  // as the GUI handles them: each menu of fShown shows what the real server showed from
  // its map on, the picture below and then the menu (within two seconds of the time the
  // program took to draw it), until it closes.
  void ExpectMenusInRealTime(const std::string& rec, const std::vector<std::string>& names);

  RealArea fArea;
  std::vector<ShownMenu> fShown;
};

class Menus : public MenuReplay, public ::testing::WithParamInterface<krel_test::ServerKind> {
 protected:
  // Records Inkscape through a proxy on a real server of the row's kind, opening and
  // closing each menu; the recording's directory. fShown gets what the real server showed.
  std::string Record() {
    KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                          &fErr);
    ExpectNoError();
    const std::string rec = fTmp / "rec";
    krel_test::RealServer real(GetParam());
    krel_test::WriteFile(fTmp / "resources", krel_test::kNoSound);
    EXPECT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", fTmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, fTmp / "proxy-err");
    EXPECT_FALSE(proxy.display().empty()) << proxy.errors();
    if (proxy.display().empty()) return rec;

    // A home of its own, no session bus, no accessibility bridge; a drawing to show.
    const std::string home = fTmp / "home";
    mkdir(home.c_str(), 0700);
    mkdir((home + "/run").c_str(), 0700);
    krel_test::WriteFile(fTmp / "drawing.svg",
                         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">"
                         "<rect x=\"20\" y=\"20\" width=\"100\" height=\"80\" fill=\"#3060c0\"/></svg>\n");
    krel_test::BackgroundProgram inkscape(
        {"inkscape", fTmp / "drawing.svg"}, proxy.display(),
        {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
         "XDG_DATA_HOME=" + home + "/.local", "XDG_RUNTIME_DIR=" + home + "/run",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
         "LC_ALL=C.UTF-8"},
        fTmp / "inkscape-err");
    krel_test::XConn client(proxy.display()), screen(real.display());
    EXPECT_TRUE(client.dpy && screen.dpy);
    if (!client.dpy || !screen.dpy) return rec;
    krel_test::OutliveTheProxy(client.dpy);
    EXPECT_TRUE(krel_test::WaitFor([&] { return playdata_test::ViewableTopLevels(client.dpy) > 0; }, 60000))
        << "Inkscape did not come up: " << krel_test::ReadFile(fTmp / "inkscape-err");
    // Mapped is not drawn: on a busy machine Inkscape can take longer than a settled
    // picture's second before it draws its window, and what it shows then is no picture
    // below a menu. It has drawn once it keeps still.
    EXPECT_TRUE(krel_test::WaitFor(
        [&, used = -1.0]() mutable {
          const double now = krel_test::CpuSeconds(inkscape.pid()), before = used;
          used = now;
          return before >= 0 && now - before < 0.05;
        },
        60000, 1000))
        << "Inkscape kept busy";
    fArea = krel_test::ProxyScreenOnRealServer(screen.dpy);
    auto settled = [&] { return Settled(screen.dpy); };
    for (const MenuCase& m : kMenus) {
      SCOPED_TRACE(m.name);
      ShownMenu shown;
      shown.before = settled();
      EXPECT_EQ(krel_test::RunXdotool({"mousemove", std::to_string(m.x), std::to_string(m.y), "click",
                                std::to_string(m.button)},
                               nullptr, nullptr, {"DISPLAY=" + proxy.display()}),
                0);
      std::vector<Window> popups;
      EXPECT_TRUE(krel_test::WaitFor([&] { return !(popups = Popups(client.dpy)).empty(); }, 20000))
          << "the menu did not open";
      if (popups.empty()) return rec;
      XWindowAttributes a;
      EXPECT_TRUE(XGetWindowAttributes(client.dpy, popups.back(), &a));
      shown.box = {std::max(a.x, 0), std::max(a.y, 0), unsigned(a.width), unsigned(a.height)};
      shown.box.width = std::min(shown.box.width, fArea.width - shown.box.x);
      shown.box.height = std::min(shown.box.height, fArea.height - shown.box.y);
      // Held open a few seconds, as a user reads a menu. The program may be busy a while
      // before it draws it (over its first menu a second or more on a loaded machine);
      // the replay keeps that time.
      shown.open = SettledAfterTheMap(screen.dpy, shown.box, shown.before, &shown.drawnAfter);
      timeval tv;
      gettimeofday(&tv, nullptr);
      shown.openAt = Time(tv);
      sleep(2);
      EXPECT_EQ(krel_test::RunXdotool({"key", "Escape"}, nullptr, nullptr, {"DISPLAY=" + proxy.display()}), 0);
      EXPECT_TRUE(krel_test::WaitFor([&] { return Popups(client.dpy).empty(); }, 20000)) << "the menu stayed open";
      shown.closed = settled();
      EXPECT_FALSE(shown.before.empty() || shown.open.empty() || shown.closed.empty()) << "the picture kept changing";
      EXPECT_GT(DifferentPixelsIn(shown.before, shown.open, fArea.width, shown.box), 0u) << "the menu showed nothing";
      fShown.push_back(shown);
    }
    EXPECT_TRUE(inkscape.Running()) << "Inkscape ended: " << krel_test::ReadFile(fTmp / "inkscape-err");
    kill(proxy.pid(), SIGTERM);
    EXPECT_TRUE(WIFEXITED(proxy.Wait(20000))) << proxy.errors();
    return rec;
  }
};

void MenuReplay::ExpectMenusInRealTime(const std::string& rec, const std::vector<std::string>& names) {
  ASSERT_EQ(fShown.size(), names.size());
  Load(rec);
  ASSERT_TRUE(KvPlayCtrl_Active());
  KvPlayCtrl_Resume(&fErr);
  ExpectNoError();
  for (size_t i = 0; i < fShown.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const ShownMenu& m = fShown[i];
    std::string shown;
    auto differ = [&](const std::string& from) { return DifferentPixelsIn(shown, from, fArea.width, m.box); };
    ASSERT_TRUE(RunUntil(Looking([&] { return MenuMapped(m.box); }), 60)) << "the menu was never mapped";
    const Time mapped = Time::Now_10msecFastThreadSafe();
    size_t looks = 0, unseen = 0, black = 0;
    // A busy machine alone delays the drawing: by 1.1 s beyond the recorded time with 26
    // tests at once on 13 cores. A sanitized replay lags behind by far more.
    const double bound = m.drawnAfter + (kTimingMeasurable ? 2 : 30);
    EXPECT_TRUE(RunUntil(Looking([&] {
      shown = Replayed();
      ++looks;
      if (differ(m.open) == 0) return true;
      if (differ(m.before) != 0) ++unseen, black = std::max(black, Blacks(shown, m.box, fArea.width));
      return false;
    }), bound))
        << differ(m.open) << " pixels of the menu's " << m.box.width * m.box.height << " not drawn "
        << (Time::Now_10msecFastThreadSafe() - mapped).AsSecsDouble() << " s after its map (drawn "
        << m.drawnAfter << " s after it when recorded)";
    EXPECT_EQ(unseen, 0u) << "of " << looks << " looks before the menu was drawn showed what the real server never "
                          << "showed there (up to " << black << " black pixels of " << m.box.width * m.box.height
                          << ")";
    // Open until the picture after its close; nothing else meanwhile. The close itself
    // passes through pictures of neither (the menu gone, the window below not yet
    // repainted), on the real server too.
    size_t wrong = 0, wrongSinceOpen = 0;
    looks = 0;
    ASSERT_TRUE(RunUntil(Looking([&] {
      shown = Replayed();
      if (differ(m.closed) == 0) return true;
      ++looks;
      if (differ(m.open) != 0) {
        ++wrongSinceOpen;
      } else {
        wrong += wrongSinceOpen;
        wrongSinceOpen = 0;
      }
      return false;
    }), 30)) << "the menu never closed";
    EXPECT_EQ(wrong, 0u) << "of " << looks << " looks while the menu was open";
  }
  KvPlayCtrl_Abort(&fErr);
  ExpectNoError();
  for (const auto& e : gHost.x_errors) ADD_FAILURE() << "X error " << e;
  for (const auto& m : gHost.messages) ADD_FAILURE() << m.text;
  gHost.x_errors.clear();
}

TEST_P(Menus, ReplayAsShownWhileOpenFromRightAfterTheyOpen) {
  KREL_SKIP_WITHOUT_PROXY();
  if (krel_test::Run({"sh", "-c", "command -v inkscape"}, nullptr, nullptr) != 0)
    GTEST_SKIP() << "Inkscape is not installed";
  const std::string rec = Record();
  if (HasFatalFailure() || HasFailure()) return;
  ASSERT_EQ(fShown.size(), std::size(kMenus));

  // A jump into the time each menu was open.
  for (size_t i = 0; i < fShown.size(); ++i) {
    SCOPED_TRACE(kMenus[i].name);
    Load(rec, fShown[i].openAt);
    ASSERT_TRUE(KvPlayCtrl_Active());
    std::string shown = Replayed();
    EXPECT_EQ(DifferentPixelsIn(shown, fShown[i].open, fArea.width, fShown[i].box), 0u) << "after a jump";
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
  }

  ExpectMenusInRealTime(rec, {kMenus[0].name, kMenus[1].name});
}

INSTANTIATE_TEST_SUITE_P(OnRealServers, Menus,
                         ::testing::Values(krel_test::ServerKind::kXvfb, krel_test::ServerKind::kXorg),
                         [](const auto& info) { return std::string(krel_test::ServerKindName(info.param)); });

// What makes the difference, with a client of the test's own: over a drawn window, a
// popup without background (made with a black background pixel first, as GTK makes its
// menus) that the client draws, in one copy from a pixmap, only a second and a half
// after its map.
class ABackgroundlessPopup : public MenuReplay {};

TEST_F(ABackgroundlessPopup, ShowsThePictureBelowUntilItIsDrawn) {
  KREL_SKIP_WITHOUT_PROXY();
  KvL3SetGlobalCallback(KvL3FrameType_StartOfCompressedData, KvPlayCtrl_StartOfCompressedDataCallback, nullptr,
                        &fErr);
  ExpectNoError();
  const std::string rec = fTmp / "rec";
  {
    krel_test::RecordingProxy proxy(fTmp, "", {"-autostart", rec});
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    krel_test::XConn client(proxy.display()), real(proxy.real().display());
    ASSERT_TRUE(client.dpy && real.dpy);
    krel_test::OutliveTheProxy(client.dpy);
    fArea = krel_test::ProxyScreenOnRealServer(real.dpy);
    Display* d = client.dpy;
    Window main = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, 0x3060c0);
    XMapWindow(d, main);
    GC gc = XCreateGC(d, main, 0, nullptr);
    // Out of the popup's way: a part under it would be lost at its unmap on the real
    // server, which this client does not repaint.
    XSetForeground(d, gc, 0xe0c020);
    XFillRectangle(d, main, gc, 270, 200, 100, 60);
    XSync(d, False);
    ShownMenu m;
    m.box = {50, 40, 200, 150};
    m.before = Settled(real.dpy);
    XSetWindowAttributes a = {};
    a.override_redirect = True;
    a.background_pixel = 0;
    a.save_under = True;
    Window popup = XCreateWindow(d, DefaultRootWindow(d), m.box.x, m.box.y, m.box.width, m.box.height, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWSaveUnder, &a);
    XSetWindowBackgroundPixmap(d, popup, None);
    XMapWindow(d, popup);
    krel_test::SyncThroughProxy(d, real.dpy);
    EXPECT_EQ(DifferentPixelsIn(Pixels(real.dpy, DefaultRootWindow(real.dpy), fArea.x, fArea.y, fArea.width,
                                       fArea.height),
                                m.before, fArea.width, m.box),
              0u)
        << "the real server did not leave the picture below the popup";
    // The program is busy a while before it draws its popup.
    m.drawnAfter = 1.5;
    usleep(useconds_t(m.drawnAfter * 1e6));
    // In one copy from a pixmap, as GTK draws: a look in between sees no half menu.
    Pixmap buffer = XCreatePixmap(d, popup, m.box.width, m.box.height, DefaultDepth(d, DefaultScreen(d)));
    XSetForeground(d, gc, 0xf0f0f0);
    XFillRectangle(d, buffer, gc, 0, 0, m.box.width, m.box.height);
    XSetForeground(d, gc, 0x202020);
    XFillRectangle(d, buffer, gc, 20, 20, 100, 10);
    XCopyArea(d, buffer, popup, gc, 0, 0, m.box.width, m.box.height, 0, 0);
    XFreePixmap(d, buffer);
    XSync(d, False);
    m.open = Settled(real.dpy);
    XUnmapWindow(d, popup);
    XSync(d, False);
    m.closed = Settled(real.dpy);
    ASSERT_FALSE(m.before.empty() || m.open.empty() || m.closed.empty()) << "the picture kept changing";
    fShown.push_back(m);
    XFreeGC(d, gc);
    client.Close();
    EXPECT_GE(proxy.Terminate(20000), 0) << proxy.proxy().errors();
  }
  ExpectMenusInRealTime(rec, {"the popup"});
}

}  // namespace
}  // namespace engine_test
