/* Base windows and window captures.
 *
 * A control client can show a proxy window inside a window of its own on the real
 * display (a base window): the proxy window's native window is reparented into it and
 * follows it there, while its content is still drawn and recorded by the proxy. With a
 * base colormap, the window's subtree is marked and its pixels translated (see
 * KvXlibBaseColormap.h). Nothing here is recorded: recordings show the proxy's own tree.
 *
 * Window captures keep a window's current content for a key file: captured in the proxy
 * before the key-file writer forks, written by the writer as an image put into the
 * window.
 */
#ifndef KREL_REC_XLIB_KVXLIBBASEWINDOW_H
#define KREL_REC_XLIB_KVXLIBBASEWINDOW_H

#include <stdint.h>
#include <X11/Xlib.h>

#include "base/KvError.h"
#include "Rec/xlib/KvXlibXID.h"
#include "Rec/xlib/ScribShm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reparenting event mask: keys, buttons, crossing, motion, keymap and focus, so
 * that input in the base window reaches the proxy. */
#define KvXlib_ReparentToBaseEventMask 0x20407FL

/* Reparents the window's native window into the base window at (x, y), or at its own
 * place plus (x, y) when relative is set; unreparents it first when it sits in one. A
 * base colormap other than 0 marks the subtree and translates its pixels. The owner is
 * held (both counts) until the window is unreparented; follow makes proxy-side
 * restacking and reparenting take the windows involved into the base window too. */
void KvXlib_ReparentToBaseWindow(Display* display, KvXlibXID window, KvXlibXID owner,
                                 void* owner_server_window, Window base_window,
                                 Colormap base_colormap, int x, int y, int relative, int follow,
                                 KvError* err);
void KvXlib_ReparentToBaseWindowAtOwnPosition(Display* display, KvXlibXID window, KvXlibXID owner,
                                              void* owner_server_window, Window base_window,
                                              Colormap base_colormap, int follow, KvError* err);
/* Back into the proxy parent at the window's own place, then each dependent; a window
 * that is not reparented is left alone. Works on the registry's real display. */
void KvXlib_UnreparentWindow(KvXlibXID window, KvError* err);
/* Request 28: a new base colormap (0 takes it away) for the window, its subtree and its
 * dependents. */
void KvXlib_ChangeBaseColormapOfReparentedWindow(Display* display, KvXlibXID window,
                                                 Colormap base_colormap, KvError* err);
int KvXlib_IsPartOfBaseReparentedWindow(KvXlibXID window);

/* What the window wrappers send for a window that may sit in a base window. */
/* The bits of a ConfigureWindow to send natively (may take the sibling along). */
unsigned KvXlib_NativeConfigureMask(Display* display, KvXlibXID window, unsigned mask,
                                    KvXlibXID sibling, KvError* err);
/* After the object moved to its new parent: adjusts marks and reparents natively when
 * the window's place allows it. */
void KvXlib_ReparentNatively(Display* display, KvXlibXID window, KvXlibXID parent, int x, int y,
                             KvError* err);

/* A new pixmap record holding the window's current content (subwindows included). */
ScribShmPixmap* KvXlib_CaptureWindowToBasePixmap(Display* display, KvXlibXID window, KvError* err);
/* While a file is open: CreateGC, CreateAndPutImage of the captured pixels, FreeGC. */
void KvXlib_WriteWindowContentsCapturedToBasePixmap(Display* display, KvXlibXID window,
                                                    ScribShmPixmap* pixmap);
void KvXlib_CaptureWindow(Display* display, KvXlibXID window, int unused);

#ifdef __cplusplus
}
#endif

#endif
