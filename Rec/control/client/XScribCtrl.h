/* XScribCtrl: the client side of krel-proxy's control extension ScribCtrl.
 *
 * One function per request, the display first. When the server lacks the extension a
 * function calls XMissingExtension(display, "ScribCtrl"), sends nothing and returns 0
 * (null for pointer results). Requests without a reply complete in one of three ways:
 * flushed at once, buffered until the display's next flush, or (key-recording
 * requests) synchronised with the server unless the key flag ScribCtrl_KeyRec_DontWait
 * is given; their return value only tells whether the extension was there.
 *
 * The library follows Xlib's display locking; the per-process extension record is
 * made on first use without further protection.
 */
#ifndef KREL_REC_CONTROL_CLIENT_XSCRIBCTRL_H
#define KREL_REC_CONTROL_CLIENT_XSCRIBCTRL_H

#include <stdint.h>
#include <X11/Xlib.h>

#include "base/KvTime.h"
#include "Rec/control/client/ScribCtrlProto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reason codes of recording actions, as notify events carry them. */
typedef enum XScribCtrl_Reason {
  XScribCtrl_ByClientRequest = 0,
  XScribCtrl_AlreadyRecording = 1,
  XScribCtrl_CannotOpenFile = 2,
  XScribCtrl_MaxLengthReached = 3,
  XScribCtrl_MaxSizeReached = 4,
  XScribCtrl_MaxFsUsageReached = 5,
  XScribCtrl_BadValue = 6,
  XScribCtrl_WriteError = 7,
  XScribCtrl_FileDisappeared = 8,
  XScribCtrl_TotalMaxLengthReached = 9,
  XScribCtrl_SoundDeviceReadError = 11,
  XScribCtrl_SoundDeviceConfigError = 12,
  XScribCtrl_SoundDeviceOpenError = 13,
  XScribCtrl_SoundDeviceMissingCapabilities = 14,
  XScribCtrl_ChildprocessDiedUnexpectedly = 15,
  XScribCtrl_CannotStartSoundCompression = 16,
  XScribCtrl_NoSoundSupport = 17,
  XScribCtrl_NotRecording = 18,
  XScribCtrl_Killed = 19,
  XScribCtrl_AlreadyRunning = 20,
  XScribCtrl_ProcessTerminated = 21,
  XScribCtrl_NotPaused = 22,
  XScribCtrl_DueToSwitchDir = 23,
  XScribCtrl_MissingDirectory = 24,
  XScribCtrl_SwitchDirNotSupportedInEndlessMode = 25,
  XScribCtrl_BadDirectory = 26,
  XScribCtrl_DirectoryDoesNotExist = 27,
  XScribCtrl_SwitchToNextFileFailed = 28,
  XScribCtrl_WritingCntFileFailed = 29,
  XScribCtrl_SoundControlFileNotOpened = 30,
  XScribCtrl_InternalError = 31,
  XScribCtrl_ErrorReadingPipeFromSoundRecordingProcess = 32,
  XScribCtrl_FailedToCreateRecDir = 33,
  XScribCtrl_RecDirAlreadyExists = 34,
  XScribCtrl_TiedClientDisconnected = 35,
  XScribCtrl_DueToOptionFinishOtherRecordingsBeforeStart = 36,
  XScribCtrl_ServerShutdown = 37
} XScribCtrl_Reason;

typedef enum XScribCtrl_KeyRecMode {
  XScribCtrl_KeyRecMode_Disabled = 0,
  XScribCtrl_KeyRecMode_Enabled = 1,
  XScribCtrl_KeyRecMode_EnabledWithoutKeycode = 2,
  XScribCtrl_KeyRecMode_Invalid = 3
} XScribCtrl_KeyRecMode;

/* The reason's name; "invalid reason value" above 38 (as unsigned). */
const char* XScribCtrl_ReasonToString(int reason);
/* The mode's name; "{Illegal value for enum XScribCtrl_KeyRecMode}" above 3. */
const char* XScribCtrl_KeyRecMode_To_String(int mode);

