// Pixmap, image, colormap, cursor, font and visual wrappers.
// The wrappers keep Xlib's signatures, without an error out-parameter, so a record
// they get is released where they end: a failed write has marked the file failed, and
// layer 1 reports it through the file's write-error callback.
#include "Rec/xlib/KvXlib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Rec/xlib/KvXlibInternal.h"
#include "base/KSLog.h"

using namespace kvxlib;


namespace {
uint64_t Native(KvXlibXID r) { return KvXlibXID_GetXlibXID(r); }

uint32_t BitmapBytes(unsigned width, unsigned height) { return height * ((width + 7) / 8); }

KvXlibXID NewPixmapRecord(Display* d, Pixmap native, ScribShmPixmap* shared, KvXlibXID drawable,
                          unsigned w, unsigned h, unsigned depth, int kind, const char* bits, KvError* err) {
  KvXlibXID p = KvXlibXID_NewXID(native, KvXlibXIDType_Pixmap, err);
  if (!p) return KvXlib_None;
  p->refcount = p->usedByDDX_Refcount = 1;
  KvXlibPixmapPart* pp = &p->u.pixmap;
  pp->shared = shared;
  pp->drawable = drawable ? drawable : KvXlib_None;
  pp->width = w;
  pp->height = h;
  pp->depth = depth;
  pp->kind = kind;
  if (bits) {
    uint32_t n = BitmapBytes(w, h);
    pp->bits = static_cast<char*>(Kvmem_alloc(n ? n : 1, err));
    if (pp->bits) memcpy(pp->bits, bits, n);
  }
  return p;
}
}  // namespace

// ---- pixmaps ----

KvXlibXID KvXlib_XCreatePixmap(Display* d, KvXlibXID drawable, unsigned width, unsigned height, unsigned depth) {
  KvError err = nullptr;
  RememberDisplay(d);
  ScribShmPixmap* shared = ScribShm_CreatePixmap(d, Native(drawable), width, height, depth, &err);
  if (!shared) {
    KvError_Release(&err);
    return KvXlib_None;
  }
  KvXlibXID p = NewPixmapRecord(d, shared->native, shared, drawable, width, height, depth, 0, nullptr, &err);
  if (KvL3OutFile_struct* f = File(); f && p != KvXlib_None) {
    p->written = 1;
    uint32_t did = KvXlibXID_GetL3ID(drawable, &err);
    KvL3WriteCreatePixmap(f, KvXlibXID_GetL3ID(p, &err), did, width, height, depth, &err);
  }
  // New server pixmaps hold garbage; the proxy's pixmaps start cleared. Not recorded and
  // not a drawing: the pixmap stays untouched.
  ScribShm_ClearPixmap(d, shared);
  KvError_Release(&err);
  return p;
}

KvXlibXID KvXlib_XCreateBitmapFromData(Display* d, KvXlibXID drawable, const char* data, unsigned width,
                                       unsigned height) {
  KvError err = nullptr;
  RememberDisplay(d);
  Pixmap native = XCreateBitmapFromData(d, Native(drawable), data, width, height);
  KvXlibXID p = NewPixmapRecord(d, native, nullptr, drawable, width, height, 1, 1, data, &err);
  if (KvL3OutFile_struct* f = File(); f && p != KvXlib_None) {
    p->written = 1;
    uint32_t did = KvXlibXID_GetL3ID(drawable, &err);
    KvL3WriteCreateBitmapFromData(f, p->l3id, did, data, width, height, &err);
  }
  KvError_Release(&err);
  return p;
}

KvXlibXID KvXlib_XCreatePixmapFromBitmapData(Display* d, KvXlibXID drawable, char* data, unsigned width,
                                             unsigned height, unsigned long fg, unsigned long bg,
                                             unsigned depth) {
  KvError err = nullptr;
  RememberDisplay(d);
  ScribShmPixmap* shared =
      ScribShm_CreatePixmapFromBitmapData(d, Native(drawable), data, width, height, fg, bg, depth, &err);
  if (!shared) {
    KvError_Release(&err);
    return KvXlib_None;
  }
  KvXlibXID p = NewPixmapRecord(d, shared->native, shared, drawable, width, height, depth, 2, data, &err);
  if (p != KvXlib_None) {
    p->u.pixmap.foreground = static_cast<uint32_t>(fg);
    p->u.pixmap.background = static_cast<uint32_t>(bg);
  }
  if (KvL3OutFile_struct* f = File(); f && p != KvXlib_None) {
    p->written = 1;
    uint32_t did = KvXlibXID_GetL3ID(drawable, &err);
    KvL3WriteCreatePixmapFromBitmapData(f, p->l3id, did, data, width, height, fg, bg, depth, &err);
  }
  KvError_Release(&err);
  return p;
}

