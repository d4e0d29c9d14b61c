/* The ScribCtrl wire format: the control extension of krel-proxy, shared by the
 * server half (Rec/control) and the client library (Rec/control/client).
 *
 * Plain types only: the server side includes this next to the X server's headers,
 * the client side next to Xlib's. Fields are described by offset from the start of
 * the request, reply or event, since one request body is read by C code on both sides
 * and swapped by a table (ScribCtrlWire.h).
 *
 * Every request has the usual 4-byte header (major opcode, minor opcode, length in
 * 4-byte words with the header). Strings travel without terminator, their lengths in
 * fields of their own, each padded with zeros to a multiple of 4. Every reply is 32
 * bytes plus the extra words its length field announces; every event is 32 bytes.
 */
#ifndef KREL_REC_CONTROL_SCRIBCTRLPROTO_H
#define KREL_REC_CONTROL_SCRIBCTRLPROTO_H

#include <stdint.h>

#define SCRIBCTRL_NAME "ScribCtrl"
#define SCRIBCTRL_MAJOR_VERSION 10
#define SCRIBCTRL_MINOR_VERSION 0
#define SCRIBCTRL_NUMBER_EVENTS 4
#define SCRIBCTRL_NUMBER_ERRORS 0
/* Minor opcodes above this are answered with BadRequest. */
#define SCRIBCTRL_LAST_OPCODE 78

/* Minor opcodes. 2, 3, 7, 8, 11, 12, 33 and 34 are not defined. */
enum ScribCtrl_Opcode {
  X_ScribCtrl_QueryVersion = 0,
  X_ScribCtrl_StartRecording = 1,
  X_ScribCtrl_FinishRecording = 4,
  X_ScribCtrl_EnableCompression = 5,
  X_ScribCtrl_DisableCompression = 6,
  X_ScribCtrl_SetMaxFilesysUsage = 9,
  X_ScribCtrl_DisableMaxFilesysUsage = 10,
  X_ScribCtrl_Active = 13,
  X_ScribCtrl_GetCurrentFileInfo = 14,
  X_ScribCtrl_GetBaseDisplay = 15,
  X_ScribCtrl_SelectInput = 16,
  X_ScribCtrl_InputSelected = 17,
  X_ScribCtrl_ReparentToBaseWindow = 18,
  X_ScribCtrl_UnreparentWindow = 19,
  X_ScribCtrl_NotImplemented20 = 20,
  X_ScribCtrl_NotImplemented21 = 21,
  X_ScribCtrl_CreateBaseColormap = 22,
  X_ScribCtrl_FreeBaseColormap = 23,
  X_ScribCtrl_BaseColormap_StoreColors = 24,
  X_ScribCtrl_AllocateUserColorInBaseColormap = 25,
  X_ScribCtrl_DeleteUserColor = 26,
  X_ScribCtrl_AuthorizeReuseOfUserColorID = 27,
  X_ScribCtrl_ChangeBaseColormapOfReparentedWindow = 28,
  X_ScribCtrl_RedrawEverything = 29,
  X_ScribCtrl_InhibitColormapInstall = 30,
  X_ScribCtrl_EnableColormapInstall = 31,
  X_ScribCtrl_SetMotionKeyRatio = 32,
  X_ScribCtrl_DeepSync = 35,
  X_ScribCtrl_StartedKeyFile = 36,
  X_ScribCtrl_FinishedKeyFile = 37,
  X_ScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile = 38,
  X_ScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile = 39,
  X_ScribCtrl_IndicateFinishedWritingGlyphs = 40,
  X_ScribCtrl_SoundRecordingNotStarted = 41,
  X_ScribCtrl_SoundRecordingStarted = 42,
  X_ScribCtrl_SoundRecordingFinished = 43,
  X_ScribCtrl_SetSoundRecordingConfig = 44,
  X_ScribCtrl_DefineInterception = 45,
  X_ScribCtrl_DeleteInterception = 46,
  X_ScribCtrl_CreateRecordingSession = 47,
  X_ScribCtrl_DeleteRecordingSession = 48,
  X_ScribCtrl_CreateGUIHandle = 49,
  X_ScribCtrl_DeleteGUIHandle = 50,
  X_ScribCtrl_StartGUI = 51,
  X_ScribCtrl_SetGUIKeepalive = 52,
  X_ScribCtrl_StartGUIIfNotRunning = 53,
  X_ScribCtrl_QuitGUI = 54,
  X_ScribCtrl_KillGUI = 55,
  X_ScribCtrl_ShowGUI = 56,
  X_ScribCtrl_HideGUI = 57,
  X_ScribCtrl_GUIRunning = 58,
  X_ScribCtrl_GUIVisible = 59,
  X_ScribCtrl_GetRecordingSessionOfGUI = 60,
  X_ScribCtrl_IAmThisGUI = 61,
  X_ScribCtrl_IndicateThisGUIShuttingDown = 62,
  X_ScribCtrl_IndicateThisGUIHidden = 63,
  X_ScribCtrl_IndicateThisGUIVisible = 64,
  X_ScribCtrl_IndicateThisGUIControlsRecordingSession = 65,
  X_ScribCtrl_IndicateThisGUILeavesRecordingSession = 66,
  X_ScribCtrl_SwitchRecordingDir = 67,
  X_ScribCtrl_SoundRecordingPaused = 68,
  X_ScribCtrl_SoundRecordingResumedAfterPause = 69,
  X_ScribCtrl_SoundRecordingNotResumedAfterPause = 70,
  X_ScribCtrl_SoundRecordingSwitchedDir = 71,
  X_ScribCtrl_SoundRecordingNotSwitchedDir = 72,
  X_ScribCtrl_ListRecordingSessions = 73,
  X_ScribCtrl_IndicateFinalMotFileSize = 74,
  X_ScribCtrl_IndicateMotFileClosed = 75,
  X_ScribCtrl_SetKeyRecMode = 76,
  X_ScribCtrl_ClearKeyRecMode = 77,
  X_ScribCtrl_GetKeyRecMode = 78
};

