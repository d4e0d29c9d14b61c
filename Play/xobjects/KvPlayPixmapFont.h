// The replayed pixmap and font objects. A pixmap holds a colormap-dependent pixmap
// record and puts its first image lazily: the first PutImage of a new pixmap is kept
// and sent only when the pixmap is first used, so pixmaps whose contents are never shown
// cost no image transfer. A font holds the numbers that lead to its font structure and
// its pooled font structure.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "Play/xobjects/KSPlayFontStructPool.h"
#include "Play/xobjects/KvPlayXID.h"
#include "objects/KSObject.h"
#include "objects/KSSpinlock.h"

namespace kestrel {

struct KvPlayCMapDepPixmap_Rec_struct;
struct KvPlayCMapDepGC_Rec_struct;

class KvPlayXID_Pixmap : public KvPlayXID_Drawable {
 public:
  KvPlayXID_Pixmap() : KvPlayXID_Drawable(KvPlayXID_Type_Pixmap) {}
  ~KvPlayXID_Pixmap() override;
  // Drops a deferred image unsent, closes the debug window and releases the record.
  void DestroyInternal(KvError* err) override;
  // Ends the waiting state: a deferred first image is put now.
  void IndicateUse(KvError* err);
  Pixmap GetXlibPixmap();

  KvPlayCMapDepPixmap_Rec_struct* fRecord = nullptr;  // one reference
  uint8_t fWaitingForFirstImage = 1;
  XImage* fDeferredImage = nullptr;  // owned with its data
  int32_t fSrcX = 0, fSrcY = 0, fDstX = 0, fDstY = 0, fDeferredWidth = 0, fDeferredHeight = 0;
  KvPlayCMapDepGC_Rec_struct* fDeferredGC = nullptr;  // owned copy
  XID fDebugWindow = 0;
};

class KvPlayXID_Font : public KvPlayXID_Object {
 public:
  KvPlayXID_Font() : KvPlayXID_Object(KvPlayXID_Type_Font) {}
  ~KvPlayXID_Font() override;

  uint32_t fFontStructL3ID = 0;
  uint32_t fPooledFontId = 0;
  // Written by the feeder thread, read by the player's: only under its own lock.
  Ptr<KSPlayFontStruct_Pooled> fPooled;
};

// Gives a newly registered pixmap its record (taking over the caller's reference) and
// puts it into the waiting state.
void KvPlayXID_SetPixmapData(uint32_t l3id, KvPlayCMapDepPixmap_Rec_struct* record, KvError* err);
// The record for a recorded pixmap argument: 1 gives the ParentRelative marker, 0 null,
// others their record after IndicateUse (no reference added).
KvPlayCMapDepPixmap_Rec_struct* KvPlayXID_GetCMapDepPixmap(uint32_t l3id, KvError* err);
// Debugging aids: a window on the default screen's root that shows the pixmap's original
// (shown anew, brought up to date, closed). Ids that are no pixmap are reported.
void KvPlayXID_DebugShowPixmap(uint32_t l3id);
void KvPlayXID_DebugUpdatePixmap(uint32_t l3id);
void KvPlayXID_DebugClosePixmap(uint32_t l3id);
// Stores what a recorded LoadQueryFont gave the font.
void KvPlayXID_SetFontData(uint32_t l3id, uint32_t font_struct, uint32_t pooled_font_id,
                           const Ptr<KSPlayFontStruct_Pooled>& pooled, KvError* err);
Ptr<KvPlayXID_Font> KvPlayXID_GetFontObj(uint32_t l3id, KvError* err);
uint32_t KvPlayXID_GetFontStruct(uint32_t l3id, KvError* err);
// The font's pooled structure; null for L3 ID 0 or when it has none.
Ptr<KSPlayFontStruct_Pooled> KvPlayXID_GetFontStruct_Pooled(uint32_t l3id, KvError* err);
// The same, loaded from the recording's glyph files through KvPlayXID_FontStruct_Pool
// when missing. Text requests draw a prepared string when this gives a font, and with
// Xlib and the font structure otherwise.
Ptr<KSPlayFontStruct_Pooled> KvPlayXID_GetOrLoadFontStruct_Pooled(uint32_t l3id, KvError* err);

// The layer's own font pool for loading missing pooled fonts; null unless a program
// sets it (fonts normally get their pooled structure with KvPlayXID_SetFontData).
extern Ptr<KSPlayFontStruct_Pool> KvPlayXID_FontStruct_Pool;

}  // namespace kestrel
