/* Colormaps: a native colormap per proxy colormap; the installed one is
 * installed on the real server directly. */
#include <dix-config.h>

#include "Rec/proxy/Color.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "colormap.h"
#include "colormapst.h"
#include "dix.h"
#include "micmap.h"
#include "resource.h"
#include "scrnintstr.h"
#include "windowstr.h"

#include "Rec/control/KSProxyGui.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Visual.h"
#include "Rec/proxy/Window.h"

/* Keeps a real-server colormap behind each proxy colormap and remembers, per proxy screen, which
   one is installed. Creation stores the native ID in the colormap's private, and later stores and
   frees go to that ID. Installing changes the screen's private first; the window list for the
   window manager, the optional direct install and the popup's drawing are then all worked out from
   it. The keys must be registered before the first colormap exists, and the default colormap must
   be created after the screen's visuals are known. */
DevPrivateKeyRec xnestColormapPrivateKeyRec;
/* Registered with size 0, so the screen's private is itself the ColormapPtr. It is null until the
   first install, a case the readers below have to handle. */
static DevPrivateKeyRec gInstalledKeyRec;

#define Installed(pScreen) ((ColormapPtr)dixLookupPrivate(&(pScreen)->devPrivates, &gInstalledKeyRec))
#define SetInstalled(pScreen, c) dixSetPrivate(&(pScreen)->devPrivates, &gInstalledKeyRec, c)

void xnestColorInit(void) {}

Bool xnestColorRegisterPrivates(void) {
  /* Given a size, this private is allocated within each colormap and goes with it, so
     xnestDestroyColormap has only the native colormap to free. */
  return dixRegisterPrivateKey(&xnestColormapPrivateKeyRec, PRIVATE_COLORMAP,
                               sizeof(xnestColormapPrivate)) &&
         dixRegisterPrivateKey(&gInstalledKeyRec, PRIVATE_SCREEN, 0);
}

/* Read-only colormaps take their colours from the real server. */
static void QueryStaticColors(ColormapPtr pCmap) {
  VisualPtr v = pCmap->pVisual;
  int i, n = v->ColormapEntries;
  XColor* c = calloc(n, sizeof(XColor));
  if (!c) return;
  /* For TrueColor, entry i asks for level i of all three channels in one pixel, and each mask cuts
     off what its channel cannot hold. With 5-6-5 masks and i = 33, green gets level 33 while red
     and blue wrap to level 1; the extra red and blue entries merely repeat earlier ones. */
  for (i = 0; i < n; i++)
    c[i].pixel = v->class == TrueColor
                     ? (((unsigned long)i << v->offsetRed) & v->redMask) |
                           (((unsigned long)i << v->offsetGreen) & v->greenMask) |
                           (((unsigned long)i << v->offsetBlue) & v->blueMask)
                     : (unsigned long)i;
  KvXlib_XQueryColors(xnestDisplay, xnestColormap(pCmap), c, n);
  for (i = 0; i < n; i++) {
    /* The core keeps TrueColor channels in three separate arrays, but the other static classes in
       the red array alone, with all three components in each entry. StaticGray takes its single
       gray from the red value. */
    if (v->class == TrueColor) {
      pCmap->red[i].co.local.red = c[i].red;
      pCmap->green[i].co.local.green = c[i].green;
      pCmap->blue[i].co.local.blue = c[i].blue;
    } else {
      pCmap->red[i].co.local.red = c[i].red;
      pCmap->red[i].co.local.green = v->class == StaticGray ? c[i].red : c[i].green;
      pCmap->red[i].co.local.blue = v->class == StaticGray ? c[i].red : c[i].blue;
    }
  }
  free(c);
}

Bool xnestCreateColormap(ColormapPtr pCmap) {
  ScreenPtr pScreen = pCmap->pScreen;
  int s = pScreen->myNum;
  VisualPtr v = pCmap->pVisual;
  /* XCreateColormap uses the window just to find the screen, so the real root serves as long as
     the default window has not been made. */
  KvXlibXID where = xnestDefaultWindows[s] ? xnestDefaultWindows[s]
                                           : KvXlib_RootWindow(xnestDisplay, xnestBaseScreenNum[s]);
  /* A writable class needs AllocAll: the proxy hands out the cells itself and must be able to
     store into any of them natively. The protocol allows only AllocNone for the static classes,
     whose colours are then read back. */
  xnestColormapPriv(pCmap)->colormap = KvXlib_XCreateColormap(
      xnestDisplay, where, xnestVisual(v, s), (v->class & DynamicClass) ? AllocAll : AllocNone);
  if (!(v->class & DynamicClass)) QueryStaticColors(pCmap);
  return TRUE;
}

