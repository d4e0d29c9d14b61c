/* ScribCtrl in the server: set-up, and the two dispatchers that route a request by
 * its minor opcode after checking its length (and, for a client of the other byte
 * order, swapping its fixed fields). */
#include <dix-config.h>

#include "Rec/control/ScribCtrlExt.h"

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dixstruct.h"
#include "extnsionst.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/client/ScribCtrlWire.h"

KSLogSection ScribCtrl_Log = NULL;
int ScribCtrl_FirstEvent = 0;
static int gMajorOpcode = 0;

/* Handlers by minor opcode. An opcode without a handler whose length rule is defined
 * is refused after its length check: 20 and 21 with BadImplementation, the requests
 * a sound recorder sent in older set-ups (41 to 43, 68 to 72) with BadRequest. Every
 * other defined request has its handler. */
static const ScribCtrl_Handler kHandlers[SCRIBCTRL_LAST_OPCODE + 1] = {
    [X_ScribCtrl_QueryVersion] = ProcScribCtrl_QueryVersion,
    [X_ScribCtrl_GetBaseDisplay] = ProcScribCtrl_GetBaseDisplay,
    [X_ScribCtrl_SelectInput] = ProcScribCtrl_SelectInput,
    [X_ScribCtrl_InputSelected] = ProcScribCtrl_InputSelected,
    [X_ScribCtrl_ReparentToBaseWindow] = ProcScribCtrl_ReparentToBaseWindow,
    [X_ScribCtrl_UnreparentWindow] = ProcScribCtrl_UnreparentWindow,
    [X_ScribCtrl_CreateBaseColormap] = ProcScribCtrl_CreateBaseColormap,
    [X_ScribCtrl_FreeBaseColormap] = ProcScribCtrl_FreeBaseColormap,
    [X_ScribCtrl_BaseColormap_StoreColors] = ProcScribCtrl_BaseColormap_StoreColors,
    [X_ScribCtrl_AllocateUserColorInBaseColormap] = ProcScribCtrl_AllocateUserColorInBaseColormap,
    [X_ScribCtrl_DeleteUserColor] = ProcScribCtrl_DeleteUserColor,
    [X_ScribCtrl_AuthorizeReuseOfUserColorID] = ProcScribCtrl_AuthorizeReuseOfUserColorID,
    [X_ScribCtrl_ChangeBaseColormapOfReparentedWindow] =
        ProcScribCtrl_ChangeBaseColormapOfReparentedWindow,
    [X_ScribCtrl_RedrawEverything] = ProcScribCtrl_RedrawEverything,
    [X_ScribCtrl_InhibitColormapInstall] = ProcScribCtrl_InhibitColormapInstall,
    [X_ScribCtrl_EnableColormapInstall] = ProcScribCtrl_EnableColormapInstall,
    [X_ScribCtrl_DeepSync] = ProcScribCtrl_DeepSync,
    [X_ScribCtrl_StartRecording] = ProcScribCtrl_StartRecording,
    [X_ScribCtrl_FinishRecording] = ProcScribCtrl_FinishRecording,
    [X_ScribCtrl_EnableCompression] = ProcScribCtrl_EnableCompression,
    [X_ScribCtrl_DisableCompression] = ProcScribCtrl_DisableCompression,
    [X_ScribCtrl_SetMaxFilesysUsage] = ProcScribCtrl_SetMaxFilesysUsage,
    [X_ScribCtrl_DisableMaxFilesysUsage] = ProcScribCtrl_DisableMaxFilesysUsage,
    [X_ScribCtrl_Active] = ProcScribCtrl_Active,
    [X_ScribCtrl_GetCurrentFileInfo] = ProcScribCtrl_GetCurrentFileInfo,
    [X_ScribCtrl_SetMotionKeyRatio] = ProcScribCtrl_SetMotionKeyRatio,
    [X_ScribCtrl_StartedKeyFile] = ProcScribCtrl_StartedKeyFile,
    [X_ScribCtrl_FinishedKeyFile] = ProcScribCtrl_FinishedKeyFile,
    [X_ScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile] =
        ProcScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile,
    [X_ScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile] =
        ProcScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile,
    [X_ScribCtrl_IndicateFinishedWritingGlyphs] = ProcScribCtrl_IndicateFinishedWritingGlyphs,
    [X_ScribCtrl_CreateRecordingSession] = ProcScribCtrl_CreateRecordingSession,
    [X_ScribCtrl_DeleteRecordingSession] = ProcScribCtrl_DeleteRecordingSession,
    [X_ScribCtrl_SwitchRecordingDir] = ProcScribCtrl_SwitchRecordingDir,
    [X_ScribCtrl_ListRecordingSessions] = ProcScribCtrl_ListRecordingSessions,
    [X_ScribCtrl_IndicateFinalMotFileSize] = ProcScribCtrl_IndicateFinalMotFileSize,
    [X_ScribCtrl_IndicateMotFileClosed] = ProcScribCtrl_IndicateMotFileClosed,
    [X_ScribCtrl_SetSoundRecordingConfig] = ProcScribCtrl_SetSoundRecordingConfig,
    [X_ScribCtrl_CreateGUIHandle] = ProcScribCtrl_CreateGUIHandle,
    [X_ScribCtrl_DeleteGUIHandle] = ProcScribCtrl_DeleteGUIHandle,
    [X_ScribCtrl_StartGUI] = ProcScribCtrl_StartGUI,
    [X_ScribCtrl_SetGUIKeepalive] = ProcScribCtrl_SetGUIKeepalive,
    [X_ScribCtrl_StartGUIIfNotRunning] = ProcScribCtrl_StartGUIIfNotRunning,
    [X_ScribCtrl_QuitGUI] = ProcScribCtrl_QuitGUI,
    [X_ScribCtrl_KillGUI] = ProcScribCtrl_KillGUI,
    [X_ScribCtrl_ShowGUI] = ProcScribCtrl_ShowGUI,
    [X_ScribCtrl_HideGUI] = ProcScribCtrl_HideGUI,
    [X_ScribCtrl_GUIRunning] = ProcScribCtrl_GUIRunning,
    [X_ScribCtrl_GUIVisible] = ProcScribCtrl_GUIVisible,
    [X_ScribCtrl_IAmThisGUI] = ProcScribCtrl_IAmThisGUI,
    [X_ScribCtrl_IndicateThisGUIShuttingDown] = ProcScribCtrl_IndicateThisGUIShuttingDown,
    [X_ScribCtrl_IndicateThisGUIHidden] = ProcScribCtrl_IndicateThisGUIHidden,
    [X_ScribCtrl_IndicateThisGUIVisible] = ProcScribCtrl_IndicateThisGUIVisible,
    [X_ScribCtrl_GetRecordingSessionOfGUI] = ProcScribCtrl_GetRecordingSessionOfGUI,
    [X_ScribCtrl_IndicateThisGUIControlsRecordingSession] =
        ProcScribCtrl_IndicateThisGUIControlsRecordingSession,
    [X_ScribCtrl_IndicateThisGUILeavesRecordingSession] =
        ProcScribCtrl_IndicateThisGUILeavesRecordingSession,
    [X_ScribCtrl_DefineInterception] = ProcScribCtrl_DefineInterception,
    [X_ScribCtrl_DeleteInterception] = ProcScribCtrl_DeleteInterception,
    [X_ScribCtrl_SetKeyRecMode] = ProcScribCtrl_SetKeyRecMode,
    [X_ScribCtrl_ClearKeyRecMode] = ProcScribCtrl_ClearKeyRecMode,
    [X_ScribCtrl_GetKeyRecMode] = ProcScribCtrl_GetKeyRecMode,
};

