// The frames that create, change and free X resources: GCs, windows, pixmaps,
// colormaps, fonts and visuals, each replayed through the X-object layer so that its
// tables, expose pixmaps and colormap variants stay right.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <stdlib.h>

#include <vector>

#include "Play/engine/KSPlayPlaybackSession.h"
#include "Play/engine/KvPlayFrames.h"
#include "Play/xobjects/KSPlayCursorManager.h"
#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayStoreColors.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "Play/xobjects/KvPlayXID.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesWindow.h"

// Recorded visual descriptions into Xlib's, member by member as the mask selects.
void KvPlayToXlib_XVisualInfo(const KvL3_XVisualInfo* recorded, unsigned long mask, XVisualInfo* out,
                              KvError*) {
  // Members outside the mask keep what the caller put there. Both callers pass a zeroed struct and
  // hand on the same mask, so an unselected member is not mistaken for a recorded one.
  if (mask & VisualScreenMask) out->screen = recorded->screen;
  if (mask & VisualDepthMask) out->depth = recorded->depth;
  if (mask & VisualClassMask) out->c_class = recorded->c_class;
  if (mask & VisualRedMaskMask) out->red_mask = recorded->red_mask;
  if (mask & VisualGreenMaskMask) out->green_mask = recorded->green_mask;
  if (mask & VisualBlueMaskMask) out->blue_mask = recorded->blue_mask;
  if (mask & VisualColormapSizeMask) out->colormap_size = recorded->colormap_size;
  if (mask & VisualBitsPerRGBMask) out->bits_per_rgb = recorded->bits_per_rgb;
}

// Recorded GC values into Xlib's; tile, stipple, font and clip mask are recording ids.
void KvPlayToXlib_XGCValues(const KvL3_XGCValues* r, unsigned long mask, XGCValues* v, KvError* err) {
  using kestrel::KvPlayXID_GetXID;
  // Plain numbers are copied as they are; the four resource members further down go through
  // KvPlayXID_GetXID. Those ids should have been checked before with
  // KvPlayGC_VerifyAreValid_KvL3_XGCValues, as the GC functions below do.
  if (mask & GCFunction) v->function = r->function;
  if (mask & GCPlaneMask) v->plane_mask = r->plane_mask;
  if (mask & GCForeground) v->foreground = r->foreground;
  if (mask & GCBackground) v->background = r->background;
  if (mask & GCLineWidth) v->line_width = r->line_width;
  if (mask & GCLineStyle) v->line_style = r->line_style;
  if (mask & GCCapStyle) v->cap_style = r->cap_style;
  if (mask & GCJoinStyle) v->join_style = r->join_style;
  if (mask & GCFillStyle) v->fill_style = r->fill_style;
  if (mask & GCFillRule) v->fill_rule = r->fill_rule;
  if (mask & GCArcMode) v->arc_mode = r->arc_mode;
  if (mask & GCTile) v->tile = KvPlayXID_GetXID(r->tile, err);
  if (mask & GCStipple) v->stipple = KvPlayXID_GetXID(r->stipple, err);
  if (mask & GCTileStipXOrigin) v->ts_x_origin = r->ts_x_origin;
  if (mask & GCTileStipYOrigin) v->ts_y_origin = r->ts_y_origin;
  if (mask & GCFont) v->font = KvPlayXID_GetXID(r->font, err);
  if (mask & GCSubwindowMode) v->subwindow_mode = r->subwindow_mode;
  if (mask & GCGraphicsExposures) v->graphics_exposures = r->graphics_exposures;
  if (mask & GCClipXOrigin) v->clip_x_origin = r->clip_x_origin;
  if (mask & GCClipYOrigin) v->clip_y_origin = r->clip_y_origin;
  if (mask & GCClipMask) v->clip_mask = KvPlayXID_GetXID(r->clip_mask, err);
  if (mask & GCDashOffset) v->dash_offset = r->dash_offset;
  if (mask & GCDashList) v->dashes = r->dashes;
}

