/* Xlib and the recording Xlib layer for the proxy's device layer.
 *
 * The device layer lives inside the X server and sees the server's own X
 * protocol types: on 64-bit hosts the server defines XID, Atom, Window, ... as
 * 32-bit values and GC as its own graphics context, while Xlib uses unsigned
 * long and a pointer. This header hides Xlib's definitions behind other names
 * while it includes the Xlib headers and the recording layer's C API (whose
 * declarations use Xlib's types), so both worlds fit into one file; in a file
 * without server headers it is plain Xlib with GC spelt XlibGC.
 */
#ifndef KREL_PROXY_KSXLIB_H
#define KREL_PROXY_KSXLIB_H

#ifdef _XSERVER64
/* The server's own definitions first, whichever header the including file
 * named before this one: once hidden, they could not come in any more. */
#include <X11/X.h>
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

#endif
