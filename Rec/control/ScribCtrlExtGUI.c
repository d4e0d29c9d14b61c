/* The GUI requests of ScribCtrl (handles, start, commands, the GUI's own reports) and
 * the GUI manager's notify slots: notify events to every client that selected them,
 * commands only to the GUI's own connection. */
#include <dix-config.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dixstruct.h"
#include "misc.h"
#include "os.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/ScribGUIManager.h"
#include "Rec/control/ScribRecordingSession.h"

/* Upper bound on the string count a request may claim. It is checked before the pointer array is
   allocated, so a huge count in a short request cannot ask for gigabytes: at the limit the array
   has 10001 pointers, 80008 bytes where a pointer takes 8. */
enum { kMaxEnvironmentStrings = 10000 };

/* The manager's slots and getters pass sessions as untyped pointers; the cast back to the session
   type is made here alone. */
static uint32_t ScribCtrl_SessionId(void* session) {
  return Scrib_RecordingSession_GetId((Scrib_RecordingSession*)session);
}

/* ---- notify slots ---- */

static void SlotStarted(Scrib_GUIManager_Handle* h) {
  /* This slot and those below translate between two views: the manager speaks of handle pointers,
     clients know only ids. Each slot reads the id from the handle, so the handle must still be
     valid when the manager calls. */
  ScribCtrlExtSvr_NotifyGUIStarted(Scrib_GUIManager_GetId(h));
}
static void SlotNotStarted(Scrib_GUIManager_Handle* h, int32_t r) {
  ScribCtrlExtSvr_NotifyGUINotStarted(Scrib_GUIManager_GetId(h), r);
}
static void SlotExited(Scrib_GUIManager_Handle* h, int32_t r) {
  ScribCtrlExtSvr_NotifyGUIExited(Scrib_GUIManager_GetId(h), r);
}
static void SlotRestarting(Scrib_GUIManager_Handle* h, int32_t r) {
  ScribCtrlExtSvr_NotifyGUIRestarting(Scrib_GUIManager_GetId(h), r);
}
static void SlotRestarted(Scrib_GUIManager_Handle* h) {
  ScribCtrlExtSvr_NotifyGUIRestarted(Scrib_GUIManager_GetId(h));
}
static void SlotNotRestarted(Scrib_GUIManager_Handle* h, int32_t r) {
  ScribCtrlExtSvr_NotifyGUINotRestarted(Scrib_GUIManager_GetId(h), r);
}
static void SlotVisible(Scrib_GUIManager_Handle* h, uint32_t a, uint32_t b, uint32_t c) {
  ScribCtrlExtSvr_NotifyGUIVisible(Scrib_GUIManager_GetId(h), a, b, c);
}
static void SlotHidden(Scrib_GUIManager_Handle* h) {
  ScribCtrlExtSvr_NotifyGUIHidden(Scrib_GUIManager_GetId(h));
}
static void SlotControls(Scrib_GUIManager_Handle* h, void* session) {
  ScribCtrlExtSvr_NotifyGUIControlsRecordingSession(Scrib_GUIManager_GetId(h),
                                                    ScribCtrl_SessionId(session));
}
static void SlotLeaves(Scrib_GUIManager_Handle* h, void* session) {
  ScribCtrlExtSvr_NotifyGUILeavesRecordingSession(Scrib_GUIManager_GetId(h),
                                                  ScribCtrl_SessionId(session));
}
static void SlotDeleted(Scrib_GUIManager_Handle* h) {
  /* The id is read from the handle here too, so the manager has to call this slot before it frees
     the handle. */
  ScribCtrlExtSvr_NotifyGUIHandleDeleted(Scrib_GUIManager_GetId(h));
}

/* A command goes to the GUI's own connection only, and only when it listens. */
static void SendCommand(Scrib_GUIManager_Handle* h, unsigned command, int count, uint32_t p1,
                        uint32_t p2, uint32_t p3) {
  /* The manager keeps the record that IAmThisGUI gave it as the connection. A GUI that never made
     that request, or has not selected notify events, gets no command, and the caller is not told. */
  ScribCtrl_ClientRecord* r = Scrib_GUIManager_GetClientConnectionHandle(h);
  ScribCtrl_Event ev;
  if (!r || !r->client || r->client == serverClient || r->client->clientGone ||
      !(r->event_mask & ScribCtrl_NotifyMask))
    return;
  memset(&ev, 0, sizeof ev);
  ev.subtype = ScribCtrl_GUICommand;
  ScribCtrl_Put32(&ev, 4, Scrib_GUIManager_GetId(h));
  ScribCtrl_Put16(&ev, 8, (uint16_t)command);
  /* Count only says whether there are parameters: when it is nonzero all three are written. Bytes
     10 and 11, after the 16-bit command, stay zero so that the parameters begin on a 4-byte
     boundary. */
  if (count) {
    ScribCtrl_Put32(&ev, 12, p1);
    ScribCtrl_Put32(&ev, 16, p2);
    ScribCtrl_Put32(&ev, 20, p3);
  }
  ScribCtrl_SendEventToClient(r->client, ScribCtrl_NotifyEvent, &ev);
}
/* Commands are numbered on the wire: 1 hides, 2 shows and 3 quits. Only the show command has
   parameters. */