/* The answer to a defined request without a handler. */
static int Refuse(unsigned minor) {
  switch (minor) {
    case X_ScribCtrl_NotImplemented20:
    case X_ScribCtrl_NotImplemented21:
      return BadImplementation;
    case X_ScribCtrl_SoundRecordingNotStarted:
    case X_ScribCtrl_SoundRecordingStarted:
    case X_ScribCtrl_SoundRecordingFinished:
    case X_ScribCtrl_SoundRecordingPaused:
    case X_ScribCtrl_SoundRecordingResumedAfterPause:
    case X_ScribCtrl_SoundRecordingNotResumedAfterPause:
    case X_ScribCtrl_SoundRecordingSwitchedDir:
    case X_ScribCtrl_SoundRecordingNotSwitchedDir:
      return BadRequest;
    default:
      /* Every other defined request has its handler. */
      return BadImplementation;
  }
}

/* The common path of both dispatchers once the request is in the machine's order. */
static int Dispatch(ClientPtr client) {
  unsigned minor = ScribCtrl_Request(client)[1];
  const ScribCtrlWire_Request* r = ScribCtrlWire_RequestOf(minor);
  if (!r || r->rule == ScribCtrlWire_Undefined) return BadRequest;
  if (!ScribCtrlWire_LengthOk(minor, client->req_len)) return BadLength;
  if (!kHandlers[minor]) return Refuse(minor);
  return kHandlers[minor](client);
}

