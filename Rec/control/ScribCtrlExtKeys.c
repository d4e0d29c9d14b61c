/* The extension's key requests: key interceptions (45, 46) and their release when a
 * client goes, and the key-recording modes (76 to 78). */
#include <dix-config.h>

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dixstruct.h"
#include "dixstruct.h"
#include "misc.h"

#include "Rec/control/KSKeyRec.h"
#include "Rec/control/KSRecordingArea.h"
#include "Rec/control/ScribCtrlExtInt.h"
#include "base/KvIDPool.h"

/* Interception ids; 0 is never handed out. Made on first use, kept for the server's
 * life. */
static KvIDPool* gInterceptionPool = NULL;

static KvIDPool* InterceptionPool(void) {
  KvError err = NULL;
  if (!gInterceptionPool) {
    gInterceptionPool = KvIDNewPool(&err);
    if (gInterceptionPool) KvIDRegisterID(gInterceptionPool, 0, &err);
    KSLog_ReportAndReleaseError(ScribCtrl_Log, "ScribCtrlExtKeys: interception pool", &err);
  }
  return gInterceptionPool;
}

static void UnlinkInterception(ScribCtrl_InterceptionEntry* e) {
  *e->link = e->next;
  if (e->next) e->next->link = e->link;
  free(e);
}

int ProcScribCtrl_DefineInterception(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  uint32_t flags = ScribCtrl_Get32(req, 16), id;
  ScribCtrl_InterceptionEntry* e;
  ScribCtrl_Reply rep;
  KvError err = NULL;
  int status;
  ScribCtrl_ClientRecord* r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  if (!InterceptionPool()) return BadAlloc;
  e = calloc(1, sizeof *e);
  if (!e) return BadAlloc;
  id = KvIDRequestID(gInterceptionPool);
  if (!KSEventInterceptor_DefineInterception_Key(id, (int)ScribCtrl_Get32(req, 4), (int)ScribCtrl_Get32(req, 8),
                                                 (int)ScribCtrl_Get32(req, 12), (flags >> 1) & 1,
                                                 (flags >> 2) & 1, flags & 1, &err)) {
    KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_DefineInterception", &err);
    KvIDReturnID(gInterceptionPool, id, &err);
    KvError_Release(&err); /* the refusal (BadAlloc) is the answer; an id not returned is only not reused */
    free(e);
    return BadAlloc;
  }
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_DefineInterception", &err);
  e->id = id;
  e->next = r->interceptions;
  if (e->next) e->next->link = &e->next;
  e->link = &r->interceptions;
  r->interceptions = e;
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put32(&rep, 8, id);
  return ScribCtrl_WriteReply(client, &rep, "LL", NULL, 0);
}