void xnestDestroyColormap(ColormapPtr pCmap) {
  /* Once the connection is lost there is nothing to free on the other side, and a request on it
     must not be made. */
  if (xnestDisplay && !KSDDX_RealConnectionLost)
    KvXlib_XFreeColormap(xnestDisplay, xnestColormap(pCmap));
}

static int TellLost(WindowPtr pWin, void* value) {
  WalkTree(pWin->drawable.pScreen, TellLostMap, value);
  return WT_STOPWALKING;
}

void xnestInstallColormap(ColormapPtr pCmap) {
  ScreenPtr pScreen = pCmap->pScreen;
  ColormapPtr old = Installed(pScreen);
  KvError err = NULL;
  if (old != pCmap) {
    /* Windows using the old map are told before the switch, those using the new one after it.
       SetInstalled must come before the two calls that follow, since both read the installed map
       from the screen rather than take it as an argument. */
    if (old) WalkTree(pScreen, TellLostMap, (void*)&old->mid);
    SetInstalled(pScreen, pCmap);
    WalkTree(pScreen, TellGainedMap, (void*)&pCmap->mid);
    xnestSetInstalledColormapWindows(pScreen);
    xnestDirectInstallColormaps(pScreen);
  }
  /* Told even when the same map is installed again, unlike the steps above. */
  KSProxyGuiColors_IndicateChangeOfColormap(pScreen->myNum, pCmap, &err);
  KSDDX_ReportAndReleaseError("xnestInstallColormap", &err);
  (void)TellLost;
}

void xnestUninstallColormap(ColormapPtr pCmap) {
  ScreenPtr pScreen = pCmap->pScreen;
  if (pCmap != Installed(pScreen)) return;
  /* Uninstalling falls back to the default colormap, so a screen that has one installed is not
     left without. The default itself cannot be uninstalled, and uninstalling a map that is not
     installed does nothing. */
  if (pCmap->mid != pScreen->defColormap) {
    ColormapPtr def;
    if (dixLookupResourceByType((void**)&def, pScreen->defColormap, RT_COLORMAP, serverClient,
                                DixInstallAccess) == Success)
      (*pScreen->InstallColormap)(def);
  }
}

/* At most one map is installed per screen, so ids needs room for one entry; it stays untouched
   when 0 is returned. */
int xnestListInstalledColormaps(ScreenPtr pScreen, Colormap* ids) {
  ColormapPtr c = Installed(pScreen);
  if (!c) return 0;
  *ids = c->mid;
  return 1;
}

void xnestStoreColors(ColormapPtr pCmap, int n, xColorItem* items) {
  int i;
  XColor* c;
  KvError err = NULL;
  /* Static maps have no cells to write, so nothing is sent for them. The popup's drawing is told
     below in either case. */
  if ((pCmap->pVisual->class & DynamicClass) && n > 0 && (c = calloc(n, sizeof(XColor)))) {
    for (i = 0; i < n; i++) {
      c[i].pixel = items[i].pixel;
      c[i].red = items[i].red;
      c[i].green = items[i].green;
      c[i].blue = items[i].blue;
      c[i].flags = items[i].flags;
    }
    KvXlib_XStoreColors(xnestDisplay, xnestColormap(pCmap), c, n);
    free(c);
  }
  KSProxyGuiColors_IndicateChangeColorsOfColormap(pCmap, n, items, &err);
  KSDDX_ReportAndReleaseError("xnestStoreColors", &err);
}

/* A channel of a read-only visual with n + 1 levels: the nearest level, then
 * scaled to the visual's bits per RGB value. */
static unsigned short StaticChannel(unsigned short c, unsigned long mask, int offset, int shift,
                                    unsigned long lim) {
  unsigned long n = mask >> offset;
  if (!n) return c;
  /* Example with 5 bits (n = 31), 8 bits per RGB value and c = 32768: the level is 16, scaled to
     33824, cut to 132 and widened to 33924. Multiplying by n + 1 before the shift gives each level
     an equal share of the range, and 65535 still comes out as 65535. */
  return (unsigned short)((((((unsigned long)c * (n + 1)) >> 16) * 65535 / n) >> shift) * 65535 /
                          lim);
}

