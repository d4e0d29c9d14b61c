/* The recording Xlib layer: every call the proxy makes to change the real X server goes
 * through one of these wrappers. While a recording file is open a wrapper first writes
 * its frame (after a time sync when one is due and the descriptions of the objects the
 * file does not know yet), then makes the Xlib call; without a file it only makes the
 * call and keeps its objects up to date.
 *
 * Wrappers take no error out-parameter: a failed write turns the file failed and never
 * stops the drawing on the real server.
 */
#ifndef KREL_REC_XLIB_KVXLIB_H
#define KREL_REC_XLIB_KVXLIB_H

#include <stdint.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "base/KvError.h"
#include "Rec/xlib/KvXlibHost.h"
#include "Rec/xlib/KvXlibXID.h"
#include "Rec/xlib/KvXlibGC.h"
#include "Rec/xlib/KvXlibFont.h"
#include "Rec/xlib/KvXlibForward.h"
#include "Rec/xlib/ScribShm.h"
#include "Rec/xlib/KvXlibBaseColormap.h"
#include "Rec/xlib/KvXlibBaseWindow.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only the name is declared, so includers can hold and pass on the pointer from KvXlib_CurrentFile
   but cannot reach into the file's state. */
struct KvL3OutFile_struct;

/* XVisualInfo with a visual object in place of the Xlib visual. */
typedef struct KvXlib_XVisualInfo_struct {
  /* A layer object, not a Visual pointer, so this structure cannot be handed to an Xlib call that
     expects an XVisualInfo, even though the members come in the same order. */
  KvXlibVisual visual;
  VisualID visualid;
  int screen;
  int depth;
  /* Xlib itself uses this spelling in C++, where class is a keyword; here it serves C and C++
     alike. */
  int c_class;
  /* The masks tell where each primary sits in a pixel of a TrueColor or DirectColor visual: a red
     mask of 0xff0000 means eight bits starting at bit 16. */
  unsigned long red_mask;
  unsigned long green_mask;
  unsigned long blue_mask;
  int colormap_size;
  int bits_per_rgb;
} KvXlib_XVisualInfo;

/* ---- layer state ---- */
void KvXlib_Init(KvError* err);
struct KvL3OutFile_struct* KvXlib_CurrentFile(void);
/* The calls that take a KvError can report a failure to the caller; the Xlib wrappers further down
   cannot. */
void KvXlib_WriteTimeSyncIfNecessary(KvError* err);
void KvXlib_WriteTimeSync(KvError* err);
void KvXlib_XFlush(Display* display);
/* The display comes as a plain pointer, which suits a callback's data argument. The compiler
   cannot check it, so pass the Display itself. */
void KvXlib_XFlushTimerProc(void* display);
void KvXlib_ForceXFlush(Display* display);
/* In Xlib a true discard throws away all events still queued on the connection, including ones
   nobody has looked at; record is an addition to Xlib's arguments. */
void KvXlib_XSync(Display* display, Bool discard, int record);
int KvXlib_XSynchronize(Display* display, Bool onoff);
void KvXlib_XBell(Display* display, int percent);
void KvXlib_Debug_RecordMessage(const char* text);
void KvXlib_IndicateAfterStartOfRecording(const char* dirname, KvError* err);
void KvXlib_IndicateBeforeMotFileSwitch(int new_motfile_follows, int unused, KvError* err);
void KvXlib_IndicateBeforeEndOfRecording(KvError* err);
KvXlibXID KvXlib_GetScreenWindow(int screen);
/* Installs every screen's colormaps again, flushes and exposes all windows. */
void KvXlib_RedrawEverything(Display* display);
int KvXlib_GetNumOfScreens(void);
void KvXlib_WriteScreenDimensions(KvError* err);
void KvXlib_WriteChangeScreenDimension(int screen, KvError* err);
void KvXlib_WriteSelectScreens(KvError* err);
/* Flush window state, for the proxy's diagnostics and for tests. */
int KvXlib_FlushWindowIsOpen(void);
int KvXlib_FlushIsPending(void);

/* ---- drawing ---- */
void KvXlib_XDrawLines(Display* d, KvXlibXID drawable, KvXlibGC gc, XPoint* points, int n, int mode);
/* Drawables and GCs are the layer's objects here, not server IDs. With CoordModePrevious each
   point counts from the one before: (10,10), (5,0) ends at (15,10). */