void KvXlib_XFreePixmap(Display* d, KvXlibXID p) {
  KvError err = nullptr;
  if (!IsType(p, KvXlibXIDType_Pixmap)) return;
  if (KvL3OutFile_struct* f = File()) KvL3WriteFreePixmap(f, KvXlibXID_GetL3ID(p, &err), &err);
  // The player has let it go: what still holds the record describes it anew.
  p->freed = 1;
  p->written = 0;
  KvXlibXID_DropReference(d, p, &err);
  KvError_Release(&err);
}

ScribShmImage* KvXlib_XGetImage(Display* d, KvXlibXID drawable, int x, int y, unsigned width, unsigned height,
                                unsigned long planes, int format) {
  KvError err = nullptr;
  ScribShmImage* img;
  if (IsType(drawable, KvXlibXIDType_Pixmap) && drawable->u.pixmap.shared)
    img = ScribShm_GetImageFromPixmap(d, drawable->u.pixmap.shared, x, y, width, height, planes, format, &err);
  else
    img = ScribShm_GetImage(d, Native(drawable), x, y, width, height, planes, format, &err);
  KvError_Release(&err);
  return img;
}

void KvXlib_XDestroyImage(ScribShmImage* image) { ScribShm_DestroyImage(image); }

// ---- colormaps ----

KvXlibXID KvXlib_XCreateColormap(Display* d, KvXlibXID window, KvXlibVisual visual, int alloc) {
  KvError err = nullptr;
  RememberDisplay(d);
  Colormap native = XCreateColormap(d, Native(window), KvXlibVisual_GetXlibOfKv(visual), alloc);
  KvXlibXID c = KvXlibXID_NewXID(native, KvXlibXIDType_Colormap, &err);
  if (!c) {
    KvError_Release(&err);
    return KvXlib_None;
  }
  c->refcount = c->usedByDDX_Refcount = 1;
  c->u.colormap.visual = visual;
  c->u.colormap.window = window ? window : KvXlib_None;
  c->u.colormap.alloc = alloc;
  if (KvL3OutFile_struct* f = File()) {
    c->written = 1;
    uint32_t vid = KvXlibVisual_GetL3ID(visual ? visual : KvXlib_CopyFromParent, &err);
    uint32_t wid = KvXlibXID_GetL3ID(window, &err);
    KvL3WriteCreateColormap(f, c->l3id, wid, vid, alloc, &err);
  }
  KvError_Release(&err);
  return c;
}

KvXlibXID KvXlib_DefaultColormap(Display* d, int screen) {
  KvError err = nullptr;
  RememberDisplay(d);
  int created = 0;
  KvXlibXID c = KvXlibXID_GetKvOfXlib(DefaultColormap(d, screen), KvXlibXIDType_Colormap, &created, &err);
  if (created && c != KvXlib_None) {
    c->refcount = c->usedByDDX_Refcount = 1;
    c->u.colormap.is_default = 1;
    c->u.colormap.screen = screen;
    c->u.colormap.window = KvXlib_None;
    if (KvL3OutFile_struct* f = File()) {
      KvL3WriteDefaultColormap(f, c->l3id, screen, &err);
      c->written = 1;
    }
  }
  KvError_Release(&err);
  return c;
}

void KvXlib_XFreeColormap(Display* d, KvXlibXID c) {
  KvError err = nullptr;
  if (!IsType(c, KvXlibXIDType_Colormap)) return;
  XFreeColormap(d, c->xlib_id);
  if (KvL3OutFile_struct* f = File()) KvL3WriteFreeColormap(f, KvXlibXID_GetL3ID(c, &err), &err);
  KvXlibXID_DropReference(d, c, &err);
  KvError_Release(&err);
}

