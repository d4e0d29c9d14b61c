/* Proxy screens: visuals and depths built from the real screen's, the screen
 * record with the proxy's procedures, and the native windows that hold it. */
#include <dix-config.h>

#include "Rec/proxy/Screen.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include "dix.h"
#include "gcstruct.h"
#include "mi.h"
#include "mipointer.h"
#include "mipointrst.h"
#include "opaque.h"
#include "scrnintstr.h"
#include "servermd.h"

#include "Rec/proxy/Color.h"
#include "Rec/proxy/Cursor.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Font.h"
#include "Rec/proxy/GC.h"
#include "Rec/proxy/GCOps.h"
#include "Rec/proxy/Init.h"
#include "Rec/proxy/Pixmap.h"
#include "Rec/proxy/RandR.h"
#include "Rec/proxy/Report.h"
#include "Rec/proxy/Visual.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/Window.h"

#define MAX_VISUALS_PER_DEPTH 256

ScreenPtr xnestScreen(KvXlibXID native) {
  int s = KSDDX_ScreenNumOfScreenWindow(native);
  return s < 0 ? NULL : screenInfo.screens[s];
}

int KSDDX_ScreenNumOfScreenWindow(KvXlibXID native) {
  int s;
  if (!native || native == KvXlib_None) return -1;
  for (s = 0; s < xnestNumScreens && s < screenInfo.numScreens; s++)
    if (xnestDefaultWindows[s] == native || xnestParentOfDefaultWindows[s] == native) return s;
  return -1;
}

KvXlibXID KSDDX_DefaultWindowOfScreen(int screen) {
  if (screen < 0 || screen >= xnestNumScreens || screen >= KSDDX_MAX_SCREENS) return NULL;
  return xnestDefaultWindows[screen];
}

int KSDDX_GetClientScreenNumOfNativeScreenNum(int native_screen) {
  int s;
  for (s = 0; s < xnestNumScreens; s++)
    if (xnestBaseScreenNum[s] == native_screen) return s;
  return 0;
}

static int LowBit(unsigned long mask) {
  int n = 0;
  while (n < 32 && !(mask & 1)) {
    mask >>= 1;
    n++;
  }
  return n;
}

static Bool SameVisual(const VisualRec* a, const VisualRec* b) {
  return a->class == b->class && a->bitsPerRGBValue == b->bitsPerRGBValue &&
         a->ColormapEntries == b->ColormapEntries && a->nplanes == b->nplanes &&
         a->redMask == b->redMask && a->greenMask == b->greenMask &&
         a->blueMask == b->blueMask && a->offsetRed == b->offsetRed &&
         a->offsetGreen == b->offsetGreen && a->offsetBlue == b->offsetBlue;
}

static Bool xnestSwitchScreenSaverWindow(ScreenPtr pScreen, int on) {
  int s = pScreen->myNum;
  if (xnestSoftwareScreenSaver) return FALSE;
  switch (on) {
    case SCREEN_SAVER_ON:
      KvXlib_XMapRaised(xnestDisplay, xnestScreenSaverWindows[s]);
      xnestSetScreenSaverColormapWindow(pScreen);
      break;
    case SCREEN_SAVER_FORCER:
      lastEventTime = GetTimeInMillis();
      /* fall through */
    default:
      KvXlib_XUnmapWindow(xnestDisplay, xnestScreenSaverWindows[s]);
      xnestSetInstalledColormapWindows(pScreen);
      break;
  }
  return TRUE;
}

static Bool CursorOffScreen(ScreenPtr* ppScreen, int* x, int* y) {
  (void)ppScreen, (void)x, (void)y;
  return FALSE;
}

static void CrossScreen(ScreenPtr pScreen, Bool entering) { (void)pScreen, (void)entering; }

static miPointerScreenFuncRec gPointerScreenFuncs = {CursorOffScreen, CrossScreen,
                                                     xnestWarpCursor};

