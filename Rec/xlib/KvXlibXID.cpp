// Registry of real-server objects: creation, lookup, counting, deletion, the window
// tree, window attributes, event handlers, colour cells and shapes.
#include "Rec/xlib/KvXlibXID.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <unordered_set>

#include "Rec/xlib/KvXlibInternal.h"
#include "base/KSBigKeyMap.h"
#include "base/KvAssert.h"
#include "base/KvIDPool.h"

using namespace kvxlib;

// Both special records start out null and are assigned outside these functions, which is why tests
// here often accept a null pointer as well as KvXlib_None.
KvXlibXID KvXlib_None = nullptr;
KvXlibXID KvXlib_ParentRelative = nullptr;

namespace kvxlib {
KSLogSection gLogXID = nullptr;
KSLogSection gLogCheckList = nullptr;
}  // namespace kvxlib

namespace {

// A live record is held in several places at once: the linked list, the map by native ID, the ID
// pool through its l3id, and the live set. Creation enters it in each and KvXlibXID_DeleteXID
// takes it out again, so a change to one side needs its counterpart on the other.
struct Registry {
  // Both ends are sentinel records that describe no object. A real record on the list therefore
  // has two non-null neighbours, and code here uses that as the test for being linked.
  KvXlibXID head = nullptr;
  KvXlibXID tail = nullptr;
  // Keyed by the bytes of xlib_id, with one record per native ID. When two records share an ID the
  // later insertion holds the entry, while the older record stays on the list and in the live set.
  KSBigKeyMapKvXlib_XID map = nullptr;
  KvIDPool* ids = nullptr;
  // Every record handed out and not yet deleted: addresses reported from outside are
  // checked here before they are dereferenced.
  std::unordered_set<const void*>* live = nullptr;
  bool listAsserts = false;
  bool debugRefcount = false;
  // Makes deletion skip the final free, so a released record stays readable for debugging at the
  // price of its memory.
  bool keepReleased = false;
  CompressionSetting compression;
};
// Nothing here locks this state, so callers have to keep registry calls from overlapping between
// threads.
Registry gReg;

// Unset, empty and exactly "0" mean off. Any other text turns the switch on, so "no" or "00" count
// as on.
bool EnvSwitch(const char* name) {
  const char* v = getenv(name);
  return v && *v && strcmp(v, "0") != 0;
}

// The zero fill matters: a new record begins with both counts at 0, null neighbours and the
// destroyed flag clear, and deletion relies on each of these.
KvXlibXID AllocRecord(KvError* err) {
  KvXlibXID r = static_cast<KvXlibXID>(Kvmem_alloc(sizeof(KvXlibXID_rec), err));
  if (r) memset(r, 0, sizeof(*r));
  return r;
}

// Inserts just before the tail sentinel, so walking the list visits records in order of creation.
// The tail must exist and already have a predecessor, which KvXlibXID_Init arranges.
void Append(KvXlibXID r) {
  if (gReg.listAsserts) KvXlibXID_CheckList();
  KvXlibXID before = gReg.tail->previous;
  r->previous = before;
  r->next = gReg.tail;
  before->next = r;
  gReg.tail->previous = r;
  if (gReg.listAsserts) KvXlibXID_CheckList();
}

// Null neighbours mark a record as off the list, so a second call does nothing. The sentinels are
// also left alone, since each of them lacks one neighbour.
void Unlink(KvXlibXID r) {
  if (!r->previous || !r->next) return;
  r->previous->next = r->next;
  r->next->previous = r->previous;
  r->previous = r->next = nullptr;
}

// Overwriting is deliberate: the server can hand out a native ID again while an old record for it
// is still referenced, and lookups must then find the new record. The displaced pointer in old is
// ignored because that record keeps its own lifetime.
void MapInsert(KvXlibXID r, KvError* err) {
  KvXlibXID old = nullptr;
  KSBigKeyMapKvXlib_XID_InsertWithOverwrite(gReg.map, &r->xlib_id, sizeof r->xlib_id, r, &old, err);
}

}  // namespace

namespace kvxlib {
// Returns null for an empty list and also before KvXlibXID_Init has run, so loops over the
// registry need no check of their own.
KvXlibXID ListFirst() {
  if (!gReg.head) return nullptr;
  KvXlibXID r = gReg.head->next;
  return r == gReg.tail ? nullptr : r;
}
// An unlinked record has no successor, so a walk that deletes its current record must fetch the
// next one first.
KvXlibXID ListNextOf(KvXlibXID r) {
  if (!r || !r->next || r->next == gReg.tail) return nullptr;
  return r->next;
}
// Moves a record to a new native ID. The old entry is removed only if it still points at r,
// because another record may have taken that ID over. The removal has to come before xlib_id
// changes, since the field supplies the key.
void Rekey(KvXlibXID r, uint64_t native_id) {
  KvError err = nullptr;
  KvXlibXID mapped = nullptr;
  if (KSBigKeyMapKvXlib_XID_Find(gReg.map, &r->xlib_id, sizeof r->xlib_id, &mapped, &err) == KSBigKeyMap_Found &&
      mapped == r)
    KSBigKeyMapKvXlib_XID_Remove(gReg.map, &r->xlib_id, sizeof r->xlib_id, nullptr, &err);
  r->xlib_id = native_id;
  MapInsert(r, &err);
  KvError_Release(&err);
}
}  // namespace kvxlib

// Must succeed before any record is created, because Append works through the tail sentinel and
// the constructors insert into the live set. If a sentinel can't be allocated, the map, the pool
// and the live set stay null.
void KvXlibXID_Init(KvError* err) {
  gReg.listAsserts = EnvSwitch("KS_XLIBXID_LISTASSERTS");
  gReg.debugRefcount = EnvSwitch("KS_XLIBXID_DEBUGREFCOUNT");
  gReg.keepReleased = EnvSwitch("KS_XLIBXID_XIDALLOC");
  gLogXID = KSLogSect("KSXlib-XID", err);
  gLogCheckList = KSLogSect("KSXlib-XID-CheckList", err);
  gReg.head = AllocRecord(err);
  gReg.tail = AllocRecord(err);
  if (!gReg.head || !gReg.tail) return;
  // An empty registry is the two sentinels joined to each other, so Append and Unlink need no
  // special case for the first or last record.
  gReg.head->next = gReg.tail;
  gReg.tail->previous = gReg.head;
  gReg.map = KSBigKeyMapKvXlib_XID_Create(err);
  gReg.ids = KvIDNewPool(err);
  gReg.live = new std::unordered_set<const void*>();
}

