// Window wrappers: creation, destruction of whole subtrees, mapping, geometry,
// attributes, colormaps, cursors, shapes and the real root windows.
// The wrappers keep Xlib's signatures, without an error out-parameter, so a record
// they get is released where they end: a failed write has marked the file failed, and
// layer 1 reports it through the file's write-error callback.
#include "Rec/xlib/KvXlib.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include <X11/extensions/shape.h>

#include "Rec/xlib/KvXlibInternal.h"

using namespace kvxlib;

void KvXlib_RegisterScreenWindow(int screen, KvXlibXID window);

namespace {
uint64_t Native(KvXlibXID r) { return KvXlibXID_GetXlibXID(r); }
bool IsWindow(KvXlibXID r) { return IsType(r, KvXlibXIDType_Window); }
}  // namespace

KvXlibXID KvXlib_XCreateWindow(int kind, int screen, Display* d, KvXlibXID parent, int x, int y,
                               unsigned width, unsigned height, unsigned border_width, int depth,
                               unsigned window_class, KvXlibVisual visual, unsigned long mask,
                               const KvXlib_XSetWindowAttributes* attributes, Window native) {
  KvError err = nullptr;
  RememberDisplay(d);
  const KvXlibHost& host = Host();
  XSetWindowAttributes xa;
  KvXlibToXlib_XSetWindowAttributes(attributes, mask, &xa);
  Visual* xvisual = KvXlibVisual_GetXlibOfKv(visual);
  if (!native) {
    if (kind == KvXlibWindowKind_Screen && host.CreateScreenWindow) {
      int real_screen = 0;
      native = host.CreateScreenWindow(host.data, screen, width, height, depth, window_class, xvisual, mask, &xa,
                                       &real_screen, &err);
    } else {
      native = XCreateWindow(d, static_cast<Window>(Native(parent)), x, y, width, height, border_width, depth,
                             window_class, xvisual ? xvisual : CopyFromParent, mask, &xa);
    }
  }
  KvXlibXID w = KvXlibXID_NewXID(native, KvXlibXIDType_Window, &err);
  if (!w) {
    KvError_Release(&err);
    return KvXlib_None;
  }
  w->refcount = w->usedByDDX_Refcount = 1;
  KvXlibWindowPart* p = &w->u.window;
  p->kind = kind;
  p->parent = parent ? parent : KvXlib_None;
  p->screen = screen;
  p->x = x;
  p->y = y;
  p->width = width;
  p->height = height;
  p->border_width = border_width;
  p->depth = static_cast<uint32_t>(depth);
  p->window_class = window_class;
  p->visual = visual;
  p->attribute_mask = attributes ? mask : 0;
  if (attributes && mask) KvXlib_XSetWindowAttributes_Assign(&p->attributes, attributes);
  // XCreateWindow already selected the attribute's event mask on the native window.
  if (attributes && (mask & CWEventMask)) p->selected_event_mask = static_cast<uint64_t>(attributes->event_mask);
  if (kind == KvXlibWindowKind_Screen) {
    KvXlib_RegisterScreenWindow(screen, w);
    if ((mask & CWColormap) && host.ChangeScreenColormap)
      host.ChangeScreenColormap(host.data, screen, native, xa.colormap, &err);
  } else if (kind == KvXlibWindowKind_Unlinked) {
    KvError_Release(&err);
    return w;
  } else {
    KvXlibXID_InsertChildWindow(parent, w, &err);
  }
  if (KvL3OutFile_struct* f = File()) {
    KvL3_XSetWindowAttributes la;
    KvXlibToL3_XSetWindowAttributes(&p->attributes, p->attribute_mask, &la, &err);
    w->written = 1;
    uint32_t vid = KvXlibVisual_GetL3ID(visual ? visual : KvXlib_CopyFromParent, &err);
    uint32_t pid = KvXlibXID_GetL3ID(parent, &err);
    KvL3WriteCreateWindow(f, w->l3id, static_cast<uint32_t>(kind), screen, pid, x, y, width, height, border_width,
                          depth, window_class, vid, p->attribute_mask, &la, &err);
  }
  KvError_Release(&err);
  return w;
}

static void ReleaseWindow(Display* d, KvXlibXID w, KvError* err) {
  KvXlibWindowPart* p = &w->u.window;
  w->destroyed = 1;
  if (p->reparented) KvXlib_UnreparentWindow(w, err);
  if (p->kind != KvXlibWindowKind_Screen) KvXlibXID_RemoveChildWindow(p->parent, w, err);
  KvXlib_ReleaseWindowColorState(w, err);
  KvXlibXID* list = p->wm_colormap_windows;
  int n = p->wm_colormap_count;
  p->wm_colormap_windows = nullptr;
  p->wm_colormap_count = 0;
  for (int i = 0; list && i < n; ++i) KvXlibXID_DropReference(d, list[i], err);
  free(list);
  // Released windows are out of their parent's list; a later delete must not unlink again.
  w->destroyed = 0;
  KvXlibXID_DropReference(d, w, err);
}