void KvXlib_XDrawPoints(Display* d, KvXlibXID drawable, KvXlibGC gc, XPoint* points, int n, int mode);
/* Each segment stands alone and is not joined to the next, unlike the points of KvXlib_XDrawLines. */
void KvXlib_XDrawSegments(Display* d, KvXlibXID drawable, KvXlibGC gc, XSegment* segments, int n);
/* An outline reaches one pixel further than a fill: a 10 by 5 rectangle drawn with a one-pixel
   line spans 11 by 6 pixels, while filling it covers exactly 10 by 5. */
void KvXlib_XDrawRectangles(Display* d, KvXlibXID drawable, KvXlibGC gc, XRectangle* r, int n);
/* Arc angles are in 64ths of a degree, counterclockwise from three o'clock, so a full circle is
   360 * 64 = 23040. */
void KvXlib_XDrawArcs(Display* d, KvXlibXID drawable, KvXlibGC gc, XArc* arcs, int n);
void KvXlib_XFillRectangles(Display* d, KvXlibXID drawable, KvXlibGC gc, XRectangle* r, int n);
/* The outline closes by itself. The shape is a promise about the points: claiming Convex for a
   polygon that is not leaves the result undefined. */
void KvXlib_XFillPolygon(Display* d, KvXlibXID drawable, KvXlibGC gc, XPoint* points, int n,
                         int shape, int mode);
void KvXlib_XFillArcs(Display* d, KvXlibXID drawable, KvXlibGC gc, XArc* arcs, int n);
/* y is the baseline, not the top of the text, and n is the length, so the string needs no
   terminating zero. */
void KvXlib_XDrawString(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y,
                        const char* s, int n);
/* n counts characters, not bytes: three characters take six bytes. */
void KvXlib_XDrawString16(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y,
                          const XChar2b* s, int n);
/* Also fills the background behind the glyphs, which the plain string calls leave alone. */
void KvXlib_XDrawImageString(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y,
                             const char* s, int n);
void KvXlib_XDrawImageString16(Display* d, KvXlibXID drawable, KvXlibGC gc, int x, int y,
                               const XChar2b* s, int n);
/* Source and destination must have the same depth. The serial output is an addition to Xlib's
   arguments; GraphicsExpose and NoExpose events carry the serial of the request that caused them. */
void KvXlib_XCopyArea(Display* d, KvXlibXID src, KvXlibXID dst, KvXlibGC gc, int sx, int sy,
                      unsigned w, unsigned h, int dx, int dy, unsigned long* serial);
/* plane must have exactly one bit set, so the fourth plane is 8. The depths may differ, as the
   GC's foreground and background colour the result. */
void KvXlib_XCopyPlane(Display* d, KvXlibXID src, KvXlibXID dst, KvXlibGC gc, int sx, int sy,
                       unsigned w, unsigned h, int dx, int dy, unsigned long plane,
                       unsigned long* serial);
/* A zero width or height reaches to the window's edge: at x 30 in a window 100 wide, width 0
   clears 70 pixels. */
void KvXlib_XClearArea(Display* d, KvXlibXID window, int x, int y, unsigned w, unsigned h,
                       Bool exposures);
/* Joins XCreateImage and XPutImage in one call. There is no source offset, only the destination.
   Rows are padded to bitmap_pad bits: 40 one-bit pixels padded to 32 take 8 bytes. */
void KvXlib_XCreateAndPutImage(Display* d, KvXlibVisual visual, KvXlibXID drawable, KvXlibGC gc,
                               int depth, int format, int offset, char* data, unsigned width,
                               unsigned height, int bitmap_pad, int bytes_per_line, int dx,
                               int dy);

/* ---- GCs ---- */
KvXlibGC KvXlib_XCreateGC(Display* d, KvXlibXID drawable, unsigned long mask,
                          const KvXlib_XGCValues* values);
/* Only the members named in mask count; the others in values need not be set. */
void KvXlib_XChangeGC(Display* d, KvXlibGC gc, unsigned long mask, const KvXlib_XGCValues* values);
/* The mask stands between source and destination, as in Xlib, and names the members copied from
   src to dst. */
void KvXlib_XCopyGC(Display* d, KvXlibGC src, unsigned long mask, KvXlibGC dst);
void KvXlib_XFreeGC(Display* d, KvXlibGC gc);
/* The list alternates dash and gap lengths, none of them zero. With 4, 2 and offset 4 a line
   starts in the gap. */