// The new record carries no references: its count is 0 until someone takes one, and the drop that
// returns it to 0 deletes it. An existing record with the same native ID is displaced from the map
// but not deleted.
KvXlibXID KvXlibXID_NewXID(uint64_t native_id, int32_t type, KvError* err) {
  KvXlibXID r = AllocRecord(err);
  if (!r) return nullptr;
  r->xlib_id = native_id;
  r->type = type;
  r->l3id = KvIDRequestID(gReg.ids);
  // Links are set to KvXlib_None because the tree code compares against that value alone. The zero
  // fill would leave null, which those loops and tests would follow as if it were a window once
  // KvXlib_None is a real record.
  if (type == KvXlibXIDType_Window) {
    KvXlib_XSetWindowAttributes_Constructor(&r->u.window.attributes);
    r->u.window.parent = KvXlib_None;
    r->u.window.first_child = r->u.window.last_child = KvXlib_None;
    r->u.window.next_sibling = r->u.window.prev_sibling = KvXlib_None;
    r->u.window.dep_head = r->u.window.dep_next = r->u.window.dep_prev = KvXlib_None;
    r->u.window.dep_owner = KvXlib_None;
    r->u.window.owner = KvXlib_None;
  } else if (type == KvXlibXIDType_Pixmap) {
    r->u.pixmap.version = 1;
    r->u.pixmap.untouched = 1;
    r->u.pixmap.drawable = KvXlib_None;
  } else if (type == KvXlibXIDType_Colormap) {
    r->u.colormap.window = KvXlib_None;
  } else if (type == KvXlibXIDType_Cursor) {
    r->u.cursor.source = r->u.cursor.mask = KvXlib_None;
  }
  Append(r);
  MapInsert(r, err);
  gReg.live->insert(r);
  return r;
}

// Unlike KvXlibXID_NewXID, the caller picks the l3id. It is registered with the pool, and a
// failure to register is only printed: the record is still created, listed and mapped.
KvXlibXID KvXlibXID_NewConstantXID(uint64_t native_id, uint32_t l3id, KvError* err) {
  KvXlibXID r = AllocRecord(err);
  if (!r) return nullptr;
  r->xlib_id = native_id;
  r->type = KvXlibXIDType_Constant;
  r->l3id = l3id;
  KvError local = nullptr;
  if (!KvIDRegisterID(gReg.ids, l3id, &local)) {
    printf("KvXlibXID_NewConstantXID: couldn't register ID %d\n", static_cast<int>(l3id));
    fflush(stdout);
  }
  KvError_Release(&local);
  Append(r);
  MapInsert(r, err);
  gReg.live->insert(r);
  return r;
}

// Returns KvXlib_None, not necessarily null, when nothing is found. Map errors go into a local
// that is released, so a miss is not reported through err.
KvXlibXID KvXlibXID_GetKvOfXlib_NoCreate(uint64_t native_id, KvError* err) {
  if (native_id == 0) return KvXlib_None;
  // The value 1 is ParentRelative in X, so it resolves to the shared constant once that is
  // assigned. Before then it is looked up like any other ID.
  if (native_id == 1 && KvXlib_ParentRelative) return KvXlib_ParentRelative;
  KvXlibXID r = nullptr;
  KvError local = nullptr;
  int res = gReg.map ? KSBigKeyMapKvXlib_XID_Find(gReg.map, &native_id, sizeof native_id, &r, &local)
                     : KSBigKeyMap_NotFound;
  KvError_Release(&local);
  if (res != KSBigKeyMap_Found || !r) return KvXlib_None;
  return r;
}

// The type applies only when a record has to be created. An existing record comes back whatever
// its type, so a caller that depends on the type must check it. ID 0 never creates a record.
KvXlibXID KvXlibXID_GetKvOfXlib(uint64_t native_id, int32_t type, int* created, KvError* err) {
  if (created) *created = 0;
  KvXlibXID r = KvXlibXID_GetKvOfXlib_NoCreate(native_id, err);
  if (r != KvXlib_None || native_id == 0) return r;
  r = KvXlibXID_NewXID(native_id, type, err);
  if (r && created) *created = 1;
  return r ? r : KvXlib_None;
}

// Walks the list instead of asking the map, so the cost grows with the number of records. Constant
// records count as known too.
int KvXlibXID_IsKnownXlibXID(uint64_t native_id) {
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r))
    if (r->xlib_id == native_id) return 1;
  return 0;
}

uint64_t KvXlibXID_GetXlibXID(KvXlibXID r) { return r ? r->xlib_id : 0; }

// Answers 1 for everything, null included, unless reference debugging is switched on. The negative
// test recognises the -1000 that deletion writes, which can only be read while the record's memory
// is kept.
int KvXlibXID_IsValidXID(KvXlibXID r) {
  if (!gReg.debugRefcount) return 1;
  if (!r || r->refcount < 0 || !r->previous || !r->next) return 0;
  return 1;
}

// The address serves purely as a key into the live set and is not dereferenced here, so an
// arbitrary number from outside may be passed. Unknown addresses, and calls before initialisation,
// give null.
KvXlibXID KvXlibXID_LookupRecordAddress(uint64_t address) {
  const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
  if (!gReg.live || !gReg.live->count(p)) return nullptr;
  return static_cast<KvXlibXID>(const_cast<void*>(p));
}

void KvXlibXID_IncrementRefcount(KvXlibXID r, KvError* err) {
  if (!r) return;
  if (LogOn(gLogXID))
    KSLog(gLogXID, err, "pid=%d: KvXlibXID_IncrementRefcount. xid=%p, refcount=%d\n",
          static_cast<int>(getpid()), static_cast<void*>(r), r->refcount);
  r->refcount++;
}

// Dropping the last reference deletes the record at once: a count of 1 becomes 0 and
// KvXlibXID_DeleteXID runs. The caller must not touch r afterwards unless it holds another
// reference.
void KvXlibXID_DecrementRefcount(Display* display, KvXlibXID r, KvError* err) {
  if (!r) return;
  if (LogOn(gLogXID)) {
    KSLog(gLogXID, err, "xid=%p\n", static_cast<void*>(r));
    KSLog(gLogXID, err, "pid=%d: KvXlibXID_DecrementRefcount. xid=%p, refcount=%d\n",
          static_cast<int>(getpid()), static_cast<void*>(r), r->refcount);
  }
  KSAssert(r->refcount > 0, "a registry object is released more often than referenced");
  if (--r->refcount <= 0) KvXlibXID_DeleteXID(display, r, err);
}

// This count runs beside refcount and does not keep the record alive by itself.
// KvXlibXID_TakeReference raises the two together.
void KvXlibXID_IncrementUsedByDDXRefcount(KvXlibXID r) {
  if (r) r->usedByDDX_Refcount++;
}
void KvXlibXID_DecrementUsedByDDXRefcount(KvXlibXID r) {
  if (!r) return;
  KSAssert(r->usedByDDX_Refcount > 0, "the proxy drops a registry object it does not use");
  r->usedByDDX_Refcount--;
}
int KvXlibXID_UsedByDDX(KvXlibXID r) { return r && r->usedByDDX_Refcount > 0; }

// Constant records are skipped here and in KvXlibXID_DropReference, so their counts never move
// through this pair and sharing them cannot lead to their deletion.
void KvXlibXID_TakeReference(KvXlibXID r, KvError* err) {
  if (IsConstant(r)) return;
  KvXlibXID_IncrementRefcount(r, err);
  KvXlibXID_IncrementUsedByDDXRefcount(r);
}

