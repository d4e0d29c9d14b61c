// The controller's states, entries, buttons, messages and error handling. The playback
// half is BrantControlPlayback.cpp.
#include "Play/MotifUI/BrantControl.h"

#include <X11/Xresource.h>
#include <Xm/Xm.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControlInternal.h"
#include "Play/MotifUI/BrantCustomAPI.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/BrantPlacement.h"
#include "Play/MotifUI/BrantRecordingSeam.h"
#include "Play/MotifUI/KvPlayTimewindow.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "Play/xobjects/KvPlayXID.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KrelXtConfig.h"

namespace kestrel {

// Runs the GUI as a state machine over one shared record, Bc. Buttons, dialogs, timers and notices
// from the proxy call handlers that test Bc.state; entry functions then set buttons, time displays
// and message, and store the new state. A recording goes from the Record button through a short
// timer to the proxy, whose notices move it on to Bc_RecordingFinished, where Bc.unsaved guards it
// until it is saved. Errors become message numbers and end in Bc_EnterErrorState, at once or from
// a work procedure. Bc_Gate refuses most actions until the session settings have been sent.
Bc_Variables Bc;

namespace {

// One row of the button table; -1 leaves the element unchanged, 'E', 'U', 'R' are
// computed (see Bc_ApplyButtonSet).
struct ButtonSet {
  Bc_State state;
  // The first twelve columns go to the dialog setters by position; xsel and xsnd are handled apart
  // from them in Bc_ApplyButtonSet.
  int rec, play, pause, load, save, stop, hide, exp, quit, spd, time, lvl, xsel, xsnd;
};
// Character codes cannot collide with the plain cell values 0 and 1. E yields 1 when a file is
// current and nothing is unsaved, U yields 1 when nothing is unsaved, and R yields 0 except during
// a reload, when the element is left alone.
constexpr int E = 'E', U = 'U', R = 'R', _ = -1;
// Bc_Init and Bc_EndOfPlaybackPopup have no row, so applying them changes nothing. The
// Bc_Recording row is all "unchanged": a running recording keeps the buttons that
// Bc_StartingRecording set.
const ButtonSet kButtonSets[] = {
    {Bc_Idle, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0},
    {Bc_Error, 0, 0, 0, 0, 0, 1, _, 0, 1, 0, 0, 0, 0, 0},
    {Bc_PermissionError, 0, 0, 0, 0, 0, 1, _, 0, 1, 0, 0, 0, 0, 0},
    {Bc_Closed, 0, 0, 0, 0, 0, 1, _, E, 1, 0, 0, 0, 0, 0},
    {Bc_ChooseFile, 0, 0, 0, 0, 0, 1, _, 0, 1, 0, 0, 0, 0, 0},
    {Bc_Loading, 1, 0, 0, 1, 1, 1, _, 1, 1, 0, 1, 0, 1, _},
    {Bc_FileSelected, 1, 1, 0, 1, 1, 1, _, 1, 1, 0, 1, 0, 1, _},
    {Bc_WaitingForExternalSound, 1, 0, 0, 1, 1, 1, _, 0, 1, 0, 1, 0, 1, _},
    {Bc_StartingPlayback, 0, 0, 0, 0, 0, 1, _, 1, 1, 0, 0, 0, 0, _},
    {Bc_Playing, 0, 0, 1, 0, 0, 1, _, 1, 1, 1, 1, 0, 0, _},
    {Bc_Paused, 0, 1, 0, 0, 0, 1, _, 1, 1, 1, 1, 0, 0, _},
    {Bc_JumpingWhilePlaying, 0, 0, 0, 0, 0, 1, _, 1, 1, 1, 1, 0, 0, _},
    {Bc_JumpingWhilePaused, 0, 0, 0, 0, 0, 1, _, 1, 1, 1, 1, 0, 0, _},
    {Bc_FinishingPlayback, 0, 0, 0, 0, 0, 0, _, 1, 1, 0, 0, 0, R, _},
    {Bc_StartingRecording, 0, 0, 0, 0, 0, 1, _, 0, 0, 0, 0, 1, 0, 0},
    {Bc_Recording, _, _, _, _, _, _, _, _, _, _, _, _, _, _},
    {Bc_FinishingRecording, _, _, 0, _, _, 0, _, 0, 0, _, _, _, _, _},
    {Bc_RecordingFinished, 0, 0, 0, 0, 1, U, _, E, 0, 0, 0, 0, 0, 0},
    {Bc_Saving, 0, 0, 0, 0, 0, 1, _, E, 0, 0, 0, 0, 0, 0},
};

// Set by Bc_FinishPlayback while it enters FinishingPlayback in order to reload.
bool gFinishingForReload = false;

// Zero while no follow-up is pending; Bc_ShowFollowUpPending reports exactly that, so the callback
// must clear it first.
XtIntervalId gShowFollowUpTimer = 0;

// Runs shortly after a dialog was shown. An error entered while no dialog was on view has
// errorUnseen set: the first show clears the flag and leaves the message readable, and the next
// show takes the GUI back to idle. An error the user has already seen is cleared on the first
// show.
void ShowFollowUp(XtPointer, XtIntervalId*) {
  gShowFollowUpTimer = 0;
  if (Bc.state == Bc_Error && Bc.errorUnseen) {
    Bc.errorUnseen = false;
    return;
  }
  if (Bc.state == Bc_Idle || Bc.state == Bc_Error) Bc_EnterIdleState();
}

void ErrorWorkProcEntry(int message) {
  Bc_EnterErrorState(message, false);
}

struct ScheduledError {
  int message;
};

// Owns the heap record it is given. Returning True makes Xt drop the work procedure, so the
// deleted record is not used a second time.
Boolean ScheduledErrorProc(XtPointer data) {
  auto* e = static_cast<ScheduledError*>(data);
  ErrorWorkProcEntry(e->message);
  delete e;
  return True;
}

// Both callers, the idle and the error entry, run this while the state is still Bc_Init. Success
// opens Bc_Gate by setting Bc.initialised; failure ends the process with status 1, since no action
// would pass the gate.
void SendSessionSettingsOrDie() {
  KvError err = nullptr;
  BrantRec_SendSessionSettings(&err);
  if (KvError_IsSet(&err)) {
    fprintf(stderr, "krel-gui: Error during init. Aborting\n");
    exit(1);
  }
  KvError_Release(&err);
  Bc.initialised = true;
  Bc_RegisterInitTimesyncCallback();
}

// True when a recording was running and has been asked to finish.
bool FinishActiveRecording() {
  if (KrelXtConfig.rec.enabled && tesselDisplay && recording_session &&
      XScribCtrl_Active(tesselDisplay, recording_session)) {
    XScribCtrl_FinishRecording(tesselDisplay, recording_session);
    // Without the flush the request could stay in Xlib's output buffer while the caller goes on to
    // wait for its effect.
    XFlush(tesselDisplay);
    return true;
  }
  return false;
}

// Waits up to `ms` for the proxy's Finished (or NotFinished) of this GUI's session:
// only then are the recording's files closed and whole. The GUI is ending, so the other
// events that arrive meanwhile are dropped.
bool WaitForRecordingEnd(int ms) {
  const int fd = ConnectionNumber(tesselDisplay);
  // Each round counts as 100 ms even if poll returns early because input came, so ms is a ceiling:
  // 30000 allows 300 rounds, which take less than 30 s when events keep arriving.
  for (int waited = 0; waited < ms; waited += 100) {
    // The queue is emptied before each poll, because Xlib may already have read events from the
    // socket, and poll would not report those.
    while (XPending(tesselDisplay)) {
      XEvent e;
      XNextEvent(tesselDisplay, &e);
      if (e.type != ScribCtrl_event_base) continue;
      auto* n = reinterpret_cast<XScribCtrl_NotifyEvent*>(&e);
      int subtype = reinterpret_cast<XScribCtrl_AnyEvent*>(&e)->subtype;
      if ((int)n->id == recording_session && (subtype == 3 || subtype == 4)) return true;
    }
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 100);
  }
  return false;
}

// What every end of the GUI does: the proxy learns that this GUI and its session go,
// the player stops, and what the nested start left running for the user ends.
void EndGuiSession() {
  if (tesselDisplay) {
    XScribCtrl_IndicateThisGUILeavesRecordingSession(tesselDisplay, guiHandle, recording_session);
    if (recording_session) XScribCtrl_DeleteRecordingSession(tesselDisplay, recording_session);
    XScribCtrl_IndicateThisGUIShuttingDown(tesselDisplay, guiHandle);
    // Waits until the server has processed the farewell requests, then discards the queued events,
    // which nobody will handle now.
    XSync(tesselDisplay, True);
  }
  KvError err = nullptr;
  KvPlayCtrl_Shutdown(&err);
  KvError_Release(&err);
  BrantRec_EndNestedSession();
}

void CloseFileDialogs() {
  BrantDialogs_CloseSaveDialog();
  BrantDialogs_CloseLoadDialog();
}

}  // namespace

