// Copies through the proxy: a client gets the same GraphicsExpose and NoExpose
// events as on a plain X server, a GC without graphics exposures gets none, and
// a real server that never answers a copy does not stop the proxy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ProxyFixture.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// type, x, y, width, height, count, major code
using Exposure = std::tuple<int, int, int, int, int, int, int>;

constexpr int kScreenW = 400, kScreenH = 300;
const std::string kScreenGeometry = std::to_string(kScreenW) + "x" + std::to_string(kScreenH);

// A window that reaches past the bottom right corner of the screen, with a
// sibling on top of its top left corner: copies from it have sources that
// are off-screen, obscured, or both.
struct Scene {
  Display* dpy = nullptr;
  Window win = 0, cover = 0;
  Pixmap pix = 0;

  explicit Scene(const std::string& display) {
    dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    int scr = DefaultScreen(dpy);
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 250, 180, 200, 150, 0, 0,
                              WhitePixel(dpy, scr));
    cover = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 240, 170, 70, 50, 0, 0,
                                BlackPixel(dpy, scr));
    pix = XCreatePixmap(dpy, win, 100, 100, DefaultDepth(dpy, scr));
    for (Window w : {win, cover}) {
      XSelectInput(dpy, w, ExposureMask);
      XMapWindow(dpy, w);
      XEvent ev;
      XWindowEvent(dpy, w, ExposureMask, &ev);
    }
    XSync(dpy, False);
    DrainExposures();
  }
  ~Scene() {
    if (dpy) XCloseDisplay(dpy);
  }

  std::vector<Exposure> DrainExposures() {
    std::vector<Exposure> out;
    XEvent ev;
    auto isCopyEvent = [](Display*, XEvent* e, XPointer) -> Bool {
      return e->type == GraphicsExpose || e->type == NoExpose;
    };
    while (XCheckIfEvent(dpy, &ev, isCopyEvent, nullptr)) {
      if (ev.type == NoExpose)
        out.emplace_back(NoExpose, 0, 0, 0, 0, 0, ev.xnoexpose.major_code);
      else
        out.emplace_back(GraphicsExpose, ev.xgraphicsexpose.x, ev.xgraphicsexpose.y,
                         ev.xgraphicsexpose.width, ev.xgraphicsexpose.height,
                         ev.xgraphicsexpose.count, ev.xgraphicsexpose.major_code);
    }
    return out;
  }
};

struct CopyCase {
  const char* name;
  bool fromPixmap;
  bool plane;
  bool exposures;
  int sx, sy, w, h, dx, dy;
};

// Destination offsets differ from the source offsets, so that a report in the
// wrong coordinates shows.
const CopyCase kCopies[] = {
    {"off-screen source", false, false, true, 120, 60, 100, 80, 10, 10},
    {"source under the sibling", false, false, true, 0, 0, 80, 60, 100, 50},
    {"off-screen and obscured", false, false, true, 0, 0, 200, 150, 5, 7},
    {"plane, off-screen source", false, true, true, 120, 60, 100, 80, 10, 10},
    {"from a pixmap", true, false, true, 0, 0, 50, 50, 10, 10},
    {"from a pixmap, partly outside it", true, false, true, 60, -10, 50, 50, 10, 10},
    {"plane from a pixmap, partly outside it", true, true, true, -20, 70, 50, 50, 100, 20},
    {"exposures off", false, false, false, 120, 60, 100, 80, 10, 10},
    {"plane, exposures off", false, true, false, 0, 0, 200, 150, 5, 7},
};

