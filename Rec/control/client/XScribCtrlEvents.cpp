// The four ScribCtrl events between wire bytes and client event records.
#include "Rec/control/client/XScribCtrlEvents.h"

#include <cstring>

#include "Rec/control/client/XScribCtrl.h"

namespace {

uint32_t L(const ScribCtrl_Event* w, unsigned offset) { return ScribCtrl_Get32(w, offset); }
uint16_t S(const ScribCtrl_Event* w, unsigned offset) { return ScribCtrl_Get16(w, offset); }
uint8_t B(const ScribCtrl_Event* w, unsigned offset) {
  return reinterpret_cast<const uint8_t*>(w)[offset];
}
void PutL(ScribCtrl_Event* w, unsigned offset, uint32_t v) { ScribCtrl_Put32(w, offset, v); }
void PutS(ScribCtrl_Event* w, unsigned offset, uint16_t v) { ScribCtrl_Put16(w, offset, v); }
void PutB(ScribCtrl_Event* w, unsigned offset, uint8_t v) {
  reinterpret_cast<uint8_t*>(w)[offset] = v;
}

// Notify subtypes whose second word is a reason.
bool HasReason(int subtype) {
  switch (subtype) {
    case ScribCtrl_RecordingFinished:
    case ScribCtrl_RecordingNotFinished:
    case ScribCtrl_RecordingSessionDeleted:
    case ScribCtrl_GUINotStarted:
    case ScribCtrl_GUIExited:
    case ScribCtrl_GUIRestarting:
    case ScribCtrl_GUINotRestarted:
      return true;
    default:
      return false;
  }
}

Bool DecodeNotify(const ScribCtrl_Event* w, XScribCtrl_NotifyEvent* e) {
  int st = w->subtype;
  if (st == 2 || st > SCRIBCTRL_LAST_NOTIFY_SUBTYPE) return False;
  e->id = L(w, 4);
  if (HasReason(st)) e->reason = static_cast<int32_t>(L(w, 8));
  switch (st) {
    case ScribCtrl_RecordingNotStarted:
      e->reason = static_cast<int32_t>(L(w, 8));
      e->other_session = L(w, 12);
      break;
    case ScribCtrl_GUIControlsRecordingSession:
    case ScribCtrl_GUILeavesRecordingSession:
      e->session = static_cast<int32_t>(L(w, 8));
      break;
    case ScribCtrl_GUIVisibleNotify:
      for (int i = 0; i < 3; i++) e->placement[i] = static_cast<int32_t>(L(w, 8 + 4 * i));
      break;
    case ScribCtrl_GUICommand:
      e->command = S(w, 8);
      if (e->command < ScribCtrl_GUICommand_Hide || e->command > ScribCtrl_GUICommand_Quit)
        return False;
      if (e->command == ScribCtrl_GUICommand_Show)
        for (int i = 0; i < 3; i++) e->placement[i] = static_cast<int32_t>(L(w, 12 + 4 * i));
      break;
    case ScribCtrl_NotSwitchedDir:
      e->reason = static_cast<int32_t>(L(w, 8));
      e->still_recording = static_cast<int32_t>(L(w, 12));
      break;
    case ScribCtrl_KeyRecModeChanged:
    case ScribCtrl_DefaultKeyRecModeChanged:
      e->id = B(w, 8);
      e->new_mode = B(w, 9);
      break;
    default:
      break;
  }
  return True;
}

Bool EncodeNotify(const XScribCtrl_NotifyEvent* e, ScribCtrl_Event* w) {
  int st = e->subtype;
  if (st == 2 || st < 0 || st > SCRIBCTRL_LAST_NOTIFY_SUBTYPE) return False;
  PutL(w, 4, e->id);
  if (HasReason(st)) PutL(w, 8, static_cast<uint32_t>(e->reason));
  switch (st) {
    case ScribCtrl_RecordingNotStarted:
      PutL(w, 8, static_cast<uint32_t>(e->reason));
      PutL(w, 12, static_cast<uint32_t>(e->other_session));
      break;
    case ScribCtrl_GUIControlsRecordingSession:
    case ScribCtrl_GUILeavesRecordingSession:
      PutL(w, 8, static_cast<uint32_t>(e->session));
      break;
    case ScribCtrl_GUIVisibleNotify:
      for (int i = 0; i < 3; i++) PutL(w, 8 + 4 * i, static_cast<uint32_t>(e->placement[i]));
      break;
    case ScribCtrl_GUICommand:
      PutS(w, 8, static_cast<uint16_t>(e->command));
      if (e->command == ScribCtrl_GUICommand_Show)
        for (int i = 0; i < 3; i++) PutL(w, 12 + 4 * i, static_cast<uint32_t>(e->placement[i]));
      break;
    case ScribCtrl_NotSwitchedDir:
      PutL(w, 8, static_cast<uint32_t>(e->reason));
      PutL(w, 12, static_cast<uint32_t>(e->still_recording));
      break;
    case ScribCtrl_KeyRecModeChanged:
    case ScribCtrl_DefaultKeyRecModeChanged:
      PutL(w, 4, 0);
      PutB(w, 8, static_cast<uint8_t>(e->id));
      PutB(w, 9, static_cast<uint8_t>(e->new_mode));
      break;
    default:
      break;
  }
  return True;
}

Bool DecodeUserColor(const ScribCtrl_Event* w, XScribCtrl_UserColorEvent* e) {
  if (w->subtype > ScribCtrl_UserColorDeleted) return False;
  e->id = static_cast<int32_t>(L(w, 4));
  if (w->subtype == ScribCtrl_UserColorChanged) {
    e->pixel = L(w, 8);
    e->color.pixel = L(w, 12);
    e->color.red = S(w, 16);
    e->color.green = S(w, 18);
    e->color.blue = S(w, 20);
    e->color.flags = static_cast<char>(B(w, 22));
  }
  return True;
}

Bool EncodeUserColor(const XScribCtrl_UserColorEvent* e, ScribCtrl_Event* w) {
  if (e->subtype < 0 || e->subtype > ScribCtrl_UserColorDeleted) return False;
  PutL(w, 4, static_cast<uint32_t>(e->id));
  if (e->subtype == ScribCtrl_UserColorChanged) {
    PutL(w, 8, static_cast<uint32_t>(e->pixel));
    PutL(w, 12, static_cast<uint32_t>(e->color.pixel));
    PutS(w, 16, e->color.red);
    PutS(w, 18, e->color.green);
    PutS(w, 20, e->color.blue);
    PutB(w, 22, static_cast<uint8_t>(e->color.flags));
  }
  return True;
}

Bool DecodeSoundChannel(const ScribCtrl_Event* w, XScribCtrl_SoundChannelEvent* e) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(w);
  switch (w->subtype) {
    case ScribCtrl_RequestToFinish:
      break;
    case ScribCtrl_RecLevel:
      e->session = L(w, 4);
      e->level1 = L(w, 8);
      e->level2 = L(w, 12);
      e->level3 = ScribCtrl_Get64(w, 16);
      e->level4 = L(w, 24);
      break;
    case ScribCtrl_RequestToPause:
    case ScribCtrl_RequestToResumeAfterPause:
      e->session = L(w, 4);
      e->seconds = L(w, 8);
      e->microseconds = L(w, 12);
      break;
    case ScribCtrl_RequestToSwitchDir:
      e->session = L(w, 4);
      e->seconds = L(w, 8);
      e->microseconds = L(w, 12);
      e->switch_serial = static_cast<int32_t>(L(w, 16));
      e->total_length = S(w, 20);
      e->count = e->total_length < SCRIBCTRL_SWITCHDIR_FIRST_BYTES ? e->total_length
                                                                    : SCRIBCTRL_SWITCHDIR_FIRST_BYTES;
      std::memcpy(e->dir, bytes + 22, SCRIBCTRL_SWITCHDIR_FIRST_BYTES);
      break;
    case ScribCtrl_SwitchDirContinuation:
      e->session = L(w, 4);
      e->switch_serial = static_cast<int32_t>(L(w, 8));
      e->offset = S(w, 12);
      e->count = S(w, 14);
      std::memcpy(e->dir, bytes + 16, SCRIBCTRL_SWITCHDIR_PIECE_BYTES);
      break;
    default:
      return False;
  }
  return True;
}

