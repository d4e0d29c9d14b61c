// Stand-in until the expose-pixmap reads land: the window's own expose pixmap only,
// without borders, colormap variants or (for images) inferiors. The real reads replace
// this file.
#include "Play/xobjects/KvPlayExposeReads.h"

#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

// Stand-in until the expose-pixmap reads land.
void KvPlayXID_RedrawPartOfWindow(const Ptr<KvPlayXID_Window>& window, Pixmap clip_mask, int x,
                                  int y, int width, int height, KvError* err) {
  if (!window || !window->fMapped) return;
  if (Pixmap from = KvPlayCMapDepPixmap_GetOrigXlibPixmap(window->fExposePixmap)) {
    XGCValues v = {};
    v.graphics_exposures = False;
    v.clip_mask = clip_mask;
    v.clip_x_origin = x;
    v.clip_y_origin = y;
    GC gc = XCreateGC(KvPlayDisplay, window->fXID,
                      GCGraphicsExposures | GCClipMask | GCClipXOrigin | GCClipYOrigin, &v);
    XCopyArea(KvPlayDisplay, from, window->fXID, gc, x, y, unsigned(width), unsigned(height), x, y);
    XFreeGC(KvPlayDisplay, gc);
  }
  for (uint32_t id = window->fFirstChild; KvPlayXID_Window* child = KvPlayXID_PeekWindow(id);
       id = child->fNextSibling)
    KvPlayXID_RedrawPartOfWindow(Ptr<KvPlayXID_Window>(child), clip_mask,
                                 x - child->fX - child->fBorderWidth,
                                 y - child->fY - child->fBorderWidth, width, height, err);
}

// Stand-in until the expose-pixmap reads land.
XImage* KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(Display* display, uint32_t l3id,
                                                              int x, int y, unsigned width,
                                                              unsigned height, KvError*) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  Pixmap from = w ? KvPlayCMapDepPixmap_GetOrigXlibPixmap(w->fExposePixmap) : None;
  if (!from || x < 0 || y < 0 || x + int(width) > w->fWidth || y + int(height) > w->fHeight)
    return nullptr;
  return XGetImage(display, from, x, y, width, height, AllPlanes, ZPixmap);
}

}  // namespace kestrel