void KvXlib_XStoreColors(Display* d, KvXlibXID c, XColor* colors, int count) {
  KvError err = nullptr;
  XColor* kept = nullptr;
  int n = 0;
  KvXlibXID_FilterChangedColorsInColormap(c, colors, count, &kept, &n, &err);
  if (n == 0) {
    KvError_Release(&err);
    return;
  }
  if (KvL3OutFile_struct* f = File()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3WriteStoreColors(f, KvXlibXID_GetL3ID(c, &err), kept, n, &err);
  }
  for (int i = 0; i < n; ++i) KvXlibXID_StoreColorInColormap(c, &kept[i], &err);
  XStoreColors(d, Native(c), kept, n);
  free(kept);
  KvError_Release(&err);
}

void KvXlib_XInstallColormap(Display* d, int screen, KvXlibXID c) {
  if (KvXlib_ColormapInstallationInhibited()) return;
  Colormap want = Native(c);
  if (screen >= 0 && screen < KvXlib_GetNumOfScreens()) {
    KvXlibXID sw = KvXlib_GetScreenWindow(screen);
    if (sw && sw != KvXlib_None) {
      int n = 0;
      Colormap* list = XListInstalledColormaps(d, sw->xlib_id, &n);
      bool listed = false;
      for (int i = 0; list && i < n; ++i) {
        if (list[i] == want)
          listed = true;
        else
          XUninstallColormap(d, list[i]);
      }
      if (list) XFree(list);
      if (listed) return;
    }
  }
  XInstallColormap(d, want);
}

void KvXlib_XUninstallColormap(Display* d, KvXlibXID c) {
  if (KvXlib_ColormapInstallationInhibited()) return;
  XUninstallColormap(d, Native(c));
}

int KvXlib_XQueryColors(Display* d, KvXlibXID c, XColor* colors, int count) {
  return XQueryColors(d, Native(c), colors, count);
}

// ---- cursors and pointer ----

KvXlibXID KvXlib_XCreatePixmapCursor(Display* d, KvXlibXID source, KvXlibXID mask, XColor* fg, XColor* bg,
                                     unsigned x, unsigned y, void* server_cursor) {
  KvError err = nullptr;
  RememberDisplay(d);
  Cursor native = XCreatePixmapCursor(d, Native(source), Native(mask), fg, bg, x, y);
  KvXlibXID c = KvXlibXID_NewXID(native, KvXlibXIDType_Cursor, &err);
  if (!c) {
    KvError_Release(&err);
    return KvXlib_None;
  }
  c->refcount = c->usedByDDX_Refcount = 1;
  KvXlibCursorPart* p = &c->u.cursor;
  KvXlibXID_TakeReference(source, &err);
  KvXlibXID_TakeReference(mask, &err);
  p->source = source ? source : KvXlib_None;
  p->mask = mask ? mask : KvXlib_None;
  memset(&p->foreground, 0, sizeof(XColor));
  memset(&p->background, 0, sizeof(XColor));
  p->foreground.red = fg->red;
  p->foreground.green = fg->green;
  p->foreground.blue = fg->blue;
  p->foreground.flags = DoRed | DoGreen | DoBlue;
  p->foreground.pixel = 1;
  p->background.red = bg->red;
  p->background.green = bg->green;
  p->background.blue = bg->blue;
  p->background.flags = DoRed | DoGreen | DoBlue;
  p->background.pixel = 0;
  p->x = static_cast<int32_t>(x);
  p->y = static_cast<int32_t>(y);
  p->server_cursor = server_cursor;
  if (File() && RecordCursor()) KvXlibXID_GetL3ID(c, &err);
  KvError_Release(&err);
  return c;
}

void KvXlib_XRecolorCursor(Display* d, KvXlibXID c, XColor* fg, XColor* bg) {
  KvError err = nullptr;
  if (!IsType(c, KvXlibXIDType_Cursor)) return;
  XRecolorCursor(d, c->xlib_id, fg, bg);
  KvXlibCursorPart* p = &c->u.cursor;
  p->foreground.red = fg->red;
  p->foreground.green = fg->green;
  p->foreground.blue = fg->blue;
  p->background.red = bg->red;
  p->background.green = bg->green;
  p->background.blue = bg->blue;
  KvL3OutFile_struct* f = File();
  if (f && RecordCursor()) KvL3WriteRecolorCursor(f, KvXlibXID_GetL3ID(c, &err), fg, bg, &err);
  KvError_Release(&err);
}

