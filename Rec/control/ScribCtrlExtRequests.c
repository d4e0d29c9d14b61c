/* The extension's own requests: version, the real display's name, the client's event
 * mask, colormap installation on the real server, and DeepSync. */
#include <dix-config.h>

#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dixstruct.h"
#include "misc.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/control/ScribCtrlHost.h"

/* Each handler returns an X status code and builds its reply, if any, in a zeroed ScribCtrl_Reply
   by byte offset. What a client sets is kept in its client record, so InputSelected reads back the
   mask that SelectInput stored; without a record the lookup's status is the answer. The colormap
   pair also sets a switch outside the record. */
int ProcScribCtrl_QueryVersion(ClientPtr client) {
  ScribCtrl_Reply rep;
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put16(&rep, 8, SCRIBCTRL_MAJOR_VERSION);
  ScribCtrl_Put16(&rep, 10, SCRIBCTRL_MINOR_VERSION);
  return ScribCtrl_WriteReply(client, &rep, "LSS", NULL, 0);
}

int ProcScribCtrl_GetBaseDisplay(ClientPtr client) {
  ScribCtrl_Reply rep;
  const char* name = KvRecGetDisplayName();
  size_t n = name ? strlen(name) : 0;
  /* The reply's length field has 16 bits: uncut, a name of 65536 bytes would be announced as 0. A
     null name is answered with length 0. */
  if (n > 0xffff) n = 0xffff;
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put16(&rep, 8, (uint16_t)n);
  return ScribCtrl_WriteReply(client, &rep, "LS", name, (unsigned)n);
}

int ProcScribCtrl_SelectInput(ClientPtr client) {
  int status;
  ScribCtrl_ClientRecord* r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  UpdateCurrentTime();
  /* The new mask replaces the old one whole, so 0 clears every bit. */
  r->event_mask = ScribCtrl_Get32(ScribCtrl_Request(client), 4);
  return Success;
}

int ProcScribCtrl_InputSelected(ClientPtr client) {
  ScribCtrl_Reply rep;
  int status;
  ScribCtrl_ClientRecord* r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put32(&rep, 8, (uint32_t)r->event_mask);
  return ScribCtrl_WriteReply(client, &rep, "LL", NULL, 0);
}

int ProcScribCtrl_RedrawEverything(ClientPtr client) {
  (void)client;
  UpdateCurrentTime();
  KvXlib_RedrawEverything(ScribCtrlHost_RealDisplay());
  return Success;
}

int ProcScribCtrl_InhibitColormapInstall(ClientPtr client) {
  int status;
  ScribCtrl_ClientRecord* r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  UpdateCurrentTime();
  r->colormap_install_inhibited = 1;
  ScribCtrl_SetColormapInstallInhibited(1);
  return Success;
}

int ProcScribCtrl_EnableColormapInstall(ClientPtr client) {
  int status;
  ScribCtrl_ClientRecord* r;
  UpdateCurrentTime();
  /* Lifted before the record is looked up, so it takes effect even when the lookup fails and the
     client gets an error. */
  ScribCtrl_SetColormapInstallInhibited(0);
  r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  r->colormap_install_inhibited = 0;
  return Success;
}

int ProcScribCtrl_DeepSync(ClientPtr client) {
  ScribCtrl_Reply rep;
  int status;
  ScribCtrl_ClientRecord* r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  /* False keeps the events already queued. The reply comes after this and the sync below, so a
     client that waits for it knows both were done. */
  KvXlib_XSync(ScribCtrlHost_RealDisplay(), False, 0);
  if (ScribCtrl_DeepSyncDisplayBelow(ScribCtrlHost_RealDisplay()))
    KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExtRequests",
                "DeepSync of client %d: the proxy below has synchronised\n", client->index);
  else
    KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExtRequests",
                "DeepSync of client %d: the real server has synchronised\n", client->index);
  memset(&rep, 0, sizeof rep);
  return ScribCtrl_WriteReply(client, &rep, "L", NULL, 0);
}
