/* Stand-in for the recording Xlib layer (Rec/xlib).
 *
 * Every call that changes state on the real X server goes through one of these
 * functions, named like the recording wrappers that will replace them. Until
 * that layer exists they only make the Xlib call: nothing is recorded and the
 * objects are the native resource IDs themselves. This header and its .c file
 * are the only place to change (and then delete) when the real layer lands.
 */
#ifndef KREL_PROXY_KVXLIBSTANDIN_H
#define KREL_PROXY_KVXLIBSTANDIN_H

#include "Rec/proxy/KSXlib.h"
#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connection */
Display* KvXlib_XOpenDisplay(const char* name);
/* Frees the Display, so neither it nor a GC made on it may be used afterwards. */
void KvXlib_XCloseDisplay(Display* dpy);
/* Sends the buffered requests but does not wait for them to be carried out; KvXlib_XSync does. */
void KvXlib_XFlush(Display* dpy);
void KvXlib_ForceXFlush(Display* dpy);
/* Returns once the server has handled the earlier requests, so their errors have come in. A
   nonzero discard also throws away the queued events, so pass 0 where events still matter. */
void KvXlib_XSync(Display* dpy, int discard);
/* While on, each request waits for the server, which ties an X error to the call that caused it
   but is slow. */
void KvXlib_XSynchronize(Display* dpy, int onoff);
void KvXlib_XBell(Display* dpy, int percent);
void KvXlib_Debug_RecordMessage(const char* message);
/* Recording only: nothing to do until the recording layer is here. */
void KvXlib_WriteChangeScreenDimension(int screen, KvError* err);

/* Windows */
KSNativeID KvXlib_XCreateWindow(Display* dpy, KSNativeID parent, int x, int y,
                                unsigned width, unsigned height, unsigned border_width,
                                int depth, unsigned klass, Visual* visual,
                                unsigned long mask, XSetWindowAttributes* attrs);
/* Destroys the subwindows as well, so their IDs become invalid too. */
void KvXlib_XDestroyWindow(Display* dpy, KSNativeID w);
void KvXlib_XMapWindow(Display* dpy, KSNativeID w);
void KvXlib_XMapRaised(Display* dpy, KSNativeID w);
void KvXlib_XUnmapWindow(Display* dpy, KSNativeID w);
void KvXlib_XResizeWindow(Display* dpy, KSNativeID w, unsigned width, unsigned height);
/* A window someone else resized (the -parent window): recording only. */
void KvXlib_IndicateResizedWindow(KSNativeID w, unsigned width, unsigned height);
/* Only the fields of ch whose bits are set in mask are read; the others may stay unset. */
void KvXlib_XConfigureWindow(Display* dpy, KSNativeID w, unsigned mask, XWindowChanges* ch);
void KvXlib_XReparentWindow(Display* dpy, KSNativeID w, KSNativeID parent, int x, int y);
void KvXlib_XChangeWindowAttributes(Display* dpy, KSNativeID w, unsigned long mask,
                                    XSetWindowAttributes* attrs);
void KvXlib_XSetWindowColormap(Display* dpy, KSNativeID w, KSNativeID cmap);
/* Replaces this connection's earlier mask for the window instead of adding to it, so pass the
   events already wanted as well. */
void KvXlib_XSelectInput(Display* dpy, KSNativeID w, long mask);
/* A cursor of None makes the window show its parent's cursor again. */
void KvXlib_XDefineCursor(Display* dpy, KSNativeID w, KSNativeID cursor);
void KvXlib_XSetWMColormapWindows(Display* dpy, KSNativeID w, KSNativeID* windows, int count);
void KvXlib_XSetStandardProperties(Display* dpy, KSNativeID w, const char* name,
                                   const char* icon_name, KSNativeID icon, char** argv,
                                   int argc, XSizeHints* hints);
/* A mask of None removes the shape of that kind, and the window gets back its default region. */
void KvXlib_XShapeCombineMask(Display* dpy, KSNativeID w, int kind, int x, int y,
                              KSNativeID mask, int op);
