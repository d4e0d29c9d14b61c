// Describing registry objects in the open file (once per file, on creation or first
// use, or in the pass at the start of a key file), and the pixmap versions and
// snapshots that keep a forked key-file writer's view of pixmap contents consistent.
#include "Rec/xlib/KvXlib.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "Rec/xlib/KvXlibInternal.h"

using namespace kvxlib;

namespace {
bool gKeyFileMode = false;
Display* gReportDisplay = nullptr;
}  // namespace

namespace kvxlib {
bool KeyFileMode() { return gKeyFileMode; }
}  // namespace kvxlib

uint32_t KvXlibXID_GetL3ID(KvXlibXID r, KvError* err) {
  if (!r || r == KvXlib_None) return 0;
  if (r == KvXlib_ParentRelative) return 1;
  if (!r->written && File()) KvXlibXID_WriteUnwrittenXID(r, err);
  return r->l3id;
}

void KvXlibToL3_XSetWindowAttributes(const KvXlib_XSetWindowAttributes* a, unsigned long mask,
                                     KvL3_XSetWindowAttributes* o, KvError* err) {
  memset(o, 0, sizeof *o);
  if (!a) return;
  if (mask & CWBackPixmap) o->background_pixmap = KvXlibXID_GetL3ID(a->background_pixmap, err);
  if (mask & CWBackPixel) o->background_pixel = a->background_pixel;
  if (mask & CWBorderPixmap) o->border_pixmap = KvXlibXID_GetL3ID(a->border_pixmap, err);
  if (mask & CWBorderPixel) o->border_pixel = a->border_pixel;
  if (mask & CWBitGravity) o->bit_gravity = a->bit_gravity;
  if (mask & CWWinGravity) o->win_gravity = a->win_gravity;
  if (mask & CWBackingStore) o->backing_store = a->backing_store;
  if (mask & CWBackingPlanes) o->backing_planes = a->backing_planes;
  if (mask & CWBackingPixel) o->backing_pixel = a->backing_pixel;
  if (mask & CWSaveUnder) o->save_under = a->save_under;
  if (mask & CWEventMask) o->event_mask = a->event_mask;
  if (mask & CWDontPropagate) o->do_not_propagate_mask = a->do_not_propagate_mask;
  if (mask & CWOverrideRedirect) o->override_redirect = a->override_redirect;
  if (mask & CWColormap) o->colormap = KvXlibXID_GetL3ID(a->colormap, err);
  if (mask & CWCursor) o->cursor = KvXlibXID_GetL3ID(a->cursor, err);
}

static void WriteWmColormapWindows(KvL3OutFile_struct* f, KvXlibXID r, KvError* err) {
  KvXlibWindowPart* w = &r->u.window;
  int n = w->wm_colormap_count;
  std::vector<uint32_t> ids(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) ids[i] = KvXlibXID_GetL3ID(w->wm_colormap_windows[i], err);
  KvL3WriteSetWMColormapWindows(f, r->l3id, n > 0 ? ids.data() : nullptr, n > 0 ? n : 0, err);
}

