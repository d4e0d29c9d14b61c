/* What the files of the extension's server half share: the per-client records, the
 * reply writer, event delivery and the request handlers. Includes X server headers:
 * for server-side files only. */
#ifndef KREL_REC_CONTROL_SCRIBCTRLEXTINT_H
#define KREL_REC_CONTROL_SCRIBCTRLEXTINT_H

#include <stdint.h>

#include "dixstruct.h"
#include "extnsionst.h"
#include "resource.h"

#include "base/KSLog.h"
#include "Rec/control/client/ScribCtrlProto.h"
#include "Rec/control/client/ScribCtrlWire.h"
#include "Rec/control/ScribCtrlExt.h"
#include "Rec/control/ScribRecordingSession.h"

/* One user colour a client allocated; the recording Xlib layer's callback gets the
 * entry and finds the owner through it. */
typedef struct ScribCtrl_UserColorEntry_struct {
  uint32_t in_use;
  uint32_t id;
  ClientPtr client;
  struct ScribCtrl_UserColorEntry_struct* next;
  struct ScribCtrl_UserColorEntry_struct* prev;
} ScribCtrl_UserColorEntry;

/* One key interception a client defined; `link` points at the pointer that points
 * at the entry, so that it unlinks itself in constant time. */
typedef struct ScribCtrl_InterceptionEntry_struct {
  uint32_t id;
  struct ScribCtrl_InterceptionEntry_struct* next;
  struct ScribCtrl_InterceptionEntry_struct** link;
} ScribCtrl_InterceptionEntry;

/* One recording session tied to a client: it ends when the client goes. */
typedef struct ScribCtrl_TiedSessionEntry_struct {
  void* session;
  struct ScribCtrl_TiedSessionEntry_struct* next;
} ScribCtrl_TiedSessionEntry;

/* The extension's record of one client that used it in a way that needs state. Its
 * delete procedure (ScribCtrl_FreeClientRecord) undoes what the client left behind. */
typedef struct ScribCtrl_ClientRecord_struct {
  struct ScribCtrl_ClientRecord_struct* next;
  ClientPtr client;
  uint64_t event_mask; /* ScribCtrl_EventMask bits; 0 until SelectInput */
  uint32_t resource_id;
  ScribCtrl_UserColorEntry* user_colors;
  ScribCtrl_InterceptionEntry* interceptions;
  uint32_t colormap_install_inhibited;
  uint32_t key_file_started;
  uint32_t key_file_finished;
  uint64_t key_fileid_sec;
  uint64_t key_fileid_usec;
  void* gui_handle; /* set by IAmThisGUI */
  ScribCtrl_TiedSessionEntry* tied_sessions;
} ScribCtrl_ClientRecord;

extern KSLogSection ScribCtrl_Log;                /* "KSScribCtrlExtSvr" */
extern int ScribCtrl_FirstEvent;                  /* the extension's first event code */
extern ScribCtrl_ClientRecord* ScribCtrl_Clients; /* newest first */

/* The record of a client, or null. */
ScribCtrl_ClientRecord* ScribCtrl_FindClientRecord(ClientPtr client);
/* The record of a client, made and registered as a resource of the client when there
 * is none; null with *status BadAlloc when that fails (else *status is Success). */
ScribCtrl_ClientRecord* ScribCtrl_GetClientRecord(ClientPtr client, int* status);
/* Delete procedure of the per-client resource type. */
int ScribCtrl_FreeClientRecord(void* value, XID id);
/* Creates the per-client resource type; 0 when it cannot be made. */
int ScribCtrl_CreateClientResourceType(void);

/* Colormap installation on the real server, switched off while a control client
 * manages the real colormaps itself (requests 30 and 31, and a client that goes). */
void ScribCtrl_SetColormapInstallInhibited(int inhibited);
/* Deletes every user colour of a client that goes; the recording Xlib layer's
 * callback gives their ids back at once and frees the entries. */
void ScribCtrl_DeleteUserColorsOfClient(ScribCtrl_ClientRecord* record);

/* Writes a reply of 32 bytes followed by `extra` bytes (padded to 4; the length field
 * is set from them). For a client of the other byte order the sequence number, the
 * length and the fields of `layout` (from offset 4, as in ScribCtrlWire.h, so the
 * layout starts with the length's 'L') are swapped first; the extra data is written as
 * given. Returns the client's connection status: Success unless it failed. */