static miPointerSpriteFuncRec gSpriteFuncs = {
    xnestRealizeCursor,          xnestUnrealizeCursor,       xnestSetCursor,
    xnestMoveCursor,             xnestDeviceCursorInitialize, xnestDeviceCursorCleanup};

void KSDDX_ChangeScreensize(int s, unsigned width, unsigned height) {
  KvError err = NULL;
  ScreenPtr pScreen;
  WindowPtr root;
  if (s < 0 || s >= screenInfo.numScreens || s >= xnestNumScreens) return;
  pScreen = screenInfo.screens[s];
  KvXlib_XResizeWindow(xnestDisplay, xnestDefaultWindows[s], width, height);
  KvXlib_XResizeWindow(xnestDisplay, xnestScreenSaverWindows[s], width, height);
  if (xnestParentOfDefaultWindows[s] != xnestParentWindow)
    KvXlib_XResizeWindow(xnestDisplay, xnestParentOfDefaultWindows[s], width, height);
  xnestWidth[s] = width;
  xnestHeight[s] = height;
  pScreen->width = width;
  pScreen->height = height;
  root = pScreen->root;
  if (root) {
    BoxRec box = {0, 0, (short)width, (short)height};
    root->drawable.width = width;
    root->drawable.height = height;
    RegionReset(&root->winSize, &box);
    RegionReset(&root->borderSize, &box);
    RegionReset(&root->clipList, &box);
    RegionReset(&root->borderClip, &box);
    xnestConfigureWindow(root, KS_CFG_WIDTH | KS_CFG_HEIGHT);
  }
  KvXlib_WriteChangeScreenDimension(s, &err);
  KSDDX_ReportAndReleaseError("KSDDX_ChangeScreensize", &err);
  /* RandR tells its clients, sends the root's ConfigureNotify and edits the
   * connection set-up for new clients. */
  RRScreenSizeNotify(pScreen);
}

/* The border -bw gave, or else 1 where it fits: a window at an edge of its real
 * screen, or one as large as that screen, gets none, since a border there would
 * shift the picture from where it was asked for and cut its last row and column. */
static int ScreenWindowBorder(int s, int x, int y) {
  int native = xnestBaseScreenNum[s];
  if (xnestUserBorderWidth) return xnestBorderWidth;
  return x > 0 && y > 0 && x + xnestWidth[s] + 2 <= DisplayWidth(xnestDisplay, native) &&
         y + xnestHeight[s] + 2 <= DisplayHeight(xnestDisplay, native);
}

