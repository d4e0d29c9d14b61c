// Replaying the window requests: creation, attributes, configure with bit and window
// gravity, map and unmap, and keeping each viewable window's expose pixmap in step.
#include <X11/Xutil.h>
#include <stdio.h>

#include "Play/xobjects/KvPlayCMapDepGC.h"
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayExposeRead.h"
#include "Play/xobjects/KvPlayPixmapFont.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayWindow.h"

namespace kestrel {

namespace {

// Keeps the player's record of a window in step with the requests replayed to the X server.
// Creating, configuring and attribute changes first send the request and then write the same
// change into the KvPlayXID_Window record; the Indicate functions do the record half alone.
// Mapping makes a window viewable and gives it an expose pixmap, unmapping takes that away, and a
// resize replaces it and copies the old contents by bit gravity. Attribute calls translate
// recorded IDs and pixels for Xlib, while the record keeps the recorded values. Windows must be
// registered under their L3 ID first, because the functions here find them by that ID and mostly
// do nothing without one.
constexpr unsigned long kBackPixmap = CWBackPixmap, kBackPixel = CWBackPixel,
                        kBorderPixmap = CWBorderPixmap, kBorderPixel = CWBorderPixel,
                        kEventMask = CWEventMask, kColormap = CWColormap, kCursor = CWCursor;
// Border width and stacking are left out on purpose: KvPlayXID_ConfigureWindow handles these four
// bits of a screen window itself and sends the server only the rest.
constexpr unsigned kGeometry = CWX | CWY | CWWidth | CWHeight;

// A window 20000 wide gets an expose pixmap 16384 wide; what lies to the right of that is not
// mirrored. The window's own fWidth stays uncapped, so gravity is still computed from the real
// sizes.
int CapExposeWidth(int width) {
  return width < KvPlayXID_MaxExposeWidth ? width : KvPlayXID_MaxExposeWidth;
}
int CapExposeHeight(int height) {
  return height < KvPlayXID_MaxExposeHeight ? height : KvPlayXID_MaxExposeHeight;
}

// A fresh expose pixmap of the window's current size, cleared to its background.
void NewExposePixmap(KvPlayXID_Window* w, KvError* err) {
  // The old pointer is overwritten without a release, so the caller must come with no expose
  // pixmap or have saved the old one, as the resize does. If the creation yields null, the
  // clearing below returns at once and the window simply has no mirror.
  w->fExposeWidth = CapExposeWidth(w->fWidth);
  w->fExposeHeight = CapExposeHeight(w->fHeight);
  w->fExposePixmap = KvPlayCMapDepPixmap_XCreatePixmap(w->fXID, w->fLogicalScreen, w->fExposeWidth,
                                                       w->fExposeHeight, w->fDepth, 0, err);
  KvPlayXID_ExposePixmap_ClearAll(w->fL3ID, err);
}

// Whether the window's background is none: where it appears the server paints nothing,
// and what its parent and the windows below it showed there stays on the screen until
// the client draws (a toolkit's popup menu, drawn a moment after its map).
bool HasNoBackground(const KvPlayXID_Window* w) {
  return w->fBackgroundKind == 0 || (w->fBackgroundKind == 2 && !w->fBackgroundPixmap);
}

// The picture that the window's parent and its other mapped children show where the
// window's inside lies, read from their expose pixmaps; null when the parent is unknown
// or of another depth. Asked before the window has an expose pixmap of its own, which
// would cover it.
XImage* PictureBelow(const KvPlayXID_Window* w, KvError* err) {
  // The depth has to match because the picture is later put into a pixmap of the window's depth,
  // and X refuses a ZPixmap image of another depth than the drawable.
  if (!KvPlayXID_PeekWindow(w->fParent) || KvPlayXID_GetDepthOfDrawable(w->fParent, err) != w->fDepth ||
      w->fExposePixmap)
    return nullptr;
  // The source corner is the window's inside origin in parent coordinates: a window at (10, 20)
  // with a border of 1 reads from (11, 21). The size is capped exactly as NewExposePixmap caps it,
  // so the image fits the new pixmap.
  return KvPlayXID_GetImageFromExposePixmapsIncludingInferiors(
      KvPlayDisplay, w->fParent, w->fX + w->fBorderWidth, w->fY + w->fBorderWidth,
      unsigned(CapExposeWidth(w->fWidth)), unsigned(CapExposeHeight(w->fHeight)), err);
}

// A fresh expose pixmap for a window that has just become viewable: with a background,
// cleared to it; without one, holding the picture below, as the screen does. Repainting
// the window from its expose pixmap then shows what the server showed, not black, until
// the client has drawn.
void NewExposePixmapOnMap(KvPlayXID_Window* w, KvError* err) {
  // This must come before NewExposePixmap, since PictureBelow returns null once the window has an
  // expose pixmap.
  XImage* below = HasNoBackground(w) ? PictureBelow(w, err) : nullptr;
  NewExposePixmap(w, err);
  if (!below) return;
  XGCValues values = {};
  values.graphics_exposures = False;
  KvPlayCMapDepGC_Rec_struct* gc =
      w->fExposePixmap ? KvPlayCMapDepGC_XCreateGC(KvPlayCMapDepPixmap_GetOrigXlibPixmap(w->fExposePixmap),
                                                   w->fLogicalScreen, w->fDepth, GCGraphicsExposures, &values,
                                                   nullptr, err)
                       : nullptr;
  // Without a GC the pixmap just keeps the cleared background. The image belongs to this function
  // either way and is destroyed below on both paths.
  if (gc) {
    KvPlayCMapDepPixmap_XPutImage(w->fExposePixmap, gc, below, 0, 0, 0, 0, unsigned(below->width),
                                  unsigned(below->height), err);
    KvPlayCMapDepGC_XFreeGC(gc, err);
  }
  XDestroyImage(below);
}

// Zero depth rules out windows such as InputOnly ones, which have no pixels, and zero sizes would
// be refused by the server as a pixmap size. The last test keeps an existing pixmap from being
// overwritten and losing its reference.
bool WantsExposePixmap(const KvPlayXID_Window* w) {
  return KvPlayConfig.doExpose && w->fDepth > 0 && w->fWidth > 0 && w->fHeight > 0 &&
         !w->fExposePixmap;
}

// Visits the subtree of top in pre-order, descending only into nodes for which visit
// returns true; top itself is visited like the others.
template <class Visit>
void WalkSubtree(uint32_t top, Visit visit) {
  // The walk uses the tree links instead of recursion, so a deep tree costs no stack. With top A,
  // children B and C, and D below B, the order is A, B, D, C; if visit returns false for B, D is
  // skipped and C comes next. The visitor must keep the windows and their links intact, as they
  // are read after it returns.
  uint32_t current = top;
  bool descend = true;
  while (current) {
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(current);
    if (!w) return;
    if (descend && visit(w) && w->fFirstChild && KvPlayXID_PeekWindow(w->fFirstChild)) {
      current = w->fFirstChild;
      continue;
    }
    // Up until a node with a next sibling, stopping at top.
    while (current != top) {
      // A sibling ID that no longer names a window counts as no sibling, and the walk goes on up
      // to the parent. Reaching top this way ends the walk, so the siblings of top itself are
      // never visited.
      KvPlayXID_Window* n = KvPlayXID_PeekWindow(current);
      if (!n) return;
      if (n->fNextSibling && KvPlayXID_PeekWindow(n->fNextSibling)) {
        current = n->fNextSibling;
        break;
      }
      current = n->fParent;
    }
    if (current == top) return;
    descend = true;
  }
}

// How far a gravity moves contents or a child when their window changed size by
// (dw, dh) and its inside origin moved by (dx, dy); false for Forget (Unmap) and
// values beyond Static.
bool GravityMove(int gravity, int dw, int dh, int dx, int dy, int* mx, int* my) {
  *mx = *my = 0;
  // A window growing from 100x50 to 140x60 gives dw = 40 and dh = 10: NorthEast moves by (40, 0),
  // Center by (20, 5), South by (20, 10). Halves are cut toward zero, so dw = -3 moves by -1.
  // Static undoes the window's own move: an origin shifted by 10 to the right moves the contents
  // 10 to the left, which leaves them in place on the root.
  switch (gravity) {
    case NorthGravity: *mx = dw / 2; break;
    case NorthEastGravity: *mx = dw; break;
    case WestGravity: *my = dh / 2; break;
    case CenterGravity: *mx = dw / 2; *my = dh / 2; break;
    case EastGravity: *mx = dw; *my = dh / 2; break;
    case SouthWestGravity: *my = dh; break;
    case SouthGravity: *mx = dw / 2; *my = dh; break;
    case SouthEastGravity: *mx = dw; *my = dh; break;
    case StaticGravity: *mx = -dx; *my = -dy; break;
    case NorthWestGravity: break;
    default: return false;
  }
  return true;
}

}  // namespace

// Relies on the order of the type values: window kinds come up to RootWindow, and only they may be
// cast to KvPlayXID_Window. A pixmap asks its screen window first and falls back to its record
// when that window is gone.
int KvPlayXID_GetScreenNumOfDrawableObject(const Ptr<KvPlayXID_Drawable>& drawable,
                                            KvError* err) {
  if (!drawable) return 0;
  if (drawable->fType <= KvPlayXID_Type_RootWindow)
    return static_cast<KvPlayXID_Window*>(drawable.Get())->fLogicalScreen;
  if (drawable->fType != KvPlayXID_Type_Pixmap) return 0;
  if (KvPlayXID_Window* screen_window = KvPlayXID_PeekWindow(drawable->fScreenWindow))
    return screen_window->fLogicalScreen;
  auto* p = static_cast<KvPlayXID_Pixmap*>(drawable.Get());
  return p->fRecord ? KvPlayCMapDepPixmap_GetScreen(p->fRecord) : 0;
}

// The type test must come before AsDrawableData: values above Pixmap are not drawables and answer
// 0, like an unused slot.
int KvPlayXID_GetScreenNumOfDrawable(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Object> o = KvPlayXID_GetXIDObject(l3id, err);
  return o && o->fType <= KvPlayXID_Type_Pixmap
             ? KvPlayXID_GetScreenNumOfDrawableObject(o->AsDrawableData(), err)
             : 0;
}

// Unlike the logical query, the kinds differ here: ordinary and screen windows store their real
// screen, while a root window's is looked up from its logical screen on each call.
int KvPlayXID_GetRealScreenNumOfDrawableObject(const Ptr<KvPlayXID_Drawable>& drawable,
                                               KvError* err) {
  if (!drawable) return 0;
  switch (drawable->fType) {
    case KvPlayXID_Type_Window:
    case KvPlayXID_Type_ScreenWindow:
      return static_cast<KvPlayXID_Window*>(drawable.Get())->fRealScreen;
    case KvPlayXID_Type_RootWindow:
      return KvPlayXID_GetRealScreenOfLogicalScreen(
          static_cast<KvPlayXID_Window*>(drawable.Get())->fLogicalScreen);
    case KvPlayXID_Type_Pixmap: {
      // The pool made the pixmap on the real screen already.
      auto* p = static_cast<KvPlayXID_Pixmap*>(drawable.Get());
      return p->fRecord ? KvPlayCMapDepPixmap_GetScreen(p->fRecord) : 0;
    }
    default:
      return 0;
  }
}

int KvPlayXID_GetRealScreenNumOfDrawable(uint32_t l3id, KvError* err) {
  Ptr<KvPlayXID_Object> o = KvPlayXID_GetXIDObject(l3id, err);
  return o && o->fType <= KvPlayXID_Type_Pixmap
             ? KvPlayXID_GetRealScreenNumOfDrawableObject(o->AsDrawableData(), err)
             : 0;
}

int KvPlayXID_GetDepthOfDrawable(uint32_t l3id, KvError* err) {
  KvPlayXID_Object* o = KvPlayXID_PeekObject(l3id);
  if (!o) return 0;
  if (o->fType == KvPlayXID_Type_RootWindow) {
    // A registered root window carries no depth of its own: its screen's.
    int real = static_cast<KvPlayXID_Window*>(o)->fRealScreen;
    // DefaultDepth indexes Xlib's screen array without a check, so an unset screen of -1 or one
    // the playback display does not have must be caught here and answers 0.
    return real >= 0 && real < ScreenCount(KvPlayDisplay) ? DefaultDepth(KvPlayDisplay, real) : 0;
  }
  if (o->fType <= KvPlayXID_Type_RootWindow) return static_cast<KvPlayXID_Window*>(o)->fDepth;
  if (o->fType != KvPlayXID_Type_Pixmap) return 0;
  auto* p = static_cast<KvPlayXID_Pixmap*>(o);
  return p->fRecord ? KvPlayCMapDepPixmap_GetDepth(p->fRecord) : 0;
}

uint32_t KvPlayXID_TranslateWindowAttributes(const KvL3_XSetWindowAttributes* a,
                                             unsigned long mask, uint32_t colormap,
                                             uint32_t parent, XSetWindowAttributes* out,
                                             KvPlayCMapDepPixmap_Rec_struct** background,
                                             KvPlayCMapDepPixmap_Rec_struct** border,
                                             KvError* err) {
  *out = XSetWindowAttributes();
  *background = *border = nullptr;
  // The colormap has to be settled before anything else, because the pixel translator and the Xlib
  // pixmaps below are both chosen by it. A recorded colormap replaces the one passed in, and a
  // value of 1 from either source is then resolved through the parent.
  if (mask & kColormap) {
    colormap = a->colormap;
    out->colormap = KvPlayXID_GetXID(a->colormap, err);
  }
  if (colormap == 1) colormap = KvPlayXID_GetColormapOfWindow(parent, err);
  KvPlayXID_PixelTranslator_struct t = KvPlayXID_GetPixelTranslator(colormap);
  if (mask & kBackPixmap) {
    *background = KvPlayXID_GetCMapDepPixmap(a->background_pixmap, err);
    // ParentRelative is a marker, not a pixmap record, so it is tested before the pointer is
    // handed on as a record.
    out->background_pixmap = *background == KvPlayCMapDepPixmap_ParentRelative
                                 ? ParentRelative
                                 : KvPlayCMapDepPixmap_GetXlibPixmap(*background, colormap, err);
  }
  if (mask & kBorderPixmap) {
    *border = KvPlayXID_GetCMapDepPixmap(a->border_pixmap, err);
    // X has no ParentRelative for borders; the value a border takes for its parent's pixmap is
    // CopyFromParent, so the same marker is mapped differently here.
    out->border_pixmap = *border == KvPlayCMapDepPixmap_ParentRelative
                             ? CopyFromParent
                             : KvPlayCMapDepPixmap_GetXlibPixmap(*border, colormap, err);
  }
  if (mask & kBackPixel) out->background_pixel = KvPlayXID_TranslatePixel(&t, a->background_pixel);
  if (mask & kBorderPixel) out->border_pixel = KvPlayXID_TranslatePixel(&t, a->border_pixel);
  if (mask & kCursor) out->cursor = KvPlayXID_GetXID(a->cursor, err);
  // These are copied whatever the mask says. Xlib reads only the fields whose bit is set in the
  // mask given with the structure, so unselected ones have no effect.
  out->bit_gravity = a->bit_gravity;
  out->win_gravity = a->win_gravity;
  out->backing_store = a->backing_store;
  out->backing_planes = a->backing_planes;
  out->backing_pixel = a->backing_pixel;
  out->override_redirect = a->override_redirect;
  out->save_under = a->save_under;
  out->event_mask = a->event_mask;
  out->do_not_propagate_mask = a->do_not_propagate_mask;
  return colormap;
}

void KvPlayXID_XCreateWindow(uint32_t l3id, int l3_window_type, int logical_screen,
                             const Ptr<KSCondition>& condition, uint32_t parent, int x, int y,
                             unsigned width, unsigned height, unsigned border_width, int depth,
                             unsigned window_class, uint32_t visual_l3id, unsigned long mask,
                             const KvL3_XSetWindowAttributes* recorded, KvError* err) {
  // The player repaints exposed parts itself, so it always wants the Expose events.
  KvL3_XSetWindowAttributes a = *recorded;
  // Without the recorded bit the event_mask field has no meaning, so it is replaced instead of
  // extended.
  if (mask & kEventMask) {
    a.event_mask |= ExposureMask;
  } else {
    a.event_mask = ExposureMask;
  }
  // The bit must go into the request's mask as well, or the server would ignore the event mask set
  // above. The plain mask is kept for the tests of what the recording really set.
  unsigned long xmask = mask | kEventMask;

  XSetWindowAttributes attributes;
  KvPlayCMapDepPixmap_Rec_struct *background, *border;
  // The initial colormap of 1 means that a window without a recorded colormap has its pixels
  // translated for its parent's.
  uint32_t colormap =
      KvPlayXID_TranslateWindowAttributes(&a, xmask, 1, parent, &attributes, &background, &border, err);
  int real_screen = KvPlayXID_GetRealScreenNumOfDrawable(parent, err);
  Visual* visual = KvPlayVisual_GetVisual(visual_l3id, real_screen, err);

  switch (l3_window_type) {
    case 0:
    case 2: {
      Window xparent = KvPlayXID_GetXID(parent, err);
      unsigned long create_mask = xmask;
      // An InputOnly window takes no colormap: the server would refuse the window. A
      // window of another visual than its parent's cannot take the parent's colormap
      // either; a key file makes it before the colormap it shows later (DirectColor
      // windows of GL programs), so it gets its visual's default one until then.
      Visual* parent_visual = KvPlayXID_GetXlibVisualOfWindow(parent, err);
      // Only a known visual without a recorded colormap counts as its own. When no ancestor has a
      // visual on record, the comparison is with the default visual of the real screen, so a child
      // with that visual under such a parent still inherits.
      bool own_visual = visual && !(mask & kColormap) &&
                        visual != (parent_visual ? parent_visual : DefaultVisual(KvPlayDisplay, real_screen));
      if ((colormap == 0 || own_visual) && window_class != InputOnly) {
        Visual* v = visual ? visual : parent_visual;
        // The colormap goes only into this request. The record is still connected to colormap 1
        // further down, so later queries follow the parent and not this stand-by one.
        attributes.colormap = KvPlayXID_GetDefaultXlibColormap(real_screen, depth, v, xparent, err);
        create_mask |= kColormap;
      }
      Window window = XCreateWindow(KvPlayDisplay, xparent, x, y, width, height, border_width,
                                    depth, window_class, visual, create_mask, &attributes);
      // The record must exist before it can be linked, and the link must exist before the steps
      // after the switch: it brings the parent's screen window and screen numbers, and both the
      // visual and colormap 1 are resolved through fParent.
      KvPlayXID_SetXID(l3id, window, KvPlayXID_Type_Window, err);
      KvPlayXID_InsertChildWindow(parent, l3id, err);
      break;
    }
    case 1: {
      int real = 0;
      Window window = KvPlayUI_CreateScreenWindow(logical_screen, width, height, depth,
                                                  window_class, visual, xmask, &attributes, &real,
                                                  err);
      KvPlayXID_SetXID(l3id, window, KvPlayXID_Type_ScreenWindow, err);
      KvPlayXID_SetScreenNumOfScreenWindow(l3id, logical_screen, err);
      // The UI decides on which real screen the window is made, so the value derived from the
      // parent no longer holds. Visuals belong to one screen, hence the second lookup.
      real_screen = real;
      visual = KvPlayVisual_GetVisual(visual_l3id, real_screen, err);
      break;
    }
    // Leaves before any record is made or changed, so the L3 ID stays as it was.
    case 3:
      return;
    default:
      printf("Unknown l3window type %d\n", l3_window_type);
      return;
  }

  KvPlayXID_SetMiscWindowData(l3id, depth, window_class, visual, err);
  // Connects the window to a colormap once: with the recorded bit,
  // KvPlayXID_ChangeWindowAttributes below does it, and without it the window joins as
  // copy-from-parent.
  if (!(mask & kColormap)) KvPlayXID_ConnectWindowToColormap(l3id, 1);
  KvPlayXID_ChangeWindowAttributes(l3id, mask, &a, &attributes, background, border, err);

  XWindowChanges geometry = {};
  geometry.x = x;
  geometry.y = y;
  geometry.width = int(width);
  geometry.height = int(height);
  geometry.border_width = int(border_width);
  if (l3_window_type == 1) {
    // The order matters: the map creates the expose pixmap from the size, depth, screen and
    // background, so these must be in the record first. The 31 is the sum of the X, Y, width,
    // height and border width bits (1 + 2 + 4 + 8 + 16).
    KvPlayXID_SetRealScreenNumOfScreenWindow(l3id, real_screen, condition, err);
    KvPlayXID_IndicateAfterConfigureWindow(l3id, 31, &geometry, err);
    KvPlayXID_IndicateMap(l3id, err);
    // A screen window was always shown live, but a recording made inside another
    // program's window (krel-proxy -parent) holds no map of it: the map comes now, or
    // what the recording draws into it, its key files' screen pictures too, is lost.
    KvPlayUI_MapScreenWindow(logical_screen, KvPlayDisplay, KvPlayXID_GetXID(l3id, err), err);
  } else {
    // No map here: an ordinary window starts unmapped and gets its expose pixmap only when a
    // replayed map makes it viewable.
    KvPlayXID_IndicateAfterConfigureWindow(l3id, 31, &geometry, err);
  }
}

void KvPlayXID_SetMiscWindowData(uint32_t l3id, int depth, int window_class, Visual* visual,
                                 KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w) return;
  w->fDepth = depth;
  w->fClass = window_class;
  if (visual == reinterpret_cast<Visual*>(1)) {
    KvPlayXID_Window* p = KvPlayXID_PeekWindow(w->fParent);
    // A root window is not taken as a source here; the visual then becomes null and the server is
    // asked below.
    visual = p && p->fType <= KvPlayXID_Type_ScreenWindow ? p->fVisual : nullptr;
  }
  w->fVisual = visual;
  // Asking costs a round trip to the server, so it happens only when neither the recording nor the
  // parent gave a visual. If the server fails to answer, the visual stays null and
  // KvPlayXID_GetXlibVisualOfWindow looks further up the tree.
  if (!w->fVisual) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(KvPlayDisplay, w->fXID, &attributes)) w->fVisual = attributes.visual;
  }
}

