/* Window procedures of the proxy screens and the delayed-action queue. */
#include <dix-config.h>

#include "Rec/proxy/Window.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "colormapst.h"
#include "dix.h"
#include "mi.h"
#include "mivalidate.h"
#include "resource.h"
#include "scrnintstr.h"
#include "windowstr.h"
#include "property.h"

#include "base/KSLog.h"

#include "Rec/proxy/Atoms.h"
#include "Rec/proxy/Color.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Pixmap.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Screen.h"
#include "Rec/proxy/Visual.h"

DevPrivateKeyRec xnestWindowPrivateKeyRec;
/* Indexed by screen number: the native window under which the proxy's root window of that screen
   is created. */
KvXlibXID xnestDefaultWindows[KSDDX_MAX_SCREENS];
KvXlibXID xnestParentOfDefaultWindows[KSDDX_MAX_SCREENS];
KvXlibXID xnestScreenSaverWindows[KSDDX_MAX_SCREENS];
/* Filled by xnestCreateWindow when it makes a window that has no parent. */
KvXlibXID xnestRootWindows[KSDDX_MAX_SCREENS];

/* Newest at the head; the queue is carried out from the tail. */
static WindowPtr gQueueHead, gQueueTail;
/* Set while xnestDoDelayedWindowActions walks the queue, so that a nested call returns at once and
   does not unlink windows under the outer loop. */
static int gQueueRunning;

static KSLogSection KSDDXWindow_err_log;

void KSDDXWindow_Init(KvError* err) {
  KSDDXWindow_err_log = KSLogSect("proxy-DDX-Window-err", err);
}

static KvXlibXID NativeParentOf(WindowPtr pWin) {
  return pWin->parent ? xnestWindow(pWin->parent)
                      : xnestDefaultWindows[pWin->drawable.pScreen->myNum];
}

/* The server lists children from the top down, so prevSib is the window directly above;
   KvXlib_None stands for the topmost one. */
static KvXlibXID NativeSiblingAbove(WindowPtr pWin) {
  return pWin->prevSib ? xnestWindow(pWin->prevSib) : KvXlib_None;
}

/* The server's origin is the inner corner of a window, the native position the outer corner of its
   border: an origin of 10 with a border of 2 gives 8. */
static int OriginX(WindowPtr pWin) { return pWin->origin.x - wBorderWidth(pWin); }
static int OriginY(WindowPtr pWin) { return pWin->origin.y - wBorderWidth(pWin); }

/* The window record keeps the server window that holds it, so the lookup for
 * every native event costs no walk over the proxy's window trees. */
WindowPtr xnestWindowPtr(KvXlibXID native) {
  WindowPtr pWin;
  if (!native || native->type != KvXlibXIDType_Window) return NULL;
  pWin = native->u.window.server_window;
  /* The back pointer counts only if the server window still names this very record as its native
     window. */
  return pWin && xnestWindow(pWin) == native ? pWin : NULL;
}

/* The native window is made at once, while later geometry changes go through the queue. The
   private record is filled with exactly the values sent here, because DoDelayedConfigure later
   compares the server's window with them. */