Bc_State BrantControl_GetState() { return Bc.state; }
int BrantControl_LastMessage() { return Bc.lastMessage; }
bool Bc_InsideMode() { return KrelXtConfig.play.isDisplayedInsideTheBrantGUI; }
// Both are needed: the setting may allow playback while its display is null.
bool Bc_PlaybackEnabled() { return KrelXtConfig.play.enabled && playbackDisplay; }

// Looks the text up in the X resources of the dialog display: 3300 is searched as
// "krel.messages.3300.text". Without an entry the result is "message #3300" in a static buffer,
// which the next such fallback overwrites, so a caller that keeps the text must copy it.
const char* Bc_GetMessageText(int number) {
  static char buffer[64];
  char name[64], cls[64];
  snprintf(name, sizeof name, "krel.messages.%d.text", number);
  snprintf(cls, sizeof cls, "krel.Messages.%d.Text", number);
  char* type = nullptr;
  XrmValue value = {0, nullptr};
  if (dialogDisplay && XrmGetResource(XtDatabase(dialogDisplay), name, cls, &type, &value) &&
      value.addr)
    return value.addr;
  snprintf(buffer, sizeof buffer, "message #%d", number);
  return buffer;
}

// Appends the damage note in parentheses and remembers the number, so that
// BrantControl_RecordingDamaged can show the same message again when a note arrives later.
void Bc_ShowMessage(int number) {
  KvError err = nullptr;
  std::string text = Bc_GetMessageText(number);
  if (!Bc.damageNote.empty()) text += " (" + Bc.damageNote + ")";
  BrantDialogs_SetMessage(text.c_str(), &err);
  KvError_Release(&err);
  Bc.lastMessage = number;
}

void BrantControl_RecordingDamaged(const char* text) {
  fprintf(stderr, "krel-gui: the recording file %s; the replay shows what could be read\n", text);
  // The status line has room for the file and where its damage begins; standard error
  // has the whole finding.
  std::string first = text;
  // Cuts the text at the first "; ", so "a.rec is cut short; 3 blocks lost" leaves "a.rec is cut
  // short".
  const size_t more = first.find("; ");
  if (more != std::string::npos) first.erase(more);
  // A finding whose short form is already in the note is not added again; several different ones
  // are joined with "; ".
  if (Bc.damageNote.find(first) != std::string::npos) return;
  if (!Bc.damageNote.empty()) Bc.damageNote += "; ";
  Bc.damageNote += "the recording file " + first;
  // Zero means that no message has been shown yet; the note then waits for the first one.
  if (Bc.lastMessage) Bc_ShowMessage(Bc.lastMessage);
}

// Turns an error type and the action that met it into a message number. A null or empty error
// counts as type 0, which gives 3346, as do types above 97.
int BrantControl_KvError_to_Msgnum(const KvError* err, int action) {
  uint32_t code = err && *err ? (*err)->type : 0;
  if (code > 97) return 3346;
  // Chooses by action. The last argument serves the actions without a case of their own, such as
  // deleting the temporary recording or starting one. Type 4, for example, gives 3336 for a load
  // but 3333 for saving a temporary recording.
  auto pick = [action](int load, int play, int saveLoaded, int saveTemp, int other, int rest) {
    switch (action) {
      case Bc_Action_Load: return load;
      case Bc_Action_Playback: return play;
      case Bc_Action_SaveLoaded: return saveLoaded;
      case Bc_Action_SaveTemporary: return saveTemp;
      case Bc_Action_Other: return other;
      default: return rest;
    }
  };
  switch (code) {
    case 1: return 3350;
    case 2: return pick(3351, 3352, 3351, 3351, 3351, 3351);
    case 3: case 5: case 6: case 34: return pick(3320, 3348, 3348, 3333, 3348, 3348);
    case 4: case 35: return pick(3336, 3348, 3348, 3333, 3348, 3348);
    case 7: case 36: return pick(3337, 3348, 3348, 3333, 3348, 3348);
    case 8: case 10: case 40: case 41: return pick(3338, 3348, 3348, 3333, 3348, 3348);
    case 9: case 37: return pick(3339, 3348, 3348, 3333, 3348, 3348);
    case 11: case 12: case 38: case 39: return pick(3340, 3348, 3348, 3333, 3348, 3348);
    case 13: case 42: return pick(3347, 3347, 3334, 3334, 3346, 3347);
    case 16: return pick(3347, 3347, 3349, 3349, 3347, 3347);
    case 95: case 96: case 97: return pick(3344, 3343, 3341, 3341, 3341, 3341);
    default:
      if (code == 14 || code == 15 || (code >= 17 && code <= 29))
        return pick(3347, 3347, 3334, 3334, 3347, 3347);
      return 3346;
  }
}

