/* XInput with the keyboard synchronised: the proxy's own devices, as a nested
 * server has them.
 *
 * Every key, button and motion a client of the proxy sees comes from the
 * proxy's own devices: the real server's events reach the proxy on its main
 * connection and go through its devices, and XTEST on the proxy's display
 * goes through its XTEST devices. So the devices a client can ask about are
 * those too: the stock XInput code answers every request (device lists,
 * classes, hierarchy, focus, grabs, selections, raw and device-changed
 * events). Answered by the real server instead, the ids and classes of its
 * devices would not be those of the events (on X.Org its libinput devices,
 * whose ids the proxy's events reuse for other devices), and toolkits that
 * look the source device of an event up among the listed ones crash or
 * ignore the wheel. Nothing of XInput goes to the real server: an XI2
 * selection of device events there would take those events away from the
 * proxy's main connection. */
#include <dix-config.h>

#include "Rec/passthrough/KSLeanProxy.h"

#include <string.h>

#include <X11/X.h>
#include <X11/extensions/XI2.h>
#include "dixstruct.h"
#include "extinit.h"
#include "extnsionst.h"

#include "Rec/passthrough/KSWireFields.h"
#include "Rec/proxy/KSProxySeam.h"

#define KSXI_ChangeCursor 42
#define KSXI_QueryVersion 47

static int (*gStockProc)(ClientPtr);
static int (*gStockSProc)(ClientPtr);

static void Store16(uint8_t* p, uint16_t v, int swapped) {
  if (swapped) v = (uint16_t)(v << 8 | v >> 8);
  memcpy(p, &v, 2);
}

/* XInput 2.4 adds gestures, which the proxy's devices never make: a client
 * asking for more is answered with 2.3, as before. */
static void CapVersion(uint8_t* req, size_t bytes, int swapped) {
  uint16_t major, minor;
  if (bytes < 8) return;
  major = KSWire_Card16(req + 4, swapped);
  minor = KSWire_Card16(req + 6, swapped);
  if (major > 2 || (major == 2 && minor > 3)) {
    Store16(req + 4, 2, swapped);
    Store16(req + 6, 3, swapped);
  }
}

static int Dispatch(ClientPtr client, int swapped) {
  uint8_t* req = (uint8_t*)client->requestBuffer;
  size_t bytes = (size_t)client->req_len * 4;
  if (bytes >= 4 && req[1] == KSXI_ChangeCursor) {
    /* The cursor belongs to a proxy window: the proxy sets it itself. */
    if (bytes < 16) return BadLength;
    return KSDDX_DefineCursor(client, KSWire_Card32(req + 4, swapped), KSWire_Card32(req + 8, swapped));
  }
  if (bytes >= 4 && req[1] == KSXI_QueryVersion) CapVersion(req, bytes, swapped);
  return swapped ? gStockSProc(client) : gStockProc(client);
}

static int ProcDispatch(ClientPtr client) { return Dispatch(client, 0); }
static int SProcDispatch(ClientPtr client) { return Dispatch(client, 1); }

void KSLeanXInput_Init(void) {
  ExtensionEntry* entry;
  XInputExtensionInit();
  entry = CheckExtension("XInputExtension");
  if (!entry || ProcVector[entry->base] == ProcDispatch) return;
  gStockProc = ProcVector[entry->base];
  gStockSProc = SwappedProcVector[entry->base];
  ProcVector[entry->base] = ProcDispatch;
  SwappedProcVector[entry->base] = SProcDispatch;
}
