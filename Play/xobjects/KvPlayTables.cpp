/*
 * Holds three fixed-size tables indexed by recorded id: visuals, GCs with their recorded font, and
 * font structures. A Set function fills an entry and marks it valid, and the Get functions report
 * an id that is out of range or not valid. Of the queries, the Is functions report only an id
 * beyond the table, while the Verify functions also report the wrong state. For GCs and font
 * structures, freeing a single id only drops its valid mark, whereas the delete-all functions also
 * release what valid entries hold.
 */
#include "Play/xobjects/KvPlayTables.h"

#include <stdlib.h>
#include <string.h>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayXID.h"

namespace kestrel {

namespace {

// Says how GetVisual answers: by matching the recorded description on the playback display, with
// the stored pointer as it is, or with the screen's default visual. The values must fit the two
// kind bits of the flags.
enum { kKindRecorded = 0, kKindConstant = 1, kKindDefault = 2 };

// The info is null for the default kind, and only the recorded kind ever gets a cache.
struct VisualEntry {
  XVisualInfo* info;  // owned
  unsigned long mask;
  Visual** cache;  // owned, by real screen
  int32_t cache_length;
  uint8_t flags;   // bit 0 valid, bits 1-2 the kind
};
VisualEntry gVisuals[KvPlayTables_Size];

// The font is the recorded id, 0 until values with GCFont are set or copied in.
struct GCEntry {
  int32_t valid;
  KvPlayCMapDepGC_Rec_struct* record;
  uint32_t font;
};
GCEntry gGCs[KvPlayTables_Size];

struct FontStructEntry {
  XFontStruct* font;
  int32_t valid;
};
FontStructEntry gFontStructs[KvPlayTables_Size];

bool Valid(const VisualEntry& e) { return e.flags & 1; }
// Flags of 5, binary 101, mean a valid entry of kind 2, the default kind.
int Kind(const VisualEntry& e) { return (e.flags >> 1) & 3; }

// Accepts an entry that was never filled, since free takes null. The visual that info points to is
// not released.
void ClearVisual(VisualEntry& e) {
  free(e.info);
  free(e.cache);
  e = {};
}

// Takes over info whatever the outcome: it is freed here when the id is too large, so callers must
// not free it after a failure.
bool SetVisualEntry(uint32_t l3id, XVisualInfo* info, unsigned long mask, int kind, KvError* err) {
  if (l3id >= KvPlayTables_Size) {
    KvPlayUI_Message(0, err, "SetVisual: L3ID %d (Visual) is too large.", int(l3id));
    free(info);
    return false;
  }
  ClearVisual(gVisuals[l3id]);
  gVisuals[l3id] = {info, mask, nullptr, 0, uint8_t(1 | (kind << 1))};
  return true;
}

Visual* MatchVisual(const XVisualInfo* recorded, unsigned long mask, int screen) {
  XVisualInfo tmpl = *recorded;
  tmpl.screen = screen;
  int n = 0;
  XVisualInfo* found = XGetVisualInfo(KvPlayDisplay, (mask & 0x1fc) | VisualScreenMask, &tmpl, &n);
  if (!found || n == 0) {
    if (found) XFree(found);
    found = XGetVisualInfo(KvPlayDisplay, (mask & 0x8c) | VisualScreenMask, &tmpl, &n);
  }
  Visual* visual = found && n > 0 ? found[0].visual : DefaultVisual(KvPlayDisplay, screen);
  // Frees only the list; the visual itself belongs to the display and stays usable.
  if (found) XFree(found);
  return visual;
}

// The messages of a table's lookups follow one pattern: "<fn>: L3ID %d (<what>) is ...".
bool TooLarge(uint32_t l3id, int kind, const char* fn, const char* what, KvError* err) {
  if (l3id < KvPlayTables_Size) return false;
  KvPlayUI_Message(kind, err, "%s: L3ID %d (%s) is too large.", fn, int(l3id), what);
  return true;
}

}  // namespace

void KvPlayVisual_Init(KvError* err) {
  // Drops only the valid bit. The pointers stay, so that the next Set of the same id can free them
  // through ClearVisual.
  for (auto& e : gVisuals) e.flags &= ~1;
}

void KvPlayVisual_SetVisual(uint32_t l3id, const XVisualInfo* info, unsigned long mask,
                            KvError* err) {
  auto* copy = static_cast<XVisualInfo*>(Kvmem_alloc(sizeof(XVisualInfo), err));
  if (!copy) return;
  *copy = *info;
  SetVisualEntry(l3id, copy, mask, kKindRecorded, err);
}

// Wraps the pointer in an otherwise zeroed info. Such an entry survives DeleteAllNonConstant and
// goes only with DeleteAll or when its id is set again.
void KvPlayVisual_SetConstantVisual(uint32_t l3id, Visual* visual, KvError* err) {
  auto* copy = static_cast<XVisualInfo*>(Kvmem_alloc(sizeof(XVisualInfo), err));
  if (!copy) return;
  memset(copy, 0, sizeof *copy);
  copy->visual = visual;
  SetVisualEntry(l3id, copy, 0, kKindConstant, err);
}

void KvPlayVisual_SetDefaultVisual(uint32_t l3id, KvError* err) {
  SetVisualEntry(l3id, nullptr, 0, kKindDefault, err);
}

Visual* KvPlayVisual_GetVisual(uint32_t l3id, int s, KvError* err) {
  if (TooLarge(l3id, 0, "GetVisual", "Visual", err)) return DefaultVisual(KvPlayDisplay, 0);
  VisualEntry& e = gVisuals[l3id];
  if (!Valid(e)) {
    KvPlayUI_Message(0, err, "GetVisual: L3ID %d (Visual) is not valid.", int(l3id));
    return DefaultVisual(KvPlayDisplay, s);
  }
  // Answered before the screen is looked at, so a constant visual is the same for each screen,
  // even a negative one.
  if (Kind(e) == kKindConstant) return e.info ? e.info->visual : nullptr;
  if (Kind(e) != kKindRecorded || s < 0) return DefaultVisual(KvPlayDisplay, s < 0 ? 0 : s);
  // Grows to twice the length or to just what is needed, whichever is more: asking for screens 0,
  // 1 and 2 in turn gives lengths 1, 2 and 4.
  if (e.cache_length < s + 1) {
    int32_t n = 2 * e.cache_length > s + 1 ? 2 * e.cache_length : s + 1;
    auto* grown = static_cast<Visual**>(Kvmem_alloc(n * sizeof(Visual*), err));
    if (!grown) return DefaultVisual(KvPlayDisplay, s);
    memset(grown, 0, n * sizeof(Visual*));
    if (e.cache) memcpy(grown, e.cache, e.cache_length * sizeof(Visual*));
    free(e.cache);
    e.cache = grown;
    e.cache_length = n;
  }
  // A null slot means not matched yet, which is why new slots are zeroed; later lookups for this
  // screen skip the search.
  if (!e.cache[s]) e.cache[s] = MatchVisual(e.info, e.mask, s);
  return e.cache[s];
}

int KvPlayVisual_IsVisual(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayVisual_IsVisual", "Visual-ID", err)) return 0;
  return Valid(gVisuals[l3id]);
}

int KvPlayVisual_IsFreeL3ID(uint32_t l3id, KvError* err) {
  // An id beyond the table is neither a visual nor free: both queries answer 0 for it, so one is
  // not simply the opposite of the other.
  if (TooLarge(l3id, 1, "KvPlayVisual_IsFreeL3ID", "Visual-ID", err)) return 0;
  return !Valid(gVisuals[l3id]);
}

int KvPlayVisual_VerifyIsVisual(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayVisual_VerifyIsVisual", "Visual-ID", err)) return 0;
  if (Valid(gVisuals[l3id])) return 1;
  KvPlayUI_Message(1, err, "KvPlayVisual_VerifyIsVisual: L3ID %d (Visual-ID) is not a Visual.",
                   int(l3id));
  return 0;
}

int KvPlayVisual_VerifyIsFreeL3ID(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayVisual_IsFreeL3ID", "Visual-ID", err)) return 0;
  if (!Valid(gVisuals[l3id])) return 1;
  KvPlayUI_Message(1, err,
                   "KvPlayVisual_VerifyIsFreeL3ID: L3ID %d (Visual-ID) is not free Visual-ID but "
                   "already a valid Visual.",
                   int(l3id));
  return 0;
}

void KvPlayVisual_DeleteAllNonConstant(KvError* err) {
  for (auto& e : gVisuals)
    if (Valid(e) && Kind(e) != kKindConstant) ClearVisual(e);
}

void KvPlayVisual_DeleteAll(KvError* err) {
  for (auto& e : gVisuals)
    if (Valid(e)) ClearVisual(e);
}

void KvPlayGC_Init(KvError* err) {
  // Forgets the entries without freeing their records; DeleteAllGCs is the one that frees.
  for (auto& e : gGCs) e = {};
}

void KvPlayGC_SetGC(uint32_t l3id, KvPlayCMapDepGC_Rec_struct* record, KvError* err) {
  if (TooLarge(l3id, 1, "SetGC", "GC", err)) return;
  // Overwrites whatever the id held and resets the font to 0, so the font has to be set after the
  // GC is entered.
  gGCs[l3id] = {1, record, 0};
}

// The common gate of the GC functions: a null return means the problem has already been reported
// under the name in fn, so callers simply give up.
static GCEntry* GCEntryOf(const char* fn, uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, fn, "GC", err)) return nullptr;
  if (gGCs[l3id].valid) return &gGCs[l3id];
  KvPlayUI_Message(1, err, "%s: L3ID %d (GC) is not valid.", fn, int(l3id));
  return nullptr;
}

