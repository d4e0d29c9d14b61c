/* The configuration values the proxy core applies (see ProxyXtConfig.h). */

#include "Rec/proxy/ProxyXtConfig.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/KSSoundRecLink.h"
#include "Rec/control/ScribAutoStart.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribRecordingSession.h"
#include "base/KrelXtConfig.h"

/* Once per process: the proxy applies the configuration only once, and with
 * "-full" a later generation's display would get a second toolkit
 * application that nobody closes. */
void KSProxyXtConfig_Open(Display* dpy) {
  /* Stays set after KSProxyXtConfig_Close, so a closed configuration is not loaded again. */
  static int opened;
  /* A null display returns before the flag is set, so a later call with an open display can still
     load. */
  if (!dpy || opened) return;
  opened = 1;
  KSXtConfig_LoadConfigInNonXtGUI(dpy, NULL, 0, NULL, NULL);
}

int KSProxyXtConfig_IsOpen(void) { return KSXtConfig_IsOpenedForNonXtGUI(); }

void KSProxyXtConfig_Close(void) { KSXtConfig_CloseConfigInNonXtGUI(); }

int KSProxyXtConfig_KeyboardRecordingMode(void) { return KrelXtConfig.rec.keyboardRecordingMode; }

int KSProxyXtConfig_SyncKeyboardConfig(void) { return KrelXtConfig.proxyPart.syncKeyboardConfig; }

void KSProxyXtConfig_SetSyncKeyboardConfig(int on) {
  /* Stores exactly 0 or 1. The change is made in the loaded values in memory, where the next
     KSProxyXtConfig_SyncKeyboardConfig call reads it. */
  KrelXtConfig.proxyPart.syncKeyboardConfig = on != 0;
}

int KSProxyXtConfig_RecAutostart(void) { return KrelXtConfig.rec.autostart; }

int KSProxyXtConfig_ErrorPopupEnabled(void) { return KrelXtConfig.error_popup.enabled; }

int KSProxyXtConfig_RecordRawDataSentToClient(void) {
  return KrelXtConfig.rec.recordRawDataSentToClient;
}

int64_t KSProxyXtConfig_LeanProxyReplyTimeoutUsecs(void) {
  double secs = KrelXtConfig.proxyPart.leanProxyReplyHandlerTimeout_Secs;
  /* Zero or a negative value gives one hour, 3600000000 microseconds; the cast comes before the
     multiplication because that product does not fit in 32 bits. A setting of 2.5 seconds gives
     2500000. */
  return secs > 0 ? (int64_t)(secs * 1e6) : (int64_t)3600 * 1000000;
}

int64_t KSProxyXtConfig_MinUsecsBetweenDesktopResizes(void) {
  /* Milliseconds to microseconds, with any fraction of a microsecond cut off: 1.5 becomes 1500. */
  return (int64_t)(KrelXtConfig.rec.minTimebetweenDesktopResizes_Msecs * 1000.0);
}

int64_t KSProxyXtConfig_InitialUsecsBeforeDesktopResize(void) {
  return (int64_t)(KrelXtConfig.rec.initialDelayBeforeDesktopResize_Msecs * 1000.0);
}

int KSProxyXtConfig_NativeScreenResolution(unsigned screen, int* width, int* height) {
  const KSXtConfig_NativeScreenConfig* n;
  /* The index is unsigned, so a negative number passed by a caller turns into a huge one and is
     refused here too. */
  if (screen >= KSXtConfig_MaxNativeScreens) return 0;
  n = &KrelXtConfig.nativeScreens[screen];
  /* On a 0 result *width and *height are left untouched, so the caller must not read them without
     checking. */
  if (!n->setResolution) return 0;
  *width = n->width;
  *height = n->height;
  return 1;
}

/* Owned by this module and replaced by KSProxyXtConfig_ApplyRecordingDefaults. A pointer obtained
   from KSProxyXtConfig_CompressionRefusal is valid only until the next such call; null means there
   is no refusal. */
static char* gCompressionRefusal;

const char* KSProxyXtConfig_CompressionRefusal(void) { return gCompressionRefusal; }

/* Copies the loaded settings into the process-wide default session configuration. Optional limits
   have an explicit disable branch, so applying again with a limit switched off removes the one set
   before. */
