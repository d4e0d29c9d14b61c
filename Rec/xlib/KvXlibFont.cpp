// Font-structure objects: enough to name fonts in frames. Pooled fonts (shared between
// structures of the same name) and glyph tracking hook in here later; until then each
// structure is its own pool and glyph calls are no-ops.
#include "Rec/xlib/KvXlibFont.h"

#include <stdlib.h>
#include <string.h>

#include "Rec/xlib/KvXlibInternal.h"
#include "base/KvIDPool.h"

using namespace kvxlib;

namespace {
KvXlibXFontStruct gFonts = nullptr;
KvIDPool* gFontIds = nullptr;
KvIDPool* gPooledIds = nullptr;
}  // namespace

void KvXlibXFontStruct_Init(KvError* err) {
  gFonts = nullptr;
  gFontIds = KvIDNewPool(err);
  gPooledIds = KvIDNewPool(err);
}

KvXlibXFontStruct KvXlibXFontStruct_NewXFontStruct(Display* display, const char* name,
                                                   XFontStruct* native, KvError* err) {
  auto* fs = static_cast<KvXlibXFontStruct>(Kvmem_alloc(sizeof(KvXlibXFontStruct_rec), err));
  if (!fs) return nullptr;
  memset(fs, 0, sizeof *fs);
  fs->native = native;
  fs->name = Kvmem_strdup(name ? name : "", err);
  fs->font = KvXlib_None;
  fs->l3id = KvIDRequestID(gFontIds);
  fs->pooled_l3id = KvIDRequestID(gPooledIds);
  fs->next = gFonts;
  if (gFonts) gFonts->previous = fs;
  gFonts = fs;
  return fs;
}

void KvXlibXFontStruct_DeleteXFontStruct(KvXlibXFontStruct fs, KvError* err) {
  if (!fs) return;
  if (fs->previous) fs->previous->next = fs->next;
  else if (gFonts == fs) gFonts = fs->next;
  if (fs->next) fs->next->previous = fs->previous;
  KvIDReturnID(gFontIds, fs->l3id, err);
  KvIDReturnID(gPooledIds, fs->pooled_l3id, err);
  free(fs->name);
  free(fs);
}

uint32_t KvXlibXFontStruct_GetL3ID(KvXlibXFontStruct fs, KvError* err) {
  if (!fs) return 0;
  // The structure is described together with its font object's LoadQueryFont frame.
  if (!fs->written && File() && fs->font && fs->font != KvXlib_None && !fs->font->written) {
    fs->written = 1;
    KvXlibXID_WriteUnwrittenXID(fs->font, err);
  }
  fs->written = 1;
  return fs->l3id;
}

uint32_t KvXlibXFontStruct_GetPooledL3ID(KvXlibXFontStruct fs, KvError* err) {
  return fs ? fs->pooled_l3id : 0;
}

XFontStruct* KvXlibXFontStruct_GetXlibFontStruct(KvXlibXFontStruct fs) { return fs ? fs->native : nullptr; }

void KvXlibXFontStruct_IndicateUseCharactersOfString8(KvXlibXFontStruct, const char*, int, KvError*) {}
void KvXlibXFontStruct_IndicateUseCharactersOfString16(KvXlibXFontStruct, const XChar2b*, int, KvError*) {}
void KvXlibXFontStruct_FlushGlyphs(KvXlibXFontStruct, const char*, KvError*) {}

void KvXlibXFontStruct_MarkAllAsUnwritten(KvError* err) {
  for (KvXlibXFontStruct fs = gFonts; fs; fs = fs->next) fs->written = 0;
}
void KvXlibXFontStruct_MarkAllAsWritten(KvError* err) {
  for (KvXlibXFontStruct fs = gFonts; fs; fs = fs->next) fs->written = 1;
}