void KvPlayXID_IndicateMap(uint32_t l3id, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  // A repeated map has no effect, as in X, and does not even schedule the cursor.
  if (!w || w->fMapped) return;
  w->fMapped = 1;
  KvPlayXID_Window* parent = KvPlayXID_PeekWindow(w->fParent);
  // A window is viewable when it and its ancestors are mapped. Mapping a child under an unmapped
  // parent only sets its flag; when the parent is mapped later, the walk from there finds the
  // child mapped and makes it viewable too. A window whose parent is not on record counts as a top
  // one.
  if (!parent || parent->fViewable) {
    WalkSubtree(l3id, [err](KvPlayXID_Window* n) {
      // Below an unmapped window nothing can become viewable, and below a viewable one the work is
      // already done, so both end the descent.
      if (!n->fMapped || n->fViewable) return false;
      n->fViewable = 1;
      // The walk reaches parents first, so a parent's expose pixmap is there when a child without
      // a background reads the picture below it.
      if (WantsExposePixmap(n)) NewExposePixmapOnMap(n, err);
      return true;
    });
  }
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

void KvPlayXID_IndicateUnmap(uint32_t l3id, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w) return;
  if (w->fViewable) {
    WalkSubtree(l3id, [err](KvPlayXID_Window* n) {
      // The fMapped flags of the descendants stay set, so the next map of this window brings them
      // back without requests of their own.
      if (!n->fMapped || !n->fViewable) return false;
      n->fViewable = 0;
      n->DestroyExposePixmap(err);
      return true;
    });
  }
  // Cleared only after the walk: its visitor stops at unmapped windows, so clearing the flag first
  // would end the walk at this window and leave the subtree viewable with its pixmaps.
  w->fMapped = 0;
  KvPlayCtrl_ScheduleRedrawCursor(err);
}

