// Reparenting proxy windows into base windows and out again, base-colormap changes of
// reparented windows, the native side of restacking and reparenting such windows, and
// window captures for key files.
#include "Rec/xlib/KvXlibBaseWindow.h"

#include <string.h>

#include "Rec/xlib/KvXlibInternal.h"

using namespace kvxlib;

namespace {

// Declared ahead of its definition because TakeAlong and KvXlib_ReparentToBaseWindow must be able
// to take a window out of its old base window first.
void Unreparent(Display* d, KvXlibXID w, KvError* err);

// KvXlib_None is ruled out explicitly, so the walks over children, siblings, dependents and
// parents can use this as their end test.
bool IsWindow(KvXlibXID r) { return IsType(r, KvXlibXIDType_Window) && r != KvXlib_None; }

// Both the host hook and a server window are needed; with either one null nothing is raised.
void RaiseOwner(KvXlibWindowPart* p) {
  const KvXlibHost& h = Host();
  if (h.RaiseServerWindow && p->owner_server_window) h.RaiseServerWindow(h.data, p->owner_server_window);
}

// Goes parent first, then children. A destroyed window cuts off its whole subtree, and without the
// host's GenerateExpose hook the walk never starts.
void ExposeSubtree(KvXlibXID w) {
  const KvXlibHost& h = Host();
  if (!h.GenerateExpose || !IsWindow(w) || w->destroyed) return;
  h.GenerateExpose(h.data, w);
  for (KvXlibXID c = w->u.window.first_child; IsWindow(c); c = c->u.window.next_sibling) ExposeSubtree(c);
}

// Answers None when the window never had a colormap set (CWColormap missing from its mask). To the
// X server that is the same value as CopyFromParent, so setting it takes over the parent's
// colormap.
Colormap OwnColormap(KvXlibXID w) {
  const KvXlibWindowPart* p = &w->u.window;
  return (p->attribute_mask & CWColormap) ? static_cast<Colormap>(KvXlibXID_GetXlibXID(p->attributes.colormap)) : None;
}

// Gives the window a base colormap (or takes it away) with everything that follows
// from it: marks, pixels, the native colormap.
void ApplyBaseColormap(Display* d, KvXlibXID w, Colormap base, KvError* err) {
  KvXlibWindowPart* p = &w->u.window;
  // Set before KvXlib_CheckForBasecolormap looks for a base colormap from this window upwards. X
  // resource IDs have at most 29 bits, so the narrowing to int32_t loses nothing.
  p->base_colormap = static_cast<int32_t>(base);
  if (base) {
    KvXlib_SetBaseColormapMarkInSubtree(w, 1);
    XSetWindowColormap(d, w->xlib_id, base);
    int found = 0;
    KvXlibXID cmap = nullptr, context = nullptr;
    uint64_t id = 0;
    KvXlib_CheckForBasecolormap(d, w, &found, &cmap, &id, &context);
    // Pixels are translated only when a proxy colormap was found as well; without one there are no
    // colours to map from.
    if (found) KvXlib_TranslateWindowPixelsInSubtree(d, w, cmap, id, context, err);
  } else {
    // Pixels go back to the proxy's own values while the descendants still carry their marks; the
    // marks are cleared afterwards, and the window's own colormap comes last.
    KvXlib_RestoreWindowPixelsInSubtree(d, w, err);
    KvXlib_SetBaseColormapMarkInSubtree(w, 0);
    XSetWindowColormap(d, w->xlib_id, OwnColormap(w));
  }
}

// Takes another window into this window's base window, as its dependent.
void TakeAlong(Display* d, KvXlibXID w, KvXlibXID other, KvError* err) {
  // The other window gets the same owner, base window, base colormap and follow setting as this
  // one, but keeps its own position.
  KvXlibWindowPart* p = &w->u.window;
  if (other->u.window.reparented) Unreparent(d, other, err);
  // A mark of 1 only says "inherited" and is no colormap ID, so it is passed on as 0. A mark of
  // 0x400001, for example, is passed on as it is.
  KvXlib_ReparentToBaseWindowAtOwnPosition(d, other, p->owner, p->owner_server_window,
                                           static_cast<Window>(p->base_window),
                                           static_cast<Colormap>(p->base_colormap > 1 ? p->base_colormap : 0),
                                           p->follow, err);
  // Must come after the reparenting, which resets all four dependency links of the window and
  // would wipe out an entry made earlier.
  KvXlibXID_AddDepReparentedWindow(w, other, err);
}

}  // namespace

