/*
 * Carries pixels out of the windows' expose pixmaps, either onto the screen or into a client-side
 * XImage. The partial repaint and the image build both walk the window tree recursively through
 * fFirstChild and fNextSibling, shifting the rectangle into each child's coordinates on the way
 * down. Separately, windows whose drawing is held back gather in gWaitingWindows, with
 * fWaitsForRepaint as the mark on the window, until KvPlayXID_RepaintWaitingWindows copies them
 * out in one pass. List and mark are used without a lock, so these calls have to stay on one
 * thread.
 */
#include "Play/xobjects/KvPlayExposeRead.h"

#include <X11/Xutil.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

namespace {

// Sets the border again so that the server repaints it.
void ResetBorder(KvPlayXID_Window* w, KvError* err) {
  const uint32_t colormap = KvPlayXID_GetColormapOfWindow(w->fL3ID, err);
  switch (w->fBorderKind) {
    case 0:
      XSetWindowBorder(KvPlayDisplay, w->fXID, 0);
      break;
    case 1: {
      // The stored border pixel is not sent as it is; it first goes through the translator of the
      // window's colormap.
      KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(colormap);
      XSetWindowBorder(KvPlayDisplay, w->fXID, KvPlayXID_TranslatePixel(&t, w->fBorderPixel));
      break;
    }
    case 2:
      // ParentRelative is a marker rather than a record, so there is no Xlib pixmap to fetch for
      // it. With it, or with no pixmap at all, the border is left alone.
      if (w->fBorderPixmap && w->fBorderPixmap != KvPlayCMapDepPixmap_ParentRelative)
        XSetWindowBorderPixmap(KvPlayDisplay, w->fXID,
                               KvPlayCMapDepPixmap_GetXlibPixmap(w->fBorderPixmap, colormap, err));
      break;
    default:
      break;
  }
}

// Copies (x, y, width, height) of the window's expose pixmap onto the window, children
// clipping it; with a clip mask (0 for none) at the rectangle's corner only its set pixels.
void CopyFromExposePixmap(KvPlayXID_Window* w, Pixmap clip_mask, int x, int y, int width,
                          int height, KvError* err) {
  XGCValues values = {};
  values.subwindow_mode = ClipByChildren;
  // With graphics exposures on, the XCopyArea below would make the server send a GraphicsExpose or
  // NoExpose event for the copy.
  values.graphics_exposures = False;
  unsigned long mask = GCSubwindowMode | GCGraphicsExposures;
  if (clip_mask) {
    values.clip_mask = clip_mask;
    values.clip_x_origin = x;
    values.clip_y_origin = y;
    mask |= GCClipMask | GCClipXOrigin | GCClipYOrigin;
  }
  KvPlayCMapDepGC_Rec_struct* gc =
      KvPlayCMapDepGC_XCreateGC(w->fXID, w->fLogicalScreen, w->fDepth, mask, &values, nullptr, err);
  const uint32_t colormap = KvPlayXID_GetColormapOfWindow(w->fL3ID, err);
  // Source and destination share the same x and y because the expose pixmap uses the window's
  // inside coordinates. Pixmap and GC are both fetched for the window's own colormap, so their
  // pixel values match.
  XCopyArea(KvPlayDisplay, KvPlayCMapDepPixmap_GetXlibPixmap(w->fExposePixmap, colormap, err),
            w->fXID, KvPlayCMapDepGC_GetXlibGC(w->fXID, gc, colormap, err), x, y, unsigned(width),
            unsigned(height), x, y);
  KvPlayCMapDepGC_XFreeGC(gc, err);
}

// The windows whose drawing waits for KvPlayXID_RepaintWaitingWindows, each once.
std::vector<uint32_t> gWaitingWindows;

}  // namespace

bool KvPlayXID_WindowWaitsForRepaint(uint32_t window, KvPlayCMapDepGC_Rec_struct* gc,
                                     KvError* err) {
  if (!KvPlayInternalState.fDrawExposePixmapsOnly || !KvPlayConfig.doExpose) return false;
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(window);
  if (!w || !w->fExposePixmap || !w->fViewable) return false;
  if (gc && KvPlayCMapDepGC_HasIncludeInferiors(gc, err)) return false;
  // The mark keeps the list free of duplicates: ten drawings onto one window before the next
  // repaint add its id once.
  if (!w->fWaitsForRepaint) {
    w->fWaitsForRepaint = true;
    gWaitingWindows.push_back(window);
  }
  return true;
}

