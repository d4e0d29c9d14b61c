// Round trips of passed-through requests: XkbGetMap (the whole keyboard map),
// XkbGetNames (every name of the keyboard: a hundred atoms to translate) and
// XIQueryDevice (every device), through krel-proxy in front of an Xvfb
// and on a plain Xvfb directly. Prints microseconds per round trip and the
// proxy/direct ratio. Run by hand: build/bench/proxy_passthrough [rounds].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// Before Xlib, whose macros (None, Bool) clash with GoogleTest's names.
#include "Rec/proxy/ProxyFixture.h"
#include "support/TestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

using Clock = std::chrono::steady_clock;

double UsecsPer(int rounds, Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

struct Result {
  double getMap = -1, getNames = -1, queryDevice = -1;
};

Result Measure(const std::string& display, int rounds) {
  Result r;
  int major = XkbMajorVersion, minor = XkbMinorVersion, error = 0;
  Display* dpy = XkbOpenDisplay(const_cast<char*>(display.c_str()), nullptr, nullptr, &major, &minor, &error);
  if (!dpy) return r;
  auto start = Clock::now();
  for (int i = 0; i < rounds; i++) {
    XkbDescPtr xkb = XkbGetMap(dpy, XkbAllClientInfoMask | XkbAllServerInfoMask, XkbUseCoreKbd);
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
  }
  r.getMap = UsecsPer(rounds, start);
  if (XkbDescPtr xkb = XkbGetMap(dpy, 0, XkbUseCoreKbd)) {
    start = Clock::now();
    for (int i = 0; i < rounds; i++) XkbGetNames(dpy, XkbAllNamesMask, xkb);
    r.getNames = UsecsPer(rounds, start);
    XkbFreeKeyboard(xkb, 0, True);
  }
  int xi_major = 2, xi_minor = 2;
  if (XIQueryVersion(dpy, &xi_major, &xi_minor) == Success) {
    start = Clock::now();
    for (int i = 0; i < rounds; i++) {
      int n = 0;
      XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &n);
      if (info) XIFreeDeviceInfo(info);
    }
    r.queryDevice = UsecsPer(rounds, start);
  }
  XCloseDisplay(dpy);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 2000;
  setenv("KREL_DIR", KREL_TREE_DIR, 0);
  krel_test::TempDir tmp;
  krel_test::Xvfb direct;
  krel_test::Xvfb real;
  krel_test::Proxy proxy({"-display", real.display()}, tmp / "err");
  if (direct.display().empty() || proxy.display().empty()) {
    fprintf(stderr, "servers did not start\n%s", proxy.errors().c_str());
    return 1;
  }
  Result d = Measure(direct.display(), rounds), p = Measure(proxy.display(), rounds);
  printf("%-14s %12s %12s %8s\n", "request", "Xvfb us", "proxy us", "ratio");
  printf("%-14s %12.1f %12.1f %8.2f\n", "XkbGetMap", d.getMap, p.getMap, p.getMap / d.getMap);
  printf("%-14s %12.1f %12.1f %8.2f\n", "XkbGetNames", d.getNames, p.getNames, p.getNames / d.getNames);
  printf("%-14s %12.1f %12.1f %8.2f\n", "XIQueryDevice", d.queryDevice, p.queryDevice,
         p.queryDevice / d.queryDevice);
  return 0;
}
