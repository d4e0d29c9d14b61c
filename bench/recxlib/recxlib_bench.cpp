// Cost of the recording wrappers per XDrawLines and XFillRectangles call on a private
// Xvfb: plain Xlib, the wrapper with no file open, and the wrapper writing into a file.
// The requests are flushed every 256 calls and synced at the end, as the proxy would.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>

#include "Rec/xlib/KvXlib.h"
#include "recfile/KvL3Write.h"
#include "bench/XCallTiming.h"
#include "support/TestSupport.h"

namespace {

// The file GetRecordingFile hands to the wrappers; null means that nothing is recorded. It is a
// global because the callback is a lambda without captures.
KvL3OutFile_struct* gFile = nullptr;

// Converts the helper's seconds per call to nanoseconds.
double Run(Display* d, int calls, const std::function<void(int)>& call) {
  return krel_bench::SecondsPerXCall(d, calls, call) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? atoi(argv[1]) : 200000;
  krel_test::Xvfb xvfb;
  Display* d = XOpenDisplay(xvfb.display().c_str());
  if (!d) return 1;
  KvXlibHost host = {};
  host.GetRecordingFile = [](void*) { return gFile; };
  KvXlib_SetHost(&host);
  KvError err = nullptr;
  KvXlib_Init(&err);

  KvXlibXID root = KvXlib_DefaultRootWindow(d);
  KvXlibXID win = KvXlib_XCreateWindow(0, 0, d, root, 0, 0, 400, 400, 0, CopyFromParent, InputOutput,
                                       KvXlib_CopyFromParent, 0, nullptr, 0);
  KvXlib_XMapWindow(d, win);
  KvXlib_XGCValues v;
  KvXlib_XGCValues_Constructor(&v);
  // The mask passed to KvXlib_XCreateGC names GCForeground alone, so this is the one value set for
  // the GC.
  v.foreground = 0x336699;
  KvXlibGC gc = KvXlib_XCreateGC(d, win, GCForeground, &v);

  XPoint pts[4] = {{10, 10}, {200, 30}, {50, 300}, {390, 390}};
  XRectangle rects[3] = {{5, 5, 20, 20}, {100, 100, 50, 10}, {200, 250, 30, 30}};
  // The native handles behind the wrapped window and GC let the plain runs draw on the same server
  // objects as the wrapped ones.
  Window nw = win->xlib_id;
  GC ngc = gc->native;

  krel_test::TempDir dir;
  std::string path = dir.path() + "/mot";
  // The window and the GC were created while gFile was null, so the callback had no file to offer
  // for them.
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
  KvL3OutFile_struct* file = KvL3OpenOutput(s, 0, path.c_str(), &err);

  // Both functions of a row issue the same drawing, so their difference is the wrapper's cost. i &
  // 127 moves the first x through 0 to 127, and call 128 starts at 0 again.
  struct Row {
    const char* name;
    std::function<void(int)> plain, wrapped;
  } rows[] = {
      {"DrawLines", [&](int i) { pts[0].x = i & 127; XDrawLines(d, nw, ngc, pts, 4, CoordModeOrigin); },
       [&](int i) { pts[0].x = i & 127; KvXlib_XDrawLines(d, win, gc, pts, 4, CoordModeOrigin); }},
      {"FillRectangles", [&](int i) { rects[0].x = i & 127; XFillRectangles(d, nw, ngc, rects, 3); },
       [&](int i) { rects[0].x = i & 127; KvXlib_XFillRectangles(d, win, gc, rects, 3); }},
  };
  printf("%d calls each, ns per call (including the server's work)\n", calls);
  printf("%-16s %12s %12s %12s %14s\n", "call", "plain Xlib", "no file", "file open", "file overhead");
  for (Row& r : rows) {
    // A quarter of the calls, 50000 by default, whose time is thrown away.
    Run(d, calls / 4, r.plain);  // warm the server and the connection up
    double plain = Run(d, calls, r.plain);
    gFile = nullptr;
    double nofile = Run(d, calls, r.wrapped);
    // Setting the global is all it takes to switch recording on, as the callback returns its
    // current value.
    gFile = file;
    double withfile = Run(d, calls, r.wrapped);
    gFile = nullptr;
    // The overhead is measured against plain Xlib, not against the run without a file: 200 ns
    // plain and 250 ns recorded print 25%.
    printf("%-16s %12.0f %12.0f %12.0f %13.0f%%\n", r.name, plain, nofile, withfile,
           (withfile - plain) / plain * 100.0);
  }
  // Closed before the size is taken, so that data still held by the writer count too. gFile is
  // already null here and no wrapper can be handed the closed file.
  KvL3CloseOutput(file, 0, &err);
  long size = 0;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
  }
  // Each of the two rows made one run with the file open, hence 2 * calls.
  printf("recording: %.1f MB for %d recorded calls\n", size / 1e6, 2 * calls);
  XCloseDisplay(d);
  return 0;
}