void KvXlibXID_DropReference(Display* display, KvXlibXID r, KvError* err) {
  if (IsConstant(r)) return;
  // The usage count has to go down first, because the next call may free the record.
  KvXlibXID_DecrementUsedByDDXRefcount(r);
  KvXlibXID_DecrementRefcount(display, r, err);
}

// The list is detached from the window before any reference is dropped. A drop can delete other
// records, and nothing reached that way should find a list that is half released.
static void FreeWmColormapList(Display* d, KvXlibWindowPart* w, KvError* err) {
  KvXlibXID* list = w->wm_colormap_windows;
  int n = w->wm_colormap_count;
  w->wm_colormap_windows = nullptr;
  w->wm_colormap_count = 0;
  for (int i = 0; list && i < n; ++i) KvXlibXID_DropReference(d, list[i], err);
  free(list);
}

// The shapes block holds two entries, one for each kind that ShapeEntry accepts. Each owns its
// rectangle array, so those go before the block itself.
static void FreeShapes(KvXlibWindowPart* w) {
  if (!w->shapes) return;
  free(w->shapes[0].rectangles);
  free(w->shapes[1].rectangles);
  free(w->shapes);
  w->shapes = nullptr;
}

// Deletes regardless of the reference count, so anyone still holding a pointer is left with a
// stale one. Normal release goes through KvXlibXID_DecrementRefcount.
void KvXlibXID_DeleteXID(Display* display, KvXlibXID r, KvError* err) {
  if (!r || r->destroyed) return;
  if (!display) display = RealDisplay();
  const KvXlibHost& host = Host();
  // Set before the teardown because releasing attributes, colormap lists or cursor parts can lead
  // back into this function. A nested call for the same record then returns at once.
  r->destroyed = 1;
  // The parts that depend on the type are released only for a record still on the list. The map,
  // pool and live-set cleanup below runs either way.
  if (r->previous && r->next) {
    switch (r->type) {
      case KvXlibXIDType_Window: {
        KvXlibWindowPart* w = &r->u.window;
        if (w->reparented) KvXlib_UnreparentWindow(r, err);
        FreeShapes(w);
        free(w->native_stacking);
        w->native_stacking = nullptr;
        w->native_stacking_count = 0;
        // Drops the references to the background, border, colormap and cursor records, which may
        // delete those in turn.
        KvXlib_XSetWindowAttributes_Destructor(&w->attributes);
        FreeWmColormapList(display, w, err);
        KvXlib_ReleaseWindowColorState(r, err);
        // The window owns its handlers, so pointers returned by KvXlibXID_RegisterCoreEventHandler
        // end their life here. Each is taken off the chain before it is freed.
        while (w->handlers) {
          KvXlibCoreEventHandler* h = w->handlers;
          w->handlers = h->next;
          free(h);
        }
        break;
      }
      case KvXlibXIDType_Pixmap: {
        KvXlibPixmapPart* p = &r->u.pixmap;
        // The host is told the accounted size while the field still holds it; only then is it
        // cleared.
        if (host.AttributeExtraFileSizeToOutput)
          host.AttributeExtraFileSizeToOutput(host.data, static_cast<int32_t>(p->accounted_size));
        p->accounted_size = 0;
        free(p->bits);
        p->bits = nullptr;
        // A shared pixmap goes back through ScribShm_FreePixmap and a plain one through
        // XFreePixmap. Only one path may run for the pixmap, and the plain one also needs a
        // display and a nonzero ID.
        if (p->shared) {
          ScribShm_FreePixmap(display, p->shared);
        } else if (display && r->xlib_id) {
          XFreePixmap(display, r->xlib_id);
        }
        p->shared = nullptr;
        // The earlier shared pixmap and the snapshots are separate resources, so they are released
        // whichever path the current pixmap took.
        if (p->previous_shared) ScribShm_FreePixmap(display, p->previous_shared);
        p->previous_shared = nullptr;
        while (p->snapshots) {
          KvXlibPixmapSnapshot* s = p->snapshots;
          p->snapshots = s->next;
          if (s->pixmap) ScribShm_FreePixmap(display, s->pixmap);
          free(s);
        }
        break;
      }
      case KvXlibXIDType_Colormap:
        free(r->u.colormap.cells);
        r->u.colormap.cells = nullptr;
        r->u.colormap.cell_count = 0;
        r->u.colormap.cell_room = 0;
        break;
      // A cursor holds references to its source and mask pixmaps, so deleting the last cursor that
      // uses a pixmap can delete the pixmap too.
      case KvXlibXIDType_Cursor:
        KvXlibXID_DropReference(display, r->u.cursor.source, err);
        KvXlibXID_DropReference(display, r->u.cursor.mask, err);
        r->u.cursor.source = r->u.cursor.mask = KvXlib_None;
        break;
      case KvXlibXIDType_Font:
        if (r->u.font) {
          // The native font is closed first and its pointer cleared, so the structure's own
          // deletion does not receive a dangling pointer.
          if (r->u.font->native && display) XFreeFont(display, r->u.font->native);
          r->u.font->native = nullptr;
          KvXlibXFontStruct_DeleteXFontStruct(r->u.font, err);
          r->u.font = nullptr;
        }
        break;
      default:
        break;
    }
    Unlink(r);
  }
  // A newer record may have taken over this native ID; its entry must stay.
  KvXlibXID mapped = nullptr;
  // For example, records A and B both carry ID 0x400001 and B was created later. Deleting A finds
  // B in the map, the comparison fails, and lookups of 0x400001 still reach B.
  KvError local = nullptr;
  if (KSBigKeyMapKvXlib_XID_Find(gReg.map, &r->xlib_id, sizeof r->xlib_id, &mapped, &local) ==
          KSBigKeyMap_Found &&
      mapped == r)
    KSBigKeyMapKvXlib_XID_Remove(gReg.map, &r->xlib_id, sizeof r->xlib_id, nullptr, &local);
  KvError_Release(&local);
  if (gReg.listAsserts) KvXlibXID_CheckList();
  // From here the pool may give this l3id to another record, so nothing may identify r by it any
  // longer.
  KvIDReturnID(gReg.ids, r->l3id, &local);
  KvError_Release(&local);
  // Must precede the free, or KvXlibXID_LookupRecordAddress would accept the address of memory
  // that is gone.
  gReg.live->erase(r);
  // These last marks are useful only when the memory is kept after release; otherwise the record
  // is freed right after them.
  r->released = 1;
  if (gReg.debugRefcount) r->refcount = -1000;
  if (!gReg.keepReleased) free(r);
}

// ---- queries ----