void xnestResolveColor(unsigned short* r, unsigned short* g, unsigned short* b, VisualPtr v) {
  /* With 8 bits per RGB value the shift is 8 and lim 255, so 0x1234 becomes 0x12 and then 0x1212.
     The value must lie between 1 and 16, as lim would be 0 for 0 bits and is a divisor below. */
  int shift = 16 - v->bitsPerRGBValue;
  unsigned long lim = (1UL << v->bitsPerRGBValue) - 1, gray;
  switch (v->class) {
    case PseudoColor:
    case DirectColor:
      *r = (unsigned short)((((unsigned long)*r >> shift) * 65535) / lim);
      *g = (unsigned short)((((unsigned long)*g >> shift) * 65535) / lim);
      *b = (unsigned short)((((unsigned long)*b >> shift) * 65535) / lim);
      break;
    case GrayScale:
    case StaticGray:
      /* The weights add up to 100, so full white stays 65535. StaticGray is then rounded to one of
         its fixed entries; GrayScale is not, because its cells can hold any gray. */
      gray = (30UL * *r + 59UL * *g + 11UL * *b) / 100;
      /* A one-entry gray map has one gray: any value finds it. */
      if (v->class == StaticGray)
        gray = v->ColormapEntries > 1
                   ? ((gray * v->ColormapEntries) >> 16) * 65535 / (v->ColormapEntries - 1)
                   : 0;
      *r = *g = *b = (unsigned short)(((gray >> shift) * 65535) / lim);
      break;
    default: /* StaticColor, TrueColor */
      *r = StaticChannel(*r, v->redMask, v->offsetRed, shift, lim);
      *g = StaticChannel(*g, v->greenMask, v->offsetGreen, shift, lim);
      *b = StaticChannel(*b, v->blueMask, v->offsetBlue, shift, lim);
      break;
  }
}

/* The screen's white and black pixel are what the default colormap gives for
 * full white and black, whatever its class: the real server's values belong
 * to its own default colormap, which need not be this one. */
Bool xnestCreateDefaultColormap(ScreenPtr pScreen) {
  /* Variables rather than constants, because AllocColor takes pointers and writes the colour
     actually obtained back through them. */
  unsigned short zero = 0, ones = 0xFFFF;
  ColormapPtr cmap;
  VisualPtr v;
  int i;
  for (i = 0, v = pScreen->visuals; i < pScreen->numVisuals && v->vid != pScreen->rootVisual; i++)
    v++;
  if (i == pScreen->numVisuals) return FALSE;
  /* On the proxy's side a writable map starts with its cells free, so that white and black can be
     allocated from it just below. The native map made in xnestCreateColormap is AllocAll all the
     same. */
  if (CreateColormap(pScreen->defColormap, pScreen, v, &cmap,
                     (v->class & DynamicClass) ? AllocNone : AllocAll, 0) != Success)
    return FALSE;
  if (AllocColor(cmap, &ones, &ones, &ones, &pScreen->whitePixel, 0) != Success ||
      AllocColor(cmap, &zero, &zero, &zero, &pScreen->blackPixel, 0) != Success)
    return FALSE;
  (*pScreen->InstallColormap)(cmap);
  return TRUE;
}

/* WM_COLORMAP_WINDOWS of the top-level window names the windows whose
 * colormap is installed, so that a window manager of the real server installs
 * it when the proxy has focus. The list last sent (without the top-level
 * window appended to it) spares the real server the same property again. */
static KvXlibXID* gLastColormapWindows;
static int gNumLastColormapWindows;

/* Shared by two walks of the same tree: the first counts, the second fills the list of that size. */
typedef struct {
  ColormapPtr installed;
  WindowPtr first;   /* the first window found */
  KvXlibXID* list;  /* null while counting */
  int count;
} ColormapWindowsWalk;

/* The outermost windows with a native window that use the installed
 * colormap; their descendants are covered by them. */
