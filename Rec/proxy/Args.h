/* The proxy's own command-line options and the globals they set. */
#ifndef KREL_PROXY_ARGS_H
#define KREL_PROXY_ARGS_H

#include <stdint.h>

#define KSDDX_MAX_SCREENS 256

extern int xnestSynchronize;
extern int xnestFullGeneration;
extern int xnestDefaultClass, xnestUserDefaultClass;
extern int xnestDefaultDepth, xnestUserDefaultDepth;
extern int xnestSoftwareScreenSaver;
extern int xnestUserGeometry, xnestUserX, xnestUserY;
extern unsigned xnestUserWidth, xnestUserHeight;
extern int xnestBorderWidth, xnestUserBorderWidth;
extern const char* xnestWindowName;
extern int xnestNumScreens, xnestUserNumScreens;
extern int32_t xnestSelectedRecordingScreen[KSDDX_MAX_SCREENS];
extern int xnestUserSelectedRecordingScreens;
extern uint32_t xnestParentNativeWindow;
extern const char* xnestParentNativeWindowText; /* -parent as given, for messages */
extern int64_t minTimeBetweenMotionEvents;                 /* microseconds */
extern int64_t KSXInput_minTimeBetweenXINPUTMotionEvents;  /* microseconds */
extern int xnestRejectKeymapChanges;
/* XINERAMA's IsActive answers 0 whatever the real server's state. */
extern int xnestDisableXineramaExtension;
extern int xnestAutoStartRecording;
extern char* xnestAutoStartDirname;
/* "-auth": the server's authorization file, or null. */
extern char* KSDDX_AuthFile;
extern int KSDDX_KeyRecMode, KSDDX_KeyRecMode_SetByCommandline;
extern int xnestEnableDebugRec;
extern int xnestErrorPopup;
/* The keyboard requests of clients go to the real server ("syncKeyboardConfig"). */
extern int KSDDX_SyncKeyboardConfig;
/* "-kb": the proxy must not count on XKB. */
extern int xnestNoXkbExtension;
/* xnestDisplayName and xnestDoDirectColormaps: KSProxySeam.h */

void SetMinTimeBetweenMotionEvents(int64_t usecs);
void KSXInput_SetMinTimeBetweenXINPUTMotionEvents(int64_t usecs);

/* The one-time set-up of the process, run by the first option or by
 * OsVendorInit when there are no options. */
void KSDDX_InitOnce(void);
extern int KvInitialized;

/* Apply the configuration: once per process, and only while it is open. */
void xnestProcessXtConfig_Part1_IfAppropriate(void);
void xnestProcessXtConfig_Part2_IfAppropriate(void);
void xnestProcessXtConfig_Part1(void);
void xnestProcessXtConfig_Part2(void);

#endif