/* Events, as offsets from the extension's first event code. */
enum ScribCtrl_EventKind {
  ScribCtrl_NotifyEvent = 0,
  ScribCtrl_UserColorEvent = 1,
  ScribCtrl_SoundChannelEvent = 2,
  ScribCtrl_InterceptedKeyEvent = 3
};

/* Bits of the event mask (SelectInput, InputSelected). */
enum ScribCtrl_EventMask {
  ScribCtrl_NotifyMask = 1,
  ScribCtrl_UserColorMask = 2,
  ScribCtrl_SoundChannelMask = 4,
  ScribCtrl_InterceptedKeyMask = 8
};

/* Subtypes of the notify event (byte 1). 2 is not used. */
enum ScribCtrl_NotifySubtype {
  ScribCtrl_RecordingStarted = 0,
  ScribCtrl_RecordingNotStarted = 1,
  ScribCtrl_RecordingFinished = 3,
  ScribCtrl_RecordingNotFinished = 4,
  ScribCtrl_RecordingSessionDeleted = 5,
  ScribCtrl_GUIStarted = 6,
  ScribCtrl_GUINotStarted = 7,
  ScribCtrl_GUIExited = 8,
  ScribCtrl_GUIRestarting = 9,
  ScribCtrl_GUIRestarted = 10,
  ScribCtrl_GUINotRestarted = 11,
  ScribCtrl_GUIVisibleNotify = 12,
  ScribCtrl_GUIHidden = 13,
  ScribCtrl_GUIControlsRecordingSession = 14,
  ScribCtrl_GUILeavesRecordingSession = 15,
  ScribCtrl_GUIHandleDeleted = 16,
  ScribCtrl_GUICommand = 17,
  ScribCtrl_SwitchedDir = 18,
  ScribCtrl_NotSwitchedDir = 19,
  ScribCtrl_KeyRecModeChanged = 20,
  ScribCtrl_DefaultKeyRecModeChanged = 21
};
#define SCRIBCTRL_LAST_NOTIFY_SUBTYPE 21

/* GUI commands (notify subtype 17, 16 bits at offset 8). */
enum ScribCtrl_GUICommandCode {
  ScribCtrl_GUICommand_Hide = 1,
  ScribCtrl_GUICommand_Show = 2,
  ScribCtrl_GUICommand_Quit = 3
};

/* Subtypes of the user-colour event: a colour assigned or changed, a colour deleted. */
enum ScribCtrl_UserColorSubtype { ScribCtrl_UserColorChanged = 0, ScribCtrl_UserColorDeleted = 1 };

/* Subtypes of the sound-channel event. */
enum ScribCtrl_SoundChannelSubtype {
  ScribCtrl_RequestToFinish = 0,
  ScribCtrl_RecLevel = 1,
  ScribCtrl_RequestToPause = 2,
  ScribCtrl_RequestToResumeAfterPause = 3,
  ScribCtrl_RequestToSwitchDir = 4,
  ScribCtrl_SwitchDirContinuation = 5
};
/* Directory bytes carried by a RequestToSwitchDir and by each continuation. */
#define SCRIBCTRL_SWITCHDIR_FIRST_BYTES 10
#define SCRIBCTRL_SWITCHDIR_PIECE_BYTES 16

/* Subtypes of the intercepted-key event. */
enum ScribCtrl_InterceptedKeySubtype { ScribCtrl_InterceptedKeyPress = 0, ScribCtrl_InterceptedKeyRelease = 1 };