int ScribCtrl_WriteReply(ClientPtr client, ScribCtrl_Reply* reply, const char* layout,
                         const void* extra, unsigned extra_bytes);

/* Sends one event of a kind (ScribCtrl_EventKind) to every client whose mask has
 * `mask_bit`, each with its own sequence number; skips the server's own client and
 * clients that are gone. */
void ScribCtrl_DeliverEvent(unsigned kind, unsigned mask_bit, const ScribCtrl_Event* event);
/* Sends one event of a kind to one client (no mask test). */
void ScribCtrl_SendEventToClient(ClientPtr client, unsigned kind, const ScribCtrl_Event* event);
/* The four event swap procedures of the server's EventSwapVector. */
void ScribCtrl_SwapNotifyEvent(xEvent* from, xEvent* to);
void ScribCtrl_SwapUserColorEvent(xEvent* from, xEvent* to);
void ScribCtrl_SwapSoundChannelEvent(xEvent* from, xEvent* to);
void ScribCtrl_SwapInterceptedKeyEvent(xEvent* from, xEvent* to);

/* Request handlers: Success or a core error code. The dispatcher has checked the
 * length rule and, for a client of the other byte order, swapped the fixed fields. */
typedef int (*ScribCtrl_Handler)(ClientPtr client);
int ProcScribCtrl_QueryVersion(ClientPtr client);
int ProcScribCtrl_GetBaseDisplay(ClientPtr client);
int ProcScribCtrl_SelectInput(ClientPtr client);
int ProcScribCtrl_InputSelected(ClientPtr client);
int ProcScribCtrl_ReparentToBaseWindow(ClientPtr client);
int ProcScribCtrl_UnreparentWindow(ClientPtr client);
int ProcScribCtrl_CreateBaseColormap(ClientPtr client);
int ProcScribCtrl_FreeBaseColormap(ClientPtr client);
int ProcScribCtrl_BaseColormap_StoreColors(ClientPtr client);
int ProcScribCtrl_AllocateUserColorInBaseColormap(ClientPtr client);
int ProcScribCtrl_DeleteUserColor(ClientPtr client);
int ProcScribCtrl_AuthorizeReuseOfUserColorID(ClientPtr client);
int ProcScribCtrl_ChangeBaseColormapOfReparentedWindow(ClientPtr client);
int ProcScribCtrl_ChangeBaseColormapOfReparentedWindow(ClientPtr client);
int ProcScribCtrl_RedrawEverything(ClientPtr client);
int ProcScribCtrl_InhibitColormapInstall(ClientPtr client);
int ProcScribCtrl_EnableColormapInstall(ClientPtr client);
int ProcScribCtrl_DeepSync(ClientPtr client);
int ProcScribCtrl_StartRecording(ClientPtr client);
int ProcScribCtrl_FinishRecording(ClientPtr client);
int ProcScribCtrl_EnableCompression(ClientPtr client);
int ProcScribCtrl_DisableCompression(ClientPtr client);
int ProcScribCtrl_SetMaxFilesysUsage(ClientPtr client);
int ProcScribCtrl_DisableMaxFilesysUsage(ClientPtr client);
int ProcScribCtrl_Active(ClientPtr client);
int ProcScribCtrl_GetCurrentFileInfo(ClientPtr client);
int ProcScribCtrl_SetMotionKeyRatio(ClientPtr client);
int ProcScribCtrl_StartedKeyFile(ClientPtr client);
int ProcScribCtrl_FinishedKeyFile(ClientPtr client);
int ProcScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile(ClientPtr client);
int ProcScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(ClientPtr client);
int ProcScribCtrl_IndicateFinishedWritingGlyphs(ClientPtr client);
int ProcScribCtrl_CreateRecordingSession(ClientPtr client);
int ProcScribCtrl_DeleteRecordingSession(ClientPtr client);
int ProcScribCtrl_SwitchRecordingDir(ClientPtr client);
int ProcScribCtrl_ListRecordingSessions(ClientPtr client);
int ProcScribCtrl_IndicateFinalMotFileSize(ClientPtr client);
int ProcScribCtrl_IndicateMotFileClosed(ClientPtr client);

