// A prepared string: a text rendered once from the glyph atlases of a pooled font into
// a depth-1 pixmap on one screen (1 where a glyph has ink), with the text's metrics.
// Drawing code uses the pixmap as a stencil to draw plain or image text with any GC, so
// a text is never rendered per drawable or per colormap variant.
//
// Made on the thread that owns the font's pool (the feeder's or the player's) and not
// changed afterwards, so the player's thread may read and release it. Holding it keeps
// its font, the font's pool and its pixmap; the last release returns the pixmap to the
// pixmap pool of the font's pool.
#pragma once

#include <X11/Xlib.h>

#include "Play/xobjects/KSPlayFontStructPool.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

class KSPlayPreparedString : public KSObject {
 public:
  KSPlayPreparedString() : KSObject(kWeakPtrsNotAllowed) {}
  ~KSPlayPreparedString() override;

  bool Is8Bit() const { return fText != nullptr; }
  bool Is16Bit() const { return fText16 != nullptr; }
  bool HasFontStruct_Pooled() const { return !fFont.IsNull(); }
  const char* GetString() const { return fText; }
  const XChar2b* GetString16() const { return fText16; }
  int GetLength() const { return fLength; }

  // The pixmap's X id (None for none) and the text origin and size inside it; drawn at
  // (x, y) the pixmap's top-left corner lands on (x - origin x, y - origin y). The
  // pixmap may be larger than width x height.
  void GetRenderedString(unsigned long* pixmap, int* origin_x, int* origin_y, int* width,
                         int* height, KvError* err) const;
  // The font's direction, ascent and descent and the metrics of the glyphs drawn; false
  // without a font (nothing written).
  bool GetTextExtents(int* direction, int* font_ascent, int* font_descent, XCharStruct* overall,
                      KvError* err) const;

 private:
  friend class KSPlayFontStruct_Pooled;
  Ptr<KSPlayFontStruct_Pooled> fFont;
  char* fText = nullptr;
  XChar2b* fText16 = nullptr;
  int fLength = 0;
  XCharStruct fOverall = {};
  PixmapPool::RecPtr fPixmap = PixmapPool::PooledPixmap_NULL;
  int fOriginX = 0;
  int fOriginY = 0;
  int fWidth = 0;
  int fHeight = 0;
};

}  // namespace kestrel