// The error state is entered later, from the Xt loop when it has no events to handle, so the
// caller can finish its work first. The message number is computed now because err is released
// before that. In Bc_Error a further error is dropped and the first message stays.
void BrantControl_ScheduleErrorTreatment(KvError* err, int action) {
  if (Bc.state != Bc_Error)
    XtAppAddWorkProc(app_context, ScheduledErrorProc,
                     new ScheduledError{BrantControl_KvError_to_Msgnum(err, action)});
  KvError_Release(err);
}

// A null error or one of type 0 changes nothing. The error is released in every case, so the
// caller cannot read it afterwards.
void BrantControl_HandleErrorImmediately(KvError* err, int action) {
  if (err && *err && (*err)->type != 0 && Bc.state != Bc_Error)
    Bc_EnterErrorState(BrantControl_KvError_to_Msgnum(err, action), false);
  KvError_Release(err);
}

// Xlib forbids protocol requests inside an error handler, and entering the error state makes many,
// so this only queues a work procedure. The message depends on what was going on; the ranges
// compare enumerator values, so a reordered Bc_State would change the choice.
void BrantControl_BadAllocError(XErrorEvent*) {
  if (Bc.state == Bc_Error) return;
  int s = Bc.state, message = 3341;
  if (s >= 6 && s <= 8) message = 3343;
  else if (s >= 13 && s <= 15) message = 3345;
  XtAppAddWorkProc(app_context, ScheduledErrorProc, new ScheduledError{message});
}

// On refusal this enters the permission error state itself, so callers just return and must not
// set a state afterwards.
bool Bc_Gate() {
  if (Bc.initialised && BrantPerm_HavePermission()) return true;
  Bc_EnterErrorState(3322, true);
  return false;
}

// Keeps at most one indicator: a second start while one is running does nothing, and
// Bc_StopActivity may be called without a start. Entry functions rely on this and stop it
// unconditionally.
void Bc_StartActivity() {
  if (!Bc.activity) Bc.activity = BrantDialogs_IndicateStartActivity(false);
}

void Bc_StopActivity() {
  if (Bc.activity) {
    Bc.activity->IndicateStopped();
    Bc.activity = nullptr;
  }
}

void Bc_ApplyButtonSet(Bc_State state) {
  for (const ButtonSet& b : kButtonSets) {
    if (b.state != state) continue;
    // E and U are computed from Bc at the time of the call, so currentFile and unsaved must
    // already have their new values when a state's buttons are applied.
    bool e = !Bc.currentFile.empty() && !Bc.unsaved;
    auto val = [&](int v) { return v == E ? (int)e : v == U ? (int)!Bc.unsaved : v; };
    void (*const setters[])(int) = {
        BrantDialogs_RecordButtonSetSensitive, BrantDialogs_PlayButtonSetSensitive,
        BrantDialogs_PauseButtonSetSensitive,  BrantDialogs_LoadButtonSetSensitive,
        BrantDialogs_SaveButtonSetSensitive,   BrantDialogs_BreakButtonSetSensitive,
        BrantDialogs_HideButtonSetSensitive,   BrantDialogs_ExportButtonSetSensitive,
        BrantDialogs_QuitButtonSetSensitive,   BrantDialogs_SpeedScaleSetSensitive,
        BrantDialogs_PlaybackTimeSetSensitive, BrantDialogs_ReclevelDisplaySetSensitive};
    // Paired with the setters by index; a new column needs its place in both arrays and a larger
    // loop bound.
    const int values[] = {b.rec, b.play, b.pause, b.load, b.save, b.stop,
                          b.hide, b.exp, b.quit, b.spd, b.time, b.lvl};
    for (int i = 0; i < 12; ++i)
      if (values[i] != _) setters[i](val(values[i]));
    if (b.xsel == R) {
      // During a reload the selector keeps its sensitivity, as the loaded recording comes back;
      // otherwise it is switched off.
      if (!gFinishingForReload) BrantDialogs_IncludeExternalSoundSelectorSetSensitive(0);
    } else if (b.xsel != _) {
      BrantDialogs_IncludeExternalSoundSelectorSetSensitive((char)b.xsel);
    }
    if (b.xsnd != _) BrantDialogs_IncludeExternalSoundSetSensitive((char)b.xsnd);
    return;
  }
}

void Bc_SetFinishingForReload(bool reload) { gFinishingForReload = reload; }

void Bc_ResetSpeedScales() { BrantDialogs_SetSpeedScaleValue(KrelXtConfig.play.initialSpeed, nullptr); }

void Bc_ClearTimeDisplays() {
  BrantDialogs_SetBeginAndEndTime(Time(), Time());
  BrantDialogs_SetPlaybackTime(Time(), nullptr);
}

// The damage note describes the current file and goes with it, or later messages would still carry
// it.
void Bc_ForgetCurrentFile(KvError* err) {
  Bc.currentFile.clear();
  Bc.damageNote.clear();
  BrantDialogs_SetFilename("", err);
}

// The ids are cleared after removal because Xt ids must not be removed twice, and several entry
// functions can come through here in a row.
void Bc_CancelPlaybackTimers() {
  if (Bc.playbackStepTimeout) XtRemoveTimeOut(Bc.playbackStepTimeout);
  if (Bc.playbackStepWorkProc) XtRemoveWorkProc(Bc.playbackStepWorkProc);
  if (Bc.loadingWorkProc) XtRemoveWorkProc(Bc.loadingWorkProc);
  if (Bc.resumeTimer) XtRemoveTimeOut(Bc.resumeTimer);
  Bc.playbackStepTimeout = 0;
  Bc.playbackStepWorkProc = 0;
  Bc.loadingWorkProc = 0;
  Bc.resumeTimer = 0;
}

void Bc_ForgetPlaybackWindows() {
  BrantControl_ForgetScreenWindows();
  BrantControl_DestroyBackgroundWindows();
  if (Bc.timewindow) KvPlayTimewindow_Unrealize(Bc.timewindow);
}