void KSProxyXtConfig_ApplyRecordingDefaults(void) {
  Scrib_RecordingSession_Config* c = &Scrib_RecordingSession_DefaultConfig_data;
  const KSXtConfig_Rec* rec = &KrelXtConfig.rec;
  const KSXtConfig_Storage* st = &KrelXtConfig.storage;
  const char* method = KrelXtConfig.compressMethod;
  char* command = NULL;
  KvError err = NULL;
  if (rec->checkMaxLength)
    Scrib_RecordingSession_Config_SetTotalMaxLength(c, KvTimeDiffSecs(rec->maxLength));
  else
    Scrib_RecordingSession_Config_DisableTotalMaxLength(c);
  Scrib_RecordingSession_Config_SetMaxUnfinishedMotfilesCount(c, rec->maxUnfinishedMotFilesCount);
  Scrib_RecordingSession_Config_SetMaxUnfinishedKeyfilesCount(c, rec->maxUnfinishedKeyFilesCount);
  Scrib_RecordingSession_Config_SetEndless(c, rec->endless != 0);
  Scrib_RecordingSession_Config_SetDoSoundRecording(c, rec->doSoundRecording != 0);
  /* Not taken from the configuration: the defaults start unmuted whatever was set before. */
  Scrib_RecordingSession_Config_SetMuteSoundRecording(c, 0);
  /* A method without a command, or one whose command cannot run, must not record
   * uncompressed in silence: the proxy refuses to record (KSProxyXtConfig_CompressionRefusal). */
  free(gCompressionRefusal);
  gCompressionRefusal = KSXtConfig_WhyCompressionCannotStart(method);
  /* The command stays null for a null method, for "none" in any letter case and for a refused
     method; the branch below then disables compression in the defaults. In the refused case the
     stored reason is what tells the proxy not to record. */
  if (method && strcasecmp(method, "none") != 0 && !gCompressionRefusal)
    command = KSXtConfig_GetCompressCommandOfMethod(method, &err);
  KvError_Release(&err);
  if (command)
    Scrib_RecordingSession_Config_EnableCompression(c, method, command);
  else
    Scrib_RecordingSession_Config_DisableCompression(c);
  free(command);
  /* The usage limits are passed as whole ten-thousandths: a configured 0.5 becomes 5000. */
  if (rec->checkMaxFsUsage)
    Scrib_RecordingSession_Config_SetMaxFilesysUsage(c, (int)(rec->maxFsUsageAtStart * 10000.0f),
                                                     (int)(rec->maxFsUsageWhileRecording * 10000.0f),
                                                     rec->maxFsUsageCheckInterval);
  else
    Scrib_RecordingSession_Config_DisableMaxFilesysUsage(c);
  Scrib_RecordingSession_Config_SetMotionKeyRatio(c, rec->motionKeyRatio);
  if (rec->enableMaxMotfileTimespan)
    Scrib_RecordingSession_Config_SetMaxMotfileTimespan(c,
                                                        KvTimeDiffMsecs(rec->maxMotfileTimespanMsec));
  else
    Scrib_RecordingSession_Config_DisableMaxMotfileTimespan(c);
  ScribCtrl_SetTempRawMotfiles(rec->enableTempRawMotfiles, rec->tempRawMotfileLifetime_Msecs,
                               rec->tempRawMotfileFlushInterval_Msecs);
  Scrib_Storage_Configure(st->enabled, st->rec_directly_to_store0, st->record_tmp,
                          (const char* const*)st->stores, st->storeCount, st->locale, st->timezone,
                          st->org);
}

int KSProxyXtConfig_SoundApi(void) { return KrelXtConfig.rec.soundApi; }

/* Works as read, change and write back: it takes the sound configuration of the session defaults,
   or a new one when they have none, overwrites the configured fields and stores it again. Fields
   not set here keep their earlier values. */
