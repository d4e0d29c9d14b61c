#include "Play/xobjects/KSPlayPreparedString.h"

#include <X11/Xutil.h>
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

namespace {

// ORs the glyph's cell of the atlas (its bits on the client) into the depth-1 image
// `out` (rows of `stride` bytes, pixel x in bit x % 8 of byte x / 8) at (dx, dy), both
// rectangles clipped to their bounds as a copy between the pixmaps would clip them.
void OrGlyph(const KSPlayGlyph& g, const KSPlayGlyphAtlas& atlas, int atlas_width,
             int atlas_height, int dx, int dy, uint8_t* out, int stride, int width, int height) {
  const int w = std::min<int>(g.width, atlas_width - g.x);
  const int h = std::min<int>(g.height, atlas_height - g.y);
  for (int r = 0; r < h; ++r) {
    const int y = dy + r;
    if (y < 0 || y >= height) continue;
    const uint8_t* in = atlas.bits + size_t(g.y + r) * size_t(atlas.stride);
    uint8_t* row = out + size_t(y) * size_t(stride);
    int c = 0;
    // Up to 56 pixels a step, from at most 8 bytes of the atlas row.
    while (c < w) {
      const int n = std::min(56, w - c);
      const int sx = g.x + c;
      uint64_t v = 0;
      const int bytes = ((sx & 7) + n + 7) >> 3;
      for (int k = 0; k < bytes; ++k) v |= uint64_t(in[(sx >> 3) + k]) << (8 * k);
      v = (v >> (sx & 7)) & ((uint64_t(1) << n) - 1);
      int x = dx + c;
      int m = n;
      if (x < 0) {
        v = -x < 64 ? v >> -x : 0;
        m += x;
        x = 0;
      }
      if (x + m > width) m = width - x;
      if (m > 0) {
        v &= m < 64 ? (uint64_t(1) << m) - 1 : ~uint64_t(0);
        v <<= (x & 7);
        for (int b = x >> 3; v; ++b, v >>= 8) row[b] |= uint8_t(v);
      }
      c += n;
    }
  }
}

}  // namespace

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
  GC gc = pool->GetTextGC(screen, pixmap);
  // The glyphs are ORed into a cleared image of the whole pooled pixmap, as the server
  // would copy them from the atlases, and the image is put in one request: a request
  // per glyph kept the server busier than drawing the strings did.
  const int width = PixmapPool::GetRealWidth(s->fPixmap.Get());
  const int height = PixmapPool::GetRealHeight(s->fPixmap.Get());
  const int stride = (width + 7) / 8;
  thread_local std::vector<uint8_t> bits;
  bits.assign(size_t(stride) * size_t(height), 0);
  pen = s->fOriginX;
  for (const KSPlayGlyph* g : glyphs) {
    if (g->width > 0 && g->height > 0 && screen < g->atlas->count)
      OrGlyph(*g, *g->atlas, fAtlasWidth, fAtlasHeight, pen + g->metrics.lbearing,
              s->fOriginY - g->metrics.ascent, bits.data(), stride, width, height);
    pen += g->metrics.width;
  }
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), 1, ZPixmap, 0,
                               reinterpret_cast<char*>(bits.data()), unsigned(width),
                               unsigned(height), 8, stride);
  if (!image) return s;
  image->byte_order = LSBFirst;
  image->bitmap_bit_order = LSBFirst;
  image->bitmap_unit = 8;
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
  image->data = nullptr;  // the buffer is ours
  XDestroyImage(image);
  return s;
}

}  // namespace kestrel