int ProcScribCtrl_DeleteInterception(ClientPtr client) {
  uint32_t id = ScribCtrl_Get32(ScribCtrl_Request(client), 4);
  ScribCtrl_ClientRecord* r;
  ScribCtrl_InterceptionEntry* e;
  KvError err = NULL;
  int status;
  if (!ScribCtrl_GetClientRecord(client, &status)) return status;
  /* Also another client's entry: left in its list, it would give the id back to the
   * pool a second time when that client goes, and delete whatever interception had
   * the id by then. */
  for (r = ScribCtrl_Clients; r; r = r->next)
    for (e = r->interceptions; e; e = e->next)
      if (e->id == id) {
        UnlinkInterception(e);
        goto unlinked;
      }
unlinked:
  if (!KSEventInterceptor_DeleteInterception(id)) return BadValue;
  KvIDReturnID(gInterceptionPool, id, &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_DeleteInterception", &err);
  return Success;
}

void ScribCtrl_DeleteInterceptionsOfClient(ScribCtrl_ClientRecord* record) {
  KvError err = NULL;
  while (record->interceptions) {
    uint32_t id = record->interceptions->id;
    if (gInterceptionPool) KvIDReturnID(gInterceptionPool, id, &err);
    KSEventInterceptor_DeleteInterception(id);
    UnlinkInterception(record->interceptions);
  }
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ScribCtrl_DeleteInterceptionsOfClient", &err);
}

/* ---- key-recording modes (76 to 78) ---- */

/* The mode is one for every recording, and keystrokes are what a user least wants
 * in another user's recording: only a client that reaches every session changes
 * it. Of each mode (current, default) the user other than root whose request set it
 * (0: root, or the start), and the value it had before that user's change: a mode of
 * one user goes back to that value when another user makes a session, so it reaches
 * no recording of anyone else, whatever users changed it in between. */
enum { kCurrentMode, kDefaultMode };
static struct {
  uint32_t user;
  int value_before;
} gModeOwner[2];
/* The user of the request being carried out; 0: root's, or none. */
static uint32_t gModeActor;

static void ModeChanged(int is_default, int old_mode, int to_default) {
  int kind = is_default ? kDefaultMode : kCurrentMode;
  /* The default mode taken over is its setter's. */
  uint32_t user = to_default && !is_default ? gModeOwner[kDefaultMode].user : gModeActor;
  if (user != 0 && gModeOwner[kind].user == 0) gModeOwner[kind].value_before = old_mode;
  gModeOwner[kind].user = user;
}

static int MayChangeKeyRecMode(ClientPtr client) {
  if (!ScribCtrl_MayReachEverySession(client)) return 0;
  gModeActor = ScribCtrl_ClientUid(client);
  return 1;
}

void ScribCtrl_KeyRecModeMeetsNewSession(uint32_t owner) {
  KvError err = NULL;
  gModeActor = 0;
  if (gModeOwner[kDefaultMode].user != 0 && gModeOwner[kDefaultMode].user != owner)
    KSKeyRec_SetKeyRecMode(NULL, KSKeyRec_Flag_Default, gModeOwner[kDefaultMode].value_before, &err);
  if (gModeOwner[kCurrentMode].user != 0 && gModeOwner[kCurrentMode].user != owner)
    KSKeyRec_SetKeyRecMode(NULL, 0, gModeOwner[kCurrentMode].value_before, &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ScribCtrl_KeyRecModeMeetsNewSession", &err);
}

int ProcScribCtrl_SetKeyRecMode(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  KvError err = NULL;
  int ok;
  if (!MayChangeKeyRecMode(client)) return BadAccess;
  ok = KSKeyRec_SetKeyRecMode(client, ScribCtrl_Get32(req, 8), req[12], &err);
  gModeActor = 0;
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_SetKeyRecMode", &err);
  return ok ? Success : BadValue;
}

int ProcScribCtrl_ClearKeyRecMode(ClientPtr client) {
  KvError err = NULL;
  int ok;
  if (!MayChangeKeyRecMode(client)) return BadAccess;
  ok = KSKeyRec_ClearKeyRecMode(ScribCtrl_Get32(ScribCtrl_Request(client), 8), &err);
  gModeActor = 0;
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "ProcScribCtrl_ClearKeyRecMode", &err);
  return ok ? Success : BadValue;
}

int ProcScribCtrl_GetKeyRecMode(ClientPtr client) {
  ScribCtrl_Reply rep;
  memset(&rep, 0, sizeof rep);
  ((uint8_t*)&rep)[8] = (uint8_t)KSKeyRec_GetKeyRecMode(ScribCtrl_Get32(ScribCtrl_Request(client), 8));
  return ScribCtrl_WriteReply(client, &rep, "L", NULL, 0);
}

/* Every client's end, also of clients that never used the extension: a mode set with
 * the undo flag goes with its client. */
static void ClientStateChanged(CallbackListPtr* list, void* data, void* call_data) {
  NewClientInfoRec* info = call_data;
  KvError err = NULL;
  (void)list, (void)data;
  if (info->client->clientState != ClientStateGone && info->client->clientState != ClientStateRetained)
    return;
  KSKeyRec_IndicateClientGone(info->client, &err);
  KSLog_ReportAndReleaseError(ScribCtrl_Log, "KSKeyRec_IndicateClientGone", &err);
}

int ScribCtrl_WatchClientEnds(void) {
  KSKeyRec_SetModeChangedHook(ModeChanged);
  return AddCallback(&ClientStateCallback, ClientStateChanged, NULL);
}
