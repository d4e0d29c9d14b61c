/* The configuration values the proxy core applies (see ProxyXtConfig.h). */
/* The toolkit's headers need Xlib's own name for GC: they come before
 * KSXlib.h, which hides it. */
#include "base/KrelXtConfig.h"

#include "Rec/proxy/ProxyXtConfig.h"

void KSProxyXtConfig_Open(Display* dpy) {
  if (dpy && !KSXtConfig_IsOpenedForNonXtGUI())
    KSXtConfig_LoadConfigInNonXtGUI(dpy, NULL, 0, NULL, NULL);
}

int KSProxyXtConfig_KeyboardRecordingMode(void) { return KrelXtConfig.rec.keyboardRecordingMode; }

int KSProxyXtConfig_SyncKeyboardConfig(void) { return KrelXtConfig.proxyPart.syncKeyboardConfig; }

void KSProxyXtConfig_SetSyncKeyboardConfig(int on) {
  KrelXtConfig.proxyPart.syncKeyboardConfig = on != 0;
}

int KSProxyXtConfig_RecAutostart(void) { return KrelXtConfig.rec.autostart; }

int KSProxyXtConfig_ErrorPopupEnabled(void) { return KrelXtConfig.error_popup.enabled; }
