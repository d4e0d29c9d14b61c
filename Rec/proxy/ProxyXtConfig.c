/* The configuration values the proxy core applies (see ProxyXtConfig.h). */

#include "Rec/proxy/ProxyXtConfig.h"

#include "Rec/control/KSErrorPopup.h"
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

void KSProxyXtConfig_ApplyPopupSettings(void) {
  const KSXtConfig_ErrorPopup* p = &KrelXtConfig.error_popup;
  KvError err = NULL;
  int i;
  KSErrorPopup_SetInitialPosition(p->screenNumOfNative, p->relX, p->relY, &err);
  KSErrorPopup_SetWindowSize((unsigned)p->width, (unsigned)p->height);
  KSErrorPopup_SetWindowBorderWidth((unsigned)p->border_width, &err);
  KSErrorPopup_SetWindowColors(&p->borderColor, &p->backgroundColor, &p->textColor);
  for (i = 0; i < KSXtConfig_PopupSituationCount; i++)
    if (KrelXtConfig.errorPopupBehaviors[i])
      KSErrorPopup_SetBehaviorForStateType(i + 1, KrelXtConfig.errorPopupBehaviors[i], &err);
  for (i = 0; i < KSXtConfig_ButtonModeCount; i++)
    if (KrelXtConfig.errorPopupButtonAppearances[i])
      KSErrorPopup_SetButtonAppearanceForMode(i, KrelXtConfig.errorPopupButtonAppearances[i], &err);
  KSErrorPopup_SetButtonSize((unsigned)p->button_width, (unsigned)p->button_height);
  KSErrorPopup_SetButtonBorderWidth((unsigned)p->button_border_width, &err);
  KSErrorPopup_SetButtonPos((unsigned)p->button_distanceToWindowBottom, &err);
  KSErrorPopup_SetButtonText(p->button_text, &err);
  KSErrorPopup_SetButtonTextFont(p->button_text_font, &err);
  KvError_Release(&err);
}