static void MakeNativeWindows(ScreenPtr pScreen, char* argv[], int argc) {
  int s = pScreen->myNum, real;
  int d = (int)((xnestWidth[s] + xnestHeight[s]) * s / 32);
  KvXlibVisual visual = xnestDefaultVisual(pScreen);
  /* The references in a are lent to the wrappers, which count their own. */
  KvXlib_XSetWindowAttributes a;
  XSizeHints hints;
  const char* name;

  KvXlib_XSetWindowAttributes_Constructor(&a);
  a.background_pixel = xnestWhitePixel[s];
  a.colormap = xnestDefaultVisualColormap(visual, s);
  (void)real;
  if (xnestParentWindow && s == 0) {
    xnestParentOfDefaultWindows[s] = xnestParentWindow;
  } else {
    /* The user interface makes the screen window (the recording layer asks it). */
    xnestParentOfDefaultWindows[s] = KvXlib_XCreateWindow(
        KvXlibWindowKind_Screen, s, xnestDisplay, KvXlib_None, 0, 0, xnestWidth[s],
        xnestHeight[s], 0, pScreen->rootDepth, InputOutput, visual, CWBackPixel | CWColormap,
        &a, 0);
    int border = ScreenWindowBorder(s, xnestX[s] + d, xnestY[s] + d);
    /* The screen-window slot makes it at (0, 0) without a border; the
     * position and the border come after. */
    if (xnestX[s] + d || xnestY[s] + d || border) {
      XWindowChanges ch;
      ch.x = xnestX[s] + d;
      ch.y = xnestY[s] + d;
      ch.border_width = border;
      KvXlib_XConfigureWindow(xnestDisplay, xnestParentOfDefaultWindows[s],
                              CWX | CWY | CWBorderWidth, &ch, KvXlib_None);
    }
  }
  a.event_mask = xnestEventMask[s] | FocusChangeMask;
  xnestDefaultWindows[s] = KvXlib_XCreateWindow(
      KvXlibWindowKind_Normal, s, xnestDisplay, xnestParentOfDefaultWindows[s], 0, 0,
      xnestWidth[s], xnestHeight[s], 0, pScreen->rootDepth, InputOutput, visual,
      CWBackPixel | CWEventMask | CWColormap, &a, 0);

  name = xnestWindowName ? xnestWindowName : argv[0];
  memset(&hints, 0, sizeof hints);
  hints.flags = PPosition | PSize | PMaxSize;
  hints.x = xnestX[s] + d;
  hints.y = xnestY[s] + d;
  hints.width = hints.max_width = xnestWidth[s];
  hints.height = hints.max_height = xnestHeight[s];
  if (xnestUserGeometry & (XValue | YValue)) hints.flags |= USPosition;
  if (xnestUserGeometry & (WidthValue | HeightValue)) hints.flags |= USSize;
  if (xnestParentOfDefaultWindows[s] != xnestParentWindow)
    KvXlib_XSetStandardProperties(xnestDisplay, xnestParentOfDefaultWindows[s], name, name,
                                  xnestIconBitmap[s], argv, argc, &hints);
  KvXlib_XMapWindow(xnestDisplay, xnestDefaultWindows[s]);
  /* The screen window is mapped through the user interface. */
  if (xnestParentOfDefaultWindows[s] != xnestParentWindow)
    KvXlib_XMapWindow(xnestDisplay, xnestParentOfDefaultWindows[s]);

  a.background_pixmap = xnestScreenSaverPixmap[s];
  a.colormap = KvXlib_DefaultColormap(xnestDisplay, xnestBaseScreenNum[s]);
  xnestScreenSaverWindows[s] = KvXlib_XCreateWindow(
      KvXlibWindowKind_ScreenSaver, s, xnestDisplay, xnestDefaultWindows[s], 0, 0,
      xnestWidth[s], xnestHeight[s], 0, DefaultDepth(xnestDisplay, xnestBaseScreenNum[s]),
      InputOutput, KvXlib_DefaultVisual(xnestDisplay, xnestBaseScreenNum[s]),
      CWBackPixmap | CWColormap, &a, 0);
}

/* Backing store is the real server's (the native windows ask for what the
 * client's windows ask for), so a proxy screen offers it when its real screen
 * does and "-bs" did not turn it off. The server's root-window set-up resets
 * the offer (the proxy has no Composite), hence this callback, which runs
 * after it and before the connection block is made. Save-unders stay off:
 * X.Org 21.1 has no save-under code and announces none to its clients. */
static void OfferBackingStore(CallbackListPtr* list, void* closure, void* screen) {
  ScreenPtr pScreen = screen;
  (void)list;
  if (pScreen != closure) return;
  pScreen->backingStoreSupport =
      !disableBackingStore &&
              DoesBackingStore(ScreenOfDisplay(xnestDisplay,
                                               xnestBaseScreenNum[pScreen->myNum])) != NotUseful
          ? Always
          : NotUseful;
}

