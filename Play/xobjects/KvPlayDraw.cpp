// The drawing wrappers of the geometric and text requests, and the mirroring of every
// drawing (copies included) into the expose pixmaps of a window's mapped inferiors.
#include "Play/xobjects/KvPlayDraw.h"

#include <stdlib.h>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayWindow.h"

namespace kestrel {

namespace {

using GCRec = KvPlayCMapDepGC_Rec_struct;
using PixmapRec = KvPlayCMapDepPixmap_Rec_struct;

// The four GC fields that are measured from the destination's origin. MirrorStep sets them
// together for a child before drawing there, so clipping and tile patterns stay at the same place
// on the screen.
constexpr unsigned long kOriginMask =
    GCTileStipXOrigin | GCTileStipYOrigin | GCClipXOrigin | GCClipYOrigin;

// A position that moves with a child: text origins and copy destinations (32-bit).
struct Position {
  // Plain ints instead of the 16-bit wire fields, so moving a position into a child does not wrap
  // it.
  int x, y;
};

// The step for one window: every mapped child whose inside meets the box gets the
// drawing, moved into its coordinates, in its expose pixmap, and is descended into
// whether it has an expose pixmap or not. move(item, index, ox, oy) shifts one item by
// (-ox, -oy); apply(expose pixmap, gc, items, count) draws them.
template <class Item, class Move, class Apply>
void MirrorStep(uint32_t window, GCRec* gc, const Item* items, int count, BBox box,
                KvPlayXID_GCPositionData pos, const Move& move, const Apply& apply, KvError* err) {
  // A window without children ends the descent here, before anything is allocated.
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(window);
  if (!w || !w->fFirstChild) return;
  // One scratch array per level of the descent, refilled for each child that is drawn or descended
  // into. If the allocation fails, the children of this window and all below them are left out.
  auto* moved = static_cast<Item*>(Kvmem_alloc(sizeof(Item) * size_t(count), err));
  if (!moved) return;
  for (uint32_t c = w->fFirstChild; c;) {
    Ptr<KvPlayXID_Window> child(KvPlayXID_PeekWindow(c));
    // The link to the next sibling is stored in the child itself, so a child that is not in the
    // table ends the walk.
    if (!child) break;
    // Advance before the tests below: their continue statements would otherwise stay on the same
    // child forever.
    c = child->fNextSibling;
    // Nothing below an unmapped window is viewable, so its whole subtree is skipped, mapped
    // grandchildren included.
    if (!child->fMapped) continue;
    // Window coordinates start inside the border, while fX and fY place the outer corner. A child
    // at fX 10 with a border of 2 has its inside origin at ox 12.
    const int ox = child->fX + child->fBorderWidth, oy = child->fY + child->fBorderWidth;
    const int right = ox + child->fWidth, bottom = oy + child->fHeight;
    // The edges count as inside, and right and bottom are one past the last pixel, so a box that
    // merely touches the child passes. With ox 12 and width 100, a box starting at 112 is still
    // accepted; the cost is a drawing that falls outside the pixmap, never a missing one.
    if (ox > box.right || right < box.left || oy > box.bottom || bottom < box.top) continue;
    for (int i = 0; i < count; ++i) {
      // Start again from the unmoved item for each child, or the shifts of the siblings would add
      // up. The caller's array must also stay as it is: Draw uses the same one for the window
      // itself after the inferiors.
      moved[i] = items[i];
      move(moved[i], i, ox, oy);
    }
    // The origins move by the same offset as the items. A clip origin of 30 in the parent is 18 in
    // a child whose inside starts at 12.
    const KvPlayXID_GCPositionData moved_pos = {pos.clip_x - ox, pos.clip_y - oy, pos.ts_x - ox,
                                                pos.ts_y - oy};
    // A child of another depth (a 32-bit popup over a 24-bit parent) cannot take this
    // GC or a copy from this window's depth: the server answers BadMatch. Its own
    // drawing keeps its expose pixmap; the descent still reaches grandchildren of the
    // GC's depth.
    if (child->fExposePixmap &&
        KvPlayCMapDepPixmap_GetDepth(child->fExposePixmap) == GCPool::GetDepth(gc->original.Get())) {
      // Only the fields named in kOriginMask are read from this structure; the zeroed rest has no
      // effect.
      XGCValues values = {};
      values.clip_x_origin = moved_pos.clip_x;
      values.clip_y_origin = moved_pos.clip_y;
      values.ts_x_origin = moved_pos.ts_x;
      values.ts_y_origin = moved_pos.ts_y;
      // The descent shares one GC, and an earlier sibling or its descendants may have left their
      // own origins in it. So the origins are set right before each drawing and computed from pos,
      // never read back from the GC.
      KvPlayCMapDepGC_XChangeGC(gc, kOriginMask, &values, nullptr, err);
      apply(child->fExposePixmap, gc, moved, count);
    }
    // The next level takes the moved items, box and origins as its own starting point, so offsets
    // add up level by level: 12 here and 5 below give 17 in the grandchild. The box is moved but
    // not cut to the child.
    MirrorStep(child->fL3ID, gc, moved, count,
               BBox{box.left - ox, box.right - ox, box.top - oy, box.bottom - oy}, moved_pos, move,
               apply, err);
  }
  // Freed only after the loop, because the deeper levels read their items from this array.
  free(moved);
}

// The entry: a private copy of the GC (whose origins the steps move), the box widened by
// the line width, then the steps from the window down.
template <class Item, class Move, class Apply>
void MirrorIntoInferiors(uint32_t window, Window xwindow, GCRec* gc, const Item* items, int count,
                         BBox box, const Move& move, const Apply& apply, KvError* err) {
  // An unmapped window shows none of its inferiors, so there is nothing to mirror. The count test
  // also keeps an empty list from reaching the allocation in MirrorStep.
  Ptr<KvPlayXID_Window> w(KvPlayXID_PeekWindow(window));
  if (!w || !w->fMapped || !gc || count <= 0) return;
  // The steps overwrite the clip and tile origins. Doing that in the recorded GC would shift the
  // drawing on the window itself, which follows, and later requests that use the same GC.
  GCRec* copy = KvPlayCMapDepGC_XCopyCreateGC(xwindow, gc, err);
  const int line_width = KvPlayCMapDepGC_GetLineWidth(gc, err);
  // The full line width is added on each side, although a straight edge reaches out by only half
  // of it. Points from 10 to 20 with width 6 give 4..26, while the stroke covers about 7..23.
  // Fills, texts and copies are widened as well, which at worst lets in a child that needs
  // nothing.
  box.left -= line_width;
  box.top -= line_width;
  box.right += line_width;
  box.bottom += line_width;
  KvPlayXID_GCPositionData pos;
  // The starting origins come from the caller's GC and are relative to the window the request was
  // made on; MirrorStep subtracts the child offsets from them.
  KvPlayCMapDepGC_GetClipOrigin(gc, &pos.clip_x, &pos.clip_y, err);
  KvPlayCMapDepGC_GetTsOrigin(gc, &pos.ts_x, &pos.ts_y, err);
  MirrorStep(window, copy, items, count, box, pos, move, apply, err);
  // The copy belongs to this call and is released once the whole descent is done.
  KvPlayCMapDepGC_XFreeGC(copy, err);
}

// Item coordinates are 16-bit on the wire and wrap there.
short Shift16(short v, int by) { return short(uint16_t(uint16_t(v) - uint16_t(by))); }

// With CoordModePrevious only the first point is absolute.
auto MovePoints(int mode) {
  // The returned function keeps its own copy of mode, so it stays valid after MovePoints has
  // returned.
  return [mode](XPoint& p, int i, int ox, int oy) {
    // Later points are offsets from the one before, so moving the first point moves the whole
    // figure. With ox 12, the points x 20 and +5 become 8 and +5: the second lands on 13, which is
    // 25 - 12. Shifting the offset too would move it twice.
    if (mode == CoordModePrevious && i > 0) return;
    // The result may be negative when the item starts left of the child: x 10 with ox 12 becomes
    // -2. The part inside the child is still drawn at the right place.
    p.x = Shift16(p.x, ox);
    p.y = Shift16(p.y, oy);
  };
}
// Serves rectangles and arcs. Only the corner depends on the coordinate system; sizes and arc
// angles stay as they are.
const auto kMoveXY = [](auto& item, int, int ox, int oy) {
  item.x = Shift16(item.x, ox);
  item.y = Shift16(item.y, oy);
};
// Both ends of a segment are absolute, so both are moved; moving one alone would change its slope
// and length.
const auto kMoveSegment = [](XSegment& s, int, int ox, int oy) {
  s.x1 = Shift16(s.x1, ox);
  s.y1 = Shift16(s.y1, oy);
  s.x2 = Shift16(s.x2, ox);
  s.y2 = Shift16(s.y2, oy);
};
// Unlike the item movers, this one subtracts in int and has no 16-bit wrap.
const auto kMovePosition = [](Position& p, int, int ox, int oy) {
  p.x -= ox;
  p.y -= oy;
};

// Grows a box around the points added to it. The sides are stored in the order left, right, top,
// bottom, which the braced BBox values in this file also follow.
struct BoxBuilder {
  // An inverted box, so the first point sets all four sides: after Add(3, 7) it is 3..3 by 7..7.
  // With no points it stays inverted, which is why the mirroring entries return early for an empty
  // list.
  BBox box = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  void Add(int x, int y) {
    // The tests are independent, with no else between left and right, since the first point has to
    // set both.
    if (x < box.left) box.left = x;
    if (x > box.right) box.right = x;
    if (y < box.top) box.top = y;
    if (y > box.bottom) box.bottom = y;
  }
};

// The mode must be the one the request is drawn with, or offsets would be taken for positions and
// the box would miss children.
BBox PointsBox(const XPoint* points, int count, int mode) {
  BoxBuilder b;
  int x = 0, y = 0;
  for (int i = 0; i < count; ++i) {
    if (mode == CoordModePrevious && i > 0) {
      // Adds up the offsets to get absolute positions. The x values 10, +5, -20 give the positions
      // 10, 15 and -5, so the box runs from -5 to 15.
      x += points[i].x;
      y += points[i].y;
    } else {
      x = points[i].x;
      y = points[i].y;
    }
    b.Add(x, y);
  }
  return b.box;
}

// Both ends go in separately, so a segment may run in either direction. All segments share one
// box: a child lying between two distant segments gets the drawing too.
BBox SegmentsBox(const XSegment* segments, int count) {
  BoxBuilder b;
  for (int i = 0; i < count; ++i) {
    b.Add(segments[i].x1, segments[i].y1);
    b.Add(segments[i].x2, segments[i].y2);
  }
  return b.box;
}

// Rectangles and arcs: each item's rectangle x .. x + width, y .. y + height.
template <class Item>
BBox ItemsBox(const Item* items, int count) {
  // For an arc this is the rectangle of the full ellipse, whatever part of it the angles select,
  // so the box can be larger than the ink but not smaller.
  BoxBuilder b;
  for (int i = 0; i < count; ++i) {
    b.Add(items[i].x, items[i].y);
    // The sum is made in int, so it does not wrap at 16 bits: x 32000 with width 1000 gives 33000.
    b.Add(items[i].x + items[i].width, items[i].y + items[i].height);
  }
  return b.box;
}

// The sizes are cast before the addition. Otherwise a negative x would be converted to unsigned
// and the sum would not be accepted in the braces.
BBox RectBox(int x, int y, unsigned width, unsigned height) {
  return BBox{x, x + int(width), y, y + int(height)};
}

// The ink box of a text with the font structure recorded for the GC's font; without
// one the whole coordinate range.
BBox TextBox(uint32_t gc_l3id, int x, int y, const void* text, int length, bool wide,
             KvError* err) {
  // The font is looked up by the id of the GC, which is why the text entries take gc_l3id besides
  // the GC record.
  const uint32_t font = KvPlayGC_GetFont(gc_l3id, err);
  const uint32_t font_struct = font ? KvPlayXID_GetFontStruct(font, err) : 0;
  XFontStruct* fs = font_struct ? KvPlayXFontStruct_GetXFontStruct(font_struct, err) : nullptr;
  // The box is made wide on purpose: too large a box only costs extra drawing into children, while
  // one that is too small would lose text there.
  if (!fs) return BBox{-30000, 30000, -30000, 30000};
  // Xlib requires these outputs, but the box needs only overall, which measures this text and not
  // the whole font.
  int direction, ascent, descent;
  XCharStruct overall = {};
  if (wide)
    XTextExtents16(fs, static_cast<const XChar2b*>(text), length, &direction, &ascent, &descent,
                   &overall);
  else
    XTextExtents(fs, static_cast<const char*>(text), length, &direction, &ascent, &descent,
                 &overall);
  // Bearings count from the text origin and ascent goes upwards, hence the subtraction. With x
  // 100, lbearing -2 and rbearing 40 the box is 98..140; with y 50, ascent 12 and descent 3 it is
  // 38..53.
  return BBox{x + overall.lbearing, x + overall.rbearing, y - overall.ascent, y + overall.descent};
}

// The common wrapper: the pixmap operation on a pixmap; on a window the expose pixmap
// and the inferiors' first, then the window itself, then the cursor redraw.
template <class PixmapOp, class WindowOp, class InferiorsOp>
void Draw(uint32_t drawable, GCRec* gc, KvError* err, const PixmapOp& on_pixmap,
          const WindowOp& on_window, const InferiorsOp& on_inferiors) {
  // The wrappers pass on the result of their GC lookup unchecked; this test keeps their lambdas
  // from running with a null GC.
  if (!gc) return;
  const KvPlayXID_Type type = KvPlayXID_GetXIDType(drawable, err);
  if (type == KvPlayXID_Type_Pixmap) {
    // A recorded pixmap has no inferiors and no cursor over it, so the single operation is all.
    on_pixmap(KvPlayXID_GetCMapDepPixmap(drawable, err));
    return;
  }
  // Relies on the order of the type enum: values up to RootWindow are treated as windows, with
  // Pixmap already handled above. Any later type is ignored without an error.
  if (type > KvPlayXID_Type_RootWindow) return;
  const Window xwindow = KvPlayXID_GetXID(drawable, err);
  const uint32_t colormap = KvPlayXID_GetColormapOfWindow(drawable, err);
  // An XOR-like function combines with the pixels already on the screen, so a cursor the player
  // has drawn there would become part of the result. It has to be off before the window is drawn.
  if (KvPlayCMapDepGC_HasXorLikeFunction(gc, err)) KvPlayCtrl_HideCursor(err);
  if (KvPlayConfig.doExpose) {
    // The expose pixmap uses the window's own coordinates, so the pixmap operation serves it
    // unchanged.
    if (PixmapRec* expose = KvPlayXID_GetExposePixmap(drawable, err)) on_pixmap(expose);
    // On the screen the server itself draws through the children when the GC includes inferiors.
    // Their expose pixmaps are separate pixmaps, so they need the same drawing made here. This
    // happens even if the window has no expose pixmap of its own.
    if (KvPlayCMapDepGC_HasIncludeInferiors(gc, err)) on_inferiors(xwindow);
  }
  // Only the drawing on the screen is left out for a window that waits for its repaint; the expose
  // pixmaps already have it from the steps above. The Xlib GC is fetched only when it is used.
  if (!KvPlayXID_WindowWaitsForRepaint(drawable, gc, err))
    on_window(xwindow, KvPlayCMapDepGC_GetXlibGC(xwindow, gc, colormap, err));
  // Also reached when the window drawing was left out, so a cursor hidden above still gets its
  // redraw scheduled.
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

// The entries whose drawing sits at one position: a text origin or a copy destination.
template <class Apply>
void MirrorAt(uint32_t window, Window xwindow, GCRec* gc, int x, int y, BBox box,
              const Apply& apply, KvError* err) {
  // The position becomes a list of one item and goes through the same steps as the real lists. The
  // local is enough, since the descent finishes before this function returns.
  const Position at = {x, y};
  MirrorIntoInferiors(
      window, xwindow, gc, &at, 1, box, kMovePosition,
      [&apply](PixmapRec* p, GCRec* g, Position* moved, int) { apply(p, g, moved->x, moved->y); },
      err);
}

// The entries of point lists (lines, points, polygons).
template <class Apply>
void MirrorPoints(uint32_t window, Window xwindow, GCRec* gc, XPoint* points, int count, int mode,
                  const Apply& apply, KvError* err) {
  // Return before PointsBox, which has no meaningful box for an empty list.
  if (count <= 0) return;
  MirrorIntoInferiors(window, xwindow, gc, points, count, PointsBox(points, count, mode),
                      MovePoints(mode), apply, err);
}

}  // namespace

// ---- mirroring entries ----

void KvPlayXID_InferiorsExposePixmaps_DrawPoints(Display*, uint32_t window, Window xwindow,
                                                 GCRec* gc, XPoint* points, int count, int mode,
                                                 KvError* err) {
  // The moved points are still in the original mode, because MovePoints leaves offsets alone, so
  // they are drawn with the same mode.
  MirrorPoints(
      window, xwindow, gc, points, count, mode,
      [mode, err](PixmapRec* p, GCRec* g, XPoint* items, int n) {
        KvPlayCMapDepPixmap_XDrawPoints(p, g, items, n, mode, err);
      },
      err);
}

// The box covers the whole polyline, so a child that a line merely crosses is found even when no
// point lies inside it.
void KvPlayXID_InferiorsExposePixmaps_DrawLines(Display*, uint32_t window, Window xwindow,
                                                GCRec* gc, XPoint* points, int count, int mode,
                                                KvError* err) {
  MirrorPoints(
      window, xwindow, gc, points, count, mode,
      [mode, err](PixmapRec* p, GCRec* g, XPoint* items, int n) {
        KvPlayCMapDepPixmap_XDrawLines(p, g, items, n, mode, err);
      },
      err);
}

// The box of the corners also encloses the filled area. The shape hint stays true for the
// children, since moving a polygon does not change its form.
void KvPlayXID_InferiorsExposePixmaps_FillPolygon(Display*, uint32_t window, Window xwindow,
                                                  GCRec* gc, XPoint* points, int count, int shape,
                                                  int mode, KvError* err) {
  MirrorPoints(
      window, xwindow, gc, points, count, mode,
      [shape, mode, err](PixmapRec* p, GCRec* g, XPoint* items, int n) {
        KvPlayCMapDepPixmap_XFillPolygon(p, g, items, n, shape, mode, err);
      },
      err);
}

// Segments have no coordinate mode: each one stands alone, and all are passed to each child that
// the common box meets.
void KvPlayXID_InferiorsExposePixmaps_DrawSegments(Display*, uint32_t window, Window xwindow,
                                                   GCRec* gc, XSegment* segments, int count,
                                                   KvError* err) {
  if (count <= 0) return;
  MirrorIntoInferiors(
      window, xwindow, gc, segments, count, SegmentsBox(segments, count), kMoveSegment,
      [err](PixmapRec* p, GCRec* g, XSegment* items, int n) {
        KvPlayCMapDepPixmap_XDrawSegments(p, g, items, n, err);
      },
      err);
}

// An outline paints the column x + width and the row y + height, so the box of ItemsBox, which
// includes both, fits it exactly before the widening.
void KvPlayXID_InferiorsExposePixmaps_DrawRectangles(Display*, uint32_t window, Window xwindow,
                                                     GCRec* gc, XRectangle* rectangles, int count,
                                                     KvError* err) {
  if (count <= 0) return;
  MirrorIntoInferiors(
      window, xwindow, gc, rectangles, count, ItemsBox(rectangles, count), kMoveXY,
      [err](PixmapRec* p, GCRec* g, XRectangle* items, int n) {
        KvPlayCMapDepPixmap_XDrawRectangles(p, g, items, n, err);
      },
      err);
}

// A fill stops one pixel before x + width and y + height, so the shared box is one pixel larger
// than needed here.
void KvPlayXID_InferiorsExposePixmaps_FillRectangles(Display*, uint32_t window, Window xwindow,
                                                     GCRec* gc, XRectangle* rectangles, int count,
                                                     KvError* err) {
  if (count <= 0) return;
  MirrorIntoInferiors(
      window, xwindow, gc, rectangles, count, ItemsBox(rectangles, count), kMoveXY,
      [err](PixmapRec* p, GCRec* g, XRectangle* items, int n) {
        KvPlayCMapDepPixmap_XFillRectangles(p, g, items, n, err);
      },
      err);
}

// The angles are relative to the arc's own rectangle, so they pass through unchanged while the
// corner moves.
void KvPlayXID_InferiorsExposePixmaps_DrawArcs(Display*, uint32_t window, Window xwindow, GCRec* gc,
                                               XArc* arcs, int count, KvError* err) {
  if (count <= 0) return;
  MirrorIntoInferiors(
      window, xwindow, gc, arcs, count, ItemsBox(arcs, count), kMoveXY,
      [err](PixmapRec* p, GCRec* g, XArc* items, int n) {
        KvPlayCMapDepPixmap_XDrawArcs(p, g, items, n, err);
      },
      err);
}

void KvPlayXID_InferiorsExposePixmaps_FillArcs(Display*, uint32_t window, Window xwindow, GCRec* gc,
                                               XArc* arcs, int count, KvError* err) {
  if (count <= 0) return;
  MirrorIntoInferiors(
      window, xwindow, gc, arcs, count, ItemsBox(arcs, count), kMoveXY,
      [err](PixmapRec* p, GCRec* g, XArc* items, int n) {
        KvPlayCMapDepPixmap_XFillArcs(p, g, items, n, err);
      },
      err);
}

// The rectangle travels as a position, with its size captured by the lambda. Its coordinates
// therefore stay in int on the way down, unlike those of the rectangle lists.
void KvPlayXID_InferiorsExposePixmaps_FillRectangle(Display*, uint32_t window, Window xwindow,
                                                    GCRec* gc, int x, int y, unsigned width,
                                                    unsigned height, KvError* err) {
  MirrorAt(
      window, xwindow, gc, x, y, RectBox(x, y, width, height),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XFillRectangle(p, g, mx, my, width, height, err);
      },
      err);
}

// Only the text origin moves. The characters are captured as a pointer and read during this call,
// so the caller's buffer must live until it returns.
void KvPlayXID_InferiorsExposePixmaps_DrawString(Display*, uint32_t window, Window xwindow,
                                                 GCRec* gc, uint32_t gc_l3id, int x, int y,
                                                 const char* text, int length, KvError* err) {
  MirrorAt(
      window, xwindow, gc, x, y, TextBox(gc_l3id, x, y, text, length, false, err),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XDrawString(p, g, mx, my, text, length, err);
      },
      err);
}

