/* What the proxy's own drawing (KSProxyGuiDraw.h) asks of the proxy core: the main
 * connection, the colormaps of the proxy's screens and cells of the proxy's colormaps
 * taken for the server's own use. */
#include <dix-config.h>

#include "colormap.h"
#include "colormapst.h"
#include "scrnintstr.h"

#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/ScribRecordingSession.h"
#include "Rec/proxy/Args.h"
#include "Rec/proxy/Color.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Events.h"
#include "Rec/proxy/Report.h"

#include "Rec/control/KSProxyGuiCore.h" /* after KSXlib.h (Display.h) */

Display* KSProxyGuiCore_Display(void) { return KSDDX_RealConnectionLost ? NULL : xnestDisplay; }

int KSProxyGuiCore_ScreenColormap(int screen, Colormap* real, int* visual_class) {
  ColormapPtr c = xnestGetCurrentColormapOfScreen(screen);
  KvXlibXID native = xnestGetCurrentKvXlibColormapOfScreen(screen);
  if (!c || native == KvXlib_None) return 0;
  *real = (Colormap)KvXlibXID_GetXlibXID(native);
  *visual_class = c->pVisual ? c->pVisual->class : 0;
  return 1;
}

int KSProxyGuiCore_FakeAllocColor(int screen, XColor* color) {
  ColormapPtr c = xnestGetCurrentColormapOfScreen(screen);
  xColorItem item;
  if (!c) return 0;
  item.pixel = 0;
  item.red = color->red;
  item.green = color->green;
  item.blue = color->blue;
  item.flags = DoRed | DoGreen | DoBlue;
  FakeAllocColor(c, &item);
  color->pixel = item.pixel;
  color->red = item.red;
  color->green = item.green;
  color->blue = item.blue;
  return 1;
}

void KSProxyGuiCore_FakeFreeColor(int screen, unsigned long pixel) {
  ColormapPtr c = xnestGetCurrentColormapOfScreen(screen);
  if (c) FakeFreeColor(c, (Pixel)pixel);
}

int KSProxyGuiCore_ScreenShowsColormap(int screen, void* colormap) {
  return colormap && xnestGetCurrentColormapOfScreen(screen) == colormap;
}

int KSProxyGuiCore_NumScreens(void) { return screenInfo.numScreens; }

void KSProxyGuiCore_AddEventHandler(KSProxyGuiEventHandler handler, void* data) {
  KvError err = NULL;
  /* First in line: the popup's windows are no proxy windows, the core has nothing to
   * do with their events. */
  xnestAddEventHandler(0, handler, data, &err);
  KSDDX_ReportAndReleaseError("KSProxyGuiCore_AddEventHandler", &err);
}

int KSProxyGuiCore_AutoStartRequested(void) { return xnestAutoStartRecording != 0; }

static void PopupStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)s, (void)d, (void)e;
  KSErrorPopup_IndicateRecordingStarted();
}
static void PopupNotStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                            int reason, Scrib_RecordingSession* recording) {
  (void)s, (void)d, (void)e, (void)recording;
  KSErrorPopup_IndicateRecordingNotStarted(reason);
}
static void PopupFinished(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                          int reason) {
  (void)s, (void)d, (void)e;
  KSErrorPopup_IndicateRecordingFinished(reason);
}

void KSProxyGuiCore_FollowRecordingSessions(void) {
  static Scrib_RecordingSession_NotifyFunctions* f;
  if (f) return;
  f = Scrib_RecordingSession_NotifyFunctions_Create();
  if (!f) return;
  f->Started = PopupStarted;
  f->NotStarted = PopupNotStarted;
  f->Finished = PopupFinished;
  Scrib_RecordingSession_AddGlobalNotifyFunctions(f);
}