void KvXlib_ReparentToBaseWindow(Display* d, KvXlibXID w, KvXlibXID owner, void* owner_server_window,
                                 Window base_window, Colormap base, int x, int y, int relative, int follow,
                                 KvError* err) {
  if (!IsWindow(w)) return;
  KvXlibWindowPart* p = &w->u.window;
  // Undoes the earlier stay completely (dependents, owner reference, translated pixels) before the
  // fields below are overwritten.
  if (p->reparented) Unreparent(d, w, err);
  if (KvXlibXID_UsedByDDX(owner)) {
    const KvXlibHost& h = Host();
    if (h.RaiseServerWindow && owner_server_window) h.RaiseServerWindow(h.data, owner_server_window);
  }
  // With relative set, (x, y) is an offset: a window at x 10 given x 5 lands at 15 in the base
  // window.
  if (relative) {
    x += p->x;
    y += p->y;
  }
  XReparentWindow(d, w->xlib_id, base_window, x, y);
  KvXlibXID_SetReparentToBaseEventMask(w, KvXlib_ReparentToBaseEventMask, err);
  p->reparented = 1;
  p->base_window = base_window;
  // This reference keeps the stored owner pointer valid; Unreparent drops it again, so the two
  // must stay paired.
  KvXlibXID_TakeReference(owner, err);
  // A null owner is stored as KvXlib_None, so later readers of the field find an object.
  p->owner = owner ? owner : KvXlib_None;
  p->owner_server_window = owner_server_window;
  p->follow = follow ? 1 : 0;
  p->base_colormap = static_cast<int32_t>(base);
  // Without a base colormap, marks, pixels and the native colormap are left alone and no expose is
  // generated.
  if (base) {
    KvXlib_SetBaseColormapMarkInSubtree(w, 1);
    int found = 0;
    KvXlibXID cmap = nullptr, context = nullptr;
    uint64_t id = 0;
    KvXlib_CheckForBasecolormap(d, w, &found, &cmap, &id, &context);
    if (found) {
      KvXlib_TranslateWindowPixelsInSubtree(d, w, cmap, id, context, err);
      XSetWindowColormap(d, w->xlib_id, static_cast<Colormap>(id));
    } else {
      // None equals CopyFromParent, so the window takes over the colormap of its new native
      // parent, the base window.
      XSetWindowColormap(d, w->xlib_id, None);
    }
    // What is on the screen was drawn with untranslated pixels, so the whole subtree has to be
    // drawn again.
    ExposeSubtree(w);
  }
  // The window starts without dependents and as nobody's dependent; TakeAlong links it only after
  // this.
  p->dep_head = p->dep_next = p->dep_prev = p->dep_owner = KvXlib_None;
}

void KvXlib_ReparentToBaseWindowAtOwnPosition(Display* d, KvXlibXID w, KvXlibXID owner, void* owner_server_window,
                                              Window base_window, Colormap base, int follow, KvError* err) {
  if (!IsWindow(w)) return;
  // The window's own x and y are passed as absolute coordinates, hence relative 0; setting it
  // would add the position twice.
  KvXlib_ReparentToBaseWindow(d, w, owner, owner_server_window, base_window, base, w->u.window.x, w->u.window.y, 0,
                              follow, err);
}