void KvXlib_XSetDashes(Display* d, KvXlibGC gc, int offset, const char* list, int n);
/* An empty list clips everything away; it does not switch clipping off. An ordering other than
   Unsorted is a promise that the rectangles are sorted that way. */
void KvXlib_XSetClipRectangles(Display* d, KvXlibGC gc, int x, int y, XRectangle* r, int n,
                               int ordering);
void KvXlib_XSetClipMask(Display* d, KvXlibGC gc, KvXlibXID pixmap);

/* ---- windows ---- */
KvXlibXID KvXlib_XCreateWindow(int kind, int screen, Display* d, KvXlibXID parent, int x, int y,
                               unsigned width, unsigned height, unsigned border_width, int depth,
                               unsigned window_class, KvXlibVisual visual, unsigned long mask,
                               const KvXlib_XSetWindowAttributes* attributes, Window native);
void KvXlib_XDestroyWindow(Display* d, KvXlibXID window);
void KvXlib_XMapWindow(Display* d, KvXlibXID window);
void KvXlib_XMapRaised(Display* d, KvXlibXID window);
void KvXlib_XUnmapWindow(Display* d, KvXlibXID window);
void KvXlib_XResizeWindow(Display* d, KvXlibXID window, unsigned width, unsigned height);
void KvXlib_IndicateResizedWindow(KvXlibXID window, unsigned width, unsigned height);
/* The sibling comes as a layer object beside changes, whose own sibling member is a plain window
   ID. It matters only with CWSibling in the mask, which the protocol allows only together with
   CWStackMode. */
void KvXlib_XConfigureWindow(Display* d, KvXlibXID window, unsigned mask, XWindowChanges* changes,
                             KvXlibXID sibling);
/* The position is relative to the new parent. The server unmaps a mapped window first and maps it
   again afterwards. */
void KvXlib_XReparentWindow(Display* d, KvXlibXID window, KvXlibXID parent, int x, int y);
void KvXlib_XChangeWindowAttributes(Display* d, KvXlibXID window, unsigned long mask,
                                    const KvXlib_XSetWindowAttributes* attributes);
void KvXlib_XSetWindowColormap(Display* d, KvXlibXID window, KvXlibXID colormap);
/* The mask replaces the connection's earlier selection on this window, so bits that should stay
   must be passed again. */
void KvXlib_XSelectInput(Display* d, KvXlibXID window, long mask);
void KvXlib_XDefineCursor(Display* d, KvXlibXID window, KvXlibXID cursor);
void KvXlib_XSetWMColormapWindows(Display* d, KvXlibXID window, KvXlibXID* windows, int count);
void KvXlib_XShapeCombineMask(Display* d, KvXlibXID window, int kind, int x, int y,
                              KvXlibXID mask, int op);
/* Region is opaque in Xlib's public headers, so the rectangles are passed beside it with their
   count. */
void KvXlib_XShapeCombineRegion(Display* d, KvXlibXID window, int kind, int x, int y,
                                Region region, XRectangle* rectangles, int count, int op);
KvXlibXID KvXlib_RootWindow(Display* d, int screen);
KvXlibXID KvXlib_DefaultRootWindow(Display* d);
/* Returns a Status, where zero means failure; check it before using the outputs. For a pixmap the
   position and border width are zero. */
Status KvXlib_XGetGeometry(Display* d, KvXlibXID drawable, KvXlibXID* root, int* x, int* y,
                           unsigned* width, unsigned* height, unsigned* border_width,
                           unsigned* depth);
Status KvXlib_XGetWindowAttributes(Display* d, KvXlibXID window, XWindowAttributes* out);

/* ---- pixmaps and images ---- */
KvXlibXID KvXlib_XCreatePixmap(Display* d, KvXlibXID drawable, unsigned width, unsigned height,
                               unsigned depth);
/* The data is in bitmap file format: rows are padded to whole bytes, so a width of 10 takes 2
   bytes a row. The result has depth 1. */
KvXlibXID KvXlib_XCreateBitmapFromData(Display* d, KvXlibXID drawable, const char* data,
                                       unsigned width, unsigned height);
/* Bits set in data become foreground and the others background, in a pixmap of the given depth. */
KvXlibXID KvXlib_XCreatePixmapFromBitmapData(Display* d, KvXlibXID drawable, char* data,
                                             unsigned width, unsigned height,
                                             unsigned long foreground, unsigned long background,
                                             unsigned depth);
