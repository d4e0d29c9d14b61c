/* The four events of ScribCtrl: delivery to the clients that selected them, the
 * senders that the recording control, GUI manager, key recording and key interception
 * call, and the swap procedures for clients of the other byte order. */
#include <dix-config.h>

#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix.h"
#include "dixstruct.h"
#include "os.h"

#include "Rec/control/ScribCtrlExtInt.h"
#include "Rec/control/client/ScribCtrlWire.h"

/* Serial of the switch-directory requests; their continuations carry it too. */
static uint32_t gSwitchDirSerial = 0;

/* The server's own client has no connection to write to. A client that is closing down can still
   have its record in the list while its resources are being freed, so an event raised by that
   cleanup must pass it by. */
static int Reachable(ClientPtr client) { return client && client != serverClient && !client->clientGone; }

/* Works on a copy because the type and sequence number are filled in per send, which lets a caller
   hand the same event to many clients. The kind is an offset from the extension's first event
   code, known only once the server has assigned it. */
void ScribCtrl_SendEventToClient(ClientPtr client, unsigned kind, const ScribCtrl_Event* event) {
  ScribCtrl_Event ev = *event;
  ev.type = (uint8_t)(ScribCtrl_FirstEvent + kind);
  /* The protocol carries the low 16 bits of the client's request count: 0x12345 goes out as
     0x2345. */
  ev.sequenceNumber = (uint16_t)client->sequence;
  /* The event is passed in the server's byte order. For a swapped client WriteEventsToClient picks
     the swap procedure by event type, so the type must be set before this call. */
  WriteEventsToClient(client, 1, (xEvent*)&ev);
}

/* An event about a session goes only to the clients that may reach it: the recordings
 * of one user are none of another's business. */
static void Deliver(unsigned kind, unsigned mask_bit, const ScribCtrl_Event* event,
                    const Scrib_RecordingSession* about) {
  ScribCtrl_ClientRecord* r;
  /* The mask is tested before the session, so access is worked out only for clients that asked for
     this kind. The walk reads r->next after the send, so nothing a send leads to may free the
     current record. */
  for (r = ScribCtrl_Clients; r; r = r->next)
    if (Reachable(r->client) && (r->event_mask & mask_bit) &&
        (!about || ScribCtrl_MayReachSession(r->client, about)))
      ScribCtrl_SendEventToClient(r->client, kind, event);
}

/* Passes no session, so the mask alone decides who gets the event. */
void ScribCtrl_DeliverEvent(unsigned kind, unsigned mask_bit, const ScribCtrl_Event* event) {
  Deliver(kind, mask_bit, event, NULL);
}

/* The session an event names; null (the event goes to all) for an id of none. */
static const Scrib_RecordingSession* About(uint32_t session) {
  int found = 0;
  return Scrib_RecordingSession_GetRecordingSessionForId(session, &found);
}

/* A notify event of up to four 32-bit fields from offset 4, for every client or only
 * for those that may reach the session it is about. */
static void NotifyAbout(const Scrib_RecordingSession* about, unsigned subtype, int count, uint32_t a,
                        uint32_t b, uint32_t c, uint32_t d) {
  ScribCtrl_Event ev;
  /* The array bounds count at 4. Field i lands at offset 4 + 4 * i, so a count of 3 fills offsets
     4, 8 and 12, and the rest of the event stays zero from the memset. */
  uint32_t v[4] = {a, b, c, d};
  int i;
  memset(&ev, 0, sizeof ev);
  ev.subtype = (uint8_t)subtype;
  for (i = 0; i < count; i++) ScribCtrl_Put32(&ev, 4 + 4 * i, v[i]);
  Deliver(ScribCtrl_NotifyEvent, ScribCtrl_NotifyMask, &ev, about);
}

/* For events that are not tied to a session's owner: with a null session every reachable client
   that selected notify events gets them. */
static void Notify(unsigned subtype, int count, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  NotifyAbout(NULL, subtype, count, a, b, c, d);
}