namespace {
// Works in a fixed order: back to the proxy parent, out of the list of the window it depends on,
// then its own dependents, the event mask, the owner reference and last the colours. Calling it on
// a window that is not reparented does nothing, so callers need not test first.
void Unreparent(Display* d, KvXlibXID w, KvError* err) {
  if (LogOn(gLogReparent)) KSLOG_ENTRY(gLogReparent, nullptr, "KvXlib_UnreparentWindow:\n\twindow=%p\n", static_cast<void*>(w));
  if (!IsWindow(w) || !w->u.window.reparented) return;
  if (!d) d = RealDisplay();
  KvXlibWindowPart* p = &w->u.window;
  // The owner is raised only while it is still in use and neither it nor the window has been
  // destroyed.
  if (KvXlibXID_UsedByDDX(p->owner) && !w->destroyed && !p->owner->destroyed) RaiseOwner(p);
  XReparentWindow(d, w->xlib_id, static_cast<Window>(KvXlibXID_GetXlibXID(p->parent)), p->x, p->y);
  // Unlinks the window from a doubly linked list whose head lies in the window it depends on.
  // Taking A out of A, B finds no predecessor, so the head becomes B and B's dep_prev becomes
  // KvXlib_None.
  if (p->dep_owner != KvXlib_None && p->dep_owner) {
    KvXlibWindowPart* o = &p->dep_owner->u.window;
    if (p->dep_next != KvXlib_None) p->dep_next->u.window.dep_prev = p->dep_prev;
    if (p->dep_prev != KvXlib_None)
      p->dep_prev->u.window.dep_next = p->dep_next;
    else if (o->dep_head == w)
      o->dep_head = p->dep_next;
    p->dep_next = p->dep_prev = p->dep_owner = KvXlib_None;
  }
  // Each round takes the head. A dependent that is still reparented unlinks itself in the
  // recursive call, which moves the head on, and takes its own dependents out in the same way.
  while (p->dep_head != KvXlib_None && p->dep_head) {
    KvXlibXID first = p->dep_head;
    Unreparent(d, first, err);
    // One that was no longer reparented leaves the list here, so the loop ends.
    if (p->dep_head == first) {
      p->dep_head = first->u.window.dep_next;
      first->u.window.dep_next = first->u.window.dep_prev = first->u.window.dep_owner = KvXlib_None;
    }
  }
  // Mask 0 withdraws the input events that were selected for the stay in the base window.
  KvXlibXID_SetReparentToBaseEventMask(w, 0, err);
  p->reparented = 0;
  p->follow = 0;
  // The owner may go with its last reference: the pointer must not outlive it.
  KvXlibXID owner = p->owner;
  p->owner = KvXlib_None;
  KvXlibXID_DropReference(d, owner, err);
  // Also true for the inherited mark 1, so a window that only took over a base colormap gets its
  // own pixels and colormap back too.
  if (p->base_colormap != 0) {
    KvXlib_RestoreWindowPixelsInSubtree(d, w, err);
    p->base_colormap = 0;
    KvXlib_SetBaseColormapMarkInSubtree(w, 0);
    XSetWindowColormap(d, w->xlib_id, OwnColormap(w));
    ExposeSubtree(w);
  }
}

}  // namespace

void KvXlib_UnreparentWindow(KvXlibXID w, KvError* err) { Unreparent(RealDisplay(), w, err); }

// Applies the change to this window first, reparented or not, then recursively to its dependents,
// so a whole group in a base window changes together.
void KvXlib_ChangeBaseColormapOfReparentedWindow(Display* d, KvXlibXID w, Colormap base, KvError* err) {
  if (!IsWindow(w)) return;
  ApplyBaseColormap(d, w, base, err);
  ExposeSubtree(w);
  if (!w->u.window.reparented) return;
  for (KvXlibXID dep = w->u.window.dep_head; IsWindow(dep); dep = dep->u.window.dep_next) {
    KvXlib_ChangeBaseColormapOfReparentedWindow(d, dep, base, err);
    // The step to the next dependent reads this one's link, which Unreparent resets; a dependent
    // that is no longer reparented therefore ends the walk.
    if (!dep->u.window.reparented) break;
  }
}

int KvXlib_IsPartOfBaseReparentedWindow(KvXlibXID window) {
  // The walk starts at the window itself, so a reparented window counts as part of its own
  // subtree.
  for (KvXlibXID w = window; IsWindow(w); w = w->u.window.parent)
    if (w->u.window.reparented) return 1;
  return 0;
}

