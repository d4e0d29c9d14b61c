#include "Play/xobjects/KvPlayPixmapFont.h"

#include <X11/Xutil.h>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

KvPlayXID_Pixmap::~KvPlayXID_Pixmap() {
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_Pixmap::DestroyInternal(KvError* err) {
  if (fDeferredImage) {
    XDestroyImage(fDeferredImage);
    fDeferredImage = nullptr;
    KvPlayCMapDepGC_XFreeGC(fDeferredGC, err);
    fDeferredGC = nullptr;
  }
  if (fDebugWindow) {
    if (KvPlayDisplay) XDestroyWindow(KvPlayDisplay, fDebugWindow);
    fDebugWindow = 0;
  }
  KvPlayCMapDepPixmap_Unref(fRecord, err);
  fRecord = nullptr;
}

void KvPlayXID_Pixmap::IndicateUse(KvError* err) {
  if (fDeferredImage) {
    XImage* image = fDeferredImage;
    fDeferredImage = nullptr;
    KvPlayCMapDepPixmap_XPutImage(fRecord, fDeferredGC, image, fSrcX, fSrcY, fDstX, fDstY,
                                  unsigned(fDeferredWidth), unsigned(fDeferredHeight), err);
    XDestroyImage(image);
    KvPlayCMapDepGC_XFreeGC(fDeferredGC, err);
    fDeferredGC = nullptr;
  }
  fWaitingForFirstImage = 0;
}

Pixmap KvPlayXID_Pixmap::GetXlibPixmap() { return KvPlayCMapDepPixmap_GetOrigXlibPixmap(fRecord); }

KvPlayXID_Font::~KvPlayXID_Font() {
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_SetPixmapData(uint32_t l3id, KvPlayCMapDepPixmap_Rec_struct* record, KvError* err) {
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
  p->IndicateUse(err);
  return p->fRecord;
}

void KvPlayXID_SetFontData(uint32_t l3id, uint32_t font_struct, uint32_t pooled_font_id,
                           const Ptr<KSObject>& pooled, KvError* err) {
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

}  // namespace kestrel
