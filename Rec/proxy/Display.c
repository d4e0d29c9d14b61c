/* Opening the real display and deriving the proxy screens' tables from it. */
#include <dix-config.h>

#include "Rec/proxy/Display.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include "os.h"
#include "misc.h"

#include "Rec/control/KvRecUI.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/proxy/Init.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/NativeKeymap.h"
#include "Rec/proxy/Report.h"

/* Holds the connection to the real X server and the tables describing each proxy screen, indexed
   by proxy screen number. On a full generation xnestOpenDisplay takes the connection, adopts a
   parent window if one was named, settles the screen count, and then has OpenScreenTables fill
   each screen's entries. That order matters, because the tables depend on the parent window and on
   the pixmap formats read just before them. xnestCloseDisplay frees the lists and closes the
   connection, unless the connection was lost. */
Display* xnestDisplay;
int KSDDX_RealConnectionLost;

/* Several proxy screens may map to the same real screen. */
int xnestBaseScreenNum[KSDDX_MAX_SCREENS];
KvXlib_XVisualInfo* xnestVisuals[KSDDX_MAX_SCREENS];
int xnestNumVisuals[KSDDX_MAX_SCREENS];
/* An index into xnestVisuals[s], not a visual ID. */
int xnestDefaultVisualIndex[KSDDX_MAX_SCREENS];
/* Runs parallel to xnestVisuals[s]: entry i is the colormap for visual i. */
KvXlibXID* xnestDefaultColormaps[KSDDX_MAX_SCREENS];
int xnestNumDefaultColormaps[KSDDX_MAX_SCREENS];
int* xnestDepths[KSDDX_MAX_SCREENS];
int xnestNumDepths[KSDDX_MAX_SCREENS];
XPixmapFormatValues* xnestPixmapFormats;
int xnestNumPixmapFormats;
unsigned long xnestBlackPixel[KSDDX_MAX_SCREENS];
unsigned long xnestWhitePixel[KSDDX_MAX_SCREENS];
long xnestEventMask[KSDDX_MAX_SCREENS];
/* Indexed by the depth itself, hence the extra element. A depth without a pixmap holds
   KvXlib_None. */
KvXlibXID xnestDefaultDrawables[KSDDX_MAX_SCREENS][KSDDX_MAX_DEPTH + 1];
KvXlibGC xnestBitmapGC[KSDDX_MAX_SCREENS];
int xnestX[KSDDX_MAX_SCREENS], xnestY[KSDDX_MAX_SCREENS];
unsigned xnestWidth[KSDDX_MAX_SCREENS], xnestHeight[KSDDX_MAX_SCREENS];
KvXlibXID xnestIconBitmap[KSDDX_MAX_SCREENS];
KvXlibXID xnestScreenSaverPixmap[KSDDX_MAX_SCREENS];

KvXlibXID xnestParentWindow;
int xnestRunsInNestedWindow;
unsigned xnestParentNativeWindow_width, xnestParentNativeWindow_height;
int xnestHaveShapeExtension;

/* Only a positive answer is remembered; while it is 0, xnestDisplayIsSunNative asks the server
   again. */
static int gIsSunNative;

#define ICON_SIZE 32
#define SAVER_SIZE 256

/* A framed square with a diagonal: the proxy's icon. */
static void MakeIconBits(unsigned char* bits) {
  int x, y;
  /* The loop only ORs bits in, and the caller's buffer is an uninitialised stack array. */
  memset(bits, 0, ICON_SIZE * ICON_SIZE / 8);
  /* Bitmap data has the leftmost pixel in the lowest bit. Each row takes 4 bytes, so the diagonal
     pixel (10,10) is byte 10*4+1 = 41, bit 2. */
  for (y = 0; y < ICON_SIZE; y++)
    for (x = 0; x < ICON_SIZE; x++)
      if (x < 2 || y < 2 || x >= ICON_SIZE - 2 || y >= ICON_SIZE - 2 || x == y)
        bits[y * (ICON_SIZE / 8) + x / 8] |= 1 << (x % 8);
}

/* Sparse dots, so a blanked screen still shows that the proxy runs. */
static void MakeSaverBits(unsigned char* bits) {
  int x, y;
  memset(bits, 0, SAVER_SIZE * SAVER_SIZE / 8);
  /* Every second dotted row is shifted by 8 pixels: row 0 has dots at 0, 16, 32 and so on, row 16
     at 8, 24, 40. That gives 16 rows of 16 dots. */
  for (y = 0; y < SAVER_SIZE; y += 16)
    for (x = (y / 16) % 2 * 8; x < SAVER_SIZE; x += 16)
      bits[y * (SAVER_SIZE / 8) + x / 8] |= 1 << (x % 8);
}