uint32_t KvXlibXID_GetWidthOfDrawable(KvXlibXID r) {
  // Width, height and depth are answered from the cached record without asking the server. Records
  // that are neither window nor pixmap give 0.
  if (IsType(r, KvXlibXIDType_Window)) return r->u.window.width;
  if (IsType(r, KvXlibXIDType_Pixmap)) return r->u.pixmap.width;
  return 0;
}
uint32_t KvXlibXID_GetHeightOfDrawable(KvXlibXID r) {
  if (IsType(r, KvXlibXIDType_Window)) return r->u.window.height;
  if (IsType(r, KvXlibXIDType_Pixmap)) return r->u.pixmap.height;
  return 0;
}
uint32_t KvXlibXID_GetDepthOfDrawable(KvXlibXID r) {
  if (IsType(r, KvXlibXIDType_Window)) return r->u.window.depth;
  if (IsType(r, KvXlibXIDType_Pixmap)) return r->u.pixmap.depth;
  return 0;
}
KvXlibVisual KvXlibXID_GetVisualOfWindow(KvXlibXID r) {
  return IsType(r, KvXlibXIDType_Window) ? r->u.window.visual : nullptr;
}
KvXlibXID KvXlibXID_GetColormapOfWindow(KvXlibXID r) {
  // The stored colormap counts only while its mask bit is set. Without the bit the answer is
  // KvXlib_None, whatever the field contains.
  if (!IsType(r, KvXlibXIDType_Window) || !(r->u.window.attribute_mask & CWColormap)) return KvXlib_None;
  return r->u.window.attributes.colormap;
}
// Climbs the window tree until a colormap is settled. A base_colormap of 1 defers to the parent, 2
// or more is itself the native ID, and anything lower falls back to the window's colormap
// attribute. With a child at 1 and its parent at 32, the result is 32.
uint64_t KvXlibXID_GetBaseColormapOfWindow(KvXlibXID r) {
  while (IsType(r, KvXlibXIDType_Window)) {
    KvXlibWindowPart* w = &r->u.window;
    if (w->base_colormap == 1) {
      // The top was reached while still deferring, so the caller gets 1 back and has to treat it
      // as unresolved, not as a native ID.
      if (w->parent == KvXlib_None || !w->parent) return 1;
      r = w->parent;
      continue;
    }
    if (w->base_colormap >= 2) return static_cast<uint64_t>(w->base_colormap);
    if (w->attribute_mask & CWColormap) {
      KvXlibXID c = w->attributes.colormap;
      if (c == KvXlib_None || !c) return 0;
      // A ParentRelative attribute also yields 1, but without climbing; only base_colormap moves
      // the search upwards.
      if (c == KvXlib_ParentRelative) return 1;
      return c->xlib_id;
    }
    return 0;
  }
  return 0;
}
KvXlibVisual KvXlibXID_GetVisualOfColormap(KvXlibXID r) {
  return IsType(r, KvXlibXIDType_Colormap) ? r->u.colormap.visual : nullptr;
}
void* KvXlibXID_GetServerCursorObject(KvXlibXID r) {
  return IsType(r, KvXlibXIDType_Cursor) ? r->u.cursor.server_cursor : nullptr;
}
// Accepts a window whose parent is a screen window, and also one with a single window in between.
// Deeper descendants give 0.
int KvXlibXID_IsClientRootWindow(KvXlibXID r) {
  if (IsConstant(r) || !IsType(r, KvXlibXIDType_Window)) return 0;
  KvXlibXID p = r->u.window.parent;
  if (IsType(p, KvXlibXIDType_Window)) {
    if (p->u.window.kind == KvXlibWindowKind_Screen) return 1;
    KvXlibXID pp = p->u.window.parent;
    if (IsType(pp, KvXlibXIDType_Window) && pp->u.window.kind == KvXlibWindowKind_Screen) return 1;
  }
  return 0;
}

// ---- window tree ----

void KvXlibXID_InsertChildWindow(KvXlibXID parent, KvXlibXID child, KvError* err) {
  // Adds the child at the end of the parent's list. The child's own parent field is not set here,
  // and its old sibling links are overwritten, so it must already be off any other list.
  if (!IsType(parent, KvXlibXIDType_Window) || !IsType(child, KvXlibXIDType_Window)) return;
  KvXlibWindowPart* p = &parent->u.window;
  KvXlibWindowPart* c = &child->u.window;
  // Only the child itself takes over the parent's screen; windows below it are not visited.
  c->screen = p->screen;
  c->prev_sibling = p->last_child;
  c->next_sibling = KvXlib_None;
  if (p->last_child != KvXlib_None)
    p->last_child->u.window.next_sibling = child;
  else
    p->first_child = child;
  p->last_child = child;
}

void KvXlibXID_RemoveChildWindow(KvXlibXID parent, KvXlibXID child, KvError* err) {
  if (!IsType(parent, KvXlibXIDType_Window) || !IsType(child, KvXlibXIDType_Window)) return;
  KvXlibWindowPart* p = &parent->u.window;
  KvXlibWindowPart* c = &child->u.window;
  // A listed child is either the first or has a previous sibling, so an unlisted one is ignored. A
  // previous sibling does not prove whose list it is in, so the caller must pass the actual parent
  // or the wrong end pointers could change.
  bool listed = p->first_child == child || c->prev_sibling != KvXlib_None;
  if (!listed) return;
  // Taking B out of A, B, C links A to C in both directions. At either end there is no neighbour
  // to patch, so the parent's first or last pointer moves instead.
  if (c->prev_sibling != KvXlib_None)
    c->prev_sibling->u.window.next_sibling = c->next_sibling;
  else
    p->first_child = c->next_sibling;
  if (c->next_sibling != KvXlib_None)
    c->next_sibling->u.window.prev_sibling = c->prev_sibling;
  else
    p->last_child = c->prev_sibling;
  // Cleared links are what make a repeated removal a no-op and let the window be inserted again.
  c->next_sibling = c->prev_sibling = KvXlib_None;
}

// Puts the dependent at the head of the owner's doubly linked list, so the newest comes first. Any
// earlier membership is overwritten without being unlinked, so it must have been ended beforehand.
void KvXlibXID_AddDepReparentedWindow(KvXlibXID owner, KvXlibXID dependent, KvError* err) {
  if (!IsType(owner, KvXlibXIDType_Window) || !IsType(dependent, KvXlibXIDType_Window)) return;
  KvXlibWindowPart* o = &owner->u.window;
  KvXlibWindowPart* d = &dependent->u.window;
  d->dep_next = o->dep_head;
  d->dep_prev = KvXlib_None;
  if (o->dep_head != KvXlib_None) o->dep_head->u.window.dep_prev = dependent;
  o->dep_head = dependent;
  d->dep_owner = owner;
}

