/* The configuration values the proxy core applies (see ProxyXtConfig.h). */

#include "Rec/proxy/ProxyXtConfig.h"

#include "base/KrelXtConfig.h"

/* Once per process: the proxy applies the configuration only once, and with
 * "-full" a later generation's display would get a second toolkit
 * application that nobody closes. */
void KSProxyXtConfig_Open(Display* dpy) {
  static int opened;
  if (!dpy || opened) return;
  opened = 1;
  KSXtConfig_LoadConfigInNonXtGUI(dpy, NULL, 0, NULL, NULL);
}

int KSProxyXtConfig_IsOpen(void) { return KSXtConfig_IsOpenedForNonXtGUI(); }

void KSProxyXtConfig_Close(void) { KSXtConfig_CloseConfigInNonXtGUI(); }

int KSProxyXtConfig_KeyboardRecordingMode(void) { return KrelXtConfig.rec.keyboardRecordingMode; }

int KSProxyXtConfig_SyncKeyboardConfig(void) { return KrelXtConfig.proxyPart.syncKeyboardConfig; }

void KSProxyXtConfig_SetSyncKeyboardConfig(int on) {
  KrelXtConfig.proxyPart.syncKeyboardConfig = on != 0;
}

int KSProxyXtConfig_RecAutostart(void) { return KrelXtConfig.rec.autostart; }

int KSProxyXtConfig_ErrorPopupEnabled(void) { return KrelXtConfig.error_popup.enabled; }

int64_t KSProxyXtConfig_MinUsecsBetweenDesktopResizes(void) {
  return (int64_t)(KrelXtConfig.rec.minTimebetweenDesktopResizes_Msecs * 1000.0);
}

int64_t KSProxyXtConfig_InitialUsecsBeforeDesktopResize(void) {
  return (int64_t)(KrelXtConfig.rec.initialDelayBeforeDesktopResize_Msecs * 1000.0);
}

int KSProxyXtConfig_NativeScreenResolution(unsigned screen, int* width, int* height) {
  const KSXtConfig_NativeScreenConfig* n;
  if (screen >= KSXtConfig_MaxNativeScreens) return 0;
  n = &KrelXtConfig.nativeScreens[screen];
  if (!n->setResolution) return 0;
  *width = n->width;
  *height = n->height;
  return 1;
}
