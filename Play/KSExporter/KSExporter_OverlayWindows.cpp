// The overlay-windows modifier. A grab of the root window does not show windows whose
// visual differs from their parent's correctly (an ARGB window on a 24-bit screen, a
// PseudoColor window with its own colormap); such windows are copied through a pixmap
// of their own depth, and the parts of the copy whose source was visible replace the
// grabbed pixels. GraphicsExpose events of the copy tell which parts were obscured.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_FrameModifier.h"
#include "Play/KSExporter/KSExporter_XImage.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

namespace {

bool DiffersInAppearance(const KvPlayXID_Window* k, const KvPlayXID_Window* p) {
  if (k->fDepth != p->fDepth) return true;
  if (!k->fVisual || !p->fVisual) return false;
  const int kc = k->fVisual->c_class, pc = p->fVisual->c_class;
  if (kc != pc) return true;
  if ((kc == GrayScale || kc == PseudoColor || kc == DirectColor) && k->fColormap != p->fColormap)
    return true;
  if (kc == TrueColor || kc == DirectColor)
    return k->fVisual->red_mask != p->fVisual->red_mask ||
           k->fVisual->green_mask != p->fVisual->green_mask ||
           k->fVisual->blue_mask != p->fVisual->blue_mask;
  return false;
}

// The parts of the copy whose source was obscured, from its GraphicsExpose events.
Region CollectExposed(Pixmap pixmap, unsigned long request) {
  Region exposed = XCreateRegion();
  long sleepUs = 100;
  const long timeoutUs = static_cast<long>(cfg_OverlayWindows_GraphicsExposeTimeout.AsSecsDouble() * 1e6);
  for (;;) {
    XEvent e;
    if (XCheckTypedEvent(display, GraphicsExpose, &e) || XCheckTypedEvent(display, NoExpose, &e)) {
      sleepUs = 100;
      const bool ours = (e.xany.serial == request + 1 || e.xany.serial == request + 2);
      if (e.type == NoExpose) {
        if (ours && e.xnoexpose.drawable == pixmap) break;
        continue;
      }
      if (!ours || e.xgraphicsexpose.drawable != pixmap) continue;
      XRectangle r = {static_cast<short>(e.xgraphicsexpose.x), static_cast<short>(e.xgraphicsexpose.y),
                      static_cast<unsigned short>(e.xgraphicsexpose.width),
                      static_cast<unsigned short>(e.xgraphicsexpose.height)};
      XUnionRectWithRegion(&r, exposed, exposed);
      if (e.xgraphicsexpose.count == 0) break;
      continue;
    }
    XSync(display, False);
    if (XPending(display)) continue;
    if (sleepUs * 2 > timeoutUs) {
      fprintf(stderr, "warning: overlayWindows: timeout for GraphicsExpose Events reached.\n");
      break;
    }
    usleep(static_cast<useconds_t>(sleepUs));
    sleepUs *= 2;
  }
  return exposed;
}

// The parts of a window (in its own coordinates) that the server would not show: those
// under windows stacked above it or its ancestors, and those outside an ancestor. A
// window of another visual may keep its whole contents off-screen (Composite's automatic
// redirection), so a copy of it reports no GraphicsExpose for what lies under others.
Region HiddenByOtherWindows(Window window, int width, int height) {
  Region visible = XCreateRegion();
  XRectangle whole = {0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(height)};
  XUnionRectWithRegion(&whole, visible, visible);
  // Where the window's inside origin lies in the current parent's coordinates.
  int offX = 0, offY = 0;
  for (Window w = window;;) {
    XWindowAttributes a, parentAttrs;
    Window root = 0, parent = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XGetWindowAttributes(display, w, &a) ||
        !XQueryTree(display, w, &root, &parent, &children, &count))
      break;
    if (children) XFree(children);
    offX += a.x + a.border_width;
    offY += a.y + a.border_width;
    if (!parent || parent == root || !XGetWindowAttributes(display, parent, &parentAttrs) ||
        !XQueryTree(display, parent, &root, &up, &children, &count))
      break;
    // The siblings after w in the list (bottom to top) lie above it.
    bool above = false;
    for (unsigned i = 0; i < count; i++) {
      XWindowAttributes s;
      if (children[i] == w) {
        above = true;
      } else if (above && XGetWindowAttributes(display, children[i], &s) &&
                 s.map_state == IsViewable) {
        Region cover = XCreateRegion();
        XRectangle r = {static_cast<short>(s.x - offX), static_cast<short>(s.y - offY),
                        static_cast<unsigned short>(s.width + 2 * s.border_width),
                        static_cast<unsigned short>(s.height + 2 * s.border_width)};
        XUnionRectWithRegion(&r, cover, cover);
        XSubtractRegion(visible, cover, visible);
        XDestroyRegion(cover);
      }
    }
    if (children) XFree(children);
    // Nothing shows beyond the parent's inside.
    Region inside = XCreateRegion();
    XRectangle in = {static_cast<short>(-offX), static_cast<short>(-offY),
                     static_cast<unsigned short>(parentAttrs.width),
                     static_cast<unsigned short>(parentAttrs.height)};
    XUnionRectWithRegion(&in, inside, inside);
    XIntersectRegion(visible, inside, visible);
    XDestroyRegion(inside);
    w = parent;
  }
  Region hidden = XCreateRegion();
  XUnionRectWithRegion(&whole, hidden, hidden);
  XSubtractRegion(hidden, visible, hidden);
  XDestroyRegion(visible);
  return hidden;
}

