/*
 * Holds the shapes of replayed cursors in three ways. A hard cursor hands its bitmaps to the X
 * server and keeps only the resulting cursor; an emulated cursor keeps its own pixmaps, colours
 * and ARGB pixels, and derives a mask bitmap from the alpha values; an external cursor keeps the
 * same data without a derived mask and gives it out through getters. The last two share the
 * helpers that detach a cursor from the recorded pixmaps. ARGB pixels always arrive as a malloc'ed
 * array that the cursor takes over and releases with free, and a shape kind of 0 or 1 records
 * whether the pixmap or the ARGB setter ran last.
 */
#include "Play/xobjects/KvPlayCursor.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "base/KvXUtils.h"

namespace kestrel {

// Wraps a record in a new pixmap object without adding a reference, so the caller passes on one it
// holds. The null and ParentRelative values name no real pixmap and give a null result.
Ptr<KvPlayXID_Pixmap> KvPlayCursor_PixmapOfRecord(KvPlayCMapDepPixmap_Rec_struct* record,
                                                  uint32_t screen_window, KvError* err) {
  if (!record || record == KvPlayCMapDepPixmap_ParentRelative) return nullptr;
  Ptr<KvPlayXID_Pixmap> own = new KvPlayXID_Pixmap();
  own->fRecord = record;
  // The record already has its contents; with the flag set, the next image put on it would be
  // deferred as a first image.
  own->fWaitingForFirstImage = 0;
  own->fXID = KvPlayCMapDepPixmap_GetOrigXlibPixmap(record);
  own->fScreenWindow = screen_window;
  own->fWidth = KvPlayCMapDepPixmap_GetWidth(record);
  own->fHeight = KvPlayCMapDepPixmap_GetHeight(record);
  return own;
}

// Gives the cursor a pixmap object of its own over the same record, so it does not depend on the
// recorded object staying alive. A null, destroyed or recordless pixmap yields null, which the
// cursors treat as having no such bitmap.
Ptr<KvPlayXID_Pixmap> KvPlayCursor_KeepPixmap(const Ptr<KvPlayXID_Pixmap>& recorded,
                                              KvError* err) {
  if (!recorded || recorded->fDestroyed) return nullptr;
  // Being used by a cursor counts as a use of the pixmap, whose first image may still be deferred,
  // so this comes before its record is read.
  recorded->IndicateUse(err);
  KvPlayCMapDepPixmap_Rec_struct* record = recorded->fRecord;
  if (!record) return nullptr;
  // KvPlayCursor_PixmapOfRecord adds no reference, so the one for the new object is taken here.
  KvPlayCMapDepPixmap_Ref(record);
  Ptr<KvPlayXID_Pixmap> own = KvPlayCursor_PixmapOfRecord(record, recorded->fScreenWindow, err);
  // The recorded size is what the recording drew with; the pooled one may be rounded.
  own->fL3ID = recorded->fL3ID;
  own->fWidth = recorded->fWidth;
  own->fHeight = recorded->fHeight;
  return own;
}

namespace {

// The data of a pixmap cursor that draws later: its own pixmaps, colours and hotspot.
void KeepPixmapCursorData(KvPlayXID_Cursor* cursor, const Ptr<KvPlayXID_Pixmap>& source,
                          const Ptr<KvPlayXID_Pixmap>& mask, const XColor* fg, const XColor* bg,
                          unsigned xhot, unsigned yhot, Ptr<KvPlayXID_Pixmap>* own_source,
                          Ptr<KvPlayXID_Pixmap>* own_mask, XColor* own_fg, XColor* own_bg,
                          KvError* err) {
  *own_source = KvPlayCursor_KeepPixmap(source, err);
  *own_mask = KvPlayCursor_KeepPixmap(mask, err);
  *own_fg = *fg;
  *own_bg = *bg;
  cursor->fXHot = int32_t(xhot);
  cursor->fYHot = int32_t(yhot);
}

}  // namespace

// Sets a 1 by 1 image whose only pixel is 0 and so has alpha 0: an invisible cursor. The pixel is
// allocated rather than local because SetARGBCursorData takes it over and frees it. If the
// allocation fails, the cursor stays as it was.
void KvPlayXID_Cursor::InitARGBCursorData(KvError* err) {
  auto* pixel = static_cast<unsigned*>(Kvmem_alloc(sizeof(unsigned), err));
  if (!pixel) return;
  *pixel = 0;
  SetARGBCursorData(nullptr, 1, 1, 0, 0, pixel, err);
}

// ---------------------------------------------------------------- hard cursors

KvPlayXID_HardCursor::~KvPlayXID_HardCursor() {
  // A destructor has no caller to report to, so errors are gathered in a local KvError and
  // released.
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_HardCursor::SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source,
                                               const Ptr<KvPlayXID_Pixmap>& mask,
                                               const XColor* fg, const XColor* bg, unsigned xhot,
                                               unsigned yhot, KvError* err) {
  // The server copies the bitmaps into the cursor: nothing of them needs keeping.
  if (source) source->IndicateUse(err);
  if (mask) mask->IndicateUse(err);
  // Xlib takes the colours through non-const pointers, so it gets copies.
  XColor f = *fg, b = *bg;
  fXID = XCreatePixmapCursor(KvPlayDisplay, source ? source->GetXlibPixmap() : None,
                             mask ? mask->GetXlibPixmap() : None, &f, &b, xhot, yhot);
  fXHot = int32_t(xhot);
  fYHot = int32_t(yhot);
}

void KvPlayXID_HardCursor::SetPixmapCursorColors(const XColor* fg, const XColor* bg,
                                                 KvError* err) {
  // Before the first SetPixmapCursorData there is no X cursor to recolour.
  if (fXID == None) return;
  XColor f = *fg, b = *bg;
  XRecolorCursor(KvPlayDisplay, fXID, &f, &b);
}

void KvPlayXID_HardCursor::SetARGBCursorData(const Ptr<KvPlayXID_Window>&, unsigned, unsigned,
                                             unsigned, unsigned, unsigned* pixels, KvError*) {
  // A core X cursor has just two colours, so the image is not used; it still has to be freed
  // because the caller has given it away.
  free(pixels);
}

// ---------------------------------------------------------------- emulated cursors

KvPlayXID_EmulatedCursor::KvPlayXID_EmulatedCursor(KvPlayXID_Type type) : KvPlayXID_Cursor(type) {
  // Gives both colours a defined value before any setter has run.
  KvUtils_InitXColor(&fForeground);
  KvUtils_InitXColor(&fBackground);
}

KvPlayXID_EmulatedCursor::~KvPlayXID_EmulatedCursor() { free(fARGBPixels); }

void KvPlayXID_EmulatedCursor::SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source,
                                                   const Ptr<KvPlayXID_Pixmap>& mask,
                                                   const XColor* fg, const XColor* bg,
                                                   unsigned xhot, unsigned yhot, KvError* err) {
  fShapeKind = 0;
  KeepPixmapCursorData(this, source, mask, fg, bg, xhot, yhot, &fSource, &fMask, &fForeground,
                       &fBackground, err);
  // Without a mask the whole source shows, as with X's own cursors.
  const Ptr<KvPlayXID_Pixmap>& shape = fMask ? fMask : fSource;
  // Reading fRecord needs no further check, because KvPlayCursor_KeepPixmap returns null instead
  // of a pixmap without a record. With neither mask nor source the size is 0 by 0.
  fWidth = shape ? KvPlayCMapDepPixmap_GetWidth(shape->fRecord) : 0;
  fHeight = shape ? KvPlayCMapDepPixmap_GetHeight(shape->fRecord) : 0;
}

