/* The status popup that the proxy shows on the real screen: starting up, not
 * recording, started, stopped, failed, restarted, with an image, a text, the reason of
 * the last failure and, in some states, an OK button that closes it. */
#ifndef KREL_REC_CONTROL_KSERRORPOPUP_H
#define KREL_REC_CONTROL_KSERRORPOPUP_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The records of base/KrelXtConfig.h; declared only, since server-side files include
 * this header and Xlib's must stay out of them. */
struct KSXtConfig_ErrorPopupBehavior_struct;
struct KSXtConfig_ErrorPopupButtonAppearance_struct;

/* Popup states (1 to 8). */
enum {
  KSErrorPopup_StartupWithAutostart = 1,
  KSErrorPopup_StartupWithoutAutostart = 2,
  KSErrorPopup_RecordingNotStartedDueToError = 3,
  KSErrorPopup_RecordingStoppedDueToError = 4,
  KSErrorPopup_RecordingStoppedDueToUserRequest = 5,
  KSErrorPopup_RecordingStarted = 6,
  KSErrorPopup_RecordingStartedWithAutostart = 7,
  KSErrorPopup_RecordingRestarted = 8
};

/* Sets the popup's default behaviours, geometry and colours; shows nothing. */
void KSErrorPopup_Init(KvError* err);
/* Creates the popup on the real screen and follows recording sessions. */
void KSErrorPopup_Start(KvError* err);

/* Settings, taken by the next KSErrorPopup_Start. */
void KSErrorPopup_SetInitialPosition(int screen, double relX, double relY, KvError* err);
void KSErrorPopup_SetWindowSize(unsigned width, unsigned height);
void KSErrorPopup_SetWindowBorderWidth(unsigned width, KvError* err);
/* XColor records (red, green, blue and flags are used). */
void KSErrorPopup_SetWindowColors(const void* border, const void* background, const void* text);
/* state 1 to 8; the record is copied. */
void KSErrorPopup_SetBehaviorForStateType(int state, const struct KSXtConfig_ErrorPopupBehavior_struct* record,
                                          KvError* err);
/* mode 0 standby, 1 hover, 2 pressed. */
void KSErrorPopup_SetButtonAppearanceForMode(int mode,
                                             const struct KSXtConfig_ErrorPopupButtonAppearance_struct* record,
                                             KvError* err);
void KSErrorPopup_SetButtonSize(unsigned width, unsigned height);
void KSErrorPopup_SetButtonBorderWidth(unsigned width, KvError* err);
void KSErrorPopup_SetButtonPos(unsigned distanceFromBottom, KvError* err);
void KSErrorPopup_SetButtonTextFont(const char* font, KvError* err);
void KSErrorPopup_SetButtonText(const char* text, KvError* err);

/* What the recording sessions report (any session). */
void KSErrorPopup_IndicateRecordingStarted(void);
void KSErrorPopup_IndicateRecordingNotStarted(int reason);
void KSErrorPopup_IndicateRecordingFinished(int reason);

/* The popup's state (0 before the start) and whether it is shown; for tests. */
int KSErrorPopup_GetState(void);
int KSErrorPopup_IsVisible(void);

#ifdef __cplusplus
}
#endif

#endif
