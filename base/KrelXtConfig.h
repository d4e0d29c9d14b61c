/* The product-wide configuration: X resources of application "krel", class "Krel",
 * read through the X toolkit into one process-wide record, KrelXtConfig.
 *
 * The GUI reads it with its own toolkit application (KSXtConfig_Prepare before the
 * display is opened, KSXtConfig_GetResources with its top-level shell). The proxy has
 * no toolkit loop: it opens a toolkit display on the already open real display only to
 * read the record (KSXtConfig_LoadConfigInNonXtGUI) and closes it again once it has
 * taken what it needs, so one line in the user's resources steers every program.
 *
 * Strings in the record point into the toolkit's resource database and stay valid for
 * the whole run; nothing here frees them. */
#ifndef KREL_BASE_KRELXTCONFIG_H
#define KREL_BASE_KRELXTCONFIG_H

#include <stdint.h>
#include <stdio.h>

#include <X11/Intrinsic.h>

#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resource types of the converters that KSXtConfig_Prepare installs. */
#define KSXtRXColor "KSXColor"
#define KSXtRErrorPopupBehaviorType "KSErrorPopupBehaviorType"
#define KSXtRKeyRecMode "XScribCtrl_KeyRecMode"
#define KSXtRTimediffFromMsecs "KSTimediff_FromMsecs"
#define KSXtRTimediffFromSecs "KSTimediff_FromSecs"
/* An unsigned 32-bit number in C notation (decimal, 0x hex or 0 octal); the toolkit
 * itself converts no strings to Cardinal. */
#define KSXtRCardinal "KSCardinal"

/* What the status popup does in one situation. */
typedef enum {
  KSErrorPopupBehaviorType_invisible = 0,
  KSErrorPopupBehaviorType_forced_visible = 1,
  KSErrorPopupBehaviorType_visible = 2,
  KSErrorPopupBehaviorType_visible_if_visible_before = 3
} KSErrorPopupBehaviorType;

/* Key-recording modes as the configuration gives them (the control extension's
 * numbering). */
#define KSXtConfig_KeyRecMode_Disabled 0
#define KSXtConfig_KeyRecMode_Enabled 1
#define KSXtConfig_KeyRecMode_EnabledWithoutKeycode 2

/* The popup situations, in the order of KrelXtConfig.errorPopupBehaviors; the
 * popup's state types 1 to 8 are these indices plus one. */
enum {
  KSXtConfig_Popup_StartupWithOptionAutostart = 0,
  KSXtConfig_Popup_StartupWithoutOptionAutostart,
  KSXtConfig_Popup_RecordingNotStartedDueToError,
  KSXtConfig_Popup_RecordingStoppedDueToError,
  KSXtConfig_Popup_RecordingStoppedDueToUserRequest,
  KSXtConfig_Popup_RecordingStarted,
  KSXtConfig_Popup_RecordingStartedWithAutostart,
  KSXtConfig_Popup_RecordingRestarted,
  KSXtConfig_PopupSituationCount
};

/* Popup button modes, in the order of KrelXtConfig.errorPopupButtonAppearances. */
enum {
  KSXtConfig_Button_Standby = 0,
  KSXtConfig_Button_Hover = 1,
  KSXtConfig_Button_Pressed = 2,
  KSXtConfig_ButtonModeCount
};

#define KSXtConfig_MaxNativeScreens 256
#define KSXtConfig_KeyButtonCount 256

typedef struct KSXtConfig_ErrorPopupBehavior_struct {
  int32_t type; /* KSErrorPopupBehaviorType */
  char* text;
  char* font;
  char* image; /* null when the resource says "none" */
  int32_t image_DistanceToWindowTop;
} KSXtConfig_ErrorPopupBehavior;

typedef struct KSXtConfig_ErrorPopupButtonAppearance_struct {
  XColor borderColor;
  XColor backgroundColor;
  XColor textColor;
} KSXtConfig_ErrorPopupButtonAppearance;

typedef struct KSXtConfig_KeyButtonVisualizationColor_struct {
  int32_t set; /* the colour was given and is not "none" */
  XColor color;
  int32_t prio;
} KSXtConfig_KeyButtonVisualizationColor;

typedef struct KSXtConfig_KeyButtonVisualization_struct {
  KSXtConfig_KeyButtonVisualizationColor foreground;
  KSXtConfig_KeyButtonVisualizationColor background;
} KSXtConfig_KeyButtonVisualization;