void KvPlayXID_Window::DestroyExposePixmap(KvError* err) {
  KvPlayCMapDepPixmap_Unref(fExposePixmap, err);
  // WantsExposePixmap tests this pointer, so it must be null for the next map to create a fresh
  // pixmap.
  fExposePixmap = nullptr;
}

// The server carries a moved or resized window's pixels along, and the cursor painted
// over them went with them: a second arrow that stayed in the window. It comes off
// first; the configure schedules its redraw at its place.
void KvPlayXID_IndicateBeforeConfigureWindow(uint32_t l3id, unsigned mask, XWindowChanges*, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  // A change of stacking alone leaves the cursor painted, as does any change to a window that is
  // not viewable.
  if (w && w->fViewable && (mask & (kGeometry | CWBorderWidth))) KvPlayCtrl_HideCursor(err);
}

void KvPlayXID_ConfigureWindow(uint32_t l3id, unsigned mask, XWindowChanges* changes,
                               KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w) return;
  // The cursor must be off the screen before the request goes out, and the record changes only
  // after it: the screen window branch still needs the old size for a dimension that the mask
  // leaves out.
  KvPlayXID_IndicateBeforeConfigureWindow(l3id, mask, changes, err);
  if (w->fType == KvPlayXID_Type_ScreenWindow) {
    // The UI places screen windows; a recorded move is not replayed.
    if (mask & (CWWidth | CWHeight))
      KvPlayUI_ResizeScreenWindow(w->fLogicalScreen, KvPlayDisplay, w->fXID,
                                  (mask & CWWidth) ? changes->width : w->fWidth,
                                  (mask & CWHeight) ? changes->height : w->fHeight, err);
    // Border width, sibling and stacking order still go to the server directly.
    if (mask & ~kGeometry) XConfigureWindow(KvPlayDisplay, w->fXID, mask & ~kGeometry, changes);
  } else {
    XConfigureWindow(KvPlayDisplay, w->fXID, mask, changes);
  }
  KvPlayXID_IndicateAfterConfigureWindow(l3id, mask, changes, err);
}

