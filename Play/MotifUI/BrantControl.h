// The controller: the one state machine of krel-gui. Buttons, dialog answers, proxy
// notifications, player progress and timers all end in one of these operations; each
// checks the state, does its work, sets the buttons of every dialog through the dialog
// set (BrantDialogs.h), shows one numbered message and enters the next state.
//
// Threads: the Xt main loop only; no locks. Re-entrancy is kept out by the state tests
// and the dialog set's guards.
#pragma once

#include <X11/Intrinsic.h>

#include <ctime>
#include <string>

#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

class BrantDialog;

// The numbering is fixed: ranges of states are tested.
enum Bc_State : int {
  Bc_Init = 0,
  Bc_Idle = 1,
  Bc_ChooseFile = 2,
  Bc_Loading = 3,
  Bc_FileSelected = 4,
  Bc_WaitingForExternalSound = 5,
  Bc_StartingPlayback = 6,
  Bc_Playing = 7,
  Bc_Paused = 8,
  Bc_JumpingWhilePlaying = 9,
  Bc_JumpingWhilePaused = 10,
  Bc_EndOfPlaybackPopup = 11,
  Bc_FinishingPlayback = 12,
  Bc_StartingRecording = 13,
  Bc_Recording = 14,
  Bc_FinishingRecording = 15,
  Bc_RecordingFinished = 16,
  Bc_Saving = 17,
  Bc_Error = 18,
  Bc_PermissionError = 19,
  Bc_Closed = 20
};

// Which operation failed: one error code gives different messages by operation.
enum BrantControl_ActionType : int {
  Bc_Action_Load = 0,
  Bc_Action_Playback = 1,
  Bc_Action_PrepareRecording = 2,
  Bc_Action_StartRecording = 3,
  Bc_Action_SaveLoaded = 4,
  Bc_Action_SaveTemporary = 5,
  Bc_Action_DeleteTemporary = 6,
  Bc_Action_Other = 7
};

// ---- State, messages, errors ----
Bc_State BrantControl_GetState();
int BrantControl_LastMessage();
// The text of a message number from the dialog display's resources, else
// "message #N" in a static buffer valid until the next call.
const char* Bc_GetMessageText(int number);
int BrantControl_KvError_to_Msgnum(const KvError* err, int action);
void BrantControl_ScheduleErrorTreatment(KvError* err, int action);
void BrantControl_HandleErrorImmediately(KvError* err, int action);
void BrantControl_BadAllocError(XErrorEvent* event);
// The player found a file of the current recording cut or damaged (text: its finding):
// it goes to standard error, and the file with the first damaged frame goes into the
// status line, where it stays with later messages.
void BrantControl_RecordingDamaged(const char* text);

// ---- Buttons and dialog answers ----
void BrantControl_RecordButtonPressed(BrantDialog* dialog);
void BrantControl_PlayButtonPressed(BrantDialog* dialog);
void BrantControl_PauseButtonPressed(BrantDialog* dialog);
void BrantControl_BreakButtonPressed(BrantDialog* dialog);
void BrantControl_CloseButtonPressed(BrantDialog* dialog);
void BrantControl_LoadButtonPressed(BrantDialog* dialog);
void BrantControl_SaveButtonPressed(BrantDialog* dialog);
void BrantControl_HideButtonPressed(BrantDialog* dialog);
void BrantControl_ExportButtonPressed(BrantDialog* dialog);
void BrantControl_LoadDialogOkPressed(BrantDialog* dialog, const char* path);
void BrantControl_LoadDialogCancelPressed(BrantDialog* dialog);
void BrantControl_SaveDialogOkPressed(BrantDialog* dialog, const char* path);
void BrantControl_SaveDialogCancelPressed(BrantDialog* dialog);
void BrantControl_PopupAtEndOfPlayback_OkPressed(BrantDialog* dialog);
void BrantControl_NewPlaybackTime(Time time, BrantDialog* dialog, int apply, TimeDiff delay);
void BrantControl_AddRectimeOffsetToPlaybackTime(TimeDiff offset, BrantDialog* dialog, int apply,
                                                 TimeDiff delay);
