// The recorded text requests. Text is drawn by the server with the GC's font; a font
// that carries recorded glyphs draws through a prepared string instead, once the font
// pool provides them.
#include "Play/xobjects/KvPlayDraw.h"

namespace kestrel {

void KvPlayXID_XDrawString(uint32_t drawable, uint32_t gc, int x, int y, const char* text,
                           int length, KvError* err) {
  KvPlayXID_XDrawString_Internal(drawable, gc, x, y, text, length, err);
}

void KvPlayXID_XDrawString16(uint32_t drawable, uint32_t gc, int x, int y, const XChar2b* text,
                             int length, KvError* err) {
  KvPlayXID_XDrawString16_Internal(drawable, gc, x, y, text, length, err);
}

void KvPlayXID_XDrawImageString(uint32_t drawable, uint32_t gc, int x, int y, const char* text,
                                int length, KvError* err) {
  KvPlayXID_XDrawImageString_Internal(drawable, gc, x, y, text, length, err);
}

void KvPlayXID_XDrawImageString16(uint32_t drawable, uint32_t gc, int x, int y,
                                  const XChar2b* text, int length, KvError* err) {
  KvPlayXID_XDrawImageString16_Internal(drawable, gc, x, y, text, length, err);
}

}  // namespace kestrel