KvPlayCMapDepGC_Rec_struct* KvPlayGC_GetGC(uint32_t l3id, KvError* err) {
  GCEntry* e = GCEntryOf("GetGC", l3id, err);
  return e ? e->record : nullptr;
}

uint32_t KvPlayGC_GetFont(uint32_t l3id, KvError* err) {
  GCEntry* e = GCEntryOf("GetGC", l3id, err);
  return e ? e->font : 0;
}

void KvPlayGC_SetValues(uint32_t l3id, unsigned long mask, const KvL3_XGCValues* recorded,
                        XGCValues* values, KvError* err) {
  GCEntry* e = GCEntryOf("GetGC", l3id, err);
  // Only the font id is noted from the recorded values; without GCFont in the mask the earlier one
  // stays.
  if (e && (mask & GCFont)) e->font = recorded->font;
}

void KvPlayGC_CopyValues(uint32_t source, uint32_t destination, unsigned long mask, KvError* err) {
  // The destination takes over the font only when the mask asks for it, as XCopyGC does with the
  // real GC. An id beyond the table is passed over without a message.
  if ((mask & GCFont) && source < KvPlayTables_Size && destination < KvPlayTables_Size)
    gGCs[destination].font = gGCs[source].font;
}

void KvPlayGC_FreeGC(uint32_t l3id, KvError* err) {
  GCEntry* e = GCEntryOf("FreeGC", l3id, err);
  // The record is not freed here, only made unreachable through GetGC; the id then counts as free
  // again.
  if (e) e->valid = 0;
}