// Serves a show request that arrived while playback covered the screen. The request is copied and
// its flag cleared before the dialog is shown, so it is carried out once.
void Bc_MoveDialogsBackAndShowDeferred() {
  BrantDialogs_MoveBack();
  if (Bc.deferred.pending) {
    Bc_DeferredShowRequest r = Bc.deferred;
    Bc.deferred.pending = false;
    BrantDialogs_MoveBackAndUnmapAllExcept(r.screen < 0 ? 0 : r.screen);
    Bc_ShowDialogAt(r.x, r.y, r.screen);
  }
}

bool Bc_ShowFollowUpPending() { return gShowFollowUpTimer != 0; }

// Makes the screen's dialog when it has none yet. If that fails, BrantControl_Devent_CreateDialog
// has dealt with the error and nothing is shown. The dialog is moved before it is mapped, so it
// does not appear at its old place first.
void Bc_ShowDialogAt(int x, int y, int screen) {
  if (screen < 0) screen = 0;
  if (!BrantDialogs_GetDialogForScreen(screen)) BrantControl_Devent_CreateDialog(screen);
  BrantDialog* d = BrantDialogs_GetDialogForScreen(screen);
  if (!d) return;
  BrantDialog_MoveTo(d, x, y, false);
  BrantDialog_Map(d);
  BrantDialog_Raise(d);
  Bc.dialogShown = true;
  // Repeated shows within 200 ms share one follow-up, counted from the last of them.
  if (gShowFollowUpTimer) XtRemoveTimeOut(gShowFollowUpTimer);
  gShowFollowUpTimer = XtAppAddTimeOut(app_context, 200, [](XtPointer p, XtIntervalId* id) {
    ShowFollowUp(p, id);
    // Tested after ShowFollowUp, because that call may have changed the state.
    if (!Bc_InsideMode() && ((Bc.state >= 6 && Bc.state <= 8) || Bc.state == 11 || Bc.state == 12))
      BrantDialogs_MoveInFrontOfPlayback();
  }, nullptr);
  if (tesselDisplay) XScribCtrl_IndicateThisGUIVisible(tesselDisplay, guiHandle, screen, x, y);
}

// Steps 6 to 8 of the idle entry, shared by the error and closed entries.
static void Bc_TearDownPlayback(bool keepTime, bool dropErrors) {
  // Timers and work procedures go first, so that none fires later for windows and a player that
  // are gone. Removing recordStartTimer also cancels a recording that the proxy has not been asked
  // for yet.
  if (Bc.recordStartTimer) XtRemoveTimeOut(Bc.recordStartTimer);
  Bc.recordStartTimer = 0;
  Bc_CancelPlaybackTimers();
  Bc_ForgetPlaybackWindows();
  if (Bc_PlaybackEnabled()) Bc_AbortPlayer(keepTime, dropErrors);
}

// Resets the GUI for a new recording or load. It can end in the error state instead, when
// permission is missing or a clean-up step fails, so a caller that depends on idle must check
// Bc.state afterwards.
void Bc_EnterIdleState() {
  // Permission is not demanded before a dialog has been shown, so a hidden GUI can start without
  // it.
  if (Bc.dialogShown && !BrantPerm_HavePermission()) {
    Bc_EnterErrorState(3322, true);
    return;
  }
  if (Bc.state == Bc_Init) SendSessionSettingsOrDie();
  else if ((Bc.state >= 5 && Bc.state <= 11) || Bc.state == Bc_Recording) return;
  KvError err = nullptr;
  // Idle discards the temporary recording, even an unsaved one, which is why the Stop button tests
  // Bc.unsaved before coming here from Bc_RecordingFinished. The flag is cleared after the
  // deletion has succeeded.
  BrantRec_DeleteTemporaryRecording(&err);
  if (KvError_IsSet(&err)) {
    Bc_EnterErrorState(BrantControl_KvError_to_Msgnum(&err, Bc_Action_DeleteTemporary), false);
    KvError_Release(&err);
    return;
  }
  Bc.unsaved = false;
  Bc.errorDetail.clear();
  Bc_ResetSpeedScales();
  Bc_ClearTimeDisplays();
  Bc_ApplyButtonSet(Bc_Idle);
  Bc_ResetExternalSound();
  Bc_ForgetCurrentFile(&err);
  if (KvError_IsSet(&err)) {
    Bc_EnterErrorState(BrantControl_KvError_to_Msgnum(&err, Bc_Action_Other), false);
    KvError_Release(&err);
    return;
  }
  CloseFileDialogs();
  FinishActiveRecording();
  Bc_TearDownPlayback(false, false);
  if (!Bc_InsideMode()) Bc_MoveDialogsBackAndShowDeferred();
  Bc_StopActivity();
  Bc_ShowMessage(3300);
  // Stored last, so that everything called above still sees the state being left.
  Bc.state = Bc_Idle;
}

// The message, and before it what failed (which file, why) when that is known: the
// message alone leaves a mistyped path or a full disk unseen. The detail is used once.
static void Bc_ShowMessageWithDetail(int message) {
  // The plain message goes first because it records the number in Bc.lastMessage; the longer text
  // then replaces it on view and leaves that number as it is.
  Bc_ShowMessage(message);
  if (Bc.errorDetail.empty()) return;
  const std::string text = Bc.errorDetail + ". " + Bc_GetMessageText(message);
  KvError err = nullptr;
  BrantDialogs_SetMessage(text.c_str(), &err);
  KvError_Release(&err);
  Bc.errorDetail.clear();
}

// A failed save keeps the recording; its cause goes to the status line (through
// errorDetail: the reason alone, the line is short) and, whole, to standard error.
static void Bc_NoteSaveFailure(const char* path, const KvError* err) {
  // The string is owned here and freed after copying; null means that not even the text could be
  // allocated.
  char* why = KvErrorToString(err ? *err : nullptr);
  const std::string text = why ? why : "out of memory";
  free(why);
  fprintf(stderr, "krel-gui: cannot save \"%s\": %s\n", path, text.c_str());
  // The status line names the place and the cause, in short.
  const size_t because = text.find(" because ");
  // The constant 9 is the length of " because ". From "write failed because of a full disk" this
  // leaves "of a full disk", and the next line cuts that to "a full disk".
  std::string cause = because == std::string::npos ? text : text.substr(because + 9);
  if (cause.rfind("of ", 0) == 0) cause.erase(0, 3);
  Bc.errorDetail = "\"" + std::string(path ? path : "") + "\": " + cause;
}