// The length counts two-byte characters, not bytes. The true passed to TextBox must go with
// XChar2b text, as it decides which type the untyped pointer is cast to.
void KvPlayXID_InferiorsExposePixmaps_DrawString16(Display*, uint32_t window, Window xwindow,
                                                   GCRec* gc, uint32_t gc_l3id, int x, int y,
                                                   const XChar2b* text, int length, KvError* err) {
  MirrorAt(
      window, xwindow, gc, x, y, TextBox(gc_l3id, x, y, text, length, true, err),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XDrawString16(p, g, mx, my, text, length, err);
      },
      err);
}

void KvPlayXID_InferiorsExposePixmaps_DrawImageString(Display*, uint32_t window, Window xwindow,
                                                      GCRec* gc, uint32_t gc_l3id, int x, int y,
                                                      const char* text, int length, KvError* err) {
  MirrorAt(
      window, xwindow, gc, x, y, TextBox(gc_l3id, x, y, text, length, false, err),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XDrawImageString(p, g, mx, my, text, length, err);
      },
      err);
}

// As with the other text entries, the box is computed once in the coordinates of the window; the
// descent then moves it along with the origin.
void KvPlayXID_InferiorsExposePixmaps_DrawImageString16(Display*, uint32_t window, Window xwindow,
                                                        GCRec* gc, uint32_t gc_l3id, int x, int y,
                                                        const XChar2b* text, int length,
                                                        KvError* err) {
  MirrorAt(
      window, xwindow, gc, x, y, TextBox(gc_l3id, x, y, text, length, true, err),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XDrawImageString16(p, g, mx, my, text, length, err);
      },
      err);
}

