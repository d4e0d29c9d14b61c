/* Stand-in for the recording Xlib layer: the Xlib calls without recording.
 * Deleted when Rec/xlib lands (see KvXlibStandin.h). */
#include "Rec/proxy/KvXlibStandin.h"

/* Forwards calls to Xlib so that the proxy reaches the real server through one set of names. The
   functions keep no state of their own: display, IDs, GCs and arrays pass straight through, so
   Xlib's rules on order, buffering and asynchronous errors hold for the caller. A few functions
   send nothing at all, because they only report something that has already happened. The two copy
   calls also hand back a request number, and the image call builds a temporary XImage around the
   caller's bits. */
Display* KvXlib_XOpenDisplay(const char* name) { return XOpenDisplay(name); }
void KvXlib_XCloseDisplay(Display* dpy) { XCloseDisplay(dpy); }
void KvXlib_XFlush(Display* dpy) { XFlush(dpy); }
/* With no buffer beyond Xlib's own, a forced flush and KvXlib_XFlush do the same thing here. */
void KvXlib_ForceXFlush(Display* dpy) { XFlush(dpy); }
void KvXlib_XSync(Display* dpy, int discard) { XSync(dpy, discard); }
/* XSynchronize returns the previous after-function; it is dropped here, so a caller cannot restore
   one through this wrapper. */
void KvXlib_XSynchronize(Display* dpy, int onoff) { XSynchronize(dpy, onoff); }
void KvXlib_XBell(Display* dpy, int percent) { XBell(dpy, percent); }
/* Sends no request, so calling it never shifts the request serials; the cast only silences the
   unused-parameter warning. */
void KvXlib_Debug_RecordMessage(const char* message) { (void)message; }
void KvXlib_WriteChangeScreenDimension(int screen, KvError* err) { (void)screen, (void)err; }

/* Xlib picks the ID on the client side and returns without waiting. A returned ID therefore does
   not prove that the server accepted the window; a refusal arrives later as an X error. */
KSNativeID KvXlib_XCreateWindow(Display* dpy, KSNativeID parent, int x, int y,
                                unsigned width, unsigned height, unsigned border_width,
                                int depth, unsigned klass, Visual* visual,
                                unsigned long mask, XSetWindowAttributes* attrs) {
  return XCreateWindow(dpy, parent, x, y, width, height, border_width, depth, klass, visual,
                       mask, attrs);
}
void KvXlib_XDestroyWindow(Display* dpy, KSNativeID w) { XDestroyWindow(dpy, w); }
void KvXlib_XMapWindow(Display* dpy, KSNativeID w) { XMapWindow(dpy, w); }
void KvXlib_XMapRaised(Display* dpy, KSNativeID w) { XMapRaised(dpy, w); }
void KvXlib_XUnmapWindow(Display* dpy, KSNativeID w) { XUnmapWindow(dpy, w); }
void KvXlib_XResizeWindow(Display* dpy, KSNativeID w, unsigned width, unsigned height) {
  XResizeWindow(dpy, w, width, height);
}
/* Must not turn into a resize request: the window already has this size when the call is made. */
void KvXlib_IndicateResizedWindow(KSNativeID w, unsigned width, unsigned height) {
  (void)w, (void)width, (void)height;
}
void KvXlib_XConfigureWindow(Display* dpy, KSNativeID w, unsigned mask, XWindowChanges* ch) {
  XConfigureWindow(dpy, w, mask, ch);
}
void KvXlib_XReparentWindow(Display* dpy, KSNativeID w, KSNativeID parent, int x, int y) {
  XReparentWindow(dpy, w, parent, x, y);
}
void KvXlib_XChangeWindowAttributes(Display* dpy, KSNativeID w, unsigned long mask,
                                    XSetWindowAttributes* attrs) {
  XChangeWindowAttributes(dpy, w, mask, attrs);
}
void KvXlib_XSetWindowColormap(Display* dpy, KSNativeID w, KSNativeID cmap) {
  XSetWindowColormap(dpy, w, cmap);
}
void KvXlib_XSelectInput(Display* dpy, KSNativeID w, long mask) { XSelectInput(dpy, w, mask); }
void KvXlib_XDefineCursor(Display* dpy, KSNativeID w, KSNativeID cursor) {
  XDefineCursor(dpy, w, cursor);
}
void KvXlib_XSetWMColormapWindows(Display* dpy, KSNativeID w, KSNativeID* windows, int count) {
  /* The cast reinterprets the array in place instead of converting its elements, so KSNativeID
     must keep the size and representation of Xlib's Window. The status result is dropped. */
  XSetWMColormapWindows(dpy, w, (Window*)windows, count);
}
void KvXlib_XSetStandardProperties(Display* dpy, KSNativeID w, const char* name,
                                   const char* icon_name, KSNativeID icon, char** argv,
                                   int argc, XSizeHints* hints) {
  XSetStandardProperties(dpy, w, name, icon_name, icon, argv, argc, hints);
}
void KvXlib_XShapeCombineMask(Display* dpy, KSNativeID w, int kind, int x, int y,
                              KSNativeID mask, int op) {
  XShapeCombineMask(dpy, w, kind, x, y, mask, op);
}
void KvXlib_XShapeCombineRectangles(Display* dpy, KSNativeID w, int kind, int x, int y,
                                    XRectangle* rects, int count, int op, int ordering) {
  XShapeCombineRectangles(dpy, w, kind, x, y, rects, count, op, ordering);
}
void KvXlib_XClearArea(Display* dpy, KSNativeID w, int x, int y, unsigned width,
                       unsigned height, int exposures) {
  XClearArea(dpy, w, x, y, width, height, exposures);
}