Bool xnestCreateWindow(WindowPtr pWin) {
  xnestWindowPrivate* priv = xnestWindowPriv(pWin);
  ScreenPtr pScreen = pWin->drawable.pScreen;
  KvXlib_XSetWindowAttributes attrs;
  unsigned long mask = 0;
  KvXlibVisual visual = KvXlib_CopyFromParent;
  ColormapPtr pCmap;

  /* The references in attrs are lent to the wrapper, which counts its own. */
  KvXlib_XSetWindowAttributes_Constructor(&attrs);

  if (pWin->drawable.class != InputOnly) {
    mask = CWEventMask | CWBackingStore;
    attrs.event_mask = ExposureMask;
    attrs.backing_store = NotUseful;
    /* A root window names its visual, and its colormap if it is found. A child does so only when
       its visual differs from its parent's; the others keep CopyFromParent. */
    if (!pWin->parent) {
      visual = xnestVisualFromID(pScreen, wVisual(pWin));
      if (dixLookupResourceByType((void**)&pCmap, wColormap(pWin), RT_COLORMAP, serverClient,
                                  DixUseAccess) == Success) {
        mask |= CWColormap;
        attrs.colormap = xnestColormap(pCmap);
      }
    } else if (pWin->optional && pWin->optional->visual != wVisual(pWin->parent)) {
      visual = xnestVisualFromID(pScreen, wVisual(pWin));
      /* With a visual unlike the parent's, the colormap cannot be copied from the parent, nor the
         border where the depth differs too. Both are therefore given, as the real server would
         otherwise answer BadMatch. */
      mask |= CWColormap | CWBorderPixel;
      attrs.border_pixel = 0;
      if (pWin->optional->colormap &&
          dixLookupResourceByType((void**)&pCmap, wColormap(pWin), RT_COLORMAP, serverClient,
                                  DixUseAccess) == Success)
        attrs.colormap = xnestColormap(pCmap);
      else
        attrs.colormap = xnestDefaultVisualColormap(visual, pScreen->myNum);
    }
  }

  memset(priv, 0, sizeof *priv);
  priv->parent = NativeParentOf(pWin);
  priv->x = OriginX(pWin);
  priv->y = OriginY(pWin);
  priv->width = pWin->drawable.width;
  priv->height = pWin->drawable.height;
  priv->border_width = pWin->borderWidth;
  /* A new native window starts on top of its siblings: nothing is above it, and the next sibling,
     updated below, now has this window above it. */
  priv->sibling_above = KvXlib_None;
  priv->window = KvXlib_XCreateWindow(KvXlibWindowKind_Normal, 0, xnestDisplay, priv->parent,
                                      priv->x, priv->y, priv->width, priv->height,
                                      priv->border_width, pWin->drawable.depth,
                                      pWin->drawable.class, visual, mask, &attrs, 0);
  if (priv->window->type == KvXlibXIDType_Window) priv->window->u.window.server_window = pWin;
  if (pWin->nextSib) xnestWindowPriv(pWin->nextSib)->sibling_above = priv->window;
  /* These hold the shapes last sent, for ShapeOne to compare with. Without the extension they stay
     NULL from the memset, and xnestShapeWindow does nothing. */
  if (xnestHaveShapeExtension) {
    priv->bounding_shape = RegionCreate(NULL, 1);
    priv->clip_shape = RegionCreate(NULL, 1);
  }
  if (!pWin->parent) {
    xnestRootWindows[pScreen->myNum] = priv->window;
    xnestSetInstalledColormapWindows(pScreen);
  }
  return TRUE;
}

/* Moves the head or tail of the queue when the window stands at an end, and drops the exposures
   collected so far. The configure mask and map action stay as they are; the next registration
   resets them. */
static void UnlinkFromQueue(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  if (!p->queued) return;
  if (p->newer)
    xnestWindowPriv(p->newer)->older = p->older;
  else
    gQueueHead = p->older;
  if (p->older)
    xnestWindowPriv(p->older)->newer = p->newer;
  else
    gQueueTail = p->newer;
  p->newer = p->older = NULL;
  p->queued = 0;
  /* The region is initialised only while exposed_valid is set, so it may be released only then. */
  if (p->exposed_valid) RegionUninit(&p->exposed);
  p->exposed_valid = 0;
  p->exposures_pending = 0;
}

/* A window already queued keeps its place and its collected work. A new entry clears the configure
   mask and the map action, so callers must register first and set those fields afterwards. A
   destroyed window is not queued. */
void xnestRegisterForDelayedActions(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  if (p->destroyed || p->queued) return;
  p->queued = 1;
  p->running = 0;
  p->configure_mask = 0;
  p->map_action = 0;
  p->exposures_pending = 0;
  p->exposed_valid = 0;
  p->newer = NULL;
  p->older = gQueueHead;
  if (gQueueHead) xnestWindowPriv(gQueueHead)->newer = pWin;
  gQueueHead = pWin;
  if (!gQueueTail) gQueueTail = pWin;
}

/* A window whose step is running stays linked, because the walk still has to read its newer link;
   ExposureStep unlinks it when it is done. */
void xnestCancelDelayedActions(WindowPtr pWin) {
  if (!xnestWindowPriv(pWin)->running) UnlinkFromQueue(pWin);
}

/* Records only what may have changed. The bits of several calls add up and the values are read
   when the queue runs, so a window moved from x 5 to 9 and back to 5 before that causes no native
   request. */
void xnestConfigureWindow(WindowPtr pWin, uint64_t mask) {
  if (xnestWindowPriv(pWin)->destroyed) return;
  xnestRegisterForDelayedActions(pWin);
  xnestWindowPriv(pWin)->configure_mask |= mask;
}