// Only the destination moves. The source has its own coordinates, so src_x and src_y stay: a copy
// to (100, 50) goes to (88, 30) in a child at (12, 20) and reads the same source pixels.
void KvPlayXID_InferiorsExposePixmaps_CopyArea(Display*, unsigned long source, uint32_t window,
                                               Window xwindow, GCRec* gc, int src_x, int src_y,
                                               unsigned width, unsigned height, int dst_x,
                                               int dst_y, KvError* err) {
  MirrorAt(
      window, xwindow, gc, dst_x, dst_y, RectBox(dst_x, dst_y, width, height),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XCopyAreaFromXlibDrawable(source, p, g, src_x, src_y, width, height, mx,
                                                      my);
      },
      err);
}

// Takes the source as a pixmap record instead of an X drawable; the destination is moved in the
// same way as in CopyArea.
void KvPlayXID_InferiorsExposePixmaps_CopyAreaFromPixmap(Display*, PixmapRec* source,
                                                         uint32_t window, Window xwindow, GCRec* gc,
                                                         int src_x, int src_y, unsigned width,
                                                         unsigned height, int dst_x, int dst_y,
                                                         KvError* err) {
  MirrorAt(
      window, xwindow, gc, dst_x, dst_y, RectBox(dst_x, dst_y, width, height),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XCopyAreaFromPixmap(source, p, g, src_x, src_y, width, height, mx, my,
                                                err);
      },
      err);
}

