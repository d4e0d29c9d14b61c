/* Pixmaps and images of the real server behind one record type: a pixmap may live in
 * shared memory (MIT-SHM) without its users changing, with an image over the same memory
 * that shows its pixels directly. Only a display marked with ScribShm_UseSharedMemory
 * gets shared pixmaps; every other display, the proxy's among them, gets plain ones.
 * A shared block that cannot be had falls back to a plain pixmap without a message.
 */
#ifndef KREL_REC_XLIB_SCRIBSHM_H
#define KREL_REC_XLIB_SCRIBSHM_H

#include <stdint.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ScribShmPixmap_struct {
  Display* display;
  Pixmap native;
  XImage* shared_image;
  void* segment;
  uintptr_t shared_address;
  Drawable drawable;
  uint32_t width, height, depth;
  struct ScribShmPixmap_struct *next, *previous;
} ScribShmPixmap;

typedef struct ScribShmImage_struct {
  Display* display;
  XImage* image;
  int32_t owns_data;
  ScribShmPixmap* shares_data_with;
} ScribShmImage;

ScribShmPixmap* ScribShm_CreatePixmap(Display* display, Drawable drawable, unsigned width,
                                      unsigned height, unsigned depth, KvError* err);
ScribShmPixmap* ScribShm_CreatePixmapFromBitmapData(Display* display, Drawable drawable,
                                                    char* data, unsigned width, unsigned height,
                                                    unsigned long foreground,
                                                    unsigned long background, unsigned depth,
                                                    KvError* err);
void ScribShm_FreePixmap(Display* display, ScribShmPixmap* pixmap);
void ScribShm_FreeOnlyClientMemoryOfPixmapButKeepServerObject(Display* display,
                                                              ScribShmPixmap* pixmap);
void ScribShm_ClearPixmap(Display* display, ScribShmPixmap* pixmap);
Pixmap ScribShm_GetXlibPixmap(const ScribShmPixmap* pixmap);
int ScribShm_PixmapIsSharedMem(const ScribShmPixmap* pixmap);

ScribShmImage* ScribShm_CreateImage(Display* display, Visual* visual, unsigned depth, int format,
                                    int offset, char* data, int owns_data, unsigned width,
                                    unsigned height, int bitmap_pad, int bytes_per_line,
                                    KvError* err);
ScribShmImage* ScribShm_GetImage(Display* display, Drawable drawable, int x, int y,
                                 unsigned width, unsigned height, unsigned long plane_mask,
                                 int format, KvError* err);
ScribShmImage* ScribShm_GetImageFromPixmap(Display* display, ScribShmPixmap* pixmap, int x, int y,
                                           unsigned width, unsigned height,
                                           unsigned long plane_mask, int format, KvError* err);
void ScribShm_PutImage(Display* display, Drawable drawable, GC gc, ScribShmImage* image, int sx,
                       int sy, int dx, int dy, unsigned width, unsigned height);
void ScribShm_PutImageToPixmap(Display* display, ScribShmPixmap* pixmap, GC gc,
                               ScribShmImage* image, int sx, int sy, int dx, int dy,
                               unsigned width, unsigned height);
void ScribShm_DestroyImage(ScribShmImage* image);
XImage* ScribShm_GetXlibImage(const ScribShmImage* image);
int ScribShm_ImageOwnsData(const ScribShmImage* image);
int ScribShm_ImageSharesDataWithPixmap(const ScribShmImage* image);
uint64_t ScribShm_ComputeImageSize(const ScribShmImage* image);
/* Pixmap records the layer holds for this display (for tests and leak checks). */
int ScribShm_CountPixmaps(Display* display);
/* Marks the display for shared pixmaps when its server offers MIT-SHM with pixmaps;
 * 1 when marked, else 0 and nothing changes. */
int ScribShm_UseSharedMemory(Display* display, KvError* err);
/* Makes sure the display's close hook runs, which forgets its records and its heap. */
void ScribShm_WatchDisplay(Display* display);

#ifdef __cplusplus
}
#endif

#endif
