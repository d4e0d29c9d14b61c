/* Xlib's types for a header of plain types that files on both sides of the X server
 * firewall include: through KSXlib.h in a file that sees the server's X types (or has
 * KSXlib.h already), else Xlib itself. */
#ifndef KREL_REC_XLIB_KSXLIBEITHERSIDE_H
#define KREL_REC_XLIB_KSXLIBEITHERSIDE_H

#if defined(_XSERVER64) || defined(KREL_REC_XLIB_KSXLIB_H)
#include "Rec/xlib/KSXlib.h"
#else
#include <X11/Xlib.h>
#endif

#endif