// The plane selects one bit of the source, and X paints it with the foreground and background of
// the GC. Those colours come from the GC copy, in which the descent changes only the origins.
void KvPlayXID_InferiorsExposePixmaps_CopyPlane(Display*, unsigned long source, uint32_t window,
                                                Window xwindow, GCRec* gc, int src_x, int src_y,
                                                unsigned width, unsigned height, int dst_x,
                                                int dst_y, unsigned long plane, KvError* err) {
  MirrorAt(
      window, xwindow, gc, dst_x, dst_y, RectBox(dst_x, dst_y, width, height),
      [=](PixmapRec* p, GCRec* g, int mx, int my) {
        KvPlayCMapDepPixmap_XCopyPlaneFromXlibDrawable(source, p, g, src_x, src_y, width, height,
                                                       mx, my, plane);
      },
      err);
}

// ---- wrappers ----

void KvPlayXID_XDrawPoints(uint32_t drawable, uint32_t gc_l3id, XPoint* points, int count, int mode,
                           KvError* err) {
  // Looked up once and shared by the three operations, so the pixmaps, the window and the
  // inferiors are drawn with the same GC record.
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawPoints(p, gc, points, count, mode, err); },
      [&](Window w, GC g) { XDrawPoints(KvPlayDisplay, w, g, points, count, mode); },
      [&](Window w) {
        // The descent starts from the replayed window's id. The X window is passed along for
        // creating the private GC copy.
        KvPlayXID_InferiorsExposePixmaps_DrawPoints(KvPlayDisplay, drawable, w, gc, points, count,
                                                    mode, err);
      });
}