void KvPlayXID_RepaintWaitingWindows(KvError* err) {
  std::vector<uint32_t> waiting;
  // Swapping first leaves the global list empty, so a window marked during the loop would go into
  // the list for the next pass and not change the vector being walked.
  waiting.swap(gWaitingWindows);
  for (uint32_t l3id : waiting) {
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
    // An id freed meanwhile may name a window that never waited.
    if (!w || !w->fWaitsForRepaint) continue;
    // Cleared before the viewable test, so that a window skipped now can still be queued again
    // later.
    w->fWaitsForRepaint = false;
    // The copy is limited to the smaller of window and pixmap: a window 5000 wide with a pixmap
    // 4096 wide copies 4096 columns.
    if (w->fViewable && w->fExposePixmap)
      CopyFromExposePixmap(w, None, 0, 0, std::min(w->fWidth, int(w->fExposeWidth)),
                           std::min(w->fHeight, int(w->fExposeHeight)), err);
  }
}

void KvPlayXID_RedrawPartOfWindow(const Ptr<KvPlayXID_Window>& window, Pixmap clip_mask, int x,
                                  int y, int width, int height, KvError* err) {
  KvPlayXID_Window* w = window.Get();
  if (!w || !w->fMapped) return;
  const int bw = w->fBorderWidth;
  // In inside coordinates the left border covers -bw to -1 and the right one starts at fWidth.
  // With bw = 2, x = -5 and width = 4 the sum is -1, which is at least -2, so the border is reset.
  if (bw > 0 && ((x < 0 && x + width >= -bw) || (x + width >= w->fWidth && x <= w->fWidth + bw) ||
                 (y < 0 && y + height >= -bw) ||
                 (y + height >= w->fHeight && y <= w->fHeight + bw)))
    ResetBorder(w, err);
  // This test has to follow the border reset, since a rectangle lying on the border alone still
  // needs that. Leaving here also skips the children, which the server clips to their parent's
  // inside anyway.
  if (y + height < 0 || x + width < 0 || x > w->fWidth || y > w->fHeight) return;

  if (w->fExposePixmap && width > 0 && height > 0)
    CopyFromExposePixmap(w, clip_mask, x, y, width, height, err);
  for (uint32_t c = w->fFirstChild; c;) {
    Ptr<KvPlayXID_Window> child(KvPlayXID_PeekWindow(c));
    if (!child) break;
    c = child->fNextSibling;
    // A child's fX and fY give the outer corner of its border, so the border width comes off as
    // well: with fX = 10 and a border of 2, x = 50 becomes 38. The clip origin is taken from the
    // shifted rectangle and so stays at the same screen point. Unmapped children return at the top
    // of the call.
    KvPlayXID_RedrawPartOfWindow(child, clip_mask, x - child->fX - child->fBorderWidth,
                                 y - child->fY - child->fBorderWidth, width, height, err);
  }
}