// X answers a configure request with an error when the sibling named is not a real sibling on the
// server. The sibling and stacking bits are therefore taken out together where the two windows
// have different native parents, or the sibling is brought into the base window so that the bits
// hold.
unsigned KvXlib_NativeConfigureMask(Display* d, KvXlibXID w, unsigned mask, KvXlibXID s, KvError* err) {
  if (!IsWindow(w)) return mask;
  KvXlibWindowPart* p = &w->u.window;
  if ((mask & CWSibling) && IsWindow(s)) {
    KvXlibWindowPart* sp = &s->u.window;
    // A window that does not follow never takes others along. Restacking by x, y, sibling and
    // stack mode (0x63) against a reparented sibling shrinks to 0x03 for a window in the proxy
    // tree.
    if (!p->reparented || !p->follow) {
      if (sp->reparented) mask &= ~static_cast<unsigned>(CWSibling | CWStackMode);
    } else if (!(sp->reparented && sp->base_window == p->base_window)) {
      // Only a sibling without children is taken along; for one with children the restacking is
      // not sent.
      if (sp->first_child != KvXlib_None) {
        mask &= ~static_cast<unsigned>(CWSibling | CWStackMode);
      } else {
        if (LogOn(gLogReparent))
          KSLOG_ENTRY(gLogReparent, nullptr, "KvXlib_XConfigureWindow:\n\tw=%p\n\tsibling=%p\n", static_cast<void*>(w),
                      static_cast<void*>(s));
        // Afterwards the two share the base window as native parent, so the sibling and stacking
        // bits can stay in the mask.
        TakeAlong(d, w, s, err);
      }
    }
  }
  // Its place in the base window is the base window's owner's to choose.
  if (p->reparented) mask &= ~static_cast<unsigned>(CWX | CWY);
  return mask;
}

void KvXlib_ReparentNatively(Display* d, KvXlibXID w, KvXlibXID parent, int x, int y, KvError* err) {
  if (!IsWindow(w)) return;
  KvXlibWindowPart* p = &w->u.window;
  // Only an inherited mark follows the new parent: 1 becomes 0 under an unmarked parent, and 0
  // becomes 1 under a marked one. A window with a base colormap of its own (above 1) matches
  // neither branch and keeps it.
  int32_t parent_mark = IsWindow(parent) ? parent->u.window.base_colormap : 0;
  if (p->base_colormap == 1 && parent_mark == 0) {
    p->base_colormap = 0;
    KvXlib_SetBaseColormapMarkInSubtree(w, 0);
  } else if (p->base_colormap == 0 && parent_mark != 0) {
    p->base_colormap = 1;
    KvXlib_SetBaseColormapMarkInSubtree(w, 1);
  }
  Window native_parent = static_cast<Window>(KvXlibXID_GetXlibXID(parent));
  if (!p->reparented) {
    XReparentWindow(d, w->xlib_id, native_parent, x, y);
    return;
  }
  // Without follow, or under a parent that is not a normal window, the native window stays where
  // it is in the base window, though its proxy parent has changed.
  if (!p->follow || !IsWindow(parent) || parent->u.window.kind != KvXlibWindowKind_Normal) return;
  if (LogOn(gLogReparent))
    KSLOG_ENTRY(gLogReparent, nullptr, "KvXlib_XReparentWindow:\n\tw=%p\n\tparent=%p\n", static_cast<void*>(w),
                static_cast<void*>(parent));
  // The new parent goes into the base window as a dependent of this window, which then moves
  // inside it. On the screen the window stays in the base window, now by way of its parent.
  TakeAlong(d, w, parent, err);
  XReparentWindow(d, w->xlib_id, native_parent, x, y);
}

// ---- captures ----