void KSProxyXtConfig_ApplySoundDefaults(void) {
  const KSXtConfig_Rec* rec = &KrelXtConfig.rec;
  Scrib_RecordingSession_Config* defaults = &Scrib_RecordingSession_DefaultConfig_data;
  KvError err = NULL;
  KSSoundRec_Config_struct* s = Scrib_RecordingSession_Config_GetSoundRecordingConfig(defaults);
  if (!s) s = KSSoundRec_CreateConfigEmptyDirname(&err);
  /* Without a configuration object there is nothing to fill in, and the session defaults stay as
     they were. */
  if (!s) {
    KvError_Release(&err);
    return;
  }
  KSSoundRec_Config_SetSamplingRate(s, rec->soundSamplingRate);
  KSSoundRec_Config_SetChannels(s, rec->soundChannels);
  KSSoundRec_Config_SetBitsPerSample(s, rec->soundBitsPerSample);
  /* Kilobits to bits, with 0.5 added so that the cast rounds to the nearest integer instead of
     cutting off: 22.05 gives 22050 even if the product falls just below it. */
  KSSoundRec_Config_SetOutputBitrate(s, (int)(rec->soundOutputBitrateKbits * 1000.0 + 0.5));
  KSSoundRec_Config_SetRecLevelUpdateRate(s, (int)(rec->soundRecLevelUpdateRate * 1000.0 + 0.5));
  KSSoundRec_Config_SetDeviceName(s, rec->soundDeviceName, &err);
  KSSoundRec_Config_SetSoundApi(s, rec->soundApi, &err);
  KSSoundRec_Config_SetCompressionMethodByName(s, rec->soundCompressionMethod);
  KSSoundRec_Config_SetCompressionProgram(s, rec->soundCompressionProgram, &err);
  KSSoundRec_Config_SetFadeOutTimeBeforePause(s, KvTimeDiffMsecsDouble(rec->fadeOutTimeBeforePause_Msecs));
  KSSoundRec_Config_SetFadeInTimeAfterResume(s, KvTimeDiffMsecsDouble(rec->fadeInTimeAfterResume_Msecs));
  KSSoundRec_Config_SetSplitSoundFiles(s, rec->splitSoundFiles);
  KSSoundRec_Config_SetTimeBetweenSplits_ControlFile(
      s, KvTimeDiffSecsDouble(rec->splitSoundFiles_TimeBetweenSplits_ControlFile_Secs));
  KSSoundRec_Config_SetTimeBetweenSplits_DataFile(
      s, KvTimeDiffSecsDouble(rec->splitSoundFiles_TimeBetweenSplits_DataFile_Secs));
  /* Has to follow all the setters and precede the delete: s is released on both paths, whether it
     was fetched or newly created. */
  Scrib_RecordingSession_Config_SetSoundRecordingConfig(defaults, s);
  KSSoundRec_DeleteConfig(s);
  /* A value a setter could not store keeps its default; nothing to report. */
  KvError_Release(&err);
}

void KSProxyXtConfig_ApplyPopupSettings(void) {
  const KSXtConfig_ErrorPopup* p = &KrelXtConfig.error_popup;
  KvError err = NULL;
  int i;
  KSErrorPopup_SetInitialPosition(p->screenNumOfNative, p->relX, p->relY, &err);
  KSErrorPopup_SetWindowSize((unsigned)p->width, (unsigned)p->height);
  KSErrorPopup_SetWindowBorderWidth((unsigned)p->border_width, &err);
  KSErrorPopup_SetWindowColors(&p->borderColor, &p->backgroundColor, &p->textColor);
  /* The array counts from 0 but the state types from 1, so entry 0 sets the behavior of state type
     1. A zero entry is skipped and leaves that state's behavior unchanged. */
  for (i = 0; i < KSXtConfig_PopupSituationCount; i++)
    if (KrelXtConfig.errorPopupBehaviors[i])
      KSErrorPopup_SetBehaviorForStateType(i + 1, KrelXtConfig.errorPopupBehaviors[i], &err);
  /* Button modes count from 0, so the index is passed without the shift used above; zero entries
     are skipped here as well. */
  for (i = 0; i < KSXtConfig_ButtonModeCount; i++)
    if (KrelXtConfig.errorPopupButtonAppearances[i])
      KSErrorPopup_SetButtonAppearanceForMode(i, KrelXtConfig.errorPopupButtonAppearances[i], &err);
  KSErrorPopup_SetButtonSize((unsigned)p->button_width, (unsigned)p->button_height);
  KSErrorPopup_SetButtonBorderWidth((unsigned)p->button_border_width, &err);
  KSErrorPopup_SetButtonPos((unsigned)p->button_distanceToWindowBottom, &err);
  KSErrorPopup_SetButtonText(p->button_text, &err);
  KSErrorPopup_SetButtonTextFont(p->button_text_font, &err);
  /* The setters share one error variable that is not examined in between, so one failing setting
     does not keep the later ones from being applied. */
  KvError_Release(&err);
}