static int FindDefaultVisual(int s, int native) {
  int i;
  KvXlib_XVisualInfo* v = xnestVisuals[s];
  /* A class or a depth given alone is enough to filter; the one not given matches everything. The
     first match in the server's listing order wins. */
  if (xnestUserDefaultClass || xnestUserDefaultDepth) {
    for (i = 0; i < xnestNumVisuals[s]; i++)
      if ((!xnestUserDefaultClass || v[i].c_class == xnestDefaultClass) &&
          (!xnestUserDefaultDepth || v[i].depth == xnestDefaultDepth))
        return i;
    /* FatalError does not return, so an unmet user choice never falls through to the real screen's
       default. */
    FatalError("Uable to find desird default visual.\n");
  }
  {
    VisualID id = XVisualIDFromVisual(DefaultVisual(xnestDisplay, native));
    for (i = 0; i < xnestNumVisuals[s]; i++)
      if (v[i].visualid == id) return i;
  }
  /* Index 0 is valid because OpenScreenTables has already refused an empty visual list. */
  return 0;
}

/* The visual object of a visual the recording layer has not listed yet gets its
 * visual information from the real server. */
static KvXlibVisual VisualObjectOf(Visual* visual) {
  KvError err = NULL;
  int created = 0, n = 0;
  KvXlibVisual v = KvXlibVisual_GetKvOfXlib(visual, &created, &err);
  /* Only a newly created object needs filling in; an existing one is returned untouched. */
  if (v && created) {
    XVisualInfo tmpl, *info;
    /* With VisualIDMask, XGetVisualInfo reads only this field of the template, so the rest can
       stay unset. */
    tmpl.visualid = XVisualIDFromVisual(visual);
    info = XGetVisualInfo(xnestDisplay, VisualIDMask, &tmpl, &n);
    if (info && n > 0) XlibToKvXlib_XVisualInfo(info, 510, &v->info);
    if (info) XFree(info);
  }
  KSDDX_ReportAndReleaseError("VisualObjectOf", &err);
  return v;
}

static void OpenParent(void) {
  XWindowAttributes attrs;
  /* Xlib's 64-bit IDs, not the server's 32-bit Window: XQueryTree writes
   * unsigned longs. */
  KSNativeID root, parent, *children = NULL;
  unsigned nchildren;
  if (!XGetWindowAttributes(xnestDisplay, xnestParentNativeWindow, &attrs) ||
      !XQueryTree(xnestDisplay, xnestParentNativeWindow, (void*)&root, (void*)&parent,
                  (void*)&children, &nchildren)) {
    fprintf(stderr, "krel-proxy: parent window %s does not exist\n", xnestParentNativeWindowText);
    /* Everything below reads attrs and parent, which are not valid on this path, so the function
       must not continue from here. */
    KSDDX_Exit(1);
  }
  /* Only the parent is wanted from XQueryTree, but the child list it allocates still has to be
     freed. */
  if (children) XFree(children);
  /* A root window is its own root, so naming one as the parent does not count as nested.
     xnestOpenDisplay uses this when choosing the screen count. */
  xnestRunsInNestedWindow = attrs.root != xnestParentNativeWindow;
  xnestParentNativeWindow_width = attrs.width;
  xnestParentNativeWindow_height = attrs.height;
  /* The record stands for the existing window: nothing is made on the real server. */
  xnestParentWindow = KvXlib_XCreateWindow(
      KvXlibWindowKind_Screen, 0, xnestDisplay, KvXlib_None, 0, 0, attrs.width, attrs.height, 0,
      attrs.depth, InputOutput, VisualObjectOf(attrs.visual), 0, NULL, xnestParentNativeWindow);
  KvXlib_XSelectInput(xnestDisplay, xnestParentWindow,
                      EnterWindowMask | LeaveWindowMask | SubstructureNotifyMask |
                          FocusChangeMask | StructureNotifyMask);
  /* The parent's parent tells of the parent's destruction and resizing. Raw:
   * the window belongs to another client and is no object of the recording;
   * selecting events on it changes only what this connection hears. */
  if (parent) KSXlib_RawSelectInput(xnestDisplay, parent, SubstructureNotifyMask);
}