void KvXlib_XFreeCursor(Display* d, KvXlibXID c) {
  KvError err = nullptr;
  if (!IsType(c, KvXlibXIDType_Cursor)) return;
  KvL3OutFile_struct* f = File();
  if (f && RecordCursor()) KvL3WriteFreeCursor(f, KvXlibXID_GetL3ID(c, &err), &err);
  XFreeCursor(d, c->xlib_id);
  KvXlibXID_DropReference(d, c, &err);
  KvError_Release(&err);
}

void KvXlib_ButtonNotify(int type, KvXlibXID w, int x, int y, unsigned state, unsigned button) {
  KvError err = nullptr;
  KvL3OutFile_struct* f = File();
  if (f && RecordCursor()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    uint32_t wid = KvXlibXID_GetL3ID(w, &err);
    if (type == ButtonPress)
      KvL3WriteButtonPressed(f, wid, x, y, state, button, &err);
    else if (type == ButtonRelease)
      KvL3WriteButtonReleased(f, wid, x, y, state, button, &err);
  }
  KvError_Release(&err);
}

void KvXlib_MotionNotify(KvXlibXID w, int x, int y) {
  KvError err = nullptr;
  KvL3OutFile_struct* f = File();
  if (f && RecordCursor()) {
    KvXlib_WriteTimeSyncIfNecessary(&err);
    KvL3WriteMovePointer(f, KvXlibXID_GetL3ID(w, &err), x, y, &err);
  }
  KvError_Release(&err);
}

void KvXlib_XWarpPointer(Display* d, KvXlibXID src, KvXlibXID dst, int sx, int sy, unsigned sw, unsigned sh,
                         int dx, int dy) {
  XWarpPointer(d, Native(src), Native(dst), sx, sy, sw, sh, dx, dy);
}

// ---- fonts ----

KvXlibXFontStruct KvXlib_XLoadQueryFont(Display* d, const char* pattern) {
  KvError err = nullptr;
  RememberDisplay(d);
  int n = 0;
  char** names = XListFonts(d, pattern, 1, &n);
  char* name = Kvmem_strdup(n == 1 && names ? names[0] : pattern, &err);
  if (names) XFreeFontNames(names);
  XFontStruct* native = name ? XLoadQueryFont(d, name) : nullptr;
  if (!native) {
    free(name);
    KvError_Release(&err);
    return nullptr;
  }
  KvXlibXFontStruct fs = KvXlibXFontStruct_NewXFontStruct(d, name, native, &err);
  bool failed = !fs || KvError_IsSet(&err);
  KvXlibXID font = failed ? nullptr : KvXlibXID_NewXID(native->fid, KvXlibXIDType_Font, &err);
  failed = failed || !font || KvError_IsSet(&err);
  if (!failed) {
    font->refcount = font->usedByDDX_Refcount = 1;
    font->u.font = fs;
    fs->font = font;
    if (KvL3OutFile_struct* f = File()) {
      font->written = 1;
      fs->written = 1;
      uint32_t pooled = KvXlibXFontStruct_GetPooledL3ID(fs, &err);
      uint32_t fid = KvXlibXID_GetL3ID(font, &err);
      uint32_t fsid = KvXlibXFontStruct_GetL3ID(fs, &err);
      KvL3WriteLoadQueryFont(f, fsid, fid, name, pooled, &err);
      failed = KvError_IsSet(&err);
    }
  }
  free(name);
  KvError_Release(&err);
  return failed ? nullptr : fs;
}

void KvXlib_XFreeFont(Display* d, KvXlibXFontStruct fs) {
  KvError err = nullptr;
  if (!fs) return;
  const KvXlibHost& h = Host();
  // Glyphs used with this load go into the running recording before it goes.
  KvXlibXFontStruct_FlushGlyphs(d, h.GetRecordingDirname ? h.GetRecordingDirname(h.data) : nullptr,
                                KvXlibXFontStruct_GetPooled(fs), &err);
  KvXlibXID font = fs->font;
  if (KvL3OutFile_struct* f = File()) {
    uint32_t fid = KvXlibXID_GetL3ID(font, &err);
    KvL3WriteFreeFont(f, KvXlibXFontStruct_GetL3ID(fs, &err), fid, &err);
  }
  KvXlibXID_DropReference(d, font, &err);
  KvError_Release(&err);
}