/* The region is in screen coordinates and is merged into the one already waiting; the caller keeps
   its own. */
void xnestScheduleExposures(WindowPtr pWin, RegionPtr region) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  if (p->destroyed || !region) return;
  xnestRegisterForDelayedActions(pWin);
  if (!p->exposed_valid) {
    RegionNull(&p->exposed);
    p->exposed_valid = 1;
  }
  RegionUnion(&p->exposed, &p->exposed, region);
  p->exposures_pending = 1;
}

/* Rebuilds the native order of the whole sibling list. With A, B and C from the top down, A is
   raised to the top, B is put below A and C below B. As each sibling_above is brought up to date,
   siblings queued later find their stacking right and do not repeat the work. */
static void Restack(WindowPtr pWin) {
  WindowPtr pSib;
  XWindowChanges ch;
  for (pSib = pWin; pSib->prevSib; pSib = pSib->prevSib)
    ;
  ch.stack_mode = Above;
  KvXlib_XConfigureWindow(xnestDisplay, xnestWindow(pSib), CWStackMode, &ch, KvXlib_None);
  xnestWindowPriv(pSib)->sibling_above = KvXlib_None;
  for (pSib = pSib->nextSib; pSib; pSib = pSib->nextSib) {
    KvXlibXID above = xnestWindow(pSib->prevSib);
    ch.sibling = (KSNativeID)KvXlibXID_GetXlibXID(above);
    ch.stack_mode = Below;
    KvXlib_XConfigureWindow(xnestDisplay, xnestWindow(pSib), CWSibling | CWStackMode, &ch,
                            above);
    xnestWindowPriv(pSib)->sibling_above = above;
  }
}

/* Sends only the differences between the private record and the server's window, and updates the
   record with each. A native change made elsewhere without updating the record would make these
   comparisons skip or repeat requests. */
static void DoDelayedConfigure(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  uint64_t m = p->configure_mask;
  XWindowChanges ch;
  unsigned vmask = 0;

  p->configure_mask = 0;
  /* The parent comes first because the reparent request carries the position too: the tests of x
     and y below then find nothing left to send. */
  if ((m & KS_CFG_PARENT) && p->parent != NativeParentOf(pWin)) {
    p->parent = NativeParentOf(pWin);
    p->x = OriginX(pWin);
    p->y = OriginY(pWin);
    KvXlib_XReparentWindow(xnestDisplay, p->window, p->parent, p->x, p->y);
    /* Reparenting puts the native window on top of its new siblings, so the record says that
       nothing is above it and the stacking test below judges from there. */
    p->sibling_above = KvXlib_None;
    if (pWin->nextSib) xnestWindowPriv(pWin->nextSib)->sibling_above = p->window;
  }
  if ((m & KS_CFG_X) && p->x != OriginX(pWin)) {
    ch.x = p->x = OriginX(pWin);
    vmask |= CWX;
  }
  if ((m & KS_CFG_Y) && p->y != OriginY(pWin)) {
    ch.y = p->y = OriginY(pWin);
    vmask |= CWY;
  }
  if ((m & KS_CFG_WIDTH) && p->width != pWin->drawable.width) {
    ch.width = p->width = pWin->drawable.width;
    vmask |= CWWidth;
  }
  if ((m & KS_CFG_HEIGHT) && p->height != pWin->drawable.height) {
    ch.height = p->height = pWin->drawable.height;
    vmask |= CWHeight;
  }
  if ((m & KS_CFG_BORDER) && p->border_width != pWin->borderWidth) {
    ch.border_width = p->border_width = pWin->borderWidth;
    vmask |= CWBorderWidth;
  }
  /* One request carries all the changed fields; vmask tells which members of ch were set. */
  if (vmask) KvXlib_XConfigureWindow(xnestDisplay, p->window, vmask, &ch, KvXlib_None);
  if ((m & KS_CFG_STACKING) && p->sibling_above != NativeSiblingAbove(pWin)) Restack(pWin);
}

/* Picks the Expose events of one native window; XCheckIfEvent leaves all other events in Xlib's
   queue, in their order. */
static Bool IsExposeOf(Display* dpy, XEvent* ev, XPointer arg) {
  (void)dpy;
  return ev->type == Expose && ev->xexpose.window == *(KSNativeID*)arg;
}

