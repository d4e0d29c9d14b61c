// The replayed-object table: one slot per L3 ID (0 to 249999), each a counted pointer
// to the object that stands for a recorded X resource on the playback display, and the
// base of those objects. Every other part of the layer and the engine's frame
// interpreter find objects here, check recorded ids before replaying a request (the
// Verify family) and free them again.
//
// A refused or unknown id is reported through the UI's DisplayMessage slot (kind 1)
// and answered with a neutral value (0, null or type 12); the caller's error record is
// only handed on, never filled here, and playback goes on.
//
// Only the process that created an object releases its live resource: a forked child
// that drops inherited objects sends nothing to the server.
//
// Threads: the player's thread makes nearly all calls; the feeder thread registers
// fonts. Each slot is a counted pointer with its own spinlock; object members are not
// locked.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "base/KvError.h"
#include "base/KSLog.h"
#include "objects/KSObject.h"
#include "recfile/KvL3FramesWindow.h"

namespace kestrel {

typedef int32_t KvPlayXID_Type;
enum : int32_t {
  KvPlayXID_Type_Window = 0,
  KvPlayXID_Type_ScreenWindow = 1,
  KvPlayXID_Type_RootWindow = 2,
  KvPlayXID_Type_Pixmap = 3,
  KvPlayXID_Type_Font = 4,
  KvPlayXID_Type_Colormap = 5,
  KvPlayXID_Type_DefaultColormap = 6,
  KvPlayXID_Type_Cursor = 7,
  KvPlayXID_Type_SoftCursor = 8,
  KvPlayXID_Type_ShapeCursor = 9,
  KvPlayXID_Type_ExternalCursor = 10,
  KvPlayXID_Type_Constant = 11,
  KvPlayXID_Type_InvalidXID = 12
};

constexpr uint32_t KvPlayXID_TableSize = 250000;

class KvPlayXID_Drawable;
class KvPlayXID_Window;
class KvPlayXID_Pixmap;
class KvPlayXID_Font;
class KvPlayXID_Colormap;
class KvPlayXID_Cursor;
class KvPlayXID_HardCursor;
class KvPlayXID_SoftCursor;
class KvPlayXID_ShapeCursor;
class KvPlayXID_ExternalCursor;
class KvPlayXID_EmulatedCursor;
class KvPlayXID_Constant;

class KvPlayXID_Object : public KSObject {
 public:
  explicit KvPlayXID_Object(KvPlayXID_Type type);
  ~KvPlayXID_Object() override;

  virtual void SetL3ID(uint32_t l3id) { fL3ID = l3id; }
  // Releases the live resource and whatever the object owns on the X side.
  virtual void DestroyInternal(KvError* err) {}
  // DestroyInternal once, and only in the creating process. Every concrete destructor
  // calls it first, since the base destructor can no longer reach the override.
  void Destroy(KvError* err);

  // Typed views; the caller has checked the type.
  Ptr<KvPlayXID_Window> AsWindowData();
  Ptr<KvPlayXID_Drawable> AsDrawableData();
  Ptr<KvPlayXID_Pixmap> AsPixmapData();
  Ptr<KvPlayXID_Font> AsFontData();
  Ptr<KvPlayXID_Colormap> AsColormapData();
  Ptr<KvPlayXID_Cursor> AsCursorData();
  Ptr<KvPlayXID_HardCursor> AsHardCursorData();
  Ptr<KvPlayXID_SoftCursor> AsSoftCursorData();
  Ptr<KvPlayXID_ShapeCursor> AsShapeCursorData();
  Ptr<KvPlayXID_ExternalCursor> AsExternalCursorData();
  Ptr<KvPlayXID_EmulatedCursor> AsEmulatedCursorData();
  Ptr<KvPlayXID_Constant> AsConstantData();