int KvXlib_XTextWidth(KvXlibXFontStruct fs, const char* s, int n) {
  return fs && fs->native ? XTextWidth(fs->native, s, n) : 0;
}
int KvXlib_XTextWidth16(KvXlibXFontStruct fs, const XChar2b* s, int n) {
  return fs && fs->native ? XTextWidth16(fs->native, const_cast<XChar2b*>(s), n) : 0;
}

// ---- visuals ----

static void DumpVisual(KvError* err, const XVisualInfo* v, long mask) {
  const char* p = "\t\t\t";
  KSLog(KSLog_Visuals, err, "%sXVisualInfo ( vinfo_mask = 0x%lx): {\n", p, mask);
  KSLog(KSLog_Visuals, err, "%s\tvisual=%p\n", p, static_cast<void*>(v->visual));
  if (mask & VisualIDMask) KSLog(KSLog_Visuals, err, "%s\tvisualid = %d\n", p, static_cast<int>(v->visualid));
  if (mask & VisualScreenMask) KSLog(KSLog_Visuals, err, "%s\tscreen= %d\n", p, v->screen);
  if (mask & VisualDepthMask) KSLog(KSLog_Visuals, err, "%s\tdepth = %d\n", p, v->depth);
  if (mask & VisualClassMask) KSLog(KSLog_Visuals, err, "%s\tclass = %d\n", p, v->c_class);
  if (mask & VisualRedMaskMask) KSLog(KSLog_Visuals, err, "%s\tred_mask = %lx\n", p, v->red_mask);
  if (mask & VisualGreenMaskMask) KSLog(KSLog_Visuals, err, "%s\tgreen_mask = %lx\n", p, v->green_mask);
  if (mask & VisualBlueMaskMask) KSLog(KSLog_Visuals, err, "%s\tblue_mask = %lx\n", p, v->blue_mask);
  if (mask & VisualColormapSizeMask) KSLog(KSLog_Visuals, err, "%s\tcolormap_size = %d\n", p, v->colormap_size);
  if (mask & VisualBitsPerRGBMask) KSLog(KSLog_Visuals, err, "%s\tbits_per_rgb = %d\n", p, v->bits_per_rgb);
  KSLog(KSLog_Visuals, err, "%s}\n", p);
}

static void LogQuery(const char* head, long mask, const XVisualInfo* templ, const XVisualInfo* out, int n) {
  if (!LogOn(KSLog_Visuals)) return;
  KvError err = nullptr;
  KSLog(KSLog_Visuals, &err, "%s", head);
  KSLog(KSLog_Visuals, &err, "XGetVisualInfo call: {\n\tinput={\n\t\tvinfo_mask=%lx\n\t\tvinfo_template=\n", mask);
  DumpVisual(&err, templ, mask);
  KSLog(KSLog_Visuals, &err, "\t}\n\toutput={\n\t\tnitems = %d\n\t\tvisuals=\n", n);
  for (int i = 0; out && i < n; ++i) DumpVisual(&err, &out[i], 511);
  KSLog(KSLog_Visuals, &err, "\t}\n}\n");
  KvError_Release(&err);
}

// Every visual is listed, DirectColor ones too: programs use them (SDL's GL output keeps
// its gamma ramp in one, through the proxy's GLX), and a visual left out here is recorded
// as none, so its windows and colormaps could not be made again in a replay.
static KvXlib_XVisualInfo* BuildEntries(const XVisualInfo* list, int n, int* count, KvError* err) {
  auto* out = static_cast<KvXlib_XVisualInfo*>(Kvmem_alloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(KvXlib_XVisualInfo), err));
  int k = 0;
  for (int i = 0; out && i < n; ++i) {
    const XVisualInfo& v = list[i];
    int created = 0;
    KvXlibVisual obj = KvXlibVisual_GetKvOfXlib(v.visual, &created, err);
    if (created && obj) {
      obj->kind = 0;
      XlibToKvXlib_XVisualInfo(&v, 510, &obj->info);
      obj->info.visualid = v.visualid;
      obj->info.visual = v.visual;
      if (KvL3OutFile_struct* f = File()) {
        KvL3_XVisualInfo li;
        KvXlibToL3_XVisualInfo(&obj->info, 510, &li);
        KvL3WriteGetVisual(f, obj->l3id, &li, 510, err);
        obj->written = 1;
      }
    }
    KvXlib_XVisualInfo& e = out[k++];
    e.visual = obj;
    e.visualid = v.visualid;
    e.screen = v.screen;
    e.depth = v.depth;
    e.c_class = v.c_class;
    e.red_mask = v.red_mask;
    e.green_mask = v.green_mask;
    e.blue_mask = v.blue_mask;
    e.colormap_size = v.colormap_size;
    e.bits_per_rgb = v.bits_per_rgb;
  }
  *count = k;
  return out;
}

