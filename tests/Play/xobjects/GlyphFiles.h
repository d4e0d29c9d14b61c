// Glyph files for the font tests, written with the recording writers the way the
// recorder writes them: a header naming the font and file number, the font's metrics
// (in file 0) and one Glyph frame per character. The "fixed" fixtures take metrics from
// XQueryFont of the server's own font and each glyph bitmap from the server (the glyph
// drawn into a depth-1 pixmap and read back), so text rendered from the files must equal
// text drawn by the server with the real font.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/KvStream.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3Header.h"

namespace xobjects_test {

struct GlyphRecord {
  unsigned byte1, byte2;
  XCharStruct metrics;
  XImage* image;  // null for a glyph without bitmap; owned by the caller
};

inline std::string GlyphFilePath(const std::string& dir, unsigned id, unsigned number) {
  char name[64];
  snprintf(name, sizeof name, "gly.%010u.%06u.scrib", id, number);
  return dir + "/" + name;
}

// One glyph file; font (may be null) goes in as GeneralFontData before the glyphs.
inline void WriteGlyphFile(const std::string& dir, unsigned id, unsigned number,
                           const char* name, const XFontStruct* font,
                           const std::vector<GlyphRecord>& glyphs, bool gzipped = false) {
  std::string path = GlyphFilePath(dir, id, number);
  KvError err = nullptr;
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
  ASSERT_NE(stream, nullptr) << path;
  KvL3OutFile_struct* f = KvL3OpenOutput(stream, 0, path.c_str(), &err);
  ASSERT_NE(f, nullptr);
  KvL3WriteMagicCookie(f, KvL3_MagicCookieGlyphFile, &err);
  KvL3WriteFormatVersion(f, KvL3_FormatVersion, &err);
  KvL3WriteByteOrder(f, &err);
  KvL3WriteGlyphFileIds(f, id, number, &err);
  KvL3WriteProductNameAndVersion(f, KvL3_ProductName, "2.5.31.1", &err);
  KvL3WriteEndOfHeader(f, &err);
  if (gzipped) KvL3TurnOnCompression(f, 0, "gzip", "/usr/bin/gzip", &err);
  if (font) KvL3WriteGeneralFontData(f, nullptr, id, name, font, &err);
  for (const GlyphRecord& g : glyphs)
    KvL3WriteGlyph(f, id, g.byte1, g.byte2, &g.metrics, g.image, &err);
  KvL3WriteEndOfFile(f, &err);
  KvL3CloseOutput(f, gzipped ? KvL3_CloseFlag_WaitForChildren : 0, &err);
  ASSERT_EQ(err, nullptr);
}

// The server's font "fixed" with per-character metrics.
class ServerFont {
 public:
  explicit ServerFont(Display* d, const char* name = "fixed") : fDisplay(d) {
    fFont = XLoadQueryFont(d, name);
  }
  ~ServerFont() {
    if (fFont) XFreeFont(fDisplay, fFont);
  }
  XFontStruct* get() const { return fFont; }

  const XCharStruct& Metrics(unsigned c) const {
    if (!fFont->per_char) return fFont->max_bounds;
    unsigned cols = fFont->max_char_or_byte2 - fFont->min_char_or_byte2 + 1;
    return fFont->per_char[0 * cols + (c - fFont->min_char_or_byte2)];
  }

  // The glyph of an 8-bit character as the server draws it; image null when it has no
  // ink area.
  GlyphRecord Glyph(unsigned c) const {
    GlyphRecord g{0, c, Metrics(c), nullptr};
    int w = g.metrics.rbearing - g.metrics.lbearing;
    int h = g.metrics.ascent + g.metrics.descent;
    if (w <= 0 || h <= 0) return g;
    Pixmap p = XCreatePixmap(fDisplay, DefaultRootWindow(fDisplay), unsigned(w), unsigned(h), 1);
    XGCValues v;
    v.foreground = 0;
    v.background = 0;
    v.font = fFont->fid;
    GC gc = XCreateGC(fDisplay, p, GCForeground | GCBackground | GCFont, &v);
    XFillRectangle(fDisplay, p, gc, 0, 0, unsigned(w), unsigned(h));
    XSetForeground(fDisplay, gc, 1);
    char ch = char(c);
    XDrawString(fDisplay, p, gc, -g.metrics.lbearing, g.metrics.ascent, &ch, 1);
    g.image = XGetImage(fDisplay, p, 0, 0, unsigned(w), unsigned(h), 1, XYPixmap);
    XFreeGC(fDisplay, gc);
    XFreePixmap(fDisplay, p);
    return g;
  }

  // Glyph files of the characters first..last: file 0 with the metrics and the first
  // half, file 1 with the rest. header may override the recorded metrics.
  void WriteFiles(const std::string& dir, unsigned id, unsigned first, unsigned last,
                  const XFontStruct* header = nullptr, bool gzipped = false) const {
    std::vector<GlyphRecord> glyphs;
    for (unsigned c = first; c <= last; ++c) glyphs.push_back(Glyph(c));
    size_t half = glyphs.size() / 2;
    WriteGlyphFile(dir, id, 0, "fixed", header ? header : fFont,
                   std::vector<GlyphRecord>(glyphs.begin(), glyphs.begin() + long(half)), gzipped);
    WriteGlyphFile(dir, id, 1, "fixed", nullptr,
                   std::vector<GlyphRecord>(glyphs.begin() + long(half), glyphs.end()), gzipped);
    for (GlyphRecord& g : glyphs)
      if (g.image) XDestroyImage(g.image);
  }

 private:
  Display* fDisplay;
  XFontStruct* fFont = nullptr;
};

}  // namespace xobjects_test