static void DoDelayedExposures(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  KSNativeID native = (KSNativeID)KvXlibXID_GetXlibXID(p->window);
  XEvent ev;
  Bool overlap;

  /* The round trip brings in the Expose events caused by the requests sent so far. XCheckIfEvent
     does not wait, so without it the loop could end before they arrive. */
  KvXlib_XSync(xnestDisplay, False, 0);
  while (XCheckIfEvent(xnestDisplay, &ev, IsExposeOf, (XPointer)&native)) {
    BoxRec box;
    RegionRec r;
    /* Native coordinates count from the window, the server's regions from the screen: an Expose at
       x 5 of width 20 in a window at 100 becomes the box from 105 to 125. */
    box.x1 = pWin->drawable.x + ev.xexpose.x;
    box.y1 = pWin->drawable.y + ev.xexpose.y;
    box.x2 = box.x1 + ev.xexpose.width;
    box.y2 = box.y1 + ev.xexpose.height;
    RegionInit(&r, &box, 1);
    /* The window is still queued while its exposure step runs, so this only adds to its waiting
       region. */
    xnestScheduleExposures(pWin, &r);
    RegionUninit(&r);
  }
  if (p->exposures_pending && p->exposed_valid) {
    RegionValidate(&p->exposed, &overlap);
    /* The window-exposure routine paints and reports what it is given: only
     * what the window shows now may be exposed (not its children's parts). */
    RegionIntersect(&p->exposed, &p->exposed, &pWin->clipList);
    miWindowExposures(pWin, &p->exposed);
  }
}

/* Configuring comes before mapping, so that the window appears at its new place and size. The
   running mark keeps xnestCancelDelayedActions from unlinking the window meanwhile. */
static void ConfigureAndMapStep(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  p->running = 1;
  if (p->configure_mask) DoDelayedConfigure(pWin);
  /* 1 maps and 2 unmaps. Only the latest wish is kept, so an unmap followed by a map before the
     queue runs sends just the map. */
  if (p->map_action == 1)
    KvXlib_XMapWindow(xnestDisplay, p->window);
  else if (p->map_action == 2)
    KvXlib_XUnmapWindow(xnestDisplay, p->window);
  p->map_action = 0;
  p->running = 0;
}

/* Answers the window queued next after this one, taken after the exposure
 * handling, which may queue more windows. */
static WindowPtr ExposureStep(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  WindowPtr newer;
  p->running = 1;
  if (p->exposures_pending) DoDelayedExposures(pWin);
  p->running = 0;
  /* Read before the unlinking, which clears the link. */
  newer = p->newer;
  UnlinkFromQueue(pWin);
  return newer;
}

/* Walks the queue twice from the oldest entry. The first pass sends all geometry, stacking and
   mapping requests and leaves the windows queued; the second handles the exposures, when the
   native layout is settled, and empties the queue. Exposing each window straight after its own
   configuration would miss what later windows uncover. */
void xnestDoDelayedWindowActions(void) {
  WindowPtr pWin, next;
  if (gQueueRunning || !gQueueTail || !xnestDisplay) return;
  gQueueRunning = 1;
  for (pWin = gQueueTail; pWin; pWin = next) {
    xnestWindowPrivate* p = xnestWindowPriv(pWin);
    next = p->newer;
    if (p->queued && !p->running) ConfigureAndMapStep(pWin);
  }
  for (pWin = gQueueTail; pWin; pWin = next) {
    xnestWindowPrivate* p = xnestWindowPriv(pWin);
    /* A window whose step is already running further up the call stack is passed over and stays
       linked. */
    next = p->queued && !p->running ? ExposureStep(pWin) : p->newer;
  }
  gQueueRunning = 0;
}

/* Takes both steps for one window and leaves the others queued, for a caller that needs this
   native window up to date now. It does nothing for a window already in one of its steps. */
void xnestDoDelayedWindowActionsOfWindow(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  if (!xnestDisplay || !p->queued || p->running) return;
  ConfigureAndMapStep(pWin);
  if (p->queued && !p->running) ExposureStep(pWin);
}