/* The result is Xlib's client-side GC structure, not a server ID, so it has to be released with
   KvXlib_XFreeGC. */
XlibGC KvXlib_XCreateGC(Display* dpy, KSNativeID drawable, unsigned long mask, XGCValues* v) {
  return XCreateGC(dpy, drawable, mask, v);
}
/* Xlib collects GC changes in its structure and sends them when the GC is next used, so several
   small changes in a row may cost one request. */
void KvXlib_XChangeGC(Display* dpy, XlibGC gc, unsigned long mask, XGCValues* v) {
  XChangeGC(dpy, gc, mask, v);
}
void KvXlib_XCopyGC(Display* dpy, XlibGC src, unsigned long mask, XlibGC dst) {
  XCopyGC(dpy, src, mask, dst);
}
void KvXlib_XFreeGC(Display* dpy, XlibGC gc) { XFreeGC(dpy, gc); }
void KvXlib_XSetDashes(Display* dpy, XlibGC gc, int offset, const char* list, int n) {
  XSetDashes(dpy, gc, offset, list, n);
}
void KvXlib_XSetClipRectangles(Display* dpy, XlibGC gc, int x, int y, XRectangle* rects,
                               int n, int ordering) {
  XSetClipRectangles(dpy, gc, x, y, rects, n, ordering);
}
void KvXlib_XSetClipMask(Display* dpy, XlibGC gc, KSNativeID pixmap) {
  XSetClipMask(dpy, gc, pixmap);
}