KvXlib_XVisualInfo* KvXlib_XGetVisualInfo(Display* d, long mask, const KvXlib_XVisualInfo* templ, int* count) {
  KvError err = nullptr;
  XVisualInfo t, x;
  memset(&x, 0, sizeof x);
  if (templ) {
    x.visualid = templ->visualid;
    x.screen = templ->screen;
    x.depth = templ->depth;
    x.c_class = templ->c_class;
    x.red_mask = templ->red_mask;
    x.green_mask = templ->green_mask;
    x.blue_mask = templ->blue_mask;
    x.colormap_size = templ->colormap_size;
    x.bits_per_rgb = templ->bits_per_rgb;
  }
  KvXlibToXlib_XVisualInfo(&x, mask, &t);
  int n = 0;
  XVisualInfo* list = XGetVisualInfo(d, mask, &t, &n);
  LogQuery("KvXlib_XGetVisualInfo:", mask, &t, list, n);
  KvXlib_XVisualInfo* out = BuildEntries(list, n, count, &err);
  if (list) XFree(list);
  KvError_Release(&err);
  return out;
}

KvXlibVisual KvXlib_DefaultVisual(Display* d, int screen) {
  KvError err = nullptr;
  Visual* def = DefaultVisual(d, screen);
  XVisualInfo t;
  memset(&t, 0, sizeof t);
  t.visualid = XVisualIDFromVisual(def);
  int n = 0;
  XVisualInfo* q = XGetVisualInfo(d, VisualIDMask, &t, &n);
  if (LogOn(KSLog_Visuals)) {
    char head[64];
    snprintf(head, sizeof head, "KvXlib_DefaultVisual ( scr = %d ) :", screen);
    LogQuery(head, VisualIDMask, &t, q, n);
  }
  KvXlibVisual chosen = nullptr;
  int created = 0;
  if (q && n > 0 && q[0].c_class == DirectColor) {
    XVisualInfo empty;
    memset(&empty, 0, sizeof empty);
    int all = 0;
    XVisualInfo* list = XGetVisualInfo(d, 0, &empty, &all);
    LogQuery("KvXlib_XGetVisualInfo:", 0, &empty, list, all);
    int k = 0;
    KvXlib_XVisualInfo* entries = BuildEntries(list, all, &k, &err);
    // A DirectColor default gives way to another visual of the server, as it always
    // did: the images the recording describes with the default visual hold plain pixel
    // values, which mean colours only on a visual without a colour ramp.
    for (int i = 0; i < k && !chosen; ++i)
      if (entries[i].c_class != DirectColor) chosen = entries[i].visual;
    if (!chosen && k > 0) chosen = entries[0].visual;
    free(entries);
    if (list) XFree(list);
  } else if (q && n > 0) {
    chosen = KvXlibVisual_GetKvOfXlib(def, &created, &err);
    if (chosen) {
      XlibToKvXlib_XVisualInfo(&q[0], 511, &chosen->info);
      chosen->info.visual = def;
    }
  }
  if (!chosen) chosen = KvXlibVisual_GetKvOfXlib(def, &created, &err);
  if (created && chosen) {
    chosen->kind = 1;
    chosen->info.screen = screen;
    if (KvL3OutFile_struct* f = File()) {
      KvL3_XVisualInfo li;
      KvXlibToL3_XVisualInfo(q && n > 0 ? &q[0] : &chosen->info, 510, &li);
      KvL3WriteGetVisual(f, chosen->l3id, &li, 510, &err);
      chosen->written = 1;
    }
  }
  if (q) XFree(q);
  KvError_Release(&err);
  return chosen;
}

VisualID KvXlib_XVisualIDFromVisual(KvXlibVisual v) {
  Visual* x = KvXlibVisual_GetXlibOfKv(v);
  return x ? XVisualIDFromVisual(x) : 0;
}

int KvXlib_XlibVisualIsAllowed(const XVisualInfo*) { return 1; }

void KvXlib_XFree(void* data) {
  // Arrays of this layer come from the C heap; Xlib's own XFree is free() as well, so
  // one call serves both.
  free(data);
}
