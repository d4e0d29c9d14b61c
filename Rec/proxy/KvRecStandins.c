/* Stand-ins for subsystems that are not built yet: each is the smallest
 * behaviour that lets the proxy run without recording (no file is ever open,
 * shutdown waits for nothing). Their
 * declarations are in the headers their owners will keep, so landing an owner
 * deletes lines here and changes no include anywhere else.
 *
 * Every stand-in of the tree is marked by one comment line naming its owner,
 * which git grep -n "Stand-in[ ]until" lists:
 *   here     the recording control (Rec/control: ScribCtrl.h,
 *            ScribRecordingSession.h, ScribAutoStart.h) and the
 *            filling of its user-interface table (KvRecUI.h) with the proxy's
 *            own procedures (ProxyUI.c);
 *   here     the extension pass-through (Rec/passthrough: KSClient.h,
 *            KSLeanProxy.h);
 *   here     the proxy's GLX extension;
 *   Rec/control/ScribCtrlExt.c, ScribCtrlExtColors.c, ScribCtrlExtGUI.c,
 *            KSProxyGuiCore.c  the control
 *            extension's requests and notifications that wait for the
 *            sessions, file list and base windows;
 *   base/KrelXtConfig.cpp  the build's identity (version, dates, host). */
#include <dix-config.h>

#include <stddef.h>

#include "extinit.h"

#include "Rec/control/KvRecUI.h"
#include "Rec/control/ScribAutoStart.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribRecordingSession.h"
#include "Rec/passthrough/KSClient.h"
#include "Rec/passthrough/KSLeanProxy.h"
#include "Rec/proxy/ProxyUI.h"

/* Stand-in until Rec/control's user-interface table (KvRecUI.h). */
KvRecUIFunctions KvRecUI;
void KvRecUI_InitUIFunctions(KvError* err) {
  (void)err;
  KSProxyUI_FillUIFunctions(&KvRecUI);
}

/* Stand-in until Rec/control's recording file set (ScribCtrl.h). */
struct KvL3OutFile_struct* ScribCtrl_File = NULL;
void ScribCtrl_Finish(void* next_file, KvError* err) { (void)next_file, (void)err; }

/* Stand-in until Rec/control's recording sessions (ScribRecordingSession.h).
 * Without sessions there is nothing to finish: the asynchronous shutdown step
 * completes at once. */
void Scrib_RecordingSession_Init(int reserved_id, KvError* err) { (void)reserved_id, (void)err; }
void Scrib_RecordingSession_AsyncPreAbort(void (*callback)(void*), void* data) { callback(data); }
void Scrib_RecordingSession_Indicate_XServerIsShuttingDown(void) {}

/* Stand-in until Rec/control's auto-start session (ScribAutoStart.h). */
int Scrib_DoAutoStartRecording(const char* dirname) {
  (void)dirname;
  return 0;
}
void Scrib_AutoStartRecording_AsyncPreAbort(void (*completion)(void*), void* data) {
  completion(data);
}
void Scrib_AutoStartRecording_IndicateShutdown(void) {}

/* Stand-in until Rec/passthrough's per-client connections (KSClient.h): the
 * reply writers stay null, so every caller writes its replies itself. */
KSWriteReplyToClientProc gWriteReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteSwappedReplyToClientProc = NULL;
KSWriteReplyToClientProc gWriteRawReplyToClientProc = NULL;
int KSClient_Init(void) { return 1; }
void KSClientRec_WriteToClientHookProc(void* client, int length, const void* bytes) {
  (void)client, (void)length, (void)bytes;
}

/* Stand-in until Rec/passthrough's lean pass-through (KSLeanProxy.h). */
void* KSLeanProxy_Init(void) { return NULL; }

/* Stand-in until the proxy's GLX extension: the server's extension table
 * names the entry (extinit.h), which does nothing yet. */
#ifdef GLXEXT
void GlxExtensionInit(void) {}
#endif