void KvPlayGC_DeleteAllGCs(KvError* err) {
  for (auto& e : gGCs) {
    // Only valid entries are freed, so a record whose id was given back through FreeGC is not
    // touched.
    if (e.valid) KvPlayCMapDepGC_XFreeGC(e.record, err);
    e = {};
  }
}

int KvPlayGC_IsGC(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayGC_IsGC", "GC-ID", err)) return 0;
  return gGCs[l3id].valid != 0;
}

int KvPlayGC_IsFreeL3ID(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayGC_IsFreeL3ID", "GC-ID", err)) return 0;
  return gGCs[l3id].valid == 0;
}

int KvPlayGC_VerifyIsGC(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayGC_VerifyIsGC", "GC-ID", err)) return 0;
  if (gGCs[l3id].valid) return 1;
  KvPlayUI_Message(1, err, "KvPlayGC_VerifyIsGC: L3ID %d (GC-ID) is not a GC.", int(l3id));
  return 0;
}

int KvPlayGC_VerifyIsFreeL3ID(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayGC_IsFreeL3ID", "GC-ID", err)) return 0;
  if (!gGCs[l3id].valid) return 1;
  KvPlayUI_Message(1, err,
                   "KvPlayGC_IsFreeL3ID: L3ID %d (GC-ID) is not free GC-ID but already a valid GC.",
                   int(l3id));
  return 0;
}

// A field is looked at only when its mask bit is set, so the others may hold anything. The check
// ends at the first bad id.
int KvPlayGC_VerifyAreValid_KvL3_XGCValues(unsigned long mask, const KvL3_XGCValues* v,
                                           KvError* err) {
  if ((mask & GCTile) && !KvPlayXID_VerifyIsPixmapOrNone(v->tile, err)) return 0;
  if ((mask & GCStipple) && !KvPlayXID_VerifyIsPixmapOrNone(v->stipple, err)) return 0;
  if ((mask & GCFont) && !KvPlayXID_VerifyIsFont(v->font, err)) return 0;
  if ((mask & GCClipMask) && !KvPlayXID_VerifyIsPixmapOrNone(v->clip_mask, err)) return 0;
  return 1;
}