void ScribCtrlExtSvr_SendGUICommand_Hide(Scrib_GUIManager_Handle* h) { SendCommand(h, 1, 0, 0, 0, 0); }
void ScribCtrlExtSvr_SendGUICommand_Show(Scrib_GUIManager_Handle* h, uint32_t p1, uint32_t p2,
                                         uint32_t p3) {
  SendCommand(h, 2, 3, p1, p2, p3);
}
void ScribCtrlExtSvr_SendGUICommand_Quit(Scrib_GUIManager_Handle* h) { SendCommand(h, 3, 0, 0, 0, 0); }

int ScribCtrl_GUIManagerInit(void) {
  /* The slots are filled after the manager's initialisation and whatever its result, which is
     handed back to the caller. */
  int ok = Scrib_GUIManager_Init(0);
  Scrib_GUIManager_NotifyFunctions_t* n = &Scrib_GUIManager_NotifyFunctions;
  n->GUIStarted = SlotStarted;
  n->GUINotStarted = SlotNotStarted;
  n->GUIExited = SlotExited;
  n->GUIRestarting = SlotRestarting;
  n->GUIRestarted = SlotRestarted;
  n->GUINotRestarted = SlotNotRestarted;
  n->GUIVisible = SlotVisible;
  n->GUIHidden = SlotHidden;
  n->GUIControlsRecordingSession = SlotControls;
  n->GUILeavesRecordingSession = SlotLeaves;
  n->GUIHandleDeleted = SlotDeleted;
  n->GUICommand_Hide = ScribCtrlExtSvr_SendGUICommand_Hide;
  n->GUICommand_Show = ScribCtrlExtSvr_SendGUICommand_Show;
  n->GUICommand_Quit = ScribCtrlExtSvr_SendGUICommand_Quit;
  return ok;
}

/* ---- requests ---- */

/* The handle a request names at offset 4: BadValue when unknown, BadMatch for the
 * reserved id. */
static int LookUpHandle(ClientPtr client, unsigned offset, Scrib_GUIManager_Handle** h) {
  /* The flag is needed beside the pointer because null has two meanings: with found clear the id
     is unknown, with found set it is the reserved id, which has no handle behind it. *h may be
     used only after Success. */
  int found = 0;
  *h = Scrib_GUIManager_GetGUIHandleForId(ScribCtrl_Get32(ScribCtrl_Request(client), offset), &found);
  if (!found) {
    /* The X error sent for BadValue carries this value, so the client learns which id was refused. */
    client->errorValue = ScribCtrl_Get32(ScribCtrl_Request(client), offset);
    return BadValue;
  }
  return *h ? Success : BadMatch;
}

int ProcScribCtrl_CreateGUIHandle(ClientPtr client) {
  ScribCtrl_Reply rep;
  Scrib_GUIManager_Handle* h = Scrib_GUIManager_CreateGUIHandle(0);
  if (!h) return BadAlloc;
  memset(&rep, 0, sizeof rep);
  /* The id is the first field after the 8-byte reply header. The layout "LL" names the length at
     offset 4 and this field at 8, the two that are swapped for a client of the other byte order. */
  ScribCtrl_Put32(&rep, 8, Scrib_GUIManager_GetId(h));
  return ScribCtrl_WriteReply(client, &rep, "LL", NULL, 0);
}

int ProcScribCtrl_DeleteGUIHandle(ClientPtr client) {
  Scrib_GUIManager_Handle* h;
  int status = LookUpHandle(client, 4, &h);
  if (status != Success) return status;
  /* A refusal by the manager is reported as BadAccess, since the lookup has already shown that the
     handle exists. */
  return Scrib_GUIManager_DeleteGUIHandle(h) ? Success : BadAccess;
}

/* The environment strings from `at` to the request's end: count entries, each a
 * 32-bit length and its bytes padded to 4, ending exactly at the end. */
