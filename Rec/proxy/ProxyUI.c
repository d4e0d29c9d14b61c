/* The proxy's user-interface procedures (see ProxyUI.h). Plain Xlib: the
 * server's headers stay out of this file. */

#include "Rec/proxy/ProxyUI.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Rec/control/ScribCtrlExt.h"
#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/ProxyXtConfig.h"

static Display* gMainDisplay = NULL;

static void UIDisplayMessage(const char* message, KvError* err) {
  (void)err;
  /* The error log section of the recording control is not there yet; the
   * message goes where a developer sees it. */
  fprintf(stderr, "krel-proxy: %s\n", message);
}

static int OnXError(Display* dpy, XErrorEvent* ev) {
  char text[256], msg[512];
  XGetErrorText(dpy, ev->error_code, text, sizeof text);
  snprintf(msg, sizeof msg, "X error: %s, resource 0x%lx, request %d.%d, serial %lu", text,
           ev->resourceid, ev->request_code, ev->minor_code, ev->serial);
  KvRecUI.DisplayMessage(msg, NULL);
  return 0;
}

static int OnXIOError(Display* dpy) {
  (void)dpy;
  KSDDX_IndicateConnectionLost();
  return 0; /* Xlib ends the process with exit code 1 */
}

static void UIInit(KvError* err) {
  if (gMainDisplay) return;
  gMainDisplay = KvXlib_XOpenDisplay(xnestDisplayName);
  if (!gMainDisplay) return; /* the caller reports the missing display */
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
  xnestDoDirectColormaps = 1;
  (void)err;
}

static Display* UIGetDisplay(void) { return gMainDisplay; }

static int UIProcessEvent(Display* dpy, void* client) {
  XEvent ev;
  if (!dpy) dpy = gMainDisplay;
  if (!dpy || XEventsQueued(dpy, QueuedAlready) == 0) return 0;
  XNextEvent(dpy, &ev);
  xnestProcessEvent(dpy, client, &ev);
  return 1;
}

static void UIInitExtensions(int argc, char** argv) {
  (void)argc, (void)argv;
  ScribCtrl_ExtensionInit();
}

static int UIProcessArgument(int argc, char** argv, int i) {
  (void)argc;
  if (strcmp(argv[i], "-version") == 0) {
    fprintf(stderr, "krel-proxy (Kestrel) 0.1, built " __DATE__ " " __TIME__ "\n");
    exit(0);
  }
  if (strcmp(argv[i], "-nosunview") == 0) return 1;
  return 0;
}

static int UIGetDefaultNumScreens(void) { return gMainDisplay ? ScreenCount(gMainDisplay) : 1; }

static int UIGetBaseScreenNum(int screen) {
  int n = UIGetDefaultNumScreens();
  return screen % (n < 1 ? 1 : n);
}

static void UIGetDefaultGeometry(int screen, int native_screen, int* x, int* y,
                                 unsigned* width, unsigned* height) {
  (void)screen;
  *x = 0;
  *y = 0;
  *width = DisplayWidth(gMainDisplay, native_screen);
  *height = DisplayHeight(gMainDisplay, native_screen);
}

/* The configuration is read from the real display as soon as it is open;
 * the proxy core applies it and closes it again. */
static void UIIndicateDisplayOpened(KvError* err) {
  (void)err;
  KSProxyXtConfig_Open(gMainDisplay);
}

static KSNativeID UICreateScreenWindow(int screen, unsigned width, unsigned height, int depth,
                                       unsigned klass, Visual* visual, unsigned long mask,
                                       XSetWindowAttributes* attrs, int* real_screen,
                                       KvError* err) {
  (void)err;
  *real_screen = UIGetBaseScreenNum(screen);
  return XCreateWindow(gMainDisplay, RootWindow(gMainDisplay, *real_screen), 0, 0, width, height,
                       0, depth, klass, visual, mask, attrs);
}

static void UIMapScreenWindow(int screen, Display* dpy, KSNativeID w, KvError* err) {
  (void)screen, (void)err;
  XMapWindow(dpy, w);
}

static void UISetWMColormapWindows(KSNativeID w, KSNativeID* windows, int count, KvError* err) {
  (void)err;
  XSetWMColormapWindows(gMainDisplay, w, (Window*)windows, count);
}

static void UIChangeScreenColormap(int screen, KSNativeID w, KSNativeID cmap, KvError* err) {
  (void)err;
  (void)screen;
  /* The proxy installs its colormaps directly; the window only names its own. */
  XSetWindowColormap(gMainDisplay, w, cmap);
}

void KSProxyUI_FillUIFunctions(KvRecUIFunctions* table) {
  table->Init = UIInit;
  table->GetDisplay = UIGetDisplay;
  table->ProcessEvent = UIProcessEvent;
  table->InitExtensions = UIInitExtensions;
  table->ProcessArgument = UIProcessArgument;
  table->GetDefaultGeometry = UIGetDefaultGeometry;
  table->GetBaseScreenNum = UIGetBaseScreenNum;
  table->GetDefaultNumScreens = UIGetDefaultNumScreens;
  table->IndicateDisplayOpened = UIIndicateDisplayOpened;
  table->DisplayMessage = UIDisplayMessage;
  table->CreateScreenWindow = UICreateScreenWindow;
  table->MapScreenWindow = UIMapScreenWindow;
  table->SetWMColormapWindows = UISetWMColormapWindows;
  table->ChangeScreenColormap = UIChangeScreenColormap;
}