void KvPlayXID_EmulatedCursor::SetPixmapCursorColors(const XColor* fg, const XColor* bg,
                                                     KvError* err) {
  fForeground = *fg;
  fBackground = *bg;
}

void KvPlayXID_EmulatedCursor::SetARGBCursorData_Internal(
    const Ptr<KvPlayXID_Window>& window, unsigned width, unsigned height, unsigned xhot,
    unsigned yhot, unsigned* pixels, KvPlayCMapDepPixmap_Rec_struct** old_mask,
    bool* mask_changed, KvError* err) {
  *old_mask = nullptr;
  *mask_changed = false;
  fShapeKind = 1;
  // The size is compared first, so memcmp stays within the old array. This must happen before the
  // old pixels are freed on the next line.
  const bool same = fARGBPixels && unsigned(fWidth) == width && unsigned(fHeight) == height &&
                    memcmp(fARGBPixels, pixels, size_t(width) * height * 4) == 0;
  free(fARGBPixels);
  fARGBPixels = pixels;
  fXHot = int32_t(xhot);
  fYHot = int32_t(yhot);
  fWidth = int32_t(width);
  fHeight = int32_t(height);
  // Same pixels with a mask in place: no new bitmap is made, and *mask_changed stays false.
  if (same && fMask) return;
  // Without a window there is nothing to create a bitmap on. The mask is dropped, so a later call
  // that has a window builds one even if the pixels are the same.
  if (!window) {
    fMask = nullptr;
    return;
  }

  // Rows are padded to whole bytes: a width of 17 gives (17 + 7) / 8 = 3 bytes.
  const unsigned row_bytes = (width + 7) / 8;
  std::vector<char> bits(size_t(row_bytes) * height, 0);
  // Any alpha above zero makes the pixel part of the mask, even 1 out of 255. Bitmap data puts the
  // leftmost pixel in the lowest bit, so x = 10 sets bit 2 of byte 1, the value 4.
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      if (pixels[size_t(y) * width + x] >> 24)
        bits[size_t(y) * row_bytes + x / 8] |= char(1 << (x % 8));
  KvPlayCMapDepPixmap_Rec_struct* record = KvPlayCMapDepPixmap_XCreateBitmapFromData(
      window->fXID, window->fLogicalScreen, bits.data(), int(width), int(height), err);
  if (!fMask) {
    fMask = KvPlayCursor_PixmapOfRecord(record, window->fScreenWindow, err);
  } else {
    *old_mask = fMask->fRecord;
    // The mask object is kept and only its record replaced, so whoever holds the object sees the
    // new mask. The old record goes to the caller through old_mask, which must release it.
    fMask->fRecord = record;
    // The X id and the sizes have to change together with the record they describe.
    fMask->fXID = KvPlayCMapDepPixmap_GetOrigXlibPixmap(record);
    fMask->fScreenWindow = window->fScreenWindow;
    fMask->fWidth = int32_t(width);
    fMask->fHeight = int32_t(height);
  }
  *mask_changed = true;
}

