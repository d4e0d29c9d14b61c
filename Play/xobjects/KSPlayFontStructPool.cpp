/*
 * Rebuilds bitmap fonts from glyph files and packs their glyphs into depth-1 atlases, held both as
 * server pixmaps and as client bits. A request enters through LoadOrGetFontStructPooled, which
 * reads the numbered files of an id, from the cache where possible; font frames there create fonts
 * and glyph frames fill their atlases. SetDisplay has to come before the first glyph, since
 * atlases are made with its display and GC pool. The pool reaches its fonts in two ways, by id
 * through fTable and in a list through fFonts, while each font holds a counted pointer back to the
 * pool. Pixmaps of fonts that die on another thread wait in fLeftPixmaps until the pool next
 * creates, loads or deletes fonts.
 */
#include "Play/xobjects/KSPlayFontStructPool.h"

#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "Play/xobjects/KSPlayGlyFileCache.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayXID.h"
#include "base/KvAssert.h"
#include "recfile/KvRecDir.h"
#include "base/KvChildManager.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"
#include "base/KvXUtils.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3Header.h"

namespace kestrel {

namespace {

// 8 * 4095 is 32760, so atlas positions also fit the int16_t fields of KSPlayGlyph.
constexpr int kMaxCellSide = 4095;  // 8 cells stay below the 32767 an X server accepts

// Accepts a null pointer and an error that was never set, so it can follow a step that may or may
// not have failed.
void DiscardError(KvError* err) {
  if (err && *err) KvError_Release(err);
}

}  // namespace

// ---------------------------------------------------------------- pooled font

KSPlayFontStruct_Pooled::KSPlayFontStruct_Pooled(const Ptr<KSPlayFontStruct_Pool>& pool)
    : KSObject(kWeakPtrsNotAllowed), fPool(pool), fCreatorPid(KvPlayXID_CurrentPid()) {}

// The pixmap ids are gathered first because the arrays holding them are freed with the atlases.
// Client memory is released in every case; what happens to the server's pixmaps depends on the
// process and the thread.
KSPlayFontStruct_Pooled::~KSPlayFontStruct_Pooled() {
  std::vector<Pixmap> pixmaps;
  for (KSPlayGlyphAtlas* a = fAtlases; a;) {
    for (int i = 0; i < a->count; ++i)
      if (a->pixmaps[i]) pixmaps.push_back(a->pixmaps[i]);
    KSPlayGlyphAtlas* next = a->next;
    free(a->pixmaps);
    free(a->bits);
    free(a);
    a = next;
  }
  // A forked child drops inherited fonts without a word to the server; a font that dies
  // away from its pool's thread must not use that thread's connection.
  if (fPool && !pixmaps.empty() && fCreatorPid == KvPlayXID_CurrentPid()) {
    if (fPool->IsOwnThread()) {
      if (Display* d = fPool->GetDisplay())
        for (Pixmap p : pixmaps) XFreePixmap(d, p);
    } else {
      fPool->LeavePixmaps(pixmaps);
    }
  }
  for (int i = 0; i < fRowCount && fRows; ++i) free(fRows[i]);
  free(fRows);
  free(fName);
}

// Both bytes are taken relative to the font's minimum: with min_byte1 0 and min_char_or_byte2 32,
// character 65 is row 0, column 33. A row is allocated once at full width and never moves, so the
// pointer stays good as long as the font lives. The glyph found may still have a null atlas.
const KSPlayGlyph* KSPlayFontStruct_Pooled::GetGlyph(unsigned byte1, unsigned byte2) const {
  if (byte1 < fFont.min_byte1 || byte1 > fFont.max_byte1) return nullptr;
  if (byte2 < fFont.min_char_or_byte2 || byte2 > fFont.max_char_or_byte2) return nullptr;
  if (!fRows) return nullptr;
  const KSPlayGlyph* row = fRows[byte1 - fFont.min_byte1];
  return row ? &row[byte2 - fFont.min_char_or_byte2] : nullptr;
}

// Each failed allocation frees what was obtained before it and leaves the current atlas and the
// packing position as they were. The pool must already have a display.
bool KSPlayFontStruct_Pooled::NewAtlas(KvError* err) {
  Display* d = fPool->GetDisplay();
  int screens = ScreenCount(d);
  auto* atlas = static_cast<KSPlayGlyphAtlas*>(Kvmem_alloc(sizeof(KSPlayGlyphAtlas), err));
  if (!atlas) return false;
  atlas->pixmaps = static_cast<Pixmap*>(Kvmem_alloc(sizeof(Pixmap) * size_t(screens), err));
  if (!atlas->pixmaps) {
    free(atlas);
    return false;
  }
  atlas->count = screens;
  // Rounds up to whole bytes; an atlas 80 pixels wide has rows of 10 bytes.
  atlas->stride = (fAtlasWidth + 7) / 8;
  atlas->bits = static_cast<uint8_t*>(Kvmem_alloc(size_t(atlas->stride) * size_t(fAtlasHeight), err));
  if (!atlas->bits) {
    free(atlas->pixmaps);
    free(atlas);
    return false;
  }
  memset(atlas->bits, 0, size_t(atlas->stride) * size_t(fAtlasHeight));
  for (int s = 0; s < screens; ++s) {
    // The contents of a new pixmap are undefined, so each one is filled with 0 to match the
    // cleared client bits.
    Pixmap p = XCreatePixmap(d, RootWindow(d, s), unsigned(fAtlasWidth), unsigned(fAtlasHeight), 1);
    atlas->pixmaps[s] = p;
    XGCValues v;
    v.foreground = 0;
    Ptr<GCPool::PooledGC_Rec> gc = fPool->GetGCPool()->CreateGC(p, s, 1, GCForeground, &v, err);
    XFillRectangle(d, p, GCPool::GetXlibGC(gc), 0, 0, unsigned(fAtlasWidth),
                   unsigned(fAtlasHeight));
  }
  // Older atlases stay linked because their glyphs keep pointing to them and the destructor finds
  // the pixmaps through this list.
  atlas->next = fAtlases;
  fAtlases = atlas;
  fCurrentAtlas = atlas;
  fPackX = 0;
  fPackY = 0;
  return true;
}

// Packs glyphs from left to right on shelves of fShelfHeight. With a 10 x 12 cell the atlas is 80
// x 96: eight glyphs of full width fill a shelf, the ninth starts at x 0, y 12, and after eight
// shelves y is 96 and a new atlas is made. A position added again is packed anew, and its former
// place stays taken.
void KSPlayFontStruct_Pooled::AddGlyph(uint8_t byte1, uint8_t byte2, const XCharStruct* metrics,
                                       XImage* image, KvError* err) {
  if (!fPool || !fRows) return;
  if (byte1 < fFont.min_byte1 || byte1 > fFont.max_byte1) return;
  if (byte2 < fFont.min_char_or_byte2 || byte2 > fFont.max_char_or_byte2) return;
  // A reference into fRows, so the allocation below lands in the table. Rows are made on their
  // first glyph, and zeroing them gives every other position a null atlas.
  KSPlayGlyph*& row = fRows[byte1 - fFont.min_byte1];
  if (!row) {
    size_t bytes = sizeof(KSPlayGlyph) * size_t(fColumnCount);
    row = static_cast<KSPlayGlyph*>(Kvmem_alloc(bytes, err));
    if (!row) return;
    memset(row, 0, bytes);
  }
  KSPlayGlyph& g = row[byte2 - fFont.min_char_or_byte2];
  // A glyph without ink (a space) comes without a bitmap: it is stored with an empty
  // image, so that it still moves the pen.
  int w = image ? image->width : 0;
  int h = image ? image->height : 0;
  g.metrics = *metrics;
  g.width = int16_t(w);
  g.height = int16_t(h);
  bool need_atlas = !fCurrentAtlas;
  if (fCurrentAtlas) {
    if (fPackX + w <= fAtlasWidth) {
      if (fPackY + h > fAtlasHeight) return;
    } else {
      fPackX = 0;
      fPackY += fShelfHeight;
      if (w > fAtlasWidth) return;
      if (fPackY + h > fAtlasHeight) need_atlas = true;
    }
  }
  if (need_atlas) {
    if (w > fAtlasWidth || h > fAtlasHeight) return;
    if (!NewAtlas(err)) return;
  }
  // Set for an empty image as well, since a null atlas would mean that no glyph is stored. A space
  // that comes first therefore also makes an atlas.
  g.atlas = fCurrentAtlas;
  g.x = int16_t(fPackX);
  g.y = int16_t(fPackY);
  if (w > 0 && h > 0) {
    Display* d = fPool->GetDisplay();
    // For an image in XYBitmap format the server paints 1 bits in the foreground and 0 bits in the
    // background, so 1 and 0 here copy the bits unchanged.
    XGCValues v;
    v.function = GXcopy;
    v.foreground = 1;
    v.background = 0;
    for (int s = 0; s < fCurrentAtlas->count; ++s) {
      Pixmap p = fCurrentAtlas->pixmaps[s];
      Ptr<GCPool::PooledGC_Rec> gc = fPool->GetGCPool()->CreateGC(
          p, s, 1, GCFunction | GCForeground | GCBackground, &v, err);
      XPutImage(d, p, GCPool::GetXlibGC(gc), image, 0, 0, fPackX, fPackY, unsigned(w),
                unsigned(h));
    }
    // The server refuses an image of another depth and keeps the atlas as it was.
    if (image->depth == 1) {
      KSPlayGlyphAtlas* a = fCurrentAtlas;
      // Mirrors the upload into the client bits, writing zeros as well as ones. Atlas column 10,
      // for example, is bit 2 of byte 1 in its row.
      for (int y = 0; y < h; ++y) {
        uint8_t* row = a->bits + size_t(fPackY + y) * size_t(a->stride);
        for (int x = 0; x < w; ++x) {
          const int ax = fPackX + x;
          const uint8_t bit = uint8_t(1u << (ax & 7));
          if (XGetPixel(image, x, y) & 1)
            row[ax >> 3] |= bit;
          else
            row[ax >> 3] &= uint8_t(~bit);
        }
      }
    }
  }
  fPackX += w;
}

// ---------------------------------------------------------------- pool

KSPlayFontStruct_Pool::KSPlayFontStruct_Pool()
    : KSObject(kWeakPtrsNotAllowed), fCreatorPid(KvPlayXID_CurrentPid()), fThread(pthread_self()) {}

// Whatever was made on the display is freed before XCloseDisplay. A forked child shares the
// parent's connection and must send nothing on it, so there only client memory is released.
KSPlayFontStruct_Pool::~KSPlayFontStruct_Pool() {
  if (fCreatorPid == KvPlayXID_CurrentPid()) {
    FreeLeftPixmaps();
    if (fTextGCDisplay)
      for (GC gc : fTextGCs)
        if (gc) XFreeGC(fTextGCDisplay, gc);
    fIdsLookedFor.clear();
    if (fGCPool) fGCPool->FreeAll();
    // The scratch pixmaps of prepared strings are freed, not only forgotten: the
    // playback display outlives every pool made on it.
    if (fPixmapPool) fPixmapPool->FreeAll();
    if (fOwnsDisplay && fDisplay) XCloseDisplay(fDisplay);
  }
  delete[] fTable;
}

// From here on the process checks in the destructor and in FreeLeftPixmaps hold for the caller.
// The pool's thread is not changed; that is done by SetDisplay.
void KSPlayFontStruct_Pool::Init(KvError*) {
  fTextGCDisplay = nullptr;
  memset(fTextGCs, 0, sizeof fTextGCs);
  fCreatorPid = KvPlayXID_CurrentPid();
}

// NewAtlas and AddGlyph use the display and fGCPool set here. The text GCs need no care at this
// point, because GetTextGC compares displays itself.
void KSPlayFontStruct_Pool::SetDisplay(Display* display, bool owns) {
  fDisplay = display;
  fOwnsDisplay = owns;
  fThread = pthread_self();
  fGCPool = new GCPool(display);
  fPixmapPool = new PixmapPool(display);
}

// A GC works on any drawable of the same screen and depth, so the one made on the first depth-1
// drawable serves all later ones of that screen.
GC KSPlayFontStruct_Pool::GetTextGC(int screen, unsigned long drawable) {
  KSAssert(screen >= 0 && screen < 256, "the text GCs are kept for screens 0 to 255");
  if (fTextGCDisplay != fDisplay) {
    memset(fTextGCs, 0, sizeof fTextGCs);
    fTextGCDisplay = fDisplay;
  }
  // Drawing into our own pixmaps needs no exposure events: each would only queue up
  // unread in the client.
  if (!fTextGCs[screen]) {
    XGCValues v;
    v.foreground = 0;
    v.graphics_exposures = False;
    fTextGCs[screen] = XCreateGC(fDisplay, drawable, GCForeground | GCGraphicsExposures, &v);
  }
  return fTextGCs[screen];
}

void KSPlayFontStruct_Pool::SetCurrentDir(const std::string& directory) {
  fCurrentDir = directory;
  KvError err = nullptr;
  ClearAlreadyLoadedForCurrentDirFlag_ForAll(&err);
  DiscardError(&err);
}

// The fonts and their glyphs stay; only the marks go. The next request for an id then reads the
// files of the current directory, and ids that were not found earlier are tried again.
void KSPlayFontStruct_Pool::ClearAlreadyLoadedForCurrentDirFlag_ForAll(KvError*) {
  for (KSPlayFontStruct_Pooled* f = fFonts.Get(); f; f = f->fNext.Get()) f->fLoadedForCurrentDir = 0;
  fIdsLookedFor.clear();
}

Ptr<KSPlayFontStruct_Pooled> KSPlayFontStruct_Pool::GetFontStructPooledOfL3Id(uint32_t id) const {
  if (id >= unsigned(fTableSize)) return nullptr;
  return fTable[id];
}

bool KSPlayFontStruct_Pool::IsFontStruct_Pooled(uint32_t id, KvError*) const {
  return id < unsigned(fTableSize) && !fTable[id].IsNull();
}

bool KSPlayFontStruct_Pool::VerifyIsFontStruct_Pooled(uint32_t id, KvError* err) const {
  if (IsFontStruct_Pooled(id, err)) return true;
  KvPlayUI_Message(1, err,
                   "KvPlayFontStruct_Pooled_VerifyIsFontStruct_Pooled: L3ID %d "
                   "(FontStruct_Pooled-ID) is not a FontStruct_Pooled.",
                   int(id));
  return false;
}

bool KSPlayFontStruct_Pool::IsPlausibleId(uint32_t id) const {
  // A damaged id must not grow the table without bound: far beyond the table an id
  // needs about a hundred fonts per step.
  if (id < unsigned(fTableSize) || id <= 9999) return true;
  if (id >= 0x10000000u) return false;  // twice the id sizes the table
  // The count is tested first to avoid dividing by zero. With 200 fonts and a table shorter than
  // the id, 20199 / 200 gives 100 and passes, while 20200 / 200 gives 101 and is refused.
  return fFontCount > 0 && id / unsigned(fFontCount) <= 100;
}

// An id beyond the table counts as free because the table can grow to it. An implausible id is
// never free, so the callers need no separate check.
bool KSPlayFontStruct_Pool::IsFreeL3ID(uint32_t id, KvError*) const {
  return IsPlausibleId(id) && (id >= unsigned(fTableSize) || fTable[id].IsNull());
}

bool KSPlayFontStruct_Pool::VerifyIsFreeL3ID(uint32_t id, KvError* err) const {
  return VerifyIsFreeL3IDForFont(id, nullptr, err);
}

// A null font skips the geometry check. Taken ids, implausible ids and implausible geometry all
// lead to the same message.
bool KSPlayFontStruct_Pool::VerifyIsFreeL3IDForFont(uint32_t id, const XFontStruct* font,
                                                    KvError* err) const {
  if (IsFreeL3ID(id, err) && (!font || IsPlausibleFontStruct(font))) return true;
  KvPlayUI_Message(1, err,
                   "KvPlayFontStruct_Pooled_VerifyIsFreeL3ID: L3ID %d (FontStruct_Pooled-ID) "
                   "is not a free id.",
                   int(id));
  return false;
}

bool KSPlayFontStruct_Pool::IsPlausibleFontStruct(const XFontStruct* f) {
  if (f->min_byte1 > f->max_byte1 || f->max_byte1 > 255) return false;
  if (f->min_char_or_byte2 > f->max_char_or_byte2 || f->max_char_or_byte2 > 255) return false;
  // Spans from the leftmost to the rightmost ink of any glyph: rbearing 9 and lbearing -1 give 10.
  // The bounds are shorts, so the int arithmetic cannot overflow.
  int cell_width = f->max_bounds.rbearing - f->min_bounds.lbearing;
  int shelf_height = f->max_bounds.ascent + f->max_bounds.descent;
  return cell_width >= 1 && cell_width <= kMaxCellSide && shelf_height >= 1 &&
         shelf_height <= kMaxCellSide;
}

// Checks plausibility but not whether the id is taken: a font already in the slot would lose its
// table entry, so callers verify that first.
Ptr<KSPlayFontStruct_Pooled> KSPlayFontStruct_Pool::NewFontStructPooled(uint32_t id,
                                                                        const char* name,
                                                                        const XFontStruct* font,
                                                                        KvError* err) {
  if (!IsPlausibleId(id) || !IsPlausibleFontStruct(font)) return nullptr;
  FreeLeftPixmaps();
  Ptr<KSPlayFontStruct_Pooled> f(new KSPlayFontStruct_Pooled(this));
  f->fId = id;
  f->fNext = fFonts;
  fFonts = f;
  if (id >= unsigned(fTableSize)) {
    // Doubles from at least 16, or jumps to twice the id if that is not enough. A table of 16
    // becomes 32 for id 20 and 80 for id 40.
    int n = fTableSize * 2 < 16 ? 16 : fTableSize * 2;
    if (id >= unsigned(n)) n = int(id * 2);
    auto* table = new Ptr<KSPlayFontStruct_Pooled>[size_t(n)];
    for (int i = 0; i < fTableSize; ++i) table[i] = fTable[i];
    delete[] fTable;
    fTable = table;
    fTableSize = n;
  }
  fTable[id] = f;
  ++fFontCount;
  f->fName = name ? KvUtils_strdup(name, err) : nullptr;
  f->fFont = *font;
  // These pointers belong to the caller's struct, and LoadFontStructPooled frees the properties
  // right after this call, so the copy must not keep them.
  f->fFont.ext_data = nullptr;
  f->fFont.properties = nullptr;
  f->fFont.per_char = nullptr;
  f->fRowCount = int(font->max_byte1 - font->min_byte1 + 1);
  f->fColumnCount = int(font->max_char_or_byte2 - font->min_char_or_byte2 + 1);
  // If this allocation fails the font is still registered and returned, but without rows: GetGlyph
  // then finds nothing and AddGlyph stores nothing.
  f->fRows = static_cast<KSPlayGlyph**>(Kvmem_alloc(sizeof(KSPlayGlyph*) * size_t(f->fRowCount), err));
  if (f->fRows)
    memset(f->fRows, 0, sizeof(KSPlayGlyph*) * size_t(f->fRowCount));
  else
    f->fRowCount = 0;
  f->fCellWidth = font->max_bounds.rbearing - font->min_bounds.lbearing;
  f->fShelfHeight = font->max_bounds.ascent + font->max_bounds.descent;
  // Only the size is fixed here; the first atlas is made when the first glyph arrives.
  f->fAtlasWidth = 8 * f->fCellWidth;
  f->fAtlasHeight = 8 * f->fShelfHeight;
  return f;
}

void KSPlayFontStruct_Pool::AddGlyph(uint32_t id, uint8_t byte1, uint8_t byte2,
                                     const XCharStruct* metrics, XImage* image, KvError* err) {
  if (id < unsigned(fTableSize) && fTable[id]) fTable[id]->AddGlyph(byte1, byte2, metrics, image, err);
}

// Reads files 0, 1, 2 and so on until one is absent or cannot be opened. Fonts are stored under
// the id in their frames, and the id asked for is looked up at the end, so the result is also
// empty when the files describe only other fonts.
Ptr<KSPlayFontStruct_Pooled> KSPlayFontStruct_Pool::LoadFontStructPooled(uint32_t id,
                                                                         const char* directory,
                                                                         KvError* err) {
  FreeLeftPixmaps();
  KSPlayGlyFileCache* cache = KSPlayGlyFileCache::GetInstance();
  std::string dir = directory ? directory : "";
  bool read_a_file = false;
  for (int i = 0;; ++i) {
    char name[64];
    // Id 7 and file 1 give "gly.0000000007.000001.scrib".
    snprintf(name, sizeof name, "gly.%010u.%06u.scrib", id, unsigned(i));
    std::string path = dir + "/" + name;
    // Reading failures of one file end the loop quietly: a font stays as complete as
    // the files before it.
    KvError local = nullptr;
    Ptr<KSPlayGlyFileCacheEntry> entry = cache->Find(dir, id, i, err);
    KvL3InFile_struct* in = nullptr;
    KSDynString_struct* generated = nullptr;
    if (entry) {
      // An entry without contents stands for a file that could not be opened before, so the series
      // ends here without touching the disk.
      if (!entry->GetContents()) break;
      in = KvL3OpenInputFromCache(entry->GetContents(), path.c_str(), &local);
      if (!in) {
        DiscardError(&local);
        break;
      }
    } else {
      KvUtils_ReadStream* stream = KvUtils_OpenReadStream(path.c_str(), &local);
      if (stream) in = KvL3OpenInput(stream, path.c_str(), &local);
      if (in) generated = KSDynString_New(&local);
      if (!in || !generated) {
        DiscardError(&local);
        if (in) KvL3CloseInput(in, &local);
        DiscardError(&local);
        // Remembers the failure, so the next load of this id stops at the entry instead of trying
        // the file again.
        cache->CreateEntry(dir, id, i, nullptr, err);
        break;
      }
      // Has to be set up before the first frame is read, because the copy is built from what the
      // reader takes.
      KvL3GenerateCache(in, generated);
    }
    uint32_t type = 0;
    while (KvL3NextFrame(in, &type, &local)) {
      if (type == KvL3FrameType_GeneralFontData) {
        int32_t font_id = 0;
        char* font_name = nullptr;
        XFontStruct font = {};
        KvL3ReadGeneralFontData(in, nullptr, &font_id, &font_name, &font, nullptr, nullptr,
                                &local);
        // A later directory of the recording describes again a font known from an
        // earlier one: only its glyphs are new.
        Ptr<KSPlayFontStruct_Pooled> known = GetFontStructPooledOfL3Id(uint32_t(font_id));
        // The same id with another name goes on to the check, which reports it as taken, and the
        // first font stays. A negative id turns into a huge unsigned one, finds no font and is
        // refused as implausible.
        if (!known || !known->GetName() || !font_name || strcmp(known->GetName(), font_name) != 0)
          if (VerifyIsFreeL3IDForFont(uint32_t(font_id), &font, err))
            NewFontStructPooled(uint32_t(font_id), font_name, &font, err);
        // The new font has its own copy of the name and no pointer to the properties, so both can
        // be freed here.
        free(font_name);
        free(font.properties);
      } else if (type == KvL3FrameType_Glyph) {
        int32_t font_id = 0, b1 = 0, b2 = 0;
        XCharStruct metrics = {};
        XImage* image = nullptr;
        KvL3ReadGlyph(in, &font_id, &b1, &b2, &metrics, &image, &local);
        if (VerifyIsFontStruct_Pooled(uint32_t(font_id), err))
          AddGlyph(uint32_t(font_id), uint8_t(b1), uint8_t(b2), &metrics, image, err);
        // AddGlyph has copied the bits to the pixmaps and the client rows and keeps no pointer to
        // the image.
        if (image) XDestroyImage(image);
      } else if (type == KvL3FrameType_StartOfCompressedData) {
        // The recorder may compress glyph files. The cache keeps what the reader took
        // after decompression, so a file read again from the cache is not decompressed.
        KvL3DecompressFromFrame(in, &local);
      } else if (type == KvL3FrameType_GlyphFileIds) {
        int32_t font_id = 0, number = 0;
        KvL3ReadGlyphFileIds(in, &font_id, &number, &local);
      } else if (!KvL3IsHeaderFrameType(type)) {
        KvPlayUI_Message(0, err, "Unknown frame type %0#10x", type);
      }
    }
    KvL3CloseInput(in, &local);
    DiscardError(&local);
    // Stored only after the whole file has been read. For a file that came from the cache,
    // generated is null and the entry stays as it is.
    if (generated) cache->CreateEntry(dir, id, i, generated, err);
    read_a_file = true;
    if ((i + 1) % 10 == 0) KvChildManager_Poll();
  }
  KvChildManager_Poll();
  if (!read_a_file) return nullptr;
  Ptr<KSPlayFontStruct_Pooled> f = GetFontStructPooledOfL3Id(id);
  if (f) f->fLoadedForCurrentDir = 1;
  return f;
}

Ptr<KSPlayFontStruct_Pooled> KSPlayFontStruct_Pool::LoadOrGetFontStructPooled(uint32_t id,
                                                                              const char* directory,
                                                                              KvError* err) {
  // A font known only from an earlier directory leaves the loop and is loaded again, which adds
  // the glyphs of this directory to it.
  for (KSPlayFontStruct_Pooled* f = fFonts.Get(); f; f = f->fNext.Get()) {
    if (f->fId != id) continue;
    if (f->fLoadedForCurrentDir) return f;
    break;
  }
  // Failed ids are remembered until the marks are cleared, so text in a missing font does not
  // start a new search for files each time.
  if (std::find(fIdsLookedFor.begin(), fIdsLookedFor.end(), id) != fIdsLookedFor.end())
    return nullptr;
  Ptr<KSPlayFontStruct_Pooled> f = LoadFontStructPooled(id, directory, err);
  if (!f) fIdsLookedFor.push_back(id);
  return f;
}

void KSPlayFontStruct_Pool::GetFontstructPooledIdsOfDir(const Ptr<Directory>& directory,
                                                        std::vector<unsigned>& ids, KvError*) {
  ids.clear();
  for (const std::string& name : directory->GetEntries()) {
    int inProgress = 0;
    if (KvRecDir_KindOfName(name.c_str(), &inProgress)->kind != KvRecDir_Glyph || inProgress) continue;
    unsigned id = 0;
    // Starts after "gly." and stops at the next dot: "gly.0000000012.000003.scrib" gives 12.
    for (size_t i = 4; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
      id = id * 10 + unsigned(name[i] - '0');
    ids.push_back(id);
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first. A font with
  // several files then appears once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

void KSPlayFontStruct_Pool::LoadAllFontStructPooledOfDir(const Ptr<Directory>& directory,
                                                         KvError* err) {
  std::vector<unsigned> ids;
  GetFontstructPooledIdsOfDir(directory, ids, err);
  for (unsigned id : ids) LoadOrGetFontStructPooled(id, directory->GetName().c_str(), err);
}

// Fonts and pool hold counted pointers to each other, so a pool that still has fonts cannot go
// away by itself; this call breaks the cycle. A font still held elsewhere, for example by a
// caller, survives it.
void KSPlayFontStruct_Pool::DeleteAllFontStructs_Pooled(KvError*) {
  // One by one, so that no chain of counted pointers unwinds recursively.
  while (Ptr<KSPlayFontStruct_Pooled> f = fFonts) {
    fFonts = f->fNext;
    f->fNext = nullptr;
  }
  // Emptying the list did not release the fonts the table holds; those without another owner die
  // here. Their pixmaps are freed directly when this is the pool's thread.
  delete[] fTable;
  fTable = nullptr;
  fTableSize = 0;
  fFontCount = 0;
  FreeLeftPixmaps();
}

// Called from the destructor of a font on a foreign thread, so it only stores the ids under the
// lock and makes no Xlib call.
void KSPlayFontStruct_Pool::LeavePixmaps(const std::vector<Pixmap>& pixmaps) {
  KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLeftLock);
  fLeftPixmaps.insert(fLeftPixmaps.end(), pixmaps.begin(), pixmaps.end());
}

void KSPlayFontStruct_Pool::FreeLeftPixmaps() {
  std::vector<Pixmap> left;
  {
    KSSpinlockScope<KSNonRecursiveSpinlock> hold(fLeftLock);
    // Swapping keeps the spinlock for a moment only, and the requests to the server are sent after
    // it is released. Without a display, or in a forked child, the collected ids are simply
    // forgotten.
    left.swap(fLeftPixmaps);
  }
  if (!fDisplay || fCreatorPid != KvPlayXID_CurrentPid()) return;
  for (Pixmap p : left) XFreePixmap(fDisplay, p);
}

}  // namespace kestrel