static void WriteWindow(KvL3OutFile_struct* f, KvXlibXID r, KvError* err) {
  KvXlibWindowPart* w = &r->u.window;
  if (w->kind == KvXlibWindowKind_DefaultRoot) {
    KvL3WriteDefaultRootWindow(f, r->l3id, err);
    r->written = 1;
    return;
  }
  if (w->kind == KvXlibWindowKind_OtherRoot) {
    KvL3WriteRootWindow(f, r->l3id, w->screen, err);
    r->written = 1;
    return;
  }
  uint64_t creation = w->attribute_mask & ~static_cast<uint64_t>(CWCursor);
  KvXlibXID cmap = w->attributes.colormap;
  // A colormap not written yet names a window of its own, which may be this one or lie
  // below it (a key file writes everything anew): it follows the window's creation.
  if ((w->attribute_mask & CWColormap) && IsType(cmap, KvXlibXIDType_Colormap) &&
      !cmap->u.colormap.is_default && (cmap->u.colormap.window == r || !cmap->written))
    creation &= ~static_cast<uint64_t>(CWColormap);
  uint64_t followup = w->attribute_mask & ~creation;
  KvL3_XSetWindowAttributes attrs;
  KvXlibToL3_XSetWindowAttributes(&w->attributes, creation, &attrs, err);
  uint32_t parent = KvXlibXID_GetL3ID(w->parent, err);
  uint32_t visual = KvXlibVisual_GetL3ID(w->visual ? w->visual : KvXlib_CopyFromParent, err);
  if (r->written) return;
  KvL3WriteCreateWindow(f, r->l3id, static_cast<uint32_t>(w->kind), w->screen, parent, w->x, w->y,
                        w->width, w->height, w->border_width, static_cast<int32_t>(w->depth),
                        w->window_class, visual, creation, &attrs, err);
  r->written = 1;
  if (w->shapes) {
    for (int k = 0; k < 2; ++k) {
      const KvXlibShapeEntry& e = w->shapes[k];
      // The record holds both kinds once either is set; written as a region of no
      // rectangles, an unset clip would hide the window and all its children.
      if (!e.set) continue;
      if (e.count == -1)
        KVL3WriteShapeCombineMask(f, r->l3id, k, e.x, e.y, 0, 0, err);
      else
        KVL3WriteShapeCombineRegion(f, r->l3id, k, e.x, e.y, e.rectangles, e.count, 0, err);
    }
  }
  if (followup) {
    KvXlibToL3_XSetWindowAttributes(&w->attributes, followup, &attrs, err);
    KvL3WriteChangeWindowAttributes(f, r->l3id, followup, &attrs, err);
  }
  if (w->wm_colormap_windows || w->wm_colormap_count > 0) WriteWmColormapWindows(f, r, err);
}

static void WritePixmapContent(KvL3OutFile_struct* f, KvXlibXID r, KvError* err) {
  Display* d = RealDisplay();
  if (!d) return;
  KvXlibGC gc = KvXlibGC_NewGC(XCreateGC(d, r->xlib_id, 0, nullptr), r, 0, nullptr, err);
  if (!gc) return;
  KvXlibPixmapPart* p = &r->u.pixmap;
  ScribShmImage* img = p->shared ? ScribShm_GetImageFromPixmap(d, p->shared, 0, 0, p->width, p->height,
                                                               AllPlanes, ZPixmap, err)
                                 : ScribShm_GetImage(d, r->xlib_id, 0, 0, p->width, p->height,
                                                     AllPlanes, ZPixmap, err);
  if (img && img->image) {
    XImage* x = img->image;
    uint32_t visual = KvXlibVisual_GetL3ID(KvXlib_DefaultVisual(d, 0), err);
    KvL3WriteCreateAndPutImage(f, visual, r->l3id, gc->l3id, x->depth, x->format, 0, x->data,
                               static_cast<uint32_t>(x->width), static_cast<uint32_t>(x->height),
                               x->bitmap_pad, x->bytes_per_line, x->byte_order, x->bitmap_bit_order,
                               0, 0, err);
  }
  if (img) ScribShm_DestroyImage(img);
  GC native = gc->native;
  KvXlibGC_FreeGC(gc, err);
  if (native) XFreeGC(d, native);
}

static void WritePixmap(KvL3OutFile_struct* f, KvXlibXID r, KvError* err) {
  KvXlibPixmapPart* p = &r->u.pixmap;
  uint32_t drawable = KvXlibXID_GetL3ID(p->drawable, err);
  if (r->written) return;
  switch (p->kind) {
    case 1:
      KvL3WriteCreateBitmapFromData(f, r->l3id, drawable, p->bits, p->width, p->height, err);
      break;
    case 2:
      KvL3WriteCreatePixmapFromBitmapData(f, r->l3id, drawable, p->bits, p->width, p->height,
                                          p->foreground, p->background, p->depth, err);
      break;
    default:
      KvL3WriteCreatePixmap(f, r->l3id, drawable, p->width, p->height, p->depth, err);
      break;
  }
  r->written = 1;
  if (!p->untouched) WritePixmapContent(f, r, err);
  if (gKeyFileMode) {
    const KvXlibHost& h = Host();
    if (h.ReportPixmapWritten)
      h.ReportPixmapWritten(h.data, gReportDisplay, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r)),
                            p->version, 0, 1, 0);
  }
}

