// Font structures, pooled fonts, glyph tracking with row rendering on the real server,
// glyph files and glyph bitmaps for the device layer.
#include "Rec/xlib/KvXlibFont.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Rec/xlib/KvXlibInternal.h"
#include "base/KvIDPool.h"
#include "recfile/KvL3Header.h"

using namespace kvxlib;

// Goes up by one at each start of a recording and travels with every glyph report, so a report
// from a writer of an earlier recording no longer matches and is dropped.
uint32_t KvXlibXFontStruct_generation = 0;

namespace {

// The release written into every glyph file's header.
constexpr const char* kReleaseVersion = "2.5.31.1";
constexpr int kRowCells = 16;

// Newest load first. The default structure is never linked here, so loops over this list do not
// meet it.
KvXlibXFontStruct gFonts = nullptr;
KvXlibXFontStruct gDefault = nullptr;
KvXlibPooledFont* gPooledList = nullptr;
// Indexed by pooled id, with null where no font has the id.
std::vector<KvXlibPooledFont*> gPooledTable;
// Fonts and pooled fonts draw ids from separate pools, so the same number may name one of each.
KvIDPool* gFontIds = nullptr;
KvIDPool* gPooledIds = nullptr;

// Filled in by SetBackgroundProcessMode. While it is off, both report functions return without
// calling the host.
struct Background {
  bool on = false;
  Display* main = nullptr;
  uint32_t sec = 0, usec = 0;
};
Background gBackground;

CompressionSetting gCompression;

// A GC fits only drawables of the same root and depth. Row pixmaps all have depth 1 on the default
// screen's root, so one GC serves every row until the display changes.
GC gRowGC = nullptr;
Display* gRowGCDisplay = nullptr;

// Grows the table by doubling, with at least 16 slots. When doubling is not enough the id decides:
// id 40 in a table of 16 gives 32, which is too small, so the size becomes 80.
void Register(KvXlibPooledFont* p) {
  size_t id = p->l3id;
  if (id >= gPooledTable.size()) {
    size_t want = gPooledTable.size() * 2;
    if (want < 16) want = 16;
    if (want <= id) want = id * 2;
    gPooledTable.resize(want, nullptr);
  }
  gPooledTable[id] = p;
}

// Builds a pooled font and links it under a new id. Properties and per-char metrics are copied
// because the pooled font outlives the load it was made from. Without a native structure the font
// has no rows and shows no character.
KvXlibPooledFont* NewPooled(const char* name, const XFontStruct* native, KvError* err) {
  auto* p = static_cast<KvXlibPooledFont*>(Kvmem_alloc(sizeof(KvXlibPooledFont), err));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->name = Kvmem_strdup(name ? name : "", err);
  // A maximum below the minimum is an empty range: InRange refuses everything until native bounds
  // replace it.
  p->min_byte1 = p->min_byte2 = 0;
  p->max_byte1 = p->max_byte2 = -1;
  if (native) {
    p->header = *native;
    // The struct copy brought pointers that belong to the native structure. They are cleared
    // first, so a failed allocation below leaves null and not a borrowed pointer.
    p->header.ext_data = nullptr;
    p->header.properties = nullptr;
    p->header.per_char = nullptr;
    if (native->n_properties > 0 && native->properties) {
      size_t n = static_cast<size_t>(native->n_properties) * sizeof(XFontProp);
      p->header.properties = static_cast<XFontProp*>(Kvmem_alloc(n, err));
      if (p->header.properties) memcpy(p->header.properties, native->properties, n);
      else p->header.n_properties = 0;
    }
    p->min_byte1 = static_cast<int32_t>(native->min_byte1);
    p->max_byte1 = static_cast<int32_t>(native->max_byte1);
    p->min_byte2 = static_cast<int32_t>(native->min_char_or_byte2);
    p->max_byte2 = static_cast<int32_t>(native->max_char_or_byte2);
    p->columns = p->max_byte2 - p->min_byte2 + 1;
    p->default_char = static_cast<uint16_t>(native->default_char);
    // A font with single-byte characters has both byte1 bounds 0, which gives one row.
    int rows = p->max_byte1 - p->min_byte1 + 1;
    if (native->per_char && rows > 0 && p->columns > 0) {
      size_t n = static_cast<size_t>(rows) * static_cast<size_t>(p->columns) * sizeof(XCharStruct);
      p->header.per_char = static_cast<XCharStruct*>(Kvmem_alloc(n, err));
      if (p->header.per_char) memcpy(p->header.per_char, native->per_char, n);
    }
    if (rows > 0) {
      // Only the row pointers are made here, all null; CharOf fills each in when it is first
      // needed. If this allocation fails, Locate refuses every character.
      p->rows = static_cast<KvXlibGlyphRow**>(Kvmem_alloc(static_cast<size_t>(rows) * sizeof(KvXlibGlyphRow*), err));
      if (p->rows) memset(p->rows, 0, static_cast<size_t>(rows) * sizeof(KvXlibGlyphRow*));
    }
  }
  p->l3id = KvIDRequestID(gPooledIds);
  p->next = gPooledList;
  if (gPooledList) gPooledList->previous = p;
  gPooledList = p;
  Register(p);
  return p;
}

// Null and empty names compare equal, here and in NewPooled, which stores null as an empty name.
KvXlibPooledFont* FindPooled(const char* name) {
  for (KvXlibPooledFont* p = gPooledList; p; p = p->next)
    if (strcmp(p->name ? p->name : "", name ? name : "") == 0) return p;
  return nullptr;
}

bool InRange(const KvXlibPooledFont* p, int row, int col) {
  return row >= p->min_byte1 && row <= p->max_byte1 && col >= p->min_byte2 && col <= p->max_byte2;
}

// The row and column a character shows, after the default-char fallback.
bool Locate(const KvXlibPooledFont* p, int row, int col, bool force_default, int* r, int* c) {
  if (!p->rows) return false;
  if (force_default || !InRange(p, row, col)) {
    // The default char has its row in the high byte, the reverse of the 16-bit characters passed
    // in: 0x0020 is row 0, column 32.
    row = p->default_char >> 8;
    col = p->default_char & 0xff;
    // The default char may itself lie outside the font; then there is nothing to show.
    if (!InRange(p, row, col)) return false;
  }
  *r = row;
  *c = col;
  return true;
}

// A load of the font that is still open: the first load may have been freed.
Font OpenFontId(const KvXlibPooledFont* p) {
  for (KvXlibXFontStruct fs = gFonts; fs; fs = fs->next)
    if (fs->pooled == p && fs->native) return fs->native->fid;
  // With no open load a new row cannot be drawn, but rows rendered earlier stay usable.
  return 0;
}

// Draws all glyphs of one byte1 value into a depth-1 pixmap, in a grid of equal cells, and reads
// it back as an image. Each character keeps its origin and metrics so that Cut can find it later.
// Returns null if the font is not open, its bounds give no area, or memory or the pixmap cannot be
// had.
KvXlibGlyphRow* RenderRow(Display* d, KvXlibPooledFont* p, int row, KvError* err) {
  Font fid = OpenFontId(p);
  if (!d || !fid || p->columns <= 0) return nullptr;
  const XFontStruct& h = p->header;
  // The cell spans the furthest left and right bearings of the whole font, so no glyph reaches
  // into its neighbour. With bearings from -2 to 10 it is 12 wide and the origin sits 2 pixels in.
  int cw = h.max_bounds.rbearing - h.min_bounds.lbearing;
  int ch = h.max_bounds.ascent + h.max_bounds.descent;
  if (cw <= 0 || ch <= 0) return nullptr;
  int n = p->columns;
  unsigned width = static_cast<unsigned>(kRowCells * cw);
  // The number of lines is rounded up: 95 columns need (95 + 15) / 16 = 6 lines.
  unsigned height = static_cast<unsigned>(((n + kRowCells - 1) / kRowCells) * ch);
  auto* r = static_cast<KvXlibGlyphRow*>(Kvmem_alloc(sizeof(KvXlibGlyphRow), err));
  if (!r) return nullptr;
  memset(r, 0, sizeof *r);
  r->chars = static_cast<KvXlibGlyphChar*>(Kvmem_alloc(static_cast<size_t>(n) * sizeof(KvXlibGlyphChar), err));
  if (!r->chars) {
    free(r);
    return nullptr;
  }
  memset(r->chars, 0, static_cast<size_t>(n) * sizeof(KvXlibGlyphChar));
  ScribShmPixmap* pm = ScribShm_CreatePixmap(d, RootWindow(d, DefaultScreen(d)), width, height, 1, err);
  if (!pm) {
    free(r->chars);
    free(r);
    return nullptr;
  }
  Pixmap pix = ScribShm_GetXlibPixmap(pm);
  if (!gRowGC || gRowGCDisplay != d) {
    gRowGC = XCreateGC(d, pix, 0, nullptr);
    gRowGCDisplay = d;
  }
  XSetFont(d, gRowGC, fid);
  XSetForeground(d, gRowGC, 0);
  // The contents of a new pixmap are undefined, so it is cleared to 0 before the glyphs are drawn
  // with 1.
  XFillRectangle(d, pix, gRowGC, 0, 0, width, height);
  XSetForeground(d, gRowGC, 1);
  for (int i = 0; i < n; ++i) {
    int x = -h.min_bounds.lbearing + (i % kRowCells) * cw;
    int y = h.max_bounds.ascent + (i / kRowCells) * ch;
    XChar2b c = {static_cast<unsigned char>(row), static_cast<unsigned char>(p->min_byte2 + i)};
    // Characters are drawn one by one at their own cell origin, so their advance widths have no
    // effect on the grid.
    XDrawString16(d, pix, gRowGC, x, y, &c, 1);
    KvXlibGlyphChar& gc = r->chars[i];
    gc.x = x;
    gc.y = y;
    // The metrics lie row after row: with min_byte1 1 and 94 columns, row 2 and i 5 is entry 99. A
    // font without per-char metrics has the same metrics for all characters, so min_bounds serves
    // for each.
    gc.metrics = h.per_char ? h.per_char[(row - p->min_byte1) * p->columns + i] : h.min_bounds;
  }
  r->image = ScribShm_GetImageFromPixmap(d, pm, 0, 0, width, height, AllPlanes, XYPixmap, err);
  // When the image uses the pixmap's own memory the pixmap has to live on with it; it is freed
  // only if the image holds separate data.
  if (!ScribShm_ImageSharesDataWithPixmap(r->image)) ScribShm_FreePixmap(d, pm);
  return r;
}

// The character's record, rendering its row when first touched.
KvXlibGlyphChar* CharOf(Display* d, KvXlibPooledFont* p, int row, int col, bool force_default, int* out_row,
                        int* out_col, KvXlibGlyphRow** out_rec) {
  int r = 0, c = 0;
  if (!p || !Locate(p, row, col, force_default, &r, &c)) return nullptr;
  // A reference into the row table, so the assignment below stores the rendered row for later
  // calls. A failed rendering leaves null, and the next use tries again.
  KvXlibGlyphRow*& rec = p->rows[r - p->min_byte1];
  if (!rec) {
    // Rendering errors stop here; callers only see a null record.
    KvError err = nullptr;
    rec = RenderRow(d ? d : RealDisplay(), p, r, &err);
    KvError_Release(&err);
    if (!rec) return nullptr;
  }
  if (out_row) *out_row = r;
  if (out_col) *out_col = c;
  if (out_rec) *out_rec = rec;
  return &rec->chars[c - p->min_byte2];
}

// Counts a character on its first use only, so the counts are of distinct glyphs. For a character
// outside the font, the default char's glyph is the one marked. FlushGlyphs compares these counts
// with the written ones to see whether work is left.
void Use(Display* d, KvXlibPooledFont* p, int row, int col, bool force_default) {
  KvXlibGlyphRow* rec = nullptr;
  KvXlibGlyphChar* ch = CharOf(d, p, row, col, force_default, nullptr, nullptr, &rec);
  if (!ch || ch->used) return;
  ch->used = 1;
  rec->used_count++;
  p->used_count++;
}

// Marking a glyph twice counts once, so a repeated report cannot push the written counts up.
void MarkWritten(KvXlibPooledFont* p, KvXlibGlyphRow* rec, KvXlibGlyphChar* ch) {
  if (ch->written) return;
  ch->written = 1;
  rec->written_count++;
  p->written_count++;
}

// The glyph's own rectangle in its row image; null when it lies outside the image or
// has no area.
XImage* Cut(const KvXlibGlyphRow* rec, const KvXlibGlyphChar& ch) {
  XImage* img = ScribShm_GetXlibImage(rec->image);
  if (!img) return nullptr;
  // The stored origin is on the baseline, so the bearings and ascent lead to the corner: origin
  // (2, 12) with left bearing -1 and ascent 9 starts at (1, 3).
  int x = ch.x + ch.metrics.lbearing;
  int y = ch.y - ch.metrics.ascent;
  int w = ch.metrics.rbearing - ch.metrics.lbearing;
  int h = ch.metrics.ascent + ch.metrics.descent;
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > img->width || y + h > img->height) return nullptr;
  // A new image, which the caller must destroy.
  return XSubImage(img, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

// Tells a glyph that is empty by its metrics from one that Cut refused for another reason.
bool HasNoInk(const KvXlibGlyphChar& ch) {
  return ch.metrics.rbearing - ch.metrics.lbearing <= 0 || ch.metrics.ascent + ch.metrics.descent <= 0;
}

char* AtomName(void* d, unsigned long atom) { return XGetAtomName(static_cast<Display*>(d), atom); }
unsigned long Intern(void* d, const char* name, int only) {
  return XInternAtom(static_cast<Display*>(d), name, only ? True : False);
}
// XGetAtomName returns memory of Xlib, which must go back through XFree.
void FreeName(void*, char* name) { XFree(name); }

// Packs the character with the row in the low byte, the form IndicateWrittenGlyphOfCharacter16
// takes apart again: row 0, column 0x41 is sent as 0x4100.
void ReportWritten(const KvXlibPooledFont* p, int row, int col) {
  const KvXlibHost& h = Host();
  if (!gBackground.on || !h.ReportGlyphWritten) return;
  h.ReportGlyphWritten(h.data, gBackground.main, gBackground.sec, gBackground.usec, KvXlibXFontStruct_generation,
                       p->l3id, static_cast<uint16_t>((col << 8) | row));
}

void ReportFinished() {
  const KvXlibHost& h = Host();
  if (!gBackground.on || !gBackground.main || !h.ReportFinishedWritingGlyphs) return;
  h.ReportFinishedWritingGlyphs(h.data, gBackground.main, gBackground.sec, gBackground.usec,
                                KvXlibXFontStruct_generation);
}

}  // namespace

// Has to run before a font is loaded, since loads take their ids from the pools made here. The
// default structure is built by hand and stays off the font list.
void KvXlibXFontStruct_Init(KvError* err) {
  gFonts = nullptr;
  gPooledList = nullptr;
  gPooledTable.clear();
  gFontIds = KvIDNewPool(err);
  gPooledIds = KvIDNewPool(err);
  if (!gFontIds || !gPooledIds) return;
  gDefault = static_cast<KvXlibXFontStruct>(Kvmem_alloc(sizeof(KvXlibXFontStruct_rec), err));
  if (!gDefault) return;
  memset(gDefault, 0, sizeof *gDefault);
  gDefault->name = Kvmem_strdup("", err);
  gDefault->font = KvXlib_None;
  gDefault->l3id = KvIDRequestID(gFontIds);
  // With no native structure its range is empty, so none of its characters is marked used and no
  // glyph file is written for it.
  gDefault->pooled = NewPooled("", nullptr, err);
}

// Keeps the native pointer itself and does not copy it. A later load of the same name gets the
// existing pooled font, with its metrics, rendered rows and counts. On failure the native
// structure is not freed, and a pooled font made on the way stays listed.
KvXlibXFontStruct KvXlibXFontStruct_NewXFontStruct(Display*, const char* name, XFontStruct* native,
                                                   KvError* err) {
  auto* fs = static_cast<KvXlibXFontStruct>(Kvmem_alloc(sizeof(KvXlibXFontStruct_rec), err));
  if (!fs) return nullptr;
  memset(fs, 0, sizeof *fs);
  fs->native = native;
  fs->name = Kvmem_strdup(name ? name : "", err);
  fs->font = KvXlib_None;
  fs->pooled = FindPooled(name);
  if (!fs->pooled) fs->pooled = NewPooled(name, native, err);
  if (!fs->pooled || !fs->name) {
    free(fs->name);
    free(fs);
    return nullptr;
  }
  // The id is taken only after the checks above, so the failure path has none to give back.
  fs->l3id = KvIDRequestID(gFontIds);
  fs->next = gFonts;
  if (gFonts) gFonts->previous = fs;
  gFonts = fs;
  return fs;
}

// Frees the structure but not its native font. The pooled font keeps its marks, so glyphs used
// through this load can still be flushed.
void KvXlibXFontStruct_DeleteXFontStruct(KvXlibXFontStruct fs, KvError* err) {
  if (!fs || fs == gDefault) return;
  // Without a predecessor the structure is either the head or not in the list; in the second case
  // it is left untouched.
  if (fs->previous) fs->previous->next = fs->next;
  else if (gFonts == fs) gFonts = fs->next;
  else return;  // not listed
  if (fs->next) fs->next->previous = fs->previous;
  KvIDReturnID(gFontIds, fs->l3id, err);
  free(fs->name);
  free(fs);
}

XFontStruct* KvXlibXFontStruct_GetXlibOfKv(KvXlibXFontStruct fs) { return fs ? fs->native : nullptr; }
XFontStruct* KvXlibXFontStruct_GetXlibFontStruct(KvXlibXFontStruct fs) { return KvXlibXFontStruct_GetXlibOfKv(fs); }
KvXlibPooledFont* KvXlibXFontStruct_GetPooled(KvXlibXFontStruct fs) {
  return fs ? fs->pooled : (gDefault ? gDefault->pooled : nullptr);
}
const char* KvXlibXFontStruct_GetFontName(KvXlibXFontStruct fs) {
  KvXlibPooledFont* p = KvXlibXFontStruct_GetPooled(fs);
  return p ? p->name : nullptr;
}

uint32_t KvXlibXFontStruct_GetL3ID(KvXlibXFontStruct fs, KvError*) {
  if (!fs) fs = gDefault;
  if (!fs) return 0;
  // Asking for the id while there is a file counts as writing the font; MarkAllAsUnwritten clears
  // this flag again.
  if (File()) fs->written = 1;
  return fs->l3id;
}

uint32_t KvXlibXFontStruct_GetPooledL3ID(KvXlibXFontStruct fs, KvError*) {
  KvXlibPooledFont* p = fs ? fs->pooled : nullptr;
  if (!p) return 0;
  if (File()) p->written = 1;
  return p->l3id;
}

KvXlibPooledFont* KvXlibXFontStruct_GetPooledFontOfL3ID(uint32_t id) {
  return id < gPooledTable.size() ? gPooledTable[id] : nullptr;
}

void KvXlibXFontStruct_MarkAllAsUnwritten(KvError*) {
  for (KvXlibXFontStruct fs = gFonts; fs; fs = fs->next) fs->written = 0;
}
void KvXlibXFontStruct_MarkAllAsWritten(KvError*) {
  for (KvXlibXFontStruct fs = gFonts; fs; fs = fs->next) fs->written = 1;
}

// ---- used characters ----

void KvXlibXFontStruct_IndicateUseCharacter8(Display* d, KvXlibPooledFont* p, unsigned char c) {
  // An 8-bit character belongs to row 0. A font whose rows start at 1 or above has no such row, so
  // the default char is forced.
  if (p) Use(d, p, 0, c, p->min_byte1 >= 1);
}
void KvXlibXFontStruct_IndicateUseCharacter16(Display* d, KvXlibPooledFont* p, uint16_t c) {
  if (p) Use(d, p, c & 0xff, c >> 8, false);
}
void KvXlibXFontStruct_IndicateUseCharactersOfString8(Display* d, KvXlibPooledFont* p, int count, const char* s) {
  for (int i = 0; p && s && i < count; ++i)
    KvXlibXFontStruct_IndicateUseCharacter8(d, p, static_cast<unsigned char>(s[i]));
}
void KvXlibXFontStruct_IndicateUseCharactersOfString16(Display* d, KvXlibPooledFont* p, int count,
                                                       const XChar2b* s) {
  for (int i = 0; p && s && i < count; ++i) Use(d, p, s[i].byte1, s[i].byte2, false);
}

void KvXlibXFontStruct_GetGlyphBitsOfCharacter16(Display* d, KvXlibPooledFont* p, uint16_t character, int width,
                                                 int height, int bytes_per_row, unsigned char* buffer, KvError*) {
  int row_bytes = (width + 7) / 8;
  // Clears only the bytes that the width covers, before the lookup, so the result is all zero even
  // when no glyph is found. Padding up to bytes_per_row is not touched.
  if (buffer && height > 0 && bytes_per_row > 0)
    for (int y = 0; y < height; ++y) memset(buffer + static_cast<size_t>(y) * bytes_per_row, 0,
                                            static_cast<size_t>(row_bytes < bytes_per_row ? row_bytes : bytes_per_row));
  KvXlibGlyphRow* rec = nullptr;
  KvXlibGlyphChar* ch = CharOf(d, p, character & 0xff, character >> 8, false, nullptr, nullptr, &rec);
  if (!ch) return;
  // The same counting as in Use, done before the cut, so the glyph is marked even if no bits can
  // be delivered.
  if (!ch->used) {
    ch->used = 1;
    rec->used_count++;
    p->used_count++;
  }
  XImage* cut = Cut(rec, *ch);
  if (!cut) return;
  if (buffer) {
    int w = width < cut->width ? width : cut->width;
    int h = height < cut->height ? height : cut->height;
    // When the caller's rows are shorter than the width needs, the copy stops at their end: width
    // 20 with 2 bytes a row copies at most 16 pixels.
    if (row_bytes > bytes_per_row) w = bytes_per_row * 8 < w ? bytes_per_row * 8 : w;
    for (int y = 0; y < h; ++y) {
      unsigned char* line = buffer + static_cast<size_t>(y) * bytes_per_row;
      // Pixel 10 goes to bit 2 of byte 1. Only set pixels are written, which relies on the
      // clearing above.
      for (int x = 0; x < w; ++x)
        if (XGetPixel(cut, x, y) & 1) line[x / 8] |= static_cast<unsigned char>(1u << (x % 8));
    }
  }
  XDestroyImage(cut);
}

// ---- glyph files ----

void KvXlibXFontStruct_FlushGlyphs(Display* d, const char* directory, KvXlibPooledFont* p, KvError* err) {
  // Equal counts mean every used glyph is already written, so no empty file is made and the flush
  // number stays.
  if (!directory || !p || p->written_count >= p->used_count) return;
  if (!d) d = RealDisplay();
  char path[4096];
  // Pooled id 7 at flush 2 gives gly.0000000007.000002.scrib.
  snprintf(path, sizeof path, "%s/gly.%010u.%06u.scrib", directory, p->l3id, static_cast<unsigned>(p->flush_number));
  // Open errors are kept from the caller. Nothing has been marked and the flush number has not
  // moved, so a later flush tries the same file name again.
  KvError local = nullptr;
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(path, 0, 0, &local);
  KvL3OutFile_struct* f = stream ? KvL3OpenOutput(stream, 0, path, &local) : nullptr;
  if (!f) {
    if (stream) KvUtils_CloseWriteStream_WithoutFlush(stream, 0, &local);
    KvError_Release(&local);
    return;
  }
  KvL3WriteMagicCookie(f, KvL3_MagicCookieGlyphFile, err);
  KvL3WriteFormatVersion(f, KvL3_FormatVersion, err);
  KvL3WriteByteOrder(f, err);
  KvL3WriteGlyphFileIds(f, p->l3id, static_cast<uint32_t>(p->flush_number), err);
  KvL3WriteProductNameAndVersion(f, KvL3_ProductName, kReleaseVersion, err);
  KvL3WriteEndOfHeader(f, err);
  bool compressed = gCompression.On();
  if (compressed) KvL3TurnOnCompression(f, 0, gCompression.name, gCompression.program, err);
  // The name, properties and metrics of the font go only into its first file of a recording; the
  // later files carry glyphs alone.
  if (p->flush_number == 0) {
    KvL3_AtomNameFunctions atoms = {AtomName, Intern, FreeName, d};
    KvL3WriteGeneralFontData(f, d ? &atoms : nullptr, p->l3id, p->name, &p->header, err);
  }
  int rows = p->max_byte1 - p->min_byte1 + 1;
  for (int r = 0; p->rows && r < rows; ++r) {
    KvXlibGlyphRow* rec = p->rows[r];
    if (!rec || rec->written_count >= rec->used_count) continue;
    for (int c = 0; c < p->columns; ++c) {
      KvXlibGlyphChar& ch = rec->chars[c];
      if (!ch.used || ch.written) continue;
      int row = p->min_byte1 + r, col = p->min_byte2 + c;
      // A glyph without ink (a space) has no bitmap to cut, but its metrics still move
      // the pen of every string that holds it: it is written without an image.
      XImage* cut = Cut(rec, ch);
      if (cut || HasNoInk(ch))
        KvL3WriteGlyph(f, p->l3id, static_cast<uint32_t>(row), static_cast<uint32_t>(col), &ch.metrics, cut, err);
      if (cut) XDestroyImage(cut);
      // In a forked writer the marks below change only that process's memory. The report is what
      // lets the main process mark the glyph too.
      ReportWritten(p, row, col);
      MarkWritten(p, rec, &ch);
    }
  }
  KvL3WriteEndOfFile(f, err);
  // Uses the setting read before the glyphs were written, so turning compression on and closing
  // the file agree.
  KvL3CloseOutput(f, compressed ? KvL3_CloseFlag_WaitForChildren : 0, err);
  p->flush_number++;
}

// The finish report goes out even when no font had anything to write.
void KvXlibXFontStruct_FlushAllGlyphs(Display* d, const char* directory, KvError* err) {
  for (KvXlibPooledFont* p = gPooledList; p; p = p->next) KvXlibXFontStruct_FlushGlyphs(d, directory, p, err);
  ReportFinished();
}

void KvXlibXFontStruct_IndicateFinishRecording(Display* d, const char* directory, KvError* err) {
  for (KvXlibPooledFont* p = gPooledList; p; p = p->next)
    if (p->written_count < p->used_count) KvXlibXFontStruct_FlushGlyphs(d, directory, p, err);
  ReportFinished();
}

// Starts a new generation: all marks and counts go back to zero, while rendered rows and their
// images are kept and need no new drawing.
void KvXlibXFontStruct_IndicateStartOfRecording(Display*, const char*, KvError*) {
  KvXlibXFontStruct_generation++;
  for (KvXlibPooledFont* p = gPooledList; p; p = p->next) {
    if (p->used_count > 0 || p->written_count > 0) {
      int rows = p->max_byte1 - p->min_byte1 + 1;
      for (int r = 0; p->rows && r < rows; ++r) {
        KvXlibGlyphRow* rec = p->rows[r];
        if (!rec || (rec->used_count == 0 && rec->written_count == 0)) continue;
        for (int c = 0; c < p->columns; ++c) rec->chars[c].used = rec->chars[c].written = 0;
        rec->used_count = rec->written_count = 0;
      }
      p->used_count = p->written_count = 0;
    }
    // Back to 0, so the first file of the new recording carries the general font data again.
    p->flush_number = 0;
  }
}

// Marks and flush numbers stay as they are; the next start of a recording resets them.
void KvXlibXFontStruct_IndicateAbortRecording(Display*, const char*, KvError*) {}

void KvXlibXFontStruct_SetBackgroundProcessMode(Display* main_display, uint32_t sec, uint32_t usec) {
  gBackground.on = true;
  gBackground.main = main_display;
  gBackground.sec = sec;
  gBackground.usec = usec;
}

// The writer holds its own copy of the old number: if it writes flush 3, this process goes on with
// 4. The test is the one by which FlushGlyphs decides to write, so it has to run before marks
// change here, or the two processes could disagree on which numbers are taken.
void KvXlibXFontStruct_IndicateJustForkedBackgroundGlyphFlushing(KvError*) {
  for (KvXlibPooledFont* p = gPooledList; p; p = p->next)
    if (p->written_count < p->used_count) p->flush_number++;
}

void KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(uint32_t generation, uint32_t pooled_id, uint16_t character) {
  // Marks were reset when the generation changed, so an older report would mark a glyph that the
  // current recording has not written.
  if (generation != KvXlibXFontStruct_generation) return;
  KvXlibPooledFont* p = KvXlibXFontStruct_GetPooledFontOfL3ID(pooled_id);
  int row = character & 0xff, col = character >> 8;
  // The character is taken as sent, without the default-char fallback, because the writer reports
  // the glyph's real row and column.
  if (!p || !p->rows || !InRange(p, row, col)) return;
  KvXlibGlyphRow* rec = p->rows[row - p->min_byte1];
  if (!rec) return;
  MarkWritten(p, rec, &rec->chars[col - p->min_byte2]);
}

void KvXlibXFontStruct_EnableCompression(const char* name, const char* program, KvError* err) {
  gCompression.Enable(name, program, err);
}

void KvXlibXFontStruct_DisableCompression(KvError*) { gCompression.Disable(); }