void CopyWindowIntoFrame(const KvPlayXID_Window* k, int ox, int oy,
                         const KSExporter_CaptureArea_struct* area, KSExporter_PpmImage* image,
                         KvError* err) {
  const int w = k->fWidth, h = k->fHeight, d = k->fDepth;
  if (w <= 0 || h <= 0 || !KvPlayPixmapPool || !KvPlayGCPool) return;
  PixmapPool::RecPtr pix = KvPlayPixmapPool->CreatePixmap(k->fXID, k->fRealScreen, w, h, d, false, err);
  Pixmap pixmap = PixmapPool::GetXlibPixmap(pix.Get());
  XGCValues values;
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = True;
  Ptr<GCPool::PooledGC_Rec> gc = KvPlayGCPool->CreateGC(
      pixmap, k->fRealScreen, d, GCSubwindowMode | GCGraphicsExposures, &values, err);
  const unsigned long request = NextRequest(display) - 1;
  XCopyArea(display, k->fXID, pixmap, GCPool::GetXlibGC(gc.Get()), 0, 0, static_cast<unsigned>(w),
            static_cast<unsigned>(h), 0, 0);
  XSync(display, False);
  Region exposed = CollectExposed(pixmap, request);
  Region usable = XCreateRegion();
  XRectangle whole = {0, 0, static_cast<unsigned short>(w), static_cast<unsigned short>(h)};
  XUnionRectWithRegion(&whole, usable, usable);
  XSubtractRegion(usable, exposed, usable);
  Region hidden = HiddenByOtherWindows(k->fXID, w, h);
  XSubtractRegion(usable, hidden, usable);
  XDestroyRegion(hidden);
  if (!XEmptyRegion(usable)) {
    XRectangle box;
    XClipBox(usable, &box);
    int left = std::max(ox + box.x, area->x), top = std::max(oy + box.y, area->y);
    int right = std::min(ox + box.x + box.width, area->x + area->width);
    int bottom = std::min(oy + box.y + box.height, area->y + area->height);
    if (left < right && top < bottom) {
      KSExporter_FrameModifier_NoteDrawn(left - area->x, top - area->y, right - left, bottom - top);
      XImage* x = XGetImage(display, pixmap, left - ox, top - oy, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
      if (x) {
        // A DirectColor window's pixels are read through their masks, as the real server
        // hands them out and a grab of the root holds them: its colour ramp works in the
        // display's own lookup, and only while its colormap is installed.
        int cls = k->fVisual ? k->fVisual->c_class : TrueColor;
        if (cls == DirectColor) cls = TrueColor;
        KvPlayXID_PixelTranslator_struct translator{};
        if (cls == PseudoColor) translator = KvPlayXID_GetPixelTranslator(k->fColormap);
        int shift[3] = {0, 0, 0};
        unsigned long masks[3] = {0, 0, 0};
        if (cls == TrueColor && k->fVisual) {
          masks[0] = k->fVisual->red_mask;
          masks[1] = k->fVisual->green_mask;
          masks[2] = k->fVisual->blue_mask;
          for (int c = 0; c < 3; c++)
            shift[c] = KSExporter_AdjustShift(KSExporter_GetShiftOfMask(masks[c]),
                                              KSExporter_GetMaxvalOfMask(masks[c]), image->maxval);
        }
        const int pseudoShift = KSExporter_AdjustShift(0, 65535, image->maxval);
        auto apply = [](unsigned long v, int s) {
          return static_cast<pixval>(s >= 0 ? v >> s : v << -s);
        };
        if (cls != TrueColor && cls != PseudoColor) KSExporter_ReportUnsupportedVisualClass(1, cls);
        for (int r = top; r < bottom && (cls == TrueColor || cls == PseudoColor); r++) {
          for (int c = left; c < right; c++) {
            if (!XPointInRegion(usable, c - ox, r - oy)) continue;
            const int fx = c - area->x, fy = r - area->y;
            if (fx < 0 || fy < 0 || fx >= image->cols || fy >= image->rows) continue;
            unsigned long p = XGetPixel(x, c - left, r - top);
            pixel& out = image->pixels[fy][fx];
            if (cls == TrueColor) {
              PPM_ASSIGN(out, apply(p & masks[0], shift[0]), apply(p & masks[1], shift[1]),
                         apply(p & masks[2], shift[2]));
            } else if (const XColor* col = KvPlayXID_TranslatePhysicalPixelToColor(&translator, p)) {
              PPM_ASSIGN(out, apply(col->red, pseudoShift), apply(col->green, pseudoShift),
                         apply(col->blue, pseudoShift));
            }
          }
        }
        XDestroyImage(x);
      }
    }
  }
  XDestroyRegion(usable);
  XDestroyRegion(exposed);
}

void Walk(uint32_t parentId, int ox, int oy, const KSExporter_CaptureArea_struct* area,
          KSExporter_PpmImage* image, KvError* err) {
  const KvPlayXID_Window* p = KvPlayXID_PeekWindow(parentId);
  if (!p) return;
  for (uint32_t kid = p->fFirstChild; kid; ) {
    const KvPlayXID_Window* k = KvPlayXID_PeekWindow(kid);
    if (!k) break;
    if (k->fViewable && k->fClass == InputOutput) {
      const int kx = ox + k->fX + k->fBorderWidth, ky = oy + k->fY + k->fBorderWidth;
      if (k->fDepth > 0 && DiffersInAppearance(k, p)) CopyWindowIntoFrame(k, kx, ky, area, image, err);
      Walk(kid, kx, ky, area, image, err);
    }
    kid = k->fNextSibling;
  }
}

}  // namespace

void KSExporter_FrameModifier_OverlayWindows::ModifyFrame(unsigned long long, unsigned long long,
                                                          Time, int screen,
                                                          KSExporter_CaptureArea_struct* area,
                                                          KSExporter_PpmImage* image, KvError* err) {
  if (!display || !image->pixels) return;
  Walk(KvPlayXID_GetScreenWindowOfScreenNum(screen, err), 0, 0, area, image, err);
}

}  // namespace kestrel
