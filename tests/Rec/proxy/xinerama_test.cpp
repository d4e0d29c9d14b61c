// XINERAMA of the proxy answers with the real server's monitor layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ProxyFixture.h"
#include "RawClient.h"
#include "XTestClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/panoramiXext.h>

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

struct Head {
  int x, y, w, h;
  bool operator==(const Head&) const = default;
};

using Conn = krel_test::XConn;

std::vector<Head> Heads(Display* dpy) {
  int n = 0;
  std::vector<Head> heads;
  XineramaScreenInfo* info = XineramaQueryScreens(dpy, &n);
  for (int i = 0; i < n; i++)
    heads.push_back({info[i].x_org, info[i].y_org, info[i].width, info[i].height});
  if (info) XFree(info);
  return heads;
}

int gLastError;
int RememberError(Display*, XErrorEvent* e) {
  gLastError = e->error_code;
  return 0;
}

TEST(ProxyXinerama, ReflectsTheRealLayout) {
  TempDir tmp;
  Xvfb real("1024x768x24", {"-screen", "1", "800x600x24", "+xinerama"});
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn r(real.display()), p(proxy.display());
  ASSERT_TRUE(r.dpy && p.dpy);

  int ev, er;
  ASSERT_TRUE(XineramaQueryExtension(p.dpy, &ev, &er));
  EXPECT_TRUE(XineramaIsActive(p.dpy));
  // Where Xvfb puts its second screen is its own business; the sizes are ours.
  const std::vector<Head> want = Heads(r.dpy);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want[0].w, 1024);
  EXPECT_EQ(want[1].h, 600);
  EXPECT_EQ(Heads(p.dpy), want);

  int major = 0, minor = 0;
  EXPECT_TRUE(XPanoramiXQueryVersion(p.dpy, &major, &minor));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);

  Window root = DefaultRootWindow(p.dpy);
  XPanoramiXInfo info = {};
  EXPECT_TRUE(XPanoramiXGetState(p.dpy, root, &info));
  EXPECT_EQ(info.State, 1);
  EXPECT_TRUE(XPanoramiXGetScreenCount(p.dpy, root, &info));
  EXPECT_EQ(info.ScreenCount, 2);
  EXPECT_TRUE(XPanoramiXGetScreenSize(p.dpy, root, 1, &info));
  EXPECT_EQ(info.width, 800);
  EXPECT_EQ(info.height, 600);

  // A screen beyond the real count and a window that does not exist are
  // errors of the request, and the connection stays usable.
  XSetErrorHandler(RememberError);
  gLastError = 0;
  XPanoramiXGetScreenSize(p.dpy, root, 2, &info);
  XSync(p.dpy, False);
  EXPECT_EQ(gLastError, BadValue);
  gLastError = 0;
  XPanoramiXGetState(p.dpy, 0x1fffffff, &info);
  XSync(p.dpy, False);
  EXPECT_EQ(gLastError, BadWindow);
  XSetErrorHandler(nullptr);
  EXPECT_EQ(Heads(p.dpy), want);
  EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
}

// A bare connection in either byte order with XINERAMA's opcode.
class RawClient : public krel_test::RawClient {
 public:
  RawClient(const std::string& display, bool bigEndian) : krel_test::RawClient(display, bigEndian) {
    if (connected()) fOpcode = QueryExtension("XINERAMA");
  }

  bool ready() const { return fOpcode != 0 && connected(); }

  // A XINERAMA request with the given minor opcode, the 32-bit fields after
  // its header and the length it claims (in 4-byte units; 0: the true one).
  std::vector<uint8_t> Xinerama(uint8_t minor, const std::vector<uint32_t>& fields,
                                uint16_t length = 0) {
    std::vector<uint8_t> req = {fOpcode, minor};
    Put16(req, length ? length : uint16_t(1 + fields.size()));
    for (uint32_t f : fields) Put32(req, f);
    req.resize(4 * (length ? length : 1 + fields.size()));
    return Exchange(req);
  }

 private:
  uint8_t fOpcode = 0;
};

