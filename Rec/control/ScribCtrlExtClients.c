/* Per-client records of the extension: made on the first request that needs state,
 * registered as a resource of the client, and undone by the resource's delete
 * procedure when the client goes (or at server reset). */
#include <dix-config.h>

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dixstruct.h"
#include "misc.h"
#include "os.h"
#include "resource.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/client/ScribCtrlWire.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/xlib/KSXlib.h"

ScribCtrl_ClientRecord* ScribCtrl_Clients = NULL;
static RESTYPE gClientResourceType = 0;

int ScribCtrl_CreateClientResourceType(void) {
  gClientResourceType = CreateNewResourceType(ScribCtrl_FreeClientRecord, "ScribCtrlClient");
  return gClientResourceType != 0;
}

ScribCtrl_ClientRecord* ScribCtrl_FindClientRecord(ClientPtr client) {
  ScribCtrl_ClientRecord* r;
  for (r = ScribCtrl_Clients; r; r = r->next)
    if (r->client == client) return r;
  return NULL;
}

ScribCtrl_ClientRecord* ScribCtrl_GetClientRecord(ClientPtr client, int* status) {
  ScribCtrl_ClientRecord* r = ScribCtrl_FindClientRecord(client);
  *status = Success;
  if (r) return r;
  r = calloc(1, sizeof *r);
  if (!r) {
    *status = BadAlloc;
    return NULL;
  }
  r->client = client;
  r->resource_id = FakeClientID(client->index);
  /* Linked first: when AddResource fails it calls the delete procedure itself, which
   * unlinks and frees the record. */
  r->next = ScribCtrl_Clients;
  ScribCtrl_Clients = r;
  if (!AddResource(r->resource_id, gClientResourceType, r)) {
    *status = BadAlloc;
    return NULL;
  }
  return r;
}

static void Unlink(ScribCtrl_ClientRecord* record) {
  ScribCtrl_ClientRecord** p;
  for (p = &ScribCtrl_Clients; *p; p = &(*p)->next)
    if (*p == record) {
      *p = record->next;
      return;
    }
}

int ScribCtrl_FreeClientRecord(void* value, XID id) {
  ScribCtrl_ClientRecord* r = value;
  ScribCtrl_UserColorEntry* c;
  (void)id;
  KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExtClients",
              "client record of client %d freed: mask=0x%llx, key file started=%u, finished=%u\n",
              r->client ? r->client->index : -1, (unsigned long long)r->event_mask,
              r->key_file_started, r->key_file_finished);
  ScribCtrl_FinishTiedSessionsOfClient(r);
  ScribCtrl_GUIConnectionGone(r);
  ScribCtrl_DeleteUserColorsOfClient(r);
  for (c = r->user_colors; c; c = c->next) c->in_use = 0;
  if (r->colormap_install_inhibited) ScribCtrl_SetColormapInstallInhibited(0);
  if (!r->key_file_started && !r->key_file_finished) {
    /* A control client that goes may have left windows reparented, colours changed
     * or installation inhibited: every window that wants exposures is redrawn. */
    KvXlibXID_ExposeAllWindows();
  }
  ScribCtrl_DeleteInterceptionsOfClient(r);
  Unlink(r);
  free(r);
  return Success;
}

int ScribCtrl_WriteReply(ClientPtr client, ScribCtrl_Reply* reply, const char* layout,
                         const void* extra, unsigned extra_bytes) {
  unsigned padded = ScribCtrl_Pad4(extra_bytes);
  reply->type = X_Reply;
  reply->sequenceNumber = (uint16_t)client->sequence;
  reply->length = padded / 4;
  if (client->swapped) {
    reply->sequenceNumber = __builtin_bswap16(reply->sequenceNumber);
    ScribCtrlWire_SwapFields(reply, layout, sizeof *reply);
  }
  ScribCtrlHost_WriteRawReply(client, sizeof *reply, reply);
  /* The server pads what it writes to 4 bytes itself. */
  if (extra_bytes) WriteToClient(client, (int)extra_bytes, extra);
  return client->noClientException;
}