/* A notify event about a session, its id in the first field. */
static void NotifySession(unsigned subtype, int count, uint32_t session, uint32_t b, uint32_t c) {
  /* The session is looked up when the event is sent. A sender must therefore run while the id can
     still be found, since a lookup that gives null lifts the restriction to the clients that may
     reach the session. */
  NotifyAbout(About(session), subtype, count, session, b, c, 0);
}

void ScribCtrlExtSvr_NotifyRecordingStarted(uint32_t session) {
  NotifySession(ScribCtrl_RecordingStarted, 1, session, 0, 0);
}
void ScribCtrlExtSvr_NotifyRecordingNotStarted(uint32_t session, int32_t reason,
                                               uint32_t recording_session) {
  /* The third field holds a session id for reason 1 and zero for every other reason, so a client
     must look at the reason before it uses the field. A negative reason travels as its two's
     complement, -1 as 0xffffffff. */
  NotifySession(ScribCtrl_RecordingNotStarted, 3, session, (uint32_t)reason,
                reason == 1 /* AlreadyRecording */ ? recording_session : 0);
}
void ScribCtrlExtSvr_NotifySwitchedDir(uint32_t session) {
  NotifySession(ScribCtrl_SwitchedDir, 1, session, 0, 0);
}
void ScribCtrlExtSvr_NotifyNotSwitchedDir(uint32_t session, int32_t reason, int still_recording) {
  /* Any nonzero still_recording is sent as exactly 1. */
  NotifySession(ScribCtrl_NotSwitchedDir, 3, session, (uint32_t)reason, still_recording ? 1 : 0);
}
void ScribCtrlExtSvr_NotifyRecordingFinished(uint32_t session, int32_t reason) {
  NotifySession(ScribCtrl_RecordingFinished, 2, session, (uint32_t)reason, 0);
}
void ScribCtrlExtSvr_NotifyRecordingNotFinished(uint32_t session, int32_t reason) {
  /* -2 is the recording control's "nothing to report" */
  if (reason == -2) return;
  NotifySession(ScribCtrl_RecordingNotFinished, 2, session, (uint32_t)reason, 0);
}
void ScribCtrlExtSvr_NotifyRecordingSessionDeleted(uint32_t session) {
  NotifySession(ScribCtrl_RecordingSessionDeleted, 2, session, 0, 0);
}

/* The subtype sets this event apart from the recorder requests, which share its event kind. The
   64-bit v3 takes offsets 16 to 23, so v4 follows at 24 and the last four bytes stay zero. Nothing
   is flushed here: the event leaves with the server's next regular flush. */
void ScribCtrlExtSvr_SendRecLevelEvent(uint32_t session, uint32_t v1, uint32_t v2, uint64_t v3,
                                       uint32_t v4) {
  ScribCtrl_Event ev;
  memset(&ev, 0, sizeof ev);
  ev.subtype = ScribCtrl_RecLevel;
  ScribCtrl_Put32(&ev, 4, session);
  ScribCtrl_Put32(&ev, 8, v1);
  ScribCtrl_Put32(&ev, 12, v2);
  ScribCtrl_Put64(&ev, 16, v3);
  ScribCtrl_Put32(&ev, 24, v4);
  Deliver(ScribCtrl_SoundChannelEvent, ScribCtrl_SoundChannelMask, &ev, About(session));
}