/* StartRecording flags (16 bits at offset 8). */
enum ScribCtrl_StartRecordingFlags {
  ScribCtrl_StartFlag_Endless = 0x01,
  ScribCtrl_StartFlag_Sound = 0x02,
  ScribCtrl_StartFlag_Mute = 0x04,
  ScribCtrl_StartFlag_DirMode = 0x08,       /* a directory mode other than "must exist" */
  ScribCtrl_StartFlag_DirCreateOk = 0x10,   /* with 0x08: created when missing */
  ScribCtrl_StartFlag_FinishOthers = 0x20
};
/* SwitchRecordingDir flags: the same directory modes in other bits. */
enum ScribCtrl_SwitchDirFlags { ScribCtrl_SwitchFlag_DirMode = 0x01, ScribCtrl_SwitchFlag_DirCreateOk = 0x02 };

/* ReparentToBaseWindow flags. */
enum ScribCtrl_ReparentFlags { ScribCtrl_Reparent_Relative = 1, ScribCtrl_Reparent_Follow = 2 };

/* SetSoundRecordingConfig flags. */
enum ScribCtrl_SoundConfigFlags { ScribCtrl_Sound_SplitFiles = 1, ScribCtrl_Sound_ApiName = 2 };
#define SCRIBCTRL_SOUNDCONFIG_FIXED_WORDS 16

/* DefineInterception flags; keycode 0xFFFFFFFF matches any key. */
enum ScribCtrl_InterceptionFlags {
  ScribCtrl_Intercept_PassOn = 1,
  ScribCtrl_Intercept_OnPress = 2,
  ScribCtrl_Intercept_OnRelease = 4
};
#define SCRIBCTRL_ANY_KEYCODE 0xFFFFFFFFu

/* Key-recording flags of requests 76 to 78. */
enum ScribCtrl_KeyRecFlags {
  ScribCtrl_KeyRec_UndoWhenClientGoes = 1,
  ScribCtrl_KeyRec_DontWait = 2, /* client side only */
  ScribCtrl_KeyRec_DefaultMode = 4
};

/* CreateRecordingSession flags. */
enum ScribCtrl_SessionFlags { ScribCtrl_Session_TiedToClient = 1 };

/* StartGUI and StartGUIIfNotRunning carry at most this many environment strings. */
#define SCRIBCTRL_MAX_ENV_STRINGS 10000

/* The core protocol's colour item as the extension carries it (12 bytes). */
typedef struct ScribCtrl_ColorItem_struct {
  uint32_t pixel;
  uint16_t red, green, blue;
  uint8_t flags; /* DoRed 1, DoGreen 2, DoBlue 4 */
  uint8_t pad;
} ScribCtrl_ColorItem;

/* The 4-byte header of every request. */
typedef struct ScribCtrl_ReqHeader_struct {
  uint8_t reqType;
  uint8_t minorOpcode;
  uint16_t length;
} ScribCtrl_ReqHeader;

/* The 32-byte head of every reply; data holds bytes 8 to 31. */
typedef struct ScribCtrl_Reply_struct {
  uint8_t type; /* 1 */
  uint8_t byte1;
  uint16_t sequenceNumber;
  uint32_t length; /* extra words after these 32 bytes */
  uint8_t data[24];
} ScribCtrl_Reply;

/* Every event: code, subtype, sequence number, then 28 bytes laid out by subtype
 * (offsets below count from the start of the event). */
typedef struct ScribCtrl_Event_struct {
  uint8_t type;
  uint8_t subtype;
  uint16_t sequenceNumber;
  uint8_t data[28];
} ScribCtrl_Event;

/* Reading and writing fields by offset in the byte order of the machine: the body of
 * a request has been swapped to it (or needs no swap) by the time it is read. */
static inline uint32_t ScribCtrl_Get32(const void* base, unsigned offset) {
  uint32_t v;
  __builtin_memcpy(&v, (const uint8_t*)base + offset, 4);
  return v;
}
static inline uint16_t ScribCtrl_Get16(const void* base, unsigned offset) {
  uint16_t v;
  __builtin_memcpy(&v, (const uint8_t*)base + offset, 2);
  return v;
}
static inline uint64_t ScribCtrl_Get64(const void* base, unsigned offset) {
  uint64_t v;
  __builtin_memcpy(&v, (const uint8_t*)base + offset, 8);
  return v;
}
static inline void ScribCtrl_Put32(void* base, unsigned offset, uint32_t v) {
  __builtin_memcpy((uint8_t*)base + offset, &v, 4);
}
static inline void ScribCtrl_Put16(void* base, unsigned offset, uint16_t v) {
  __builtin_memcpy((uint8_t*)base + offset, &v, 2);
}
static inline void ScribCtrl_Put64(void* base, unsigned offset, uint64_t v) {
  __builtin_memcpy((uint8_t*)base + offset, &v, 8);
}
static inline unsigned ScribCtrl_Pad4(unsigned n) { return (n + 3u) & ~3u; }

#endif