// Makes the same tests in the same order as the function above, but through the Is queries instead
// of the Verify ones.
int KvPlayGC_AreValid_KvL3_XGCValues(unsigned long mask, const KvL3_XGCValues* v, KvError* err) {
  if ((mask & GCTile) && !KvPlayXID_IsPixmapOrNone(v->tile, err)) return 0;
  if ((mask & GCStipple) && !KvPlayXID_IsPixmapOrNone(v->stipple, err)) return 0;
  if ((mask & GCFont) && !KvPlayXID_IsFont(v->font, err)) return 0;
  if ((mask & GCClipMask) && !KvPlayXID_IsPixmapOrNone(v->clip_mask, err)) return 0;
  return 1;
}

// True when the result depends on the destination pixel. An X raster function is a four-entry
// truth table: bits 0 and 1 give the result for a source bit of 1 with the destination 1 and 0,
// bits 2 and 3 the same for a source bit of 0. If the bits of a pair differ, the destination
// matters. GXxor, 6 or binary 0110, differs in both pairs and gives true; GXcopy, 3 or 0011,
// differs in neither and gives false. GXand, 1, is true as well, through its first pair.
int KvPlayGC_IsXorLikeFunction(int f) {
  return ((f & 1) != ((f >> 1) & 1)) || (((f >> 2) & 1) != ((f >> 3) & 1));
}

void KvPlayXFontStruct_Init(KvError* err) {
  for (auto& e : gFontStructs) e = {};
}

void KvPlayXFontStruct_SetXFontStruct(uint32_t l3id, XFontStruct* font, KvError* err) {
  if (TooLarge(l3id, 1, "SetXFontStruct", "XFontStruct", err)) return;
  FontStructEntry& e = gFontStructs[l3id];
  // Setting the same font again must not free it, or the entry would keep a dangling pointer.
  if (e.valid && e.font && font && e.font != font && KvPlayDisplay) XFreeFont(KvPlayDisplay, e.font);
  e = {font, 1};
}

XFontStruct* KvPlayXFontStruct_GetXFontStruct(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "GetXFontStruct", "XFontStruct", err)) return nullptr;
  // A valid entry may hold a null font, which is returned without a message.
  if (gFontStructs[l3id].valid) return gFontStructs[l3id].font;
  KvPlayUI_Message(1, err, "GetXFontStruct: L3ID %d (XFontStruct) is not valid.", int(l3id));
  return nullptr;
}

void KvPlayXFontStruct_FreeXFontStruct(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "FreeXFontStruct", "XFontStruct", err)) return;
  // Leaves the font itself unfreed, and DeleteAllXFontStructs will pass over the entry because it
  // is no longer valid.
  gFontStructs[l3id].valid = 0;
}

void KvPlayXID_DeleteAllXFontStructs(KvError* err) {
  for (auto& e : gFontStructs) {
    // Without a display there is no connection to free the font on, so the entry is only
    // forgotten.
    if (e.valid && e.font && KvPlayDisplay) XFreeFont(KvPlayDisplay, e.font);
    e = {};
  }
}

int KvPlayXFontStruct_IsXFontStruct(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayXFontStruct_IsXFontStruct", "XFontStruct-ID", err)) return 0;
  return gFontStructs[l3id].valid != 0;
}

int KvPlayXFontStruct_IsFreeL3ID(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayXFontStruct_IsFreeL3ID", "XFontStruct-ID", err)) return 0;
  return gFontStructs[l3id].valid == 0;
}

int KvPlayXFontStruct_VerifyIsXFontStruct(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayXFontStruct_VerifyIsXFontStruct", "XFontStruct-ID", err)) return 0;
  if (gFontStructs[l3id].valid) return 1;
  KvPlayUI_Message(1, err,
                   "KvPlayXFontStruct_VerifyIsXFontStruct: L3ID %d (XFontStruct-ID) is not a "
                   "XFontStruct.",
                   int(l3id));
  return 0;
}

// Gives 1 only for an id inside the table that is not in use; each 0 comes with a message, either
// about the range or about the entry already there.
int KvPlayXFontStruct_VerifyIsFreeL3ID(uint32_t l3id, KvError* err) {
  if (TooLarge(l3id, 1, "KvPlayXFontStruct_IsFreeL3ID", "XFontStruct-ID", err)) return 0;
  if (!gFontStructs[l3id].valid) return 1;
  KvPlayUI_Message(1, err,
                   "KvPlayXFontStruct_IsFreeL3ID: L3ID %d (XFontStruct-ID) is not free "
                   "XFontStruct-ID but already a valid XFontStruct.",
                   int(l3id));
  return 0;
}

}  // namespace kestrel