void ScribCtrlExtSvr_NotifyGUIStarted(uint32_t handle) { Notify(ScribCtrl_GUIStarted, 1, handle, 0, 0, 0); }
void ScribCtrlExtSvr_NotifyGUINotStarted(uint32_t handle, int32_t reason) {
  Notify(ScribCtrl_GUINotStarted, 2, handle, (uint32_t)reason, 0, 0);
}
void ScribCtrlExtSvr_NotifyGUIExited(uint32_t handle, int32_t reason) {
  Notify(ScribCtrl_GUIExited, 2, handle, (uint32_t)reason, 0, 0);
}
void ScribCtrlExtSvr_NotifyGUIRestarting(uint32_t handle, int32_t reason) {
  Notify(ScribCtrl_GUIRestarting, 2, handle, (uint32_t)reason, 0, 0);
}
void ScribCtrlExtSvr_NotifyGUIRestarted(uint32_t handle) {
  Notify(ScribCtrl_GUIRestarted, 1, handle, 0, 0, 0);
}
void ScribCtrlExtSvr_NotifyGUINotRestarted(uint32_t handle, int32_t reason) {
  Notify(ScribCtrl_GUINotRestarted, 2, handle, (uint32_t)reason, 0, 0);
}
void ScribCtrlExtSvr_NotifyGUIVisible(uint32_t handle, uint32_t p1, uint32_t p2, uint32_t p3) {
  Notify(ScribCtrl_GUIVisibleNotify, 4, handle, p1, p2, p3);
}
void ScribCtrlExtSvr_NotifyGUIHidden(uint32_t handle) { Notify(ScribCtrl_GUIHidden, 1, handle, 0, 0, 0); }
void ScribCtrlExtSvr_NotifyGUIControlsRecordingSession(uint32_t handle, uint32_t session) {
  Notify(ScribCtrl_GUIControlsRecordingSession, 2, handle, session, 0, 0);
}
void ScribCtrlExtSvr_NotifyGUILeavesRecordingSession(uint32_t handle, uint32_t session) {
  Notify(ScribCtrl_GUILeavesRecordingSession, 2, handle, session, 0, 0);
}
void ScribCtrlExtSvr_NotifyGUIHandleDeleted(uint32_t handle) {
  Notify(ScribCtrl_GUIHandleDeleted, 1, handle, 0, 0, 0);
}

/* The data array begins at event offset 4, hence the indices written as offset minus 4. The modes
   sit at offsets 8 and 9 as single bytes, which read the same in either byte order; only the low 8
   bits of each are sent. */
static void NotifyModes(unsigned subtype, int old_mode, int new_mode) {
  ScribCtrl_Event ev;
  memset(&ev, 0, sizeof ev);
  ev.subtype = (uint8_t)subtype;
  ev.data[8 - 4] = (uint8_t)old_mode;
  ev.data[9 - 4] = (uint8_t)new_mode;
  ScribCtrl_DeliverEvent(ScribCtrl_NotifyEvent, ScribCtrl_NotifyMask, &ev);
}
void ScribCtrlExtSvr_NotifyKeyRecModeChanged(int old_mode, int new_mode) {
  NotifyModes(ScribCtrl_KeyRecModeChanged, old_mode, new_mode);
}
void ScribCtrlExtSvr_NotifyDefaultKeyRecModeChanged(int old_mode, int new_mode) {
  NotifyModes(ScribCtrl_DefaultKeyRecModeChanged, old_mode, new_mode);
}

/* The wire order differs from the parameter order: state and keycode come at 12 and 14, before the
   screen at 16. Coordinates are cut to 16 bits, so -5 is sent as 0xfffb and a client gets it back
   by reading a signed 16-bit value. The interception id at offset 4 tells a receiver which
   interception the key belongs to. */
static void InterceptedKey(unsigned subtype, uint32_t interception, int x, int y, uint32_t screen,
                           unsigned state, unsigned keycode) {
  ScribCtrl_Event ev;
  memset(&ev, 0, sizeof ev);
  ev.subtype = (uint8_t)subtype;
  ScribCtrl_Put32(&ev, 4, interception);
  ScribCtrl_Put16(&ev, 8, (uint16_t)x);
  ScribCtrl_Put16(&ev, 10, (uint16_t)y);
  ScribCtrl_Put16(&ev, 12, (uint16_t)state);
  ev.data[14 - 4] = (uint8_t)keycode;
  ScribCtrl_Put32(&ev, 16, screen);
  ScribCtrl_DeliverEvent(ScribCtrl_InterceptedKeyEvent, ScribCtrl_InterceptedKeyMask, &ev);
}
void ScribCtrlExtSvr_InterceptedEvent_KeyPress(uint32_t interception, int x, int y,
                                               uint32_t screen, unsigned state, unsigned keycode) {
  InterceptedKey(ScribCtrl_InterceptedKeyPress, interception, x, y, screen, state, keycode);
}
void ScribCtrlExtSvr_InterceptedEvent_KeyRelease(uint32_t interception, int x, int y,
                                                 uint32_t screen, unsigned state,
                                                 unsigned keycode) {
  InterceptedKey(ScribCtrl_InterceptedKeyRelease, interception, x, y, screen, state, keycode);
}