// The pixel whose red, green and blue indices all equal index.
static unsigned long PixelOfIndexInEveryChannel(const XVisualInfo* v, uint64_t index) {
  unsigned long pixel = 0;
  for (unsigned long mask : {v->red_mask, v->green_mask, v->blue_mask}) {
    if (!mask) continue;
    int shift = __builtin_ctzl(mask);
    pixel |= (static_cast<unsigned long>(index) << shift) & mask;
  }
  return pixel;
}

static void WriteColormap(KvL3OutFile_struct* f, KvXlibXID r, KvError* err) {
  KvXlibColormapPart* m = &r->u.colormap;
  if (m->is_default) {
    KvL3WriteDefaultColormap(f, r->l3id, m->screen, err);
    r->written = 1;
    return;
  }
  uint32_t window = KvXlibXID_GetL3ID(m->window, err);
  uint32_t visual = KvXlibVisual_GetL3ID(m->visual ? m->visual : KvXlib_CopyFromParent, err);
  if (r->written) return;
  KvL3WriteCreateColormap(f, r->l3id, window, visual, m->alloc, err);
  r->written = 1;
  std::vector<XColor> colors;
  // Channels stored apart go back as one pixel that names the cell's index in each of
  // them, with the flags of the channels stored at that index.
  const XVisualInfo* split = KvXlibXID_ColormapSplitsChannels(r) ? &m->visual->info : nullptr;
  for (uint64_t i = 0; m->cells && i < m->cell_count; ++i) {
    const KvXlibColorCell& c = m->cells[i];
    if (!c.set) continue;
    XColor x;
    memset(&x, 0, sizeof x);
    x.pixel = split ? PixelOfIndexInEveryChannel(split, c.pixel) : c.pixel;
    x.red = c.red;
    x.green = c.green;
    x.blue = c.blue;
    x.flags = static_cast<char>(c.flags);
    colors.push_back(x);
  }
  if (!colors.empty())
    KvL3WriteStoreColors(f, r->l3id, colors.data(), static_cast<int32_t>(colors.size()), err);
}

static void WriteCursor(KvL3OutFile_struct* f, KvXlibXID r, KvError* err) {
  if (!RecordCursor()) return;
  KvXlibCursorPart* c = &r->u.cursor;
  uint32_t source = KvXlibXID_GetL3ID(c->source, err);
  uint32_t mask = KvXlibXID_GetL3ID(c->mask, err);
  if (r->written) return;
  KvL3WriteCreatePixmapCursor(f, r->l3id, source, mask, &c->foreground, &c->background, c->x, c->y, err);
  r->written = 1;
  KvXlibXID_WriteFreeOfFreedPixmap(c->source, err);
  KvXlibXID_WriteFreeOfFreedPixmap(c->mask, err);
}

static void WriteFont(KvL3OutFile_struct* f, KvXlibXID r, KvError* err) {
  KvXlibXFontStruct fs = r->u.font;
  r->written = 1;
  uint32_t fsid = KvXlibXFontStruct_GetL3ID(fs, err);
  uint32_t pooled = KvXlibXFontStruct_GetPooledL3ID(fs, err);
  KvL3WriteLoadQueryFont(f, fsid, r->l3id, fs ? fs->name : nullptr, pooled, err);
}

void KvXlibXID_WriteUnwrittenXID(KvXlibXID r, KvError* err) {
  KvL3OutFile_struct* f = File();
  if (!f || !r) return;
  if (LogOn(gLogXID))
    KSLog(gLogXID, err, "pid=%d: KvXlibXID_WriteUnwrittenXID. xid=%p\n", static_cast<int>(getpid()),
          static_cast<void*>(r));
  switch (r->type) {
    case KvXlibXIDType_Window: WriteWindow(f, r, err); break;
    case KvXlibXIDType_Pixmap: WritePixmap(f, r, err); break;
    case KvXlibXIDType_Colormap: WriteColormap(f, r, err); break;
    case KvXlibXIDType_Cursor: WriteCursor(f, r, err); break;
    case KvXlibXIDType_Font: WriteFont(f, r, err); break;
    default: break;
  }
}