static int ParseStrings(ClientPtr client, unsigned at, uint32_t count, char*** out) {
  const uint8_t* req = ScribCtrl_Request(client);
  /* req_len counts 4-byte units. The arithmetic is done in 64 bits so that adding to `at` in the
     checks below cannot wrap. */
  const uint64_t end = (uint64_t)client->req_len * 4;
  char** strings;
  uint32_t i;
  *out = NULL;
  if (count > kMaxEnvironmentStrings) {
    client->errorValue = count;
    return BadValue;
  }
  /* The extra zeroed entry ends the array. Zeroing the rest matters as well: after a failure part
     way, ScribCtrl_FreeStrings stops at the first entry not yet filled. */
  strings = calloc((size_t)count + 1, sizeof(char*));
  if (!strings) return BadAlloc;
  for (i = 0; i < count; i++) {
    uint32_t len;
    /* Makes sure the length word lies inside the request before it is read, and keeps the
       subtraction below from going under zero. With end 40, at 24 and two strings of 5 and 0
       bytes: 12 bytes remain for the first, at moves to 24 + 4 + 8 = 36, the second length ends at
       40, and at finishes at 40, equal to end. */
    if (end < (uint64_t)at + 4) goto bad_length;
    len = ScribCtrl_Get32(req, at);
    /* The dispatcher swaps only the fixed fields of a request, so the lengths inside the variable
       part are swapped here. */
    if (client->swapped) len = __builtin_bswap32(len);
    /* Both offsets are multiples of 4, so when the unpadded length fits, its padding fits too and
       `at` never runs past end. */
    if (end - at - 4 < len) goto bad_length;
    strings[i] = malloc((size_t)len + 1);
    if (!strings[i]) {
      ScribCtrl_FreeStrings(strings);
      return BadAlloc;
    }
    memcpy(strings[i], req + at + 4, len);
    /* The wire strings have no terminator, hence the extra byte allocated above. A zero byte
       inside the data is copied but ends the string for C functions. */
    strings[i][len] = '\0';
    at += 4 + ScribCtrl_Pad4(len);
  }
  /* Bytes left over after the last string are an error, just like strings that run short. */
  if ((uint64_t)at != end) goto bad_length;
  *out = strings;
  return Success;
bad_length:
  ScribCtrl_FreeStrings(strings);
  return BadLength;
}

/* Accepts null. It stops at the first null entry, so it also frees an array that ParseStrings
   filled only in part. */
void ScribCtrl_FreeStrings(char** strings) {
  char** s;
  if (!strings) return;
  for (s = strings; *s; s++) free(*s);
  free(strings);
}

/* Succeeds only when the connection reports both a user and a group; the outputs are written in
   that case alone, so a caller must test the result before reading them. */
int ScribCtrl_GetLocalClientIds(ClientPtr client, uint32_t* uid, uint32_t* gid) {
  LocalClientCredRec* creds = NULL;
  int ok;
  if (GetLocalClientCreds(client, &creds) != 0 || !creds) return 0;
  ok = (creds->fieldsSet & LCC_UID_SET) && (creds->fieldsSet & LCC_GID_SET);
  if (ok) {
    *uid = (uint32_t)creds->euid;
    *gid = (uint32_t)creds->egid;
  }
  /* GetLocalClientCreds allocates the record, so it is released whether or not both fields were
     set. */
  FreeLocalClientCreds(creds);
  return ok;
}

/* A proxy run by root would otherwise start a program as any user a client names:
 * it starts the GUI only as the local client's own user and group. */
static int MayStartAs(ClientPtr client, uint32_t uid, uint32_t gid) {
  uint32_t client_uid, client_gid;
  /* The comparison is made only when the server runs as root. Then a client whose credentials are
     unknown, such as one over TCP, is refused, and uid and gid must both match: a client with uid
     1000 and gid 1000 that asks for gid 0 gets BadAccess. The short-circuit keeps the ids from
     being read before they are filled. */
  if (geteuid() != 0) return 1;
  return ScribCtrl_GetLocalClientIds(client, &client_uid, &client_gid) && client_uid == uid &&
         client_gid == gid;
}

/* Reads the handle at offset 4, uid at 8, gid at 12, a flag in bit 0 at 16, the count at 20 and
   the strings from 24. From ParseStrings on, the string array belongs to this handler and every
   way out must free it. */