KvPlayXID_SoftCursor::~KvPlayXID_SoftCursor() {
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_SoftCursor::SetARGBCursorData(const Ptr<KvPlayXID_Window>& window, unsigned width,
                                             unsigned height, unsigned xhot, unsigned yhot,
                                             unsigned* pixels, KvError* err) {
  KvPlayCMapDepPixmap_Rec_struct* old_mask = nullptr;
  bool changed = false;
  SetARGBCursorData_Internal(window, width, height, xhot, yhot, pixels, &old_mask, &changed, err);
  // The replaced mask record is given up only now, when fMask already points at the new one.
  KvPlayCMapDepPixmap_Unref(old_mask, err);
}

// ---------------------------------------------------------------- external cursors

KvPlayXID_ExternalCursor::KvPlayXID_ExternalCursor() : KvPlayXID_Cursor(KvPlayXID_Type_ExternalCursor) {
  KvUtils_InitXColor(&fForeground);
  KvUtils_InitXColor(&fBackground);
}

KvPlayXID_ExternalCursor::~KvPlayXID_ExternalCursor() {
  // Destroy is called here, not left to the base class, because virtual calls made from a base
  // destructor no longer reach this class's DestroyInternal.
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
  free(fARGBPixels);  // a forked child that never destroyed still owns its copy
}

void KvPlayXID_ExternalCursor::DestroyInternal(KvError*) {
  free(fARGBPixels);
  // Cleared because the destructor frees the same pointer again after Destroy.
  fARGBPixels = nullptr;
}

void KvPlayXID_ExternalCursor::SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source,
                                                   const Ptr<KvPlayXID_Pixmap>& mask,
                                                   const XColor* fg, const XColor* bg,
                                                   unsigned xhot, unsigned yhot, KvError* err) {
  fShapeKind = 0;
  KeepPixmapCursorData(this, source, mask, fg, bg, xhot, yhot, &fSource, &fMask, &fForeground,
                       &fBackground, err);
  // Source and mask sizes are kept apart, since either bitmap may be absent; an absent one counts
  // as 0 by 0.
  fSourceWidth = fSource ? KvPlayCMapDepPixmap_GetWidth(fSource->fRecord) : 0;
  fSourceHeight = fSource ? KvPlayCMapDepPixmap_GetHeight(fSource->fRecord) : 0;
  fMaskWidth = fMask ? KvPlayCMapDepPixmap_GetWidth(fMask->fRecord) : 0;
  fMaskHeight = fMask ? KvPlayCMapDepPixmap_GetHeight(fMask->fRecord) : 0;
}

