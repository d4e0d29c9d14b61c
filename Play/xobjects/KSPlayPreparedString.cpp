#include "Play/xobjects/KSPlayPreparedString.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

KSPlayPreparedString::~KSPlayPreparedString() {
  free(fText);
  free(fText16);
}

void KSPlayPreparedString::GetRenderedString(unsigned long* pixmap, int* origin_x, int* origin_y,
                                             int* width, int* height, KvError*) const {
  *pixmap = PixmapPool::GetXlibPixmap(fPixmap.Get());
  *origin_x = fOriginX;
  *origin_y = fOriginY;
  *width = fWidth;
  *height = fHeight;
}

bool KSPlayPreparedString::GetTextExtents(int* direction, int* font_ascent, int* font_descent,
                                          XCharStruct* overall, KvError*) const {
  if (fFont.IsNull()) return false;
  const XFontStruct& font = fFont->GetFontStruct();
  *direction = int(font.direction);
  *font_ascent = font.ascent;
  *font_descent = font.descent;
  *overall = fOverall;
  return true;
}

Ptr<KSPlayPreparedString> KSPlayFontStruct_Pooled::MakePreparedString(const char* text,
                                                                      int length, int screen,
                                                                      KvError* err) {
  return MakePreparedStringInternal(text, nullptr, false, length, screen, err);
}

Ptr<KSPlayPreparedString> KSPlayFontStruct_Pooled::MakePreparedString16(const XChar2b* text,
                                                                        int length, int screen,
                                                                        KvError* err) {
  return MakePreparedStringInternal(nullptr, text, true, length, screen, err);
}

Ptr<KSPlayPreparedString> KSPlayFontStruct_Pooled::MakePreparedStringInternal(
    const char* text8, const XChar2b* text16, bool sixteen, int length, int screen, KvError* err) {
  Ptr<KSPlayFontStruct_Pool> pool = fPool;
  if (!pool) return nullptr;
  Display* d = pool->GetDisplay();
  if (!fLoadedForCurrentDir) pool->LoadFontStructPooled(fId, pool->GetCurrentDir().c_str(), err);
  if (length < 0) length = 0;

  Ptr<KSPlayPreparedString> s(new KSPlayPreparedString);
  s->fFont = this;
  s->fLength = length;
  // An empty text still gets its (one-element) copy, so that it tells its width.
  if (sixteen) {
    s->fText16 = static_cast<XChar2b*>(Kvmem_alloc(sizeof(XChar2b) * size_t(std::max(1, length)), err));
    if (s->fText16 && length > 0) memcpy(s->fText16, text16, sizeof(XChar2b) * size_t(length));
  } else {
    s->fText = static_cast<char*>(Kvmem_alloc(size_t(std::max(1, length)), err));
    if (s->fText && length > 0) memcpy(s->fText, text8, size_t(length));
  }

  // The glyphs to draw: a position outside the font's ranges falls back to the default
  // character; a position inside them without a stored glyph is left out.
  std::vector<const KSPlayGlyph*> glyphs;
  glyphs.reserve(size_t(length));
  const unsigned def1 = fFont.default_char >> 8, def2 = fFont.default_char & 0xff;
  auto in_range = [&](unsigned b1, unsigned b2) {
    return b1 >= fFont.min_byte1 && b1 <= fFont.max_byte1 && b2 >= fFont.min_char_or_byte2 &&
           b2 <= fFont.max_char_or_byte2;
  };
  for (int i = 0; i < length; ++i) {
    unsigned b1 = sixteen ? text16[i].byte1 : 0;
    unsigned b2 = sixteen ? text16[i].byte2 : (unsigned char)text8[i];
    if (!in_range(b1, b2)) {
      if (!in_range(def1, def2)) continue;
      b1 = def1;
      b2 = def2;
    }
    const KSPlayGlyph* g = GetGlyph(b1, b2);
    if (g && g->atlas) glyphs.push_back(g);
  }

  XCharStruct o = {};
  int pen = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const XCharStruct& m = glyphs[i]->metrics;
    if (i == 0) {
      o = m;
    } else {
      o.lbearing = short(std::min<int>(o.lbearing, pen + m.lbearing));
      o.rbearing = short(std::max<int>(o.rbearing, pen + m.rbearing));
      o.width = short(pen + m.width);
      o.ascent = std::max(o.ascent, m.ascent);
      o.descent = std::max(o.descent, m.descent);
    }
    pen += m.width;
  }
  s->fOverall = o;
  s->fOriginX = std::max(0, -int(o.lbearing));
  s->fOriginY = fFont.ascent;
  s->fWidth = std::max<int>(o.width, o.rbearing) + s->fOriginX;
  s->fHeight = fFont.ascent + fFont.descent;

  Window root = RootWindow(d, screen);
  s->fPixmap = pool->GetPixmapPool()->CreatePixmap(root, screen, std::max(1, s->fWidth),
                                                   std::max(1, s->fHeight), 1, false, err);
  Pixmap pixmap = PixmapPool::GetXlibPixmap(s->fPixmap.Get());
  KSLOG_ENTRY(KvPlayCtrl_Log, "KvPlayFontStruct_Pooled",
              "preparedString = %p\npooled-pixmap = %p\nxlibPixmyp = %lu\n",
              static_cast<void*>(s.Get()), static_cast<void*>(s->fPixmap.Get()), pixmap);
  if (pixmap == None) return s;
  GC clear = nullptr, or_gc = nullptr;
  pool->GetGCs(screen, pixmap, clear, or_gc);
  XFillRectangle(d, pixmap, clear, 0, 0, unsigned(PixmapPool::GetRealWidth(s->fPixmap.Get())),
                 unsigned(PixmapPool::GetRealHeight(s->fPixmap.Get())));
  pen = s->fOriginX;
  for (const KSPlayGlyph* g : glyphs) {
    if (g->width > 0 && g->height > 0 && screen < g->atlas->count)
      XCopyArea(d, g->atlas->pixmaps[screen], pixmap, or_gc, g->x, g->y, unsigned(g->width),
                unsigned(g->height), pen + g->metrics.lbearing, s->fOriginY - g->metrics.ascent);
    pen += g->metrics.width;
  }
  return s;
}

}  // namespace kestrel