Bool EncodeSoundChannel(const XScribCtrl_SoundChannelEvent* e, ScribCtrl_Event* w) {
  switch (e->subtype) {
    case ScribCtrl_RequestToFinish:
      return True;
    case ScribCtrl_RecLevel:
      PutL(w, 4, e->session);
      PutL(w, 8, static_cast<uint32_t>(e->level1));
      PutL(w, 12, static_cast<uint32_t>(e->level2));
      ScribCtrl_Put64(w, 16, e->level3);
      PutL(w, 24, static_cast<uint32_t>(e->level4));
      return True;
    default:
      return False;
  }
}

Bool DecodeInterceptedKey(const ScribCtrl_Event* w, XScribCtrl_InterceptedKeyEvent* e) {
  if (w->subtype > ScribCtrl_InterceptedKeyRelease) return False;
  e->interception = L(w, 4);
  e->x = static_cast<int16_t>(S(w, 8));
  e->y = static_cast<int16_t>(S(w, 10));
  e->state = S(w, 12);
  e->keycode = B(w, 14);
  e->screen = L(w, 16);
  return True;
}

Bool EncodeInterceptedKey(const XScribCtrl_InterceptedKeyEvent* e, ScribCtrl_Event* w) {
  if (e->subtype < 0 || e->subtype > ScribCtrl_InterceptedKeyRelease) return False;
  PutL(w, 4, static_cast<uint32_t>(e->interception));
  PutS(w, 8, static_cast<uint16_t>(e->x));
  PutS(w, 10, static_cast<uint16_t>(e->y));
  PutS(w, 12, static_cast<uint16_t>(e->state));
  PutB(w, 14, static_cast<uint8_t>(e->keycode));
  PutL(w, 16, e->screen);
  return True;
}

}  // namespace