void KvPlayXID_IndicateAfterConfigureWindow(uint32_t l3id, unsigned mask,
                                            XWindowChanges* changes, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w) return;
  // The new pixmap, the copy and the moves of the children depend on the difference between old
  // and new geometry, so the old values are saved before the mask is applied.
  const int old_x = w->fX, old_y = w->fY, old_width = w->fWidth, old_height = w->fHeight,
            old_border = w->fBorderWidth;
  if (mask & CWX) w->fX = changes->x;
  if (mask & CWY) w->fY = changes->y;
  if (mask & CWWidth) w->fWidth = changes->width;
  if (mask & CWHeight) w->fHeight = changes->height;
  if (mask & CWBorderWidth) w->fBorderWidth = changes->border_width;
  const int dw = w->fWidth - old_width, dh = w->fHeight - old_height;

  // A window without an expose pixmap, such as an unmapped one, needs nothing here: the next map
  // creates one of the size just stored.
  if ((mask & (CWWidth | CWHeight)) && w->fExposePixmap) {
    KvPlayCMapDepPixmap_Rec_struct* old = w->fExposePixmap;
    const int old_expose_width = w->fExposeWidth, old_expose_height = w->fExposeHeight;
    // Detached but not released: the old pixmap is the source of the copy below and keeps its
    // reference until the unref at the end of this block. Going through DestroyExposePixmap here
    // would lose the contents.
    w->fExposePixmap = nullptr;
    NewExposePixmap(w, err);
    int dx, dy;
    // Growing from 200x100 to 260x90 with SouthEast gravity copies the old picture to (60, -10):
    // its top ten rows fall outside and the left 60 columns keep the background. Forget gravity
    // copies nothing, so the whole window shows the background, as on the server.
    const bool copy = GravityMove(w->fBitGravity, dw, dh, w->fX - old_x, w->fY - old_y, &dx, &dy);
    if (copy && w->fExposePixmap) {
      XGCValues values = {};
      // With graphics exposures on, which is the GC default, the server would answer such a copy
      // with GraphicsExpose or NoExpose events.
      values.graphics_exposures = False;
      KvPlayCMapDepGC_Rec_struct* gc =
          KvPlayCMapDepGC_XCreateGC(KvPlayCMapDepPixmap_GetOrigXlibPixmap(w->fExposePixmap),
                                    w->fLogicalScreen, w->fDepth, GCGraphicsExposures, &values,
                                    nullptr, err);
      if (gc) {
        KvPlayCMapDepPixmap_XCopyAreaFromPixmap(old, w->fExposePixmap, gc, 0, 0,
                                                unsigned(old_expose_width),
                                                unsigned(old_expose_height), dx, dy, err);
        KvPlayCMapDepGC_XFreeGC(gc, err);
      }
    }
    KvPlayCMapDepPixmap_Unref(old, err);
  }

  // The children move as the server moves them: every gravity but NorthWest, also when
  // only one dimension changed; Static keeps them in place on the root and Unmap unmaps
  // them. This happens on every resize, whether or not the size changed.
  if (mask & (CWWidth | CWHeight)) {
    // A child's position is relative to the inside of its parent, so the border counts: a move
    // from x 10 to 30 with the border going from 1 to 2 shifts the origin by 32 - 11 = 21, and a
    // Static child moves by -21.
    const int origin_dx = (w->fX + w->fBorderWidth) - (old_x + old_border);
    const int origin_dy = (w->fY + w->fBorderWidth) - (old_y + old_border);
    for (uint32_t c = w->fFirstChild; KvPlayXID_Window* child = KvPlayXID_PeekWindow(c);
         c = child->fNextSibling) {
      int mx, my;
      if (!GravityMove(child->fWinGravity, dw, dh, origin_dx, origin_dy, &mx, &my)) {
        // Forget and Unmap share the value 0, for which GravityMove returns false. The unmap takes
        // the child's whole subtree out of view; it changes no sibling links, so the loop can go
        // on from this child.
        if (child->fWinGravity == UnmapGravity && child->fMapped) KvPlayXID_IndicateUnmap(c, err);
        continue;
      }
      // Only the record is changed. The server has moved the children itself as part of the
      // resize, and a request here would move them twice.
      child->fX += mx;
      child->fY += my;
    }
  }
  if (mask & (kGeometry | CWBorderWidth | CWStackMode)) KvPlayCtrl_ScheduleRedrawCursor(err);
}