static int VisitColormapWindow(WindowPtr pWin, void* data) {
  ColormapWindowsWalk* walk = data;
  /* An InputOnly window has no colormap; 0 matches no installed one, so the walk goes on to its
     children. */
  Colormap cmap = pWin->drawable.class == InputOnly ? 0 : wColormap(pWin);
  if (!xnestWindow(pWin) || xnestWindow(pWin) == KvXlib_None || !walk->installed ||
      cmap != walk->installed->mid)
    return WT_WALKCHILDREN;
  if (!walk->first) walk->first = pWin;
  if (walk->list) walk->list[walk->count] = xnestWindow(pWin);
  walk->count++;
  return WT_DONTWALKCHILDREN;
}

static ColormapPtr DefaultColormapOf(ScreenPtr pScreen) {
  ColormapPtr def = NULL;
  if (dixLookupResourceByType((void**)&def, pScreen->defColormap, RT_COLORMAP, serverClient,
                              DixUseAccess) != Success)
    return NULL;
  return def;
}

void xnestSetInstalledColormapWindows(ScreenPtr pScreen) {
  int s = pScreen->myNum, n;
  KvXlibXID top = xnestParentOfDefaultWindows[s];
  ColormapWindowsWalk walk = {Installed(pScreen), NULL, NULL, 0};
  KvXlibXID* list = NULL;

  if (!xnestDisplay || !top) return;
  if (walk.installed) WalkTree(pScreen, VisitColormapWindow, &walk);
  n = walk.count;
  if (n > 0) {
    /* One slot more than the windows found, for the top-level window appended at the end. */
    list = malloc((n + 1) * sizeof *list);
    if (!list) return;
    walk.list = list;
    walk.first = NULL;
    walk.count = 0;
    WalkTree(pScreen, VisitColormapWindow, &walk);
    list[n] = top;
  }
  /* Compares the n windows found, without the appended top-level window. With n = 0 list is null,
     and freeing it is harmless. */
  if (n == gNumLastColormapWindows &&
      (n == 0 || !memcmp(list, gLastColormapWindows, n * sizeof *list))) {
    free(list);
    return;
  }
  free(gLastColormapWindows);
  /* The list now belongs to gLastColormapWindows and is freed at the next change, so it must not
     be freed here after sending. */
  gLastColormapWindows = list;
  gNumLastColormapWindows = n;
  KvXlib_XSetWMColormapWindows(xnestDisplay, top, list, n > 0 ? n + 1 : 0);
  if (n > 0) {
    /* The top-level window has the root visual: a colormap of another visual
     * cannot be its colormap. */
    ColormapPtr cmap = wVisual(walk.first) == pScreen->rootVisual ? walk.installed
                                                                  : DefaultColormapOf(pScreen);
    if (cmap) KvXlib_XSetWindowColormap(xnestDisplay, top, xnestColormap(cmap));
  }
}

void xnestSetScreenSaverColormapWindow(ScreenPtr pScreen) {
  int s = pScreen->myNum;
  if (!xnestDisplay || !xnestParentOfDefaultWindows[s]) return;
  /* The property is about to name the saver window instead, so the remembered list no longer
     describes it. Forgetting it makes the next walk that finds a window send its list again. */
  free(gLastColormapWindows);
  gLastColormapWindows = NULL;
  gNumLastColormapWindows = 0;
  KvXlib_XSetWMColormapWindows(xnestDisplay, xnestParentOfDefaultWindows[s],
                               &xnestScreenSaverWindows[s], 1);
}

void xnestDirectInstallColormaps(ScreenPtr pScreen) {
  ColormapPtr c = Installed(pScreen);
  /* Does nothing unless xnestDoDirectColormaps is set; otherwise installing is left to the real
     server's window manager. */
  if (xnestDoDirectColormaps && c && xnestDisplay)
    KvXlib_XInstallColormap(xnestDisplay, pScreen->myNum, xnestColormap(c));
}

void xnestDirectUninstallColormaps(ScreenPtr pScreen) { (void)pScreen; }

ColormapPtr xnestGetCurrentColormapOfScreen(int screen) {
  if (screen < 0 || screen >= screenInfo.numScreens) return NULL;
  return Installed(screenInfo.screens[screen]);
}

/* None stands both for a screen number out of range and for a screen with nothing installed yet. */
KvXlibXID xnestGetCurrentKvXlibColormapOfScreen(int screen) {
  ColormapPtr c = xnestGetCurrentColormapOfScreen(screen);
  return c ? xnestColormap(c) : KvXlib_None;
}
