// Window, pixmap, colormap, font and visual frames.
#include <stdlib.h>
#include <string.h>

#include "Utils/krel-l3toascii/L3ToAscii.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesWindow.h"

namespace {

// Type names padded by %-11s; a type the format does not define shows its number.
const char* WindowTypeName(uint32_t type, char* buf, size_t size) {
  static const char* const kNames[] = {"normal", "screen", "screensaver", "aux"};
  if (type < 4) return kNames[type];
  snprintf(buf, size, "type#%u", type);
  return buf;
}

}  // namespace

void L3ToAscii_PrintCreateWindow(FILE* out, bool screenWindowLine, uint32_t window, uint32_t wtype,
                                 int32_t screen, uint32_t parent, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height, uint32_t border, int32_t depth, uint32_t wclass,
                                 uint32_t visual, unsigned long mask, const KvL3_XSetWindowAttributes& a) {
  char buf[32];
  if (screenWindowLine)
    fprintf(out, "CreateScreenWindow: window=%04d, type=%-11s, screen=%04d\n", window,
            WindowTypeName(wtype, buf, sizeof buf), screen);
  else if (wtype == KvL3WindowType_Normal)
    fprintf(out, "CreateWindow: window=%04d, type=%-11s\n", window, "normal");
  else
    fprintf(out, "CreateWindow: window=%04d, type=%-11s, screen=%04d\n", window,
            WindowTypeName(wtype, buf, sizeof buf), screen);
  fprintf(out, "\tparent=%04d\n", parent);
  fprintf(out, "\tx=%6d, y=%6d, width=%6u, height=%6u, border_width=%6u\n", x, y, width, height, border);
  fprintf(out, "\tdepth=%3d, class=%3u, visual=%04d\n", depth, wclass, visual);
  L3ToAscii_PrintXSetWindowAttributes(out, mask, a);
}

void L3ToAscii_PrintCreatePixmap(FILE* out, uint32_t pixmap, uint32_t drawable, uint32_t width,
                                 uint32_t height, uint32_t depth) {
  fprintf(out, "CreatePixmap: pixmap=%04d, drawable=%04d\n", pixmap, drawable);
  fprintf(out, "\twidth=%5d, height=%5d, depth=%3d\n", width, height, depth);
}

void L3ToAscii_PrintCreateBitmapFromData(FILE* out, uint32_t pixmap, uint32_t drawable, uint32_t width,
                                         uint32_t height) {
  fprintf(out, "CreateBitmapFromData: pixmap=%04d, drawable=", pixmap);
  fprintf(out, "%04d\n", drawable);
  fprintf(out, "\twidth=%5d, height=%5d\n", width, height);
}

void L3ToAscii_PrintCreatePixmapFromBitmapData(FILE* out, uint32_t pixmap, uint32_t drawable,
                                               uint32_t width, uint32_t height, unsigned long fg,
                                               unsigned long bg, unsigned long depth) {
  fprintf(out, "CreatePixmapFromBitmapData: pixmap=%04d, drawable=%04d\n", pixmap, drawable);
  fprintf(out, "\twidth=%5d, height=%5d, fg=%0#10lx, bg=%0#10lx, depth=%3ld\n", width, height, fg, bg,
          static_cast<long>(depth));
}