/* The recording sessions' notifications reach the control clients (once). */
void ScribCtrl_InstallSessionNotifications(void);
/* A client that goes finishes and deletes the sessions it tied to itself. */
void ScribCtrl_FinishTiedSessionsOfClient(ScribCtrl_ClientRecord* record);
int ProcScribCtrl_SetSoundRecordingConfig(ClientPtr client);
int ProcScribCtrl_DefineInterception(ClientPtr client);
int ProcScribCtrl_DeleteInterception(ClientPtr client);
int ProcScribCtrl_SetKeyRecMode(ClientPtr client);
int ProcScribCtrl_ClearKeyRecMode(ClientPtr client);
int ProcScribCtrl_GetKeyRecMode(ClientPtr client);
/* Tells key recording about every client's end; 0 when the hook cannot be added. */
int ScribCtrl_WatchClientEnds(void);

/* Gives back the ids and deletes the interceptions of a client that goes. */
void ScribCtrl_DeleteInterceptionsOfClient(ScribCtrl_ClientRecord* record);

/* The GUI manager's requests and its notify slots (ScribCtrlExtGUI.c). */
int ProcScribCtrl_CreateGUIHandle(ClientPtr client);
int ProcScribCtrl_DeleteGUIHandle(ClientPtr client);
int ProcScribCtrl_StartGUI(ClientPtr client);
int ProcScribCtrl_SetGUIKeepalive(ClientPtr client);
int ProcScribCtrl_StartGUIIfNotRunning(ClientPtr client);
int ProcScribCtrl_QuitGUI(ClientPtr client);
int ProcScribCtrl_KillGUI(ClientPtr client);
int ProcScribCtrl_ShowGUI(ClientPtr client);
int ProcScribCtrl_HideGUI(ClientPtr client);
int ProcScribCtrl_GUIRunning(ClientPtr client);
int ProcScribCtrl_GUIVisible(ClientPtr client);
int ProcScribCtrl_IAmThisGUI(ClientPtr client);
int ProcScribCtrl_IndicateThisGUIShuttingDown(ClientPtr client);
int ProcScribCtrl_IndicateThisGUIHidden(ClientPtr client);
int ProcScribCtrl_IndicateThisGUIVisible(ClientPtr client);
/* Initialises the GUI manager and fills its notify slots with the extension's
 * senders; the result of the manager's initialisation. */
int ScribCtrl_GUIManagerInit(void);
/* The session a request names at offset: BadValue when unknown or another user's
 * (errorValue set), BadMatch for the reserved id, else Success. */
int ScribCtrl_LookupSession(ClientPtr client, unsigned offset, Scrib_RecordingSession** session);
/* Whether the client may steer or ask about the session: its owner's clients and
 * root's may. */
int ScribCtrl_MayReachSession(ClientPtr client, const Scrib_RecordingSession* session);
/* Whether the client may change what every recording does (the key-recording
 * mode): root's clients may, others when no session is another user's. */
int ScribCtrl_MayReachEverySession(ClientPtr client);
/* The client's user as its local connection tells it; SCRIBCTRL_UNKNOWN_UID for
 * a client whose user is not known (one over TCP): it is taken for no user at
 * all, so it reaches only sessions made by such clients. */
#define SCRIBCTRL_UNKNOWN_UID 0xffffffffu
uint32_t ScribCtrl_ClientUid(ClientPtr client);
/* A session of owner is made: a key-recording mode that a client of another
 * user (not root) set goes back to what it was before, so that it never
 * reaches that user's recordings. */
void ScribCtrl_KeyRecModeMeetsNewSession(uint32_t owner);
int ProcScribCtrl_GetRecordingSessionOfGUI(ClientPtr client);
int ProcScribCtrl_IndicateThisGUIControlsRecordingSession(ClientPtr client);
int ProcScribCtrl_IndicateThisGUILeavesRecordingSession(ClientPtr client);
/* A record whose client goes no longer reaches the GUI handle it named. */
void ScribCtrl_GUIConnectionGone(ScribCtrl_ClientRecord* record);
/* The effective uid and gid of a local client; 0 (both untouched) when its
 * connection does not tell them. */
int ScribCtrl_GetLocalClientIds(ClientPtr client, uint32_t* uid, uint32_t* gid);
/* Frees a null-terminated array of strings and the strings. */
void ScribCtrl_FreeStrings(char** strings);

/* The request bytes of the current request. */
#define ScribCtrl_Request(client) ((const uint8_t*)(client)->requestBuffer)

#endif
