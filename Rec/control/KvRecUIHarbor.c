/* krel-proxy's own user-interface procedures over the recording defaults (see
 * KvRecUI.h): the main connection to the real display with its X error handlers,
 * the proxy's own options ("-version", "-nosunview"), one proxy screen per real
 * screen at its full size, the screen windows on the real server and the real
 * screens' configured resolutions. Plain Xlib: the server's headers stay out. */

#include "Rec/control/KvRecUI.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlExt.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/control/ScribCtrlHost.h"
#include "base/KSLog.h"
#include "base/KvBuildInfo.h"
#include "base/KvDisplayOpen.h"

#include <X11/extensions/Xrandr.h> /* after KSXlib.h, which must see Xlib first */

static Display* gMainDisplay = NULL;
/* "KSProxy-xerrors": the messages of the proxy, above all the real server's X
 * errors, which must not interrupt the clients' work on standard error. */
static KSLogSection gMessages = NULL;

static void HarborUI_DisplayMessageProc(int level, const char* message, KvError* err) {
  (void)level, (void)err;
  if (message) KSLOG_ENTRY(gMessages, "ProxyUI", "%s\n", message);
}

/* For every connection of the process to the real display: the error with the
 * recording object of the failing resource, so that a log names what the
 * recording knows of it. */
static int KvXErrorHandler(Display* dpy, XErrorEvent* ev) {
  char text[1000], msg[1400];
  KvError err = NULL;
  KvXlibXID object = KvXlibXID_GetKvOfXlib_NoCreate(ev->resourceid, &err);
  uint32_t l3id = object && object != KvXlib_None ? KvXlibXID_GetL3ID(object, &err) : 0;
  KvError_Release(&err); /* the message goes out with what could be found */
  XGetErrorText(dpy, ev->error_code, text, sizeof text);
  snprintf(msg, sizeof msg,
           "X-Error: %s\nResource-id: xlib_id=%0#10lx, kvxlib_id=%p, l3id=%04d;  "
           "request_code=%d, minor_code=%d",
           text, ev->resourceid, (void*)object, (int)l3id, ev->request_code, ev->minor_code);
  KvRecUI.DisplayMessage(1, msg, NULL);
  return 0;
}

static int KvXIOErrorHandler(Display* dpy) {
  /* A client's own connection ends only that client (its display's exit
   * handler closes it); the proxy goes only with its main connection. */
  if (dpy != gMainDisplay) return 0;
  /* Xlib exits without a word once this handler returns: say why the proxy ends. */
  fprintf(stderr, "krel-proxy: the connection to the real X server \"%s\" is lost; exiting\n",
          DisplayString(dpy));
  ScribCtrlHost_IndicateConnectionLost();
  return 0; /* Xlib ends the process with exit code 1 */
}

static void HarborUI_Init(KvError* err) {
  static int done;
  KvError logErr = NULL;
  if (done) return;
  done = 1;
  gMessages = KSLogSect("KSProxy-xerrors", &logErr);
  KvError_Release(&logErr); /* without the section the messages are only lost */
  /* Without the display the proxy core stops with its own message. A display that
   * does not answer would hold the proxy here for ever, deaf to SIGTERM, whose
   * handler only asks the dispatch loop to end. */
  gMainDisplay = KvUtils_OpenDisplayWithin("krel-proxy", KvRecGetDisplayName(),
                                           KVUTILS_DISPLAY_ANSWER_SECONDS,
                                           ScribCtrlHost_EndRequested);
  /* After a display that did not answer, the thread still waiting for it holds
   * Xlib's global lock. */
  if (gMainDisplay) {
    XSetErrorHandler(KvXErrorHandler);
    XSetIOErrorHandler(KvXIOErrorHandler);
  }
  ScribCtrlHost_InstallColormapsDirectly();
  ScribCtrl_Init(err);
}

static Display* HarborUI_GetDisplay(void) { return gMainDisplay; }

static void HarborUI_InitExtensions(int argc, char** argv) {
  (void)argc, (void)argv;
  ScribCtrl_ExtensionInit();
}

static int HarborUI_ProcessArgument(int argc, char** argv, int i) {
  (void)argc;
  if (strcmp(argv[i], "-version") == 0) {
    fprintf(stderr, "tessel Version %s (%s)\n", KvReleaseVersion, KvReleaseDate);
    fprintf(stderr, "Buildinfo:\n");
    fprintf(stderr, "\tBuild-date: %s\n", KvBuildDate);
    fprintf(stderr, "\tBuild-host: %s\n", KvBuildHost);
    fprintf(stderr, "\tSVN-Info:\n%s\n", KvBuildRevision);
    fflush(stderr);
    exit(0);
  }
  if (strcmp(argv[i], "-nosunview") == 0) return 1;
  return 0;
}

static int HarborUI_GetDefaultNumScreens(void) {
  return gMainDisplay ? ScreenCount(gMainDisplay) : 1;
}

static int HarborUI_GetBaseScreenNum(int screen) {
  int n = HarborUI_GetDefaultNumScreens();
  return screen % (n < 1 ? 1 : n);
}