void KvXlib_XDestroyWindow(Display* d, KvXlibXID window) {
  KvError err = nullptr;
  if (!IsWindow(window)) return;
  Window native = static_cast<Window>(window->xlib_id);
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3WriteDestroyWindow(f, KvXlibXID_GetL3ID(window, &err), &err);
  }
  // Bottom-up: children leave their parent's list as they go, so a parent is reached
  // only after all of its children.
  KvXlibXID cur = window;
  for (;;) {
    while (cur->u.window.first_child != KvXlib_None) cur = cur->u.window.first_child;
    KvXlibXID next = cur == window ? nullptr
                                   : (cur->u.window.next_sibling != KvXlib_None ? cur->u.window.next_sibling
                                                                               : cur->u.window.parent);
    ReleaseWindow(d, cur, &err);
    if (!next) break;
    cur = next;
  }
  XDestroyWindow(d, native);
  KvError_Release(&err);
}

static void SimpleWindowFrame(KvXlibXID w, void (*writer)(KvL3OutFile_struct*, uint32_t, KvError*),
                              KvError* err) {
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(err);
    writer(f, KvXlibXID_GetL3ID(w, err), err);
  }
}

void KvXlib_XMapWindow(Display* d, KvXlibXID w) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  SimpleWindowFrame(w, KvL3WriteMapWindow, &err);
  w->u.window.mapped = 1;
  const KvXlibHost& h = Host();
  if (w->u.window.kind == KvXlibWindowKind_Screen && h.MapScreenWindow)
    h.MapScreenWindow(h.data, w->u.window.screen, d, w->xlib_id, &err);
  else
    XMapWindow(d, w->xlib_id);
  KvError_Release(&err);
}

void KvXlib_XMapRaised(Display* d, KvXlibXID w) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  SimpleWindowFrame(w, KvL3WriteMapRaised, &err);
  w->u.window.mapped = 1;
  XMapRaised(d, w->xlib_id);
  KvError_Release(&err);
}

void KvXlib_XUnmapWindow(Display* d, KvXlibXID w) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  SimpleWindowFrame(w, KvL3WriteUnmapWindow, &err);
  w->u.window.mapped = 0;
  XUnmapWindow(d, w->xlib_id);
  KvError_Release(&err);
}

void KvXlib_IndicateResizedWindow(KvXlibXID w, unsigned width, unsigned height) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3WriteResizeWindow(f, KvXlibXID_GetL3ID(w, &err), width, height, &err);
  }
  w->u.window.width = width;
  w->u.window.height = height;
  KvError_Release(&err);
}

void KvXlib_XResizeWindow(Display* d, KvXlibXID w, unsigned width, unsigned height) {
  if (!IsWindow(w)) return;
  KvXlib_IndicateResizedWindow(w, width, height);
  XResizeWindow(d, w->xlib_id, width, height);
}

void KvXlib_XConfigureWindow(Display* d, KvXlibXID w, unsigned mask, XWindowChanges* ch, KvXlibXID sibling) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  XWindowChanges native = *ch;
  if (mask & CWSibling) native.sibling = static_cast<Window>(KvXlibXID_GetXlibXID(sibling));
  // A window in a base window keeps its place there; the object and the recording
  // still take every change.
  if (unsigned native_mask = KvXlib_NativeConfigureMask(d, w, mask, sibling, &err))
    XConfigureWindow(d, w->xlib_id, native_mask, &native);
  KvXlibWindowPart* p = &w->u.window;
  if (mask & CWX) p->x = ch->x;
  if (mask & CWY) p->y = ch->y;
  if (mask & CWWidth) p->width = static_cast<uint32_t>(ch->width);
  if (mask & CWHeight) p->height = static_cast<uint32_t>(ch->height);
  if (mask & CWBorderWidth) p->border_width = static_cast<uint32_t>(ch->border_width);
  KvL3OutFile_struct* f = File();
  if (f && p->kind != KvXlibWindowKind_Unlinked) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3_XWindowChanges lc;
    memset(&lc, 0, sizeof lc);
    if (mask & CWSibling) lc.sibling = KvXlibXID_GetL3ID(sibling, &err);
    lc.x = ch->x;
    lc.y = ch->y;
    lc.width = static_cast<uint32_t>(ch->width);
    lc.height = static_cast<uint32_t>(ch->height);
    lc.border_width = static_cast<uint32_t>(ch->border_width);
    lc.stack_mode = ch->stack_mode;
    KvL3WriteConfigureWindow(f, KvXlibXID_GetL3ID(w, &err), mask, &lc, &err);
  }
  KvError_Release(&err);
}

