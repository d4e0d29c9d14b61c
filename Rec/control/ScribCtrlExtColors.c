/* Base colormaps, user colours and base windows: the requests through which a
 * control client (the GUI) places proxy windows into windows of its own on the real
 * server and manages the real colormaps under them. The recording Xlib layer keeps
 * the state; these handlers check the client's ids and keep what the client owns in
 * its record, so that it is undone when the client goes. */
#include <dix-config.h>

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix.h"
#include "dixstruct.h"
#include "windowstr.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/control/ScribCtrlHost.h"

void ScribCtrl_SetColormapInstallInhibited(int inhibited) {
  if (inhibited) KvXlib_InhibitColormapInstall(ScribCtrlHost_RealDisplay(), 0);
  else KvXlib_EnableColormapInstall(ScribCtrlHost_RealDisplay(), 0);
}

/* ---- user colours ---- */

static void UnlinkUserColor(ScribCtrl_ClientRecord* record, ScribCtrl_UserColorEntry* entry) {
  if (entry->prev) entry->prev->next = entry->next;
  else record->user_colors = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
}

/* The recording layer tells the owner of a user colour that its cell changed (kind
 * Changed) or that it is gone (kind Deleted). A living owner learns of a deletion and
 * gives the id back itself (AuthorizeReuseOfUserColorID); the ids of an owner that went
 * away go back to the pool at once. */
static void ScribCtrl_UserColorEvent_Callback(uint32_t id,
                                              const KvXlibUserColorNotification* notification,
                                              void* data, KvError* err) {
  ScribCtrl_UserColorEntry* entry = data;
  ScribCtrl_ClientRecord* record;
  int deleted = notification->kind == KvXlibUserColor_Deleted;
  if (!entry || !entry->in_use) return;
  record = ScribCtrl_FindClientRecord(entry->client);
  if (!record) return;
  if (entry->client == serverClient || entry->client->clientGone) {
    if (!deleted) return;
    KvXlib_AuthorizeReuseOfUserColorID(id, err);
  } else if (record->event_mask & ScribCtrl_UserColorMask) {
    ScribCtrl_Event ev;
    memset(&ev, 0, sizeof ev);
    ScribCtrl_Put32(&ev, 4, id);
    if (notification->kind == KvXlibUserColor_Changed) {
      const XColor* c = &notification->color;
      ev.subtype = ScribCtrl_UserColorChanged;
      ScribCtrl_Put32(&ev, 8, (uint32_t)c->pixel);
      ScribCtrl_Put32(&ev, 12, (uint32_t)c->pixel);
      ScribCtrl_Put16(&ev, 16, c->red);
      ScribCtrl_Put16(&ev, 18, c->green);
      ScribCtrl_Put16(&ev, 20, c->blue);
      ev.data[22 - 4] = (uint8_t)c->flags;
    } else if (deleted) {
      ev.subtype = ScribCtrl_UserColorDeleted;
    } else {
      return;
    }
    ScribCtrl_SendEventToClient(entry->client, ScribCtrl_UserColorEvent, &ev);
  }
  if (deleted) {
    UnlinkUserColor(record, entry);
    free(entry);
  }
}

void ScribCtrl_DeleteUserColorsOfClient(ScribCtrl_ClientRecord* record) {
  ScribCtrl_UserColorEntry* entry = record->user_colors;
  while (entry) {
    ScribCtrl_UserColorEntry* next = entry->next;
    uint32_t id = entry->id;
    KvError err = NULL;
    KvXlib_DeleteUserColor(id, &err);
    KSLog_ReportAndReleaseError(ScribCtrl_Log, "ScribCtrl_DeleteUserColorsOfClient", &err);
    /* The layer tells the owner before it marks the colour unused, so the callback's
     * own authorisation may come too early: give the id back now that it is free. */
    KvXlib_AuthorizeReuseOfUserColorID(id, &err);
    KSLog_ReportAndReleaseError(ScribCtrl_Log, "ScribCtrl_DeleteUserColorsOfClient", &err);
    entry = next;
  }
  /* What the layer no longer knew (its colormap freed before) goes with the record. */
  while ((entry = record->user_colors)) {
    UnlinkUserColor(record, entry);
    free(entry);
  }
}

static XColor ItemToXColor(const uint8_t* item) {
  XColor c;
  c.pixel = ScribCtrl_Get32(item, 0);
  c.red = ScribCtrl_Get16(item, 4);
  c.green = ScribCtrl_Get16(item, 6);
  c.blue = ScribCtrl_Get16(item, 8);
  c.flags = (char)item[10];
  c.pad = 0;
  return c;
}