void KvPlayXID_ExternalCursor::SetPixmapCursorColors(const XColor* fg, const XColor* bg,
                                                     KvError*) {
  fForeground = *fg;
  fBackground = *bg;
}

void KvPlayXID_ExternalCursor::SetARGBCursorData(const Ptr<KvPlayXID_Window>&, unsigned width,
                                                 unsigned height, unsigned xhot, unsigned yhot,
                                                 unsigned* pixels, KvError*) {
  fShapeKind = 1;
  // The old array goes before the new one is stored, so callers must not pass in the array the
  // cursor already holds.
  free(fARGBPixels);
  fARGBPixels = pixels;
  fXHot = int32_t(xhot);
  fYHot = int32_t(yhot);
  fARGBWidth = width;
  fARGBHeight = height;
}

// The pixels are lent, not copied: the pointer is good until the next SetARGBCursorData or the
// destruction of the cursor. It is null while no ARGB image is set.
void KvPlayXID_ExternalCursor::GetARGBShape(unsigned* width, unsigned* height, unsigned* xhot,
                                            unsigned* yhot, const unsigned** pixels) const {
  *width = fARGBWidth;
  *height = fARGBHeight;
  *xhot = unsigned(fXHot);
  *yhot = unsigned(fYHot);
  *pixels = fARGBPixels;
}

void KvPlayXID_ExternalCursor::GetPixmapShape(Ptr<KvPlayXID_Pixmap>* source, int* source_width,
                                              int* source_height, Ptr<KvPlayXID_Pixmap>* mask,
                                              int* mask_width, int* mask_height, XColor* fg,
                                              XColor* bg, unsigned* xhot, unsigned* yhot,
                                              KvError*) const {
  *source = fSource;
  *source_width = fSourceWidth;
  *source_height = fSourceHeight;
  *mask = fMask;
  *mask_width = fMaskWidth;
  *mask_height = fMaskHeight;
  *fg = fForeground;
  *bg = fBackground;
  *xhot = unsigned(fXHot);
  *yhot = unsigned(fYHot);
}

// Looks up the screen window of the screen the cursor is on and reads its hidden flag. When there
// is no such window, the cursor counts as visible.
bool KvPlayXID_ExternalCursor::GetXFixesCursorVisible(KvError* err) const {
  uint32_t screen_window = KvPlayXID_GetScreenWindowOfScreenNum(KvPlayCtrl_GetCursorScreenNum(), err);
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(screen_window);
  return !w || !w->fXFixesHidden;
}

}  // namespace kestrel
