/*
 * Manages what replayed pixmaps and fonts own, and looks both up by L3 ID. A pixmap gets its
 * record from KvPlayXID_SetPixmapData and starts out waiting; KvPlayXID_GetCMapDepPixmap then
 * calls IndicateUse, which sends an image held back until that moment. The font getters go through
 * KvPlayXID_GetFontObj, and KvPlayXID_GetOrLoadFontStruct_Pooled can fill in a missing pooled
 * structure and keep it on the font.
 */
#include "Play/xobjects/KvPlayPixmapFont.h"

#include <X11/Xutil.h>

#include "Play/xobjects/KSPlayFontStructPool.h"
#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

Ptr<KSPlayFontStruct_Pool> KvPlayXID_FontStruct_Pool;

KvPlayXID_Pixmap::~KvPlayXID_Pixmap() {
  // A destructor has no caller to hand an error to, so the record is local and dropped.
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_Pixmap::DestroyInternal(KvError* err) {
  // Image and GC copy belong together, so the image pointer alone tells whether both need freeing.
  if (fDeferredImage) {
    XDestroyImage(fDeferredImage);
    fDeferredImage = nullptr;
    KvPlayCMapDepGC_XFreeGC(fDeferredGC, err);
    fDeferredGC = nullptr;
  }
  if (fDebugWindow) {
    // Without a display there is no connection to send the request on; the id is cleared all the
    // same.
    if (KvPlayDisplay) XDestroyWindow(KvPlayDisplay, fDebugWindow);
    fDebugWindow = 0;
  }
  KvPlayCMapDepPixmap_Unref(fRecord, err);
  fRecord = nullptr;
}

void KvPlayXID_Pixmap::IndicateUse(KvError* err) {
  if (fDeferredImage) {
    XImage* image = fDeferredImage;
    // Cleared before the put, so that a nested call would find nothing deferred and could not send
    // the image twice.
    fDeferredImage = nullptr;
    KvPlayCMapDepPixmap_XPutImage(fRecord, fDeferredGC, image, fSrcX, fSrcY, fDstX, fDstY,
                                  unsigned(fDeferredWidth), unsigned(fDeferredHeight), err);
    XDestroyImage(image);
    KvPlayCMapDepGC_XFreeGC(fDeferredGC, err);
    fDeferredGC = nullptr;
  }
  // Also reached without a deferred image: any use ends the waiting state.
  fWaitingForFirstImage = 0;
}

Pixmap KvPlayXID_Pixmap::GetXlibPixmap() { return KvPlayCMapDepPixmap_GetOrigXlibPixmap(fRecord); }

KvPlayXID_Font::~KvPlayXID_Font() {
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_SetPixmapData(uint32_t l3id, KvPlayCMapDepPixmap_Rec_struct* record, KvError* err) {
  // The id must already name a registered pixmap, as the object is used straight after the lookup.
  auto* p = static_cast<KvPlayXID_Pixmap*>(KvPlayXID_PeekObject(l3id));
  p->fRecord = record;
  p->fWaitingForFirstImage = 1;
  p->fDeferredImage = nullptr;
  p->fDebugWindow = 0;
}

KvPlayCMapDepPixmap_Rec_struct* KvPlayXID_GetCMapDepPixmap(uint32_t l3id, KvError* err) {
  if (l3id == 1) return KvPlayCMapDepPixmap_ParentRelative;
  if (l3id == 0) return nullptr;
  auto* p = static_cast<KvPlayXID_Pixmap*>(KvPlayXID_PeekObject(l3id));
  // Has to run before the record is handed out, or the caller would see the pixmap without its
  // first image.
  p->IndicateUse(err);
  return p->fRecord;
}

void KvPlayXID_SetFontData(uint32_t l3id, uint32_t font_struct, uint32_t pooled_font_id,
                           const Ptr<KSPlayFontStruct_Pooled>& pooled, KvError* err) {
  Ptr<KvPlayXID_Object> o = KvPlayXID_GetXIDObject(l3id, err);
  if (!o) return;
  auto* f = static_cast<KvPlayXID_Font*>(o.Get());
  f->fFontStructL3ID = font_struct;
  f->fPooledFontId = pooled_font_id;
  f->fPooled = pooled;
}

Ptr<KvPlayXID_Font> KvPlayXID_GetFontObj(uint32_t l3id, KvError* err) {
  if (l3id == 0) return nullptr;
  Ptr<KvPlayXID_Object> o = KvPlayXID_GetXIDObject(l3id, err);
  return o ? o->AsFontData() : nullptr;
}

uint32_t KvPlayXID_GetFontStruct(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Font> f = KvPlayXID_GetFontObj(l3id, err);
  return f ? f->fFontStructL3ID : 0;
}

Ptr<KSPlayFontStruct_Pooled> KvPlayXID_GetFontStruct_Pooled(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Font> f = KvPlayXID_GetFontObj(l3id, err);
  return f ? f->fPooled : nullptr;
}

Ptr<KSPlayFontStruct_Pooled> KvPlayXID_GetOrLoadFontStruct_Pooled(uint32_t l3id, KvError* err) {
  KvPlayXID_Object* o = KvPlayXID_PeekObject(l3id);
  if (l3id == 0 || !o || o->fType != KvPlayXID_Type_Font) return nullptr;
  Ptr<KvPlayXID_Font> f = KvPlayXID_GetFontObj(l3id, err);
  if (!f) return nullptr;
  // Test, load and return work on local pointers, so the result does not depend on a second read
  // of the font's field.
  Ptr<KSPlayFontStruct_Pooled> pooled = f->fPooled;
  Ptr<KSPlayFontStruct_Pool> pool = KvPlayXID_FontStruct_Pool;
  if (!pooled && f->fPooledFontId != 0 && pool) {
    pooled = pool->LoadOrGetFontStructPooled(f->fPooledFontId, KvPlayCtrl_GetFileOrDirname(), err);
    // A failed load is not stored, so the next call tries again.
    if (pooled) f->fPooled = pooled;
  }
  return pooled;
}

}  // namespace kestrel