/* ---- client event records (Xlib hands them out for the extension's event codes) ---- */

#define XSCRIBCTRL_EVENT_HEADER \
  int type;                     \
  unsigned long serial;         \
  Bool send_event;              \
  Display* display;             \
  int subtype

/* Notify event. id: the session or GUI handle (for 20 and 21 the old key-recording
 * mode). reason: subtypes 1, 3, 4, 5, 7, 8, 9, 11, 19. session: 14, 15.
 * other_session: 1 (the recording session when the reason is AlreadyRecording).
 * placement: 12, and 17 with command Show. command: 17. still_recording: 19.
 * new_mode: 20, 21. */
typedef struct XScribCtrl_NotifyEvent_struct {
  XSCRIBCTRL_EVENT_HEADER;
  uint32_t id;
  int32_t reason;
  int32_t session;
  uint64_t other_session;
  int32_t placement[3];
  int32_t command;
  int32_t still_recording;
  int32_t new_mode;
} XScribCtrl_NotifyEvent;

/* User-colour event: subtype 0 carries the cell's pixel and the colour now in
 * effect, subtype 1 only the id. */
typedef struct XScribCtrl_UserColorEvent_struct {
  XSCRIBCTRL_EVENT_HEADER;
  int32_t id;
  unsigned long pixel;
  XColor color;
} XScribCtrl_UserColorEvent;

/* Sound-channel event. level: subtype 1. seconds, microseconds: 2 to 4. switch_serial: 4, 5.
 * total_length, count, dir: 4 (the first bytes of the directory). offset, count, dir:
 * 5 (a piece of it). */
typedef struct XScribCtrl_SoundChannelEvent_struct {
  XSCRIBCTRL_EVENT_HEADER;
  uint32_t session;
  unsigned long level1, level2;
  uint64_t level3;
  unsigned long level4;
  unsigned long seconds, microseconds;
  int32_t switch_serial;
  unsigned long total_length;
  unsigned long offset;
  unsigned long count;
  char dir[SCRIBCTRL_SWITCHDIR_PIECE_BYTES];
} XScribCtrl_SoundChannelEvent;

/* Intercepted-key event: subtype 0 key press, 1 key release. */
typedef struct XScribCtrl_InterceptedKeyEvent_struct {
  XSCRIBCTRL_EVENT_HEADER;
  unsigned long interception;
  int32_t x, y;
  uint32_t screen;
  uint32_t state;
  uint32_t keycode;
} XScribCtrl_InterceptedKeyEvent;

typedef struct XScribCtrl_AnyEvent_struct {
  XSCRIBCTRL_EVENT_HEADER;
} XScribCtrl_AnyEvent;

/* ---- client-side sound configuration ---- */

typedef struct XScribCtrl_SoundRecConfig_struct {
  int32_t samplingRate;       /* Hz, default 22050 */
  int32_t channels;           /* 1 */
  int32_t bitsPerSample;      /* 16 */
  int32_t outputBitrate;      /* bits per second, 20000 */
  int32_t recLevelUpdateRate; /* 10000 */
  char* deviceName;           /* "default" */
  char* soundApiName;         /* "": the proxy's configured API */
  char* compressionMethod;    /* "none" */
  char* compressionProgram;   /* "" */
  timediff fadeOutTimeBeforePause; /* 50 ms */
  timediff fadeInTimeAfterResume;  /* 50 ms */
  int32_t splitSoundFiles;         /* 0 */
  timediff timeBetweenSplits_ControlFile; /* 120 s */
  timediff timeBetweenSplits_DataFile;    /* 60 s */
} XScribCtrl_SoundRecConfig;

