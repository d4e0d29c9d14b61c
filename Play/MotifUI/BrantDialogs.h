// The per-screen dialog set: the controller never talks to one dialog; it calls these
// fan-out operations, which pass each change to every dialog (or every other dialog,
// or the dialog of one screen) and remember the last value, so a dialog made later
// starts in the same state and a change made in one dialog reaches the others without
// echoing back. Also the activities: a busy indicator that moves in every dialog while
// the controller works.
//
// Threads: the Xt main loop only.
#pragma once

#include <X11/Intrinsic.h>

#include <vector>

#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class BrantDialog;
class BrantDialog_ActivityManager;

// One dialog's activity: it keeps the dialog's busy indicator moving until stopped.
class BrantDialog_Activity : public KSObject {
 public:
  explicit BrantDialog_Activity(Ptr<BrantDialog_ActivityManager> manager)
      : fManager(std::move(manager)) {}
  ~BrantDialog_Activity() override;
  void IndicateStart();
  void IndicateProgress(float) {}
  void IndicateStopped();
  static Ptr<BrantDialog_Activity> CreateActivity(Ptr<BrantDialog_ActivityManager> manager,
                                                  bool withProgress);

 private:
  Ptr<BrantDialog_ActivityManager> fManager;
};

// The busy indicator of one dialog: an element moving back and forth in its container
// while at least one activity runs.
class BrantDialog_ActivityManager : public KSObject {
 public:
  explicit BrantDialog_ActivityManager(BrantDialog* dialog) : fDialog(dialog) {}
  ~BrantDialog_ActivityManager() override;
  void AddActivity(BrantDialog_Activity* activity);
  void RemoveActivity(BrantDialog_Activity* activity);
  // The dialog goes away: no more ticks.
  void Detach();
  size_t RunningCount() const { return fRunning.size(); }

  // One step of the moving element: new position and direction from the elapsed
  // milliseconds. The range never wraps: an element wider than its container has
  // range 0.
  static int NextPosition(int position, int* direction, int container, int element,
                          double elapsedMs, float speed);

 private:
  static void Tick(XtPointer self, XtIntervalId* id);
  BrantDialog* fDialog;
  float fSpeed = 500.0f;
  int fDirection = 1;
  Time fLastTick;
  XtIntervalId fTimer = 0;
  std::vector<BrantDialog_Activity*> fRunning;
};

// The activity of the whole set.
class BrantDialogs_Activity : public KSObject {
 public:
  ~BrantDialogs_Activity() override;
  void IndicateStopped();
  struct DialogActivityPair {
    BrantDialog* dialog;
    Ptr<BrantDialog_Activity> activity;
  };
  std::vector<DialogActivityPair> fPairs;
};

Ptr<BrantDialogs_Activity> BrantDialogs_IndicateStartActivity(bool withProgress);
void BrantDialogs_IndicateStoppedActivity(Ptr<BrantDialogs_Activity> activity);

// ---- Fan-out ----
void BrantDialogs_RecordButtonSetSensitive(int s);
void BrantDialogs_PlayButtonSetSensitive(int s);
// The keyboard focus of every dialog onto its Play button, where a key typed next (a
// space after a file dialog closed) does no harm; Motif would otherwise move it on to
// whatever button follows, up to Quit. Only a sensitive button takes it.
void BrantDialogs_FocusPlayButton();
// The same after a cancelled load dialog (Load: a key opens it again) and at an error
// (Stop: the key the error's message asks for).
void BrantDialogs_FocusLoadButton();
void BrantDialogs_FocusStopButton();
void BrantDialogs_PauseButtonSetSensitive(int s);
void BrantDialogs_LoadButtonSetSensitive(int s);
void BrantDialogs_SaveButtonSetSensitive(int s);
void BrantDialogs_BreakButtonSetSensitive(int s);
void BrantDialogs_HideButtonSetSensitive(int s);
void BrantDialogs_ExportButtonSetSensitive(int s);
void BrantDialogs_QuitButtonSetSensitive(int s);
void BrantDialogs_SpeedScaleSetSensitive(int s);
void BrantDialogs_PlaybackTimeSetSensitive(int s);
void BrantDialogs_IncludeExternalSoundSelectorSetSensitive(char s);
void BrantDialogs_IncludeExternalSoundSetSensitive(char s);
void BrantDialogs_ReclevelDisplaySetSensitive(int s);
void BrantDialogs_SetSpeedScaleValue(float value, BrantDialog* source);
void BrantDialogs_SetBeginAndEndTime(Time begin, Time end);
void BrantDialogs_SetPlaybackTime(Time time, BrantDialog* source);
// A text of its own in the current-time label (the recording's running time).
void BrantDialogs_SetShowTimeText(const char* text);
void BrantDialogs_IncludeExternalSoundSelector_SetValue(char value, BrantDialog* source);
void BrantDialogs_SetExternalSoundBeginTime(Time time, BrantDialog* source);
void BrantDialogs_SetExternalSoundFilename(const char* name, int valid, KvError* err);
void BrantDialogs_SetFilename(const char* name, KvError* err);
void BrantDialogs_SetMessage(const char* text, KvError* err);
// The window title of every dialog's main shell (dialogs made later keep their own).
void BrantDialogs_SetTitle(const char* title);
void BrantDialogs_UpdateReclevel(float level, float fraction);
void BrantDialogs_OpenPopupAtEndOfPlayback();
void BrantDialogs_ClosePopupAtEndOfPlayback();
void BrantDialogs_CloseSaveDialog();
void BrantDialogs_CloseLoadDialog();
void BrantDialogs_UpdateLoadDialogFileList(KvError* err);
void BrantDialogs_UpdateSaveDialogFileList(KvError* err);
void BrantDialogs_UpdateLoadExternalSoundFileDialogFileList(KvError* err);
void BrantDialogs_MoveBack();
void BrantDialogs_Unmap();
void BrantDialogs_MoveInFrontOfPlayback();
void BrantDialogs_MoveBackAndUnmapAllExcept(int screen);
void BrantDialogs_SetNewSize_InReparentedMode(int width, int height);
void BrantDialogs_HidePlaybackArea(int screen);
void BrantDialogs_ShowPlaybackArea(int screen);
void BrantDialogs_SetPlaybackWindowSize(int screen, int width, int height);
Window BrantDialogs_GetPlaybackWindow(int screen);
void BrantDialogs_SetRecordWindowSize(int screen, int width, int height);
Window BrantDialogs_GetRecordWindow(int screen);
void BrantDialogs_ChangeBaseColormap(int screen, Colormap colormap);
void BrantDialogs_KeyboardImage_SetGeomConstraints(int max);
void BrantDialogs_KeyboardImage_UpdateGeomConstraints(KvError* err);

// ---- The list ----
BrantDialog* BrantDialogs_GetDialogForScreen(int screen);
const std::vector<BrantDialog*>& BrantDialogs_All();
void BrantDialogs_IndicateNewDialog(BrantDialog* dialog);
void BrantDialogs_IndicateDialogDeletion(BrantDialog* dialog);
void BrantDialogs_DeleteAllDialogs();

}  // namespace kestrel