// Rebuilds the cached server stacking of each window up to the screen saver kind. The old array is
// dropped first, so a failed query leaves no order instead of a stale one.
void KvXlibXID_UpdateStackingOrder(KvError* err) {
  Display* d = RealDisplay();
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r)) {
    if (r->type != KvXlibXIDType_Window || r->u.window.kind > KvXlibWindowKind_ScreenSaver) continue;
    KvXlibWindowPart* w = &r->u.window;
    free(w->native_stacking);
    w->native_stacking = nullptr;
    w->native_stacking_count = 0;
    // Counting stops at 2, since fewer than two children have no order worth a round trip to the
    // server.
    int children = 0;
    for (KvXlibXID c = w->first_child; c != KvXlib_None && children < 2; c = c->u.window.next_sibling)
      ++children;
    if (children < 2 || !d) continue;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    // XQueryTree lists children from bottom to top, and that order is kept. It reports what the
    // server has, so n can differ from the number of children in the registry's tree.
    if (XQueryTree(d, r->xlib_id, &root, &parent, &kids, &n) && n > 0) {
      // The values are copied because the Xlib array has to go back through XFree, while
      // native_stacking is later released with free.
      w->native_stacking = static_cast<uint64_t*>(Kvmem_alloc(n * sizeof(uint64_t), err));
      if (w->native_stacking) {
        for (unsigned i = 0; i < n; ++i) w->native_stacking[i] = kids[i];
        w->native_stacking_count = static_cast<int32_t>(n);
      }
    }
    if (kids) XFree(kids);
  }
}

// Asks the host for an expose on each mapped window whose client selected ExposureMask; handler
// masks are not considered. The walk reads r's next link after the callback, so the callback must
// not delete that window.
void KvXlibXID_ExposeAllWindows(void) {
  const KvXlibHost& h = Host();
  if (!h.GenerateExpose) return;
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r)) {
    if (r->type != KvXlibXIDType_Window || r->u.window.kind > KvXlibWindowKind_ScreenSaver) continue;
    KvXlibWindowPart* w = &r->u.window;
    if (w->mapped && (w->attribute_mask & CWEventMask) && (w->attributes.event_mask & ExposureMask))
      h.GenerateExpose(h.data, r);
  }
}

// ---- window attributes ----

static void SetRef(KvXlibXID* slot, KvXlibXID v) {
  // The new reference is taken before the old one is dropped. When both are the same record with a
  // count of 1, it goes to 2 and back to 1; the reverse order would reach 0 and delete it.
  KvError err = nullptr;
  KvXlibXID_TakeReference(v, &err);
  KvXlibXID old = *slot;
  *slot = v ? v : KvXlib_None;
  KvXlibXID_DropReference(RealDisplay(), old, &err);
  KvError_Release(&err);
}

// Overwrites without releasing, so it is meant for raw memory. Running it on a structure in use
// would lose the references it holds.
void KvXlib_XSetWindowAttributes_Constructor(KvXlib_XSetWindowAttributes* a) {
  memset(a, 0, sizeof *a);
  a->background_pixmap = a->border_pixmap = a->colormap = a->cursor = KvXlib_None;
}
void KvXlib_XSetWindowAttributes_Destructor(KvXlib_XSetWindowAttributes* a) {
  KvError err = nullptr;
  Display* d = RealDisplay();
  KvXlibXID refs[4] = {a->background_pixmap, a->border_pixmap, a->colormap, a->cursor};
  // The fields are cleared before the drops, so code reached through a deletion sees no outgoing
  // records, and running the destructor twice releases nothing a second time.
  a->background_pixmap = a->border_pixmap = a->colormap = a->cursor = KvXlib_None;
  for (KvXlibXID r : refs) KvXlibXID_DropReference(d, r, &err);
  KvError_Release(&err);
}
void KvXlib_XSetWindowAttributes_Set_background_pixmap(KvXlib_XSetWindowAttributes* a, KvXlibXID v) {
  SetRef(&a->background_pixmap, v);
}
void KvXlib_XSetWindowAttributes_Set_border_pixmap(KvXlib_XSetWindowAttributes* a, KvXlibXID v) {
  SetRef(&a->border_pixmap, v);
}
void KvXlib_XSetWindowAttributes_Set_colormap(KvXlib_XSetWindowAttributes* a, KvXlibXID v) {
  SetRef(&a->colormap, v);
}
void KvXlib_XSetWindowAttributes_Set_cursor(KvXlib_XSetWindowAttributes* a, KvXlibXID v) {
  SetRef(&a->cursor, v);
}
void KvXlib_XSetWindowAttributes_Assign(KvXlib_XSetWindowAttributes* dst,
                                        const KvXlib_XSetWindowAttributes* src) {
  KvError err = nullptr;
  // New references come first and the old ones go last, through a copy of the previous contents.
  // Assigning a structure to itself therefore raises each count and lowers it again without
  // touching 0.
  KvXlibXID_TakeReference(src->background_pixmap, &err);
  KvXlibXID_TakeReference(src->border_pixmap, &err);
  KvXlibXID_TakeReference(src->colormap, &err);
  KvXlibXID_TakeReference(src->cursor, &err);
  KvXlib_XSetWindowAttributes old = *dst;
  *dst = *src;
  KvXlib_XSetWindowAttributes_Destructor(&old);
  KvError_Release(&err);
}

void KvXlibXID_ChangeWindowAttributes(KvXlib_XSetWindowAttributes* a, uint64_t* mask,
                                      const KvXlib_XSetWindowAttributes* v, uint64_t change) {
  *mask |= change;
  // Background pixmap and pixel exclude each other in the mask, and the pixel wins when both are
  // given. CWBackPixmap is 1 and CWBackPixel is 2: a change of 3 ends with only 2 set, while a
  // later change of 1 ends with only 1.
  if (change & CWBackPixmap) {
    KvXlib_XSetWindowAttributes_Set_background_pixmap(a, v->background_pixmap);
    if (!(change & CWBackPixel)) *mask &= ~static_cast<uint64_t>(CWBackPixel);
  }
  if (change & CWBackPixel) {
    // Only the mask bit of the pixmap goes away. Its record stays referenced in the structure
    // until it is replaced or destroyed.
    a->background_pixel = v->background_pixel;
    *mask &= ~static_cast<uint64_t>(CWBackPixmap);
  }
  // The border follows the same rule with bits 4 and 8: a change of 12 leaves 8 in the mask.
  if (change & CWBorderPixmap) {
    KvXlib_XSetWindowAttributes_Set_border_pixmap(a, v->border_pixmap);
    if (!(change & CWBorderPixel)) *mask &= ~static_cast<uint64_t>(CWBorderPixel);
  }
  if (change & CWBorderPixel) {
    a->border_pixel = v->border_pixel;
    *mask &= ~static_cast<uint64_t>(CWBorderPixmap);
  }
  if (change & CWBitGravity) a->bit_gravity = v->bit_gravity;
  if (change & CWWinGravity) a->win_gravity = v->win_gravity;
  if (change & CWBackingStore) a->backing_store = v->backing_store;
  if (change & CWBackingPlanes) a->backing_planes = v->backing_planes;
  if (change & CWBackingPixel) a->backing_pixel = v->backing_pixel;
  if (change & CWOverrideRedirect) a->override_redirect = v->override_redirect;
  if (change & CWSaveUnder) a->save_under = v->save_under;
  if (change & CWEventMask) a->event_mask = v->event_mask;
  if (change & CWDontPropagate) a->do_not_propagate_mask = v->do_not_propagate_mask;
  if (change & CWColormap) KvXlib_XSetWindowAttributes_Set_colormap(a, v->colormap);
  if (change & CWCursor) KvXlib_XSetWindowAttributes_Set_cursor(a, v->cursor);
}