  XID fXID = 0;
  KvPlayXID_Type fType;
  uint32_t fL3ID = 0;
  uint8_t fDestroyed = 0;
  int32_t fCreatorPid;
};

// Windows and pixmaps: the screen window (L3 ID) and size that the cursor layer reads.
class KvPlayXID_Drawable : public KvPlayXID_Object {
 public:
  explicit KvPlayXID_Drawable(KvPlayXID_Type type) : KvPlayXID_Object(type) {}
  uint32_t fScreenWindow = 0;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
};

class KvPlayXID_Constant : public KvPlayXID_Object {
 public:
  KvPlayXID_Constant() : KvPlayXID_Object(KvPlayXID_Type_Constant) {}
};

// The log section "KvPlayXID-colors" (opened by KvPlayXID_Init).
extern KSLogSection KvPlayXID_Log_Colors;

// The current process id as the layer compares it with creators.
int32_t KvPlayXID_CurrentPid(void);

// The object of a slot without taking a reference (null when free or too large); for
// the player's thread, valid while the slot holds the object.
KvPlayXID_Object* KvPlayXID_PeekObject(uint32_t l3id);

void KvPlayXID_Init(KvError* err);
// Registers a new object of the type under l3id; null for a refused id or a type of
// 12 and above.
Ptr<KvPlayXID_Object> KvPlayXID_SetXID(uint32_t l3id, XID xid, KvPlayXID_Type type, KvError* err);
int KvPlayXID_SetObject(uint32_t l3id, const Ptr<KvPlayXID_Object>& object, KvError* err);
XID KvPlayXID_GetXID(uint32_t l3id, KvError* err);
XID KvPlayXID_GetXIDNoRootWindow(uint32_t l3id, KvError* err);
Ptr<KvPlayXID_Object> KvPlayXID_GetXIDObject(uint32_t l3id, KvError* err);
KvPlayXID_Type KvPlayXID_GetXIDType(uint32_t l3id, KvError* err);
const char* KvPlayXID_GetStringNameOfXIDType(KvPlayXID_Type type);
uint32_t KvPlayXID_GetL3IDOfXID(XID xid, int* found, KvError* err);
void KvPlayXID_FreeXID(uint32_t l3id, KvError* err);
void KvPlayXID_DeleteAllXIDs(KvError* err);
void KvPlayXID_IndicateDrawing(uint32_t l3id, KvError* err);

int KvPlayXID_IsWindow(uint32_t l3id, KvError* err);
int KvPlayXID_IsDrawable(uint32_t l3id, KvError* err);
int KvPlayXID_IsPixmap(uint32_t l3id, KvError* err);
int KvPlayXID_IsPixmapOrNone(uint32_t l3id, KvError* err);
int KvPlayXID_IsFont(uint32_t l3id, KvError* err);
int KvPlayXID_IsColormap(uint32_t l3id, KvError* err);
int KvPlayXID_IsCursor(uint32_t l3id, KvError* err);
int KvPlayXID_IsCursorOrNone(uint32_t l3id, KvError* err);

int KvPlayXID_IsValidL3ID(uint32_t l3id);
int KvPlayXID_IsValidL3WindowID(uint32_t l3id);
int KvPlayXID_IsValidL3DrawableID(uint32_t l3id);
int KvPlayXID_IsValidL3PixmapID(uint32_t l3id);
int KvPlayXID_IsValidL3ColormapID(uint32_t l3id);

int KvPlayXID_IsFreeL3ID(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsFreeL3ID(uint32_t l3id, KvError* err);

int KvPlayXID_VerifyIsWindow(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsDrawable(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsPixmap(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsPixmapOrNone(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsPixmapOrNoneOrParentRelative(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsPixmapOrNoneOrCopyFromParent(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsFont(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsColormap(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsCursor(uint32_t l3id, KvError* err);
int KvPlayXID_VerifyIsCursorOrNone(uint32_t l3id, KvError* err);

int KvPlayXID_VerifyAreValid_KvL3_XSetWindowAttributes(unsigned long mask,
                                                       const KvL3_XSetWindowAttributes* a,
                                                       KvError* err);
int KvPlayXID_VerifyAreValid_KvL3_XWindowChanges(unsigned long mask, const KvL3_XWindowChanges* c,
                                                 KvError* err);
int KvPlayXID_AreValid_KvL3_XSetWindowAttributes(unsigned long mask,
                                                 const KvL3_XSetWindowAttributes* a, KvError* err);
int KvPlayXID_AreValid_KvL3_XWindowChanges(unsigned long mask, const KvL3_XWindowChanges* c,
                                           KvError* err);

}  // namespace kestrel