/* A new configuration with the defaults above; null when memory runs out. */
XScribCtrl_SoundRecConfig* XScribCtrl_CreateSoundRecConfig(void);
void XScribCtrl_FreeSoundRecConfig(XScribCtrl_SoundRecConfig* config);
void XScribCtrl_SoundRecConfig_SetSamplingRate(XScribCtrl_SoundRecConfig* c, int32_t v);
void XScribCtrl_SoundRecConfig_SetChannels(XScribCtrl_SoundRecConfig* c, int32_t v);
void XScribCtrl_SoundRecConfig_SetBitsPerSample(XScribCtrl_SoundRecConfig* c, int32_t v);
void XScribCtrl_SoundRecConfig_SetOutputBitrate(XScribCtrl_SoundRecConfig* c, int32_t v);
void XScribCtrl_SoundRecConfig_SetRecLevelUpdateRate(XScribCtrl_SoundRecConfig* c, int32_t v);
void XScribCtrl_SoundRecConfig_SetFadeOutTimeBeforePause(XScribCtrl_SoundRecConfig* c, timediff v);
void XScribCtrl_SoundRecConfig_SetFadeInTimeAfterResume(XScribCtrl_SoundRecConfig* c, timediff v);
void XScribCtrl_SoundRecConfig_SetSplitSoundFiles(XScribCtrl_SoundRecConfig* c, int32_t v);
void XScribCtrl_SoundRecConfig_SetTimeBetweenSplits_ControlFile(XScribCtrl_SoundRecConfig* c,
                                                                timediff v);
void XScribCtrl_SoundRecConfig_SetTimeBetweenSplits_DataFile(XScribCtrl_SoundRecConfig* c,
                                                             timediff v);
/* The string setters free the old string and store a copy, which they return (null
 * when memory runs out; the old string is then kept). */
char* XScribCtrl_SoundRecConfig_SetDeviceName(XScribCtrl_SoundRecConfig* c, const char* v);
char* XScribCtrl_SoundRecConfig_SetSoundApiName(XScribCtrl_SoundRecConfig* c, const char* v);
char* XScribCtrl_SoundRecConfig_SetCompressionMethod(XScribCtrl_SoundRecConfig* c, const char* v);
char* XScribCtrl_SoundRecConfig_SetCompressionProgram(XScribCtrl_SoundRecConfig* c, const char* v);

/* ---- requests ---- */

/* 1 with the first event and error codes when the server has the extension; 0 (no
 * request, no error) when it does not. */
Bool XScribCtrl_QueryExtension(Display* dpy, int* event_base, int* error_base);
Status XScribCtrl_QueryVersion(Display* dpy, int* major, int* minor);

/* Directory mode: 0 a new directory, 1 created when missing, any other value an
 * existing directory. Flushed. */
int XScribCtrl_StartRecording(Display* dpy, uint32_t session, const char* dirname, int dir_mode,
                              uint32_t total_max_length_secs, int endless, int sound, int mute,
                              int finish_others);
int XScribCtrl_FinishRecording(Display* dpy, uint32_t session);
int XScribCtrl_EnableCompression(Display* dpy, uint32_t session, const char* name,
                                 const char* program);
int XScribCtrl_DisableCompression(Display* dpy, uint32_t session);
int XScribCtrl_SetMaxFilesysUsage(Display* dpy, uint32_t session, uint32_t start_limit,
                                  uint32_t running_limit, uint32_t check_interval);
int XScribCtrl_DisableMaxFilesysUsage(Display* dpy, uint32_t session);
int XScribCtrl_Active(Display* dpy, uint32_t session);
/* valid = 1 when the session has a current file; the name then as a new string
 * (free()), else null. Returns 0 without a reply. */