int ProcScribCtrl_StartGUI(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  Scrib_GUIManager_Handle* h;
  char** strings;
  uint32_t count = ScribCtrl_Get32(req, 20);
  int status = LookUpHandle(client, 4, &h);
  if (status != Success) return status;
  status = ParseStrings(client, 24, count, &strings);
  if (status != Success) return status;
  if (!MayStartAs(client, ScribCtrl_Get32(req, 8), ScribCtrl_Get32(req, 12))) {
    ScribCtrl_FreeStrings(strings);
    return BadAccess;
  }
  /* Success means only that the request was passed on: how the start went reaches clients as
     notify events through the slots. The strings are freed right after the call, so the manager
     must not keep pointers to them. */
  Scrib_GUIManager_StartGUI(h, ScribCtrl_Get32(req, 8), ScribCtrl_Get32(req, 12), strings,
                            (int)count, ScribCtrl_Get32(req, 16) & 1);
  ScribCtrl_FreeStrings(strings);
  return Success;
}

/* Names no handle, so its fields sit 4 bytes lower than in StartGUI and the strings begin at 20.
   The manager picks or makes the handle, and the reply tells the client which one it is. */
int ProcScribCtrl_StartGUIIfNotRunning(ClientPtr client) {
  const uint8_t* req = ScribCtrl_Request(client);
  ScribCtrl_Reply rep;
  Scrib_GUIManager_Handle* h;
  char** strings;
  int taken = 0;
  uint32_t count = ScribCtrl_Get32(req, 16);
  int status = ParseStrings(client, 20, count, &strings);
  if (status != Success) return status;
  if (!MayStartAs(client, ScribCtrl_Get32(req, 4), ScribCtrl_Get32(req, 8))) {
    ScribCtrl_FreeStrings(strings);
    return BadAccess;
  }
  h = Scrib_GUIManager_StartGUIIfNotRunning(ScribCtrl_Get32(req, 4), ScribCtrl_Get32(req, 8),
                                            strings, (int)count, ScribCtrl_Get32(req, 12) & 1,
                                            &taken);
  ScribCtrl_FreeStrings(strings);
  if (!h) return BadAlloc;
  memset(&rep, 0, sizeof rep);
  /* Byte 1 of the reply passes on the manager's `taken` result as 0 or 1. A single byte needs no
     swapping, so the layout does not mention it. */
  rep.byte1 = (uint8_t)(taken ? 1 : 0);
  ScribCtrl_Put32(&rep, 8, Scrib_GUIManager_GetId(h));
  return ScribCtrl_WriteReply(client, &rep, "LL", NULL, 0);
}

/* The requests that name a handle and call one manager operation. */
#define HANDLE_REQUEST(name, call)                   \
  int ProcScribCtrl_##name(ClientPtr client) {       \
    const uint8_t* req = ScribCtrl_Request(client);  \
    Scrib_GUIManager_Handle* h;                      \
    int status = LookUpHandle(client, 4, &h);        \
    if (status != Success) return status;            \
    (void)req;                                       \
    call;                                            \
    return Success;                                  \
  }
/* In these expansions h is a handle that was found, and req gives the parameters that follow it,
   from offset 8 on. They return Success whatever the manager call did. Any nonzero word turns
   keepalive on. */
HANDLE_REQUEST(SetGUIKeepalive, Scrib_GUIManager_SetGUIKeepalive(h, ScribCtrl_Get32(req, 8) != 0))
HANDLE_REQUEST(QuitGUI, Scrib_GUIManager_QuitGUI(h))
HANDLE_REQUEST(KillGUI, Scrib_GUIManager_KillGUI(h))
HANDLE_REQUEST(ShowGUI, Scrib_GUIManager_ShowGUI(h, ScribCtrl_Get32(req, 8), ScribCtrl_Get32(req, 12),
                                                 ScribCtrl_Get32(req, 16)))
HANDLE_REQUEST(HideGUI, Scrib_GUIManager_HideGUI(h))
HANDLE_REQUEST(IndicateThisGUIShuttingDown, Scrib_GUIManager_IndicateThisGUIShuttingDown(h))
HANDLE_REQUEST(IndicateThisGUIHidden, Scrib_GUIManager_IndicateThisGUIHidden(h))
HANDLE_REQUEST(IndicateThisGUIVisible,
               Scrib_GUIManager_IndicateThisGUIVisible(h, ScribCtrl_Get32(req, 8),
                                                       ScribCtrl_Get32(req, 12),
                                                       ScribCtrl_Get32(req, 16)))

static int ByteReply(ClientPtr client, int value) {
  /* Turns any nonzero value into 1. The answer is one byte, so the layout names only the length
     field for swapping. */
  ScribCtrl_Reply rep;
  memset(&rep, 0, sizeof rep);
  rep.data[0] = (uint8_t)(value ? 1 : 0);
  return ScribCtrl_WriteReply(client, &rep, "L", NULL, 0);
}