static int ProcScribCtrl_Dispatch(ClientPtr client) { return Dispatch(client); }

static int SProcScribCtrl_Dispatch(ClientPtr client) {
  /* Only the header length when the length is wrong or the opcode unknown: the common
   * path then refuses the request without reading its fields. */
  ScribCtrlWire_SwapRequest(client->requestBuffer, client->req_len);
  return Dispatch(client);
}

/* Runs at every reset and at the end, after the clients have been closed. */
static void ScribCtrl_CloseDown(ExtensionEntry* entry) {
  (void)entry;
  Scrib_RecordingSession_Indicate_ServerReset();
}

int ScribCtrl_ExtensionInit(void) {
  KvError err = NULL;
  ExtensionEntry* entry;
  ScribCtrl_Log = KSLogSect("KSScribCtrlExtSvr", &err);
  KvError_Release(&err); /* a log section that cannot be made only stays silent */
  if (!ScribCtrl_CreateClientResourceType() || !ScribCtrl_WatchClientEnds()) return 0;
  entry = AddExtension(SCRIBCTRL_NAME, SCRIBCTRL_NUMBER_EVENTS, SCRIBCTRL_NUMBER_ERRORS,
                       ProcScribCtrl_Dispatch, SProcScribCtrl_Dispatch, ScribCtrl_CloseDown,
                       StandardMinorOpcode);
  if (!entry) return 0;
  gMajorOpcode = entry->base;
  ScribCtrl_FirstEvent = entry->eventBase;
  EventSwapVector[ScribCtrl_FirstEvent + ScribCtrl_NotifyEvent] = ScribCtrl_SwapNotifyEvent;
  EventSwapVector[ScribCtrl_FirstEvent + ScribCtrl_UserColorEvent] = ScribCtrl_SwapUserColorEvent;
  EventSwapVector[ScribCtrl_FirstEvent + ScribCtrl_SoundChannelEvent] =
      ScribCtrl_SwapSoundChannelEvent;
  EventSwapVector[ScribCtrl_FirstEvent + ScribCtrl_InterceptedKeyEvent] =
      ScribCtrl_SwapInterceptedKeyEvent;
  KSLOG_ENTRY(ScribCtrl_Log, "ScribCtrlExt", "ScribCtrl: major opcode %d, first event %d\n",
              gMajorOpcode, ScribCtrl_FirstEvent);
  ScribCtrl_InstallSessionNotifications();
  return ScribCtrl_GUIManagerInit();
}