Status XScribCtrl_GetCurrentFileInfo(Display* dpy, uint32_t session, int* valid, char** name);
/* The real display's name as a new string (free()); null without a reply. */
char* XScribCtrl_GetBaseDisplay(Display* dpy, char** name);
int XScribCtrl_SelectInput(Display* dpy, uint32_t mask);
uint32_t XScribCtrl_InputSelected(Display* dpy);
/* Buffered. */
int XScribCtrl_ReparentToBaseWindow(Display* dpy, Window window, Window host, Window base,
                                    Colormap base_colormap, int x, int y, int relative,
                                    int follow);
int XScribCtrl_UnreparentWindow(Display* dpy, Window window);
/* The new colormap on the real display; 0 without a reply. */
Colormap XScribCtrl_CreateBaseColormap(Display* dpy, Window window, Visual* visual, int alloc);
int XScribCtrl_FreeBaseColormap(Display* dpy, Colormap colormap);
/* Flushed. */
int XScribCtrl_BaseColormap_StoreColors(Display* dpy, Colormap colormap, const XColor* colors,
                                        int count);
/* The user-colour id (0 without a reply) and the colour assigned. */
uint32_t XScribCtrl_AllocateUserColorInBaseColormap(Display* dpy, Colormap colormap,
                                                    const XColor* requested, XColor* assigned);
int XScribCtrl_DeleteUserColor(Display* dpy, uint32_t id);
int XScribCtrl_AuthorizeReuseOfUserColorID(Display* dpy, uint32_t id);
int XScribCtrl_ChangeBaseColormapOfReparentedWindow(Display* dpy, Window window,
                                                    Colormap colormap);
int XScribCtrl_RedrawEverything(Display* dpy);
int XScribCtrl_InhibitColormapInstall(Display* dpy);
int XScribCtrl_EnableColormapInstall(Display* dpy);
/* The ratio goes as 16.16 fixed point, truncated. Flushed. */
int XScribCtrl_SetMotionKeyRatio(Display* dpy, uint32_t session, float ratio);
/* Returns when the proxy, and every proxy below it, has processed everything. */
Status XScribCtrl_DeepSync(Display* dpy);
int XScribCtrl_StartedKeyFile(Display* dpy, uint32_t session, uint32_t fileid_sec,
                              uint32_t fileid_usec, uint32_t pid, const char* name);
int XScribCtrl_FinishedKeyFile(Display* dpy, uint32_t session, uint32_t fileid_sec,
                               uint32_t fileid_usec, uint32_t pid, const char* name,
                               uint64_t size);
int XScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile(Display* dpy, uint32_t reserved,
                                                     uint64_t handle, uint32_t serial,
                                                     int flag_a, int flag_b, uint32_t bytes);
int XScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(Display* dpy, uint32_t reserved,
                                                      uint32_t fileid_sec, uint32_t fileid_usec,
                                                      uint32_t generation, uint32_t font_index,
                                                      unsigned character);
int XScribCtrl_IndicateFinishedWritingGlyphs(Display* dpy, uint32_t reserved, uint32_t fileid_sec,
                                             uint32_t fileid_usec, uint32_t generation);
/* Sent for recorders that report over the protocol; the proxy refuses them. */
int XScribCtrl_SoundRecordingNotStarted(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2);
int XScribCtrl_SoundRecordingStarted(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2,
                                     uint32_t v3);
int XScribCtrl_SoundRecordingFinished(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2);
int XScribCtrl_SoundRecordingPaused(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2);
int XScribCtrl_SoundRecordingResumedAfterPause(Display* dpy, uint32_t session, uint32_t v1,
                                               uint32_t v2);
int XScribCtrl_SoundRecordingNotResumedAfterPause(Display* dpy, uint32_t session, uint32_t v1,
                                                  uint32_t v2);
int XScribCtrl_SoundRecordingSwitchedDir(Display* dpy, uint32_t session, uint32_t v1, uint32_t v2);
int XScribCtrl_SoundRecordingNotSwitchedDir(Display* dpy, uint32_t session, uint32_t v1, int flag,
                                            uint32_t v2);