void BrantControl_NewSpeedFactor(float speed, BrantDialog* dialog);

// ---- External sound ----
void BrantControl_LoadExternalSoundButtonPressed(BrantDialog* dialog);
void BrantControl_LoadExternalSoundFileDialogOkPressed(BrantDialog* dialog, const char* name);
void BrantControl_LoadExternalSoundFileDialogCancelPressed(BrantDialog* dialog);
void BrantControl_EnableExternalSoundGUIElem(BrantDialog* dialog);
void BrantControl_DisableExternalSoundGUIElem(BrantDialog* dialog);
void BrantControl_NewExternalSoundBeginTime(Time time, BrantDialog* dialog, bool show);
void BrantControl_UpdateStateForExternalSound();

// ---- Proxy notifications and commands ----
void BrantControl_RecordingHasStarted();
// `problem`: what is wrong with the temporary directory, when known already ("" makes
// the controller look).
void BrantControl_RecordingHasNotStarted(int reason, std::string problem = "");
void BrantControl_RecordingHasFinished(int reason);
void BrantControl_RecordingHasNotFinished(int reason);
// The four level values of a sound-channel event, in their order.
void BrantControl_UpdateReclevel(float first, float second, float third, float fourth);
void BrantControl_Hide();
void BrantControl_ShowDialogByExternalRequest(int x, int y, int screen);
void BrantControl_QuitDialogByExternalRequest();
void BrantControl_CloseDialogByExternalRequest();

// ---- Program start ----
void BrantControl_Devent_CreateDialog(int screen);
void BrantControl_CreateTimeWindow();
void BrantControl_InitFinished();
// Offers the user the temporary recordings of GUIs that ended before they were saved
// (load, keep for a later start, or discard; never deleted unasked), and names them on
// standard error (BrantOldTempRecordings.cpp).
void BrantControl_HandleOldTempRecordings();
// A loaded recording was saved under another name: when it was one of those left
// behind and loaded from the offer, its copy in the temporary directory goes.
void BrantControl_IndicateRecordingSaved(const std::string& from);
void BrantControl_LoadFile(const char* path);

// ---- Events of the playback display; 1 when handled ----
int BrantControl_KeyReleaseEvent(XEvent* event);
int BrantControl_ButtonReleaseEvent(XEvent* event);
int BrantControl_EnterNotifyEvent(XEvent* event);
int BrantControl_LeaveNotifyEvent(XEvent* event);

// ---- Exporter ----
// Starts KREL_DIR/bin/krel-exporter on path (none when null); the child's pid. The
// child is reaped by the child manager's poll.
int BrantControl_OpenExportDialogWithFile(const char* path);
// The file name extension of an export method's video ("video" for one it does not know).
std::string BrantExport_Extension(const std::string& method);
// Where Export writes the video of `recording`: beside a saved one (its name and the
// method's extension); an unsaved one's into `directory`, named after the time `now`.
std::string BrantExport_OutputFor(const std::string& recording, bool unsaved, const std::string& method,
                                  const std::string& directory, time_t now);
// `path` when nothing has that name; else the first of <name>-2.<ext>, <name>-3.<ext>,
// ... that nothing has: an earlier video is never written over, and Export is never
// stuck on a taken name.
std::string BrantExport_FreeName(const std::string& path);

[[noreturn]] void BrantControl_Exit();
// The GUI was told to end by SIGTERM, SIGINT or SIGHUP: a running recording is
// finished at the proxy and waited for, a recording that was not saved stays in the
// temporary directory and standard error says where, the session ends as on Quit
// (with the nested session's processes), and the process ends by the signal.
[[noreturn]] void BrantControl_ExitBySignal(int signal);

// What the controller needs of the embedding interface (BrantCustomAPI.h).
int BrantPerm_HavePermission();

}  // namespace kestrel