Bool XScribCtrl_DecodeEvent(int kind, const ScribCtrl_Event* wire, XEvent* out) {
  XScribCtrl_AnyEvent* any = reinterpret_cast<XScribCtrl_AnyEvent*>(out);
  any->subtype = wire->subtype;
  switch (kind) {
    case ScribCtrl_NotifyEvent:
      return DecodeNotify(wire, reinterpret_cast<XScribCtrl_NotifyEvent*>(out));
    case ScribCtrl_UserColorEvent:
      return DecodeUserColor(wire, reinterpret_cast<XScribCtrl_UserColorEvent*>(out));
    case ScribCtrl_SoundChannelEvent:
      return DecodeSoundChannel(wire, reinterpret_cast<XScribCtrl_SoundChannelEvent*>(out));
    case ScribCtrl_InterceptedKeyEvent:
      return DecodeInterceptedKey(wire, reinterpret_cast<XScribCtrl_InterceptedKeyEvent*>(out));
    default:
      return False;
  }
}

Bool XScribCtrl_EncodeEvent(int kind, const XEvent* in, ScribCtrl_Event* wire) {
  const XScribCtrl_AnyEvent* any = reinterpret_cast<const XScribCtrl_AnyEvent*>(in);
  uint8_t type = wire->type;
  uint16_t seq = wire->sequenceNumber;
  std::memset(wire, 0, sizeof *wire);
  wire->type = type;
  wire->sequenceNumber = seq;
  wire->subtype = static_cast<uint8_t>(any->subtype);
  switch (kind) {
    case ScribCtrl_NotifyEvent:
      return EncodeNotify(reinterpret_cast<const XScribCtrl_NotifyEvent*>(in), wire);
    case ScribCtrl_UserColorEvent:
      return EncodeUserColor(reinterpret_cast<const XScribCtrl_UserColorEvent*>(in), wire);
    case ScribCtrl_SoundChannelEvent:
      return EncodeSoundChannel(reinterpret_cast<const XScribCtrl_SoundChannelEvent*>(in), wire);
    case ScribCtrl_InterceptedKeyEvent:
      return EncodeInterceptedKey(reinterpret_cast<const XScribCtrl_InterceptedKeyEvent*>(in),
                                  wire);
    default:
      return False;
  }
}