Bool xnestDestroyWindow(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  /* Work still waiting goes out while the native windows it names exist. */
  xnestDoDelayedWindowActions();
  /* The flush returns early when the queue is already being walked, so the window can still be
     linked here and must not stay so once it is gone. */
  if (p->queued && !p->running)
    UnlinkFromQueue(pWin);
  else if (p->queued)
    KSLOG_ENTRY(KSDDXWindow_err_log, "Window",
                "xnestDestroyWindow: window %p still has delayed actions\n", (void*)pWin);
  /* From here on the queueing functions ignore the window, so a late call cannot link it in again. */
  p->destroyed = 1;
  /* The sibling below now lies directly under whatever was above this window, just as on the real
     server. */
  if (pWin->nextSib) xnestWindowPriv(pWin->nextSib)->sibling_above = p->sibling_above;
  if (p->bounding_shape) RegionDestroy(p->bounding_shape);
  if (p->clip_shape) RegionDestroy(p->clip_shape);
  p->bounding_shape = p->clip_shape = NULL;
  /* Cut before the server window goes away, so that xnestWindowPtr answers NULL for a native event
     that still arrives. */
  if (p->window->type == KvXlibXIDType_Window) p->window->u.window.server_window = NULL;
  KvXlib_XDestroyWindow(xnestDisplay, p->window);
  p->window = KvXlib_None;
  if (pWin->optional && pWin->optional->colormap && pWin->parent)
    xnestSetInstalledColormapWindows(pWin->drawable.pScreen);
  return TRUE;
}

/* The coordinates are not needed, since the queue reads the window's own fields when it runs. The
   parent is checked as well because the server calls this after a reparent too. */
Bool xnestPositionWindow(WindowPtr pWin, int x, int y) {
  (void)x, (void)y;
  xnestConfigureWindow(pWin, KS_CFG_X | KS_CFG_Y | KS_CFG_WIDTH | KS_CFG_HEIGHT |
                                 KS_CFG_BORDER | KS_CFG_PARENT);
  return TRUE;
}

/* Attributes are sent at once, not queued. Where a bit does not fit the window's present state it
   is taken out of the mask, so that no member of the structure is sent without having been set. */
Bool xnestChangeWindowAttributes(WindowPtr pWin, unsigned long mask) {
  KvXlib_XSetWindowAttributes a;
  KvXlib_XSetWindowAttributes_Constructor(&a);
  if (mask & CWBackPixmap) {
    switch (pWin->backgroundState) {
      case None: a.background_pixmap = KvXlib_None; break;
      case ParentRelative: a.background_pixmap = KvXlib_ParentRelative; break;
      case BackgroundPixmap: a.background_pixmap = xnestPixmap(pWin->background.pixmap); break;
      /* A background that is a plain pixel travels under CWBackPixel instead. */
      default: mask &= ~CWBackPixmap; break;
    }
  }
  if (mask & CWBackPixel) {
    if (pWin->backgroundState == BackgroundPixel)
      a.background_pixel = pWin->background.pixel;
    else
      mask &= ~CWBackPixel;
  }
  if (mask & CWBorderPixmap) {
    if (pWin->borderIsPixel)
      mask &= ~CWBorderPixmap;
    else
      a.border_pixmap = xnestPixmap(pWin->border.pixmap);
  }
  if (mask & CWBorderPixel) {
    if (pWin->borderIsPixel)
      a.border_pixel = pWin->border.pixel;
    else
      mask &= ~CWBorderPixel;
  }
  if (mask & CWBitGravity) a.bit_gravity = pWin->bitGravity;
  if (mask & CWOverrideRedirect) a.override_redirect = pWin->overrideRedirect;
  if (mask & CWColormap) {
    ColormapPtr pCmap;
    /* An InputOnly window has no colormap, and naming one in the request would be an error. */
    if (pWin->drawable.class != InputOnly &&
        dixLookupResourceByType((void**)&pCmap, wColormap(pWin), RT_COLORMAP, serverClient,
                                DixUseAccess) == Success)
      a.colormap = xnestColormap(pCmap);
    else
      mask &= ~CWColormap;
  }
  /* The real server keeps the contents of a window that asks for it (and of
   * what a save-under window covers, where it offers that): its native window
   * asks the same. */
  if (mask & CWBackingStore) a.backing_store = pWin->backingStore;
  if (mask & CWBackingPlanes) a.backing_planes = wBackingBitPlanes(pWin);
  if (mask & CWBackingPixel) a.backing_pixel = wBackingPixel(pWin);
  if (mask & CWSaveUnder) a.save_under = pWin->saveUnder;
  /* Window gravity, event selection and propagation are the business of the proxy's own server.
     The native window must also keep the event mask it was created with, as its Expose events feed
     DoDelayedExposures. */
  mask &= ~(CWWinGravity | CWEventMask | CWDontPropagate | CWCursor);
  if (mask) KvXlib_XChangeWindowAttributes(xnestDisplay, xnestWindow(pWin), mask, &a);
  if (mask & CWColormap) xnestSetInstalledColormapWindows(pWin->drawable.pScreen);
  return TRUE;
}

