// The pixmap and image layer: plain server pixmaps, or on a display marked for it
// pixmaps in shared memory with an image over their pixels. The records say who owns
// which memory, so that destroying an image never frees pixels it does not own.
#include "Rec/xlib/ScribShm.h"

#include <stdlib.h>
#include <string.h>

#include <X11/Xlibint.h>
#include <X11/extensions/XShm.h>

#include "Rec/xlib/ScribShmAlloc.h"

namespace {

// Per-display state, made on first use by FindDisplay and freed by the hook that runs when the
// display closes. Each pixmap record is linked here from creation until it is freed, so the hook
// can clean up what callers left. shared_usable stays 0, and new pixmaps stay plain, until
// ScribShm_UseSharedMemory succeeds; that call also replaces the ZPixmap default of image_format.
struct DisplayRecord {
  Display* display;
  int shared_usable;
  int image_format;
  ScribShmPixmap* pixmaps;
  DisplayRecord* next;
};
DisplayRecord* gDisplays = nullptr;

int CloseDisplayHook(Display* display, XExtCodes*);

// Returns the one record of the display. With create false an unknown display gives null and err
// is never touched, which is why lookups may pass a null err.
DisplayRecord* FindDisplay(Display* display, bool create, KvError* err) {
  for (DisplayRecord* r = gDisplays; r; r = r->next)
    if (r->display == display) return r;
  if (!create) return nullptr;
  auto* r = static_cast<DisplayRecord*>(Kvmem_alloc(sizeof(DisplayRecord), err));
  if (!r) return nullptr;
  memset(r, 0, sizeof *r);
  r->display = display;
  r->image_format = ZPixmap;
  r->next = gDisplays;
  gDisplays = r;
  // A close hook of our own, so that records of a closed display do not outlive it.
  if (XExtCodes* codes = XAddExtension(display)) XESetCloseDisplay(display, codes->extension, CloseDisplayHook);
  return r;
}

void Link(DisplayRecord* d, ScribShmPixmap* p) {
  p->previous = nullptr;
  p->next = d->pixmaps;
  if (d->pixmaps) d->pixmaps->previous = p;
  d->pixmaps = p;
}

// Works without a display record too: the neighbours are still joined, and only the head update
// needs d. Clearing both links leaves p as a detached record.
void Unlink(ScribShmPixmap* p) {
  DisplayRecord* d = FindDisplay(p->display, false, nullptr);
  if (p->previous) p->previous->next = p->next;
  else if (d && d->pixmaps == p) d->pixmaps = p->next;
  if (p->next) p->next->previous = p->previous;
  p->next = p->previous = nullptr;
}

// The pixels belong to the block from ScribShmAlloc, so the image gives up its pointer before it
// is destroyed. Clearing the field makes a second call harmless, and a plain pixmap returns at
// once.
void DestroySharedImage(ScribShmPixmap* p) {
  if (!p->shared_image) return;
  p->shared_image->data = nullptr;
  XDestroyImage(p->shared_image);
  p->shared_image = nullptr;
}

// Frees client memory only; no XFreePixmap is sent for the pixmaps still listed. Pointers to those
// records that callers kept are invalid afterwards.
int CloseDisplayHook(Display* display, XExtCodes*) {
  for (DisplayRecord** rp = &gDisplays; *rp; rp = &(*rp)->next) {
    DisplayRecord* r = *rp;
    if (r->display != display) continue;
    while (r->pixmaps) {
      ScribShmPixmap* p = r->pixmaps;
      // The head moves on before p is freed, since the next link lives inside p.
      r->pixmaps = p->next;
      DestroySharedImage(p);
      free(p);
    }
    *rp = r->next;
    free(r);
    break;
  }
  // Comes after the loop, so the images over the shared blocks are gone before the allocator drops
  // its state for this display.
  ScribShmAlloc_CloseDisplay(display);
  return 0;
}

// The zeroed record counts as plain: no native pixmap, segment or image. It is not yet in the
// display's list; the caller links it once the pixmap is made.
ScribShmPixmap* NewRecord(Display* display, Drawable drawable, unsigned w, unsigned h, unsigned depth,
                          KvError* err) {
  auto* p = static_cast<ScribShmPixmap*>(Kvmem_alloc(sizeof(ScribShmPixmap), err));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->display = display;
  p->drawable = drawable;
  p->width = w;
  p->height = h;
  p->depth = depth;
  return p;
}

}  // namespace