// Ends whatever is going on and shows the message. It also deletes the temporary recording, so a
// failure after which the recording must survive has to go through Bc_EnterRecordingAvailable
// instead.
void Bc_EnterErrorState(int message, bool permission) {
  if (Bc.state == Bc_Init) SendSessionSettingsOrDie();
  Bc_ResetSpeedScales();
  Bc_ClearTimeDisplays();
  Bc_ApplyButtonSet(Bc_Error);
  KvError err = nullptr;
  Bc_ForgetCurrentFile(&err);
  KvError_Release(&err);
  CloseFileDialogs();
  FinishActiveRecording();
  // A failed deletion is just released here; reporting it would lead back into this function.
  BrantRec_DeleteTemporaryRecording(&err);
  KvError_Release(&err);
  if (Bc_PlaybackEnabled()) Bc_TearDownPlayback(false, true);
  if (!Bc_InsideMode()) Bc_MoveDialogsBackAndShowDeferred();
  Bc_StopActivity();
  Bc_ShowMessageWithDetail(message);
  // The two states differ at the Stop button: Bc_Error goes to the idle entry, while
  // Bc_PermissionError asks for permission again and becomes Bc_Closed if it is still missing.
  Bc.state = permission ? Bc_PermissionError : Bc_Error;
  Bc.errorUnseen = !Bc.dialogShown;
  // The buttons made insensitive hand the focus on, up to Quit: one key would end the
  // GUI where the message asks for Stop.
  BrantDialogs_FocusStopButton();
}

void Bc_EnterClosedState() {
  Bc_ResetSpeedScales();
  Bc_ClearTimeDisplays();
  KvError err = nullptr;
  Bc_ForgetCurrentFile(&err);
  KvError_Release(&err);
  // Applied after the file has been forgotten, so the E in this row yields 0 and Export is
  // switched off.
  Bc_ApplyButtonSet(Bc_Closed);
  CloseFileDialogs();
  FinishActiveRecording();
  BrantRec_DeleteTemporaryRecording(&err);
  if (KvError_IsSet(&err)) BrantControl_HandleErrorImmediately(&err, Bc_Action_Other);
  Bc_TearDownPlayback(true, false);
  if (!Bc_InsideMode()) Bc_MoveDialogsBackAndShowDeferred();
  Bc_StopActivity();
  Bc_ShowMessage(3311);
  Bc.state = Bc_Closed;
}

// Offers a recording for saving, after it has finished or after a save was cancelled or failed.
// From other states it does nothing, so a late call cannot disturb playback or idle.
static void Bc_EnterRecordingAvailable(int message, bool unsaved) {
  if (!Bc_Gate()) return;
  if (Bc.state != Bc_Recording && Bc.state != Bc_FinishingRecording && Bc.state != Bc_Saving) return;
  // Set before the buttons are applied, because the Stop button of this state is on when nothing
  // is unsaved. A false argument leaves the flag as it was, so an earlier true is kept.
  if (unsaved) Bc.unsaved = true;
  Bc_ResetSpeedScales();
  Bc_ClearTimeDisplays();
  Bc_ApplyButtonSet(Bc_RecordingFinished);
  Bc_StopActivity();
  Bc_ShowMessageWithDetail(message);
  CloseFileDialogs();
  Bc.state = Bc_RecordingFinished;
}

// ---- Recording side (its proxy work goes through the recording seam) ----

static void RecordStartTimer(XtPointer, XtIntervalId*) {
  Bc.recordStartTimer = 0;
  KvError err = nullptr;
  std::string problem;
  const bool asked = BrantRec_StartRecording(&problem, &err);
  if (KvError_IsSet(&err)) {
    BrantControl_ScheduleErrorTreatment(&err, Bc_Action_StartRecording);
  } else if (!asked) {
    // A start that could not even be asked for is treated like a refusal by the proxy, so both
    // show the cause in the same way.
    BrantControl_RecordingHasNotStarted(XScribCtrl_CannotOpenFile, problem);
  }
}

void BrantControl_RecordButtonPressed(BrantDialog*) {
  if (!Bc_Gate()) return;
  Bc_StartActivity();
  if (!KrelXtConfig.rec.enabled) {
    Bc_EnterErrorState(3324, false);
    return;
  }
  // With a loaded recording its playback side is finished first; apart from that, Record is
  // accepted from idle.
  if (Bc.state >= 3 && Bc.state <= 5) Bc_FinishPlayback(true, false);
  else if (Bc.state != Bc_Idle) return;
  Bc_ResetSpeedScales();
  Bc_ClearTimeDisplays();
  Bc_ApplyButtonSet(Bc_StartingRecording);
  KvError err = nullptr;
  Bc_ForgetCurrentFile(&err);
  if (KvError_IsSet(&err)) BrantControl_HandleErrorImmediately(&err, Bc_Action_PrepareRecording);
  CloseFileDialogs();
  Bc_ShowMessage(3306);
  // The id is kept so that Stop can still call the start off within the 250 ms: the idle entry
  // removes the timer through Bc_TearDownPlayback.
  Bc.recordStartTimer = XtAppAddTimeOut(app_context, 250, RecordStartTimer, nullptr);
  Bc.state = Bc_StartingRecording;
}

static void Bc_StopRecording() {
  if (!Bc_Gate()) return;
  if (!KrelXtConfig.rec.enabled) {
    Bc_EnterErrorState(3324, false);
    return;
  }
  if (Bc.state != Bc_StartingRecording && Bc.state != Bc_Recording) return;
  // Remembered before the state changes. A recording stopped before the proxy confirmed its start
  // has nothing to offer and ends in error message 3353.
  bool starting = Bc.state == Bc_StartingRecording;
  Bc_StartActivity();
  BrantDialogs_BreakButtonSetSensitive(0);
  BrantDialogs_PauseButtonSetSensitive(0);
  BrantDialogs_ExportButtonSetSensitive(0);
  BrantDialogs_QuitButtonSetSensitive(0);
  Bc_ShowMessage(3308);
  if (tesselDisplay && recording_session) {
    XScribCtrl_FinishRecording(tesselDisplay, recording_session);
    XFlush(tesselDisplay);
  }
  // The proxy answers later: BrantControl_RecordingHasFinished accepts its notice in this state
  // and makes the recording available.
  Bc.state = Bc_FinishingRecording;
  if (starting) Bc_EnterErrorState(3353, false);
}