int XScribCtrl_SetSoundRecordingConfig(Display* dpy, uint32_t session,
                                       const XScribCtrl_SoundRecConfig* config);
/* The interception id; 0 without a reply. */
uint32_t XScribCtrl_DefineInterception_KeyPress(Display* dpy, uint32_t modifier_mask,
                                                uint32_t modifier_value, uint32_t keycode,
                                                int pass_on);
uint32_t XScribCtrl_DefineInterception_KeyRelease(Display* dpy, uint32_t modifier_mask,
                                                  uint32_t modifier_value, uint32_t keycode,
                                                  int pass_on);
int XScribCtrl_DeleteInterception(Display* dpy, uint32_t id);
uint32_t XScribCtrl_CreateRecordingSession(Display* dpy, uint32_t flags);
int XScribCtrl_DeleteRecordingSession(Display* dpy, uint32_t session);
uint32_t XScribCtrl_CreateGUIHandle(Display* dpy);
int XScribCtrl_DeleteGUIHandle(Display* dpy, uint32_t handle);
/* Both send XAUTHORITY=<value> as the one environment string when it is set. */
int XScribCtrl_StartGUI(Display* dpy, uint32_t handle, uint32_t uid, uint32_t gid, int keepalive);
int XScribCtrl_SetGUIKeepalive(Display* dpy, uint32_t handle, int flag);
uint32_t XScribCtrl_StartGUIIfNotRunning(Display* dpy, uint32_t uid, uint32_t gid, int keepalive);
int XScribCtrl_QuitGUI(Display* dpy, uint32_t handle);
int XScribCtrl_KillGUI(Display* dpy, uint32_t handle);
int XScribCtrl_ShowGUI(Display* dpy, uint32_t handle, uint32_t p1, uint32_t p2, uint32_t p3);
int XScribCtrl_HideGUI(Display* dpy, uint32_t handle);
int XScribCtrl_GUIRunning(Display* dpy, uint32_t handle);
int XScribCtrl_GUIVisible(Display* dpy, uint32_t handle);
uint32_t XScribCtrl_GetRecordingSessionOfGUI(Display* dpy, uint32_t handle);
int XScribCtrl_IAmThisGUI(Display* dpy, uint32_t handle);
int XScribCtrl_IndicateThisGUIShuttingDown(Display* dpy, uint32_t handle);
int XScribCtrl_IndicateThisGUIHidden(Display* dpy, uint32_t handle);
int XScribCtrl_IndicateThisGUIVisible(Display* dpy, uint32_t handle, uint32_t p1, uint32_t p2,
                                      uint32_t p3);
int XScribCtrl_IndicateThisGUIControlsRecordingSession(Display* dpy, uint32_t handle,
                                                       uint32_t session);
int XScribCtrl_IndicateThisGUILeavesRecordingSession(Display* dpy, uint32_t handle,
                                                     uint32_t session);
/* Directory modes as for StartRecording. Flushed. */
int XScribCtrl_SwitchRecordingDir(Display* dpy, uint32_t session, const char* dirname,
                                  int dir_mode);
/* A new array of the session ids (free()) and their count; null and 0 without a reply
 * or when the array cannot be made. */
uint32_t* XScribCtrl_ListRecordingSessions(Display* dpy, uint32_t flags, int* count);
int XScribCtrl_IndicateFinalMotFileSize(Display* dpy, uint32_t reserved, uint32_t fileid_sec,
                                        uint32_t fileid_usec, const char* name, uint64_t size);
int XScribCtrl_IndicateMotFileClosed(Display* dpy, uint32_t reserved, uint32_t fileid_sec,
                                     uint32_t fileid_usec);
int XScribCtrl_SetKeyRecMode(Display* dpy, uint32_t flags, int mode);
int XScribCtrl_ClearKeyRecMode(Display* dpy, uint32_t flags);
int XScribCtrl_GetKeyRecMode(Display* dpy, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