void KvPlayXID_ChangeWindowAttributes(uint32_t l3id, unsigned long mask,
                                      const KvL3_XSetWindowAttributes* recorded,
                                      const XSetWindowAttributes* translated,
                                      KvPlayCMapDepPixmap_Rec_struct* background,
                                      KvPlayCMapDepPixmap_Rec_struct* border, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w) return;
  // With both bits set the pixel wins, as X defines it, though the pixmap is still noted. The
  // record keeps the recorded pixel, not the translated one, because
  // KvPlayXID_ExposePixmap_ClearArea hands it to its GC as it stands.
  if (mask & kBackPixel) {
    w->fBackgroundKind = 1;
    w->fBackgroundPixel = recorded->background_pixel;
    if (mask & kBackPixmap) w->fBackgroundPixmap = background;
  } else if (mask & kBackPixmap) {
    w->fBackgroundKind = 2;
    w->fBackgroundPixmap = background;
  }
  if (mask & kBorderPixel) {
    w->fBorderKind = 1;
    w->fBorderPixel = recorded->border_pixel;
    if (mask & kBorderPixmap) w->fBorderPixmap = border;
  } else if (mask & kBorderPixmap) {
    w->fBorderKind = 2;
    w->fBorderPixmap = border;
  }
  if (mask & CWBitGravity) w->fBitGravity = translated->bit_gravity;
  if (mask & CWWinGravity) w->fWinGravity = translated->win_gravity;
  if (mask & kColormap) {
    // The window has a single pair of colormap links, so it must leave the old list before it
    // joins another.
    w->DisconnectWindowFromColormap();
    KvPlayXID_ConnectWindowToColormap(l3id, recorded->colormap);
    KvPlayCtrl_ScheduleRedrawCursor(err);
  }
  if (mask & kCursor) {
    Ptr<KvPlayXID_Object> o = recorded->cursor ? KvPlayXID_GetXIDObject(recorded->cursor, err)
                                               : Ptr<KvPlayXID_Object>();
    // A recorded cursor of 0, a free slot and an object that is not a cursor all end as a null
    // cursor, with which the window shows its nearest ancestor's. The range check must pass before
    // AsCursorData is used.
    w->DefineCursor(o && o->fType >= KvPlayXID_Type_Cursor && o->fType <= KvPlayXID_Type_ExternalCursor
                        ? o->AsCursorData()
                        : Ptr<KvPlayXID_Cursor>(),
                    err);
  }
  // The server repaints a changed border at once, which can paint over the cursor.
  if (mask & (kBorderPixel | kBorderPixmap)) KvPlayCtrl_ScheduleRedrawCursor(err);
}