namespace {

// A shared block for the pixmap and an image over it; false leaves the record plain.
bool MakeShared(DisplayRecord* d, ScribShmPixmap* p) {
  if (!d->shared_usable) return false;
  Display* display = d->display;
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  XShmSegmentInfo probe_info = {};
  // A throwaway image without data, made only to learn the row length Xlib uses, padding included.
  // At 32 bits per pixel a 100x50 image has 400 bytes per line, so the block needs 400 * 50 =
  // 20000 bytes.
  XImage* probe = XShmCreateImage(display, visual, p->depth, d->image_format, nullptr, &probe_info, p->width,
                                  p->height);
  if (!probe) return false;
  size_t size = static_cast<size_t>(probe->bytes_per_line) * probe->height;
  // In XYPixmap format bytes_per_line covers a single plane, and the planes follow one another, so
  // the size is multiplied by the depth.
  if (d->image_format == XYPixmap) size *= p->depth;
  XDestroyImage(probe);
  ScribShmSegment* seg = nullptr;
  char* block = static_cast<char*>(ScribShmAlloc(display, size, &seg));
  if (!block) return false;
  // Pixmap and image are laid over the same block, so a pixel written through shared_image is in
  // the pixmap without a put request.
  p->native = XShmCreatePixmap(display, p->drawable, block, &seg->info, p->width, p->height, p->depth);
  p->shared_image = XShmCreateImage(display, visual, p->depth, d->image_format, block, &seg->info, p->width,
                                    p->height);
  // Half a pair is undone completely: the block goes back last, after both users of it, and native
  // returns to 0 so that the caller can fill it with an ordinary pixmap.
  if (!p->native || !p->shared_image) {
    if (p->native) XFreePixmap(display, p->native);
    if (p->shared_image) DestroySharedImage(p);
    p->native = 0;
    ScribShmFree(display, block);
    return false;
  }
  // Set only after everything succeeded. A non-null segment is what marks a record as shared for
  // ScribShm_FreePixmap and ScribShm_PixmapIsSharedMem.
  p->segment = seg;
  p->shared_address = reinterpret_cast<uintptr_t>(block);
  return true;
}

}  // namespace

ScribShmPixmap* ScribShm_CreatePixmap(Display* display, Drawable drawable, unsigned width,
                                      unsigned height, unsigned depth, KvError* err) {
  DisplayRecord* d = FindDisplay(display, true, err);
  if (!d) return nullptr;
  // X rejects pixmaps with a zero side, so 0 becomes 1; a request for 0x20 yields a 1x20 pixmap,
  // and the record holds the adjusted size.
  ScribShmPixmap* p = NewRecord(display, drawable, width ? width : 1, height ? height : 1, depth, err);
  if (!p) return nullptr;
  if (!MakeShared(d, p)) p->native = XCreatePixmap(display, drawable, p->width, p->height, depth);
  Link(d, p);
  return p;
}