static void OpenScreenTables(int s) {
  KvXlib_XVisualInfo tmpl;
  KvError err = NULL;
  int native, i, j, d, count = 0;
  unsigned char saver[SAVER_SIZE * SAVER_SIZE / 8];
  unsigned char icon[ICON_SIZE * ICON_SIZE / 8];
  KvXlibXID root;

  /* The modulo keeps the number within the real display's screens: a base number of 3 on a display
     with 2 screens becomes 1. */
  native = KvRecUI.GetBaseScreenNum(s) % ScreenCount(xnestDisplay);
  xnestBaseScreenNum[s] = native;
  root = KvXlib_RootWindow(xnestDisplay, native);

  memset(&tmpl, 0, sizeof tmpl);
  tmpl.screen = native;
  xnestVisuals[s] = KvXlib_XGetVisualInfo(xnestDisplay, VisualScreenMask, &tmpl, &count);
  xnestNumVisuals[s] = count;
  if (!xnestVisuals[s] || xnestNumVisuals[s] == 0) FatalError("Unable to find any visuals.\n");
  xnestDefaultVisualIndex[s] = FindDefaultVisual(s, native);

  /* The tables hold one reference more than their users drop: the default
   * colormaps, the icon and the screen-saver pixmap live as long as the screen. */
  xnestNumDefaultColormaps[s] = xnestNumVisuals[s];
  xnestDefaultColormaps[s] = calloc(xnestNumVisuals[s], sizeof(KvXlibXID));
  for (i = 0; i < xnestNumVisuals[s]; i++) {
    /* AllocNone is valid for every visual class, whereas AllocAll is an error for the static ones. */
    xnestDefaultColormaps[s][i] =
        KvXlib_XCreateColormap(xnestDisplay, root, xnestVisuals[s][i].visual, AllocNone);
    KvXlibXID_TakeReference(xnestDefaultColormaps[s][i], &err);
    KSDDX_ReportAndReleaseError("OpenScreenTables: default colormap", &err);
  }

  xnestDepths[s] = KvXlib_XListDepths(xnestDisplay, native, &xnestNumDepths[s]);
  xnestBlackPixel[s] = BlackPixel(xnestDisplay, native);
  xnestWhitePixel[s] = WhitePixel(xnestDisplay, native);
  xnestEventMask[s] = (s == 0 && xnestParentWindow) ? StructureNotifyMask : 0;

  /* Depths skipped by the loop below must read as KvXlib_None rather than as a null pointer. */
  for (d = 0; d <= KSDDX_MAX_DEPTH; d++) xnestDefaultDrawables[s][d] = KvXlib_None;
  for (i = 0; i < xnestNumPixmapFormats; i++) {
    /* Depth 1 is accepted even when the screen does not list it, since pixmaps of depth 1 always
       exist. With formats 1, 8, 24 and 32 and screen depths 24 and 32, pixmaps are made for 1, 24
       and 32. */
    int depth = xnestPixmapFormats[i].depth, ok = depth == 1;
    for (j = 0; j < xnestNumDepths[s] && !ok; j++) ok = xnestDepths[s][j] == depth;
    if (ok && depth <= KSDDX_MAX_DEPTH)
      xnestDefaultDrawables[s][depth] = KvXlib_XCreatePixmap(xnestDisplay, root, 1, 1, depth);
  }
  {
    /* Bitmaps are put with it as XYBitmap images: 1 bits foreground. */
    KvXlib_XGCValues gv;
    KvXlib_XGCValues_Constructor(&gv);
    gv.foreground = 1;
    gv.background = 0;
    /* A GC works only with drawables of the depth it was made for, so the depth-1 pixmap from the
       loop above must exist first. */
    xnestBitmapGC[s] = KvXlib_XCreateGC(xnestDisplay, xnestDefaultDrawables[s][1],
                                        GCForeground | GCBackground, &gv);
  }

  {
    int x, y;
    unsigned w, h;
    KvRecUI.GetDefaultGeometry(s, native, &x, &y, &w, &h);
    /* Each part of the user's geometry counts separately: 800x600 without an offset sets the size
       and leaves x and y at the defaults. */
    xnestX[s] = (xnestUserGeometry & XValue) ? xnestUserX : x;
    xnestY[s] = (xnestUserGeometry & YValue) ? xnestUserY : y;
    /* Inside a parent window the size is not set here; OpenParent has recorded the parent's own
       dimensions. */
    if (!xnestParentWindow) {
      xnestWidth[s] = (xnestUserGeometry & WidthValue) ? xnestUserWidth : w;
      xnestHeight[s] = (xnestUserGeometry & HeightValue) ? xnestUserHeight : h;
    }
  }

  MakeIconBits(icon);
  xnestIconBitmap[s] =
      KvXlib_XCreateBitmapFromData(xnestDisplay, root, (char*)icon, ICON_SIZE, ICON_SIZE);
  KvXlibXID_TakeReference(xnestIconBitmap[s], &err);
  KSDDX_ReportAndReleaseError("OpenScreenTables: icon bitmap", &err);
  MakeSaverBits(saver);
  /* The dots take the white pixel and the rest the black one, at the real screen's default depth. */
  xnestScreenSaverPixmap[s] = KvXlib_XCreatePixmapFromBitmapData(
      xnestDisplay, root, (char*)saver, SAVER_SIZE, SAVER_SIZE, xnestWhitePixel[s],
      xnestBlackPixel[s], DefaultDepth(xnestDisplay, native));
  KvXlibXID_TakeReference(xnestScreenSaverPixmap[s], &err);
  KSDDX_ReportAndReleaseError("OpenScreenTables: screen-saver pixmap", &err);
}