int ProcScribCtrl_GUIRunning(ClientPtr client) {
  Scrib_GUIManager_Handle* h;
  int status = LookUpHandle(client, 4, &h);
  if (status != Success) return status;
  return ByteReply(client, Scrib_GUIManager_GUIRunning(h));
}

int ProcScribCtrl_GUIVisible(ClientPtr client) {
  Scrib_GUIManager_Handle* h;
  int status = LookUpHandle(client, 4, &h);
  if (status != Success) return status;
  return ByteReply(client, Scrib_GUIManager_GUIVisible(h));
}

/* Ties the connection and the handle in both directions: the record stores the handle for cleanup,
   and the manager stores the record so that SendCommand can find the connection. A client without
   a record gets one here, and BadAlloc comes back if that fails. */
int ProcScribCtrl_IAmThisGUI(ClientPtr client) {
  Scrib_GUIManager_Handle* h;
  ScribCtrl_ClientRecord* r;
  int status = LookUpHandle(client, 4, &h);
  if (status != Success) return status;
  r = ScribCtrl_GetClientRecord(client, &status);
  if (!r) return status;
  /* A connection names one GUI: the handle it named before no longer hears of it. */
  if (r->gui_handle && r->gui_handle != h)
    Scrib_IndicateClientConnectionToGUITerminated(r->gui_handle, r);
  /* Set before the manager is called, so the record already names the new handle if the call leads
     back into this code. Naming the same handle again skips the termination notice above but still
     reaches the manager. */
  r->gui_handle = h;
  Scrib_GUIManager_IAmThisGUI(h, r);
  return Success;
}

/* The connection of a record that goes no longer reaches its GUI handle. */
void ScribCtrl_GUIConnectionGone(ScribCtrl_ClientRecord* record) {
  /* The field is cleared before the manager hears of the end, so the record no longer names the
     handle while the manager reacts. A record that never named a GUI passes through without
     effect. */
  Scrib_GUIManager_Handle* h = record->gui_handle;
  record->gui_handle = NULL;
  if (h) Scrib_IndicateClientConnectionToGUITerminated(h, record);
}

/* The opposite direction to ScribCtrl_GUIConnectionGone: here the handle goes and the records
   stay. Every record is checked, because several connections may have named the same handle. The
   pointer is only compared, not followed. */
void ScribCtrlExtSvr_ForgetGUIHandle(void* handle) {
  ScribCtrl_ClientRecord* r;
  for (r = ScribCtrl_Clients; r; r = r->next)
    if (r->gui_handle == handle) r->gui_handle = NULL;
}

int ProcScribCtrl_GetRecordingSessionOfGUI(ClientPtr client) {
  ScribCtrl_Reply rep;
  Scrib_GUIManager_Handle* h;
  int status = LookUpHandle(client, 4, &h);
  if (status != Success) return status;
  memset(&rep, 0, sizeof rep);
  ScribCtrl_Put32(&rep, 8, ScribCtrl_SessionId(Scrib_GUIManager_GetRecordingSessionOfGUI(h)));
  return ScribCtrl_WriteReply(client, &rep, "LL", NULL, 0);
}

/* A handle at offset 4, then a session at offset 8. */
static int HandleAndSession(ClientPtr client, Scrib_GUIManager_Handle** h,
                            Scrib_RecordingSession** session) {
  /* The handle is checked first, so when both ids are bad the error is about the handle.
     ScribCtrl_LookupSession also refuses sessions of other users, which keeps a client from tying
     a GUI to a recording it may not reach. Both outputs are usable only after Success. */
  int status = LookUpHandle(client, 4, h);
  if (status != Success) return status;
  return ScribCtrl_LookupSession(client, 8, session);
}

int ProcScribCtrl_IndicateThisGUIControlsRecordingSession(ClientPtr client) {
  Scrib_GUIManager_Handle* h;
  Scrib_RecordingSession* session;
  int status = HandleAndSession(client, &h, &session);
  if (status != Success) return status;
  /* Other clients learn of the change only if the manager calls its slot, which sends the handle
     id and the session id. */
  Scrib_GUIManager_IndicateThisGUIControlsRecordingSession(h, session);
  return Success;
}

int ProcScribCtrl_IndicateThisGUILeavesRecordingSession(ClientPtr client) {
  Scrib_GUIManager_Handle* h;
  Scrib_RecordingSession* session;
  int status = HandleAndSession(client, &h, &session);
  if (status != Success) return status;
  Scrib_GUIManager_IndicateThisGUILeavesRecordingSession(h, session);
  return Success;
}