/* Comparing the rectangles in order is enough because the server keeps regions in one banded form,
   where equal areas have equal lists. Two NULL regions are equal, NULL and an empty region are
   not. */
static int RegionsEqual(RegionPtr a, RegionPtr b) {
  if (a == b) return 1;
  if (!a || !b) return 0;
  if (RegionNumRects(a) != RegionNumRects(b)) return 0;
  return !memcmp(RegionRects(a), RegionRects(b), RegionNumRects(a) * sizeof(BoxRec));
}

/* Brings one kind of native shape in line with the server's, and sends nothing when it has not
   changed. The bit in native_shapes is needed beside the recorded region, since an empty region
   alone could mean either no shape or a shape that hides everything. */
static void ShapeOne(WindowPtr pWin, RegionPtr recorded, RegionPtr current, int kind) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  /* ShapeBounding is 0 and ShapeClip is 1, so their bits are 1 and 2. */
  unsigned bit = 1u << kind;
  int i, n;
  BoxPtr box;
  XRectangle* rects;
  if (!current) {
    if (!(p->native_shapes & bit)) return;
    p->native_shapes &= ~bit;
    RegionEmpty(recorded);
    /* Setting a mask of None removes the shape, and the window is a plain rectangle again. */
    KvXlib_XShapeCombineMask(xnestDisplay, xnestWindow(pWin), kind, 0, 0, KvXlib_None, ShapeSet);
    return;
  }
  if ((p->native_shapes & bit) && RegionsEqual(recorded, current)) return;
  p->native_shapes |= bit;
  RegionCopy(recorded, current);
  n = RegionNumRects(recorded);
  box = RegionRects(recorded);
  /* Room for at least one, as malloc of 0 bytes may answer NULL and an empty shape would look like
     a lack of memory. */
  rects = malloc((n ? n : 1) * sizeof *rects);
  if (!rects) return;
  for (i = 0; i < n; i++) {
    /* A box ends before its x2 and y2, so x1 3 and x2 10 give a width of 7. */
    rects[i].x = box[i].x1;
    rects[i].y = box[i].y1;
    rects[i].width = box[i].x2 - box[i].x1;
    rects[i].height = box[i].y2 - box[i].y1;
  }
  {
    /* The real server gets the region, the recording its rectangles. */
    Region region = KvXlib_XCreateRegion();
    if (region) {
      for (i = 0; i < n; i++) KvXlib_XUnionRectWithRegion(&rects[i], region, region);
      KvXlib_XShapeCombineRegion(xnestDisplay, xnestWindow(pWin), kind, 0, 0, region, rects, n,
                                 ShapeSet);
      KvXlib_XDestroyRegion(region);
    }
  }
  free(rects);
}

static void xnestShapeWindow(WindowPtr pWin) {
  xnestWindowPrivate* p = xnestWindowPriv(pWin);
  /* The regions are also NULL after xnestDestroyWindow, so a destroyed window sends no shapes. */
  if (!xnestHaveShapeExtension || !p->bounding_shape) return;
  ShapeOne(pWin, p->bounding_shape, wBoundingShape(pWin), ShapeBounding);
  ShapeOne(pWin, p->clip_shape, wClipShape(pWin), ShapeClip);
}

Bool xnestRealizeWindow(WindowPtr pWin) {
  /* This registers the window, which must come before map_action is set. The shape is sent at once
     and the map only from the queue, so the window is not shown unshaped first. */
  xnestConfigureWindow(pWin, KS_CFG_STACKING);
  xnestShapeWindow(pWin);
  if (!xnestWindowPriv(pWin)->destroyed) xnestWindowPriv(pWin)->map_action = 1;
  return TRUE;
}