namespace {

int PrintCreateWindow(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0, wtype = 0, parent = 0, width = 0, height = 0, border = 0, wclass = 0,
           visual = 0;
  int32_t screen = 0, x = 0, y = 0, depth = 0;
  unsigned long mask = 0;
  KvL3_XSetWindowAttributes a;
  memset(&a, 0, sizeof a);
  int ok = KvL3ReadCreateWindow(in, &window, &wtype, &screen, &parent, &x, &y, &width, &height,
                                &border, &depth, &wclass, &visual, &mask, &a, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_PrintCreateWindow(out, false, window, wtype, screen, parent, x, y, width, height, border,
                              depth, wclass, visual, mask, a);
  return ok;
}

int PrintWindowFrame(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = 1;
  uint32_t window = 0;
  const char* format = nullptr;
  switch (type) {
    case KvL3FrameType_DestroyWindow:
      ok = KvL3ReadDestroyWindow(in, &window, err);
      format = "DestroyWindow: %04d\n";
      break;
    case KvL3FrameType_DefaultRootWindow:
      ok = KvL3ReadDefaultRootWindow(in, &window, err);
      format = "DefaultRootWindow: %04d\n";
      break;
    case KvL3FrameType_MapWindow:
      ok = KvL3ReadMapWindow(in, &window, err);
      format = "MapWindow: %04d\n";
      break;
    case KvL3FrameType_UnmapWindow:
      ok = KvL3ReadUnmapWindow(in, &window, err);
      format = "UnmapWindow: %04d\n";
      break;
    default:
      ok = KvL3ReadMapRaised(in, &window, err);
      format = "MapRaised: window=%04d\n";
      break;
  }
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, format, window);
  return ok;
}

int PrintChangeWindowAttributes(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0;
  unsigned long mask = 0;
  KvL3_XSetWindowAttributes a;
  memset(&a, 0, sizeof a);
  int ok = KvL3ReadChangeWindowAttributes(in, &window, &mask, &a, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ChangeWindowAttributes: window=%04d\n", window);
  L3ToAscii_PrintXSetWindowAttributes(out, mask, a);
  return ok;
}

int PrintConfigureWindow(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0;
  unsigned long mask = 0;
  KvL3_XWindowChanges c;
  memset(&c, 0, sizeof c);
  int ok = KvL3ReadConfigureWindow(in, &window, &mask, &c, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ConfigureWindow: window=%04d\n", window);
  L3ToAscii_PrintXWindowChanges(out, mask, c);
  return ok;
}

int PrintReparentWindow(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0, parent = 0;
  int32_t x = 0, y = 0;
  int ok = KvL3ReadReparentWindow(in, &window, &parent, &x, &y, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ReparentWindow: window=%04d, parent=%04d, x=%d, y=%d\n", window, parent, x, y);
  return ok;
}

int PrintResizeWindow(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0, width = 0, height = 0;
  int ok = KvL3ReadResizeWindow(in, &window, &width, &height, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ResizeWindow: window=%04d, width=%d, height=%d\n", window, width, height);
  return ok;
}

int PrintSetWindowColormap(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0, colormap = 0;
  int ok = KvL3ReadSetWindowColormap(in, &window, &colormap, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "SetWindowColormap: window=%04d, colormap=%04d\n", window, colormap);
  return ok;
}

int PrintSetWMColormapWindows(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0;
  uint32_t* windows = nullptr;
  int32_t n = 0;
  int ok = KvL3ReadSetWMColormapWindows(in, &window, &windows, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "SetWMColormapWindows: window=%04d, count=%d\n", window, n);
  for (int32_t i = 0; windows && i < n; ++i)
    fprintf(out, "\tcolormap_window#%04d: %04d\n", i, windows[i]);
  free(windows);
  return ok;
}

int PrintRestackWindows(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t* windows = nullptr;
  int32_t n = 0;
  int ok = KvL3ReadRestackWindows(in, &windows, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "RestackWindows: nwindows=%d\n", n);
  for (int32_t i = 0; windows && i < n; ++i) fprintf(out, "\twindow#%04d: %04d\n", i, windows[i]);
  free(windows);
  return ok;
}

int PrintRootWindow(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0;
  int32_t screen = 0;
  int ok = KvL3ReadRootWindow(in, &window, &screen, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "RootWindow: window=%04d, screen_number=%d\n", window, screen);
  return ok;
}

int PrintShapeCombineRegion(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0;
  int32_t kind = 0, x = 0, y = 0, n = 0, op = 0;
  XRectangle* rects = nullptr;
  int ok = KvL3ReadShapeCombineRegion(in, &window, &kind, &x, &y, &rects, &n, &op, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ShapeCombineRegion: window=%04d, dest_kind=%d, x_off=%d, y_off=%d, nRects=%d, op=%d\n",
          window, kind, x, y, n, op);
  L3ToAscii_PrintRectangles(out, rects, n);
  free(rects);
  return ok;
}

int PrintShapeCombineMask(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t window = 0, pixmap = 0;
  int32_t kind = 0, x = 0, y = 0, op = 0;
  int ok = KvL3ReadShapeCombineMask(in, &window, &kind, &x, &y, &pixmap, &op, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out,
          "ShapeCombineMask: window=%04d, dest_kind=%d, x_off=%d, y_off=%d, srcPixmapID=%d, op=%d\n",
          window, kind, x, y, pixmap, op);
  return ok;
}

// Pixmaps.
int PrintCreatePixmap(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t pixmap = 0, drawable = 0, width = 0, height = 0, depth = 0;
  int ok = KvL3ReadCreatePixmap(in, &pixmap, &drawable, &width, &height, &depth, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_PrintCreatePixmap(out, pixmap, drawable, width, height, depth);
  return ok;
}

int PrintFreePixmap(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t pixmap = 0;
  int ok = KvL3ReadFreePixmap(in, &pixmap, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "FreePixmap: pixmap=%04d\n", pixmap);
  return ok;
}

int PrintCreateBitmapFromData(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t pixmap = 0, drawable = 0, width = 0, height = 0;
  char* data = nullptr;
  uint64_t count = 0;
  int ok = KvL3ReadCreateBitmapFromData(in, &pixmap, &drawable, &data, &width, &height, &count, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_PrintCreateBitmapFromData(out, pixmap, drawable, width, height);
  free(data);
  return ok;
}

int PrintCreatePixmapFromBitmapData(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t pixmap = 0, drawable = 0, width = 0, height = 0;
  unsigned long fg = 0, bg = 0, depth = 0;
  char* data = nullptr;
  uint64_t count = 0;
  int ok = KvL3ReadCreatePixmapFromBitmapData(in, &pixmap, &drawable, &data, &width, &height, &fg,
                                              &bg, &depth, &count, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_PrintCreatePixmapFromBitmapData(out, pixmap, drawable, width, height, fg, bg, depth);
  free(data);
  return ok;
}

int PrintPixmapFile(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = 1;
  uint32_t pixmap = 0;
  unsigned long generation = 0, pid = 0;
  if (type == KvL3FrameType_IncludePixmapFile) {
    ok = KvL3ReadIncludePixmapFile(in, &pixmap, &generation, &pid, err);
    L3ToAscii_PrintFrameNum(ctx);
    fprintf(out, "IncludePixmapFile: pixmap=%04d, generation=%04lu, pid=%05lu\n", pixmap,
            generation, pid);
    fprintf(out, "ProcessSubFile: \"%s/pxm.%05u.%05lu.%05lu.scrib\"\n", ctx->dirname, pixmap,
            generation, pid);
  } else {
    ok = KvL3ReadPixmapFileIds(in, &pixmap, &generation, &pid, err);
    L3ToAscii_PrintFrameNum(ctx);
    fprintf(out, "PixmapFileIds: pixmap=%04d, generation=%04lu, pid=%05lu\n", pixmap,
            generation, pid);
  }
  return ok;
}

// Colormaps.
int PrintCreateColormap(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t colormap = 0, window = 0, visual = 0;
  int32_t alloc = 0;
  int ok = KvL3ReadCreateColormap(in, &colormap, &window, &visual, &alloc, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "CreateColormap: colormap=%04d, window=%04d, visual=%04d, alloc=%04d\n", colormap,
          window, visual, alloc);
  return ok;
}

int PrintFreeColormap(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t colormap = 0;
  int ok = KvL3ReadFreeColormap(in, &colormap, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "FreeColormap: colormap=%04d\n", colormap);
  return ok;
}

int PrintStoreColors(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t colormap = 0;
  XColor* colors = nullptr;
  int32_t n = 0;
  int ok = KvL3ReadStoreColors(in, &colormap, &colors, &n, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "StoreColors: colormap=%04d, ncolors=%04d\n", colormap, n);
  for (int32_t i = 0; colors && i < n; ++i) {
    const XColor& c = colors[i];
    int flags = static_cast<unsigned char>(c.flags);
    fprintf(out, "\tColor#%d: pixel=%0#10lx, flags=%0#3x", i, c.pixel, flags);
    if (flags & 0x1) fprintf(out, ", red=%0#6x", c.red);
    if (flags & 0x2) fprintf(out, ", green=%0#6x", c.green);
    if (flags & 0x4) fprintf(out, ", blue=%0#6x", c.blue);
    putc('\n', out);
  }
  free(colors);
  return ok;
}

int PrintDefaultColormap(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t colormap = 0;
  int32_t screen = 0;
  int ok = KvL3ReadDefaultColormap(in, &colormap, &screen, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "DefaultColormap: colormap=%04d, screen_number=%d\n", colormap, screen);
  return ok;
}

// Fonts.
int PrintLoadQueryFont(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t fontstruct = 0, font = 0, pooled = 0;
  int32_t hasPooled = 0;
  char* name = nullptr;
  int ok = KvL3ReadLoadQueryFont(in, &fontstruct, &font, &name, &hasPooled, &pooled, err);
  L3ToAscii_PrintFrameNum(ctx);
  if (hasPooled)
    fprintf(out, "LoadQueryFont: l3fontstruct=%04d, l3font=%04d, name=%s, l3fontstruct_pooled=%04d\n",
            fontstruct, font, L3ToAscii_Str(name), pooled);
  else
    fprintf(out, "LoadQueryFont: l3fontstruct=%04d, l3font=%04d, name=%s\n", fontstruct, font,
            L3ToAscii_Str(name));
  free(name);
  return ok;
}

int PrintFreeFont(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t fontstruct = 0, font = 0;
  int ok = KvL3ReadFreeFont(in, &fontstruct, &font, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "FreeFont: fontstruct=%04d, font=%04d\n", fontstruct, font);
  return ok;
}

// Visuals.
int PrintDeleteVisual(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t visual = 0;
  int ok = KvL3ReadDeleteVisual(in, &visual, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "DeleteVisual: visual=%04d\n", visual);
  return ok;
}

int PrintVisual(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = 1;
  uint32_t visual = 0;
  int32_t index = 0;
  unsigned long mask = 0;
  KvL3_XVisualInfo v;
  memset(&v, 0, sizeof v);
  if (type == KvL3FrameType_GetVisualInfoItem) {
    ok = KvL3ReadGetVisualInfoItem(in, &visual, &v, &mask, &index, err);
    L3ToAscii_PrintFrameNum(ctx);
    fprintf(out, "KVL3_GetVisualInfoItem(deprecated): visual=%04d, result_index=%d\n", visual,
            index);
  } else {
    ok = KvL3ReadGetVisual(in, &visual, &v, &mask, err);
    L3ToAscii_PrintFrameNum(ctx);
    fprintf(out, "KVL3_GetVisual: visual=%04d\n", visual);
  }
  L3ToAscii_PrintXVisualInfo(out, mask, v);
  return ok;
}

int PrintDefaultVisual(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint32_t visual = 0;
  int32_t screen = 0;
  int ok = KvL3ReadDefaultVisual(in, &visual, &screen, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "DefaultVisual: %04d, screen=%04d\n", visual, screen);
  return ok;
}

const L3ToAscii_FramePrinter kPrinters[] = {
    {KvL3FrameType_CreateWindow, PrintCreateWindow},
    {KvL3FrameType_DestroyWindow, PrintWindowFrame},
    {KvL3FrameType_DefaultRootWindow, PrintWindowFrame},
    {KvL3FrameType_MapWindow, PrintWindowFrame},
    {KvL3FrameType_UnmapWindow, PrintWindowFrame},
    {KvL3FrameType_MapRaised, PrintWindowFrame},
    {KvL3FrameType_ChangeWindowAttributes, PrintChangeWindowAttributes},
    {KvL3FrameType_ConfigureWindow, PrintConfigureWindow},
    {KvL3FrameType_ReparentWindow, PrintReparentWindow},
    {KvL3FrameType_ResizeWindow, PrintResizeWindow},
    {KvL3FrameType_SetWindowColormap, PrintSetWindowColormap},
    {KvL3FrameType_SetWMColormapWindows, PrintSetWMColormapWindows},
    {KvL3FrameType_RestackWindows, PrintRestackWindows},
    {KvL3FrameType_RootWindow, PrintRootWindow},
    {KvL3FrameType_ShapeCombineRegion, PrintShapeCombineRegion},
    {KvL3FrameType_ShapeCombineMask, PrintShapeCombineMask},
    {KvL3FrameType_CreatePixmap, PrintCreatePixmap},
    {KvL3FrameType_FreePixmap, PrintFreePixmap},
    {KvL3FrameType_CreateBitmapFromData, PrintCreateBitmapFromData},
    {KvL3FrameType_CreatePixmapFromBitmapData, PrintCreatePixmapFromBitmapData},
    {KvL3FrameType_IncludePixmapFile, PrintPixmapFile},
    {KvL3FrameType_PixmapFileIds, PrintPixmapFile},
    {KvL3FrameType_CreateColormap, PrintCreateColormap},
    {KvL3FrameType_FreeColormap, PrintFreeColormap},
    {KvL3FrameType_StoreColors, PrintStoreColors},
    {KvL3FrameType_DefaultColormap, PrintDefaultColormap},
    {KvL3FrameType_LoadQueryFont, PrintLoadQueryFont},
    {KvL3FrameType_FreeFont, PrintFreeFont},
    {KvL3FrameType_DeleteVisual, PrintDeleteVisual},
    {KvL3FrameType_GetVisualInfoItem, PrintVisual},
    {KvL3FrameType_GetVisual, PrintVisual},
    {KvL3FrameType_DefaultVisual, PrintDefaultVisual},
};

}  // namespace

constinit const std::span<const L3ToAscii_FramePrinter> L3ToAscii_ResourcePrinters(kPrinters);