void KvXlib_XFreePixmap(Display* d, KvXlibXID pixmap);
ScribShmImage* KvXlib_XGetImage(Display* d, KvXlibXID drawable, int x, int y, unsigned width,
                                unsigned height, unsigned long plane_mask, int format);
/* Takes the layer's image type that KvXlib_XGetImage returns; an XImage does not belong here. */
void KvXlib_XDestroyImage(ScribShmImage* image);

/* ---- colormaps ---- */
KvXlibXID KvXlib_XCreateColormap(Display* d, KvXlibXID window, KvXlibVisual visual, int alloc);
KvXlibXID KvXlib_DefaultColormap(Display* d, int screen);
void KvXlib_XFreeColormap(Display* d, KvXlibXID colormap);
/* The flags of each XColor select which of red, green and blue are stored, and the values are
   16-bit: full intensity is 65535, not 255. */
void KvXlib_XStoreColors(Display* d, KvXlibXID colormap, XColor* colors, int count);
void KvXlib_XInstallColormap(Display* d, int screen, KvXlibXID colormap);
void KvXlib_XUninstallColormap(Display* d, KvXlibXID colormap);
/* The caller fills in the pixel of each entry beforehand; the colours come back in the same array. */
int KvXlib_XQueryColors(Display* d, KvXlibXID colormap, XColor* colors, int count);

/* ---- cursors and pointer ---- */
KvXlibXID KvXlib_XCreatePixmapCursor(Display* d, KvXlibXID source, KvXlibXID mask,
                                     XColor* foreground, XColor* background, unsigned x,
                                     unsigned y, void* server_cursor);
void KvXlib_XRecolorCursor(Display* d, KvXlibXID cursor, XColor* foreground, XColor* background);
void KvXlib_XFreeCursor(Display* d, KvXlibXID cursor);
void KvXlib_ButtonNotify(int type, KvXlibXID window, int x, int y, unsigned state, unsigned button);
void KvXlib_MotionNotify(KvXlibXID window, int x, int y);
/* With no destination window Xlib takes dx and dy as an offset from the pointer's present
   position. The server reports the jump to clients like a movement by the user. */
void KvXlib_XWarpPointer(Display* d, KvXlibXID src, KvXlibXID dst, int sx, int sy, unsigned sw,
                         unsigned sh, int dx, int dy);

/* ---- fonts ---- */
KvXlibXFontStruct KvXlib_XLoadQueryFont(Display* d, const char* pattern);
void KvXlib_XFreeFont(Display* d, KvXlibXFontStruct fs);
/* Needs no display: a text width follows from the font's metrics alone. */
int KvXlib_XTextWidth(KvXlibXFontStruct fs, const char* s, int n);
int KvXlib_XTextWidth16(KvXlibXFontStruct fs, const XChar2b* s, int n);

/* ---- visuals ---- */
KvXlib_XVisualInfo* KvXlib_XGetVisualInfo(Display* d, long mask, const KvXlib_XVisualInfo* templ,
                                          int* count);
KvXlibVisual KvXlib_DefaultVisual(Display* d, int screen);
VisualID KvXlib_XVisualIDFromVisual(KvXlibVisual visual);
/* Takes Xlib's own XVisualInfo, not the structure with a visual object declared above. */
int KvXlib_XlibVisualIsAllowed(const XVisualInfo* info);
void KvXlib_XFree(void* data);

/* ---- real-server events ---- */
/* The converted event: XEvent's layout with window members as records. */
typedef union KvXlibEvent_union {
  /* Shares its place with the first member of each X event, so it can be read before the event
     kind is known. */
  int type;
  XEvent native; /* same size; members named by the conversion hold records */
  /* Xlib pads XEvent to the same 24 longs, 192 bytes where a long has 8. */
  long pad[24];
} KvXlibEvent;
/* The native event is only read and keeps its window IDs; out receives the converted one. */
int KvXlibEvent_GetKvOfXlib(KvXlibEvent* out, const XEvent* native, KvError* err);
/* Member access for converted events: the record stored in place of a window ID. */
#define KvXlibEvent_Object(member) ((KvXlibXID)(uintptr_t)(member))

#ifdef __cplusplus
}
#endif

#endif