/* The ordering is a promise about how rects is sorted; use Unsorted when the order is not known. */
void KvXlib_XShapeCombineRectangles(Display* dpy, KSNativeID w, int kind, int x, int y,
                                    XRectangle* rects, int count, int op, int ordering);
/* A width or height of 0 reaches to the window's right or bottom edge. Nonzero exposures asks for
   Expose events on the cleared area. */
void KvXlib_XClearArea(Display* dpy, KSNativeID w, int x, int y, unsigned width,
                       unsigned height, int exposures);

/* GCs */
XlibGC KvXlib_XCreateGC(Display* dpy, KSNativeID drawable, unsigned long mask, XGCValues* v);
void KvXlib_XChangeGC(Display* dpy, XlibGC gc, unsigned long mask, XGCValues* v);
void KvXlib_XCopyGC(Display* dpy, XlibGC src, unsigned long mask, XlibGC dst);
/* Frees the client-side structure too, so the pointer is dead after the call. */
void KvXlib_XFreeGC(Display* dpy, XlibGC gc);
void KvXlib_XSetDashes(Display* dpy, XlibGC gc, int offset, const char* list, int n);
/* A count of 0 clips away all drawing; to switch clipping off, call KvXlib_XSetClipMask with None
   instead. */
void KvXlib_XSetClipRectangles(Display* dpy, XlibGC gc, int x, int y, XRectangle* rects,
                               int n, int ordering);
void KvXlib_XSetClipMask(Display* dpy, XlibGC gc, KSNativeID pixmap);

/* Drawing */
void KvXlib_XDrawPoints(Display* dpy, KSNativeID d, XlibGC gc, XPoint* p, int n, int mode);
/* With CoordModePrevious, each point after the first is relative to the one before: (10,10) then
   (5,0) ends at (15,10). With CoordModeOrigin it ends at (5,0). */
void KvXlib_XDrawLines(Display* dpy, KSNativeID d, XlibGC gc, XPoint* p, int n, int mode);
void KvXlib_XDrawSegments(Display* dpy, KSNativeID d, XlibGC gc, XSegment* s, int n);
/* An outline reaches one pixel beyond the size: with a thin line, 10 by 5 touches 11 columns and 6
   rows, while KvXlib_XFillRectangles covers exactly 10 by 5. */
void KvXlib_XDrawRectangles(Display* dpy, KSNativeID d, XlibGC gc, XRectangle* r, int n);
/* Angles are in 64ths of a degree, so a full circle is 360 * 64 = 23040. */
void KvXlib_XDrawArcs(Display* dpy, KSNativeID d, XlibGC gc, XArc* a, int n);
void KvXlib_XFillRectangles(Display* dpy, KSNativeID d, XlibGC gc, XRectangle* r, int n);
/* The shape is a promise that may speed up filling; claiming Convex for a polygon that is not
   leaves the result undefined. */
void KvXlib_XFillPolygon(Display* dpy, KSNativeID d, XlibGC gc, XPoint* p, int n, int shape,
                         int mode);
void KvXlib_XFillArcs(Display* dpy, KSNativeID d, XlibGC gc, XArc* a, int n);
/* The y coordinate is the baseline, not the top of the text, and n counts bytes, so s needs no
   terminating zero. */
void KvXlib_XDrawString(Display* dpy, KSNativeID d, XlibGC gc, int x, int y, const char* s,
                        int n);
/* Here n counts two-byte characters: 3 characters occupy 6 bytes. */
void KvXlib_XDrawString16(Display* dpy, KSNativeID d, XlibGC gc, int x, int y,
                          const XChar2b* s, int n);
/* Also paints the background behind the text, unlike KvXlib_XDrawString, which draws the glyphs
   alone. */
void KvXlib_XDrawImageString(Display* dpy, KSNativeID d, XlibGC gc, int x, int y,
                             const char* s, int n);
void KvXlib_XDrawImageString16(Display* dpy, KSNativeID d, XlibGC gc, int x, int y,
                               const XChar2b* s, int n);