void KvXlibToXlib_XSetWindowAttributes(const KvXlib_XSetWindowAttributes* s, unsigned long mask,
                                       XSetWindowAttributes* d) {
  // A null source gives an all-zero result. Record pointers are translated to native IDs, and no
  // reference is taken, so the records must outlive the use of the result.
  memset(d, 0, sizeof *d);
  if (!s) return;
  d->background_pixmap = KvXlibXID_GetXlibXID(s->background_pixmap);
  d->background_pixel = s->background_pixel;
  d->border_pixmap = KvXlibXID_GetXlibXID(s->border_pixmap);
  d->border_pixel = s->border_pixel;
  d->bit_gravity = s->bit_gravity;
  d->win_gravity = s->win_gravity;
  d->backing_store = s->backing_store;
  d->backing_planes = s->backing_planes;
  d->backing_pixel = s->backing_pixel;
  d->save_under = s->save_under;
  d->event_mask = s->event_mask;
  d->do_not_propagate_mask = s->do_not_propagate_mask;
  d->override_redirect = s->override_redirect;
  d->colormap = KvXlibXID_GetXlibXID(s->colormap);
  d->cursor = KvXlibXID_GetXlibXID(s->cursor);
}

// ---- event handlers ----

long KvXlibXID_DefaultMaskOfEventType(int type) {
  // Gives the bits under which an event type may be selected, which can be several. Types no mask
  // controls, such as ClientMessage, give 0, and KvXlibXID_ProcessUserEvent reads 0 as deliver
  // without a selection test.
  switch (type) {
    case KeyPress: return KeyPressMask;
    case KeyRelease: return KeyReleaseMask;
    case ButtonPress: return ButtonPressMask;
    case ButtonRelease: return ButtonReleaseMask;
    case MotionNotify: return PointerMotionMask | PointerMotionHintMask | Button1MotionMask | Button2MotionMask |
                             Button3MotionMask | Button4MotionMask | Button5MotionMask | ButtonMotionMask;
    case EnterNotify: return EnterWindowMask;
    case LeaveNotify: return LeaveWindowMask;
    case FocusIn: case FocusOut: return FocusChangeMask;
    case KeymapNotify: return KeymapStateMask;
    case Expose: return ExposureMask;
    case VisibilityNotify: return VisibilityChangeMask;
    case CreateNotify: case DestroyNotify: return SubstructureNotifyMask;
    case UnmapNotify: case MapNotify: case ReparentNotify: case ConfigureNotify:
    case GravityNotify: case CirculateNotify: return StructureNotifyMask | SubstructureNotifyMask;
    case MapRequest: case ConfigureRequest: case CirculateRequest: return SubstructureRedirectMask;
    case ResizeRequest: return ResizeRedirectMask;
    case PropertyNotify: return PropertyChangeMask;
    case ColormapNotify: return ColormapChangeMask;
    default: return 0;
  }
}

long KvXlibXID_SelectionBitOfEvent(const XEvent* e) {
  switch (e->type) {
    // Narrows motion to the bits this event satisfies. With only button 1 held the state has
    // 0x100, and the result is 0x2140: pointer motion 0x40, any-button motion 0x2000 and button 1
    // motion 0x100.
    case MotionNotify: {
      long b = PointerMotionMask;
      unsigned state = e->xmotion.state;
      // Button<n>MotionMask has the bit of Button<n>Mask.
      if (state & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask))
        b |= ButtonMotionMask | (state & (Button1Mask | Button2Mask | Button3Mask | Button4Mask |
                                          Button5Mask));
      return b;
    }
    // One change can be reported to the window itself or to its parent. In the parent's copy the
    // event window differs from the subject, so it belongs to a substructure selection.
    case UnmapNotify: case MapNotify: case ReparentNotify: case ConfigureNotify:
    case GravityNotify: case CirculateNotify:
      // xany.window is the event window; the member after it names the window the
      // event is about (the same place in all six structures).
      return e->xunmap.event == e->xunmap.window ? StructureNotifyMask : SubstructureNotifyMask;
    default:
      // Every other event has the one bit that selects it.
      return KvXlibXID_DefaultMaskOfEventType(e->type);
  }
}

// The window owns the returned handler, and the pointer serves as the handle for removal. New
// handlers go to the front, so the latest one runs first.
KvXlibCoreEventHandler* KvXlibXID_RegisterCoreEventHandler(KvXlibXID window, int type, long mask,
                                                           KvXlibCoreEventCallback callback,
                                                           void* data, KvError* err) {
  if (!IsType(window, KvXlibXIDType_Window)) return nullptr;
  auto* h = static_cast<KvXlibCoreEventHandler*>(Kvmem_alloc(sizeof(KvXlibCoreEventHandler), err));
  if (!h) return nullptr;
  long def = (type >= 2 && type <= 34) ? KvXlibXID_DefaultMaskOfEventType(type) : 0;
  h->window = window;
  h->type = type;
  // A zero mask asks for the type's default bits; any other is cut down to bits that fit the type.
  // For KeyPress, a mask of 3 (press and release) becomes 1. If nothing fits, the result is 0 and
  // a handler for a maskable type is never called.
  h->mask = mask == 0 ? def : (mask & def);
  h->callback = callback;
  h->data = data;
  h->next = window->u.window.handlers;
  window->u.window.handlers = h;
  KvXlibXID_UpdateEventMask(window);
  return h;
}

// The handler must still be registered, since its window is read from it. Walking a pointer to
// each link lets the first handler be removed like the others, and the event mask is recomputed
// without it.
void KvXlibXID_RemoveCoreEventHandler(KvXlibCoreEventHandler* handler) {
  if (!handler) return;
  KvXlibXID w = handler->window;
  for (KvXlibCoreEventHandler** p = &w->u.window.handlers; *p; p = &(*p)->next) {
    if (*p == handler) {
      *p = handler->next;
      free(handler);
      KvXlibXID_UpdateEventMask(w);
      return;
    }
  }
}

// XSelectInput replaces this client's whole mask on a window, so the union of client, reparenting
// and handler bits has to be sent each time. Call this after changing any of them;
// KvXlibXID_ChangeWindowAttributes does not.
void KvXlibXID_UpdateEventMask(KvXlibXID window) {
  if (!IsType(window, KvXlibXIDType_Window)) return;
  KvXlibWindowPart* w = &window->u.window;
  uint64_t u = (w->attribute_mask & CWEventMask) ? static_cast<uint64_t>(w->attributes.event_mask) : 0;
  u |= w->reparent_event_mask;
  for (KvXlibCoreEventHandler* h = w->handlers; h; h = h->next) u |= static_cast<uint64_t>(h->mask);
  // The server is contacted only when the union differs from the last one. Without a display the
  // new value is still recorded.
  if (u != w->selected_event_mask) {
    Display* d = RealDisplay();
    if (d) XSelectInput(d, window->xlib_id, static_cast<long>(u));
    w->selected_event_mask = u;
  }
}

