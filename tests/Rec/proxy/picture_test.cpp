// Picture fidelity: a client on the proxy must look on the real server exactly
// as the same client on a plain Xvfb of the same kind. The proxy's screen on
// the real server (inside the border of its top-level window) and the plain
// root are dumped with xwd and compared byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "ProxyFixture.h"

#include <X11/Xlib.h>

using krel_test::Proxy;
using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// The root window as xwd sees it with the installed colormap (the proxy
// installs its colormaps directly on the real server).
std::string DumpRoot(const std::string& display, const std::string& file) {
  if (krel_test::Run({"xwd", "-root", "-icmap", "-silent", "-display", display, "-out", file}) != 0)
    return "";
  return ReadFile(file);
}

uint32_t Be32(const std::string& d, size_t at) {
  return (uint32_t)(uint8_t)d[at] << 24 | (uint32_t)(uint8_t)d[at + 1] << 16 |
         (uint32_t)(uint8_t)d[at + 2] << 8 | (uint8_t)d[at + 3];
}

// The real window that shows the proxy's screen: the only child of the
// proxy's top-level window.
std::string ProxyScreenWindow(const std::string& real) {
  Display* d = XOpenDisplay(real.c_str());
  if (!d) return "";
  std::string id;
  Window root, parent, *top = nullptr, *inner = nullptr;
  unsigned ntop = 0, ninner = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &top, &ntop) && ntop == 1 &&
      XQueryTree(d, top[0], &root, &parent, &inner, &ninner) && ninner == 1)
    id = std::to_string(inner[0]);
  if (top) XFree(top);
  if (inner) XFree(inner);
  XCloseDisplay(d);
  return id;
}

std::string DumpWindow(const std::string& display, const std::string& id,
                       const std::string& file) {
  if (id.empty() || krel_test::Run({"xwd", "-id", id, "-icmap", "-silent", "-display", display,
                                    "-out", file}) != 0)
    return "";
  return ReadFile(file);
}

// What the eye sees in an xwd dump: the pixels, and for a colormapped visual
// the colour of every pixel value in use. Colormap cells that no pixel uses
// do not count (the proxy's colormaps leave unallocated cells as the real
// server initialises new colormaps).
std::string Appearance(const std::string& xwd) {
  if (xwd.size() < 100) return "";
  uint32_t header = Be32(xwd, 0), visualClass = Be32(xwd, 52), ncolors = Be32(xwd, 76);
  size_t data = header + 12 * (size_t)ncolors;
  if (data > xwd.size()) return "";
  std::string out = xwd.substr(12, 12) + xwd.substr(data);  // depth and size, then pixels
  if (visualClass == 3 /* PseudoColor */ && Be32(xwd, 44) == 8) {
    bool used[256] = {};
    for (size_t i = data; i < xwd.size(); i++) used[(uint8_t)xwd[i]] = true;
    for (uint32_t c = 0; c < ncolors; c++) {
      size_t at = header + 12 * c;
      uint32_t pixel = Be32(xwd, at);
      if (pixel < 256 && used[pixel]) out += xwd.substr(at, 10);
    }
  } else {
    out += xwd.substr(header, 12 * (size_t)ncolors);
  }
  return out;
}

struct PictureCase {
  const char* name;
  const char* screen;  // of the real server; the proxy's and the plain one are 24 px less
  std::vector<std::string> client;
};

// "1024x768x24" less 24 pixels each way, with or without the depth.
std::string Smaller(const std::string& screen, bool withDepth) {
  int w = 0, h = 0, depth = 0;
  sscanf(screen.c_str(), "%dx%dx%d", &w, &h, &depth);
  std::string size = std::to_string(w - 24) + "x" + std::to_string(h - 24);
  return withDepth ? size + "x" + std::to_string(depth) : size;
}

// What an xterm runs: the output, then an invisible SGR reset every second.
// xterm leaves its cursor off after the repaint of its first Expose when that
// Expose reaches it after the output; the proxy's Expose comes from the real
// server, a round trip later than a plain server's. Any later output draws
// the cursor again, so both pictures settle on the same one.
std::string ThenKeepCursor(const std::string& output) {
  return output + "; while sleep 1; do printf '\\033[0m'; done";
}

class ProxyPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ProxyPicture, RealScreenEqualsPlainXvfb) {
  const PictureCase& c = GetParam();
  TempDir tmp;
  // The proxy's top-level window has a border: its screen is smaller than the
  // real one, so that all of it can be read back.
  Xvfb real(c.screen);
  Xvfb reference(Smaller(c.screen, true));
  Proxy proxy({"-display", real.display(), "-geometry", Smaller(c.screen, false) + "+0+0"},
              tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  const std::string screenWindow = ProxyScreenWindow(real.display());
  ASSERT_FALSE(screenWindow.empty());

  krel_test::BackgroundProgram onProxy(c.client, proxy.display());
  krel_test::BackgroundProgram onReference(c.client, reference.display());

  // Clients draw at their own pace: compare until the pictures agree.
  std::string a, b;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    a = Appearance(DumpWindow(real.display(), screenWindow, tmp / "real.xwd"));
    b = Appearance(DumpRoot(reference.display(), tmp / "reference.xwd"));
  } while ((a != b || a.empty()) && std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << c.name << ": the real screen differs from the reference";
  std::string err = proxy.errors();
  EXPECT_EQ(err.find("X error"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ProxyPicture,
    ::testing::Values(
        PictureCase{"xlogo", "1024x768x24", {"xlogo", "-geometry", "200x200+10+10"}},
        PictureCase{"xeyes", "1024x768x24", {"xeyes", "+render", "-geometry", "200x150+20+20"}},
        PictureCase{"xclock",
                    "1024x768x24",
                    {"xclock", "-norender", "-digital", "-strftime", "12:34 Kestrel", "-geometry",
                     "+30+30"}},
        PictureCase{"xterm",
                    "1024x768x24",
                    {"xterm", "-geometry", "80x24+5+5", "-e", "sh", "-c", ThenKeepCursor("seq 1 500")}},
        // Fonts come from the real server: a named font, and a wide one
        // showing characters from several rows of its 16-bit range.
        PictureCase{"xterm_named_font",
                    "1024x768x24",
                    {"xterm", "-fn", "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1",
                     "-geometry", "60x10+5+5", "-e", "sh", "-c",
                     ThenKeepCursor("printf 'Hello, world 0123456789 {}|~'")}},
        PictureCase{"xterm_utf8",
                    "1024x768x24",
                    {"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-fn",
                     "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso10646-1", "-geometry",
                     "60x10+5+5", "-e", "sh", "-c",
                     ThenKeepCursor("printf 'Gr\\303\\274\\303\\237e \\316\\251\\316\\273 "
                                   "\\342\\206\\220\\342\\206\\222 \\342\\226\\210'")}},
        PictureCase{"xlogo8", "800x600x8", {"xlogo", "-geometry", "200x200+10+10"}},
        PictureCase{"xterm8",
                    "800x600x8",
                    {"xterm", "-geometry", "80x24+5+5", "-e", "sh", "-c", ThenKeepCursor("seq 1 500")}}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

}  // namespace