void KvXlibXID_MarkAllAsUnwritten(KvError* err) {
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r)) r->written = 0;
}
void KvXlibXID_MarkAllAsWritten(KvError* err) {
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r)) r->written = !r->freed;
}

void KvXlibXID_WriteFreeOfFreedPixmap(KvXlibXID r, KvError* err) {
  KvL3OutFile_struct* f = File();
  if (!f || !IsType(r, KvXlibXIDType_Pixmap) || !r->freed || !r->written) return;
  KvL3WriteFreePixmap(f, r->l3id, err);
  r->written = 0;
}

void KvXlibXID_WriteAllUnwritten(KvError* err) {
  if (!File()) return;
  for (int s = 0; s < KvXlib_GetNumOfScreens(); ++s) {
    KvXlibXID w = KvXlib_GetScreenWindow(s);
    if (w && w != KvXlib_None && !w->written) KvXlibXID_WriteUnwrittenXID(w, err);
  }
  // A pixmap the proxy freed comes only with the object that holds it, which frees it
  // again after its own description.
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r))
    if (!r->written && !r->freed && r->usedByDDX_Refcount > 0) KvXlibXID_WriteUnwrittenXID(r, err);
}

void KvXlibXID_WriteStackingOrder(KvError* err) {
  KvL3OutFile_struct* f = File();
  if (!f) return;
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r)) {
    if (r->type != KvXlibXIDType_Window || !r->written || r->u.window.kind > KvXlibWindowKind_ScreenSaver)
      continue;
    KvXlibWindowPart* w = &r->u.window;
    int n = w->native_stacking_count;
    if (n <= 1) continue;
    std::vector<uint32_t> ids(n);
    for (int i = 0; i < n; ++i) {
      KvXlibXID c = KvXlibXID_GetKvOfXlib_NoCreate(w->native_stacking[i], err);
      ids[n - 1 - i] = c == KvXlib_None ? 0 : KvXlibXID_GetL3ID(c, err);
    }
    KvL3WriteRestackWindows(f, ids.data(), n, err);
  }
}

void KvXlibXID_WriteMapWindowFrames(KvError* err) {
  KvL3OutFile_struct* f = File();
  if (!f) return;
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r))
    if (r->type == KvXlibXIDType_Window && r->written && r->u.window.mapped &&
        r->u.window.kind <= KvXlibWindowKind_ScreenSaver)
      KvL3WriteMapWindow(f, r->l3id, err);
}

void KvXlibXID_SetKeyFileMode(Display* report_display) {
  gKeyFileMode = true;
  gReportDisplay = report_display;
}

void KvXlibXID_PrepareAllPixmapsForKeyFileWriting(Display* display, uint64_t* sum, KvError* err) {
  uint64_t total = 0;
  for (KvXlibXID r = ListFirst(); r; r = ListNextOf(r)) {
    if (r->type == KvXlibXIDType_Pixmap && r->usedByDDX_Refcount > 0) {
      KvXlibPixmapPart* p = &r->u.pixmap;
      p->pending_writers++;
      KvXlibXID_IncrementRefcount(r, err);
      uint64_t third = p->accounted_size / 3;
      p->accounted_size -= third;
      total += third;
      if (LogOn(gLogXID))
        KSLog(gLogXID, err, "pid=%d: KvXlibXID_PrepareAllPixmapsForKeyFileWriting. xid=%p\n",
              static_cast<int>(getpid()), static_cast<void*>(r));
    } else if (LogOn(gLogXID)) {
      KSLog(gLogXID, err,
            "pid=%d: KvXlibXID_PrepareAllPixmapsForKeyFileWriting. xid not chosen. xid=%p, "
            "xid->type=%d,  xid->usedByDDX_Refcount=%d\n",
            static_cast<int>(getpid()), static_cast<void*>(r), r->type, r->usedByDDX_Refcount);
    }
  }
  if (sum) *sum = total;
}

