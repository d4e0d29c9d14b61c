/* The product configuration (class "Krel" X resources) as the proxy core
 * reads it: the toolkit's headers do not mix with the server's, so the
 * values the core applies pass through these functions of plain types. */
#ifndef KREL_PROXY_PROXYXTCONFIG_H
#define KREL_PROXY_PROXYXTCONFIG_H

#include <stdint.h>

struct _XDisplay;

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the configuration through a toolkit display on dpy, once per process. */
void KSProxyXtConfig_Open(struct _XDisplay* dpy);

/* 1 while the configuration is open (from KSProxyXtConfig_Open until
 * KSProxyXtConfig_Close). */
int KSProxyXtConfig_IsOpen(void);
/* Closes the toolkit display the configuration was read through; the values
 * below stay readable. */
void KSProxyXtConfig_Close(void);

/* rec.keyboardRecordingMode: 0 disabled, 1 enabled, 2 enabled without keycodes. */
int KSProxyXtConfig_KeyboardRecordingMode(void);
/* proxy.syncKeyboardConfig, and the proxy's way to switch it off when the
 * server cannot follow it. */
int KSProxyXtConfig_SyncKeyboardConfig(void);
void KSProxyXtConfig_SetSyncKeyboardConfig(int on);
/* rec.autostart */
int KSProxyXtConfig_RecAutostart(void);
/* error_popup.enabled */
int KSProxyXtConfig_ErrorPopupEnabled(void);
/* Hands the error_popup group (position, sizes, colours, the eight behaviours and
 * the three button appearances) to the status popup's setters. */
void KSProxyXtConfig_ApplyPopupSettings(void);
/* rec.minTimebetweenDesktopResizes_Msecs and
 * rec.initialDelayBeforeDesktopResize_Msecs, in microseconds. */
/* Raw client output goes into the recording (DataToClient frames). */
int KSProxyXtConfig_RecordRawDataSentToClient(void);
/* How long a passed-through request's reply is waited for (default 3600 s). */
int64_t KSProxyXtConfig_LeanProxyReplyTimeoutUsecs(void);
int64_t KSProxyXtConfig_MinUsecsBetweenDesktopResizes(void);
int64_t KSProxyXtConfig_InitialUsecsBeforeDesktopResize(void);

/* nativeScreen<screen>: 1 with the configured width and height when its
 * setResolution is on, else 0 (also for screens beyond the configured ones). */
int KSProxyXtConfig_NativeScreenResolution(unsigned screen, int* width, int* height);

/* The recording defaults: the default session configuration (group "rec" and
 * the top-level compressMethod), the storage (group "storage") and the
 * uncompressed mot copies. */
void KSProxyXtConfig_ApplyRecordingDefaults(void);
/* Why the configured compression cannot work (the resource to set), as found by
 * KSProxyXtConfig_ApplyRecordingDefaults; null when it can. The proxy then records
 * nothing rather than uncompressed. */
const char* KSProxyXtConfig_CompressionRefusal(void);
/* rec.soundApiName as an API number (-1 for an unknown name). */
int KSProxyXtConfig_SoundApi(void);
/* The sound configuration of the default session (group "rec"). */
void KSProxyXtConfig_ApplySoundDefaults(void);

#ifdef __cplusplus
}
#endif

#endif
