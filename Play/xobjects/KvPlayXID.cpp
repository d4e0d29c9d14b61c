/*
 * Keeps the table that maps each recorded L3 ID to a counted object standing for a resource on the
 * playback display. Objects enter through SetXID or SetObject, which refuse an id that is too
 * large or in use, and leave through FreeXID or DeleteAllXIDs, which destroy the object before
 * emptying its slot. Lookups and type checks between those points read the same global table, so
 * KvPlayXID_Init has to run before objects are registered, as it empties every slot. Handing out a
 * pixmap through GetXID, GetXIDNoRootWindow or GetXIDObject also marks it as used, while the type
 * checks do not.
 */
#include "Play/xobjects/KvPlayXID.h"

#include <stdio.h>
#include <unistd.h>

#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayUserColors.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "base/KvAssert.h"
#include "base/KvChildManager.h"

namespace kestrel {

KSLogSection KvPlayXID_Log_Colors = nullptr;

namespace {

// The table lives for the whole process and is never destroyed: emptying it at exit
// would send requests to a display that may already be closed.
Ptr<KvPlayXID_Object>* gTable = new Ptr<KvPlayXID_Object>[KvPlayXID_TableSize];

// Indexed directly by the type value, so the order must follow the enum from 0 (Window) to 12
// (InvalidXID).
const char* const kTypeNames[] = {
    "KvPlayXID_Type_Window",         "KvPlayXID_Type_ScreenWindow", "KvPlayXID_Type_RootWindow",
    "KvPlayXID_Type_Pixmap",         "KvPlayXID_Type_Font",         "KvPlayXID_Type_Colormap",
    "KvPlayXID_Type_DefaultColormap", "KvPlayXID_Type_Cursor",      "KvPlayXID_Type_SoftCursor",
    "KvPlayXID_Type_ShapeCursor",    "KvPlayXID_Type_ExternalCursor", "KvPlayXID_Type_Constant",
    "KvPlayXID_Type_InvalidXID"};

// These range tests depend on the numbering of the enum: windows are 0 to 2, and pixmap 3 directly
// after them completes the drawables. The type is signed, hence the lower bound. InvalidXID (12)
// lies outside all four ranges, so a free id fails each test.
bool IsWindowType(KvPlayXID_Type t) { return t >= 0 && t <= 2; }
bool IsDrawableType(KvPlayXID_Type t) { return t >= 0 && t <= 3; }
bool IsColormapType(KvPlayXID_Type t) { return t == 5 || t == 6; }
bool IsCursorType(KvPlayXID_Type t) { return t >= 7 && t <= 10; }

// The type without any message (12 for a free or too large id).
KvPlayXID_Type SilentType(uint32_t l3id) {
  if (l3id >= KvPlayXID_TableSize) return KvPlayXID_Type_InvalidXID;
  Ptr<KvPlayXID_Object> o = gTable[l3id];
  return o ? o->fType : KvPlayXID_Type_InvalidXID;
}

bool UsedSlot(uint32_t l3id) { return l3id < KvPlayXID_TableSize && !gTable[l3id].IsNull(); }

// Accepts a null object, so callers can pass on the result of a lookup without testing it first.
void IndicateUseOfPixmap(const Ptr<KvPlayXID_Object>& o, KvError* err) {
  if (o && o->fType == KvPlayXID_Type_Pixmap) static_cast<KvPlayXID_Pixmap*>(o.Get())->IndicateUse(err);
}

}  // namespace

int32_t KvPlayXID_CurrentPid(void) { return KvChildManager_CachedPid; }

KvPlayXID_Object::KvPlayXID_Object(KvPlayXID_Type type)
    : KSObject(kWeakPtrsAllowed), fType(type), fCreatorPid(KvPlayXID_CurrentPid()) {}

KvPlayXID_Object::~KvPlayXID_Object() {}

void KvPlayXID_Object::Destroy(KvError* err) {
  // In a process other than the creator this returns without setting fDestroyed, so the flag tells
  // only whether the release really ran here.
  if (fDestroyed || fCreatorPid != KvPlayXID_CurrentPid()) return;
  DestroyInternal(err);
  fDestroyed = 1;
}

#define KV_AS(Name, Class) \
  Ptr<Class> KvPlayXID_Object::Name() { return Ptr<Class>(static_cast<Class*>(this)); }
// The downcasts need the complete derived classes, which the header only forward-declares, so they
// are defined here. They are static casts: a wrong type is not detected at run time.
KV_AS(AsWindowData, KvPlayXID_Window)
KV_AS(AsDrawableData, KvPlayXID_Drawable)
KV_AS(AsPixmapData, KvPlayXID_Pixmap)
KV_AS(AsFontData, KvPlayXID_Font)
KV_AS(AsColormapData, KvPlayXID_Colormap)
KV_AS(AsCursorData, KvPlayXID_Cursor)
KV_AS(AsHardCursorData, KvPlayXID_HardCursor)
KV_AS(AsSoftCursorData, KvPlayXID_SoftCursor)
KV_AS(AsShapeCursorData, KvPlayXID_ShapeCursor)
KV_AS(AsExternalCursorData, KvPlayXID_ExternalCursor)
KV_AS(AsEmulatedCursorData, KvPlayXID_EmulatedCursor)
KV_AS(AsConstantData, KvPlayXID_Constant)
#undef KV_AS

KvPlayXID_Object* KvPlayXID_PeekObject(uint32_t l3id) {
  return l3id < KvPlayXID_TableSize ? gTable[l3id].Get() : nullptr;
}

void KvPlayXID_Init(KvError* err) {
  // The section is opened only once, so a repeated Init keeps the existing one.
  if (!KvPlayXID_Log_Colors) KvPlayXID_Log_Colors = KSLogSect("KvPlayXID-colors", err);
  for (uint32_t i = 0; i < KvPlayXID_TableSize; ++i) gTable[i].SetToNull();
  KvPlayXID_ForgetDefaultColormaps();
  KvPlayXID_ResetUserColors(err);
}

static bool RefuseSet(const char* fn, uint32_t l3id, KvError* err) {
  // The range test must come first, because the next test already reads the slot. True means
  // refused, with the message already sent.
  if (l3id >= KvPlayXID_TableSize) {
    KvPlayUI_Message(1, err, "%s: L3ID %d (XID) is too large.", fn, int(l3id));
    return true;
  }
  if (!gTable[l3id].IsNull()) {
    KvPlayUI_Message(1, err, "%s: L3ID %d (XID) is already in use.", fn, int(l3id));
    return true;
  }
  return false;
}

Ptr<KvPlayXID_Object> KvPlayXID_SetXID(uint32_t l3id, XID xid, KvPlayXID_Type type, KvError* err) {
  if (RefuseSet("SetXID", l3id, err)) return nullptr;
  KvPlayXID_Object* o;
  switch (type) {
    case 0: case 1: case 2: {
      auto* w = new KvPlayXID_Window(type);
      // A screen window is its own screen window, so it records the id it is being registered
      // under.
      if (type == KvPlayXID_Type_ScreenWindow) w->fScreenWindow = l3id;
      o = w;
      break;
    }
    case 3: o = new KvPlayXID_Pixmap(); break;
    case 4: o = new KvPlayXID_Font(); break;
    case 5: o = new KvPlayXID_Colormap(); break;
    case 6: o = new KvPlayXID_Colormap(KvPlayXID_Type_DefaultColormap); break;
    case 7: o = new KvPlayXID_HardCursor(); break;
    case 8: o = new KvPlayXID_SoftCursor(); break;
    case 9: o = new KvPlayXID_ShapeCursor(); break;
    case 10: o = new KvPlayXID_ExternalCursor(); break;
    case 11: o = new KvPlayXID_Constant(); break;
    // Nothing has been stored yet, so for 12, a negative or a larger type the slot stays free.
    default: return nullptr;
  }
  gTable[l3id] = o;
  o->fL3ID = l3id;
  o->fXID = xid;
  return gTable[l3id];
}

int KvPlayXID_SetObject(uint32_t l3id, const Ptr<KvPlayXID_Object>& object, KvError* err) {
  if (RefuseSet("SetXID", l3id, err)) return 0;
  if (!object) return 0;
  // Goes through the virtual setter, so that an override runs before the object can be found in
  // the table; SetXID writes the field directly.
  object->SetL3ID(l3id);
  gTable[l3id] = object;
  return 1;
}

static Ptr<KvPlayXID_Object> LookUp(const char* fn, uint32_t l3id, KvError* err) {
  if (l3id >= KvPlayXID_TableSize) {
    KvPlayUI_Message(1, err, "%s: L3ID %d (XID) is too large.", fn, int(l3id));
    return nullptr;
  }
  // The local counted pointer keeps the object alive for the caller even if the slot is emptied
  // meanwhile.
  Ptr<KvPlayXID_Object> o = gTable[l3id];
  if (!o) KvPlayUI_Message(1, err, "%s: L3ID %d (XID) is not valid.", fn, int(l3id));
  return o;
}

XID KvPlayXID_GetXID(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Object> o = LookUp("GetXID", l3id, err);
  if (!o) return 0;
  IndicateUseOfPixmap(o, err);
  return o->fXID;
}

XID KvPlayXID_GetXIDNoRootWindow(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Object> o = LookUp("GetXID", l3id, err);
  if (!o) return 0;
  // A root window is replaced by the screen window of the same logical screen. That id goes
  // through GetXID again, so if it is not registered, the usual message appears and the result is
  // 0.
  if (o->fType == KvPlayXID_Type_RootWindow) {
    int screen = static_cast<KvPlayXID_Window*>(o.Get())->fLogicalScreen;
    return KvPlayXID_GetXID(KvPlayXID_GetScreenWindowOfScreenNum(screen, err), err);
  }
  IndicateUseOfPixmap(o, err);
  return o->fXID;
}

Ptr<KvPlayXID_Object> KvPlayXID_GetXIDObject(uint32_t l3id, KvError* err) {
  if (l3id >= KvPlayXID_TableSize) {
    KvPlayUI_Message(1, err, "GetXIDObject: L3ID %d (XID) is too large.", int(l3id));
    return nullptr;
  }
  // Does not use LookUp, because a free slot is a quiet null here; only a too large id is
  // reported.
  Ptr<KvPlayXID_Object> o = gTable[l3id];
  IndicateUseOfPixmap(o, err);
  return o;
}

KvPlayXID_Type KvPlayXID_GetXIDType(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Object> o = LookUp("GetXIDType", l3id, err);
  return o ? o->fType : KvPlayXID_Type_InvalidXID;
}

const char* KvPlayXID_GetStringNameOfXIDType(KvPlayXID_Type type) {
  // Shared by all calls with an illegal type: the text, such as "illegal XID-Type 13" for 13, is
  // overwritten by the next such call, so it must be used at once.
  static char buffer[64];
  if (type >= 0 && type <= 12) return kTypeNames[type];
  snprintf(buffer, sizeof buffer, "illegal XID-Type %d", int(type));
  return buffer;
}

uint32_t KvPlayXID_GetL3IDOfXID(XID xid, int* found, KvError* err) {
  // A linear search over the whole table, so it is costly for frequent use. If several objects
  // carry the same XID, the lowest slot wins. Callers must test found, since 0 is also a possible
  // slot number.
  for (uint32_t i = 0; i < KvPlayXID_TableSize; ++i) {
    KvPlayXID_Object* o = gTable[i].Get();
    if (o && o->fXID == xid) {
      *found = 1;
      return i;
    }
  }
  *found = 0;
  return 0;
}

void KvPlayXID_FreeXID(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Object> o = LookUp("FreeXID", l3id, err);
  if (!o) return;
  // Destroy is called explicitly because other references may keep the object alive after the slot
  // is emptied. The local pointer also holds it until this function returns.
  o->Destroy(err);
  gTable[l3id].SetToNull();
}

void KvPlayXID_DeleteAllXIDs(KvError* err) {
  for (uint32_t i = 0; i < KvPlayXID_TableSize; ++i) {
    Ptr<KvPlayXID_Object> o = gTable[i];
    // Read afresh for every slot, so one that was emptied while an earlier window was handled is
    // simply skipped.
    if (!o) continue;
    switch (o->fType) {
      case KvPlayXID_Type_Window:
        if (KvPlayDisplay && o->fCreatorPid == KvPlayXID_CurrentPid())
          XDestroyWindow(KvPlayDisplay, o->fXID);
        // The child bookkeeping is addressed by id, so it runs while the slot still holds the
        // window; FreeXID comes last.
        KvPlayXID_FreeAllChildren(i, err);
        KvPlayXID_RemoveChildWindow(i, err);
        KvPlayXID_FreeXID(i, err);
        break;
      case KvPlayXID_Type_ScreenWindow:
        if (o->fCreatorPid == KvPlayXID_CurrentPid())
          KvPlayUI_DestroyScreenWindow(static_cast<KvPlayXID_Window*>(o.Get())->fLogicalScreen,
                                       KvPlayDisplay, o->fXID, err);
        KvPlayXID_FreeAllChildren(i, err);
        KvPlayXID_FreeXID(i, err);
        break;
      // Only type 7 has its cursor freed directly here. Soft, shape and external cursors take the
      // default branch and rely on their own Destroy.
      case KvPlayXID_Type_Cursor:
        if (KvPlayDisplay && o->fCreatorPid == KvPlayXID_CurrentPid())
          XFreeCursor(KvPlayDisplay, o->fXID);
        KvPlayXID_FreeXID(i, err);
        break;
      // Constants stay registered, so their slots remain in use and a later SetXID on them is
      // still refused.
      case KvPlayXID_Type_Constant:
        break;
      default:
        KvPlayXID_FreeXID(i, err);
        break;
    }
  }
  KvPlayXID_DeleteDefaultXlibColormapCache(err);
}

void KvPlayXID_IndicateDrawing(uint32_t l3id, KvError* err) {
  KSAssert(UsedSlot(l3id), "drawing is indicated only on a verified drawable");
  // Drawing into a pixmap schedules nothing; only windows lead to a cursor redraw.
  if (IsWindowType(SilentType(l3id))) KvPlayCtrl_ScheduleRedrawCursor(err);
}

// Type tests: the type lookup reports too large or free ids itself.
#define KV_IS(Name, cond)                              \
  int Name(uint32_t l3id, KvError* err) {              \
    KvPlayXID_Type t = KvPlayXID_GetXIDType(l3id, err); \
    return (cond) ? 1 : 0;                             \
  }
KV_IS(KvPlayXID_IsWindow, IsWindowType(t))
KV_IS(KvPlayXID_IsDrawable, IsDrawableType(t))
KV_IS(KvPlayXID_IsPixmap, t == KvPlayXID_Type_Pixmap)
KV_IS(KvPlayXID_IsFont, t == KvPlayXID_Type_Font)
KV_IS(KvPlayXID_IsColormap, IsColormapType(t))
KV_IS(KvPlayXID_IsCursor, IsCursorType(t))
#undef KV_IS

int KvPlayXID_IsPixmapOrNone(uint32_t l3id, KvError* err) {
  // Id 0 means none and is accepted before any lookup, so it causes no message even when slot 0 is
  // free.
  return l3id == 0 || KvPlayXID_IsPixmap(l3id, err);
}
int KvPlayXID_IsCursorOrNone(uint32_t l3id, KvError* err) {
  return l3id == 0 || KvPlayXID_IsCursor(l3id, err);
}

// This group reads the table without the reporting lookup, so it can probe unknown ids without a
// message.
int KvPlayXID_IsValidL3ID(uint32_t l3id) { return UsedSlot(l3id); }
int KvPlayXID_IsValidL3WindowID(uint32_t l3id) { return IsWindowType(SilentType(l3id)); }
int KvPlayXID_IsValidL3DrawableID(uint32_t l3id) { return IsDrawableType(SilentType(l3id)); }
int KvPlayXID_IsValidL3PixmapID(uint32_t l3id) { return SilentType(l3id) == KvPlayXID_Type_Pixmap; }
int KvPlayXID_IsValidL3ColormapID(uint32_t l3id) { return IsColormapType(SilentType(l3id)); }

int KvPlayXID_IsFreeL3ID(uint32_t l3id, KvError* err) {
  // A too large id counts as not free, so a 1 means the slot can really be filled.
  return l3id < KvPlayXID_TableSize && gTable[l3id].IsNull();
}

int KvPlayXID_VerifyIsFreeL3ID(uint32_t l3id, KvError* err) {
  if (KvPlayXID_IsFreeL3ID(l3id, err)) return 1;
  KvPlayUI_Message(1, err,
                   "GetXIDType: L3ID %d (XID) is not a free L3ID (either used or out or range).",
                   int(l3id));
  return 0;
}

// One check of the Verify family: the type lookup's own message for a too large or free
// id comes first, then the check's.
static int Verify(uint32_t l3id, KvError* err, bool (*passes)(KvPlayXID_Type), const char* fn,
                  const char* what) {
  // With a pixmap under id 40, VerifyIsWindow reports that 40 "is not a window but a
  // KvPlayXID_Type_Pixmap". A free id yields type 12 and therefore two messages.
  KvPlayXID_Type t = KvPlayXID_GetXIDType(l3id, err);
  if (passes(t)) return 1;
  KvPlayUI_Message(1, err, "%s: L3ID %d (XID) is not a %s but a %s.", fn, int(l3id), what,
                   KvPlayXID_GetStringNameOfXIDType(t));
  return 0;
}

static bool PassesPixmap(KvPlayXID_Type t) { return t == KvPlayXID_Type_Pixmap; }

int KvPlayXID_VerifyIsWindow(uint32_t l3id, KvError* err) {
  return Verify(l3id, err, IsWindowType, "KvPlayXID_VerifyIsWindow", "window");
}
int KvPlayXID_VerifyIsDrawable(uint32_t l3id, KvError* err) {
  return Verify(l3id, err, IsDrawableType, "KvPlayXID_VerifyIsDrawable", "drawable");
}
int KvPlayXID_VerifyIsPixmap(uint32_t l3id, KvError* err) {
  return Verify(l3id, err, PassesPixmap, "KvPlayXID_VerifyIsPixmap", "pixmap");
}
int KvPlayXID_VerifyIsPixmapOrNone(uint32_t l3id, KvError* err) {
  return l3id == 0 || KvPlayXID_VerifyIsPixmap(l3id, err);
}
int KvPlayXID_VerifyIsPixmapOrNoneOrParentRelative(uint32_t l3id, KvError* err) {
  // In X11 the value 1 is ParentRelative, so it is never looked up as an L3 ID here.
  return l3id == 0 || l3id == 1 || KvPlayXID_VerifyIsPixmap(l3id, err);
}
int KvPlayXID_VerifyIsPixmapOrNoneOrCopyFromParent(uint32_t l3id, KvError* err) {
  // CopyFromParent is 0 in X11, the same value as None, so one comparison covers both.
  return l3id == 0 || KvPlayXID_VerifyIsPixmap(l3id, err);
}
int KvPlayXID_VerifyIsFont(uint32_t l3id, KvError* err) {
  return Verify(l3id, err, [](KvPlayXID_Type t) { return t == KvPlayXID_Type_Font; },
                "KvPlayXID_VerifyIsFont", "font");
}
int KvPlayXID_VerifyIsColormap(uint32_t l3id, KvError* err) {
  return Verify(l3id, err, IsColormapType, "KvPlayXID_VerifyIsColormap", "colormap");
}
int KvPlayXID_VerifyIsCursor(uint32_t l3id, KvError* err) {
  return Verify(l3id, err, IsCursorType, "KvPlayXID_VerifyIsCursor", "cursor");
}
int KvPlayXID_VerifyIsCursorOrNone(uint32_t l3id, KvError* err) {
  return l3id == 0 || KvPlayXID_VerifyIsCursor(l3id, err);
}

int KvPlayXID_VerifyAreValid_KvL3_XSetWindowAttributes(unsigned long mask,
                                                       const KvL3_XSetWindowAttributes* a,
                                                       KvError* err) {
  // Each field is read only if its mask bit is set, and the first failure ends the check.
  // Background values 0 (None) and 1 (ParentRelative) are not ids and skip the lookup.
  if ((mask & CWBackPixmap) && a->background_pixmap > 1 &&
      !KvPlayXID_VerifyIsPixmap(a->background_pixmap, err))
    return 0;
  if ((mask & CWBorderPixmap) && !KvPlayXID_VerifyIsPixmapOrNone(a->border_pixmap, err)) return 0;
  // Unlike the pixmaps and the cursor, a colormap has no exempt value: 0 is looked up like any
  // other id.
  if ((mask & CWColormap) && !KvPlayXID_VerifyIsColormap(a->colormap, err)) return 0;
  if ((mask & CWCursor) && !KvPlayXID_VerifyIsCursorOrNone(a->cursor, err)) return 0;
  return 1;
}

int KvPlayXID_VerifyAreValid_KvL3_XWindowChanges(unsigned long mask, const KvL3_XWindowChanges* c,
                                                 KvError* err) {
  // Without CWSibling the changes name no other window, so they pass and the structure is not
  // read.
  return !(mask & CWSibling) || KvPlayXID_VerifyIsWindow(c->sibling, err);
}

int KvPlayXID_AreValid_KvL3_XSetWindowAttributes(unsigned long mask,
                                                 const KvL3_XSetWindowAttributes* a, KvError* err) {
  // Uses the Is tests, so an id of the wrong type fails without a message; only free or too large
  // ids are reported, by the type lookup.
  if ((mask & CWBackPixmap) && !KvPlayXID_IsPixmapOrNone(a->background_pixmap, err)) return 0;
  if ((mask & CWBorderPixmap) && !KvPlayXID_IsPixmapOrNone(a->border_pixmap, err)) return 0;
  if ((mask & CWColormap) && !KvPlayXID_IsColormap(a->colormap, err)) return 0;
  if ((mask & CWCursor) && !KvPlayXID_IsCursorOrNone(a->cursor, err)) return 0;
  return 1;
}

int KvPlayXID_AreValid_KvL3_XWindowChanges(unsigned long mask, const KvL3_XWindowChanges* c,
                                           KvError* err) {
  return !(mask & CWSibling) || KvPlayXID_IsWindow(c->sibling, err);
}

}  // namespace kestrel