void xnestOpenDisplay(int argc, char* argv[]) {
  KvError err = NULL;
  int s, ignore;
  (void)argc, (void)argv;
  /* Later generations keep the open connection and its tables; xnestCloseDisplay makes the same
     test. */
  if (!xnestDoFullGeneration) return;

  xnestDisplay = KvRecUI.GetDisplay();
  if (!xnestDisplay && !*KvXlib_XDisplayName(xnestDisplayName))
    FatalError("DISPLAY is not set: set it to the real display, or name that with -display.\n");
  if (!xnestDisplay)
    FatalError("Unable to open display \"%s\".\n", KvXlib_XDisplayName(xnestDisplayName));
  /* XDisplayName may return a pointer into the environment, so a private copy is kept. */
  if (!xnestDisplayName) xnestDisplayName = strdup(KvXlib_XDisplayName(NULL));

  KvRecUI.IndicateDisplayOpened(&err);
  KSDDX_ReportAndReleaseError("xnestOpenDisplay: IndicateDisplayOpened", &err);
  /* Each Xlib call then waits for the server, so an error surfaces at the call that caused it, at
     the price of speed. */
  if (xnestSynchronize) KvXlib_XSynchronize(xnestDisplay, True);
  /* The proxy's clients learn of the real server's mapping changes from the
   * proxy (see the MappingNotify processing). */
  if (KSProxy_NativeSelectMappingNotify(xnestDisplay)) KSLeanXKB_IndicateMainHearsMapNotify();
  KSProxy_NativeSelectKeyboardNotify(xnestDisplay);

  if (xnestParentNativeWindow) OpenParent();
  xnestHaveShapeExtension = KvXlib_XShapeQueryExtension(xnestDisplay, &ignore, &ignore);

  if (!xnestUserNumScreens && !xnestRunsInNestedWindow)
    xnestNumScreens = KvRecUI.GetDefaultNumScreens();
  /* The per-screen arrays have KSDDX_MAX_SCREENS entries, so the count is clamped before anything
     loops over it. */
  if (xnestNumScreens < 1) xnestNumScreens = 1;
  if (xnestNumScreens > KSDDX_MAX_SCREENS) xnestNumScreens = KSDDX_MAX_SCREENS;
  if (!xnestUserSelectedRecordingScreens)
    for (s = 0; s < xnestNumScreens; s++) xnestSelectedRecordingScreen[s] = 1;

  xnestPixmapFormats = KvXlib_XListPixmapFormats(xnestDisplay, &xnestNumPixmapFormats);
  for (s = 0; s < xnestNumScreens; s++) OpenScreenTables(s);
}

void xnestCloseDisplay(void) {
  int s;
  if (!xnestDoFullGeneration || !xnestDisplay) return;
  for (s = 0; s < xnestNumScreens; s++) {
    /* This frees only the array; the colormap objects in it are not released one by one. */
    free(xnestDefaultColormaps[s]);
    xnestDefaultColormaps[s] = NULL;
    /* After a lost connection, Xlib must not be asked to do anything more. */
    if (!KSDDX_RealConnectionLost) {
      if (xnestVisuals[s]) KvXlib_XFree(xnestVisuals[s]);
      if (xnestDepths[s]) XFree(xnestDepths[s]);
    }
    xnestVisuals[s] = NULL;
    xnestDepths[s] = NULL;
  }
  if (!KSDDX_RealConnectionLost) {
    if (xnestPixmapFormats) XFree(xnestPixmapFormats);
    KvXlib_XCloseDisplay(xnestDisplay);
  }
  xnestPixmapFormats = NULL;
  /* With the pointer cleared, a second call returns at the top instead of closing twice. */
  xnestDisplay = NULL;
}

int xnestDisplayIsSunNative(void) {
  int n, i;
  char** names;
  if (gIsSunNative || !xnestDisplay) return gIsSunNative;
  names = XListExtensions(xnestDisplay, &n);
  /* The names are compared by prefix, so one extension starting with any of the three is enough. A
     null list skips the loop. */
  for (i = 0; names && i < n; i++)
    if (!strncmp(names[i], "SUN_", 4) || !strncmp(names[i], "SunForum", 8) ||
        !strncmp(names[i], "Solaris", 7))
      gIsSunNative = 1;
  if (names) XFreeExtensionList(names);
  return gIsSunNative;
}