void KvPlayXID_XDrawLines(uint32_t drawable, uint32_t gc_l3id, XPoint* points, int count, int mode,
                          KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawLines(p, gc, points, count, mode, err); },
      [&](Window w, GC g) { XDrawLines(KvPlayDisplay, w, g, points, count, mode); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_DrawLines(KvPlayDisplay, drawable, w, gc, points, count,
                                                   mode, err);
      });
}

void KvPlayXID_XDrawSegments(uint32_t drawable, uint32_t gc_l3id, XSegment* segments, int count,
                             KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawSegments(p, gc, segments, count, err); },
      [&](Window w, GC g) { XDrawSegments(KvPlayDisplay, w, g, segments, count); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_DrawSegments(KvPlayDisplay, drawable, w, gc, segments,
                                                      count, err);
      });
}

void KvPlayXID_XDrawRectangles(uint32_t drawable, uint32_t gc_l3id, XRectangle* rectangles,
                               int count, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawRectangles(p, gc, rectangles, count, err); },
      [&](Window w, GC g) { XDrawRectangles(KvPlayDisplay, w, g, rectangles, count); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_DrawRectangles(KvPlayDisplay, drawable, w, gc, rectangles,
                                                        count, err);
      });
}

void KvPlayXID_XDrawArcs(uint32_t drawable, uint32_t gc_l3id, XArc* arcs, int count, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawArcs(p, gc, arcs, count, err); },
      [&](Window w, GC g) { XDrawArcs(KvPlayDisplay, w, g, arcs, count); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_DrawArcs(KvPlayDisplay, drawable, w, gc, arcs, count, err);
      });
}