ScribShmPixmap* ScribShm_CreatePixmapFromBitmapData(Display* display, Drawable drawable, char* data,
                                                    unsigned width, unsigned height,
                                                    unsigned long fg, unsigned long bg,
                                                    unsigned depth, KvError* err) {
  DisplayRecord* d = FindDisplay(display, true, err);
  if (!d) return nullptr;
  ScribShmPixmap* p = NewRecord(display, drawable, width, height, depth, err);
  if (!p) return nullptr;
  if (width && height && MakeShared(d, p)) {
    // Wraps the caller's bits as a one-plane image without copying. Rows are padded to 8 bits and
    // the 0 lets Xlib work out their length: a width of 10 takes 2 bytes per row.
    XImage* bits = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 1, XYPixmap, 0, data,
                                width, height, 8, 0);
    if (bits) {
      // Bitmap data has its leftmost pixel in the lowest bit, whatever order the display uses. A
      // first byte of 0x01 thus sets only x = 0 to fg and the next seven pixels to bg.
      bits->byte_order = bits->bitmap_bit_order = LSBFirst;
      for (unsigned x = 0; x < width; ++x)
        for (unsigned y = 0; y < height; ++y)
          XPutPixel(p->shared_image, static_cast<int>(x), static_cast<int>(y),
                    XGetPixel(bits, static_cast<int>(x), static_cast<int>(y)) ? fg : bg);
      // The data is the caller's; XDestroyImage would free it if the pointer were still there.
      bits->data = nullptr;
      XDestroyImage(bits);
    }
  } else {
    p->native = XCreatePixmapFromBitmapData(display, drawable, data, width, height, fg, bg, depth);
  }
  Link(d, p);
  return p;
}

// Frees the server pixmap and all client state; p is invalid afterwards. A null display falls back
// to the one the pixmap was created on. Only shared pixmaps pay for the round trip of XSync.
void ScribShm_FreePixmap(Display* display, ScribShmPixmap* p) {
  if (!p) return;
  Display* d = display ? display : p->display;
  if (p->native) XFreePixmap(d, p->native);
  if (p->segment) {
    // The server lets go of the memory only once it has freed the pixmap.
    XSync(d, False);
    ScribShmFree(p->display, reinterpret_cast<void*>(p->shared_address));
  }
  DestroySharedImage(p);
  Unlink(p);
  free(p);
}

// The server pixmap lives on, but its ID is lost with the record, so a caller that still needs it
// must fetch it with ScribShm_GetXlibPixmap first.
void ScribShm_FreeOnlyClientMemoryOfPixmapButKeepServerObject(Display* display, ScribShmPixmap* p) {
  if (!p) return;
  DestroySharedImage(p);
  Unlink(p);
  free(p);
}

void ScribShm_ClearPixmap(Display* display, ScribShmPixmap* p) {
  if (!p) return;
  XGCValues v;
  v.foreground = 0;
  v.fill_style = FillSolid;
  // The GC is made on the pixmap itself because a GC can only draw on drawables of the same depth
  // and screen.
  GC gc = XCreateGC(display, p->native, GCForeground | GCFillStyle, &v);
  XFillRectangle(display, p->native, gc, 0, 0, p->width, p->height);
  XFreeGC(display, gc);
}

Pixmap ScribShm_GetXlibPixmap(const ScribShmPixmap* p) { return p ? p->native : 0; }
int ScribShm_PixmapIsSharedMem(const ScribShmPixmap* p) { return p && p->segment ? 1 : 0; }

// With owns nonzero, ScribShm_DestroyImage frees data through XDestroyImage, so it must come from
// malloc. With 0 the caller keeps it and must leave it valid as long as the image is used.
ScribShmImage* ScribShm_CreateImage(Display* display, Visual* visual, unsigned depth, int format,
                                    int offset, char* data, int owns, unsigned width, unsigned height,
                                    int pad, int bpl, KvError* err) {
  auto* r = static_cast<ScribShmImage*>(Kvmem_alloc(sizeof(ScribShmImage), err));
  if (!r) return nullptr;
  r->display = display;
  r->image = XCreateImage(display, visual, depth, format, offset, data, width, height, pad, bpl);
  r->owns_data = owns;
  r->shares_data_with = nullptr;
  return r;
}

// Takes over x in every case: it is destroyed if no record can be allocated. The pixels were
// allocated by Xlib for this image, hence owns_data is 1.
static ScribShmImage* WrapGotImage(Display* display, XImage* x, KvError* err) {
  if (!x) return nullptr;
  auto* r = static_cast<ScribShmImage*>(Kvmem_alloc(sizeof(ScribShmImage), err));
  if (!r) {
    XDestroyImage(x);
    return nullptr;
  }
  r->display = display;
  r->image = x;
  r->owns_data = 1;
  r->shares_data_with = nullptr;
  return r;
}

