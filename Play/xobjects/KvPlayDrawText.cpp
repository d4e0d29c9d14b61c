// The recorded text requests. Text is drawn by the server with the GC's font; a font
// that carries recorded glyphs draws through a prepared string instead.
#include "Play/xobjects/KvPlayDraw.h"

#include "Play/xobjects/KSPlayPreparedString.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayPreparedDraw.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayWindow.h"

namespace kestrel {

namespace {

// Draws the text as a prepared string of the GC font's recorded glyphs; false when the
// recording has none for that font (the server draws it then).
template <class Make>
bool DrawPrepared(uint32_t drawable, uint32_t gc, int x, int y, bool image, Make make,
                  KvError* err) {
  // The counted pointer holds the font for the whole function, since make receives only the raw
  // pointer from Get().
  Ptr<KSPlayFontStruct_Pooled> font =
      KvPlayXID_GetOrLoadFontStruct_Pooled(KvPlayGC_GetFont(gc, err), err);
  // Both early returns come before any drawing, so after false the caller can draw the whole text
  // itself without painting part of it twice.
  if (!font) return false;
  Ptr<KSPlayPreparedString> prepared = make(font.Get(), KvPlayXID_GetRealScreenNumOfDrawable(drawable, err));
  if (!prepared) return false;
  // The prepared drawing calls take the GC record, not its L3 ID, so the ID is resolved here, once
  // a string exists to draw.
  KvPlayCMapDepGC_Rec_struct* record = KvPlayGC_GetGC(gc, err);
  if (image)
    KvPlayXID_XDrawImageString_Prepared(drawable, record, x, y, prepared, err);
  else
    KvPlayXID_XDrawString_Prepared(drawable, record, x, y, prepared, err);
  // True means the drawing was handed over, not that it succeeded: a failure is left in err and
  // the caller does not fall back.
  return true;
}

}  // namespace

// The lambda captures text and length by reference, which holds because DrawPrepared calls it
// before returning and does not keep it.
void KvPlayXID_XDrawString(uint32_t drawable, uint32_t gc, int x, int y, const char* text,
                           int length, KvError* err) {
  if (!DrawPrepared(drawable, gc, x, y, false,
                    [&](KSPlayFontStruct_Pooled* f, int screen) {
                      return f->MakePreparedString(text, length, screen, err);
                    },
                    err))
    KvPlayXID_XDrawString_Internal(drawable, gc, x, y, text, length, err);
}

// The length counts XChar2b characters, not bytes: three characters take six bytes and are passed
// as 3 on both paths.
void KvPlayXID_XDrawString16(uint32_t drawable, uint32_t gc, int x, int y, const XChar2b* text,
                             int length, KvError* err) {
  if (!DrawPrepared(drawable, gc, x, y, false,
                    [&](KSPlayFontStruct_Pooled* f, int screen) {
                      return f->MakePreparedString16(text, length, screen, err);
                    },
                    err))
    KvPlayXID_XDrawString16_Internal(drawable, gc, x, y, text, length, err);
}

// The string is made as for XDrawString; only the true flag and the fallback differ. Both must
// stay the image form, which also fills the background behind the text.
void KvPlayXID_XDrawImageString(uint32_t drawable, uint32_t gc, int x, int y, const char* text,
                                int length, KvError* err) {
  if (!DrawPrepared(drawable, gc, x, y, true,
                    [&](KSPlayFontStruct_Pooled* f, int screen) {
                      return f->MakePreparedString(text, length, screen, err);
                    },
                    err))
    KvPlayXID_XDrawImageString_Internal(drawable, gc, x, y, text, length, err);
}

void KvPlayXID_XDrawImageString16(uint32_t drawable, uint32_t gc, int x, int y,
                                  const XChar2b* text, int length, KvError* err) {
  // The flag picks image drawing and the lambda picks two-byte characters; the fallback has to
  // match both.
  if (!DrawPrepared(drawable, gc, x, y, true,
                    [&](KSPlayFontStruct_Pooled* f, int screen) {
                      return f->MakePreparedString16(text, length, screen, err);
                    },
                    err))
    KvPlayXID_XDrawImageString16_Internal(drawable, gc, x, y, text, length, err);
}

}  // namespace kestrel