void KvPlayXID_XChangeWindowAttributes(uint32_t l3id, unsigned long mask,
                                       const KvL3_XSetWindowAttributes* recorded, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w) return;
  // A screen window's colormap is connected to the physical default one before the translation,
  // which looks up the same colormap for its Xlib ID and its pixels.
  const bool screen_colormap = w->fType == KvPlayXID_Type_ScreenWindow && (mask & kColormap);
  if (screen_colormap)
    KvPlayXID_ConnectColormapToPhysColormap(
        recorded->colormap, KvPlayXID_GetPhysDefaultColormap(w->fRealScreen), err);
  XSetWindowAttributes attributes;
  KvPlayCMapDepPixmap_Rec_struct *background, *border;
  // Without a recorded colormap bit, pixels are translated for the colormap the window uses now,
  // resolved up the tree.
  KvPlayXID_TranslateWindowAttributes(recorded, mask, KvPlayXID_GetColormapOfWindow(l3id, err),
                                      w->fParent, &attributes, &background, &border, err);
  unsigned long xmask = mask;
  if (screen_colormap) {
    KvPlayUI_ChangeScreenColormap(w->fLogicalScreen, w->fXID, attributes.colormap, err);
    // The UI has already applied the colormap, so the bit leaves the server request. The record
    // below still gets the full mask, or the window would stay on its old colormap's list.
    xmask &= ~kColormap;
  }
  XChangeWindowAttributes(KvPlayDisplay, w->fXID, xmask, &attributes);
  KvPlayXID_ChangeWindowAttributes(l3id, mask, recorded, &attributes, background, border, err);
}