namespace {

// A cleared ZPixmap image of the window's depth and visual; null when it cannot be made.
XImage* ClearedImage(Display* display, const KvPlayXID_Window* w, unsigned width,
                     unsigned height, KvError* err) {
  XImage* image = XCreateImage(display, w->fVisual, unsigned(w->fDepth), ZPixmap, 0, nullptr,
                               width, height, 32, 0);
  if (!image) return nullptr;
  // XCreateImage was given 0 for bytes_per_line and worked it out with 32-bit row padding, so the
  // size can only be computed afterwards. At 8 bits per pixel a width of 5 takes 8 bytes per row.
  const size_t size = size_t(image->bytes_per_line) * height;
  image->data = static_cast<char*>(Kvmem_alloc(size, err));
  if (!image->data) {
    XDestroyImage(image);
    return nullptr;
  }
  memset(image->data, 0, size);
  return image;
}

// The step for window w with the rectangle (x, y, width, height) and the box in w's
// coordinates; w's point (x, y) is image pixel (ix, iy). A window reads only the part of
// its inside that its expose pixmap covers (a huge window's pixmap is capped), and one
// without expose pixmap reads nothing but still lets its children in.
void ImageStep(Display* display, KvPlayXID_Window* w, int x, int y, int width, int height,
               BBox box, XImage** image, int ix, int iy, bool first, KvError* err) {
  const bool readable = w->fExposePixmap != nullptr;
  const int inside_w = readable ? std::min(w->fWidth, int(w->fExposeWidth)) : w->fWidth;
  const int inside_h = readable ? std::min(w->fHeight, int(w->fExposeHeight)) : w->fHeight;
  const Pixmap pm = readable ? KvPlayCMapDepPixmap_GetOrigXlibPixmap(w->fExposePixmap) : None;
  bool whole = false;
  // Only the outermost call finds no image; the recursive calls write into the one made here. The
  // direct XGetImage needs the whole rectangle inside the readable area: with inside_w = 100,
  // columns 90 to 99 pass, while 90 to 100 get a cleared image that is filled in part.
  if (!*image) {
    if (first && readable && box.left >= 0 && box.right <= inside_w - 1 && box.top >= 0 &&
        box.bottom <= inside_h - 1) {
      *image = XGetImage(display, pm, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
      if (!*image) return;
      whole = true;
    } else {
      *image = ClearedImage(display, w, unsigned(width), unsigned(height), err);
      if (!*image) return;
    }
  }
  if (!whole) {
    // Clips the rectangle to the inside and moves the image position along. With x = -3, width =
    // 10 and inside_w = 100, cx is 0, cw is 7 and ix grows by 3, so the first three image columns
    // keep their 0.
    const int cx = std::max(x, 0), cy = std::max(y, 0);
    const int cw = std::min(inside_w - 1, x + width - 1) - cx + 1;
    const int ch = std::min(inside_h - 1, y + height - 1) - cy + 1;
    if (cw <= 0 || ch <= 0) return;
    ix += cx - x;
    iy += cy - y;
    if (readable)
      XGetSubImage(display, pm, cx, cy, unsigned(cw), unsigned(ch), AllPlanes, ZPixmap, *image, ix,
                   iy);
    // The narrowed rectangle is what the children receive, which clips them to their parent. The
    // box is not narrowed; it only serves to sort out children that cannot overlap.
    x = cx;
    y = cy;
    width = cw;
    height = ch;
  }
  // Children are read after their parent and in sibling order, each overwriting what is already in
  // the image, and that produces the stacking.
  for (uint32_t c = w->fFirstChild; c;) {
    Ptr<KvPlayXID_Window> child(KvPlayXID_PeekWindow(c));
    if (!child) break;
    c = child->fNextSibling;
    if (!child->fMapped) continue;
    // right and bottom lie one past the last outer pixel, so a child that merely touches the box
    // is not skipped here. Its own step then finds an empty overlap and returns.
    const int left = child->fX, right = child->fX + child->fWidth + 2 * child->fBorderWidth;
    const int top = child->fY, bottom = child->fY + child->fHeight + 2 * child->fBorderWidth;
    if (left > box.right || right < box.left || top > box.bottom || bottom < box.top) continue;
    const int dx = child->fX + child->fBorderWidth, dy = child->fY + child->fBorderWidth;
    // ix and iy are passed on unchanged because (x - dx, y - dy) in the child is the same point as
    // (x, y) in this window.
    ImageStep(display, child.Get(), x - dx, y - dy, width, height,
              BBox{box.left - dx, box.right - dx, box.top - dy, box.bottom - dy}, image, ix, iy,
              false, err);
  }
}

}  // namespace

XImage* KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(Display* display, uint32_t window,
                                                              int x, int y, unsigned width,
                                                              unsigned height, KvError* err) {
  Ptr<KvPlayXID_Window> w(KvPlayXID_PeekWindow(window));
  if (!w || width == 0 || height == 0) return nullptr;
  // The box edges are inclusive: x = 5 with width 10 gives 5 to 14.
  const BBox box = {x, x + int(width) - 1, y, y + int(height) - 1};
  XImage* image = nullptr;
  ImageStep(display, w.Get(), x, y, int(width), int(height), box, &image, 0, 0, true, err);
  return image;
}

}  // namespace kestrel
