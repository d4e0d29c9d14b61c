// The real-server objects behind a client's resources: while the client holds
// them the proxy holds native ones, and when the client goes every native one
// goes too. The real server's X-Resource extension counts what the proxy's
// connection owns there, by resource type.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "ProxyFixture.h"
#include "XTestClient.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
// Last: Xlib's private header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

using Conn = krel_test::XConn;

using krel_test::WaitFor;

using Counts = std::map<std::string, unsigned>;

// X-Resource QueryClientResources (minor 2) for the client that owns xid;
// libXRes is not at hand, so the request goes out raw.
Counts ClientResources(Display* dpy, XID xid) {
  int opcode, event, error;
  Counts counts;
  if (!XQueryExtension(dpy, "X-Resource", &opcode, &event, &error)) return counts;
  std::vector<CARD32> pairs;
  LockDisplay(dpy);
  auto* req = static_cast<xResourceReq*>(_XGetRequest(dpy, opcode, sizeof(xResourceReq)));
  req->pad = 2;  // the minor opcode's place
  req->id = static_cast<CARD32>(xid);
  xGenericReply rep;
  if (_XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xFalse)) {
    pairs.resize(2 * static_cast<size_t>(rep.data00));
    _XRead(dpy, reinterpret_cast<char*>(pairs.data()), static_cast<long>(pairs.size() * 4));
  }
  UnlockDisplay(dpy);
  SyncHandle();
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    char* name = XGetAtomName(dpy, pairs[i]);
    if (name) counts[name] = pairs[i + 1];
    XFree(name);
  }
  return counts;
}

std::string Show(const Counts& c) {
  std::string s;
  for (const auto& [type, n] : c) s += type + "=" + std::to_string(n) + " ";
  return s;
}

// The proxy's screen window: the only top-level window of the real server.
Window ProxyTopLevel(Display* real) {
  Window root, parent, *children = nullptr, found = None;
  unsigned n = 0;
  if (XQueryTree(real, DefaultRootWindow(real), &root, &parent, &children, &n) && n > 0)
    found = children[n - 1];
  if (children) XFree(children);
  return found;
}

// A proxy in front of a real server, and what the proxy's connection owns there before
// the test's clients come.
struct ProxyRegistry : ::testing::Test {
  TempDir tmp;
  Xvfb real;
  Conn r{real.display()};
  Proxy proxy{{"-display", real.display()}, tmp / "err"};
  Window top = None;
  Counts before;
  void SetUp() override {
    ASSERT_TRUE(r.dpy);
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    top = ProxyTopLevel(r.dpy);
    ASSERT_NE(top, None);
    before = ClientResources(r.dpy, top);
    ASSERT_FALSE(before.empty()) << "the real server answers no X-Resource request";
  }
};