void KvXlib_XReparentWindow(Display* d, KvXlibXID w, KvXlibXID parent, int x, int y) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    uint32_t pid = KvXlibXID_GetL3ID(parent, &err);
    KvL3WriteReparentWindow(f, KvXlibXID_GetL3ID(w, &err), pid, x, y, &err);
  }
  KvXlibXID_RemoveChildWindow(w->u.window.parent, w, &err);
  w->u.window.parent = parent;
  KvXlibXID_InsertChildWindow(parent, w, &err);
  w->u.window.x = x;
  w->u.window.y = y;
  KvXlib_ReparentNatively(d, w, parent, x, y, &err);
  KvError_Release(&err);
}

void KvXlib_XChangeWindowAttributes(Display* d, KvXlibXID w, unsigned long mask,
                                    const KvXlib_XSetWindowAttributes* a) {
  KvError err = nullptr;
  if (!IsWindow(w) || !a) return;
  XSetWindowAttributes xa;
  KvXlibToXlib_XSetWindowAttributes(a, mask, &xa);
  KvXlibWindowPart* p = &w->u.window;
  KvXlibXID_ChangeWindowAttributes(&p->attributes, &p->attribute_mask, a, mask);
  KvXlib_TranslateWindowAttributeChange(d, w, mask, &xa, &err);
  KvXlibXID_UpdateEventMask(w);
  unsigned long native_mask = mask & ~static_cast<unsigned long>(CWEventMask);
  const KvXlibHost& h = Host();
  if (p->kind == KvXlibWindowKind_Screen && (mask & CWColormap)) {
    if (h.ChangeScreenColormap) h.ChangeScreenColormap(h.data, p->screen, w->xlib_id, xa.colormap, &err);
    native_mask &= ~static_cast<unsigned long>(CWColormap);
  }
  XChangeWindowAttributes(d, w->xlib_id, native_mask, &xa);
  KvL3OutFile_struct* f = File();
  if (f && p->kind != KvXlibWindowKind_Unlinked) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3_XSetWindowAttributes la;
    KvXlibToL3_XSetWindowAttributes(a, mask, &la, &err);
    KvL3WriteChangeWindowAttributes(f, KvXlibXID_GetL3ID(w, &err), mask, &la, &err);
  }
  KvError_Release(&err);
}

void KvXlib_XSetWindowColormap(Display* d, KvXlibXID w, KvXlibXID cmap) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    uint32_t cid = KvXlibXID_GetL3ID(cmap, &err);
    KvL3WriteSetWindowColormap(f, KvXlibXID_GetL3ID(w, &err), cid, &err);
  }
  KvXlib_XSetWindowAttributes_Set_colormap(&w->u.window.attributes, cmap);
  w->u.window.attribute_mask |= CWColormap;
  const KvXlibHost& h = Host();
  if (w->u.window.kind == KvXlibWindowKind_Screen && h.ChangeScreenColormap)
    h.ChangeScreenColormap(h.data, w->u.window.screen, w->xlib_id, KvXlibXID_GetXlibXID(cmap), &err);
  else
    XSetWindowColormap(d, w->xlib_id, KvXlibXID_GetXlibXID(cmap));
  KvError_Release(&err);
}

void KvXlib_XSelectInput(Display* d, KvXlibXID w, long mask) {
  if (!IsWindow(w)) return;
  RememberDisplay(d);
  KvXlibWindowPart* p = &w->u.window;
  if (!(p->attribute_mask & CWEventMask)) {
    p->attribute_mask |= CWEventMask;
    p->attributes.event_mask = 0;
  }
  p->attributes.event_mask = mask;
  KvXlibXID_UpdateEventMask(w);
}

void KvXlib_XDefineCursor(Display* d, KvXlibXID w, KvXlibXID cursor) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  XDefineCursor(d, w->xlib_id, KvXlibXID_GetXlibXID(cursor));
  KvXlib_XSetWindowAttributes_Set_cursor(&w->u.window.attributes, cursor);
  w->u.window.attribute_mask |= CWCursor;
  KvL3OutFile_struct* f = File();
  if (f && RecordCursor()) {
    uint32_t cid = KvXlibXID_GetL3ID(cursor, &err);
    KvL3WriteDefineCursor(f, KvXlibXID_GetL3ID(w, &err), cid, &err);
  }
  KvError_Release(&err);
}