void KvXlibXID_SetReparentToBaseEventMask(KvXlibXID window, long mask, KvError* err) {
  if (!IsType(window, KvXlibXIDType_Window)) return;
  window->u.window.reparent_event_mask = static_cast<uint64_t>(mask);
  KvXlibXID_UpdateEventMask(window);
}

// Runs matching handlers and returns 1 if the event should go on to the client, 0 if it stops
// here. Something that is not a window has no handlers, so its events go on.
int KvXlibXID_ProcessUserEvent(KvXlibXID window, XEvent* event, KvError* err) {
  if (!IsType(window, KvXlibXIDType_Window)) return 1;
  KvXlibWindowPart* w = &window->u.window;
  long b = KvXlibXID_SelectionBitOfEvent(event);
  bool converted = false, consumed = false;
  KvXlibEvent kv;
  for (KvXlibCoreEventHandler* h = w->handlers; h;) {
    // Only the next pointer is held over the callback, so a callback may free its own handler but
    // not the one that follows it.
    KvXlibCoreEventHandler* next = h->next;  // a handler may remove itself
    if (h->type == event->type && (b == 0 || (h->mask & b))) {
      // The event is converted once, for the first handler that matches, and not at all when none
      // does.
      if (!converted) {
        KvXlibEvent_GetKvOfXlib(&kv, event, err);
        converted = true;
      }
      // A callback returning 0 consumes the event, but the remaining handlers still run.
      if (h->callback && h->callback(h, window, &kv, h->data, err) == 0) consumed = true;
    }
    h = next;
  }
  if (consumed) return 0;
  if (b == 0) return 1;
  // Since handlers widen the server-side mask, events arrive that the client never asked for. They
  // are held back here: if a handler wants key presses and the client selected only exposures, a
  // KeyPress returns 0.
  if (static_cast<uint64_t>(b) & w->reparent_event_mask) return 1;
  if ((w->attribute_mask & CWEventMask) && (b & w->attributes.event_mask)) return 1;
  return 0;
}

// ---- colour cells ----