void KvXlib_XDrawPoints(Display* dpy, KSNativeID d, XlibGC gc, XPoint* p, int n, int mode) {
  XDrawPoints(dpy, d, gc, p, n, mode);
}
void KvXlib_XDrawLines(Display* dpy, KSNativeID d, XlibGC gc, XPoint* p, int n, int mode) {
  XDrawLines(dpy, d, gc, p, n, mode);
}
void KvXlib_XDrawSegments(Display* dpy, KSNativeID d, XlibGC gc, XSegment* s, int n) {
  XDrawSegments(dpy, d, gc, s, n);
}
void KvXlib_XDrawRectangles(Display* dpy, KSNativeID d, XlibGC gc, XRectangle* r, int n) {
  XDrawRectangles(dpy, d, gc, r, n);
}
void KvXlib_XDrawArcs(Display* dpy, KSNativeID d, XlibGC gc, XArc* a, int n) {
  XDrawArcs(dpy, d, gc, a, n);
}
void KvXlib_XFillRectangles(Display* dpy, KSNativeID d, XlibGC gc, XRectangle* r, int n) {
  XFillRectangles(dpy, d, gc, r, n);
}
void KvXlib_XFillPolygon(Display* dpy, KSNativeID d, XlibGC gc, XPoint* p, int n, int shape,
                         int mode) {
  XFillPolygon(dpy, d, gc, p, n, shape, mode);
}
void KvXlib_XFillArcs(Display* dpy, KSNativeID d, XlibGC gc, XArc* a, int n) {
  XFillArcs(dpy, d, gc, a, n);
}
void KvXlib_XDrawString(Display* dpy, KSNativeID d, XlibGC gc, int x, int y, const char* s,
                        int n) {
  XDrawString(dpy, d, gc, x, y, s, n);
}
void KvXlib_XDrawString16(Display* dpy, KSNativeID d, XlibGC gc, int x, int y,
                          const XChar2b* s, int n) {
  XDrawString16(dpy, d, gc, x, y, s, n);
}
void KvXlib_XDrawImageString(Display* dpy, KSNativeID d, XlibGC gc, int x, int y,
                             const char* s, int n) {
  XDrawImageString(dpy, d, gc, x, y, s, n);
}
void KvXlib_XDrawImageString16(Display* dpy, KSNativeID d, XlibGC gc, int x, int y,
                               const XChar2b* s, int n) {
  XDrawImageString16(dpy, d, gc, x, y, s, n);
}
/* The source and destination share one GC, which must match the destination's depth and screen. */
void KvXlib_XCopyArea(Display* dpy, KSNativeID src, KSNativeID dst, XlibGC gc, int sx,
                      int sy, unsigned w, unsigned h, int dx, int dy, unsigned long* serial) {
  /* Read before the copy is issued, since afterwards NextRequest would already name a later
     request. A null serial means the caller does not want the number. */
  if (serial) *serial = NextRequest(dpy);
  XCopyArea(dpy, src, dst, gc, sx, sy, w, h, dx, dy);
}
void KvXlib_XCopyPlane(Display* dpy, KSNativeID src, KSNativeID dst, XlibGC gc, int sx,
                       int sy, unsigned w, unsigned h, int dx, int dy, unsigned long plane,
                       unsigned long* serial) {
  /* The same order as in KvXlib_XCopyArea: the number is taken before the request goes out. */
  if (serial) *serial = NextRequest(dpy);
  XCopyPlane(dpy, src, dst, gc, sx, sy, w, h, dx, dy, plane);
}
void KvXlib_XCreateAndPutImage(Display* dpy, Visual* visual, KSNativeID d, XlibGC gc,
                               int depth, int format, int offset, char* data,
                               unsigned width, unsigned height, int bitmap_pad,
                               int bytes_per_line, int dx, int dy) {
  /* XCreateImage allocates only the structure and points it at data without copying. It takes byte
     and bit order from the display, so the bits must already be laid out that way. A
     bytes_per_line of 0 lets Xlib work out the row length from width, depth and bitmap_pad. */
  XImage* image = XCreateImage(dpy, visual, depth, format, offset, data, width, height,
                               bitmap_pad, bytes_per_line);
  /* Xlib returns null for arguments it rejects or when memory runs out; the draw is then skipped
     silently, and no request is sent. */
  if (!image) return;
  /* The image starts at its own origin (0, 0) and lands at (dx, dy). XPutImage has taken what it
     needs from the bits when it returns, so the caller may reuse them at once. */
  XPutImage(dpy, d, gc, image, 0, 0, dx, dy, width, height);
  image->data = NULL; /* the caller owns the bits */
  /* XDestroyImage frees the data pointer along with the structure when it is set, so the pointer
     has to be cleared first or the caller's buffer would be freed here. */
  XDestroyImage(image);
}
/* Waits for the server's reply, unlike the drawing calls, and so also pushes out everything
   buffered before it. */
XImage* KvXlib_XGetImage(Display* dpy, KSNativeID d, int x, int y, unsigned w, unsigned h,
                         unsigned long planes, int format) {
  return XGetImage(dpy, d, x, y, w, h, planes, format);
}
/* Frees the pixels together with the structure, which suits images from KvXlib_XGetImage, whose
   data Xlib allocated. */