// The time label shows how long the recording runs, from the proxy's word that it has
// started until it has finished; after that the recording's length stays on view until
// the next state clears the time displays.
namespace {
XtIntervalId gRecordingTimeTimer = 0;
Time gRecordingStarted;

// Arms itself again every 250 ms, often enough that the shown seconds do not visibly skip, and
// ends by not rearming once the state is neither recording nor finishing. After 1 hour, 2 minutes
// and 5 seconds it shows "rec 1:02:05".
void ShowRecordingTime(XtPointer, XtIntervalId*) {
  gRecordingTimeTimer = 0;
  if (Bc.state != Bc_Recording && Bc.state != Bc_FinishingRecording) return;
  KvTimeDiffExpanded e;
  KvTimeDiffToExpanded(Time::Now_10msecFastThreadSafe() - gRecordingStarted, &e);
  char text[64];
  // As wide as the label's widest time at most: the label keeps its size.
  snprintf(text, sizeof text, "rec %d:%02d:%02d", e.hours, e.minutes, e.seconds);
  BrantDialogs_SetShowTimeText(text);
  gRecordingTimeTimer = XtAppAddTimeOut(app_context, 250, ShowRecordingTime, nullptr);
}
}  // namespace

void BrantControl_RecordingHasStarted() {
  if (Bc.state == Bc_StartingRecording) {
    if (!Bc_Gate()) return;
    if (!KrelXtConfig.rec.enabled) {
      Bc_EnterErrorState(3324, false);
      return;
    }
    Bc_StopActivity();
    Bc_ShowMessage(3307);
    Bc.state = Bc_Recording;
    gRecordingStarted = Time::Now_10msecFastThreadSafe();
    // A timer left from the previous recording is removed, or two chains would update the label
    // side by side.
    if (gRecordingTimeTimer) XtRemoveTimeOut(gRecordingTimeTimer);
    ShowRecordingTime(nullptr, nullptr);
    return;
  }
  // The start was not expected in this state, for instance because the user had gone back to idle.
  // The idle entry then asks the proxy to finish through FinishActiveRecording.
  Bc_StopRecording();
  Bc_EnterIdleState();
}

void BrantControl_RecordingHasNotStarted(int reason, std::string problem) {
  // What the proxy could not use may be seen from here: the status line names it, as
  // far as it has room, and standard error has it whole.
  if (problem.empty()) problem = BrantRec_TemporaryDirectoryProblem();
  if (!problem.empty()) fprintf(stderr, "krel-gui: cannot start recording: %s\n", problem.c_str());
  Bc.errorDetail = problem;
  Bc_EnterErrorState(reason == 5 ? 3325 : 3321, false);
}

// Outside the two recording states nobody waits for this recording any more, so its temporary
// files are deleted and the state stays.
void BrantControl_RecordingHasFinished(int reason) {
  if (Bc.state != Bc_Recording && Bc.state != Bc_FinishingRecording) {
    KvError err = nullptr;
    BrantRec_DeleteTemporaryRecording(&err);
    KvError_Release(&err);
    return;
  }
  // An end for a reason of the place (a disk that filled, a mount made read-only)
  // names the place and the cause in the status line.
  if (reason != 0 && reason != 3 && reason != 9) {
    Bc.errorDetail = BrantRec_TemporaryDirectoryProblem();
    if (!Bc.errorDetail.empty()) fprintf(stderr, "krel-gui: the recording stopped: %s\n", Bc.errorDetail.c_str());
  }
  // The choice decides whether the data survives: Bc_EnterRecordingAvailable keeps the recording
  // as unsaved, whereas reason 8 and unlisted reasons go to the error entry, which deletes it.
  switch (reason) {
    // 9: the proxy's own name for the end at the total maximum length this GUI asked
    // for, a normal end like 3; the error entry would delete the only copy.
    case 0: case 3: case 9: Bc_EnterRecordingAvailable(3309, true); break;
    case 4: Bc_EnterRecordingAvailable(3327, true); break;
    case 5: Bc_EnterRecordingAvailable(3326, true); break;
    case 7: Bc_EnterRecordingAvailable(3332, true); break;
    case 8: Bc_EnterErrorState(3335, false); break;
    default: Bc_EnterErrorState(3328, false); break;
  }
}

void BrantControl_RecordingHasNotFinished(int) {}

void BrantControl_UpdateReclevel(float, float second, float third, float fourth) {
  // Relies on the recording states being neighbours in Bc_State, from starting to finishing.
  if (Bc.state < Bc_StartingRecording || Bc.state > Bc_FinishingRecording) return;
  // The second argument is scaled down by a million: 2500000 becomes 2.5.
  BrantDialogs_UpdateReclevel(BrantRec_LevelDecibels(third, fourth), second / 1000000.0f);
}

// A save of the temporary recording that failed: the recording stays, as the only copy
// it is, to be saved again. A target the user can change (it exists, it cannot be
// written) keeps its own message; every other failure (descriptors used up, a disk
// that filled, memory) may pass, and says Save can be pressed again.
static void Bc_TemporarySaveFailed(const char* path, KvError* err) {
  // Read before the error is released further down.
  const uint32_t code = (*err)->type;
  Bc_NoteSaveFailure(path, err);
  int message = BrantControl_KvError_to_Msgnum(err, Bc_Action_SaveTemporary);
  KvError_Release(err);
  // Types 13 to 29 and 42 keep their own message, for example 3334 for type 13; type 1 would give
  // 3350 and becomes 3333 here.
  if (!((code >= 13 && code <= 29) || code == 42)) message = 3333;
  Bc_EnterRecordingAvailable(message, Bc.unsaved);
}

// Saves the temporary recording when there is an unsaved one or no current file; otherwise it
// copies the loaded file. False means that the failure has already been shown and the state
// handled, so the caller has nothing to report.
bool Bc_SaveRecordingTo(const char* path) {
  KvError err = nullptr;
  if (Bc.unsaved || Bc.currentFile.empty()) {
    if (!BrantRec_HaveTemporaryRecording(&err)) {
      if (KvError_IsSet(&err)) {
        Bc_TemporarySaveFailed(path, &err);
        return false;
      }
      Bc_EnterErrorState(3331, false);
      Bc.unsaved = false;
      return false;
    }
    BrantRec_SaveTemporaryRecording(path, &err);
    if (KvError_IsSet(&err)) {
      Bc_TemporarySaveFailed(path, &err);
      return false;
    }
    // From here on the copy at path is the recording, so the flag falls before the temporary one
    // is deleted.
    Bc.unsaved = false;
    BrantRec_DeleteTemporaryRecording(&err);
    if (KvError_IsSet(&err)) {
      BrantControl_HandleErrorImmediately(&err, Bc_Action_DeleteTemporary);
      return false;
    }
    Bc.currentFile.clear();
    return true;
  }
  // Saving a loaded file under its own name counts as done, without copying the file onto itself.
  if (Bc.currentFile == path) return true;
  BrantRec_SaveLoadedRecording(Bc.currentFile.c_str(), path, &err);
  if (!KvError_IsSet(&err)) {
    BrantControl_IndicateRecordingSaved(Bc.currentFile);
    return true;
  }
  uint32_t code = err->type;
  int message = BrantControl_KvError_to_Msgnum(&err, Bc_Action_SaveLoaded);
  Bc_NoteSaveFailure(path, &err);
  // With types 3 to 12 the loaded recording is given up in the error state. Types 13 to 29 return
  // to Bc_RecordingFinished, so that another target can be chosen, and other types take the
  // general route.
  if (code >= 3 && code <= 12) {
    KvError_Release(&err);
    Bc_EnterErrorState(message, false);
  } else if (code >= 13 && code <= 29) {
    KvError_Release(&err);
    Bc_EnterRecordingAvailable(message, Bc.unsaved);
  } else {
    BrantControl_HandleErrorImmediately(&err, Bc_Action_SaveLoaded);
  }
  return false;
}

