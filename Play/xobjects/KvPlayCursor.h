// The cursor objects of the replayed-object table. The current cursor manager makes
// them (KSPlayCursorManager.h) and gives them their data: a pixmap cursor (source and
// mask bitmaps, two colours, a hotspot) or an ARGB image. Each kind matches one
// manager: hard cursors are real X cursors, emulated ones (soft and shape) are drawn
// by the player, external ones only keep their shape for a caller that draws it.
//
// Clients may free the pixmaps of a pixmap cursor right after creating it, and the
// recording then frees them too, handing their pooled X pixmaps to the next pixmap of
// that size. So a cursor that draws from its bitmaps later never keeps the recorded
// pixmap objects: it keeps pixmap objects of its own that hold their own references
// to the two colormap-dependent records (KvPlayCursor_KeepPixmap).
//
// ARGB pixels are 32-bit values, alpha in bits 24..31, red 16..23, green 8..15, blue
// 0..7, row after row. SetARGBCursorData takes ownership of the array (freed with free).
// Player's main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "Play/xobjects/KvPlayXID.h"
#include "objects/KSWeakPtr.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

class KvPlayXID_Cursor : public KvPlayXID_Object {
 public:
  explicit KvPlayXID_Cursor(KvPlayXID_Type type) : KvPlayXID_Object(type) {}

  virtual void SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source,
                                   const Ptr<KvPlayXID_Pixmap>& mask, const XColor* fg,
                                   const XColor* bg, unsigned xhot, unsigned yhot,
                                   KvError* err) = 0;
  virtual void SetPixmapCursorColors(const XColor* fg, const XColor* bg, KvError* err) = 0;
  // window: the screen window the image is for (null before the first real image).
  virtual void SetARGBCursorData(const Ptr<KvPlayXID_Window>& window, unsigned width,
                                 unsigned height, unsigned xhot, unsigned yhot, unsigned* pixels,
                                 KvError* err) = 0;
  // A fully transparent 1 x 1 image until the real one arrives with its window. When
  // the pixel cannot be allocated the error stays in err and the cursor has no image.
  virtual void InitARGBCursorData(KvError* err);

  int32_t fXHot = 0;
  int32_t fYHot = 0;
};

// A real X cursor: its X cursor is the object's live X id. It shows pixmap cursors only.
class KvPlayXID_HardCursor : public KvPlayXID_Cursor {
 public:
  KvPlayXID_HardCursor() : KvPlayXID_Cursor(KvPlayXID_Type_Cursor) {}
  ~KvPlayXID_HardCursor() override;

  void SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source, const Ptr<KvPlayXID_Pixmap>& mask,
                           const XColor* fg, const XColor* bg, unsigned xhot, unsigned yhot,
                           KvError* err) override;
  void SetPixmapCursorColors(const XColor* fg, const XColor* bg, KvError* err) override;
  // Frees the pixels and changes nothing.
  void SetARGBCursorData(const Ptr<KvPlayXID_Window>& window, unsigned width, unsigned height,
                         unsigned xhot, unsigned yhot, unsigned* pixels, KvError* err) override;
};

// The shared part of the soft and shape cursors.
class KvPlayXID_EmulatedCursor : public KvPlayXID_Cursor {
 public:
  explicit KvPlayXID_EmulatedCursor(KvPlayXID_Type type);
  ~KvPlayXID_EmulatedCursor() override;

  // Width and height become the mask's requested size (the source's without a mask).
  void SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source, const Ptr<KvPlayXID_Pixmap>& mask,
                           const XColor* fg, const XColor* bg, unsigned xhot, unsigned yhot,
                           KvError* err) override;
  // The colours take effect at the next draw.
  void SetPixmapCursorColors(const XColor* fg, const XColor* bg, KvError* err) override;
  // Stores the image and, with a window, builds the one-bit mask of its non-transparent
  // pixels. An image equal to the stored one (same size and bytes) keeps its mask:
  // *mask_changed is then false. When a mask object existed, its previous record is
  // handed back in *old_mask for the caller to release (after it no longer needs it).
  void SetARGBCursorData_Internal(const Ptr<KvPlayXID_Window>& window, unsigned width,
                                  unsigned height, unsigned xhot, unsigned yhot, unsigned* pixels,
                                  KvPlayCMapDepPixmap_Rec_struct** old_mask, bool* mask_changed,
                                  KvError* err);
  void ComputePosOfUpperLeftCorner(int x, int y, int& left, int& top) const {
    left = x - fXHot;
    top = y - fYHot;
  }

  int32_t fShapeKind = 0;  // 0 pixmap cursor, 1 ARGB cursor
  Ptr<KvPlayXID_Pixmap> fMask;    // the cursor's own; for ARGB the alpha mask made here
  Ptr<KvPlayXID_Pixmap> fSource;  // the cursor's own; pixmap cursors only
  XColor fForeground;
  XColor fBackground;
  unsigned* fARGBPixels = nullptr;  // owned
  int32_t fWidth = 0;
  int32_t fHeight = 0;
};

