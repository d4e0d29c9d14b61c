/* Base colormaps, user colours and pixel translation.
 *
 * A control client may show proxy windows inside windows of its own (base windows) and,
 * on GrayScale and PseudoColor visuals, owns the colormaps of those windows (base
 * colormaps). A proxy pixel drawn under a base colormap is sent as the base colormap's
 * cell that holds the same colour. The cells are handed out to user colours: the layer
 * takes them for its own translations, the control extension on behalf of its clients.
 * Nothing here writes frames: recordings keep the proxy's own pixels.
 *
 * Cells are handed out below the smaller of 256 and the visual's colormap size; storing
 * beyond the visual's size, or into a colormap that is no base colormap of the layer,
 * sends nothing to the real server. User-colour ID 0 and IDs outside the table are
 * ignored by every operation that takes one.
 */
#ifndef KREL_REC_XLIB_KVXLIBBASECOLORMAP_H
#define KREL_REC_XLIB_KVXLIBBASECOLORMAP_H

#include <stdint.h>
#include <X11/Xlib.h>

#include "base/KvError.h"
#include "Rec/xlib/KvXlibGC.h"
#include "Rec/xlib/KvXlibXID.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KvXlibUserColor_Changed = 0, KvXlibUserColor_Deleted = 1 };

/* What a user colour's owner is told: kind Changed with the cell it had and the colour it
 * has now (pixel = its new cell), or kind Deleted (the other fields unset). */
typedef struct KvXlibUserColorNotification_struct {
  int32_t kind;
  uint64_t old_pixel;
  XColor color;
} KvXlibUserColorNotification;

/* Runs inside the operation that caused the change; may call back into the layer. */
typedef void (*KvXlibUserColorCallback)(uint32_t id, const KvXlibUserColorNotification* notification,
                                        void* data, KvError* err);

typedef struct KvXlibBaseColormap_struct KvXlibBaseColormap;

/* XCreateColormap on the real server; answers the native colormap. A GrayScale or
 * PseudoColor colormap is made with every cell writable (AllocAll), whatever alloc
 * says, since the layer stores its colours into cells of its own choosing. */
Colormap KvXlib_CreateBaseColormap(Display* display, Window window, Visual* visual, int alloc,
                                   KvError* err);
/* Tells every user colour of the colormap (kind Deleted), then frees it on the real
 * server. Their IDs stay taken until KvXlib_AuthorizeReuseOfUserColorID. */
void KvXlib_FreeBaseColormap(Display* display, Colormap colormap, KvError* err);
/* Stores the colours (pixel = cell) and sends them; user colours of a cell whose colour
 * changes move to the best cell and are told (kind Changed, the old cell). */
void KvXlib_BaseColormap_StoreColors(Display* display, Colormap colormap, const XColor* colors,
                                     int count, KvError* err);
/* A new user colour in the nearest (or an exactly matching, or a fresh) cell; answers
 * its ID, or 0 when the colormap is no base colormap of the layer (out gets pixel 0 and
 * the requested colour). */
uint32_t KvXlib_AllocateUserColorInBaseColormap(Display* display, Colormap colormap,
                                                const XColor* requested,
                                                KvXlibUserColorCallback callback, void* data,
                                                XColor* out, KvError* err);
/* Tells the owner (kind Deleted) and leaves the cell; the cell keeps its colour. */
void KvXlib_DeleteUserColor(uint32_t id, KvError* err);
/* Gives a deleted user colour's ID back to the pool; one still in use keeps it. */
void KvXlib_AuthorizeReuseOfUserColorID(uint32_t id, KvError* err);
Colormap KvXlib_GetBaseColormapOfUserColor(uint32_t id);
void KvXlib_GetLogicalColorOfUserColor(uint32_t id, XColor* out);
uint64_t KvXlib_GetProvidedPixelOfUserColor(uint32_t id);
KvXlibBaseColormap* KvXlib_BaseColormapOfXlibColormap(Colormap colormap);
/* Cells handed out so far (for diagnostics and tests): the array's size. */
uint64_t KvXlib_BaseColormapCellCount(Colormap colormap);

/* While inhibited, installing and uninstalling colormaps does nothing. */
void KvXlib_InhibitColormapInstall(Display* display, int unused);
void KvXlib_EnableColormapInstall(Display* display, int unused);
void KvXlib_InhibitColormapInstallation(int on);
int KvXlib_ColormapInstallationInhibited(void);

/* Mark 0: none; 1: inherited; above 1: the native base colormap from this window down.
 * Gives every descendant whose mark is 0 or 1 the value; a descendant with a base
 * colormap of its own keeps it, and so does its subtree. */
void KvXlib_SetBaseColormapMarkInSubtree(KvXlibXID window, uint64_t value);
/* The colour context of a window: found 1 when both a base colormap and a proxy colormap
 * lie on the way up (the other outs untouched otherwise). */
void KvXlib_CheckForBasecolormap(Display* display, KvXlibXID window, int* found,
                                 KvXlibXID* colormap, uint64_t* base, KvXlibXID* context);
/* The proxy colormap's colour of a pixel (all zero when it has none). */
void KvXlib_GetColorOfColormap(KvXlibXID colormap, unsigned long pixel, XColor* out, KvError* err);
/* The pixel to send for a window pixel under the context (unchanged unless the proxy
 * colormap is GrayScale or PseudoColor). */
unsigned long KvXlib_TranslatePixelToBaseColormap(Display* display, unsigned long pixel,
                                                  KvXlibXID colormap, uint64_t base,
                                                  KvXlibXID context, KvError* err);
/* The GC for a drawing call: the GC's own, or (under a base colormap) a temporary copy
 * with translated foreground and background, which the caller frees (*temporary 1). */
GC KvXlib_GetNativeGCForDrawing(Display* display, KvXlibGC gc, KvXlibXID drawable, int* temporary,
                                KvError* err);
void KvXlib_TranslateWindowPixelsInSubtree(Display* display, KvXlibXID window, KvXlibXID colormap,
                                           uint64_t base, KvXlibXID context, KvError* err);
void KvXlib_RestoreWindowPixelsInSubtree(Display* display, KvXlibXID window, KvError* err);
/* Translates the background and border pixels of a change before it is sent. */
void KvXlib_TranslateWindowAttributeChange(Display* display, KvXlibXID window, unsigned long mask,
                                           XSetWindowAttributes* native, KvError* err);
/* The Xlib half of a copy: one XCopyArea unless exactly one side lies under a base
 * colormap, in which case the pixels are mapped through a temporary pixmap. serial gets
 * the request number of the copy that reaches the destination's area first. */
void KvXlib_CopyAreaThroughBaseColormaps(Display* display, KvXlibXID source,
                                         KvXlibXID destination, GC gc, int sx, int sy,
                                         unsigned width, unsigned height, int dx, int dy,
                                         unsigned long* serial, KvError* err);
/* Deletes the user colours of a window's translation table and frees both tables; the
 * window is going away, so nothing is exposed. */
void KvXlib_ReleaseWindowColorState(KvXlibXID window, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