namespace kestrel {
namespace {

using F = KvPlayFrame;

// XGCValues has room for just one live pixmap id, so the tile's colormap-dependent record is
// passed beside it. Without GCTile in the mask r.tile means nothing and must not be looked up;
// null then says that the tile does not change.
KvPlayCMapDepPixmap_Rec_struct* TileOf(unsigned long mask, const KvL3_XGCValues& r, KvError* err) {
  return (mask & GCTile) ? KvPlayXID_GetCMapDepPixmap(r.tile, err) : nullptr;
}

// ---- GCs ----

void CreateGC(F& f, KvError* err) {
  uint32_t gc, drawable;
  unsigned long mask;
  // Zeroed because the reader is given a mask, and members outside it should not hold stray
  // values.
  KvL3_XGCValues r = {};
  if (KvL3ReadCreateGC(f.input, &gc, &drawable, &mask, &r, err)) KvPlayReplay_CreateGC(gc, drawable, mask, r, err);
}

}  // namespace

// Outside the unnamed namespace because the in-memory frames call it too. Both ways in therefore
// get the same checks, and the handlers need none of their own. The same holds for the other
// KvPlayReplay functions.
void KvPlayReplay_CreateGC(uint32_t gc, uint32_t drawable, unsigned long mask, const KvL3_XGCValues& r,
                           KvError* err) {
  // The id must still be free, the drawable known, and the ids among the values valid, all before
  // anything is made on the display. A refused frame leaves the GC id free, and later frames that
  // name it fail their own check.
  if (!KvPlayGC_VerifyIsFreeL3ID(gc, err) || !KvPlayXID_VerifyIsDrawable(drawable, err) ||
      !KvPlayGC_VerifyAreValid_KvL3_XGCValues(mask, &r, err))
    return;
  XGCValues v = {};
  KvPlayToXlib_XGCValues(&r, mask, &v, err);
  // The GC is made for the screen and depth of its drawable, because X allows a GC to be used just
  // with drawables of the same root and depth.
  KvPlayCMapDepGC_Rec_struct* record = KvPlayCMapDepGC_XCreateGC(
      KvPlayXID_GetXIDNoRootWindow(drawable, err), KvPlayXID_GetScreenNumOfDrawable(drawable, err),
      KvPlayXID_GetDepthOfDrawable(drawable, err), mask, &v, TileOf(mask, r, err), err);
  KvPlayGC_SetGC(gc, record, err);
  // The table gets the values in both forms: r with recording ids and v with the live ones. A
  // maintainer who adds a way to change a GC has to update both, as ChangeGC, SetDashes and
  // SetClipMask do.
  KvPlayGC_SetValues(gc, mask, &r, &v, err);
}

// The live GC goes first, while the table can still give its record; once KvPlayGC_FreeGC has
// released the entry, the lookup would have nothing to find.
void KvPlayReplay_FreeGC(uint32_t gc, KvError* err) {
  if (!KvPlayGC_VerifyIsGC(gc, err)) return;
  KvPlayCMapDepGC_XFreeGC(KvPlayGC_GetGC(gc, err), err);
  KvPlayGC_FreeGC(gc, err);
}

// The live GC and the stored values are changed with the same mask, so they stay in agreement and
// members outside the mask are touched in neither.
void KvPlayReplay_ChangeGC(uint32_t gc, unsigned long mask, const KvL3_XGCValues& r, KvError* err) {
  if (!KvPlayGC_VerifyIsGC(gc, err) || !KvPlayGC_VerifyAreValid_KvL3_XGCValues(mask, &r, err)) return;
  XGCValues v = {};
  KvPlayToXlib_XGCValues(&r, mask, &v, err);
  KvPlayCMapDepGC_XChangeGC(KvPlayGC_GetGC(gc, err), mask, &v, TileOf(mask, r, err), err);
  KvPlayGC_SetValues(gc, mask, &r, &v, err);
}

// Copies twice with one mask: once between the live GCs and once between the values stored for
// them. Leaving out the second would let the table describe the destination as it was before.
void KvPlayReplay_CopyGC(uint32_t source, unsigned long mask, uint32_t destination, KvError* err) {
  if (!KvPlayGC_VerifyIsGC(source, err) || !KvPlayGC_VerifyIsGC(destination, err)) return;
  KvPlayCMapDepGC_XCopyGC(KvPlayGC_GetGC(source, err), mask, KvPlayGC_GetGC(destination, err), err);
  KvPlayGC_CopyValues(source, destination, mask, err);
}

namespace {

void FreeGC(F& f, KvError* err) {
  uint32_t gc;
  if (KvL3ReadFreeGC(f.input, &gc, err)) KvPlayReplay_FreeGC(gc, err);
}

void ChangeGC(F& f, KvError* err) {
  uint32_t gc;
  unsigned long mask;
  KvL3_XGCValues r = {};
  if (KvL3ReadChangeGC(f.input, &gc, &mask, &r, err)) KvPlayReplay_ChangeGC(gc, mask, r, err);
}

void CopyGC(F& f, KvError* err) {
  uint32_t source, destination;
  unsigned long mask;
  if (KvL3ReadCopyGC(f.input, &source, &mask, &destination, err))
    KvPlayReplay_CopyGC(source, mask, destination, err);
}

// The reader allocates the dash list. The holder is set up before the result is tested, so a list
// left by a failed read is freed too, as on the other ways out.
void SetDashes(F& f, KvError* err) {
  uint32_t gc;
  int32_t offset, n;
  char* list = nullptr;
  int ok = KvL3ReadSetDashes(f.input, &gc, &offset, &list, &n, err);
  KvPlayFreeOnExit hold{list};
  if (!ok || !KvPlayGC_VerifyIsGC(gc, err)) return;
  KvPlayCMapDepGC_XSetDashes(KvPlayGC_GetGC(gc, err), offset, list, n, err);
  // Just the offset is stored with the GC's values. The dashes member of XGCValues is a single
  // char and cannot hold a list, so the list itself goes no further than the call above.
  KvL3_XGCValues r = {};
  r.dash_offset = offset;
  XGCValues v = {};
  v.dash_offset = offset;
  KvPlayGC_SetValues(gc, GCDashOffset, &r, &v, err);
}

// Replayed as a ChangeGC with one bit in the mask. None is a valid pixmap here, since X takes it
// to mean that the GC does not clip by a mask. The tile argument is null because GCTile is not
// set.
void SetClipMask(F& f, KvError* err) {
  uint32_t gc, pixmap;
  if (!KvL3ReadSetClipMask(f.input, &gc, &pixmap, err)) return;
  if (!KvPlayGC_VerifyIsGC(gc, err) || !KvPlayXID_VerifyIsPixmapOrNone(pixmap, err)) return;
  XGCValues v = {};
  v.clip_mask = KvPlayXID_GetXID(pixmap, err);
  KvPlayCMapDepGC_XChangeGC(KvPlayGC_GetGC(gc, err), GCClipMask, &v, nullptr, err);
  KvL3_XGCValues r = {};
  r.clip_mask = pixmap;
  KvPlayGC_SetValues(gc, GCClipMask, &r, &v, err);
}

void SetClipRectangles(F& f, KvError* err) {
  uint32_t gc;
  int32_t x, y, count, ordering;
  XRectangle* rectangles = nullptr;
  int ok = KvL3ReadSetClipRectangles(f.input, &gc, &x, &y, &rectangles, &count, &ordering, err);
  KvPlayFreeOnExit hold{rectangles};
  if (!ok || !KvPlayGC_VerifyIsGC(gc, err)) return;
  KvPlayCMapDepGC_XSetClipRectangles(KvPlayGC_GetGC(gc, err), x, y, rectangles, count, ordering, err);
  // A rectangle list has no member in XGCValues; what can be stored of this request is the clip
  // origin, so the mask names those two members and no others.
  KvL3_XGCValues r = {};
  r.clip_x_origin = x;
  r.clip_y_origin = y;
  XGCValues v = {};
  v.clip_x_origin = x;
  v.clip_y_origin = y;
  KvPlayGC_SetValues(gc, GCClipXOrigin | GCClipYOrigin, &r, &v, err);
}

// ---- Windows ----

void CreateWindow(F& f, KvError* err) {
  // A window read from a recording has no thread waiting for it, hence the empty condition. The
  // in-memory screen window frame uses the same function with a real one.
  uint32_t id, type, parent, width, height, border, window_class, visual;
  int32_t screen, x, y, depth;
  unsigned long mask;
  KvL3_XSetWindowAttributes a = {};
  if (!KvL3ReadCreateWindow(f.input, &id, &type, &screen, &parent, &x, &y, &width, &height, &border,
                            &depth, &window_class, &visual, &mask, &a, err))
    return;
  KvPlayReplay_CreateWindow(id, type, screen, Ptr<KSCondition>(), parent, x, y, width, height, border, depth,
                            window_class, visual, mask, a, err);
}

void DestroyWindow(F& f, KvError* err) {
  uint32_t w;
  if (KvL3ReadDestroyWindow(f.input, &w, err)) KvPlayReplay_DestroyWindow(w, err);
}

}  // namespace

void KvPlayReplay_CreateWindow(uint32_t id, uint32_t type, int32_t screen, const Ptr<KSCondition>& condition,
                               uint32_t parent, int32_t x, int32_t y, uint32_t width, uint32_t height,
                               uint32_t border, int32_t depth, uint32_t window_class, uint32_t visual,
                               unsigned long mask, const KvL3_XSetWindowAttributes& a, KvError* err) {
  // The screen table has 256 entries; other numbers come only from damaged recordings.
  if (screen < 0 || screen > 255) return;
  // The recorder makes a screen window through its user interface on a real root window
  // it never describes, so the frame names no parent (0); the host makes ours likewise.
  if (!KvPlayXID_VerifyIsFreeL3ID(id, err) || (type != 1 && !KvPlayXID_VerifyIsWindow(parent, err)) ||
      !KvPlayVisual_VerifyIsVisual(visual, err) ||
      !KvPlayXID_VerifyAreValid_KvL3_XSetWindowAttributes(mask, &a, err))
    return;
  // The attributes go down in recorded form, with the ids in them untranslated, unlike GC values,
  // which are turned into Xlib's before the call. The check above has already covered the ids that
  // the mask selects.
  KvPlayXID_XCreateWindow(id, type, screen, condition, parent, x, y, width, height, border,
                          depth, window_class, visual, mask, &a, err);
}

void KvPlayReplay_DestroyWindow(uint32_t w, KvError* err) {
  if (!KvPlayXID_VerifyIsWindow(w, err)) return;
  // Screen and root windows stay: the host owns them.
  if (KvPlayXID_GetXIDType(w, err) != KvPlayXID_Type_Window) return;
  // On the server the subwindows die with their parent, so their table entries have to go as well.
  // The steps run from the bottom up: the live id is used while the entry exists, the children are
  // freed while they still hang below w, then w is taken out of its parent's list, and its own id
  // is freed last.
  XDestroyWindow(KvPlayDisplay, KvPlayXID_GetXID(w, err));
  KvPlayXID_FreeAllChildren(w, err);
  KvPlayXID_RemoveChildWindow(w, err);
  KvPlayXID_FreeXID(w, err);
}

namespace {

// No window is made: the recording's id is tied to the playback display's own root. The Frame
// suffix is needed because Xlib defines DefaultRootWindow as a function-like macro, which would be
// expanded in the definition of a handler of that name. RootWindow, DefaultColormap and
// DefaultVisual are such macros too.
void DefaultRootWindowFrame(F& f, KvError* err) {
  uint32_t id;
  if (!KvL3ReadDefaultRootWindow(f.input, &id, err) || !KvPlayXID_VerifyIsFreeL3ID(id, err)) return;
  KvPlayXID_SetXID(id, DefaultRootWindow(KvPlayDisplay), KvPlayXID_Type_RootWindow, err);
  KvPlayXID_SetScreenNumOfRootWindow(id, 0, err);
}

void RootWindowFrame(F& f, KvError* err) {
  uint32_t id;
  int32_t screen;
  if (!KvL3ReadRootWindow(f.input, &id, &screen, err)) return;
  // A negative number would index the display's screens below 0.
  if (screen < 0 || screen > 255) return;
  if (!KvPlayXID_VerifyIsFreeL3ID(id, err)) return;
  // The playback display may have fewer screens than the recorded one, so the number is wrapped.
  // Recorded screen 3 on a display with two screens gives 3 % 2 = 1, the second root.
  KvPlayXID_SetXID(id, RootWindow(KvPlayDisplay, screen % ScreenCount(KvPlayDisplay)),
                   KvPlayXID_Type_RootWindow, err);
  // The recorded number is stored, not the wrapped one, so that two recorded screens that share a
  // live root can still be told apart.
  KvPlayXID_SetScreenNumOfRootWindow(id, screen, err);
}

void MapWindow(F& f, KvError* err) {
  uint32_t w;
  if (!KvL3ReadMapWindow(f.input, &w, err) || !KvPlayXID_VerifyIsWindow(w, err)) return;
  // A screen window is mapped through the user interface, as the host owns it. The direct request
  // and the note in the table below are for ordinary windows.
  if (KvPlayXID_GetXIDType(w, err) == KvPlayXID_Type_ScreenWindow) {
    KvPlayUI_MapScreenWindow(KvPlayXID_GetScreenNumOfWindow(w, err), KvPlayDisplay, KvPlayXID_GetXID(w, err),
                             err);
    return;
  }
  KvPlayXID_IndicateMap(w, err);
  XMapWindow(KvPlayDisplay, KvPlayXID_GetXID(w, err));
}

void MapRaised(F& f, KvError* err) {
  uint32_t w;
  if (!KvL3ReadMapRaised(f.input, &w, err) || !KvPlayXID_VerifyIsWindow(w, err)) return;
  KvPlayXID_IndicateMap(w, err);
  XMapRaised(KvPlayDisplay, KvPlayXID_GetXID(w, err));
}

// The unmap is noted after the request, the other way round from MapWindow, which notes the map
// first.
void UnmapWindow(F& f, KvError* err) {
  uint32_t w;
  if (!KvL3ReadUnmapWindow(f.input, &w, err) || !KvPlayXID_VerifyIsWindow(w, err)) return;
  XUnmapWindow(KvPlayDisplay, KvPlayXID_GetXID(w, err));
  KvPlayXID_IndicateUnmap(w, err);
}

// The check looks at the attributes that the mask selects, among them ids that must be known.
// Translation to live ids is left to KvPlayXID_XChangeWindowAttributes, which is given the
// recorded struct.
void ChangeWindowAttributes(F& f, KvError* err) {
  uint32_t w;
  unsigned long mask;
  KvL3_XSetWindowAttributes a = {};
  if (!KvL3ReadChangeWindowAttributes(f.input, &w, &mask, &a, err)) return;
  if (!KvPlayXID_VerifyIsWindow(w, err) || !KvPlayXID_VerifyAreValid_KvL3_XSetWindowAttributes(mask, &a, err))
    return;
  KvPlayXID_XChangeWindowAttributes(w, mask, &a, err);
}

void ConfigureWindow(F& f, KvError* err) {
  uint32_t w;
  unsigned long mask = 0;
  KvL3_XWindowChanges c = {};
  if (!KvL3ReadConfigureWindow(f.input, &w, &mask, &c, err)) return;
  if (!KvPlayXID_VerifyIsWindow(w, err) || !KvPlayXID_VerifyAreValid_KvL3_XWindowChanges(mask, &c, err))
    return;
  // The sibling is the one member that names a window and needs its live id; the others are plain
  // numbers. Members outside the mask stay 0, and the same mask goes on with the struct so that
  // they are ignored.
  XWindowChanges x = {};
  if (mask & CWX) x.x = c.x;
  if (mask & CWY) x.y = c.y;
  if (mask & CWWidth) x.width = c.width;
  if (mask & CWHeight) x.height = c.height;
  if (mask & CWBorderWidth) x.border_width = c.border_width;
  if (mask & CWSibling) x.sibling = KvPlayXID_GetXID(c.sibling, err);
  if (mask & CWStackMode) x.stack_mode = c.stack_mode;
  KvPlayXID_ConfigureWindow(w, mask, &x, err);
}

// Turned into a configure request for width and height, so that a resize takes the same path
// through the window layer as a ConfigureWindow frame and has the same effects there.
void ResizeWindow(F& f, KvError* err) {
  uint32_t w, width, height;
  if (!KvL3ReadResizeWindow(f.input, &w, &width, &height, err) || !KvPlayXID_VerifyIsWindow(w, err)) return;
  XWindowChanges x = {};
  x.width = width;
  x.height = height;
  KvPlayXID_ConfigureWindow(w, CWWidth | CWHeight, &x, err);
}

// True when candidate is w itself or lies below it in the replayed tree.
bool IsSelfOrDescendant(uint32_t candidate, uint32_t w, KvError* err) {
  // Climbs from candidate through its parents until it meets w or reaches 0, the mark for no
  // parent. If 7 lies in 5 and 5 in 2, asking for 7 below 5 is true at the second step, while
  // asking for 7 below 9 runs 7, 5, 2, 0 and ends false. The walk ends because the tree has no
  // cycle, which KvPlayReplay_ReparentWindow keeps so by asking here first.
  for (uint32_t p = candidate; p != 0; p = KvPlayXID_GetParentWindow(p, err))
    if (p == w) return true;
  return false;
}

// Does no checking of its own; the ids are looked at in KvPlayReplay_ReparentWindow, which the
// in-memory frame calls as well.
void ReparentWindow(F& f, KvError* err) {
  uint32_t w, parent;
  int32_t x, y;
  if (KvL3ReadReparentWindow(f.input, &w, &parent, &x, &y, err)) KvPlayReplay_ReparentWindow(w, parent, x, y, err);
}

}  // namespace

void KvPlayReplay_ReparentWindow(uint32_t w, uint32_t parent, int32_t x, int32_t y, KvError* err) {
  if (!KvPlayXID_VerifyIsWindow(w, err) || !KvPlayXID_VerifyIsWindow(parent, err)) return;
  // The server refuses a new parent inside the window (BadMatch); mirroring it would
  // make the replayed tree a cycle that every later walk follows for ever.
  if (IsSelfOrDescendant(parent, w, err)) return;
  // A reparent also moves the window, so the window layer is told of it as a change of x and y.
  XWindowChanges c = {};
  c.x = x;
  c.y = y;
  // The order matters. The first notice comes while the window still hangs below its old parent,
  // the second when request and tables have moved it to the new one, so each sees the place it is
  // about. The window is taken out of the old parent's list before it enters the new one, so it is
  // not listed under both.
  KvPlayXID_IndicateBeforeConfigureWindow(w, CWX | CWY, &c, err);
  XReparentWindow(KvPlayDisplay, KvPlayXID_GetXID(w, err), KvPlayXID_GetXID(parent, err), x, y);
  KvPlayXID_RemoveChildWindow(w, err);
  KvPlayXID_InsertChildWindow(parent, w, err);
  KvPlayXID_IndicateAfterConfigureWindow(w, CWX | CWY, &c, err);
  // The move can change what is seen under the cursor, so the cursor is due to be drawn again.
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

namespace {

// For a screen window the colormap is changed through the user interface, for others directly on
// the display. Both branches then meet at the table update.
void SetWindowColormap(F& f, KvError* err) {
  uint32_t w, colormap;
  if (!KvL3ReadSetWindowColormap(f.input, &w, &colormap, err)) return;
  if (!KvPlayXID_VerifyIsWindow(w, err) || !KvPlayXID_VerifyIsColormap(colormap, err)) return;
  Window live = KvPlayXID_GetXID(w, err);
  Colormap cmap = KvPlayXID_GetXID(colormap, err);
  if (KvPlayXID_GetXIDType(w, err) == KvPlayXID_Type_ScreenWindow)
    KvPlayUI_ChangeScreenColormap(KvPlayXID_GetScreenNumOfWindow(w, err), live, cmap, err);
  else
    XSetWindowColormap(KvPlayDisplay, live, cmap);
  // Stores the new colormap for the window in both forms: r holds the recording id and x the live
  // one.
  KvL3_XSetWindowAttributes r = {};
  r.colormap = colormap;
  XSetWindowAttributes x = {};
  x.colormap = cmap;
  KvPlayXID_ChangeWindowAttributes(w, CWColormap, &r, &x, nullptr, nullptr, err);
}

// The live ids of recorded windows; false when one is not a window.
bool LiveWindows(const uint32_t* ids, int32_t count, std::vector<Window>& out, KvError* err) {
  // The vector gets one slot per id, and a count of 0 or less gives an empty vector and true. On
  // false it is filled just up to the bad id, so callers must drop it, as both do.
  out.resize(count > 0 ? count : 0);
  for (int32_t i = 0; i < count; ++i) {
    if (!KvPlayXID_IsValidL3WindowID(ids[i])) return false;
    out[i] = KvPlayXID_GetXID(ids[i], err);
  }
  return true;
}

// One unknown window in the list drops the whole frame; the list is not shortened to the ids that
// are known. The id array belongs to this function and is freed by the holder on each way out.
void SetWMColormapWindows(F& f, KvError* err) {
  uint32_t w;
  uint32_t* ids = nullptr;
  int32_t count = 0;
  int ok = KvL3ReadSetWMColormapWindows(f.input, &w, &ids, &count, err);
  KvPlayFreeOnExit hold{ids};
  if (!ok || !KvPlayXID_VerifyIsWindow(w, err)) return;
  std::vector<Window> windows;
  if (!LiveWindows(ids, count, windows, err)) return;
  XSetWMColormapWindows(KvPlayDisplay, KvPlayXID_GetXID(w, err), windows.data(), count);
}

void RestackWindows(F& f, KvError* err) {
  uint32_t* ids = nullptr;
  int32_t count = 0;
  int ok = KvL3ReadRestackWindows(f.input, &ids, &count, err);
  KvPlayFreeOnExit hold{ids};
  if (!ok) return;
  // This loop uses the Verify form, which is given err, and stops before anything is restacked.
  // LiveWindows then does the translation.
  for (int32_t i = 0; i < count; ++i)
    if (!KvPlayXID_VerifyIsWindow(ids[i], err)) return;
  std::vector<Window> windows;
  if (!LiveWindows(ids, count, windows, err)) return;
  XRestackWindows(KvPlayDisplay, windows.data(), count);
  // Restacked windows are siblings, so the parent of the first stands for the whole list. The new
  // order changes what is seen inside that parent, which is why it is marked as drawn to. An empty
  // list has no first window to ask, and a window without a known parent gives 0.
  if (count > 0) {
    uint32_t parent = KvPlayXID_GetParentWindow(ids[0], err);
    if (parent) KvPlayXID_IndicateDrawing(parent, err);
  }
}

void ShapeCombineRegion(F& f, KvError* err) {
  uint32_t w;
  int32_t kind, x, y, count, op;
  XRectangle* rectangles = nullptr;
  int ok = KvL3ReadShapeCombineRegion(f.input, &w, &kind, &x, &y, &rectangles, &count, &op, err);
  KvPlayFreeOnExit hold{rectangles};
  if (!ok || !KvPlayXID_VerifyIsWindow(w, err)) return;
  // The rectangles are joined into one region, so overlaps merge and their order has no effect.
  // Xlib allows the same region as source and target of the union. With a count of 0 the region
  // stays empty. It lives on the client side, so it can be destroyed once the request is made.
  Region region = XCreateRegion();
  for (int32_t i = 0; i < count; ++i) XUnionRectWithRegion(&rectangles[i], region, region);
  XShapeCombineRegion(KvPlayDisplay, KvPlayXID_GetXID(w, err), kind, x, y, region, op);
  XDestroyRegion(region);
}

// None is accepted as the pixmap: in the Shape extension, setting a mask of None gives the window
// back its default shape.
void ShapeCombineMask(F& f, KvError* err) {
  uint32_t w, pixmap;
  int32_t kind, x, y, op;
  if (!KvL3ReadShapeCombineMask(f.input, &w, &kind, &x, &y, &pixmap, &op, err)) return;
  if (!KvPlayXID_VerifyIsWindow(w, err) || !KvPlayXID_VerifyIsPixmapOrNone(pixmap, err)) return;
  XShapeCombineMask(KvPlayDisplay, KvPlayXID_GetXID(w, err), kind, x, y, KvPlayXID_GetXID(pixmap, err), op);
}

// ---- Pixmaps ----

void RegisterPixmap(uint32_t pixmap, uint32_t drawable, KvPlayCMapDepPixmap_Rec_struct* record,
                    uint32_t width, uint32_t height, KvError* err) {
  // The three ways to make a pixmap all end here, and a failed creation arrives as a null record.
  // The id then stays free, and later frames that name it fail their own check.
  if (!record) return;
  // SetXID comes first because it enters the id as a pixmap; the record is attached to that entry,
  // and the object lookups below need it to exist.
  KvPlayXID_SetXID(pixmap, KvPlayCMapDepPixmap_GetOrigXlibPixmap(record), KvPlayXID_Type_Pixmap, err);
  KvPlayXID_SetPixmapData(pixmap, record, err);
  Ptr<KvPlayXID_Object> d = KvPlayXID_GetXIDObject(drawable, err);
  Ptr<KvPlayXID_Object> p = KvPlayXID_GetXIDObject(pixmap, err);
  if (d && p) {
    Ptr<KvPlayXID_Drawable> pd = p->AsDrawableData();
    // The pixmap takes over the screen window of the drawable it was made for. A pixmap made from
    // another pixmap thereby gets the same one, passed on from the first. The size is stored as
    // recorded.
    pd->fScreenWindow = d->AsDrawableData()->fScreenWindow;
    pd->fWidth = width;
    pd->fHeight = height;
  }
}

void CreatePixmap(F& f, KvError* err) {
  uint32_t pixmap, drawable, width, height, depth;
  if (KvL3ReadCreatePixmap(f.input, &pixmap, &drawable, &width, &height, &depth, err))
    KvPlayReplay_CreatePixmap(pixmap, drawable, width, height, depth, err);
}

// The bits belong to this function and are freed by the holder when it returns. The replay
// function takes them through a const pointer and just for the length of the call.
void CreateBitmapFromData(F& f, KvError* err) {
  uint32_t pixmap, drawable, width, height;
  char* data = nullptr;
  uint64_t bytes = 0;
  int ok = KvL3ReadCreateBitmapFromData(f.input, &pixmap, &drawable, &data, &width, &height, &bytes, err);
  KvPlayFreeOnExit hold{data};
  if (ok) KvPlayReplay_CreateBitmapFromData(pixmap, drawable, data, width, height, err);
}

void CreatePixmapFromBitmapData(F& f, KvError* err) {
  uint32_t pixmap, drawable, width, height;
  unsigned long fg, bg, depth;
  char* data = nullptr;
  uint64_t bytes = 0;
  int ok = KvL3ReadCreatePixmapFromBitmapData(f.input, &pixmap, &drawable, &data, &width, &height, &fg, &bg,
                                              &depth, &bytes, err);
  KvPlayFreeOnExit hold{data};
  if (ok) KvPlayReplay_CreatePixmapFromBitmapData(pixmap, drawable, data, width, height, fg, bg, depth, err);
}

void FreePixmap(F& f, KvError* err) {
  uint32_t pixmap;
  if (KvL3ReadFreePixmap(f.input, &pixmap, err)) KvPlayReplay_FreePixmap(pixmap, err);
}

}  // namespace

void KvPlayReplay_CreatePixmap(uint32_t pixmap, uint32_t drawable, uint32_t width, uint32_t height,
                               uint32_t depth, KvError* err) {
  // The new id must be free and the drawable known before any live pixmap is made.
  if (!KvPlayXID_VerifyIsFreeL3ID(pixmap, err) || !KvPlayXID_VerifyIsDrawable(drawable, err)) return;
  int screen = KvPlayXID_GetScreenNumOfDrawable(drawable, err);
  KvPlayCMapDepPixmap_Rec_struct* record = KvPlayCMapDepPixmap_XCreatePixmap(
      KvPlayXID_GetXIDNoRootWindow(drawable, err), screen, width, height, depth, 1, err);
  if (!record) return;
  // A new pixmap's contents are undefined on the server: the recorded one started at 0.
  // Its depth may stand in for one the playback screen lacks.
  XGCValues v = {};
  v.foreground = 0;
  // The GC is made for the new pixmap itself and with the depth of its record, not with the
  // recorded depth. X refuses a GC whose depth differs from the drawable's: if a recorded depth of
  // 8 is replayed at 24, the GC has to have 24.
  KvPlayCMapDepGC_Rec_struct* gc =
      KvPlayCMapDepGC_XCreateGC(KvPlayCMapDepPixmap_GetOrigXlibPixmap(record), screen,
                                KvPlayCMapDepPixmap_GetDepth(record), GCForeground, &v, nullptr, err);
  if (gc) {
    // One rectangle covers the pixmap from corner to corner. XRectangle holds 16-bit sizes, as the
    // X protocol does for the size of a pixmap.
    XRectangle all = {0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(height)};
    KvPlayCMapDepPixmap_XFillRectangles(record, gc, &all, 1, err);
    // The GC served for this one fill and is not entered in the GC table, so it has to be freed
    // here. If it could not be made, the pixmap is registered without having been filled.
    KvPlayCMapDepGC_XFreeGC(gc, err);
  }
  // Registered last, when the contents are in place, so an id found in the table leads to a pixmap
  // that has been through the steps above.
  RegisterPixmap(pixmap, drawable, record, width, height, err);
}

// The contents come with the data, so no fill is needed as for a plain pixmap. A null record, from
// a failed creation, is dealt with in RegisterPixmap.
void KvPlayReplay_CreateBitmapFromData(uint32_t pixmap, uint32_t drawable, const char* data, uint32_t width,
                                       uint32_t height, KvError* err) {
  if (!KvPlayXID_VerifyIsFreeL3ID(pixmap, err) || !KvPlayXID_VerifyIsDrawable(drawable, err)) return;
  KvPlayCMapDepPixmap_Rec_struct* record = KvPlayCMapDepPixmap_XCreateBitmapFromData(
      KvPlayXID_GetXIDNoRootWindow(drawable, err), KvPlayXID_GetScreenNumOfDrawable(drawable, err), data,
      width, height, err);
  RegisterPixmap(pixmap, drawable, record, width, height, err);
}

// Set bits of the data become fg pixels and clear bits bg pixels, so unlike a bitmap this pixmap
// can have more than one plane.
void KvPlayReplay_CreatePixmapFromBitmapData(uint32_t pixmap, uint32_t drawable, const char* data,
                                             uint32_t width, uint32_t height, unsigned long fg, unsigned long bg,
                                             unsigned long depth, KvError* err) {
  if (!KvPlayXID_VerifyIsFreeL3ID(pixmap, err) || !KvPlayXID_VerifyIsDrawable(drawable, err)) return;
  KvPlayCMapDepPixmap_Rec_struct* record = KvPlayCMapDepPixmap_XCreatePixmapFromBitmapData(
      KvPlayXID_GetXIDNoRootWindow(drawable, err), KvPlayXID_GetScreenNumOfDrawable(drawable, err), data,
      width, height, fg, bg, depth, err);
  RegisterPixmap(pixmap, drawable, record, width, height, err);
}

// Makes no X request of its own, unlike KvPlayReplay_DestroyWindow. What belongs to the pixmap is
// left to KvPlayXID_FreeXID.
void KvPlayReplay_FreePixmap(uint32_t pixmap, KvError* err) {
  if (!KvPlayXID_VerifyIsPixmap(pixmap, err)) return;
  KvPlayXID_FreeXID(pixmap, err);
}

namespace {

// ---- Colormaps ----

void CreateColormap(F& f, KvError* err) {
  uint32_t colormap, window, visual;
  int32_t alloc;
  if (!KvL3ReadCreateColormap(f.input, &colormap, &window, &visual, &alloc, err)) return;
  if (!KvPlayXID_VerifyIsFreeL3ID(colormap, err) || !KvPlayXID_VerifyIsWindow(window, err) ||
      !KvPlayVisual_VerifyIsVisual(visual, err))
    return;
  // An X visual belongs to one screen, so the recorded one is resolved for the real screen on
  // which the window lies, not for the recorded screen number.
  Visual* v = KvPlayVisual_GetVisual(visual, KvPlayXID_GetRealScreenNumOfDrawable(window, err), err);
  KvPlayXID_CreateColormap(colormap, window, v, alloc, err);
}

void FreeColormap(F& f, KvError* err) {
  uint32_t colormap;
  if (!KvL3ReadFreeColormap(f.input, &colormap, err) || !KvPlayXID_VerifyIsColormap(colormap, err)) return;
  KvPlayXID_FreeXID(colormap, err);
}

void StoreColors(F& f, KvError* err) {
  uint32_t colormap;
  XColor* colors = nullptr;
  int32_t count = 0;
  int ok = KvL3ReadStoreColors(f.input, &colormap, &colors, &count, err);
  KvPlayFreeOnExit hold{colors};
  if (!ok || !KvPlayXID_VerifyIsColormap(colormap, err)) return;
  // The colors are stored as one transaction, so the layer below can treat a long list as a single
  // change. Nothing may return between Begin and End, or the transaction would stay open. The
  // colors go in recorded order, so for a pixel named twice the later value is stored last.
  KvPlayStoreColors_BeginTransaction(err);
  for (int32_t i = 0; i < count; ++i) KvPlayXID_StoreColor(colormap, &colors[i], err);
  KvPlayStoreColors_EndTransaction(err);
}

// The same limit on screen numbers as for windows applies here, and it is tested before the number
// is used.
void DefaultColormapFrame(F& f, KvError* err) {
  uint32_t colormap;
  int32_t screen;
  if (!KvL3ReadDefaultColormap(f.input, &colormap, &screen, err)) return;
  if (screen < 0 || screen > 255) return;
  if (!KvPlayXID_VerifyIsFreeL3ID(colormap, err)) return;
  KvPlayXID_CreateDefaultColormap(colormap, screen, err);
}

// ---- Fonts ----

Ptr<KSPlayFontStruct_Pool> FontPool() {
  // Null before there is a main video channel, or if the channel has no pool, so callers have to
  // test the result.
  Ptr<KSPlayPlaybackVideoChannel> channel = KSPlayMainVideoChannel;
  return channel ? channel->GetFontStructPool() : Ptr<KSPlayFontStruct_Pool>();
}

void LoadQueryFont(F& f, KvError* err) {
  // With pipelined playback the InMemory_RegisterFont frame makes these entries, so this frame
  // does nothing and does not even read its body.
  if (KvPlayConfig.pipelined) return;
  uint32_t font_struct, font, pooled = 0;
  char* name = nullptr;
  int32_t has_pooled = 0;
  int ok = KvL3ReadLoadQueryFont(f.input, &font_struct, &font, &name, &has_pooled, &pooled, err);
  KvPlayFreeOnExit hold{name};
  if (!ok) return;
  // The id counts just when the frame says that there is one; otherwise it is set to 0 so that no
  // leftover value is stored with the font.
  if (!has_pooled) pooled = 0;
  if (!KvPlayXID_VerifyIsFreeL3ID(font, err) || !KvPlayXFontStruct_VerifyIsFreeL3ID(font_struct, err)) return;
  Ptr<KSPlayFontStruct_Pooled> pooled_font;
  // The pool either has the font or loads it with the help of the recording's directory. If there
  // is no pool, pooled_font stays null and the font is still registered, so that later frames can
  // name its id.
  if (has_pooled) {
    if (Ptr<KSPlayFontStruct_Pool> pool = FontPool())
      pooled_font = pool->LoadOrGetFontStructPooled(pooled, KvPlayInternalState.dirname, err);
  }
  KvPlayXFontStruct_SetXFontStruct(font_struct, nullptr, err);
  KvPlayXID_SetXID(font, 0, KvPlayXID_Type_Font, err);
  // The mapper needs to know which pooled font belongs to the recorded font id. A font without a
  // pooled one is not reported to it.
  if (has_pooled && KSPlayMainVideoChannel)
    if (Ptr<KSPlayL3_Gc_To_FontStructPooled_Mapper> mapper = KSPlayMainVideoChannel->GetGcFontMapper())
      mapper->IndicateNewFont(font, pooled);
  KvPlayXID_SetFontData(font, font_struct, pooled, pooled_font, err);
}

void FreeFont(F& f, KvError* err) {
  uint32_t font_struct, font;
  if (!KvL3ReadFreeFont(f.input, &font_struct, &font, err)) return;
  if (!KvPlayXID_VerifyIsFont(font, err) || !KvPlayXFontStruct_VerifyIsXFontStruct(font_struct, err)) return;
  // LoadQueryFont and RegisterFont enter the struct as null, so there is an X font to free just
  // when one was set in the table since. XFreeFont releases the font and its struct together,
  // which is why it runs before the table entry goes.
  if (XFontStruct* xfs = KvPlayXFontStruct_GetXFontStruct(font_struct, err)) XFreeFont(KvPlayDisplay, xfs);
  KvPlayXFontStruct_FreeXFontStruct(font_struct, err);
  KvPlayXID_FreeXID(font, err);
}

// The frame has no effect on the replay. Its body is read so that the input stands at the next
// frame afterwards.
void GlyphFileIds(F& f, KvError* err) {
  int32_t font, file;
  KvL3ReadGlyphFileIds(f.input, &font, &file, err);
}

void GeneralFontData(F& f, KvError* err) {
  int32_t id = 0;
  char* name = nullptr;
  XFontStruct font = {};
  int ok = KvL3ReadGeneralFontData(f.input, nullptr, &id, &name, &font, nullptr, nullptr, err);
  // The holders are made after the read because each takes the pointer as it is at that moment.
  // The XFontStruct itself is on the stack; the name and the properties are heap memory that ends
  // with this function, so the pool must not go on pointing to them.
  KvPlayFreeOnExit hold_name{name};
  KvPlayFreeOnExit hold_properties{font.properties};
  if (!ok) return;
  Ptr<KSPlayFontStruct_Pool> pool = FontPool();
  // An id can be defined once. A second description under the same id is refused and does not
  // replace a font that may be in use.
  if (pool && pool->VerifyIsFreeL3ID(uint32_t(id), err)) pool->NewFontStructPooled(uint32_t(id), name, &font, err);
}

void Glyph(F& f, KvError* err) {
  int32_t id = 0, byte1 = 0, byte2 = 0;
  XCharStruct metrics = {};
  XImage* image = nullptr;
  int ok = KvL3ReadGlyph(f.input, &id, &byte1, &byte2, &metrics, &image, err);
  Ptr<KSPlayFontStruct_Pool> pool = FontPool();
  // The font must have been described by a GeneralFontData frame before its glyphs arrive. The two
  // bytes are the row and column of a 16-bit X character, each of which fits in 8 bits.
  if (ok && image && pool && pool->VerifyIsFontStruct_Pooled(uint32_t(id), err))
    pool->AddGlyph(uint32_t(id), uint8_t(byte1), uint8_t(byte2), &metrics, image, err);
  // The image is destroyed here whether or not the glyph was taken, so the pool must not keep the
  // pointer.
  if (image) XDestroyImage(image);
}

// ---- Visuals ----

void GetVisual(F& f, KvError* err) {
  uint32_t visual;
  KvL3_XVisualInfo info = {};
  unsigned long mask = 0;
  if (!KvL3ReadGetVisual(f.input, &visual, &info, &mask, err)) return;
  // An id that is taken keeps its visual; the repeated frame has no effect. The plain IsFree form
  // is used here, not the Verify form that other resources use.
  if (!KvPlayVisual_IsFreeL3ID(visual, err)) return;
  XVisualInfo x = {};
  KvPlayToXlib_XVisualInfo(&info, mask, &x, err);
  KvPlayVisual_SetVisual(visual, &x, mask, err);
}

void DefaultVisualFrame(F& f, KvError* err) {
  uint32_t visual;
  int32_t screen;
  if (!KvL3ReadDefaultVisual(f.input, &visual, &screen, err)) return;
  if (KvPlayVisual_IsFreeL3ID(visual, err)) KvPlayVisual_SetDefaultVisual(visual, err);
}

void GetVisualInfoItem(F& f, KvError* err) {
  uint32_t visual;
  KvL3_XVisualInfo info = {};
  unsigned long mask = 0;
  int32_t index = 0;
  if (!KvL3ReadGetVisualInfoItem(f.input, &visual, &info, &mask, &index, err)) return;
  if (!KvPlayVisual_IsFreeL3ID(visual, err)) return;
  XVisualInfo x = {};
  KvPlayToXlib_XVisualInfo(&info, mask, &x, err);
  int n = 0;
  // The recorded program picked one entry from a list of matching visuals. The same question is
  // put to the playback display and the same position taken: index 2 of 5 matches gives the third.
  // With just 2 matches, or none and a null list, index 2 is out of range and the default visual
  // stands in.
  XVisualInfo* list = XGetVisualInfo(KvPlayDisplay, mask, &x, &n);
  if (index >= 0 && index < n)
    KvPlayVisual_SetVisual(visual, &list[index], 0x1fe, err);
  else
    KvPlayVisual_SetDefaultVisual(visual, err);
  // The chosen entry lies inside this list, so KvPlayVisual_SetVisual has to be done with it
  // before the list is freed.
  if (list) XFree(list);
}

// ---- Cursors (replayed only with showCursor; the body is read in any case) ----

Ptr<KSPlayCursorManager> Cursors() { return KvPlayInternalState.fCursorManager; }

// Gives null when the id has no object, so callers can test one result and need not look at the
// step in between.
Ptr<KvPlayXID_Window> WindowObject(uint32_t id, KvError* err) {
  Ptr<KvPlayXID_Object> o = KvPlayXID_GetXIDObject(id, err);
  return o ? o->AsWindowData() : Ptr<KvPlayXID_Window>();
}

void CreatePixmapCursor(F& f, KvError* err) {
  int32_t cursor, source, mask, x, y;
  XColor fg = {}, bg = {};
  // The body is read before showCursor is looked at, so the input moves on by a whole frame even
  // when cursors are off.
  if (!KvL3ReadCreatePixmapCursor(f.input, &cursor, &source, &mask, &fg, &bg, &x, &y, err)) return;
  if (!KvPlayConfig.showCursor || !Cursors()) return;
  if (!KvPlayXID_VerifyIsFreeL3ID(cursor, err) || !KvPlayXID_VerifyIsPixmap(source, err) ||
      !KvPlayXID_VerifyIsPixmap(mask, err))
    return;
  Ptr<KvPlayXID_Object> s = KvPlayXID_GetXIDObject(source, err), m = KvPlayXID_GetXIDObject(mask, err);
  // Source and mask must both be known pixmaps, since their objects are used here without a
  // further test. If the manager makes no cursor, the id stays free and later frames that name it
  // are refused.
  Ptr<KvPlayXID_Cursor> object =
      Cursors()->CreatePixmapCursor(s->AsPixmapData(), m->AsPixmapData(), fg, bg, x, y, err);
  if (object) KvPlayXID_SetObject(cursor, object, err);
}

void RecolorCursor(F& f, KvError* err) {
  int32_t cursor;
  XColor fg = {}, bg = {};
  if (!KvL3ReadRecolorCursor(f.input, &cursor, &fg, &bg, err)) return;
  // With showCursor off the colors are read and dropped. Otherwise the cursor object is recolored
  // in place, so windows that use it need no new DefineCursor frame.
  if (!KvPlayConfig.showCursor || !KvPlayXID_VerifyIsCursor(cursor, err)) return;
  if (Ptr<KvPlayXID_Object> o = KvPlayXID_GetXIDObject(cursor, err)) o->AsCursorData()->SetPixmapCursorColors(&fg, &bg, err);
}

void DefineCursor(F& f, KvError* err) {
  int32_t window, cursor;
  if (!KvL3ReadDefineCursor(f.input, &window, &cursor, err)) return;
  if (!KvPlayConfig.showCursor || !KvPlayXID_VerifyIsWindow(window, err) || !KvPlayXID_VerifyIsCursor(cursor, err))
    return;
  Ptr<KvPlayXID_Object> c = KvPlayXID_GetXIDObject(cursor, err);
  // The cursor is stored with the window's object and not set on the display from here; how it is
  // shown is up to that object.
  if (Ptr<KvPlayXID_Window> w = WindowObject(window, err)) w->DefineCursor(c ? c->AsCursorData() : nullptr, err);
}

void FreeCursor(F& f, KvError* err) {
  int32_t cursor;
  if (!KvL3ReadFreeCursor(f.input, &cursor, err)) return;
  if (!KvPlayConfig.showCursor || !KvPlayXID_VerifyIsCursor(cursor, err)) return;
  // Only hard cursors are X cursors; the emulated ones live in the replayed windows.
  if (KvPlayXID_GetXIDType(cursor, err) == KvPlayXID_Type_Cursor)
    if (XID live = KvPlayXID_GetXID(cursor, err)) XFreeCursor(KvPlayDisplay, live);
  // Done for both kinds of cursor, and after the live id has been read from the entry it releases.
  KvPlayXID_FreeXID(cursor, err);
}

// The cursor starts without image or position; both come later with SetARGBCursorPosAndImage,
// which refuses an id that this frame has not entered.
void CreateARGBCursor(F& f, KvError* err) {
  int32_t cursor;
  if (!KvL3ReadCreateARGBCursor(f.input, &cursor, err)) return;
  if (!KvPlayConfig.showCursor || !Cursors() || !KvPlayXID_VerifyIsFreeL3ID(cursor, err)) return;
  if (Ptr<KvPlayXID_Cursor> object = Cursors()->CreateARGBCursor(err)) KvPlayXID_SetObject(cursor, object, err);
}

// Until the pixels are handed over they belong to this function, so each early return frees them,
// also after a failed read that may have left an array. After SetARGBCursorData they must not be
// freed here.
void SetARGBCursorPosAndImage(F& f, KvError* err) {
  int32_t cursor, window, x, y, width, height, xhot, yhot;
  uint32_t* pixels = nullptr;
  if (!KvL3ReadSetARGBCursorPosAndImage(f.input, &cursor, &window, &x, &y, &width, &height, &xhot, &yhot, &pixels,
                                        err)) {
    free(pixels);
    return;
  }
  if (!KvPlayConfig.showCursor || !Cursors() || !KvPlayXID_VerifyIsCursor(cursor, err)) {
    free(pixels);
    return;
  }
  // The window is tested quietly with IsValid; if it is unknown, the frame is dropped without
  // changing the cursor.
  Ptr<KvPlayXID_Window> w = KvPlayXID_IsValidL3WindowID(window) ? WindowObject(window, err) : nullptr;
  Ptr<KvPlayXID_Object> c = KvPlayXID_GetXIDObject(cursor, err);
  if (!w || !c) {
    free(pixels);
    return;
  }
  // The order matters: a cursor drawn by software is taken off the window while its old image and
  // place still apply, then the new image is set, and the move puts it at the new place.
  Cursors()->HideIfSoftcursor(err);
  // The cursor takes the pixel array.
  c->AsCursorData()->SetARGBCursorData(w, width, height, xhot, yhot, pixels, err);
  Cursors()->Move(w, x, y, err);
  // Nothing else here sends the drawing to the display, so a flush is scheduled to make the new
  // cursor visible.
  KvPlayInternalState.xflush.scheduled = 1;
}

// Unlike the cursor frames above, hiding and showing do not depend on showCursor.
void XFixesHideCursor(F& f, KvError* err) {
  int32_t window;
  if (!KvL3ReadXFixesHideCursor(f.input, &window, err) || !KvPlayXID_VerifyIsWindow(window, err)) return;
  if (Ptr<KvPlayXID_Window> w = WindowObject(window, err)) KvPlayXID_XFixesHideCursor(w, err);
}

void XFixesShowCursor(F& f, KvError* err) {
  int32_t window;
  if (!KvL3ReadXFixesShowCursor(f.input, &window, err) || !KvPlayXID_VerifyIsWindow(window, err)) return;
  if (Ptr<KvPlayXID_Window> w = WindowObject(window, err)) KvPlayXID_XFixesShowCursor(w, err);
}

// Pairs the frame types of a recording with their names and handlers. A handler takes its
// arguments from the input in the order that its reader function gives, so an entry must name the
// handler that calls the reader for that type.
const KvPlayFrameEntry kResourceFrames[] = {
    {KvL3FrameType_CreatePixmapCursor, "CreatePixmapCursor", CreatePixmapCursor},
    {KvL3FrameType_RecolorCursor, "RecolorCursor", RecolorCursor},
    {KvL3FrameType_DefineCursor, "DefineCursor", DefineCursor},
    {KvL3FrameType_FreeCursor, "FreeCursor", FreeCursor},
    {KvL3FrameType_CreateARGBCursor, "CreateARGBCursor", CreateARGBCursor},
    {KvL3FrameType_SetARGBCursorPosAndImage, "SetARGBCursorPosAndImage", SetARGBCursorPosAndImage},
    {KvL3FrameType_XFixesHideCursor, "XFixesHideCursor", XFixesHideCursor},
    {KvL3FrameType_XFixesShowCursor, "XFixesShowCursor", XFixesShowCursor},
    {KvL3FrameType_CreateGC, "CreateGC", CreateGC},
    {KvL3FrameType_FreeGC, "FreeGC", FreeGC},
    {KvL3FrameType_ChangeGC, "ChangeGC", ChangeGC},
    {KvL3FrameType_CopyGC, "CopyGC", CopyGC},
    {KvL3FrameType_SetDashes, "SetDashes", SetDashes},
    {KvL3FrameType_SetClipMask, "SetClipMask", SetClipMask},
    {KvL3FrameType_SetClipRectangles, "SetClipRectangles", SetClipRectangles},
    {KvL3FrameType_CreateWindow, "CreateWindow", CreateWindow},
    {KvL3FrameType_DestroyWindow, "DestroyWindow", DestroyWindow},
    {KvL3FrameType_DefaultRootWindow, "DefaultRootWindow", DefaultRootWindowFrame},
    {KvL3FrameType_MapWindow, "MapWindow", MapWindow},
    {KvL3FrameType_UnmapWindow, "UnmapWindow", UnmapWindow},
    {KvL3FrameType_ChangeWindowAttributes, "ChangeWindowAttributes", ChangeWindowAttributes},
    {KvL3FrameType_ConfigureWindow, "ConfigureWindow", ConfigureWindow},
    {KvL3FrameType_MapRaised, "MapRaised", MapRaised},
    {KvL3FrameType_ReparentWindow, "ReparentWindow", ReparentWindow},
    {KvL3FrameType_ResizeWindow, "ResizeWindow", ResizeWindow},
    {KvL3FrameType_SetWindowColormap, "SetWindowColormap", SetWindowColormap},
    {KvL3FrameType_SetWMColormapWindows, "SetWMColormapWindows", SetWMColormapWindows},
    {KvL3FrameType_RestackWindows, "RestackWindows", RestackWindows},
    {KvL3FrameType_RootWindow, "RootWindow", RootWindowFrame},
    {KvL3FrameType_ShapeCombineRegion, "ShapeCombineRegion", ShapeCombineRegion},
    {KvL3FrameType_ShapeCombineMask, "ShapeCombineMask", ShapeCombineMask},
    {KvL3FrameType_CreatePixmap, "CreatePixmap", CreatePixmap},
    {KvL3FrameType_FreePixmap, "FreePixmap", FreePixmap},
    {KvL3FrameType_CreateBitmapFromData, "CreateBitmapFromData", CreateBitmapFromData},
    {KvL3FrameType_CreatePixmapFromBitmapData, "CreatePixmapFromBitmapData", CreatePixmapFromBitmapData},
    {KvL3FrameType_CreateColormap, "CreateColormap", CreateColormap},
    {KvL3FrameType_FreeColormap, "FreeColormap", FreeColormap},
    {KvL3FrameType_StoreColors, "StoreColors", StoreColors},
    {KvL3FrameType_DefaultColormap, "DefaultColormap", DefaultColormapFrame},
    {KvL3FrameType_LoadQueryFont, "LoadQueryFont", LoadQueryFont},
    {KvL3FrameType_FreeFont, "FreeFont", FreeFont},
    {KvL3FrameType_GlyphFileIds, "GlyphFileIds", GlyphFileIds},
    {KvL3FrameType_GeneralFontData, "GeneralFontData", GeneralFontData},
    {KvL3FrameType_Glyph, "Glyph", Glyph},
    {KvL3FrameType_GetVisualInfoItem, "GetVisualInfoItem", GetVisualInfoItem},
    {KvL3FrameType_DefaultVisual, "DefaultVisual", DefaultVisualFrame},
    {KvL3FrameType_GetVisual, "GetVisual", GetVisual},
};

}  // namespace

// A view of the constant table above, not a copy; it stays valid for the whole run.
std::span<const KvPlayFrameEntry> KvPlayFrames_ResourceTable() { return kResourceFrames; }

}  // namespace kestrel