ScribShmPixmap* KvXlib_CaptureWindowToBasePixmap(Display* d, KvXlibXID w, KvError* err) {
  if (!IsWindow(w)) return nullptr;
  KvXlibWindowPart* p = &w->u.window;
  unsigned depth = p->depth;
  if (depth == 0) {
    // Made with CopyFromParent: the real server knows the depth it took.
    ::Window root;
    int x, y;
    unsigned width, height, border;
    if (!XGetGeometry(d, w->xlib_id, &root, &x, &y, &width, &height, &border, &depth)) return nullptr;
  }
  ScribShmPixmap* pm = ScribShm_CreatePixmap(d, w->xlib_id, p->width, p->height, depth, err);
  if (!pm) return nullptr;
  // X copies nothing from parts of a window that are hidden and not kept by the server; clearing
  // first gives those parts of the pixmap a defined content.
  ScribShm_ClearPixmap(d, pm);
  XGCValues v;
  memset(&v, 0, sizeof v);
  v.subwindow_mode = IncludeInferiors;
  // Otherwise the copy would send GraphicsExpose or NoExpose events to the client.
  v.graphics_exposures = False;
  GC gc = XCreateGC(d, w->xlib_id, GCSubwindowMode | GCGraphicsExposures, &v);
  XCopyArea(d, w->xlib_id, ScribShm_GetXlibPixmap(pm), gc, 0, 0, p->width, p->height, 0, 0);
  XFreeGC(d, gc);
  return pm;
}

namespace {

// Writes an image as put into the whole window through a GC object of its own.
void WriteImageIntoWindow(Display* d, KvXlibXID w, ScribShmImage* img, KvError* err) {
  XImage* x = ScribShm_GetXlibImage(img);
  KvL3OutFile_struct* f = File();
  // A failed capture arrives here as no image; then nothing is written and no GC is made.
  if (!x || !f) return;
  XGCValues v;
  memset(&v, 0, sizeof v);
  v.subwindow_mode = IncludeInferiors;
  v.graphics_exposures = False;
  unsigned long mask = GCSubwindowMode | GCGraphicsExposures;
  GC native = XCreateGC(d, w->xlib_id, mask, &v);
  // Repeats the native GC's two values, with the same mask, for the layer's GC object, so that the
  // recorded GC matches.
  KvXlib_XGCValues kv;
  KvXlib_XGCValues_Constructor(&kv);
  kv.subwindow_mode = IncludeInferiors;
  kv.graphics_exposures = False;
  KvXlibGC gc = KvXlibGC_NewGC(native, w, mask, &kv, err);
  KvXlib_XGCValues_Destructor(&kv);
  KvXlib_WriteTimeSyncIfNecessary(err);
  // The record names its objects by their layer-3 IDs, so these are fetched before it is written.
  uint32_t g = KvXlibGC_GetL3ID(gc, err);
  uint32_t wid = KvXlibXID_GetL3ID(w, err);
  // A window without a visual of its own is recorded with the CopyFromParent constant.
  KvXlibVisual visual = w->u.window.visual ? w->u.window.visual : KvXlib_CopyFromParent;
  uint32_t vid = KvXlibVisual_GetL3ID(visual, err);
  KvL3WriteCreateAndPutImage(f, vid, wid, g, x->depth, x->format, x->xoffset, x->data, x->width, x->height,
                             x->bitmap_pad, x->bytes_per_line, x->byte_order, x->bitmap_bit_order, 0, 0, err);
  XFreeGC(d, native);
  KvXlibGC_FreeGC(gc, err);
}

}  // namespace

// Turns the pixmap captured earlier into an image and writes that, so the window's present content
// does not matter. There is no error out-parameter, so the error is released here.
void KvXlib_WriteWindowContentsCapturedToBasePixmap(Display* d, KvXlibXID w, ScribShmPixmap* pm) {
  KvError err = nullptr;
  if (!File() || !IsWindow(w) || !pm) return;
  ScribShmImage* img =
      ScribShm_GetImageFromPixmap(d, pm, 0, 0, pm->width, pm->height, AllPlanes, ZPixmap, &err);
  WriteImageIntoWindow(d, w, img, &err);
  ScribShm_DestroyImage(img);
  KvError_Release(&err);
}

void KvXlib_CaptureWindow(Display* d, KvXlibXID w, int) {
  KvError err = nullptr;
  if (!File() || !IsWindow(w)) return;
  // Reads the window directly, without a pixmap in between, so the pixels are those at the time of
  // this call. The image is destroyed whether or not it could be written.
  ScribShmImage* img = ScribShm_GetImage(d, w->xlib_id, 0, 0, w->u.window.width, w->u.window.height, AllPlanes,
                                         ZPixmap, &err);
  WriteImageIntoWindow(d, w, img, &err);
  ScribShm_DestroyImage(img);
  KvError_Release(&err);
}