// Shape and mode go unchanged to all three operations; a different mode in one of them would give
// the expose pixmap another figure than the screen.
void KvPlayXID_XFillPolygon(uint32_t drawable, uint32_t gc_l3id, XPoint* points, int count,
                            int shape, int mode, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) {
        KvPlayCMapDepPixmap_XFillPolygon(p, gc, points, count, shape, mode, err);
      },
      [&](Window w, GC g) { XFillPolygon(KvPlayDisplay, w, g, points, count, shape, mode); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_FillPolygon(KvPlayDisplay, drawable, w, gc, points, count,
                                                     shape, mode, err);
      });
}

void KvPlayXID_XFillRectangles(uint32_t drawable, uint32_t gc_l3id, XRectangle* rectangles,
                               int count, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XFillRectangles(p, gc, rectangles, count, err); },
      [&](Window w, GC g) { XFillRectangles(KvPlayDisplay, w, g, rectangles, count); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_FillRectangles(KvPlayDisplay, drawable, w, gc, rectangles,
                                                        count, err);
      });
}

void KvPlayXID_XFillArcs(uint32_t drawable, uint32_t gc_l3id, XArc* arcs, int count, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XFillArcs(p, gc, arcs, count, err); },
      [&](Window w, GC g) { XFillArcs(KvPlayDisplay, w, g, arcs, count); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_FillArcs(KvPlayDisplay, drawable, w, gc, arcs, count, err);
      });
}