// ---- Buttons ----

void BrantControl_BreakButtonPressed(BrantDialog*) {
  switch (Bc.state) {
    case Bc_Init: case Bc_ChooseFile: case Bc_FinishingPlayback: case Bc_StartingRecording:
    case Bc_Error: case Bc_Closed:
      Bc_EnterIdleState();
      break;
    case Bc_Idle: case Bc_PermissionError:
      // Permission may have been granted since the last attempt, so it is asked for again here.
      // Setting Bc_Idle first takes the permission error off before the idle entry runs.
      if (BrantPerm_HavePermission()) {
        Bc.state = Bc_Idle;
        Bc_EnterIdleState();
      } else {
        Bc_EnterClosedState();
      }
      break;
    case Bc_Loading: case Bc_FileSelected: case Bc_WaitingForExternalSound:
      Bc_FinishPlayback(false, false);
      break;
    case Bc_StartingPlayback: case Bc_Playing: case Bc_Paused: case Bc_JumpingWhilePlaying:
    case Bc_JumpingWhilePaused: case Bc_EndOfPlaybackPopup:
      Bc_FinishPlayback(true, false);
      break;
    case Bc_Recording:
      Bc_StopRecording();
      break;
    case Bc_FinishingRecording: case Bc_RecordingFinished:
      // With an unsaved recording Stop does nothing, because the idle entry would delete it.
      if (!Bc.unsaved) Bc_EnterIdleState();
      break;
    case Bc_Saving:
      Bc_EnterRecordingAvailable(3309, Bc.unsaved);
      break;
  }
}

void BrantControl_CloseButtonPressed(BrantDialog*) {
  // Playback has to be finished first, since the idle entry returns without doing anything in
  // these states.
  if (Bc.state == 6 || Bc.state == 7 || Bc.state == 8 || Bc.state == 11) Bc_FinishPlayback(false, true);
  Bc_EnterIdleState();
  BrantControl_Exit();
}

void BrantControl_LoadButtonPressed(BrantDialog* dialog) {
  if (!Bc_Gate()) return;
  if (Bc.state == Bc_Loading || Bc.state == Bc_FileSelected) Bc_FinishPlayback(false, false);
  else if (Bc.state != Bc_Idle) return;
  Bc_StartActivity();
  Bc.chosenTime = Bc.beginTime = Bc.endTime = Time();
  Bc_ClearTimeDisplays();
  Bc_ApplyButtonSet(Bc_ChooseFile);
  KvError err = nullptr;
  Bc_ForgetCurrentFile(&err);
  if (KvError_IsSet(&err)) {
    Bc_EnterErrorState(BrantControl_KvError_to_Msgnum(&err, Bc_Action_Other), false);
    KvError_Release(&err);
    return;
  }
  Bc_ShowMessage(3301);
  // Set before the dialog opens, so that its handlers already find Bc_ChooseFile. With a null
  // dialog the state changes all the same and no file dialog appears.
  Bc.state = Bc_ChooseFile;
  if (dialog) BrantDialog_OpenLoadDialog(dialog);
  Bc_StopActivity();
}

void BrantControl_LoadDialogOkPressed(BrantDialog*, const char* path) {
  BrantControl_LoadFile(path);
}

void BrantControl_LoadDialogCancelPressed(BrantDialog*) {
  Bc_EnterIdleState();
  // The buttons made insensitive while the dialog was open leave the focus on the next
  // one that is not, Quit, where a single space would end the GUI; on Load a key only
  // opens the dialog again.
  if (Bc.state == Bc_Idle) BrantDialogs_FocusLoadButton();
}

void BrantControl_SaveButtonPressed(BrantDialog* dialog) {
  if (!Bc_Gate()) return;
  // A loaded recording is reloaded and then saved through the same dialog as a
  // finished one.
  if (Bc.state >= 3 && Bc.state <= 5) Bc_FinishPlayback(true, false);
  else if (Bc.state != Bc_RecordingFinished) return;
  Bc_ApplyButtonSet(Bc_Saving);
  Bc_StartActivity();
  if (dialog) BrantDialog_OpenSaveDialog(dialog);
  Bc_StopActivity();
  Bc_ShowMessage(3310);
  Bc.state = Bc_Saving;
}

void BrantControl_SaveDialogOkPressed(BrantDialog*, const char* path) { Bc_StartLoading(path); }

void BrantControl_SaveDialogCancelPressed(BrantDialog*) {
  // A loaded recording goes back through Bc_StartLoading without a new path; one that was just
  // made returns to Bc_RecordingFinished and stays unsaved.
  if (!Bc.unsaved && !Bc.currentFile.empty()) {
    Bc_StartLoading(nullptr);
    return;
  }
  Bc_EnterRecordingAvailable(3309, Bc.unsaved);
}

void BrantControl_HideButtonPressed(BrantDialog*) { BrantControl_Hide(); }

void BrantControl_Hide() {
  BrantDialogs_MoveBack();
  BrantDialogs_Unmap();
  // Leaves the closed state along with the dialogs, so the next show does not start from it.
  if (Bc.state == Bc_Closed) Bc_EnterIdleState();
  if (tesselDisplay) XScribCtrl_IndicateThisGUIHidden(tesselDisplay, guiHandle);
}

