/* Stand-ins for the recording control, the extension pass-through and the
 * recording server's user-interface table (see KvRecStandins.h). */
#include "Rec/proxy/KvRecStandins.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Rec/proxy/KSProxySeam.h"
#include "Rec/proxy/ProxyXtConfig.h"
#include "Rec/control/ScribCtrlExt.h"

KvRecUIFunctions KvRecUI;
void* ScribCtrl_File = NULL;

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

void KvRecUI_InitUIFunctions(KvError* err) {
  (void)err;
  KvRecUI.Init = UIInit;
  KvRecUI.GetDisplay = UIGetDisplay;
  KvRecUI.ProcessEvent = UIProcessEvent;
  KvRecUI.InitExtensions = UIInitExtensions;
  KvRecUI.ProcessArgument = UIProcessArgument;
  KvRecUI.GetDefaultGeometry = UIGetDefaultGeometry;
  KvRecUI.GetBaseScreenNum = UIGetBaseScreenNum;
  KvRecUI.GetDefaultNumScreens = UIGetDefaultNumScreens;
  KvRecUI.IndicateDisplayOpened = UIIndicateDisplayOpened;
  KvRecUI.DisplayMessage = UIDisplayMessage;
  KvRecUI.CreateScreenWindow = UICreateScreenWindow;
  KvRecUI.MapScreenWindow = UIMapScreenWindow;
  KvRecUI.SetWMColormapWindows = UISetWMColormapWindows;
  KvRecUI.ChangeScreenColormap = UIChangeScreenColormap;
}

void ScribCtrl_Finish(void* next_file, KvError* err) { (void)next_file, (void)err; }
void KSErrorPopup_Init(KvError* err) { (void)err; }
void KSErrorPopup_Start(KvError* err) { (void)err; }
void KSKeyRec_Init(int mode, KvError* err) { (void)mode, (void)err; }
void KSKeyRec_IndicateKeyboardEvent(int type, int keycode, unsigned state, KvError* err) {
  (void)type, (void)keycode, (void)state, (void)err;
}
void Scrib_RecordingSession_Init(int reserved_id, KvError* err) { (void)reserved_id, (void)err; }
void Scrib_GUIManager_SetGuiExecutable(const char* path, KvError* err) { (void)path, (void)err; }
int Scrib_DoAutoStartRecording(const char* dirname) {
  (void)dirname;
  return 0;
}
/* Without recording sessions there is nothing to finish: both steps of the
 * asynchronous shutdown complete at once. */
void Scrib_AutoStartRecording_AsyncPreAbort(void (*completion)(void*), void* data) {
  completion(data);
}
void Scrib_RecordingSession_AsyncPreAbort(void (*callback)(void*), void* data) { callback(data); }
void Scrib_AutoStartRecording_IndicateShutdown(void) {}
void Scrib_RecordingSession_Indicate_XServerIsShuttingDown(void) {}
void KSRecordingArea_Init(KvError* err) { (void)err; }
void KSEventInterceptor_Init(KvError* err) { (void)err; }
void KSProxyGuiColors_Init(KvError* err) { (void)err; }
void KSProxyGuiTexts_Init(KvError* err) { (void)err; }
void KSProxyGuiImages_Init(KvError* err) { (void)err; }
void KSProxyGuiColors_IndicateChangeOfColormap(int screen, void* colormap, KvError* err) {
  (void)screen, (void)colormap, (void)err;
}
void KSProxyGuiColors_IndicateChangeColorsOfColormap(void* colormap, int count,
                                                     const void* items, KvError* err) {
  (void)colormap, (void)count, (void)items, (void)err;
}

KSWriteReplyToClientProc gWriteReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteSwappedReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteRawReplyToClientProc = NULL;

int KSClient_Init(void) { return 1; }
void* KSLeanProxy_Init(void) { return NULL; }
void KSClientRec_WriteToClientHookProc(void* client, int length, const void* bytes) {
  (void)client, (void)length, (void)bytes;
}

void KSDDX_PollChildren(void) {}
