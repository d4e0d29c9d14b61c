/* The extension's requests to the real X server (see ScribCtrlExtReal.h). */
#include "Rec/control/ScribCtrlExtReal.h"

#include "Rec/control/ScribCtrlHost.h"
#include "Rec/control/client/XScribCtrl.h"
#include "Rec/xlib/KvXlibForward.h"

const char* KvRecGetDisplayName(void) { return KvXlib_XDisplayName(ScribCtrlHost_RealDisplayName()); }

int ScribCtrl_DeepSyncDisplayBelow(Display* real) {
  if (!XScribCtrl_QueryExtension(real, NULL, NULL)) return 0;
  XScribCtrl_DeepSync(real);
  return 1;
}

/* The search of Xlib's private _XVIDtoVisual, over the public screen records. */
void* ScribCtrl_RealVisualOfID(Display* real, uint32_t visualid) {
  int s, d, v;
  for (s = 0; s < ScreenCount(real); s++) {
    Screen* screen = ScreenOfDisplay(real, s);
    for (d = 0; d < screen->ndepths; d++)
      for (v = 0; v < screen->depths[d].nvisuals; v++)
        if (screen->depths[d].visuals[v].visualid == visualid) return &screen->depths[d].visuals[v];
  }
  return NULL;
}
