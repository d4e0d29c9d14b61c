/* Xlib and the recording Xlib layer for the files that live inside the X server:
 * the proxy's device layer and the control extension's request handlers.
 *
 * Such a file sees the server's own X
 * protocol types: on 64-bit hosts the server defines XID, Atom, Window, ... as
 * 32-bit values and GC as its own graphics context, while Xlib uses unsigned
 * long and a pointer. This header hides Xlib's definitions behind other names
 * while it includes the Xlib headers and the recording layer's C API (whose
 * declarations use Xlib's types), so both worlds fit into one file; in a file
 * without server headers it is plain Xlib with GC spelt XlibGC.
 *
 * The rule for raw Xlib in server-side files (those that include the server's
 * headers): they may call Xlib directly only for queries that change nothing on
 * the real server and whose answers are never recorded (XQueryTree,
 * XGetWindowAttributes, XGetKeyboardMapping, XQueryKeymap, ...) and for Xlib's
 * client-side helpers (XFree, XNewModifiermap, XSetErrorHandler, ...). Every
 * call that changes the real server goes through the recording layer
 * (KvXlib_*, Rec/xlib), which records what it changes; where the layer has a
 * forwarder for a query, the query uses it too. The state-changing calls are
 * poisoned below in server-side files, so the compiler holds them to the rule.
 * A change the recording must not see (the proxy's own input plumbing on its
 * connection, mapping changes the key recorder learns of by itself) uses the
 * KSXlib_Raw... name of the call, and the call site says why.
 *
 * Helper names the proxy invents carry one prefix per side of the firewall:
 * KSProxy (KSProxy_, KSProxyXtConfig_, and KSProxyGui..._ for the proxy's own
 * drawing on the real screen) in the Xlib-side files,
 * KSDDX in the server-side ones; the names other subsystems call by and those
 * kept from the X server's xnest stay as they are.
 */
#ifndef KREL_REC_XLIB_KSXLIB_H
#define KREL_REC_XLIB_KSXLIB_H

#ifdef _XSERVER64
/* The server's own definitions first, whichever header the including file
 * named before this one: once hidden, they could not come in any more. */
#include <X11/X.h>
#define KS_SERVER_SIDE_FILE 1
#define KS_HIDE_SERVER64
#undef _XSERVER64
#define XID KSXlibXID
#define Mask KSXlibMask
#define Atom KSXlibAtom
#define VisualID KSXlibVisualID
#define Time KSXlibTime
#define Window KSXlibWindow
#define Drawable KSXlibDrawable
#define Font KSXlibFont
#define Pixmap KSXlibPixmap
#define Cursor KSXlibCursor
#define Colormap KSXlibColormap
#define GContext KSXlibGContext
#define KeySym KSXlibKeySym
typedef unsigned long KSXlibXID;
typedef unsigned long KSXlibMask;
typedef unsigned long KSXlibAtom;
typedef unsigned long KSXlibVisualID;
typedef unsigned long KSXlibTime;
typedef KSXlibXID KSXlibWindow;
typedef KSXlibXID KSXlibDrawable;
typedef KSXlibXID KSXlibFont;
typedef KSXlibXID KSXlibPixmap;
typedef KSXlibXID KSXlibCursor;
typedef KSXlibXID KSXlibColormap;
typedef KSXlibXID KSXlibGContext;
typedef KSXlibXID KSXlibKeySym;
#endif

#define GC XlibGC
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef GC
/* Xlib's GC by its structure, which holds also where Xlib came in before this
 * header (and XlibGC was never declared). */
typedef struct _XGC* KSXlibGCPointer;
#define GC KSXlibGCPointer
#include "Rec/xlib/KvXlib.h"
#undef GC

#ifdef KS_HIDE_SERVER64
#undef KS_HIDE_SERVER64
#define _XSERVER64 1
#undef XID
#undef Mask
#undef Atom
#undef VisualID
#undef Time
#undef Window
#undef Drawable
#undef Font
#undef Pixmap
#undef Cursor
#undef Colormap
#undef GContext
#undef KeySym
#endif