void KvPlayXID_ExposePixmap_ClearArea(uint32_t l3id, int x, int y, unsigned width,
                                      unsigned height, int fill_if_none, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w || !w->fExposePixmap) return;
  // The comparison comes before the subtraction so that an x beyond the edge gives 0 and not a
  // huge unsigned width: for a pixmap 200 wide, x = 50 gives 150 and x = 250 gives 0.
  if (width == 0) width = unsigned(w->fExposeWidth > x ? w->fExposeWidth - x : 0);
  if (height == 0) height = unsigned(w->fExposeHeight > y ? w->fExposeHeight - y : 0);
  // A ParentRelative background is the nearest ancestor's.
  KvPlayXID_Window* source = w;
  // The search may climb several levels; if it runs out of windows, nothing is cleared.
  while (source->fBackgroundKind == 2 &&
         source->fBackgroundPixmap == KvPlayCMapDepPixmap_ParentRelative) {
    source = KvPlayXID_PeekWindow(source->fParent);
    if (!source) return;
  }
  XGCValues values = {};
  values.graphics_exposures = False;
  unsigned long gc_mask;
  KvPlayCMapDepPixmap_Rec_struct* tile = nullptr;
  if (source->fBackgroundKind == 2) {
    if (!source->fBackgroundPixmap) return;
    tile = source->fBackgroundPixmap;
    values.fill_style = FillTiled;
    values.tile = KvPlayCMapDepPixmap_GetOrigXlibPixmap(tile);
    gc_mask = GCFillStyle | GCTile | GCGraphicsExposures;
  } else if (source->fBackgroundKind == 1 || fill_if_none) {
    values.foreground = source->fBackgroundKind == 1 ? source->fBackgroundPixel : 0;
    values.fill_style = FillSolid;
    gc_mask = GCForeground | GCFillStyle | GCGraphicsExposures;
  } else {
    return;
  }
  // The GC uses the depth of the window that supplies the background but draws into this window's
  // pixmap. The two agree because X allows ParentRelative only between windows of the same depth.
  KvPlayCMapDepGC_Rec_struct* gc =
      KvPlayCMapDepGC_XCreateGC(KvPlayCMapDepPixmap_GetOrigXlibPixmap(w->fExposePixmap),
                                source->fLogicalScreen, source->fDepth, gc_mask, &values, tile, err);
  if (!gc) return;
  KvPlayCMapDepPixmap_XFillRectangle(w->fExposePixmap, gc, x, y, width, height, err);
  KvPlayCMapDepGC_XFreeGC(gc, err);
}

