/* The seam table of the recording Xlib layer, filled from the proxy. */
#include <dix-config.h>

#include "Rec/proxy/RecordingHost.h"

#include <stdlib.h>

#include <X11/X.h>
#include "scrnintstr.h"

#include "Rec/control/KvRecUI.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/Color.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Handlers.h"
#include "Rec/proxy/Report.h"

static Display* HostGetDisplay(void* data) {
  (void)data;
  return xnestDisplay;
}

static struct KvL3OutFile_struct* HostGetRecordingFile(void* data) {
  (void)data;
  return (struct KvL3OutFile_struct*)ScribCtrl_File;
}

static int HostDebugRecEnabled(void* data) {
  (void)data;
  return xnestEnableDebugRec;
}

static struct timeval HostNow(void* data) {
  struct timeval tv;
  int64_t now = KSDDX_NowUsecs();
  (void)data;
  tv.tv_sec = now / 1000000;
  tv.tv_usec = now % 1000000;
  return tv;
}

static int HostGetTimeOfDay(void* data, struct timeval* now) {
  *now = HostNow(data);
  return 0;
}

typedef struct {
  KvXlibHost_TimerProc proc;
  void* arg;
} HostTimer;

static void RunHostTimer(void* data, xnestTimer* t) {
  HostTimer h = *(HostTimer*)data;
  (void)t;
  free(data);
  h.proc(h.arg);
}

static int HostAddTimer(void* data, struct timeval due, KvXlibHost_TimerProc proc, void* arg) {
  KvError err = NULL;
  HostTimer* h = malloc(sizeof *h);
  (void)data;
  if (!h) return 0;
  h->proc = proc;
  h->arg = arg;
  if (!xnestAddTimer(due.tv_sec, due.tv_usec, RunHostTimer, h, &err)) {
    free(h);
    KSDDX_ReportAndReleaseError("HostAddTimer", &err);
    return 0;
  }
  return 1;
}

/* Xlib's window and colormap IDs (unsigned long), not the server's 32-bit ones. */
static KSNativeID HostCreateScreenWindow(void* data, int screen, unsigned width, unsigned height,
                                     int depth, unsigned window_class, Visual* visual,
                                     unsigned long mask, XSetWindowAttributes* attributes,
                                     int* real_screen, KvError* err) {
  (void)data;
  return KvRecUI.CreateScreenWindow(screen, width, height, depth, window_class, visual, mask,
                                    attributes, real_screen, err);
}

static void HostMapScreenWindow(void* data, int screen, Display* display,
                                KSNativeID window, KvError* err) {
  (void)data;
  KvRecUI.MapScreenWindow(screen, display, window, err);
}

static void HostSetWMColormapWindows(void* data, KSNativeID window, KSNativeID* windows, int count,
                                     KvError* err) {
  (void)data;
  KvRecUI.SetWMColormapWindows(window, windows, count, err);
}

static void HostChangeScreenColormap(void* data, int screen, KSNativeID window, KSNativeID colormap,
                                     KvError* err) {
  (void)data;
  KvRecUI.ChangeScreenColormap(screen, window, colormap, err);
}

static int HostGetNumProxyScreens(void* data) {
  (void)data;
  return xnestNumScreens;
}

static int HostIsScreenSelected(void* data, int screen) {
  (void)data;
  return screen >= 0 && screen < KSDDX_MAX_SCREENS && xnestSelectedRecordingScreen[screen];
}

static int HostDirectInstallColormaps(void* data, int screen) {
  (void)data;
  if (screen < 0 || screen >= screenInfo.numScreens || !screenInfo.screens[screen]) return 0;
  xnestDirectInstallColormaps(screenInfo.screens[screen]);
  return 1;
}

static void HostGenerateExpose(void* data, struct KvXlibXID_struct* window) {
  (void)data;
  xnestGenerateExpose(window, 0, 0, KvXlibXID_GetWidthOfDrawable(window),
                      KvXlibXID_GetHeightOfDrawable(window));
}

void KSDDX_InstallRecordingHost(void) {
  KvError err = NULL;
  KvXlibHost host = {0};
  KvXlib_Init(&err);
  KSDDX_ReportAndReleaseError("KSDDX_InstallRecordingHost: KvXlib_Init", &err);
  host.GetRecordingFile = HostGetRecordingFile;
  host.DebugRecEnabled = HostDebugRecEnabled;
  host.GetDisplay = HostGetDisplay;
  host.Now = HostNow;
  host.GetTimeOfDay = HostGetTimeOfDay;
  host.AddTimer = HostAddTimer;
  host.CreateScreenWindow = HostCreateScreenWindow;
  host.MapScreenWindow = HostMapScreenWindow;
  host.SetWMColormapWindows = HostSetWMColormapWindows;
  host.ChangeScreenColormap = HostChangeScreenColormap;
  host.GetNumProxyScreens = HostGetNumProxyScreens;
  host.IsScreenSelected = HostIsScreenSelected;
  host.DirectInstallColormaps = HostDirectInstallColormaps;
  host.GenerateExpose = HostGenerateExpose;
  host.GetRecordingDirname = ScribCtrl_HostGetRecordingDirname;
  host.AttributeExtraFileSizeToOutput = ScribCtrl_HostAttributeExtraFileSizeToOutput;
  host.ReportPixmapWritten = ScribCtrl_HostReportPixmapWritten;
  host.ReportGlyphWritten = ScribCtrl_HostReportGlyphWritten;
  host.ReportFinishedWritingGlyphs = ScribCtrl_HostReportFinishedWritingGlyphs;
  KvXlib_SetHost(&host);
}