std::vector<Exposure> RunCopy(Scene& s, const CopyCase& c) {
  XGCValues v;
  v.graphics_exposures = c.exposures;
  GC gc = XCreateGC(s.dpy, s.win, GCGraphicsExposures, &v);
  Drawable src = c.fromPixmap ? s.pix : s.win;
  if (c.plane)
    XCopyPlane(s.dpy, src, s.win, gc, c.sx, c.sy, c.w, c.h, c.dx, c.dy, 1);
  else
    XCopyArea(s.dpy, src, s.win, gc, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
  XSync(s.dpy, False);
  XFreeGC(s.dpy, gc);
  return s.DrainExposures();
}

TEST(ProxyCopy, SameExposuresAsAPlainServer) {
  TempDir tmp;
  Xvfb plain(kScreenGeometry + "x24");
  Xvfb real("640x480x24");
  Proxy proxy({"-display", real.display(), "-geometry", kScreenGeometry + "+0+0"},
              tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Scene viaProxy(proxy.display()), direct(plain.display());
  ASSERT_TRUE(viaProxy.dpy && direct.dpy);
  for (const CopyCase& c : kCopies) {
    SCOPED_TRACE(c.name);
    std::vector<Exposure> got = RunCopy(viaProxy, c), want = RunCopy(direct, c);
    EXPECT_EQ(got, want);
    int major = c.plane ? X_CopyPlane : X_CopyArea;
    if (!c.exposures) {
      EXPECT_TRUE(want.empty());
    } else if (c.fromPixmap && c.sx >= 0 && c.sy >= 0 && c.sx + c.w <= 100 && c.sy + c.h <= 100) {
      EXPECT_EQ(want, std::vector<Exposure>({{NoExpose, 0, 0, 0, 0, 0, major}}));
    } else {
      // The comparison is only worth something when there is something to report.
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(std::get<0>(want.front()), GraphicsExpose);
      EXPECT_EQ(std::get<5>(want.back()), 0);
    }
  }
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// Stands between the proxy and its real server on a display of its own and
// swallows every GraphicsExpose and NoExpose: a real server that never answers
// a copy. The display number is taken the way X servers take one, by its
// lock file, so no X server of another test can start on it meanwhile.
class ExposureSwallowingRelay {
 public:
  explicit ExposureSwallowingRelay(const std::string& realDisplay) {
    fRealPath = "/tmp/.X11-unix/X" + realDisplay.substr(1);
    for (int n = 300; n < 1000 && fListen < 0; n++) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
      if (fd < 0) continue;
      char pid[16];
      snprintf(pid, sizeof pid, "%10d\n", (int)getpid());
      if (write(fd, pid, 11) != 11) {}
      close(fd);
      std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a = {};
      a.sun_family = AF_UNIX;
      strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (bind(s, (sockaddr*)&a, sizeof a) == 0 && listen(s, 8) == 0) {
        fListen = s;
        fLock = lock;
        fPath = path;
        fDisplay = ":" + std::to_string(n);
      } else {
        close(s);
        unlink(lock.c_str());
      }
    }
    if (fListen < 0 || pipe2(fWake, O_CLOEXEC) != 0) throw std::runtime_error("no relay");
    fThread = std::thread([this] { Run(); });
  }
  ~ExposureSwallowingRelay() {
    if (write(fWake[1], "x", 1) != 1) {}
    fThread.join();
    close(fWake[0]);
    close(fWake[1]);
    close(fListen);
    unlink(fPath.c_str());
    unlink(fLock.c_str());
  }
  const std::string& display() const { return fDisplay; }
  int swallowed() const { return fSwallowed; }

 private:
  struct Link {
    int client, server;
    bool setupDone = false;
    std::string fromServer;
  };

  static bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= w;
    }
    return true;
  }

  static uint32_t Card32(const std::string& b, size_t at) {
    // The proxy runs on this host and speaks its byte order (LSB first here).
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
  }

  // Forwards the complete messages of the server's stream, except the two
  // answers of a copy.
  bool ForwardFromServer(Link& l) {
    std::string out;
    size_t pos = 0;
    for (;;) {
      size_t avail = l.fromServer.size() - pos;
      if (!l.setupDone) {
        if (avail < 8) break;
        size_t len = 8 + 4 * ((uint8_t)l.fromServer[pos + 6] | (uint8_t)l.fromServer[pos + 7] << 8);
        if (avail < len) break;
        out.append(l.fromServer, pos, len);
        pos += len;
        l.setupDone = true;
        continue;
      }
      if (avail < 32) break;
      uint8_t type = l.fromServer[pos];
      size_t len = 32;
      if (type == X_Reply || (type & 0x7f) == GenericEvent) len += 4 * (size_t)Card32(l.fromServer, pos + 4);
      if (avail < len) break;
      int code = type & 0x7f;
      if (type > X_Reply && (code == GraphicsExpose || code == NoExpose))
        ++fSwallowed;
      else
        out.append(l.fromServer, pos, len);
      pos += len;
    }
    l.fromServer.erase(0, pos);
    return SendAll(l.client, out.data(), out.size());
  }

  void Run() {
    std::vector<Link> links;
    for (;;) {
      std::vector<pollfd> fds = {{fWake[0], POLLIN, 0}, {fListen, POLLIN, 0}};
      for (auto& l : links) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      std::vector<Link> kept;
      for (size_t i = 0; i < links.size(); i++) {
        Link& l = links[i];
        const pollfd& fc = fds[2 + 2 * i];
        const pollfd& fs = fds[3 + 2 * i];
        bool ok = true;
        char buf[65536];
        if (fc.revents) {
          ssize_t n = read(l.client, buf, sizeof buf);
          ok = n > 0 && SendAll(l.server, buf, n);
        }
        if (ok && fs.revents) {
          ssize_t n = read(l.server, buf, sizeof buf);
          ok = n > 0;
          if (ok) {
            l.fromServer.append(buf, n);
            ok = ForwardFromServer(l);
          }
        }
        if (ok) {
          kept.push_back(std::move(l));
        } else {
          close(l.client);
          close(l.server);
        }
      }
      links = std::move(kept);
      // Accepted after the links were served: fds has entries for the polled ones only.
      if (fds[1].revents & POLLIN) {
        int c = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, fRealPath.c_str(), sizeof a.sun_path - 1);
        if (c >= 0 && connect(s, (sockaddr*)&a, sizeof a) == 0) {
          links.push_back({c, s});
        } else {
          if (c >= 0) close(c);
          close(s);
        }
      }
    }
    for (auto& l : links) {
      close(l.client);
      close(l.server);
    }
  }

  std::string fRealPath, fPath, fLock, fDisplay;
  int fListen = -1;
  int fWake[2] = {-1, -1};
  std::atomic<int> fSwallowed{0};
  std::thread fThread;
};