/* A real-server resource ID as Xlib passes it, in both worlds. */
typedef unsigned long KSNativeID;

#ifdef KS_SERVER_SIDE_FILE
/* The state-changing calls a server-side file may make raw, each at a call
 * that says why the recording must not see it. Defined before the poison, so
 * that their expansions stay allowed. */
#define KSXlib_RawGrabKeyboard XGrabKeyboard
#define KSXlib_RawUngrabKeyboard XUngrabKeyboard
#define KSXlib_RawSetModifierMapping XSetModifierMapping
#define KSXlib_RawChangeKeyboardMapping XChangeKeyboardMapping
#define KSXlib_RawSelectInput XSelectInput
/* Everything else that changes the real server goes through Rec/xlib. */
#pragma GCC poison XCreateWindow XCreateSimpleWindow XDestroyWindow XDestroySubwindows
#pragma GCC poison XMapWindow XMapRaised XMapSubwindows XUnmapWindow XUnmapSubwindows
#pragma GCC poison XConfigureWindow XMoveWindow XResizeWindow XMoveResizeWindow
#pragma GCC poison XRaiseWindow XLowerWindow XRestackWindows XCirculateSubwindows
#pragma GCC poison XChangeWindowAttributes XSetWindowBackground XSetWindowBackgroundPixmap
#pragma GCC poison XSetWindowBorder XSetWindowBorderPixmap XSetWindowBorderWidth
#pragma GCC poison XSetWindowColormap XReparentWindow XSelectInput XDefineCursor
#pragma GCC poison XUndefineCursor XCreatePixmap XFreePixmap XCreateGC XChangeGC XCopyGC
#pragma GCC poison XFreeGC XSetForeground XSetBackground XSetFunction XSetPlaneMask
#pragma GCC poison XSetLineAttributes XSetDashes XSetFillStyle XSetFillRule XSetTile
#pragma GCC poison XSetStipple XSetTSOrigin XSetFont XSetClipOrigin XSetClipMask
#pragma GCC poison XSetClipRectangles XSetRegion XSetSubwindowMode XSetGraphicsExposures
#pragma GCC poison XCopyArea XCopyPlane XDrawPoint XDrawPoints XDrawLine XDrawLines
#pragma GCC poison XDrawSegments XDrawRectangle XDrawRectangles XDrawArc XDrawArcs
#pragma GCC poison XFillRectangle XFillRectangles XFillPolygon XFillArc XFillArcs
#pragma GCC poison XPutImage XDrawString XDrawString16 XDrawImageString
#pragma GCC poison XDrawImageString16 XDrawText XDrawText16 XClearArea XClearWindow
#pragma GCC poison XCreateColormap XFreeColormap XCopyColormapAndFree XInstallColormap
#pragma GCC poison XUninstallColormap XStoreColors XStoreColor XStoreNamedColor
#pragma GCC poison XAllocColor XAllocNamedColor XAllocColorCells XAllocColorPlanes
#pragma GCC poison XFreeColors XCreateFontCursor XCreatePixmapCursor XCreateGlyphCursor
#pragma GCC poison XFreeCursor XRecolorCursor XLoadFont XLoadQueryFont XUnloadFont
#pragma GCC poison XFreeFont XSetFontPath XChangeProperty XDeleteProperty
#pragma GCC poison XSetWMColormapWindows XSetStandardProperties XShapeCombineMask
#pragma GCC poison XShapeCombineRegion XShapeCombineRectangles XGrabKeyboard
#pragma GCC poison XUngrabKeyboard XGrabPointer XUngrabPointer XGrabButton XGrabKey
#pragma GCC poison XSetInputFocus XWarpPointer XSetModifierMapping XChangeKeyboardMapping
#pragma GCC poison XChangeKeyboardControl XChangePointerControl XSetPointerMapping
#pragma GCC poison XSetScreenSaver XBell
#endif

#endif