/* Groups "play_Button%d", "play_Button", "play_Key%d", "play_Key", in this order. */
typedef struct KSXtConfig_KeyButtonVisualizationConfig_struct {
  KSXtConfig_KeyButtonVisualization buttons[KSXtConfig_KeyButtonCount];
  KSXtConfig_KeyButtonVisualization anyButton;
  KSXtConfig_KeyButtonVisualization keys[KSXtConfig_KeyButtonCount];
  KSXtConfig_KeyButtonVisualization anyKey;
} KSXtConfig_KeyButtonVisualizationConfig;

typedef struct KSXtConfig_KeyboardImageConfig_struct {
  XColor pressedKeyColor;
  char* primaryLabelFont;
  char* secondaryLabelFontset;
} KSXtConfig_KeyboardImageConfig;

typedef struct KSXtConfig_EventlistConfig_struct {
  timediff maxHistoryLength;
  timediff maxTimespanForCompressedKeyEventsLine;
  timediff maxPauseBetweenKeypressesInCompressedKeyEventsLine;
  int32_t maxCharsInCompressedKeyEventsLine;
  timediff maxTimespanForCompressedPointerMoveEventsLine;
  timediff maxPauseBetweenMouseMovesInCompressedKeyEventsLine;
  timediff minPauseBetweenShowingPosition;
  int32_t maxPositionsInCompressedPointerMoveEventsLine;
  uint32_t keyButtonSuppressMask;
} KSXtConfig_EventlistConfig;

typedef struct KSXtConfig_NativeScreenConfig_struct {
  int32_t setResolution;
  int32_t width;
  int32_t height;
} KSXtConfig_NativeScreenConfig;

/* Boolean resources are held as int32 (0 or 1), Int as int32, Float as float,
 * Cardinal as uint32 and String as char*. */

typedef struct KSXtConfig_Play_struct {
  int32_t enabled;
  int32_t doExpose;
  int32_t drawOnlyToPixmaps;
  int32_t pipelined;
  int32_t showCursor;
  char* cursorType;
  float minTimeBetweenCursorRedraws;        /* milliseconds */
  float highLoadCursorRedrawDelay;          /* milliseconds */
  float lateThreshold;                      /* milliseconds */
  float lateCorrectionSpeedIncrease;        /* percent */
  float pauseSoundForLateGraphicsThreshold; /* milliseconds */
  float minSpeed;
  float maxSpeed;
  float initialSpeed;
  float speedScaleStartLogAtScalePercent;
  float speedScaleStartLogAtSpeed;
  int32_t showTimeWindow;
  XColor timeWindowForeground;
  XColor timeWindowBackground;
  XColor timeWindowFrameColor;
  XColor playbackDecorationForeground;
  XColor playbackDecorationBackground;
  XColor playbackDecorationFrameColor;
  char* timeMode;
  int32_t isDisplayedInsideTheBrantGUI;
  char* autoload;
  int32_t autoplay;
  int32_t popupAtEndOfPlayback;
  char* soundDeviceName;
  char* soundApiName;

  /* Derived after reading. */
  int32_t cursorTypeIndex; /* 0 hard, 1 soft, 2 shape */
  timediff minTimeBetweenCursorRedrawsDiff;
  timediff highLoadCursorRedrawDelayDiff;
  timediff lateThresholdDiff;
  timediff pauseSoundForLateGraphicsThresholdDiff;
  float lateCorrectionSpeedFactor; /* never below 1 */
} KSXtConfig_Play;

typedef struct KSXtConfig_Proxy_struct {
  int32_t syncKeyboardConfig;
  float leanProxyReplyHandlerTimeout_Secs;

  /* Derived after reading. */
  timediff leanProxyReplyHandlerTimeout;
} KSXtConfig_Proxy;

