// The text form of recording frames: one printer per frame type, the value printers
// they share and the time field. Everything writes to one output FILE.
#ifndef KREL_UTILS_KREL_L3TOASCII_L3TOASCII_H
#define KREL_UTILS_KREL_L3TOASCII_L3TOASCII_H

#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include <span>

#include <X11/Xlib.h>

#include "recfile/KvL3.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesWindow.h"

// What one dump needs while it prints frames.
struct L3ToAscii_Context {
  KvL3InFile* in = nullptr;
  FILE* out = nullptr;
  const char* dirname = ".";  // directory of the input file, for derived file names
  bool showFrameNum = true;
};

// How a frame printer fared.
enum L3ToAscii_Result {
  L3ToAscii_Printed = 0,   // printed from fields that all came
  L3ToAscii_Short = 1,     // printed, but the reader says the frame ended before its fields
  L3ToAscii_Unknown = 2    // not a type of the table: the unknown-frame line was printed
};

// Prints the lines of one frame whose type the dispatch has just returned.
L3ToAscii_Result L3ToAscii_PrintFrame(L3ToAscii_Context* ctx, uint32_t type);

// The field printer of a frame type: reads the frame's fields and prints its lines, and
// returns what the frame's reader returned (0: the frame ended before all its fields).
// Printers of types that share their lines are told the type.
typedef int (*L3ToAscii_FieldPrinter)(L3ToAscii_Context* ctx, uint32_t type, KvError* err);
struct L3ToAscii_FramePrinter {
  uint32_t type;
  L3ToAscii_FieldPrinter print;
};

// The frame types of each family with their printers; a type is in one family only.
extern const std::span<const L3ToAscii_FramePrinter> L3ToAscii_ControlPrinters;
extern const std::span<const L3ToAscii_FramePrinter> L3ToAscii_ResourcePrinters;
extern const std::span<const L3ToAscii_FramePrinter> L3ToAscii_DrawingPrinters;
extern const std::span<const L3ToAscii_FramePrinter> L3ToAscii_InputPrinters;

// The lines of frames that the pipelined mode also prints from in-memory records.
void L3ToAscii_PrintCreateWindow(FILE* out, bool screenWindowLine, uint32_t window, uint32_t wtype,
                                 int32_t screen, uint32_t parent, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height, uint32_t border, int32_t depth, uint32_t wclass,
                                 uint32_t visual, unsigned long mask, const KvL3_XSetWindowAttributes& a);
void L3ToAscii_PrintCreatePixmap(FILE* out, uint32_t pixmap, uint32_t drawable, uint32_t width,
                                 uint32_t height, uint32_t depth);
void L3ToAscii_PrintCreateBitmapFromData(FILE* out, uint32_t pixmap, uint32_t drawable, uint32_t width,
                                         uint32_t height);
void L3ToAscii_PrintCreatePixmapFromBitmapData(FILE* out, uint32_t pixmap, uint32_t drawable,
                                               uint32_t width, uint32_t height, unsigned long fg,
                                               unsigned long bg, unsigned long depth);
void L3ToAscii_PrintGCValuesFrame(FILE* out, bool create, uint32_t gc, uint32_t drawable, unsigned long mask,
                                  const KvL3_XGCValues& v);
// text null: no string line (the 16-bit forms).
void L3ToAscii_PrintTextFrame(FILE* out, const char* name, uint32_t drawable, uint32_t gc, int32_t x,
                              int32_t y, int32_t length, const char* text);

// "Frame #%d:" when frame numbers are shown.
void L3ToAscii_PrintFrameNum(L3ToAscii_Context* ctx);

// asctime of the local time without its newline, then the microseconds, the Latin-1
// micro sign and the plain seconds value; no newline.
void L3ToAscii_PrintTime(FILE* out, const struct timeval& tv);

void L3ToAscii_PrintXGCValues(FILE* out, unsigned long mask, const KvL3_XGCValues& v);
void L3ToAscii_PrintXSetWindowAttributes(FILE* out, unsigned long mask,
                                         const KvL3_XSetWindowAttributes& a);
void L3ToAscii_PrintXWindowChanges(FILE* out, unsigned long mask, const KvL3_XWindowChanges& c);
void L3ToAscii_PrintXVisualInfo(FILE* out, unsigned long mask, const KvL3_XVisualInfo& v);
void L3ToAscii_PrintXColor(FILE* out, const XColor& c);

// The shared element lists (index from 0).
void L3ToAscii_PrintPoints(FILE* out, const XPoint* p, int32_t n);
void L3ToAscii_PrintRectangles(FILE* out, const XRectangle* r, int32_t n);
void L3ToAscii_PrintArcs(FILE* out, const XArc* a, int32_t n);
void L3ToAscii_PrintSegments(FILE* out, const XSegment* s, int32_t n);

// A line of its own without a trailing newline in its template.
void L3ToAscii_Line(FILE* out, const char* text);
// A string argument that may be null.
inline const char* L3ToAscii_Str(const char* s) { return s ? s : "(null)"; }

#endif