TEST_F(ProxyRegistry, NativeObjectsLiveAsLongAsTheClientsResources) {
  Conn c(proxy.display());
  ASSERT_TRUE(c.dpy);
  Display* d = c.dpy;
  int s = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, s), 10, 10, 100, 80, 1, 0, 1);
  Window inner = XCreateSimpleWindow(d, w, 5, 5, 40, 30, 0, 0, 1);
  XCreateSimpleWindow(d, inner, 1, 1, 10, 10, 0, 0, 1);
  Pixmap pix = XCreatePixmap(d, w, 32, 32, DefaultDepth(d, s));
  XCreatePixmap(d, w, 8, 8, 1);
  GC gc = XCreateGC(d, pix, 0, nullptr);
  XFillRectangle(d, pix, gc, 0, 0, 32, 32);
  Font font = XLoadFont(d, "fixed");
  XSetFont(d, gc, font);
  XDrawString(d, pix, gc, 0, 20, "registry", 8);
  XSetWindowBackgroundPixmap(d, w, pix);
  XDefineCursor(d, w, XCreateFontCursor(d, XC_hand2));
  XCreateColormap(d, w, DefaultVisual(d, s), AllocNone);
  XMapSubwindows(d, w);
  XMapWindow(d, w);
  XSync(d, False);

  Counts during;
  // Three windows, two pixmaps and a GC of the client's; the cursor's two
  // bitmaps come on top. ("fixed" is open in the proxy already: the client's
  // font shares its native font.)
  EXPECT_TRUE(WaitFor([&] {
    during = ClientResources(r.dpy, top);
    return during["WINDOW"] >= before["WINDOW"] + 3 && during["PIXMAP"] >= before["PIXMAP"] + 4 &&
           during["GC"] >= before["GC"] + 1 && during["CURSOR"] >= before["CURSOR"] + 1 &&
           during["COLORMAP"] >= before["COLORMAP"] + 1;
  })) << "before: " << Show(before) << "\nduring: " << Show(during);

  // The window goes first, everything else with the client; the background
  // pixmap is held by the native window's attributes too until then.
  XDestroyWindow(d, w);
  XSync(d, False);
  c.Close();
  // The GC goes with the client, as checked below; Xlib leaves its own record of
  // it to the caller then.
  XFree(gc);
  Counts after;
  // The cursor's glyph was cut from the cursor font's glyph row, which stays
  // rendered on the real server with its font for the recording's glyph
  // files: one font more, nothing else.
  EXPECT_TRUE(WaitFor([&] {
    after = ClientResources(r.dpy, top);
    Counts expected = before;
    expected["FONT"] = after["FONT"] == before["FONT"] + 1 ? before["FONT"] + 1 : before["FONT"];
    return after == expected;
  })) << "before: " << Show(before) << "\nafter:  " << Show(after) << proxy.errors();
}

// A real server shares one font among all the clients that open its name; the
// proxy must too, or every terminal that opens its fonts again costs the proxy
// the font's glyph records anew (a 16-bit font's are a megabyte and more).
TEST_F(ProxyRegistry, ClientsOpeningOneFontNameShareOneNativeFont) {
  const char* wide = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso10646-1";
  XFontStruct* onReal = XLoadQueryFont(r.dpy, wide);
  ASSERT_NE(onReal, nullptr);
  const short width = onReal->max_bounds.width;
  XFreeFont(r.dpy, onReal);
  std::vector<std::unique_ptr<Conn>> clients;
  // Xlib's copies of the font information outlive the connections.
  std::vector<std::unique_ptr<XFontStruct, void (*)(XFontStruct*)>> infos;
  for (int i = 0; i < 8; i++) {
    clients.push_back(std::make_unique<Conn>(proxy.display()));
    ASSERT_TRUE(clients.back()->dpy);
    XFontStruct* fs = XLoadQueryFont(clients.back()->dpy, wide);
    ASSERT_NE(fs, nullptr);
    infos.emplace_back(fs, [](XFontStruct* f) { XFreeFontInfo(nullptr, f, 1); });
    // Each client's font answers with its metrics, shared or not.
    EXPECT_EQ(fs->max_bounds.width, width);
    XSync(clients.back()->dpy, False);
  }
  Counts during = ClientResources(r.dpy, top);
  EXPECT_EQ(during["FONT"], before["FONT"] + 1) << "before: " << Show(before) << "\nduring: " << Show(during);

  // The native font stays while any client holds the name, and goes with the last.
  for (size_t i = 0; i + 1 < clients.size(); i++) clients[i]->Close();
  Conn last(proxy.display());
  ASSERT_TRUE(last.dpy);
  XSync(last.dpy, False);
  EXPECT_EQ(ClientResources(r.dpy, top)["FONT"], before["FONT"] + 1);
  clients.back()->Close();
  Counts after;
  EXPECT_TRUE(WaitFor([&] {
    after = ClientResources(r.dpy, top);
    return after["FONT"] == before["FONT"];
  })) << "before: " << Show(before) << "\nafter:  " << Show(after) << proxy.errors();
}

}  // namespace