// Before the copy wait had a deadline, the first copy here stopped the proxy
// for good: no client got an answer again.
TEST(ProxyCopy, RealServerThatNeverAnswersACopy) {
  TempDir tmp;
  Xvfb real("640x480x24");
  ExposureSwallowingRelay relay(real.display());
  Proxy proxy({"-display", relay.display(), "-geometry", kScreenGeometry + "+0+0"},
              tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  // A hang fails the test here instead of at the suite's time-out.
  alarm(60);
  Scene copier(proxy.display());
  ASSERT_TRUE(copier.dpy);
  Display* other = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(other);
  GC gc = XCreateGC(copier.dpy, copier.win, 0, nullptr);
  const int kCopiesSent = 3;
  for (int i = 0; i < kCopiesSent; i++)
    XCopyArea(copier.dpy, copier.win, copier.win, gc, 120, 60, 100, 80, 10, 10);
  XFlush(copier.dpy);
  // The other client is answered once the copies have given up waiting.
  XSync(other, False);
  int scr = DefaultScreen(other);
  Window w = XCreateSimpleWindow(other, RootWindow(other, scr), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(other, w);
  XSync(other, False);
  // Nothing came from the real server, so each copy reports nothing exposed.
  XSync(copier.dpy, False);
  std::vector<Exposure> got = copier.DrainExposures();
  EXPECT_EQ(got, std::vector<Exposure>(kCopiesSent, {NoExpose, 0, 0, 0, 0, 0, X_CopyArea}));
  EXPECT_GE(relay.swallowed(), kCopiesSent);
  alarm(0);
  XCloseDisplay(other);
  XFreeGC(copier.dpy, gc);
  EXPECT_EQ(kill(proxy.pid(), 0), 0) << proxy.errors();
}

}  // namespace