void KvPlayXID_ExposePixmap_ClearAll(uint32_t l3id, KvError* err) {
  // The fill flag is set because a new pixmap's contents are undefined in X; a window whose
  // background was never set then starts from pixel 0 instead.
  KvPlayXID_ExposePixmap_ClearArea(l3id, 0, 0, 0, 0, 1, err);
}

// The caller gets no reference of its own: an unmap or a resize releases this pixmap, so the
// pointer must not be kept across those. Null also stands for a window that is not viewable or not
// mirrored.
KvPlayCMapDepPixmap_Rec_struct* KvPlayXID_GetExposePixmap(uint32_t l3id, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  return w ? w->fExposePixmap : nullptr;
}

// Defines one plain getter per line. A slot without a window answers 0 and leaves err untouched,
// so a caller cannot tell that from a real 0. The two offset getters add the border: a window at x
// = 10 with a border of 2 has its inside at 12.
#define KV_WINDOW_QUERY(type, name, expression)   \
  type name(uint32_t l3id, KvError* err) {         \
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id); \
    return w ? type(expression) : type(0);         \
  }
KV_WINDOW_QUERY(uint32_t, KvPlayXID_GetParentWindow, w->fParent)
KV_WINDOW_QUERY(uint32_t, KvPlayXID_GetFirstChildWindow, w->fFirstChild)
KV_WINDOW_QUERY(uint32_t, KvPlayXID_GetNextSiblingWindow, w->fNextSibling)
KV_WINDOW_QUERY(int, KvPlayXID_GetWidthOfWindow, w->fWidth)
KV_WINDOW_QUERY(int, KvPlayXID_GetHeightOfWindow, w->fHeight)
KV_WINDOW_QUERY(int, KvPlayXID_GetBorderWidthOfWindow, w->fBorderWidth)
KV_WINDOW_QUERY(int, KvPlayXID_GetClassOfWindow, w->fClass)
KV_WINDOW_QUERY(int, KvPlayXID_GetDepthOfWindow, w->fDepth)
KV_WINDOW_QUERY(int, KvPlayXID_GetRelativeXCoordOfWindow, w->fX)
KV_WINDOW_QUERY(int, KvPlayXID_GetRelativeYCoordOfWindow, w->fY)
KV_WINDOW_QUERY(int, KvPlayXID_GetXOffsetOfWindowRelativeToParent, w->fX + w->fBorderWidth)
KV_WINDOW_QUERY(int, KvPlayXID_GetYOffsetOfWindowRelativeToParent, w->fY + w->fBorderWidth)
KV_WINDOW_QUERY(int, KvPlayXID_GetScreenNumOfWindow, w->fLogicalScreen)
KV_WINDOW_QUERY(uint32_t, KvPlayXID_GetScreenWindowOfWindow, w->fScreenWindow)
KV_WINDOW_QUERY(int, KvPlayXID_IsWindowVisible, w->fViewable)
#undef KV_WINDOW_QUERY

Visual* KvPlayXID_GetXlibVisualOfWindow(uint32_t l3id, KvError* err) {
  // Climbs to the nearest window with a known visual. The counter ends the loop should the parent
  // links form a cycle. A null result means none was found, and KvPlayXID_XCreateWindow then
  // compares with the screen's default visual.
  for (int guard = 0; l3id != 0 && guard < 100000; ++guard) {
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
    if (!w) return nullptr;
    if (w->fVisual) return w->fVisual;
    l3id = w->fParent;
  }
  return nullptr;
}

}  // namespace kestrel