typedef struct KSXtConfig_Rec_struct {
  int32_t enabled;
  int32_t autostart;
  int32_t checkMaxLength;
  int32_t maxLength;
  int32_t maxUnfinishedKeyFilesCount;
  int32_t maxUnfinishedMotFilesCount;
  int32_t checkMaxFsUsage;
  float maxFsUsageAtStart;
  float maxFsUsageWhileRecording;
  int32_t maxFsUsageCheckInterval;
  int32_t endless;
  char* tmpDir;
  float motionKeyRatio;
  int32_t enableMaxMotfileTimespan;
  int32_t maxMotfileTimespanMsec;
  int32_t enableTempRawMotfiles;
  float tempRawMotfileLifetime_Msecs;
  float tempRawMotfileFlushInterval_Msecs;
  int32_t keyboardRecordingMode; /* KSXtConfig_KeyRecMode_... */
  int32_t recordRawDataSentToClient;
  int32_t doSoundRecording;
  int32_t soundSamplingRate;
  int32_t soundChannels;
  int32_t soundBitsPerSample;
  float soundOutputBitrateKbits;
  float soundRecLevelUpdateRate;
  char* soundDeviceName;
  char* soundApiName;
  char* soundCompressionMethod;
  char* soundCompressionProgram;
  float fadeOutTimeBeforePause_Msecs;
  float fadeInTimeAfterResume_Msecs;
  float splitSoundFiles_TimeBetweenSplits_ControlFile_Secs;
  float splitSoundFiles_TimeBetweenSplits_DataFile_Secs;
  int32_t splitSoundFiles;
  int32_t isDisplayedInsideTheBrantGUI;
  float minTimebetweenDesktopResizes_Msecs;
  float initialDelayBeforeDesktopResize_Msecs;

  /* Derived after reading: the sound interface number (0 none, 1 OSS, 2 ALSA,
   * 3 PulseAudio). */
  int32_t soundApi;
} KSXtConfig_Rec;

typedef struct KSXtConfig_ErrorPopup_struct {
  int32_t enabled;
  int32_t screenNumOfNative;
  float relX;
  float relY;
  int32_t width;
  int32_t height;
  int32_t border_width;
  XColor borderColor;
  XColor backgroundColor;
  XColor textColor;
  int32_t button_width;
  int32_t button_height;
  int32_t button_border_width;
  int32_t button_distanceToWindowBottom;
  char* button_text;
  char* button_text_font;
} KSXtConfig_ErrorPopup;

typedef struct KSXtConfig_Storage_struct {
  int32_t enabled;
  int32_t rec_directly_to_store0;
  char* record_tmp;
  char* locale;
  char* timezone;
  char* org;

  /* The list "store0", "store1", ... up to the first missing or empty entry, at most
   * KSXtConfig_MaxStores entries; a value that only the class "Store" gives (a line
   * for the whole class matches every entry) ends the list where it comes again. */
  char** stores;
  int32_t storeCount;
  int32_t storeCapacity;
} KSXtConfig_Storage;

#define KSXtConfig_MaxStores 1000

typedef struct KrelXtConfig_struct {
  /* Top-level group. */
  char* proxyDisplay;
  char* playbackDisplay;
  char* skin;
  char* proxy; /* the proxy program; the sub-part "proxy" is proxyPart below */
  int32_t proxyWidth;
  int32_t proxyHeight;
  int32_t proxyVariableSize;
  char* proxyArgs;
  char* compressMethod;
  char* fileDir;
  int32_t showBrantVersion;
  int32_t forceTcp;
  int32_t showHideButton;
  int32_t showExportButton;
  int32_t showRecButton;
  int32_t showPlayButton;
  int32_t showPauseButton;
  int32_t showSaveButton;
  int32_t showLoadButton;
  int32_t showStopButton;
  int32_t showQuitButton;
  int32_t showKeyboardImage;
  int32_t showEventlist;
  int32_t showLoadExternalSound;
  int32_t remoteRec;
  /* The label text; the GUI makes its compound string from it (base does not link
   * the widget set). */
  char* fileListLabelString;
  char* overdriveColor;
  float minRecLevelShow;
  float maxRecLevelShow;
  char* sessionStarter;
  char* nestedSession;
  char* accessControlType;
  char* xproxy;
  char* displayManager;
  char* session;
  char* guiHandle;

  KSXtConfig_Play play;
  KSXtConfig_Proxy proxyPart;
  KSXtConfig_Rec rec;
  KSXtConfig_ErrorPopup error_popup;
  KSXtConfig_Storage storage;

  KSXtConfig_ErrorPopupBehavior* errorPopupBehaviors[KSXtConfig_PopupSituationCount];
  KSXtConfig_ErrorPopupButtonAppearance* errorPopupButtonAppearances[KSXtConfig_ButtonModeCount];
  KSXtConfig_KeyButtonVisualizationConfig keyButtonVisualization;
  KSXtConfig_KeyboardImageConfig keyboardImage;
  KSXtConfig_EventlistConfig eventlist;
  KSXtConfig_NativeScreenConfig nativeScreens[KSXtConfig_MaxNativeScreens];

  /* Derived after reading. */
  int32_t compressionOn;     /* 0 when compressMethod is "none" in any case */
  int32_t skinIndex;         /* index into BrantSkinName */
  int32_t nestedSessionKind; /* 0 xdmcp, 1 explicit, 2 auto, 3 none */
  int32_t accessControlKind; /* 0 xauth, 1 xhost-local, 2 none */

  /* The top-level shell the record was read through; null when none. */
  Widget toplevel;
} KrelXtConfigRec;