void KvXlib_XDestroyImage(XImage* image) { XDestroyImage(image); }

KSNativeID KvXlib_XCreatePixmap(Display* dpy, KSNativeID d, unsigned w, unsigned h,
                                unsigned depth) {
  return XCreatePixmap(dpy, d, w, h, depth);
}
/* Makes a pixmap of depth 1. Rows are padded to whole bytes with the leftmost pixel in the lowest
   bit: a width of 10 takes (10 + 7) / 8 = 2 bytes a row. */
KSNativeID KvXlib_XCreateBitmapFromData(Display* dpy, KSNativeID d, const char* data,
                                        unsigned w, unsigned h) {
  return XCreateBitmapFromData(dpy, d, data, w, h);
}
/* Reads the same bit layout as KvXlib_XCreateBitmapFromData, but the result has the given depth:
   set bits become fg and clear bits bg. */
KSNativeID KvXlib_XCreatePixmapFromBitmapData(Display* dpy, KSNativeID d, char* data,
                                              unsigned w, unsigned h, unsigned long fg,
                                              unsigned long bg, unsigned depth) {
  return XCreatePixmapFromBitmapData(dpy, d, data, w, h, fg, bg, depth);
}
void KvXlib_XFreePixmap(Display* dpy, KSNativeID p) { XFreePixmap(dpy, p); }

KSNativeID KvXlib_XCreateColormap(Display* dpy, KSNativeID w, Visual* visual, int alloc) {
  return XCreateColormap(dpy, w, visual, alloc);
}
void KvXlib_XFreeColormap(Display* dpy, KSNativeID cmap) { XFreeColormap(dpy, cmap); }
void KvXlib_XStoreColors(Display* dpy, KSNativeID cmap, XColor* colors, int n) {
  XStoreColors(dpy, cmap, colors, n);
}
/* The screen is not needed for the request, because a colormap already belongs to one screen. */
void KvXlib_XInstallColormap(Display* dpy, int screen, KSNativeID cmap) {
  (void)screen;
  XInstallColormap(dpy, cmap);
}
void KvXlib_XUninstallColormap(Display* dpy, KSNativeID cmap) { XUninstallColormap(dpy, cmap); }

KSNativeID KvXlib_XCreatePixmapCursor(Display* dpy, KSNativeID source, KSNativeID mask,
                                      XColor* fg, XColor* bg, unsigned x, unsigned y) {
  return XCreatePixmapCursor(dpy, source, mask, fg, bg, x, y);
}
void KvXlib_XRecolorCursor(Display* dpy, KSNativeID cursor, XColor* fg, XColor* bg) {
  XRecolorCursor(dpy, cursor, fg, bg);
}
void KvXlib_XFreeCursor(Display* dpy, KSNativeID cursor) { XFreeCursor(dpy, cursor); }
/* Sends nothing: the event has already been delivered, and repeating it to the server would be
   wrong. */
void KvXlib_ButtonNotify(int type, KSNativeID w, int x, int y, unsigned state, unsigned b) {
  (void)type, (void)w, (void)x, (void)y, (void)state, (void)b;
}
/* Does no work, so it adds no request or round trip however often the pointer moves. */
void KvXlib_MotionNotify(KSNativeID w, int x, int y) { (void)w, (void)x, (void)y; }
void KvXlib_XWarpPointer(Display* dpy, KSNativeID src, KSNativeID dst, int sx, int sy,
                         unsigned sw, unsigned sh, int dx, int dy) {
  XWarpPointer(dpy, src, dst, sx, sy, sw, sh, dx, dy);
}

/* Waits for the server's answer and returns null when no font matches the name, so the result must
   be tested before use. */
XFontStruct* KvXlib_XLoadQueryFont(Display* dpy, const char* name) {
  return XLoadQueryFont(dpy, name);
}
/* Closes the font on the server and frees the structure with its metrics; fs must not be read
   afterwards. */
void KvXlib_XFreeFont(Display* dpy, XFontStruct* fs) { XFreeFont(dpy, fs); }