Bool xnestUnrealizeWindow(WindowPtr pWin) {
  xnestRegisterForDelayedActions(pWin);
  if (!xnestWindowPriv(pWin)->destroyed) xnestWindowPriv(pWin)->map_action = 2;
  return TRUE;
}

void xnestPostValidateTree(WindowPtr pParent, WindowPtr pChild, VTKind kind) {
  (void)pParent, (void)pChild, (void)kind;
  /* The tree has been validated by now, so geometry, stacking and clip lists are settled and the
     queued changes can go out together. */
  xnestDoDelayedWindowActions();
}

/* Set while the server works out what a change of the window tree exposed. */
static int gTreeExposures;

/* The mi routine calls the screen's window-exposure procedure for the windows of the tree, and the
   counter lets xnestWindowExposures tell those calls from others. Being a count, it also stands
   nested calls. */
void xnestHandleExposures(WindowPtr pWin) {
  gTreeExposures++;
  miHandleValidateExposures(pWin);
  gTreeExposures--;
}

/* Whether the real server keeps what the window shows when it is covered: the
 * window or one of its ancestors has backing store there. */
static int ContentsKeptNatively(WindowPtr pWin) {
  if (pWin->drawable.pScreen->backingStoreSupport == NotUseful) return 0;
  /* The loop ends at the window without a parent, so the root's own backing store is not asked. */
  for (; pWin && pWin->parent; pWin = pWin->parent)
    if (pWin->backingStore != NotUseful) return 1;
  return 0;
}

void xnestWindowExposures(WindowPtr pWin, RegionPtr pRgn) {
  if (!pRgn || RegionNil(pRgn)) return;
  /* What a tree change uncovers of such a window the real server puts back
   * itself; painting the background there would wipe it, and the client's
   * Expose would ask for a redraw that is not needed. What the real server
   * could not keep (a first map, a grown window, a lost store) it reports
   * with Expose events of the native window, which come here through
   * xnestScheduleExposures. */
  if (gTreeExposures && ContentsKeptNatively(pWin)) return;
  xnestScheduleExposures(pWin, pRgn);
}

/* The real server draws backgrounds and borders from the native window's attributes. A border
   therefore only needs its width checked, and a background is repainted by clearing the region's
   boxes. */
void xnestPaintWindow(WindowPtr pWin, RegionPtr pRgn, int what) {
  int i, n;
  BoxPtr box;
  if (what != PW_BACKGROUND) {
    xnestConfigureWindow(pWin, KS_CFG_BORDER);
    return;
  }
  xnestConfigureWindow(pWin, KS_CFG_WIDTH | KS_CFG_HEIGHT);
  n = RegionNumRects(pRgn);
  box = RegionRects(pRgn);
  /* The boxes are moved from screen to window coordinates. False asks for no Expose events, which
     would otherwise come back as new exposures and be painted again. */
  for (i = 0; i < n; i++)
    KvXlib_XClearArea(xnestDisplay, xnestWindow(pWin), box[i].x1 - pWin->drawable.x,
                      box[i].y1 - pWin->drawable.y, box[i].x2 - box[i].x1,
                      box[i].y2 - box[i].y1, False);
}

/* There are no pixels to copy here: the real server moves a window's contents along with the
   native window. */
void xnestCopyWindow(WindowPtr pWin, DDXPointRec oldOrigin, RegionPtr oldRegion) {
  (void)pWin, (void)oldOrigin, (void)oldRegion;
}

void xnestClipNotify(WindowPtr pWin, int dx, int dy) {
  (void)dx, (void)dy;
  /* A changed clip can come from a changed stacking order, so the order is compared again when the
     queue runs. */
  xnestConfigureWindow(pWin, KS_CFG_STACKING);
  xnestShapeWindow(pWin);
}

void xnestSetShape(WindowPtr pWin, int kind) {
  xnestShapeWindow(pWin);
  miSetShape(pWin, kind);
}

KvXlibXID xnest_KvXlibWindowOfWindowPtr(WindowPtr pWin) { return xnestWindow(pWin); }

/* Answers NULL when the lookup fails or the client may not write to the window, while the variant
   without the check answers KvXlib_None. Callers have to test for the right one, as the two
   functions that return plain ids do. */
KvXlibXID xnest_KvXlibWindowOfWindowID(ClientPtr client, XID id) {
  WindowPtr pWin;
  if (dixLookupWindow(&pWin, id, client, DixWriteAccess) != Success) return NULL;
  return xnestWindow(pWin);
}