static void HarborUI_GetDefaultGeometry(int screen, int native_screen, int* x, int* y,
                                 unsigned* width, unsigned* height) {
  (void)screen;
  *x = 0;
  *y = 0;
  *width = DisplayWidth(gMainDisplay, native_screen);
  *height = DisplayHeight(gMainDisplay, native_screen);
}

/* Switches each real screen whose configuration asks for it (nativeScreen%u
 * setResolution, width, height) to the RandR size of exactly that width and height,
 * keeping the rotation (and the rate when the size is the current one). A size the
 * screen does not offer leaves it alone. Then the client library takes the
 * screen-change notifications, so that the sizes it reports are the new ones. */
static void SetNativeScreenResolutions(Display* dpy) {
  int event_base, error_base, s, count = ScreenCount(dpy);
  if (!XRRQueryExtension(dpy, &event_base, &error_base)) return;
  for (s = 0; s < count && s < 256; s++) {
    int width, height, nsizes, i;
    Rotation rotation;
    XRRScreenConfiguration* config;
    XRRScreenSize* sizes;
    Window root = RootWindow(dpy, s);
    if (!ScribCtrlHost_NativeScreenResolution((unsigned)s, &width, &height)) continue;
    XSelectInput(dpy, root, StructureNotifyMask);
    XRRSelectInput(dpy, root, RRScreenChangeNotifyMask);
    config = XRRGetScreenInfo(dpy, root);
    if (!config) continue;
    sizes = XRRConfigSizes(config, &nsizes);
    for (i = 0; i < nsizes; i++)
      if (sizes[i].width == width && sizes[i].height == height) break;
    if (i < nsizes) {
      SizeID current = XRRConfigCurrentConfiguration(config, &rotation);
      short rate = current == i ? XRRConfigCurrentRate(config) : 0;
      XRRSetScreenConfigAndRate(dpy, config, root, i, rotation, rate, CurrentTime);
    }
    XRRFreeScreenConfigInfo(config);
  }
  XSync(dpy, False);
  while (XPending(dpy)) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    XRRUpdateConfiguration(&ev);
  }
}

/* The configuration is read from the real display as soon as it is open;
 * the proxy core applies it and closes it again. */
static void HarborUI_IndicateDisplayOpened(KvError* err) {
  (void)err;
  ScribCtrlHost_ReadConfiguration(gMainDisplay);
  SetNativeScreenResolutions(gMainDisplay);
}

static KSNativeID HarborUI_CreateScreenWindow(int screen, unsigned width, unsigned height,
                                              int depth, unsigned klass, Visual* visual,
                                              unsigned long mask, XSetWindowAttributes* attrs,
                                              int* real_screen, KvError* err) {
  (void)err;
  *real_screen = HarborUI_GetBaseScreenNum(screen);
  return XCreateWindow(gMainDisplay, RootWindow(gMainDisplay, *real_screen), 0, 0, width, height,
                       0, depth, klass, visual, mask, attrs);
}

/* The screen window shows its colormap on the real screen as soon as it is mapped,
 * when the recording layer knows that colormap. */
static void HarborUI_MapScreenWindow(int screen, Display* dpy, KSNativeID w, KvError* err) {
  XWindowAttributes attrs;
  KvXlibXID cmap;
  XMapWindow(dpy, w);
  if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.colormap == None) return;
  cmap = KvXlibXID_GetKvOfXlib_NoCreate(attrs.colormap, err);
  if (cmap && cmap != KvXlib_None) KvXlib_XInstallColormap(dpy, screen, cmap);
}

static void HarborUI_ChangeScreenColormap(int screen, KSNativeID w, KSNativeID cmap, KvError* err) {
  int created = 0;
  KvXlibXID object;
  XSetWindowColormap(gMainDisplay, w, cmap);
  object = KvXlibXID_GetKvOfXlib(cmap, KvXlibXIDType_Colormap, &created, err);
  if (object && object != KvXlib_None) KvXlib_XInstallColormap(gMainDisplay, screen, object);
}

void KvRecUI_InitUIFunctions(KvError* err) {
  KvRecUIFunctions table;
  KvRecDefaultUIFunctions(&table, HarborUI_Init, HarborUI_GetDisplay, err);
  table.CreateScreenWindow = HarborUI_CreateScreenWindow;
  table.MapScreenWindow = HarborUI_MapScreenWindow;
  table.ChangeScreenColormap = HarborUI_ChangeScreenColormap;
  table.DisplayMessage = HarborUI_DisplayMessageProc;
  table.InitExtensions = HarborUI_InitExtensions;
  table.ProcessArgument = HarborUI_ProcessArgument;
  table.GetDefaultGeometry = HarborUI_GetDefaultGeometry;
  table.GetBaseScreenNum = HarborUI_GetBaseScreenNum;
  table.GetDefaultNumScreens = HarborUI_GetDefaultNumScreens;
  table.IndicateDisplayOpened = HarborUI_IndicateDisplayOpened;
  ScribCtrl_InitUIFunctions(&table, err);
}