class KvPlayXID_SoftCursor : public KvPlayXID_EmulatedCursor {
 public:
  KvPlayXID_SoftCursor() : KvPlayXID_EmulatedCursor(KvPlayXID_Type_SoftCursor) {}
  ~KvPlayXID_SoftCursor() override;

  void SetARGBCursorData(const Ptr<KvPlayXID_Window>& window, unsigned width, unsigned height,
                         unsigned xhot, unsigned yhot, unsigned* pixels, KvError* err) override;
};

// Shown as a small shaped child window of a screen window whose background pixmap holds
// the image (KSPlayCursorManagerShape.cpp).
class KvPlayXID_ShapeCursor : public KvPlayXID_EmulatedCursor {
 public:
  KvPlayXID_ShapeCursor() : KvPlayXID_EmulatedCursor(KvPlayXID_Type_ShapeCursor) {}
  ~KvPlayXID_ShapeCursor() override;

  // Destroys the cursor window.
  void DestroyInternal(KvError* err) override;
  // Makes the cursor window in the screen window of the source pixmap, shaped to the mask.
  void SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source, const Ptr<KvPlayXID_Pixmap>& mask,
                           const XColor* fg, const XColor* bg, unsigned xhot, unsigned yhot,
                           KvError* err) override;
  // Makes (or moves, resizes, reshapes) the cursor window in the image's window.
  void SetARGBCursorData(const Ptr<KvPlayXID_Window>& window, unsigned width, unsigned height,
                         unsigned xhot, unsigned yhot, unsigned* pixels, KvError* err) override;

  // Destroys the cursor window while its parent lives, and forgets it.
  void DestroyCursorWindow();

  Window fCursorWindow = None;
  PixmapPool::RecPtr fImagePixmap;
  // The replayed window the cursor window is a child of. The cursor window goes with it
  // when that window is destroyed first, so it is destroyed here only while it lives.
  KSWeakPtr<KvPlayXID_Window> fCursorWindowIn;
};

// Keeps shape, colours and position for a caller that draws the cursor itself.
class KvPlayXID_ExternalCursor : public KvPlayXID_Cursor {
 public:
  KvPlayXID_ExternalCursor();
  ~KvPlayXID_ExternalCursor() override;

  // Frees the pixel array.
  void DestroyInternal(KvError* err) override;
  void SetPixmapCursorData(const Ptr<KvPlayXID_Pixmap>& source, const Ptr<KvPlayXID_Pixmap>& mask,
                           const XColor* fg, const XColor* bg, unsigned xhot, unsigned yhot,
                           KvError* err) override;
  void SetPixmapCursorColors(const XColor* fg, const XColor* bg, KvError* err) override;
  // The window is not used.
  void SetARGBCursorData(const Ptr<KvPlayXID_Window>& window, unsigned width, unsigned height,
                         unsigned xhot, unsigned yhot, unsigned* pixels, KvError* err) override;

  int GetShapeType(KvError* err) const { return fShapeKind; }
  // The array stays owned by the cursor.
  void GetARGBShape(unsigned* width, unsigned* height, unsigned* xhot, unsigned* yhot,
                    const unsigned** pixels) const;
  // The pixmaps are the cursor's own: they stay valid when the recording frees its own.
  void GetPixmapShape(Ptr<KvPlayXID_Pixmap>* source, int* source_width, int* source_height,
                      Ptr<KvPlayXID_Pixmap>* mask, int* mask_width, int* mask_height, XColor* fg,
                      XColor* bg, unsigned* xhot, unsigned* yhot, KvError* err) const;
  // False while the recording hides the cursor over the screen window that holds the
  // pointer; true when there is no such screen window.
  bool GetXFixesCursorVisible(KvError* err) const;

  int32_t fShapeKind = 0;  // 0 pixmap cursor, 1 ARGB cursor
  Ptr<KvPlayXID_Pixmap> fSource;
  Ptr<KvPlayXID_Pixmap> fMask;
  XColor fForeground;
  XColor fBackground;
  int32_t fMaskWidth = 0, fMaskHeight = 0;
  int32_t fSourceWidth = 0, fSourceHeight = 0;
  unsigned* fARGBPixels = nullptr;  // owned
  unsigned fARGBWidth = 0, fARGBHeight = 0;
};

// A pixmap object of the cursor's own (not in the table) that holds a reference of its
// own to the recorded pixmap's colormap-dependent record and copies its screen window
// and size; null for a null pixmap or one without a record. A deferred first image of
// the recorded pixmap is put first: making a cursor is a use.
Ptr<KvPlayXID_Pixmap> KvPlayCursor_KeepPixmap(const Ptr<KvPlayXID_Pixmap>& recorded, KvError* err);
// A pixmap object of the cursor's own that takes over one reference to the record.
Ptr<KvPlayXID_Pixmap> KvPlayCursor_PixmapOfRecord(KvPlayCMapDepPixmap_Rec_struct* record,
                                                  uint32_t screen_window, KvError* err);

}  // namespace kestrel