// Takes the GC record itself, so there is no lookup by id here. A null record draws nothing, as
// Draw returns first.
void KvPlayXID_XFillRectangle(uint32_t drawable, GCRec* gc, int x, int y, unsigned width,
                              unsigned height, KvError* err) {
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XFillRectangle(p, gc, x, y, width, height, err); },
      [&](Window w, GC g) { XFillRectangle(KvPlayDisplay, w, g, x, y, width, height); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_FillRectangle(KvPlayDisplay, drawable, w, gc, x, y, width,
                                                       height, err);
      });
}

void KvPlayXID_XDrawString_Internal(uint32_t drawable, uint32_t gc_l3id, int x, int y,
                                    const char* text, int length, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawString(p, gc, x, y, text, length, err); },
      [&](Window w, GC g) { XDrawString(KvPlayDisplay, w, g, x, y, text, length); },
      [&](Window w) {
        // Both the record and the id of the GC are handed on: the record draws, the id leads to
        // the font that measures the text.
        KvPlayXID_InferiorsExposePixmaps_DrawString(KvPlayDisplay, drawable, w, gc, gc_l3id, x, y,
                                                    text, length, err);
      });
}

void KvPlayXID_XDrawString16_Internal(uint32_t drawable, uint32_t gc_l3id, int x, int y,
                                      const XChar2b* text, int length, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawString16(p, gc, x, y, text, length, err); },
      [&](Window w, GC g) { XDrawString16(KvPlayDisplay, w, g, x, y, text, length); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_DrawString16(KvPlayDisplay, drawable, w, gc, gc_l3id, x, y,
                                                      text, length, err);
      });
}

