/* Guard of the XInput 2 device hierarchy (XInputHierarchy.h). */
#include <dix-config.h>

#include "Rec/proxy/XInputHierarchy.h"

#include <string.h>

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/XIproto.h>
#include "dixstruct.h"
#include "exevents.h"
#include "inputstr.h"
#include "xserver-properties.h"

#include "Rec/proxy/Extensions.h"

static KSRequestProc gStockProc, gStockSwappedProc;
/* The ids of the devices a hierarchy change of a client made; every other
 * device is the proxy's. */
static unsigned char gMadeByClient[MAXDEVICES];
/* Set while the extension serves a client's change of a device: the server changes
 * "Device Enabled" itself when it disables a device (at its end too), and
 * that is never refused. */
static int gServingClient;

static uint16_t Load16(const uint8_t* p, int swapped) {
  uint16_t v;
  memcpy(&v, p, 2);
  return swapped ? (uint16_t)(v << 8 | v >> 8) : v;
}

static int DeviceExists(int id, const unsigned char present[MAXDEVICES]) {
  return id >= 0 && id < MAXDEVICES && present[id];
}

static void PresentDevices(unsigned char present[MAXDEVICES]) {
  DeviceIntPtr d;
  memset(present, 0, MAXDEVICES);
  for (d = inputInfo.devices; d; d = d->next) present[d->id] = 1;
  for (d = inputInfo.off_devices; d; d = d->next) present[d->id] = 1;
}

/* Success, or the refusal of the first change that would touch a device of
 * the proxy's. The changes are read as the server reads them: a change whose
 * length is 0 is read again and again, one longer than the request ends it
 * (the server answers BadLength), and one the server does not know is passed
 * over: the server serves the changes after it. */
static int CheckChanges(ClientPtr client, int swapped, const unsigned char present[MAXDEVICES]) {
  const uint8_t* req = (const uint8_t*)client->requestBuffer;
  size_t len = (size_t)client->req_len * 4, at = sizeof(xXIChangeHierarchyReq);
  int changes;
  if (len < at) return Success;
  for (changes = req[4]; changes > 0 && at + 8 <= len; changes--) {
    const uint8_t* c = req + at;
    const size_t bytes = (size_t)Load16(c + 2, swapped) * 4;
    uint16_t ids[2] = {0, 0};
    int n = 0, i;
    if (bytes > len - at) return Success;
    switch (Load16(c, swapped)) {
      case XIAddMaster:
        if (!((const xXIAddMasterInfo*)c)->enable) {
          client->errorValue = 0;
          return BadValue;
        }
        break;
      case XIRemoveMaster:
        ids[n++] = Load16(c + 4, swapped);
        break;
      case XIAttachSlave:
        ids[n++] = Load16(c + 4, swapped);
        ids[n++] = Load16(c + 6, swapped);
        break;
      case XIDetachSlave:
        ids[n++] = Load16(c + 4, swapped);
        break;
      default:
        break;
    }
    for (i = 0; i < n; i++)
      if (DeviceExists(ids[i], present) && !gMadeByClient[ids[i]]) {
        client->errorValue = ids[i];
        return BadAccess;
      }
    if (bytes == 0) return Success;
    at += bytes;
  }
  return Success;
}

/* No client switches a device off. The proxy's own would give the recording no
 * key and no button of the real server's until a client switched them on
 * again (desktop settings panels set "Device Enabled" as they please); a
 * client's master pair switched off leaves its other half paired to it, and
 * the server's device code follows that pairing into freed or missing devices
 * (the XTEST devices the server refuses itself). The server asks every handler
 * whether a change may be made before it makes it, so a refused change does
 * nothing. */
static int RefuseDisabling(DeviceIntPtr dev, Atom property, XIPropertyValuePtr prop, BOOL checkonly) {
  (void)dev;
  (void)checkonly;
  if (!gServingClient || property != XIGetKnownProperty(XI_PROP_ENABLED)) return Success;
  if (prop->format == 8 && prop->type == XA_INTEGER && prop->size == 1 && !*(const CARD8*)prop->data)
    return BadAccess;
  return Success;
}

static void WatchDeviceList(DeviceIntPtr d) {
  for (; d; d = d->next) {
    XIPropertyHandlerPtr h = d->properties.handlers;
    while (h && h->SetProperty != RefuseDisabling) h = h->next;
    if (!h) XIRegisterPropertyHandler(d, RefuseDisabling, NULL, NULL);
  }
}

/* Every device gets the handler before a property can change: devices come
 * and go (mirrored ones with the real server's, clients' masters). */
static void WatchEveryDevice(void) {
  WatchDeviceList(inputInfo.devices);
  WatchDeviceList(inputInfo.off_devices);
}

static int Serve(ClientPtr client, int swapped) {
  return swapped ? gStockSwappedProc(client) : gStockProc(client);
}

/* ChangeDeviceControl switches devices through the DDX, which refuses that
 * control; a property change is checked by the handler. */
static int ServeDeviceChange(ClientPtr client, int swapped) {
  int rc;
  WatchEveryDevice();
  gServingClient = 1;
  rc = Serve(client, swapped);
  gServingClient = 0;
  return rc;
}

static int Dispatch(ClientPtr client, int swapped) {
  const uint8_t* req = (const uint8_t*)client->requestBuffer;
  unsigned char before[MAXDEVICES], after[MAXDEVICES];
  int rc, id;
  if ((size_t)client->req_len * 4 < 4) return Serve(client, swapped);
  switch (req[1]) {
    case X_XIChangeProperty:
    case X_ChangeDeviceProperty:
    case X_ChangeDeviceControl:
      return ServeDeviceChange(client, swapped);
    case X_XIChangeHierarchy:
      break;
    default:
      return Serve(client, swapped);
  }
  PresentDevices(before);
  rc = CheckChanges(client, swapped, before);
  if (rc != Success) return rc;
  rc = Serve(client, swapped);
  /* A request may apply some changes before one fails: what exists now
   * counts, whatever the answer. */
  PresentDevices(after);
  for (id = 0; id < MAXDEVICES; id++) {
    if (!before[id] && after[id]) gMadeByClient[id] = 1;
    if (!after[id]) gMadeByClient[id] = 0;
  }
  return rc;
}

static int ProcDispatch(ClientPtr client) { return Dispatch(client, 0); }
static int SProcDispatch(ClientPtr client) { return Dispatch(client, 1); }

void KSXInputHierarchy_Guard(void) {
  memset(gMadeByClient, 0, sizeof gMadeByClient);
  KSDDX_TakeOverRequests(INAME, ProcDispatch, SProcDispatch, &gStockProc, &gStockSwappedProc);
}
