// Key latency into a browser page: types characters through XTEST on one display (the
// real server, as a keyboard would) at an even pace and watches a window's title on
// another (the display the browser runs on), whose page writes "keys=N" into it for the
// N characters its input holds. Watching PropertyNotify instead of polling the title
// times each change as it happens, with no process started per look.
//
//   browser_keyprobe TYPE_DISPLAY WATCH_DISPLAY WINDOW COUNT TOTAL_MS [TIMEOUT_S]
//
// Prints one line: "rtt S busy_rtt S typed S all_in S late S" — a round trip to the
// watched display before typing and one right after the last key (medians of five), the
// time from the first key until the real server had the last, the time from the first
// key until the page held all of them, and the time from the last key until then. Exits 1 when the page does
// not hold them all within the bound (default 60 s), saying how many it got.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The window's name as the page set it: _NET_WM_NAME (UTF-8) where the browser sets it,
// else WM_NAME. Empty when neither is there.
std::string Title(Display* dpy, Window w) {
  Atom kinds[] = {XInternAtom(dpy, "_NET_WM_NAME", False), XA_WM_NAME};
  for (Atom a : kinds) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, a, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
      std::string s(reinterpret_cast<char*>(data), n);
      XFree(data);
      if (!s.empty()) return s;
    }
  }
  return {};
}

// The N of "keys=N" in the title, or -1.
long KeysIn(const std::string& title) {
  auto at = title.find("keys=");
  return at == std::string::npos ? -1 : strtol(title.c_str() + at + 5, nullptr, 10);
}

double RoundTrip(Display* dpy) {
  std::vector<double> t;
  for (int i = 0; i < 5; i++) {
    auto start = Clock::now();
    Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    t.push_back(Since(start));
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

struct Watch {
  Display* dpy;
  Window window;
  Atom netName, name;
  long keys = -1;
  long want = 0;  // the keys= value that means all have arrived
  Clock::time_point start;
  double allIn = -1;  // seconds from start until the title first said so

  // Reads what has arrived on the watched display without blocking; true when the
  // title changed.
  bool Drain() {
    bool changed = false;
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == PropertyNotify && ev.xproperty.window == window &&
          (ev.xproperty.atom == netName || ev.xproperty.atom == name))
        changed = true;
    }
    if (changed) {
      keys = KeysIn(Title(dpy, window));
      if (allIn < 0 && keys >= want) allIn = Since(start);
    }
    return changed;
  }

  // Waits up to `seconds` for the display's connection to have something to read.
  void Wait(double seconds) {
    if (XQLength(dpy) > 0) return;  // read already, while asking for the title
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, std::max(0, static_cast<int>(seconds * 1000)));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s TYPE_DISPLAY WATCH_DISPLAY WINDOW COUNT TOTAL_MS [TIMEOUT_S]\n", argv[0]);
    return 2;
  }
  Display* typer = XOpenDisplay(argv[1]);
  Display* watched = XOpenDisplay(argv[2]);
  if (!typer || !watched) {
    fprintf(stderr, "cannot open display %s\n", typer ? argv[2] : argv[1]);
    return 2;
  }
  int ev, er, major, minor;
  if (!XTestQueryExtension(typer, &ev, &er, &major, &minor)) {
    fprintf(stderr, "%s has no XTEST\n", argv[1]);
    return 2;
  }
  Window window = strtoul(argv[3], nullptr, 0);
  int count = atoi(argv[4]);
  double interval = atof(argv[5]) / 1000.0 / std::max(1, count);
  double timeout = argc > 6 ? atof(argv[6]) : 60.0;

  Watch watch{watched, window, XInternAtom(watched, "_NET_WM_NAME", False), XA_WM_NAME};
  XSelectInput(watched, window, PropertyChangeMask);
  double rtt = RoundTrip(watched);
  long before = KeysIn(Title(watched, window));
  if (before < 0) {
    fprintf(stderr, "window 0x%lx has no keys= in its title\n", window);
    return 2;
  }
  watch.keys = before;
  watch.want = before + count;

  // Letters and spaces only: keys without a shift level, so each character is one
  // press and one release of a key the real server's map has.
  const char* text = "the quick brown fox jumps over the lazy dog ";
  std::vector<KeyCode> codes;
  for (int i = 0; i < count; i++) {
    char c = text[i % strlen(text)];
    KeySym sym = c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str());
    KeyCode code = XKeysymToKeycode(typer, sym);
    if (!code) {
      fprintf(stderr, "no key for '%c' on %s\n", c, argv[1]);
      return 2;
    }
    codes.push_back(code);
  }

  auto start = watch.start = Clock::now();
  double typed = 0;
  for (int i = 0; i < count; i++) {
    XTestFakeKeyEvent(typer, codes[i], True, CurrentTime);
    XTestFakeKeyEvent(typer, codes[i], False, CurrentTime);
    XSync(typer, False);
    typed = Since(start);
    if (i == count - 1) break;
    double next = (i + 1) * interval;
    for (double left; (left = next - Since(start)) > 0;) {
      watch.Wait(left);
      watch.Drain();
    }
  }
  double busyRtt = RoundTrip(watched);
  watch.Drain();
  while (watch.allIn < 0 && Since(start) < timeout) {
    watch.Wait(0.05);
    watch.Drain();
  }
  double allIn = watch.allIn;
  if (allIn < 0) {
    fprintf(stderr, "the page holds %ld of %d keys after %.1f s\n", watch.keys - before, count, Since(start));
    printf("rtt %.6f busy_rtt %.6f typed %.3f all_in - late -\n", rtt, busyRtt, typed);
    return 1;
  }
  printf("rtt %.6f busy_rtt %.6f typed %.3f all_in %.3f late %.3f\n", rtt, busyRtt, typed, allIn, allIn - typed);
  return 0;
}