void KvPlayXID_XDrawImageString_Internal(uint32_t drawable, uint32_t gc_l3id, int x, int y,
                                         const char* text, int length, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawImageString(p, gc, x, y, text, length, err); },
      [&](Window w, GC g) { XDrawImageString(KvPlayDisplay, w, g, x, y, text, length); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_DrawImageString(KvPlayDisplay, drawable, w, gc, gc_l3id, x,
                                                         y, text, length, err);
      });
}

// The same text and origin go to the pixmap, the inferiors and the window; length again counts
// XChar2b characters.
void KvPlayXID_XDrawImageString16_Internal(uint32_t drawable, uint32_t gc_l3id, int x, int y,
                                           const XChar2b* text, int length, KvError* err) {
  GCRec* gc = KvPlayGC_GetGC(gc_l3id, err);
  Draw(
      drawable, gc, err,
      [&](PixmapRec* p) { KvPlayCMapDepPixmap_XDrawImageString16(p, gc, x, y, text, length, err); },
      [&](Window w, GC g) { XDrawImageString16(KvPlayDisplay, w, g, x, y, text, length); },
      [&](Window w) {
        KvPlayXID_InferiorsExposePixmaps_DrawImageString16(KvPlayDisplay, drawable, w, gc, gc_l3id,
                                                           x, y, text, length, err);
      });
}

}  // namespace kestrel