/* The serial of the copy request goes to *serial, to match the GraphicsExpose and
 * NoExpose events that answer it. */
void KvXlib_XCopyArea(Display* dpy, KSNativeID src, KSNativeID dst, XlibGC gc, int sx,
                      int sy, unsigned w, unsigned h, int dx, int dy, unsigned long* serial);
/* The plane must have exactly one bit set, within the source's depth; ones are drawn in the GC's
   foreground and zeros in its background. */
void KvXlib_XCopyPlane(Display* dpy, KSNativeID src, KSNativeID dst, XlibGC gc, int sx,
                       int sy, unsigned w, unsigned h, int dx, int dy, unsigned long plane,
                       unsigned long* serial);
/* The data buffer stays the caller's, to free or reuse after the call. */
void KvXlib_XCreateAndPutImage(Display* dpy, Visual* visual, KSNativeID d, XlibGC gc,
                               int depth, int format, int offset, char* data,
                               unsigned width, unsigned height, int bitmap_pad,
                               int bytes_per_line, int dx, int dy);
/* May return null. Otherwise the caller owns the image and releases it with KvXlib_XDestroyImage. */
XImage* KvXlib_XGetImage(Display* dpy, KSNativeID d, int x, int y, unsigned w, unsigned h,
                         unsigned long planes, int format);
void KvXlib_XDestroyImage(XImage* image);

/* Pixmaps */
KSNativeID KvXlib_XCreatePixmap(Display* dpy, KSNativeID d, unsigned w, unsigned h,
                                unsigned depth);
KSNativeID KvXlib_XCreateBitmapFromData(Display* dpy, KSNativeID d, const char* data,
                                        unsigned w, unsigned h);
KSNativeID KvXlib_XCreatePixmapFromBitmapData(Display* dpy, KSNativeID d, char* data,
                                              unsigned w, unsigned h, unsigned long fg,
                                              unsigned long bg, unsigned depth);
/* The server keeps the storage until nothing refers to it, so a pixmap already set as a GC's tile
   may be freed. */
void KvXlib_XFreePixmap(Display* dpy, KSNativeID p);

/* Colormaps */
KSNativeID KvXlib_XCreateColormap(Display* dpy, KSNativeID w, Visual* visual, int alloc);
void KvXlib_XFreeColormap(Display* dpy, KSNativeID cmap);
/* Each XColor's flags choose which of red, green and blue are stored, and the cells must be
   writable. */
void KvXlib_XStoreColors(Display* dpy, KSNativeID cmap, XColor* colors, int n);
void KvXlib_XInstallColormap(Display* dpy, int screen, KSNativeID cmap);
void KvXlib_XUninstallColormap(Display* dpy, KSNativeID cmap);

/* Cursors and pointer */
KSNativeID KvXlib_XCreatePixmapCursor(Display* dpy, KSNativeID source, KSNativeID mask,
                                      XColor* fg, XColor* bg, unsigned x, unsigned y);
void KvXlib_XRecolorCursor(Display* dpy, KSNativeID cursor, XColor* fg, XColor* bg);
/* A window still using the cursor keeps it; only the ID goes away. */
void KvXlib_XFreeCursor(Display* dpy, KSNativeID cursor);
void KvXlib_ButtonNotify(int type, KSNativeID w, int x, int y, unsigned state, unsigned b);
void KvXlib_MotionNotify(KSNativeID w, int x, int y);
/* With dst None, dx and dy are offsets from the current position: (5, 0) moves the pointer 5
   pixels right. With a window, they are coordinates inside it. */
void KvXlib_XWarpPointer(Display* dpy, KSNativeID src, KSNativeID dst, int sx, int sy,
                         unsigned sw, unsigned sh, int dx, int dy);

/* Fonts */
XFontStruct* KvXlib_XLoadQueryFont(Display* dpy, const char* name);
void KvXlib_XFreeFont(Display* dpy, XFontStruct* fs);

#ifdef __cplusplus
}
#endif

#endif
