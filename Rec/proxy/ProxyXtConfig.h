/* The product configuration (class "Krel" X resources) as the proxy core
 * reads it: the toolkit's headers do not mix with the server's, so the
 * values the core applies pass through these plain functions. */
#ifndef KREL_PROXY_PROXYXTCONFIG_H
#define KREL_PROXY_PROXYXTCONFIG_H

#include <stdint.h>

#include "Rec/proxy/KSXlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the configuration through a toolkit display on dpy, once per process. */
void KSProxyXtConfig_Open(Display* dpy);

/* From base/KrelXtConfig.h, whose declarations these repeat. */
int KSXtConfig_IsOpenedForNonXtGUI(void);
void KSXtConfig_CloseConfigInNonXtGUI(void);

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
/* rec.minTimebetweenDesktopResizes_Msecs and
 * rec.initialDelayBeforeDesktopResize_Msecs, in microseconds. */
int64_t KSProxyXtConfig_MinUsecsBetweenDesktopResizes(void);
int64_t KSProxyXtConfig_InitialUsecsBeforeDesktopResize(void);

#ifdef __cplusplus
}
#endif

#endif
