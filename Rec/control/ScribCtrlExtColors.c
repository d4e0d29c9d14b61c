/* Base colormaps, user colours and base windows: the requests through which a
 * control client (the GUI) places proxy windows into windows of its own on the real
 * server and manages the real colormaps under them. The recording Xlib layer keeps
 * the state; these handlers check the client's ids and keep what the client owns in
 * its record. */
#include <dix-config.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix.h"
#include "dixstruct.h"
#include "windowstr.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Window.h"

void ScribCtrl_SetColormapInstallInhibited(int inhibited) {
  KvXlib_InhibitColormapInstallation(inhibited);
}

void ScribCtrl_DeleteUserColorsOfClient(ScribCtrl_ClientRecord* record) { (void)record; }

/* The mirrored window of a proxy window the client may change, or null. */
static KvXlibXID WindowOfClient(ClientPtr client, uint32_t id) {
  return xnest_KvXlibWindowOfWindowID(client, id);
}

int ProcScribCtrl_ReparentToBaseWindow(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  WindowPtr host = NULL;
  KvXlibXID window = WindowOfClient(client, ScribCtrl_Get32(req, 4));
  if (!window) return BadWindow;
  if (dixLookupWindow(&host, ScribCtrl_Get32(req, 8), client, DixWriteAccess) != Success ||
      !xnest_KvXlibWindowOfWindowPtr(host))
    return BadWindow;
  UpdateCurrentTime();
  /* Stand-in until the recording Xlib layer's base windows land. */
  return BadImplementation;
}

int ProcScribCtrl_UnreparentWindow(ClientPtr client) {
  KvError err = NULL;
  KvXlibXID window = WindowOfClient(client, ScribCtrl_Get32(ScribCtrl_Request(client), 4));
  if (!window) return BadWindow;
  UpdateCurrentTime();
  KvXlib_UnreparentWindow(window, &err);
  KvError_Release(&err);
  return Success;
}

int ProcScribCtrl_CreateBaseColormap(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  if (!ScribCtrl_RealVisualExists(xnestDisplay, ScribCtrl_Get32(req, 8))) return BadMatch;
  UpdateCurrentTime();
  /* Stand-in until the recording Xlib layer's base colormaps land. */
  return BadImplementation;
}
