/* The server half of the control extension ScribCtrl inside krel-proxy: its set-up,
 * and the senders through which the recording control, the GUI manager, key
 * recording and key interception tell control clients what happens.
 *
 * Plain types only, so that the proxy's Xlib-side files (the UI-function set that
 * registers the extension) and the recording control include it as well as the
 * server-side files. Everything here runs on the server's dispatch thread.
 */
#ifndef KREL_REC_CONTROL_SCRIBCTRLEXT_H
#define KREL_REC_CONTROL_SCRIBCTRLEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the extension with the server (its requests, four events and per-client
 * records). Called once while the server initialises its extensions. Returns 0, and
 * leaves the server without the extension, when its resource type or the extension
 * cannot be created; else 1. */
int ScribCtrl_ExtensionInit(void);

/* ---- senders: each event goes to every client that selected its mask bit ---- */

/* Notify events of recording sessions (the session's id first). reason as
 * XScribCtrl_Reason; recording_session is the id that is recording when the reason is
 * AlreadyRecording. */
void ScribCtrlExtSvr_NotifyRecordingStarted(uint32_t session);
void ScribCtrlExtSvr_NotifyRecordingNotStarted(uint32_t session, int32_t reason,
                                               uint32_t recording_session);
void ScribCtrlExtSvr_NotifySwitchedDir(uint32_t session);
void ScribCtrlExtSvr_NotifyNotSwitchedDir(uint32_t session, int32_t reason, int still_recording);
void ScribCtrlExtSvr_NotifyRecordingFinished(uint32_t session, int32_t reason);
/* Reason -2 sends nothing. */
void ScribCtrlExtSvr_NotifyRecordingNotFinished(uint32_t session, int32_t reason);
void ScribCtrlExtSvr_NotifyRecordingSessionDeleted(uint32_t session);
void ScribCtrlExtSvr_SendRecLevelEvent(uint32_t session, uint32_t v1, uint32_t v2, uint64_t v3,
                                       uint32_t v4);

/* Notify events of GUI handles (the handle's id first). */
void ScribCtrlExtSvr_NotifyGUIStarted(uint32_t handle);
void ScribCtrlExtSvr_NotifyGUINotStarted(uint32_t handle, int32_t reason);
void ScribCtrlExtSvr_NotifyGUIExited(uint32_t handle, int32_t reason);
void ScribCtrlExtSvr_NotifyGUIRestarting(uint32_t handle, int32_t reason);
void ScribCtrlExtSvr_NotifyGUIRestarted(uint32_t handle);
void ScribCtrlExtSvr_NotifyGUINotRestarted(uint32_t handle, int32_t reason);
void ScribCtrlExtSvr_NotifyGUIVisible(uint32_t handle, uint32_t p1, uint32_t p2, uint32_t p3);
void ScribCtrlExtSvr_NotifyGUIHidden(uint32_t handle);
void ScribCtrlExtSvr_NotifyGUIControlsRecordingSession(uint32_t handle, uint32_t session);
void ScribCtrlExtSvr_NotifyGUILeavesRecordingSession(uint32_t handle, uint32_t session);
void ScribCtrlExtSvr_NotifyGUIHandleDeleted(uint32_t handle);

/* Every control connection that named this GUI handle (IAmThisGUI) forgets it. */
void ScribCtrlExtSvr_ForgetGUIHandle(void* handle);

/* Key recording: the current or the default mode changed. */
void ScribCtrlExtSvr_NotifyKeyRecModeChanged(int old_mode, int new_mode);
void ScribCtrlExtSvr_NotifyDefaultKeyRecModeChanged(int old_mode, int new_mode);

/* Key interception: a key matched an interception. */
void ScribCtrlExtSvr_InterceptedEvent_KeyPress(uint32_t interception, int x, int y,
                                               uint32_t screen, unsigned state, unsigned keycode);
void ScribCtrlExtSvr_InterceptedEvent_KeyRelease(uint32_t interception, int x, int y,
                                                 uint32_t screen, unsigned state,
                                                 unsigned keycode);

/* Requests to a sound recorder that listens on the control protocol (mask bit 4);
 * each is flushed at once. The proxy's own recorder talks through its pipe instead. */
void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToFinish(void);
void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToPause(uint32_t session, uint32_t sec,
                                                                uint32_t usec);
void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToResumeAfterPause(uint32_t session,
                                                                           uint32_t sec,
                                                                           uint32_t usec);
/* The directory travels in a first event with its first 10 bytes and continuations of
 * 16 bytes, all with one serial. */
void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToSwitchDir(uint32_t session, uint32_t sec,
                                                                    uint32_t usec,
                                                                    const char* dirname);

#ifdef __cplusplus
}
#endif

#endif