// Every request in both byte orders: the right length gets the reply with
// each field in the client's order, a wrong one BadLength, an unknown minor
// opcode BadRequest; the connection stays usable after each error.
TEST(ProxyXinerama, RequestTableInBothByteOrders) {
  TempDir tmp;
  Xvfb real("1024x768x24", {"-screen", "1", "800x600x24", "+xinerama"});
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn r(real.display());
  ASSERT_TRUE(r.dpy);
  const std::vector<Head> heads = Heads(r.dpy);
  ASSERT_EQ(heads.size(), 2u);

  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MSB first" : "LSB first");
    RawClient c(proxy.display(), big);
    ASSERT_TRUE(c.ready());
    const uint32_t root = c.root();

    struct Request {
      const char* name;
      uint8_t minor;
      std::vector<uint32_t> fields;
    };
    const Request table[] = {
        {"QueryVersion", 0, {0x0101}},  // client version 1.1 in two bytes
        {"GetState", 1, {root}},
        {"GetScreenCount", 2, {root}},
        {"GetScreenSize", 3, {root, 1}},
        {"IsActive", 4, {}},
        {"QueryScreens", 5, {}},
    };
    for (const Request& q : table) {
      SCOPED_TRACE(q.name);
      const uint16_t length = uint16_t(1 + q.fields.size());
      for (uint16_t wrong : {uint16_t(length + 1), uint16_t(length > 1 ? length - 1 : 0)}) {
        if (!wrong) continue;
        std::vector<uint8_t> e = c.Xinerama(q.minor, q.fields, wrong);
        ASSERT_EQ(e.size(), 32u);
        EXPECT_EQ(e[0], 0) << "length " << wrong;
        EXPECT_EQ(e[1], BadLength) << "length " << wrong;
        EXPECT_EQ(c.Get16(e, 2), c.sequence());
        EXPECT_EQ(c.Get16(e, 8), q.minor) << "minor opcode of the error";
      }
      std::vector<uint8_t> rep = c.Xinerama(q.minor, q.fields);
      ASSERT_GE(rep.size(), 32u);
      ASSERT_EQ(rep[0], 1) << "error " << int(rep[1]);
      EXPECT_EQ(c.Get16(rep, 2), c.sequence());
      switch (q.minor) {
        case 0:
          EXPECT_EQ(c.Get16(rep, 8), 1);
          EXPECT_EQ(c.Get16(rep, 10), 1);
          break;
        case 1:
          EXPECT_EQ(rep[1], 1);
          EXPECT_EQ(c.Get32(rep, 8), root);
          break;
        case 2:
          EXPECT_EQ(rep[1], 2);
          EXPECT_EQ(c.Get32(rep, 8), root);
          break;
        case 3:
          EXPECT_EQ(c.Get32(rep, 8), 800u);
          EXPECT_EQ(c.Get32(rep, 12), 600u);
          EXPECT_EQ(c.Get32(rep, 16), root);
          EXPECT_EQ(c.Get32(rep, 20), 1u);
          break;
        case 4:
          EXPECT_EQ(c.Get32(rep, 8), 1u);
          break;
        case 5: {
          ASSERT_EQ(c.Get32(rep, 8), 2u);
          EXPECT_EQ(c.Get32(rep, 4), 4u);
          ASSERT_EQ(rep.size(), 32u + 16u);
          std::vector<Head> got;
          for (int i = 0; i < 2; i++)
            got.push_back({int16_t(c.Get16(rep, 32 + 8 * i)), int16_t(c.Get16(rep, 34 + 8 * i)),
                           c.Get16(rep, 36 + 8 * i), c.Get16(rep, 38 + 8 * i)});
          EXPECT_EQ(got, heads);
          break;
        }
      }
    }
    std::vector<uint8_t> e = c.Xinerama(6, {});
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], BadRequest);
    e = c.Xinerama(3, {root, 2});
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(e[1], BadValue) << "screen 2 of two";
    EXPECT_EQ(c.Get32(e, 4), 2u) << "the bad value";
    std::vector<uint8_t> rep = c.Xinerama(4, {});
    ASSERT_EQ(rep.size(), 32u);
    EXPECT_EQ(rep[0], 1) << "still answering";
  }
}

// With -disablexineramaextension the proxy says Xinerama is not active,
// while the state of the real server is still told as it is.
TEST(ProxyXinerama, DisabledIsInactiveButTellsTheRealState) {
  TempDir tmp;
  Xvfb real("1024x768x24", {"-screen", "1", "800x600x24", "+xinerama"});
  Proxy proxy({"-display", real.display(), "-disablexineramaextension"}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display());
  ASSERT_TRUE(p.dpy);
  EXPECT_FALSE(XineramaIsActive(p.dpy));
  XPanoramiXInfo info = {};
  EXPECT_TRUE(XPanoramiXGetState(p.dpy, DefaultRootWindow(p.dpy), &info));
  EXPECT_EQ(info.State, 1);
  EXPECT_EQ(Heads(p.dpy).size(), 2u);
}

TEST(ProxyXinerama, AbsentWithoutRealXinerama) {
  TempDir tmp;
  Xvfb real("800x600x24", {"-screen", "1", "640x480x24"});
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display());
  ASSERT_TRUE(p.dpy);
  int ev, er;
  EXPECT_FALSE(XineramaQueryExtension(p.dpy, &ev, &er));
  EXPECT_EQ(ScreenCount(p.dpy), 2) << "two real screens without Xinerama: two proxy screens";
}

// Inside a -parent window the proxy shows one window, not the real monitors:
// it offers no XINERAMA then, not even the server's own RandR-based one.
TEST(ProxyXinerama, AbsentInsideAParentWindow) {
  TempDir tmp;
  Xvfb real("1024x768x24", {"-screen", "1", "800x600x24", "+xinerama"});
  Conn r(real.display());
  ASSERT_TRUE(r.dpy);
  Window parent = XCreateSimpleWindow(r.dpy, DefaultRootWindow(r.dpy), 0, 0, 640, 480, 0, 0, 0);
  XMapWindow(r.dpy, parent);
  XSync(r.dpy, False);
  Proxy proxy({"-display", real.display(), "-parent", std::to_string(parent)}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Conn p(proxy.display());
  ASSERT_TRUE(p.dpy);
  int ev, er;
  EXPECT_FALSE(XineramaQueryExtension(p.dpy, &ev, &er));
}

}  // namespace