KvXlibXID KSWindow_KvXlibWindowOfWindowID_NoSecurityCheck(XID id) {
  WindowPtr pWin;
  if (dixLookupResourceByType((void**)&pWin, id, RT_WINDOW, NullClient, DixUnknownAccess) !=
      Success)
    return KvXlib_None;
  return xnestWindow(pWin);
}

uint64_t KSWindow_XlibWindowOfWindowID(ClientPtr client, XID id) {
  KvXlibXID native = xnest_KvXlibWindowOfWindowID(client, id);
  return native ? KvXlibXID_GetXlibXID(native) : 0;
}

uint64_t KSWindow_XlibWindowOfWindowID_NoSecurityCheck(XID id) {
  KvXlibXID native = KSWindow_KvXlibWindowOfWindowID_NoSecurityCheck(id);
  return native != KvXlib_None ? KvXlibXID_GetXlibXID(native) : 0;
}

XID KSWindow_ClientWindowIDOfKvXlibWindow(KvXlibXID native) {
  WindowPtr pWin;
  if (!native || native == KvXlib_None) return 0;
  /* This is a marker, not a window, and becomes the protocol's own constant. */
  if (native == KvXlib_ParentRelative) return ParentRelative;
  if (native->type != KvXlibXIDType_Window) return 0;
  if (native->u.window.kind == KvXlibWindowKind_DefaultRoot ||
      native->u.window.kind == KvXlibWindowKind_OtherRoot) {
    int s = KSDDX_GetClientScreenNumOfNativeScreenNum(native->u.window.screen);
    return s < screenInfo.numScreens && screenInfo.screens[s]->root
               ? screenInfo.screens[s]->root->drawable.id
               : 0;
  }
  /* The record points back at its server window (set at creation), so no
   * walk over the window trees is needed. */
  pWin = xnestWindowPtr(native);
  return pWin ? pWin->drawable.id : 0;
}

XID KSWindow_ClientWindowIDOfNativeWindowID(uint64_t native_id) {
  KvError err = NULL;
  KvXlibXID native = KvXlibXID_GetKvOfXlib_NoCreate(native_id, &err);
  KSDDX_ReportAndReleaseError("KSWindow_ClientWindowIDOfNativeWindowID", &err);
  return KSWindow_ClientWindowIDOfKvXlibWindow(native);
}

/* Copies one property of a native window to a proxy window, with the atoms of its name and type
   translated, since atom numbers differ between servers. The length counts 32-bit units, as in
   XGetWindowProperty: 1024 admits 4096 bytes. If the property is missing, too long or has an atom
   without a counterpart, the proxy's window is left unchanged. */
void KSDDX_SetClientPropertyFromNative(uint64_t native_window, WindowPtr pWin,
                                       uint64_t native_property, long length) {
  KSNativeID type;
  int format;
  unsigned long items, after;
  unsigned char* data = NULL;
  Atom property, clientType;

  if (!xnestDisplay || !pWin) return;
  if (XGetWindowProperty(xnestDisplay, (KSNativeID)native_window, (KSNativeID)native_property, 0,
                         length, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success) {
    if (data) XFree(data);
    return;
  }
  /* A property that does not fit would arrive cut off: better none. */
  if (type != None && after == 0 && (property = KSAtom_GetClientAtomIDFromXlibAtomID(native_property)) != None &&
      (clientType = KSAtom_GetClientAtomIDFromXlibAtomID(type)) != None) {
    void* values = data;
    uint32_t* widened = NULL;
    /* Xlib hands format-32 data as longs; the server stores 32-bit units. */
    if (format == 32 && sizeof(long) != 4) {
      unsigned long i;
      widened = malloc((items ? items : 1) * sizeof *widened);
      if (!widened) goto done;
      /* With 8-byte longs, two items fill 16 bytes in Xlib's buffer and 8 in this one. */
      for (i = 0; i < items; i++) widened[i] = (uint32_t)((long*)data)[i];
      values = widened;
    }
    /* The server copies the values, so both buffers can be freed afterwards. The final FALSE means
       that clients get no PropertyNotify for this change. */
    dixChangeWindowProperty(serverClient, pWin, property, clientType, format, PropModeReplace,
                            items, values, FALSE);
    free(widened);
  }
done:
  if (data) XFree(data);
}