extern KrelXtConfigRec KrelXtConfig;

/* The known skins: entry 0 has no name, entry 1 is "DurevEZO". */
extern const char* BrantSkinName[2];
void InitBrantSkinName(void);

/* Installs the fallback resources (the configuration's own lines followed by those
 * given to KSXtConfig_SetGuiFallbackResources) and the type converters. Call before
 * the display is opened with the application context. */
void KSXtConfig_Prepare(XtAppContext app);

/* The GUI's own fallback lines (layout and labels of its dialog), a null-terminated
 * list that must outlive the application context; installed by KSXtConfig_Prepare
 * together with the configuration's lines. */
void KSXtConfig_SetGuiFallbackResources(const char* const* lines);

/* Reads every resource into KrelXtConfig through the top-level widget and computes
 * the derived values. With showBrantVersion on it prints the version banner on
 * standard error and exits with status 0. */
void KSXtConfig_GetResources(Widget toplevel);

/* For programs without a toolkit loop: a toolkit application on the given (already
 * open) display with name "krel" and class "Krel", an application shell as top
 * level, then KSXtConfig_GetResources. argc/argv may carry toolkit options (-xrm);
 * the toolkit removes those it takes. */
void KSXtConfig_LoadConfigInNonXtGUI(Display* display, XrmOptionDescList options,
                                     Cardinal optionCount, int* argc, char** argv);
int KSXtConfig_IsOpenedForNonXtGUI(void);
/* Destroys the top-level shell; the values stay in KrelXtConfig. */
void KSXtConfig_CloseConfigInNonXtGUI(void);

/* The command line of a method's compressor (resource compressCommand.<method>) or
 * decompressor (decompressCommand.<method>), chosen among ";"-separated alternatives;
 * a new string for the caller, or null when the method has none. Without the
 * resource (or without a top level): "/usr/bin/gzip" for "gzip", "/usr/bin/zstd -1" for
 * "zstd" and null otherwise;
 * "/usr/bin/gunzip" for every method when decompressing. */
char* KSXtConfig_GetCompressCommandOfMethod(const char* method, KvError* err);
char* KSXtConfig_GetDecompressCommandOfMethod(const char* method, KvError* err);
/* Why recordings of the method cannot be compressed, as a new string naming the resource
 * to set: the method has no compress command (an unknown method, or a misspelt resource),
 * or the command's program cannot run. Null when they can, and for "none" (any case). A
 * recorder refuses to start then: it never records uncompressed in silence. */
char* KSXtConfig_WhyCompressionCannotStart(const char* method);
/* Why a compress command cannot serve its method, as a new string; null when it can: its
 * program cannot run, or (for gzip and zstd) a run on a sample of data did not take all
 * of it, did not end with 0 or wrote other than the method's data. The run lasts a few
 * milliseconds, at most 10 s. */
char* KSXtConfig_WhyCompressorCannotWork(const char* method, const char* command);
/* Why the program of a command line (its first word, looked up in PATH without a slash)
 * cannot run, as a new string "program: reason"; null when it can. */
char* KSXtConfig_WhyCommandCannotRun(const char* command);

/* A value without ";" as it is; otherwise the first of its blank-trimmed
 * alternatives whose program (the text up to the first blank, then up to the first
 * tab) exists and is readable, or the first alternative when none is. A new string
 * for the caller; null only with an error in *err. */
char* KSXtConfig_ChooseAvailableCommand(const char* value, KvError* err);

int KSXtConfig_KeyButtonVisualizationColor_IsRelevant(const KSXtConfig_KeyButtonVisualizationColor* color);
int KSXtConfig_KeyButtonVisualization_IsRelevant(const KSXtConfig_KeyButtonVisualization* vis);

/* The number of a sound interface by name, without regard to case: "none" 0, "oss" 1,
 * "alsa" 2, "pulse" or "paudio" 3; -1 for any other name (and for null). */
int32_t KSSoundRec_SoundApiNameToApi(const char* name);

/* Writes every value of KrelXtConfig, one "group.name: value" line each, in the
 * order of the resource tables, then the derived values. For tools and tests. */
void KSXtConfig_Print(FILE* out);

#ifdef __cplusplus
}
#endif

#endif
