// pipelined_bench [seconds (default 30)]
//
// Writes a recording directory of a terminal-like session into a temporary directory:
// every 100 ms of recording time 40 lines of 64 characters drawn with a pooled font
// whose glyph files (made from the server's "fixed") lie beside it. Then replays it on
// $DISPLAY in frame-capture mode at 10 frames per second, once reading directly and once
// through the playback pipeline, and prints for each the recording seconds per wall
// second and the CPU seconds of the main thread.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Play/engine/KvPlayControl.h"
#include "bench/PlayerBenchHost.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesWindow.h"
#include "recfile/KvL3Header.h"

using KTime = kestrel::Time;

namespace {

constexpr long kT0 = 1700000000;
// The ids tie the files together: the drawing file uses the window and GC that the key file
// creates, and kPooled links the font load to the names and contents of the glyph files.
constexpr uint32_t kRoot = 2, kVisual = 3, kWindow = 10, kGC = 20, kFontStruct = 40, kFont = 41, kPooled = 5;

// Builds names such as DIR/key.1700000000.000000.scrib. The zero padding gives the numbers a fixed
// width, so sorting by name also sorts by time.
std::string Name(const std::string& dir, const char* kind, long sec, long usec = 0) {
  char buf[64];
  snprintf(buf, sizeof buf, "/%s.%010lu.%06lu.scrib", kind, (unsigned long)sec, (unsigned long)usec);
  return dir + buf;
}

// Writes the header fields common to the recording's files but leaves the header open. Each caller
// must finish it with KvL3WriteEndOfHeader; the glyph files add their ids first.
KvL3OutFile_struct* Open(const std::string& path, const char* cookie, KvError* err) {
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(path.c_str(), 0, 0, err);
  if (!stream) return nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(stream, 0, path.c_str(), err);
  KvL3WriteMagicCookie(out, cookie, err);
  KvL3WriteFormatVersion(out, KvL3_FormatVersion, err);
  KvL3WriteByteOrder(out, err);
  timeval stamp = {kT0, 0};
  KvL3WriteTimeStamp(out, &stamp, err);
  KvL3WriteProductNameAndVersion(out, KvL3_ProductName, "bench", err);
  return out;
}

void Close(KvL3OutFile_struct* out, KvError* err) {
  KvL3WriteEndOfFile(out, err);
  KvL3CloseOutput(out, 0, err);
}

// The glyph files of the server's "fixed" for the printable ASCII characters.
bool WriteGlyphFiles(Display* d, const std::string& dir, KvError* err) {
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (!font) return false;
  // A one-bit-deep scratch pixmap, since a glyph is only ink or no ink. The GC is created on the
  // pixmap and not on the root window, because a GC can be used only with drawables of its own
  // depth.
  Pixmap p = XCreatePixmap(d, DefaultRootWindow(d), 64, 64, 1);
  GC gc = XCreateGC(d, p, 0, nullptr);
  XSetFont(d, gc, font->fid);
  for (unsigned file = 0; file < 2; ++file) {
    char name[64];
    snprintf(name, sizeof name, "/gly.%010u.%06u.scrib", kPooled, file);
    KvL3OutFile_struct* out = Open(dir + name, KvL3_MagicCookieGlyphFile, err);
    KvL3WriteGlyphFileIds(out, kPooled, file, err);
    KvL3WriteEndOfHeader(out, err);
    if (file == 0) KvL3WriteGeneralFontData(out, nullptr, kPooled, "fixed", font, err);
    // File 0 holds the characters 32 to 79 and file 1 holds 80 to 126, so together they cover
    // printable ASCII without overlap.
    for (unsigned c = file ? 80 : 32; c < (file ? 127u : 80u); ++c) {
      // Xlib leaves per_char null when all characters share the same metrics, and max_bounds then
      // holds them. Otherwise the array starts at the font's first character: if that is 32, 'A'
      // (65) is entry 33.
      XCharStruct m = font->per_char ? font->per_char[c - font->min_char_or_byte2] : font->max_bounds;
      int w = m.rbearing - m.lbearing, h = m.ascent + m.descent;
      XImage* image = nullptr;
      // A character without ink, as a space may be, has an empty box. XGetImage rejects a zero
      // size, so such a glyph is written with its metrics and a null image.
      if (w > 0 && h > 0) {
        // The pixmap starts with undefined contents and later holds the previous glyph, so it is
        // cleared before each character.
        XSetForeground(d, gc, 0);
        XFillRectangle(d, p, gc, 0, 0, 64, 64);
        XSetForeground(d, gc, 1);
        char ch = char(c);
        // Drawing at (-lbearing, ascent) moves the top left corner of the ink box to (0, 0), where
        // XGetImage picks it up. With lbearing 1, ascent 9, rbearing 6 and descent 2 the image is
        // 5 by 11.
        XDrawString(d, p, gc, -m.lbearing, m.ascent, &ch, 1);
        image = XGetImage(d, p, 0, 0, w, h, 1, XYPixmap);
      }
      KvL3WriteGlyph(out, kPooled, 0, c, &m, image, err);
      if (image) XDestroyImage(image);
    }
    Close(out, err);
  }
  XFreeGC(d, gc);
  XFreePixmap(d, p);
  XFreeFont(d, font);
  return true;
}

// Writes the recording in three parts: a key file that sets up the visual, window, GC and font, a
// drawing file with the timed text, and an empty file whose name carries the end time. Key and
// drawing file both start at kT0.
void WriteRecording(Display* d, const std::string& dir, int seconds, KvError* err) {
  timeval t0 = {kT0, 0};
  KvL3OutFile_struct* key = Open(Name(dir, "key", kT0), KvL3_MagicCookie, err);
  KvL3WriteEndOfHeader(key, err);
  KvL3WriteInitTimeSync(key, &t0, err);
  KvL3WriteDefaultRootWindow(key, kRoot, err);
  KvL3_XVisualInfo info = {};
  info.depth = 24;
  info.c_class = TrueColor;
  info.red_mask = 0xff0000;
  info.green_mask = 0xff00;
  info.blue_mask = 0xff;
  // The mask names the fields of info that were filled in; the others are just zero.
  KvL3WriteGetVisual(key, kVisual, &info, VisualDepthMask | VisualClassMask | VisualRedMaskMask |
                                              VisualGreenMaskMask | VisualBlueMaskMask, err);
  KvL3_XSetWindowAttributes a = {};
  a.background_pixel = 0xffffff;
  KvL3WriteCreateWindow(key, kWindow, 1, 0, kRoot, 0, 0, 800, 600, 0, 24, InputOutput, kVisual, CWBackPixel, &a, err);
  KvL3WriteMapWindow(key, kWindow, err);
  KvL3_XGCValues v = {};
  v.foreground = 0;
  v.background = 0xffffff;
  KvL3WriteCreateGC(key, kGC, kWindow, GCForeground | GCBackground, &v, err);
  KvL3WriteLoadQueryFont(key, kFontStruct, kFont, "fixed", kPooled, err);
  v.font = kFont;
  // The font goes into the GC in a second step, because kFont exists only after the font load
  // above. The mask is GCFont alone, so the colours set at creation stay.
  KvL3WriteChangeGC(key, kGC, GCFont, &v, err);
  KvL3WriteWillSwitchToFile(key, &t0, err);
  Close(key, err);

  KvL3OutFile_struct* mot = Open(Name(dir, "mot", kT0), KvL3_MagicCookie, err);
  KvL3WriteEndOfHeader(mot, err);
  KvL3WriteInitTimeSync(mot, &t0, err);
  char line[65];
  unsigned n = 0;
  for (int tick = 0; tick < seconds * 10; ++tick) {
    // Ten ticks make a second: tick 25 is stamped kT0 + 2 s and 500000 µs.
    timeval t = {kT0 + tick / 10, (tick % 10) * 100000};
    KvL3WriteTimeSync(mot, &t, err);
    for (int row = 0; row < 40; ++row) {
      // Yields the codes 33 to 126, so never a space. n runs on across rows and ticks, which keeps
      // neighbouring lines different: the first line starts with '!' (33), the second with 'i' (33
      // + 448 % 94 = 105).
      for (int i = 0; i < 64; ++i) line[i] = char(33 + (n++ * 7 + unsigned(i)) % 94);
      // The baselines run from 14 to 14 + 39 * 14 = 560, inside the window's height of 600. The
      // length is passed along, so line needs no terminating zero.
      KvL3WriteDrawImageString(mot, kWindow, kGC, 4, 14 + row * 14, line, 64, err);
    }
  }
  // The last tick lies 100 ms before the end; this closing time mark gives it its full duration.
  timeval end = {kT0 + seconds, 0};
  KvL3WriteTimeSync(mot, &end, err);
  Close(mot, err);
  FILE* marker = fopen(Name(dir, "end", kT0 + seconds).c_str(), "w");
  if (marker) fclose(marker);
}

// Prints the first ten messages and drops the rest, so that a repeated message cannot flood the
// output.
void Message(int kind, const char* text, KvError*) {
  static int shown = 0;
  if (++shown <= 10) fprintf(stderr, "player (%d): %s\n", kind, text);
}

// The captured frames are not used, so the time measured holds no cost for storing or encoding
// them.
void NoFrame(uint64_t, uint64_t, KTime, void*, KvError*) {}

// Counts the calling thread only, so work that the pipeline moves to other threads lowers this
// figure even if the total stays the same.
double ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Wall() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void Replay(const std::string& dir, int pipelined) {
  KvError err = nullptr;
  // Has to be set before the load, which is already part of what is compared; the clocks start
  // before the load for the same reason.
  KvPlayConfig.pipelined = pipelined;
  double wall0 = Wall(), cpu0 = ThreadCpu();
  KTime begin, end;
  KvPlayCtrl_Load(dir.c_str(), KTime(), KTime(), &begin, &end, true, &err);
  if (err || !KvPlayCtrl_Active()) {
    fprintf(stderr, "pipelined_bench: the recording does not load\n");
    exit(1);
  }
  KvPlayCtrl_FrameCaptureMode(10, 0, 0, 0, 0, nullptr, NoFrame, nullptr, nullptr, nullptr, nullptr, nullptr, &err);
  KvPlayCtrl_Resume(&err);
  krel_bench::ReplayToTheEnd(1000);
  // Waits until the server has carried out all requests, so the wall time includes drawing that
  // was still queued.
  XSync(KvPlayDisplay, False);
  double wall = Wall() - wall0, cpu = ThreadCpu() - cpu0;
  // The length is asked for while the recording is still loaded, before the abort below.
  double rec = KvPlayCtrl_GetLength().AsSecsDouble();
  printf("%-9s recording s %.1f  wall s %.2f  recording s per s %.1f  main-thread CPU s %.2f\n",
         pipelined ? "pipelined" : "direct", rec, wall, wall > 0 ? rec / wall : 0.0, cpu);
  // Ends this replay but not the engine, so main can run Replay again after a single
  // KvPlayCtrl_Init.
  KvPlayCtrl_Abort(&err);
  KvError_Release(&err);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 30;
  // Also catches an argument that is not a number, since atoi turns it into 0.
  if (seconds <= 0) {
    fprintf(stderr, "usage: pipelined_bench [seconds]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "pipelined_bench: cannot open $DISPLAY\n");
    return 1;
  }
  char dir[] = "/tmp/krel-pipelined-bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  KvError err = nullptr;
  KSUtils_Init(&err);
  if (!WriteGlyphFiles(display, dir, &err)) {
    fprintf(stderr, "pipelined_bench: the server has no font \"fixed\"\n");
    return 1;
  }
  WriteRecording(display, dir, seconds, &err);
  KvError_Release(&err);
  // Starts from the default table and replaces just two entries. This has to happen before
  // KvPlayCtrl_Init receives the table.
  KvPlayUIFunctions_t table = KvPlayDefaultUIFunctions(&err);
  table.DisplayMessage = Message;
  table.CreateScreenWindow = krel_bench::CreateScreenWindow;
  KvPlayCtrl_Init(&table, display, &err);
  // Both runs replay the same directory, so only the way of reading differs between the two
  // printed lines.
  Replay(dir, 0);
  Replay(dir, 1);
  KvPlayCtrl_Finish(&err);
  KvPlayCtrl_Shutdown(&err);
  // The engine was given this connection at KvPlayCtrl_Init, so it is closed only after the engine
  // has shut down.
  XCloseDisplay(display);
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) fprintf(stderr, "pipelined_bench: %s was not removed\n", dir);
  return 0;
}