/* Sound-recorder requests: the recorder must see them at once. */
static void SoundChannel(unsigned subtype, int count, uint32_t a, uint32_t b, uint32_t c) {
  ScribCtrl_Event ev;
  /* Holds three fields, so count must not exceed 3. With a count of 0 the event carries its
     subtype and zeros. */
  uint32_t v[3] = {a, b, c};
  int i;
  memset(&ev, 0, sizeof ev);
  ev.subtype = (uint8_t)subtype;
  for (i = 0; i < count; i++) ScribCtrl_Put32(&ev, 4 + 4 * i, v[i]);
  ScribCtrl_DeliverEvent(ScribCtrl_SoundChannelEvent, ScribCtrl_SoundChannelMask, &ev);
}
void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToFinish(void) {
  SoundChannel(ScribCtrl_RequestToFinish, 0, 0, 0, 0);
  /* Delivery only puts the event in each client's output buffer; without this flush it would wait
     there until the server next flushes on its own. */
  FlushAllOutput();
}
void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToPause(uint32_t session, uint32_t sec,
                                                                uint32_t usec) {
  SoundChannel(ScribCtrl_RequestToPause, 3, session, sec, usec);
  FlushAllOutput();
}
void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToResumeAfterPause(uint32_t session,
                                                                           uint32_t sec,
                                                                           uint32_t usec) {
  SoundChannel(ScribCtrl_RequestToResumeAfterPause, 3, session, sec, usec);
  FlushAllOutput();
}

/* Callback for ScribCtrlWire_MakeSwitchDirEvents, which hands over the events it builds from one
   request. It needs no context, so data is passed as NULL. */
static void DeliverSoundChannelEvent(const ScribCtrl_Event* event, void* data) {
  (void)data;
  ScribCtrl_DeliverEvent(ScribCtrl_SoundChannelEvent, ScribCtrl_SoundChannelMask, event);
}

void ScribCtrlExtSvr_KSSoundRec_SendToRecProcess_RequestToSwitchDir(uint32_t session, uint32_t sec,
                                                                    uint32_t usec,
                                                                    const char* dirname) {
  /* The serial is raised before use, so the first request carries 1, and it wraps to 0 after
     0xffffffff. It is raised once per call, so all events made from one directory name share it. */
  ScribCtrlWire_MakeSwitchDirEvents(session, sec, usec, ++gSwitchDirSerial, dirname,
                                    DeliverSoundChannelEvent, NULL);
  /* One flush after the last event, so the pieces of the name are pushed out together. */
  FlushAllOutput();
}

/* The server's swap vector calls a procedure with just the two event pointers, so each event kind
   needs its own wrapper below to supply the kind. The swapped copy goes to `to`; `from` is only
   read. */
static void SwapEvent(unsigned kind, xEvent* from, xEvent* to) {
  ScribCtrlWire_SwapEvent(kind, (const ScribCtrl_Event*)from, (ScribCtrl_Event*)to);
}
void ScribCtrl_SwapNotifyEvent(xEvent* from, xEvent* to) { SwapEvent(ScribCtrl_NotifyEvent, from, to); }
void ScribCtrl_SwapUserColorEvent(xEvent* from, xEvent* to) {
  SwapEvent(ScribCtrl_UserColorEvent, from, to);
}
void ScribCtrl_SwapSoundChannelEvent(xEvent* from, xEvent* to) {
  SwapEvent(ScribCtrl_SoundChannelEvent, from, to);
}
void ScribCtrl_SwapInterceptedKeyEvent(xEvent* from, xEvent* to) {
  SwapEvent(ScribCtrl_InterceptedKeyEvent, from, to);
}