int ProcScribCtrl_CreateBaseColormap(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  ScribCtrl_Reply rep;
  KvError err = NULL;
  KSNativeID cmap;
  void* visual = ScribCtrl_RealVisualOfID(ScribCtrlHost_RealDisplay(), ScribCtrl_Get32(req, 8));
  if (!visual) return BadMatch;
  UpdateCurrentTime();
  cmap = KvXlib_CreateBaseColormap(ScribCtrlHost_RealDisplay(), ScribCtrl_Get32(req, 4), visual,
                                   (int)ScribCtrl_Get32(req, 12), &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_CreateBaseColormap", &err);
  /* The colormap exists on the real server before the client hears of it. */
  XSync(ScribCtrlHost_RealDisplay(), False);
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put32(&rep, 8, (uint32_t)cmap);
  return ScribCtrl_WriteReply(client, &rep, "LL", NULL, 0);
}

int ProcScribCtrl_FreeBaseColormap(ClientPtr client) {
  KvError err = NULL;
  UpdateCurrentTime();
  KvXlib_FreeBaseColormap(ScribCtrlHost_RealDisplay(),
                          ScribCtrl_Get32(ScribCtrl_Request(client), 4), &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_FreeBaseColormap", &err);
  return Success;
}

int ProcScribCtrl_BaseColormap_StoreColors(ClientPtr client) {
  uint8_t* req = (uint8_t*)client->requestBuffer;
  unsigned count = (client->req_len - 2) / 3, i;
  XColor* colors = calloc(count ? count : 1, sizeof *colors);
  KvError err = NULL;
  if (!colors) return BadAlloc;
  for (i = 0; i < count; i++) {
    uint8_t* item = req + 8 + 12 * i;
    if (client->swapped) ScribCtrlWire_SwapFields(item - 4, "LSSS", 4 + 10);
    colors[i] = ItemToXColor(item);
  }
  UpdateCurrentTime();
  KvXlib_BaseColormap_StoreColors(ScribCtrlHost_RealDisplay(), ScribCtrl_Get32(req, 4), colors,
                                  (int)count, &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_BaseColormap_StoreColors", &err);
  free(colors);
  return Success;
}

int ProcScribCtrl_AllocateUserColorInBaseColormap(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  ScribCtrl_Reply rep;
  ScribCtrl_UserColorEntry* entry;
  XColor requested = ItemToXColor(req + 8), assigned = requested;
  KvError err = NULL;
  uint32_t id;
  int status;
  ScribCtrl_ClientRecord* record = ScribCtrl_GetClientRecord(client, &status);
  if (!record) return status;
  entry = calloc(1, sizeof *entry);
  if (!entry) return BadAlloc;
  UpdateCurrentTime();
  id = KvXlib_AllocateUserColorInBaseColormap(ScribCtrlHost_RealDisplay(), ScribCtrl_Get32(req, 4),
                                              &requested,
                                              ScribCtrl_UserColorEvent_Callback, entry,
                                              &assigned, &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_AllocateUserColorInBaseColormap", &err);
  if (id) {
    entry->in_use = 1;
    entry->id = id;
    entry->client = client;
    entry->next = record->user_colors;
    if (entry->next) entry->next->prev = entry;
    record->user_colors = entry;
  } else {
    free(entry); /* id 0 names no colour: nothing will ever be told of it */
  }
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put32(&rep, 8, id);
  ScribCtrl_Put32(&rep, 12, (uint32_t)assigned.pixel);
  ScribCtrl_Put16(&rep, 16, assigned.red);
  ScribCtrl_Put16(&rep, 18, assigned.green);
  ScribCtrl_Put16(&rep, 20, assigned.blue);
  rep.data[22 - 8] = (uint8_t)assigned.flags;
  return ScribCtrl_WriteReply(client, &rep, "LLLSSSbb", NULL, 0);
}

int ProcScribCtrl_DeleteUserColor(ClientPtr client) {
  KvError err = NULL;
  UpdateCurrentTime();
  KvXlib_DeleteUserColor(ScribCtrl_Get32(ScribCtrl_Request(client), 4), &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_DeleteUserColor", &err);
  return Success;
}

int ProcScribCtrl_AuthorizeReuseOfUserColorID(ClientPtr client) {
  KvError err = NULL;
  UpdateCurrentTime();
  KvXlib_AuthorizeReuseOfUserColorID(ScribCtrl_Get32(ScribCtrl_Request(client), 4), &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_AuthorizeReuseOfUserColorID", &err);
  return Success;
}

/* ---- base windows ---- */

/* The mirrored window of a proxy window the client may change, or null. */
static KvXlibXID WindowOfClient(ClientPtr client, uint32_t id) {
  return ScribCtrlHost_WindowOfClientWindowID(client, id);
}

int ProcScribCtrl_ReparentToBaseWindow(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  WindowPtr host = NULL;
  KvXlibXID host_record;
  KvError err = NULL;
  uint32_t flags = ScribCtrl_Get32(req, 24);
  KvXlibXID window = WindowOfClient(client, ScribCtrl_Get32(req, 4));
  if (!window) return BadWindow;
  if (dixLookupWindow(&host, ScribCtrl_Get32(req, 8), client, DixWriteAccess) != Success)
    return BadWindow;
  host_record = ScribCtrlHost_WindowOfProxyWindow(host);
  if (!host_record) return BadWindow;
  UpdateCurrentTime();
  KvXlib_ReparentToBaseWindow(ScribCtrlHost_RealDisplay(), window, host_record, host,
                              ScribCtrl_Get32(req, 12),
                              ScribCtrl_Get32(req, 16), (int16_t)ScribCtrl_Get16(req, 20),
                              (int16_t)ScribCtrl_Get16(req, 22), flags & ScribCtrl_Reparent_Relative,
                              (flags & ScribCtrl_Reparent_Follow) != 0, &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_ReparentToBaseWindow", &err);
  return Success;
}

int ProcScribCtrl_UnreparentWindow(ClientPtr client) {
  KvError err = NULL;
  KvXlibXID window = WindowOfClient(client, ScribCtrl_Get32(ScribCtrl_Request(client), 4));
  if (!window) return BadWindow;
  UpdateCurrentTime();
  KvXlib_UnreparentWindow(window, &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_UnreparentWindow", &err);
  return Success;
}

int ProcScribCtrl_ChangeBaseColormapOfReparentedWindow(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  KvError err = NULL;
  KvXlibXID window = WindowOfClient(client, ScribCtrl_Get32(req, 4));
  if (!window) return BadWindow;
  UpdateCurrentTime();
  KvXlib_ChangeBaseColormapOfReparentedWindow(ScribCtrlHost_RealDisplay(), window,
                                              ScribCtrl_Get32(req, 8), &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_ChangeBaseColormapOfReparentedWindow", &err);
  return Success;
}