ScribShmImage* ScribShm_GetImage(Display* display, Drawable drawable, int x, int y, unsigned w,
                                 unsigned h, unsigned long planes, int format, KvError* err) {
  return WrapGotImage(display, XGetImage(display, drawable, x, y, w, h, planes, format), err);
}

ScribShmImage* ScribShm_GetImageFromPixmap(Display* display, ScribShmPixmap* p, int x, int y,
                                           unsigned w, unsigned h, unsigned long planes, int format,
                                           KvError* err) {
  if (!p) return nullptr;
  return ScribShm_GetImage(display, p->native, x, y, w, h, planes, format, err);
}

void ScribShm_PutImage(Display* display, Drawable drawable, GC gc, ScribShmImage* img, int sx, int sy,
                       int dx, int dy, unsigned w, unsigned h) {
  if (img && img->image) XPutImage(display, drawable, gc, img->image, sx, sy, dx, dy, w, h);
}

void ScribShm_PutImageToPixmap(Display* display, ScribShmPixmap* p, GC gc, ScribShmImage* img, int sx,
                               int sy, int dx, int dy, unsigned w, unsigned h) {
  if (p) ScribShm_PutImage(display, p->native, gc, img, sx, sy, dx, dy, w, h);
}

void ScribShm_DestroyImage(ScribShmImage* img) {
  if (!img) return;
  if (img->image) {
    // Detaching borrowed pixels first limits XDestroyImage to the image structure.
    if (!img->owns_data) img->image->data = nullptr;
    XDestroyImage(img->image);
  }
  free(img);
}

XImage* ScribShm_GetXlibImage(const ScribShmImage* img) { return img ? img->image : nullptr; }
int ScribShm_ImageOwnsData(const ScribShmImage* img) { return img ? img->owns_data : 0; }
int ScribShm_ImageSharesDataWithPixmap(const ScribShmImage* img) {
  return img && img->shares_data_with ? 1 : 0;
}

// Bytes of pixel data including row padding, 0 without an image. The factors are widened before
// multiplying, so the product is formed in 64 bits. For example, 1600 bytes per line and 300 rows
// give 480000.
uint64_t ScribShm_ComputeImageSize(const ScribShmImage* img) {
  if (!img || !img->image) return 0;
  uint64_t n = static_cast<uint64_t>(img->image->bytes_per_line) * static_cast<uint64_t>(img->image->height);
  if (img->image->format == XYPixmap) n *= static_cast<uint64_t>(img->image->depth);
  return n;
}

// Marks the display so that later pixmaps try shared memory; existing ones stay as they are.
// Returns 1 on success, and 0 with the mark unchanged otherwise.
int ScribShm_UseSharedMemory(Display* display, KvError* err) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // The extension can be present without shared pixmaps, so both answers are needed.
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps) || !pixmaps) return 0;
  DisplayRecord* d = FindDisplay(display, true, err);
  if (!d) return 0;
  d->shared_usable = 1;
  // Shared pixmaps exist only in the one format the server names, and MakeShared must lay out its
  // images to match.
  d->image_format = XShmPixmapFormat(display);
  return 1;
}

// Creates the display record for the sake of its close hook, so the shared memory allocator is
// told of the close even if no pixmap is ever made. An error is dropped, as there is no way to
// return it.
void ScribShm_WatchDisplay(Display* display) {
  KvError err = nullptr;
  FindDisplay(display, true, &err);
  KvError_Release(&err);
}

// Counts plain and shared records alike. A display without a record gives 0 and does not get one
// by being asked.
int ScribShm_CountPixmaps(Display* display) {
  DisplayRecord* d = FindDisplay(display, false, nullptr);
  int n = 0;
  for (ScribShmPixmap* p = d ? d->pixmaps : nullptr; p; p = p->next) ++n;
  return n;
}