// The cells a client stored, in pixel order, and only those: a pixel value says nothing
// of the table's size (a DirectColor pixel packs three channel indices, so 0xffffff is a
// cell of a 256-entry colormap), and a table sized by it cost hundreds of megabytes.
// A DirectColor map keeps its three channels apart, as the server does: a cell there is
// one index of each channel, its flags telling which channels were stored at that index.
static uint64_t CellAtOrAfter(const KvXlibColormapPart* m, uint64_t pixel) {
  // Binary search for the first cell not below the pixel. Among pixels 3, 7 and 9, looking for 7
  // gives 1, 8 gives 2 and 10 gives 3, which is the cell count. Callers must therefore check the
  // bound before reading the cell.
  uint64_t lo = 0, hi = m->cells ? m->cell_count : 0;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (m->cells[mid].pixel < pixel)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The returned pointer lasts only until the next store, because adding a cell may move the array
// or shift its contents.
const KvXlibColorCell* KvXlibXID_FindColorCell(const KvXlibColormapPart* m, uint64_t pixel) {
  uint64_t at = CellAtOrAfter(m, pixel);
  return m->cells && at < m->cell_count && m->cells[at].pixel == pixel ? &m->cells[at] : nullptr;
}

// Finds or creates the cell while keeping the array sorted with one cell per pixel, which the
// binary search depends on.
static KvXlibColorCell* CellFor(KvXlibColormapPart* m, uint64_t pixel, KvError* err) {
  uint64_t at = CellAtOrAfter(m, pixel);
  if (m->cells && at < m->cell_count && m->cells[at].pixel == pixel) return &m->cells[at];
  // Room grows 16, 32, 64 and so on. If realloc fails the old array is still valid and still owned
  // by the colormap, so the stored colours survive.
  if (m->cell_count == m->cell_room) {
    uint64_t room = m->cell_room ? 2 * m->cell_room : 16;
    auto* grown = static_cast<KvXlibColorCell*>(realloc(m->cells, room * sizeof(KvXlibColorCell)));
    if (!grown) {
      Kvmem_SetOutOfMemError(err);
      return nullptr;
    }
    m->cells = grown;
    m->cell_room = room;
  }
  // Opens a gap at the insertion point: adding 7 to 3 and 9 shifts one cell. At the end of the
  // array the length is 0 and nothing moves.
  memmove(&m->cells[at + 1], &m->cells[at], (m->cell_count - at) * sizeof(KvXlibColorCell));
  // The gap still holds a copy of the shifted cell, so it is cleared. The new cell then claims no
  // stored channel.
  memset(&m->cells[at], 0, sizeof m->cells[at]);
  m->cells[at].pixel = pixel;
  m->cell_count++;
  return &m->cells[at];
}

// The visual of a colormap whose channels are stored apart, or null.
static const XVisualInfo* SplitChannels(const KvXlibColormapPart* m) {
  // A colormap without a known visual is treated as unsplit, with whole pixels as cell keys.
  return m->visual && m->visual->info.c_class == DirectColor ? &m->visual->info : nullptr;
}

int KvXlibXID_ColormapSplitsChannels(KvXlibXID cmap) {
  return IsType(cmap, KvXlibXIDType_Colormap) && SplitChannels(&cmap->u.colormap) ? 1 : 0;
}

void KvXlibXID_StoreColorInColormap(KvXlibXID cmap, const XColor* c, KvError* err) {
  if (!IsType(cmap, KvXlibXIDType_Colormap) || !c) return;
  KvXlibColormapPart* m = &cmap->u.colormap;
  // With 8-bit channels in 0xRRGGBB layout, storing pixel 0x102030 puts red in cell 0x10, green in
  // cell 0x20 and blue in cell 0x30. Those cells are shared with every other pixel that uses the
  // same channel index.
  if (const XVisualInfo* v = SplitChannels(m)) {
    unsigned long index[3];
    KvXlibVisual_GetComponentsOfPixel(v, c->pixel, &index[0], &index[1], &index[2]);
    const struct {
      int flag;
      unsigned short XColor::*from;
      unsigned short KvXlibColorCell::*to;
    } channels[] = {{DoRed, &XColor::red, &KvXlibColorCell::red},
                    {DoGreen, &XColor::green, &KvXlibColorCell::green},
                    {DoBlue, &XColor::blue, &KvXlibColorCell::blue}};
    for (int i = 0; i < 3; i++) {
      if (!(c->flags & channels[i].flag)) continue;
      // The cell is fetched afresh for each channel because creating one may move the array. If
      // that fails, channels stored earlier in the loop stay stored.
      KvXlibColorCell* cell = CellFor(m, index[i], err);
      if (!cell) return;
      cell->*channels[i].to = c->*channels[i].from;
      cell->flags |= static_cast<uint8_t>(channels[i].flag);
      cell->set = 1;
    }
    return;
  }
  KvXlibColorCell* cell = CellFor(m, c->pixel, err);
  if (!cell) return;
  // Only channels flagged in the request are written. The cell's flags accumulate, so red and blue
  // stored in separate calls are both remembered.
  if (c->flags & DoRed) cell->red = c->red;
  if (c->flags & DoGreen) cell->green = c->green;
  if (c->flags & DoBlue) cell->blue = c->blue;
  cell->flags |= static_cast<uint8_t>(c->flags);
  cell->set = 1;
}

// Whether storing c would leave the colormap as it is.
static bool StoresNothingNew(const KvXlibColormapPart* m, const XColor& c) {
  if (const XVisualInfo* v = SplitChannels(m)) {
    unsigned long index[3];
    KvXlibVisual_GetComponentsOfPixel(v, c.pixel, &index[0], &index[1], &index[2]);
    const struct {
      int flag;
      unsigned short value;
      unsigned short KvXlibColorCell::*field;
    } channels[] = {{DoRed, c.red, &KvXlibColorCell::red},
                    {DoGreen, c.green, &KvXlibColorCell::green},
                    {DoBlue, c.blue, &KvXlibColorCell::blue}};
    for (int i = 0; i < 3; i++) {
      if (!(c.flags & channels[i].flag)) continue;
      const KvXlibColorCell* cell = KvXlibXID_FindColorCell(m, index[i]);
      // A cell may exist because another channel was stored at that index, so the flag has to be
      // checked before the value means anything.
      if (!cell || !(cell->flags & channels[i].flag) || cell->*channels[i].field != channels[i].value)
        return false;
    }
    return true;
  }
  // The last condition catches channels never stored, whose value is merely the initial 0. If the
  // cell has only red (1) and the request has red and blue (5), the leftover is 4, so a blue of 0
  // still counts as new.
  const KvXlibColorCell* cell = KvXlibXID_FindColorCell(m, c.pixel);
  return cell && cell->set && (!(c.flags & DoRed) || c.red == cell->red) &&
         (!(c.flags & DoGreen) || c.green == cell->green) && (!(c.flags & DoBlue) || c.blue == cell->blue) &&
         (static_cast<uint8_t>(c.flags) & ~cell->flags) == 0;
}

// Copies out the colours that would change the colormap, in their original order, without storing
// them. Repeated entries within one batch are thus each compared with the same state and may all
// be kept. A cmap that is not a colormap keeps every colour.
void KvXlibXID_FilterChangedColorsInColormap(KvXlibXID cmap, const XColor* colors, int count,
                                             XColor** result, int* result_count, KvError* err) {
  *result = nullptr;
  *result_count = 0;
  if (count <= 0) return;
  auto* out = static_cast<XColor*>(Kvmem_alloc(static_cast<size_t>(count) * sizeof(XColor), err));
  if (!out) return;
  int n = 0;
  const KvXlibColormapPart* m = IsType(cmap, KvXlibXIDType_Colormap) ? &cmap->u.colormap : nullptr;
  for (int i = 0; i < count; ++i)
    if (!m || !StoresNothingNew(m, colors[i])) out[n++] = colors[i];
  // No change is reported as a null result with count 0, the same outward result as a failed
  // allocation. Otherwise the caller owns the array, which has room for count entries though fewer
  // may be filled.
  if (n == 0) {
    free(out);
    return;
  }
  *result = out;
  *result_count = n;
}

// ---- shapes ----

static KvXlibShapeEntry* ShapeEntry(KvXlibXID window, int kind, KvError* err) {
  if (!IsType(window, KvXlibXIDType_Window) || kind < 0 || kind > 1) return nullptr;
  KvXlibWindowPart* w = &window->u.window;
  // Both entries are allocated together and zeroed on first use, so windows that never get a shape
  // carry only a null pointer.
  if (!w->shapes) {
    w->shapes = static_cast<KvXlibShapeEntry*>(Kvmem_alloc(2 * sizeof(KvXlibShapeEntry), err));
    if (!w->shapes) return nullptr;
    memset(w->shapes, 0, 2 * sizeof(KvXlibShapeEntry));
  }
  return &w->shapes[kind];
}

void KvXlibXID_ShapeCombineMask(KvXlibXID window, int kind, int x, int y, KvXlibXID mask, int op,
                                KvError* err) {
  // Handles just one case, operation 0 with no mask, which discards the stored rectangles. The
  // count of -1 sets this state apart from the 0 that KvXlibXID_ShapeCombineRegion stores for an
  // empty region.
  if (op != 0 || (mask && mask != KvXlib_None)) return;
  KvXlibShapeEntry* e = ShapeEntry(window, kind, err);
  if (!e) return;
  free(e->rectangles);
  *e = {x, y, nullptr, -1, 1};
}

void KvXlibXID_ShapeCombineRegion(KvXlibXID window, int kind, int x, int y,
                                  const XRectangle* rectangles, int count, int op, KvError* err) {
  if (op != 0) return;
  KvXlibShapeEntry* e = ShapeEntry(window, kind, err);
  if (!e) return;
  // The copy is made before the old rectangles are freed. A failed allocation then leaves the
  // previous shape intact, and the caller keeps ownership of its own array.
  XRectangle* copy = nullptr;
  if (count > 0) {
    copy = static_cast<XRectangle*>(Kvmem_alloc(static_cast<size_t>(count) * sizeof(XRectangle), err));
    if (!copy) return;
    memcpy(copy, rectangles, static_cast<size_t>(count) * sizeof(XRectangle));
  }
  free(e->rectangles);
  *e = {x, y, copy, count > 0 ? count : 0, 1};
}

// ---- settings and debugging ----

void KvXlibXID_EnableCompression(const char* name, const char* program, KvError* err) {
  gReg.compression.Enable(name, program, err);
}

void KvXlibXID_DisableCompression(KvError* err) { gReg.compression.Disable(); }

// Only logs the list and checks nothing itself. It prints nothing unless its log section is on,
// even when KS_XLIBXID_LISTASSERTS makes Append and deletion call it.
void KvXlibXID_CheckList(void) {
  if (!LogOn(gLogCheckList)) return;
  KvError err = nullptr;
  KSLog(gLogCheckList, &err, "----------------------- Start of List --------------------------\n");
  KSLog(gLogCheckList, &err, "head=%lx\n", reinterpret_cast<unsigned long>(gReg.head));
  KSLog(gLogCheckList, &err, "tail=%lx\n", reinterpret_cast<unsigned long>(gReg.tail));
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r))
    KSLog(gLogCheckList, &err, "\telem=0x%lx, xlib_id=%ld\n", reinterpret_cast<unsigned long>(r),
          static_cast<long>(r->xlib_id));
  KSLog(gLogCheckList, &err, "----------------------- End of List --------------------------");
  KvError_Release(&err);
}

// Counts by walking the list, so constants and records displaced from the map are included and the
// two sentinels are not.
int KvXlibXID_CountRecords(void) {
  int n = 0;
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r)) ++n;
  return n;
}