void BrantControl_ShowDialogByExternalRequest(int x, int y, int screen) {
  int s = Bc.state;
  if (s == 6 || s == 7 || s == 8 || s == 11 || s == 12) {
    // While playback covers the screen the request is stored, and
    // Bc_MoveDialogsBackAndShowDeferred carries it out later. There is one slot, so a newer
    // request replaces an older one.
    Bc.deferred = {true, x, y, screen};
    return;
  }
  BrantDialogs_MoveBackAndUnmapAllExcept(screen < 0 ? 0 : screen);
  Bc_ShowDialogAt(x, y, screen);
  Bc.deferred.pending = false;
}

void BrantControl_QuitDialogByExternalRequest() { BrantControl_Exit(); }
void BrantControl_CloseDialogByExternalRequest() { BrantControl_Exit(); }

void BrantControl_Devent_CreateDialog(int screen) {
  KvError err = nullptr;
  BrantDialog* d = BrantDialog_Create(dialogDisplay, screen, "krel", &err);
  if (!d) {
    if (Bc.state != Bc_Error) BrantControl_ScheduleErrorTreatment(&err, Bc_Action_Other);
    KvError_Release(&err);
    return;
  }
  // Realizing then creates the windows without putting them on the screen; Bc_ShowDialogAt maps
  // the dialog once it has been moved to its place.
  XtVaSetValues(d->shell, XmNmappedWhenManaged, False, NULL);
  BrantDialog_Realize(d);
}

void BrantControl_CreateTimeWindow() {
  // Without the extra display there is no time window. An existing one is reused: teardown
  // unrealizes it and does not clear the pointer.
  if (!additionalPlaybackGuiDisplay || Bc.timewindow) return;
  const KSXtConfig_Play& p = KrelXtConfig.play;
  KvError err = nullptr;
  Bc.timewindow = KvPlayTimewindow_Create(app_context, additionalPlaybackGuiDisplay, 0, "krelTimewindow",
                                          &p.timeWindowForeground, &p.timeWindowBackground,
                                          &p.timeWindowFrameColor, &err);
  KvError_Release(&err);
}
void BrantControl_InitFinished() { Bc_EnterIdleState(); }

// ---- Events of the playback display ----

static bool PlaybackCovered() {
  int s = Bc.state;
  return s == 6 || s == 7 || s == 8 || s == 11 || s == 12;
}

// Brings the dialog to the pointer when a key or button is released during playback. Returns 1
// when the event was used, and 0 for another display or another state. The screen is found by
// comparing root windows and stays 0 if none matches.
static int ShowAtPointer(XEvent* event, Window root, int xr, int yr) {
  if (!Bc_PlaybackEnabled() || event->xany.display != playbackDisplay || !PlaybackCovered()) return 0;
  int screen = 0;
  for (int i = 0; i < ScreenCount(playbackDisplay); ++i)
    if (RootWindow(playbackDisplay, i) == root) screen = i;
  BrantDialogs_MoveBackAndUnmapAllExcept(screen);
  Bc_ShowDialogAt(xr, yr, screen);
  // The user has the dialog now, so an older stored request must not move it again when playback
  // ends.
  Bc.deferred.pending = false;
  XFlush(dialogDisplay);
  return 1;
}

int BrantControl_KeyReleaseEvent(XEvent* e) {
  return ShowAtPointer(e, e->xkey.root, e->xkey.x_root, e->xkey.y_root);
}
int BrantControl_ButtonReleaseEvent(XEvent* e) {
  return ShowAtPointer(e, e->xbutton.root, e->xbutton.x_root, e->xbutton.y_root);
}
// On a colour-mapped playback display nobody else installs a replayed window's own
// colormap (no window manager follows the replay's windows): without this the window
// shows its pixels through whatever colormap is installed, in wrong colours.
int BrantControl_EnterNotifyEvent(XEvent* e) {
  if (!Bc_PlaybackEnabled() || e->xany.display != playbackDisplay || !PlaybackCovered()) return 0;
  KvError err = nullptr;
  int found = 0;
  int handled = 0;
  // Goes from the window's X id to the internal id, from there to its colormap, and back to an X
  // id. Each step needs the previous one to have succeeded, so unknown windows and windows without
  // a colormap install nothing.
  uint32_t l3id = KvPlayXID_GetL3IDOfXID(e->xcrossing.window, &found, &err);
  if (!KvError_IsSet(&err) && found && KvPlayXID_IsWindow(l3id, &err)) {
    uint32_t colormap = KvPlayXID_GetColormapOfWindow(l3id, &err);
    Colormap x = colormap && !KvError_IsSet(&err) ? KvPlayXID_GetXID(colormap, &err) : 0;
    if (x && !KvError_IsSet(&err)) {
      XSync(playbackDisplay, False);
      XInstallColormap(playbackDisplay, x);
      XSync(playbackDisplay, False);
      handled = 1;
    }
  }
  // A failed lookup also counts as handled; the error itself is dropped.
  if (KvError_IsSet(&err)) handled = 1;
  KvError_Release(&err);
  return handled;
}
int BrantControl_LeaveNotifyEvent(XEvent*) { return 0; }

// Does not return. The dialogs go first, while the session and the player still exist.
void BrantControl_Exit() {
  BrantDialogs_DeleteAllDialogs();
  EndGuiSession();
  exit(0);
}

void BrantControl_ExitBySignal(int signal) {
  const bool recording =
      Bc.state == Bc_StartingRecording || Bc.state == Bc_Recording || Bc.state == Bc_FinishingRecording;
  // The wait happens only if a running recording was really asked to finish; its files are
  // complete once the proxy confirms, so they must not be offered earlier.
  if (recording && FinishActiveRecording() && !WaitForRecordingEnd(30000))
    fprintf(stderr, "krel-gui: the proxy did not confirm the end of the recording within 30 s\n");
  // The recording waits to be saved (or was being made): it stays where it is, and
  // whoever ended the GUI learns where; the next GUI offers it.
  KvError err = nullptr;
  if ((recording || Bc.unsaved) && BrantRec_HaveTemporaryRecording(&err))
    fprintf(stderr,
            "krel-gui: ended by signal %d (%s); the unsaved recording stays in %s: the next krel-gui offers to "
            "load or discard it, or load it with: krel-gui -auto-load %s\n",
            signal, strsignal(signal), brant_tmp_rec_dir.c_str(), brant_tmp_rec_dir.c_str());
  KvError_Release(&err);
  EndGuiSession();
  fflush(stderr);
  ::signal(signal, SIG_DFL);
  // With the default action restored, the process dies of the signal itself and its parent sees
  // the true cause. If the signal does not end it, _exit gives the shell's usual status, such as
  // 143 for signal 15.
  raise(signal);
  _exit(128 + signal);
}

}  // namespace kestrel