void KvXlib_XSetWMColormapWindows(Display* d, KvXlibXID w, KvXlibXID* windows, int count) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  int n = count > 0 ? count : 0;
  if (KvL3OutFile_struct* f = File()) {
    std::vector<uint32_t> ids(n);
    for (int i = 0; i < n; ++i) ids[i] = KvXlibXID_GetL3ID(windows[i], &err);
    KvL3WriteSetWMColormapWindows(f, KvXlibXID_GetL3ID(w, &err), n ? ids.data() : nullptr, n, &err);
  }
  // The list holds counted references: a listed window may be destroyed first.
  KvXlibXID* copy = static_cast<KvXlibXID*>(Kvmem_alloc(static_cast<size_t>(n ? n : 1) * sizeof(KvXlibXID), &err));
  for (int i = 0; copy && i < n; ++i) {
    copy[i] = windows[i];
    KvXlibXID_TakeReference(windows[i], &err);
  }
  KvXlibWindowPart* p = &w->u.window;
  KvXlibXID* old = p->wm_colormap_windows;
  int old_n = p->wm_colormap_count;
  p->wm_colormap_windows = copy;
  p->wm_colormap_count = copy ? n : 0;
  for (int i = 0; old && i < old_n; ++i) KvXlibXID_DropReference(d, old[i], &err);
  free(old);
  std::vector<Window> natives(n);
  for (int i = 0; i < n; ++i) natives[i] = static_cast<Window>(KvXlibXID_GetXlibXID(windows[i]));
  const KvXlibHost& h = Host();
  if (h.SetWMColormapWindows) h.SetWMColormapWindows(h.data, w->xlib_id, n ? natives.data() : nullptr, count, &err);
  KvError_Release(&err);
}

void KvXlib_XShapeCombineMask(Display* d, KvXlibXID w, int kind, int x, int y, KvXlibXID mask, int op) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    uint32_t mid = KvXlibXID_GetL3ID(mask, &err);
    KVL3WriteShapeCombineMask(f, KvXlibXID_GetL3ID(w, &err), kind, x, y, mid, op, &err);
  }
  KvXlibXID_ShapeCombineMask(w, kind, x, y, mask, op, &err);
  XShapeCombineMask(d, w->xlib_id, kind, x, y, KvXlibXID_GetXlibXID(mask), op);
  KvError_Release(&err);
}

void KvXlib_XShapeCombineRegion(Display* d, KvXlibXID w, int kind, int x, int y, Region region,
                                XRectangle* rs, int count, int op) {
  KvError err = nullptr;
  if (!IsWindow(w)) return;
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KVL3WriteShapeCombineRegion(f, KvXlibXID_GetL3ID(w, &err), kind, x, y, rs, count, op, &err);
  }
  KvXlibXID_ShapeCombineRegion(w, kind, x, y, rs, count, op, &err);
  XShapeCombineRegion(d, w->xlib_id, kind, x, y, region, op);
  KvError_Release(&err);
}

KvXlibXID KvXlib_RootWindow(Display* d, int screen) {
  KvError err = nullptr;
  RememberDisplay(d);
  Window native = RootWindow(d, screen);
  int created = 0;
  KvXlibXID w = KvXlibXID_GetKvOfXlib(native, KvXlibXIDType_Window, &created, &err);
  if (created && w != KvXlib_None) {
    KvXlibWindowPart* p = &w->u.window;
    p->kind = screen == DefaultScreen(d) ? KvXlibWindowKind_DefaultRoot : KvXlibWindowKind_OtherRoot;
    p->screen = screen;
    p->width = static_cast<uint32_t>(DisplayWidth(d, screen));
    p->height = static_cast<uint32_t>(DisplayHeight(d, screen));
    p->depth = static_cast<uint32_t>(DefaultDepth(d, screen));
    p->window_class = InputOutput;
    p->parent = KvXlib_None;
    p->mapped = 1;
    w->refcount = w->usedByDDX_Refcount = 1;
    if (KvL3OutFile_struct* f = File()) {
      if (p->kind == KvXlibWindowKind_DefaultRoot)
        KvL3WriteDefaultRootWindow(f, w->l3id, &err);
      else
        KvL3WriteRootWindow(f, w->l3id, screen, &err);
      w->written = 1;
    }
  }
  KvError_Release(&err);
  return w;
}

KvXlibXID KvXlib_DefaultRootWindow(Display* d) { return KvXlib_RootWindow(d, DefaultScreen(d)); }

Status KvXlib_XGetGeometry(Display* d, KvXlibXID drawable, KvXlibXID* root, int* x, int* y, unsigned* w,
                           unsigned* h, unsigned* bw, unsigned* depth) {
  KvError err = nullptr;
  Window native_root = 0;
  Status s = XGetGeometry(d, KvXlibXID_GetXlibXID(drawable), &native_root, x, y, w, h, bw, depth);
  if (root) *root = s ? KvXlibXID_GetKvOfXlib_NoCreate(native_root, &err) : KvXlib_None;
  KvError_Release(&err);
  return s;
}

Status KvXlib_XGetWindowAttributes(Display* d, KvXlibXID w, XWindowAttributes* out) {
  return XGetWindowAttributes(d, KvXlibXID_GetXlibXID(w), out);
}