Bool xnestOpenScreen(ScreenPtr pScreen, int argc, char* argv[]) {
  int s = pScreen->myNum, i, j;
  int numVisuals = 0, numDepths = 1, defaultIndex = 0;
  VisualPtr visuals;
  DepthPtr depths;
  XWindowAttributes pa;

  if (!dixRegisterPrivateKey(&xnestWindowPrivateKeyRec, PRIVATE_WINDOW,
                             sizeof(xnestWindowPrivate)) ||
      !dixRegisterPrivateKey(&xnestGCPrivateKeyRec, PRIVATE_GC, sizeof(xnestGCPrivate)) ||
      !dixRegisterPrivateKey(&xnestPixmapPrivateKeyRec, PRIVATE_PIXMAP,
                             sizeof(xnestPixmapPrivate)) ||
      !xnestColorRegisterPrivates())
    return FALSE;

  visuals = calloc(xnestNumVisuals[s], sizeof(VisualRec));
  depths = calloc(KSDDX_MAX_DEPTH + 1, sizeof(DepthRec));
  if (!visuals || !depths) return FALSE;
  depths[0].depth = 1;
  depths[0].vids = calloc(MAX_VISUALS_PER_DEPTH, sizeof(VisualID));

  for (i = 0; i < xnestNumVisuals[s]; i++) {
    KvXlib_XVisualInfo* v = &xnestVisuals[s][i];
    VisualRec* nv = &visuals[numVisuals];
    int di = -1;
    nv->class = v->c_class;
    nv->bitsPerRGBValue = v->bits_per_rgb;
    nv->ColormapEntries = v->colormap_size;
    nv->nplanes = v->depth;
    nv->redMask = v->red_mask;
    nv->greenMask = v->green_mask;
    nv->blueMask = v->blue_mask;
    nv->offsetRed = LowBit(v->red_mask);
    nv->offsetGreen = LowBit(v->green_mask);
    nv->offsetBlue = LowBit(v->blue_mask);
    for (j = 0; j < numVisuals; j++)
      if (SameVisual(nv, &visuals[j])) break;
    if (j < numVisuals) {
      if (i == xnestDefaultVisualIndex[s]) defaultIndex = j;
      continue;
    }
    if (i == xnestDefaultVisualIndex[s]) defaultIndex = numVisuals;
    nv->vid = FakeClientID(0);
    for (j = 0; j < numDepths; j++)
      if (depths[j].depth == v->depth) di = j;
    if (di < 0) {
      di = numDepths++;
      depths[di].depth = v->depth;
      depths[di].vids = calloc(MAX_VISUALS_PER_DEPTH, sizeof(VisualID));
    }
    if (depths[di].numVids >= MAX_VISUALS_PER_DEPTH) FatalError("Visual table overflow");
    depths[di].vids[depths[di].numVids++] = nv->vid;
    numVisuals++;
  }
  /* Depths the real screen offers without visuals (pixmap-only depths). */
  for (i = 0; i < xnestNumDepths[s]; i++) {
    for (j = 0; j < numDepths; j++)
      if (depths[j].depth == xnestDepths[s][i]) break;
    if (j == numDepths && numDepths <= KSDDX_MAX_DEPTH) {
      depths[numDepths].depth = xnestDepths[s][i];
      depths[numDepths].vids = calloc(1, sizeof(VisualID));
      numDepths++;
    }
  }

  if (xnestParentWindow && s == 0 &&
      KvXlib_XGetWindowAttributes(xnestDisplay, xnestParentWindow, &pa)) {
    xnestWidth[s] = pa.width;
    xnestHeight[s] = pa.height;
  }

  if (!miScreenInit(pScreen, NULL, xnestWidth[s], xnestHeight[s], 1, 1, xnestWidth[s],
                    visuals[defaultIndex].nplanes, numDepths, depths, visuals[defaultIndex].vid,
                    numVisuals, visuals))
    return FALSE;

  pScreen->defColormap = (Colormap)FakeClientID(0);
  pScreen->minInstalledCmaps = 1;
  pScreen->maxInstalledCmaps = 1;
  pScreen->backingStoreSupport = NotUseful;
  pScreen->saveUnderSupport = NotUseful;
  AddCallback(&RootWindowFinalizeCallback, OfferBackingStore, pScreen);
  pScreen->whitePixel = xnestWhitePixel[s];
  pScreen->blackPixel = xnestBlackPixel[s];

  pScreen->QueryBestSize = xnestQueryBestSize;
  pScreen->SaveScreen = xnestSwitchScreenSaverWindow;
  pScreen->GetImage = xnestGetImage;
  pScreen->GetSpans = xnestGetSpans;

  pScreen->CreateWindow = xnestCreateWindow;
  pScreen->DestroyWindow = xnestDestroyWindow;
  pScreen->PositionWindow = xnestPositionWindow;
  pScreen->ChangeWindowAttributes = xnestChangeWindowAttributes;
  pScreen->RealizeWindow = xnestRealizeWindow;
  pScreen->UnrealizeWindow = xnestUnrealizeWindow;
  pScreen->PostValidateTree = xnestPostValidateTree;
  pScreen->WindowExposures = xnestWindowExposures;
  pScreen->PaintWindow = xnestPaintWindow;
  pScreen->CopyWindow = xnestCopyWindow;
  pScreen->ClipNotify = xnestClipNotify;
  pScreen->HandleExposures = xnestHandleExposures;

  pScreen->CreatePixmap = xnestCreatePixmap;
  pScreen->DestroyPixmap = xnestDestroyPixmap;
  pScreen->ModifyPixmapHeader = xnestModifyPixmapHeader;
  pScreen->BitmapToRegion = xnestPixmapToRegion;

  pScreen->RealizeFont = xnestRealizeFont;
  pScreen->UnrealizeFont = xnestUnrealizeFont;

  pScreen->CreateGC = xnestCreateGC;

  pScreen->CreateColormap = xnestCreateColormap;
  pScreen->DestroyColormap = xnestDestroyColormap;
  pScreen->InstallColormap = xnestInstallColormap;
  pScreen->UninstallColormap = xnestUninstallColormap;
  pScreen->ListInstalledColormaps = xnestListInstalledColormaps;
  pScreen->StoreColors = xnestStoreColors;
  pScreen->ResolveColor = xnestResolveColor;

  pScreen->BlockHandler = (ScreenBlockHandlerProcPtr)NoopDDA;
  pScreen->WakeupHandler = (ScreenWakeupHandlerProcPtr)NoopDDA;

  if (!KS_RandR_Init(pScreen)) return FALSE;

  if (!miPointerInitialize(pScreen, &gSpriteFuncs, &gPointerScreenFuncs, TRUE)) return FALSE;
  {
    /* A cursor without a single mask bit is how programs hide the pointer (emacs while
     * typing). mi would hand the sprite no cursor for it, which leaves the real server
     * showing, and the recording holding, the cursor before it. */
    miPointerScreenPtr pointer = dixLookupPrivate(&pScreen->devPrivates, miPointerScreenKey);
    if (pointer) pointer->showTransparent = TRUE;
  }
  pScreen->RecolorCursor = xnestRecolorCursor;
  pScreen->CursorLimits = xnestCursorLimits;

  pScreen->mmWidth = xnestWidth[s] * DisplayWidthMM(xnestDisplay, xnestBaseScreenNum[s]) /
                     DisplayWidth(xnestDisplay, xnestBaseScreenNum[s]);
  pScreen->mmHeight = xnestHeight[s] * DisplayHeightMM(xnestDisplay, xnestBaseScreenNum[s]) /
                      DisplayHeight(xnestDisplay, xnestBaseScreenNum[s]);

  pScreen->CloseScreen = xnestCloseScreen;
  if (!miScreenDevPrivateInit(pScreen, xnestWidth[s], NULL)) return FALSE;
  pScreen->SetShape = xnestSetShape;

  if (xnestDoFullGeneration) MakeNativeWindows(pScreen, argv, argc);

  return xnestCreateDefaultColormap(pScreen);
}

Bool xnestCloseScreen(ScreenPtr pScreen) {
  int i;
  for (i = 0; i < pScreen->numDepths; i++) free(pScreen->allowedDepths[i].vids);
  free(pScreen->allowedDepths);
  free(pScreen->visuals);
  free(pScreen->devPrivate);
  return TRUE;
}