void KvXlibXID_IndicateBeforeDrawing(Display* display, KvXlibXID r, KvError* err) {
  if (!IsType(r, KvXlibXIDType_Pixmap)) return;
  KvXlibPixmapPart* p = &r->u.pixmap;
  if (p->pending_writers <= 0) {
    if (p->version_in_keyfile == p->version) p->version++;
    return;
  }
  Drawable on = p->drawable && p->drawable != KvXlib_None ? p->drawable->xlib_id : r->xlib_id;
  auto* s = static_cast<KvXlibPixmapSnapshot*>(Kvmem_alloc(sizeof(KvXlibPixmapSnapshot), err));
  if (!s) return;
  s->pixmap = ScribShm_CreatePixmap(display, on, p->width, p->height, p->depth, err);
  if (s->pixmap) {
    GC gc = XCreateGC(display, r->xlib_id, 0, nullptr);
    XCopyArea(display, r->xlib_id, s->pixmap->native, gc, 0, 0, p->width, p->height, 0, 0);
    XFreeGC(display, gc);
  }
  s->version = p->version;
  s->pending_writers = p->pending_writers;
  s->accounted_size = p->accounted_size;
  s->next = p->snapshots;
  p->snapshots = s;
  p->pending_writers = 0;
  p->accounted_size = 0;
  p->version++;
}

void KvXlibXID_IndicateAfterDrawing(Display* display, KvXlibXID r, KvError* err) {
  if (IsType(r, KvXlibXIDType_Pixmap)) r->u.pixmap.untouched = 0;
}

void KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile(Display* display, uint64_t address,
                                                      uint64_t version, int flag_a, int flag_b,
                                                      uint32_t size, KvError* err) {
  // The address comes from another process; only a record the registry holds is used.
  KvXlibXID r = KvXlibXID_LookupRecordAddress(address);
  if (!IsType(r, KvXlibXIDType_Pixmap)) return;
  if (LogOn(gLogXID))
    KSLog(gLogXID, err, "pid=%d: KvXlibXID_IndicatePixmapHasBeenWrittenToKeyfile. xid=%p\n",
          static_cast<int>(getpid()), static_cast<void*>(r));
  const KvXlibHost& h = Host();
  uint64_t counted = (flag_a && flag_b) ? size : 0;
  KvXlibPixmapPart* p = &r->u.pixmap;
  if (version == p->version) {
    p->pending_writers--;
    p->accounted_size += counted;
    p->version_in_keyfile = version;
  } else {
    for (KvXlibPixmapSnapshot** sp = &p->snapshots; *sp; sp = &(*sp)->next) {
      KvXlibPixmapSnapshot* s = *sp;
      if (s->version != version) continue;
      s->pending_writers--;
      s->accounted_size += counted;
      if (s->pending_writers <= 0) {
        if (s->pixmap) ScribShm_FreePixmap(display, s->pixmap);
        if (h.AttributeExtraFileSizeToOutput)
          h.AttributeExtraFileSizeToOutput(h.data, static_cast<int32_t>(s->accounted_size));
        *sp = s->next;
        free(s);
      } else {
        uint64_t third = s->accounted_size / 3;
        if (h.AttributeExtraFileSizeToOutput)
          h.AttributeExtraFileSizeToOutput(h.data, static_cast<int32_t>(third));
        s->accounted_size -= third;
      }
      break;
    }
  }
  KvXlibXID_DecrementRefcount(display, r, err);
}

void KvXlibXID_MakeNonSharedPixmap(Display* display, KvXlibXID r) {
  if (!IsType(r, KvXlibXIDType_Pixmap) || !ScribShm_PixmapIsSharedMem(r->u.pixmap.shared)) return;
  KvXlibPixmapPart* p = &r->u.pixmap;
  Window root = DefaultRootWindow(display);
  if (IsType(p->drawable, KvXlibXIDType_Window)) {
    Window rw, parent, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(display, p->drawable->xlib_id, &rw, &parent, &kids, &n)) root = rw;
    if (kids) XFree(kids);
  }
  Pixmap plain = XCreatePixmap(display, root, p->width, p->height, p->depth);
  GC gc = XCreateGC(display, plain, 0, nullptr);
  XCopyArea(display, r->xlib_id, plain, gc, 0, 0, p->width, p->height, 0, 0);
  XFreeGC(display, gc);
  p->previous_shared = p->shared;
  p->shared = nullptr;
  Rekey(r, plain);
}
