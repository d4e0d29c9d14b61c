// The per-screen dialog set and the activities.
#include "Play/MotifUI/BrantDialogs.h"

#include <Xm/Xm.h>

#include <algorithm>
#include <string>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogInFront.h"
#include "Play/engine/KvPlayControl.h"

namespace kestrel {

namespace {

// Keeps the dialogs of all screens in step. Most calls run through the registered dialogs and pass
// a value or request on, and many also store the value so that BrantDialogs_IndicateNewDialog can
// bring a later dialog to the same state. Where a source dialog is given it is skipped, and a
// guard flag stops the recursion if a dialog's reaction calls the same function again. The
// activity classes move a slider back and forth on a timer from the first running activity to the
// last one stopped. All this state is global and unlocked, so the calls belong on the thread that
// runs the Xt event loop.
std::vector<BrantDialog*> gDialogs;

// Remembered values for dialogs made later.
enum { kRec, kPlay, kPause, kLoad, kSave, kBreak, kHide, kExport, kQuit, kSpeed, kTime, kCount };
// Indexed by the enum above; everything counts as sensitive until told otherwise.
int gSensitive[kCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
float gSpeed = 1.0f;
// As long as no speed has been set, a new dialog keeps the initial speed from its own creation.
bool gSpeedSet = false;
char gXSelSensitive = 0, gXSndSensitive = 0, gSelectorValue = 0;
// Matches neither 0 nor 1, so the first such call gets past the test for an unchanged value.
int gLevelSensitive = -1;
Time gBegin, gEnd, gPlayback, gXsBegin;
// These tell "not set yet" from "set to an empty text", so a first call with an empty name still
// reaches the dialogs.
bool gHaveFile = false, gHaveXsFile = false, gHaveMessage = false;
std::string gFile, gXsFile, gMessage;
int gXsValid = 0;
// Each is true while its function is passing a value on; a nested call then returns at once.
bool gGuardSpeed = false, gGuardTime = false, gGuardSelector = false, gGuardXsBegin = false;

// The entries must stand in the order of the enum, since SetAll and BrantDialogs_IndicateNewDialog
// pick them by its values.
void (*const kSetters[kCount])(BrantDialog*, int) = {
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->recordButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->playButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->pauseButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->loadButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->saveButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->breakButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->hideButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->exportButton, s); },
    [](BrantDialog* d, int s) { BrantDialog_SetSensitive(d->quitButton, s); },
    BrantDialog_SpeedScaleSetSensitive,
    BrantDialog_PlaybackTimeSetSensitive,
};

// Stores the value as well as applying it, so it also holds for dialogs created afterwards.
void SetAll(int which, int s) {
  gSensitive[which] = s;
  for (BrantDialog* d : gDialogs) kSetters[which](d, s);
}

}  // namespace

// ---- Activities ----

BrantDialog_Activity::~BrantDialog_Activity() = default;

Ptr<BrantDialog_Activity> BrantDialog_Activity::CreateActivity(
    Ptr<BrantDialog_ActivityManager> manager, bool) {
  return Ptr<BrantDialog_Activity>(new BrantDialog_Activity(std::move(manager)));
}

// Must be matched by IndicateStopped, or the manager goes on counting this activity and the slider
// keeps moving.
void BrantDialog_Activity::IndicateStart() {
  if (fManager) fManager->AddActivity(this);
}

void BrantDialog_Activity::IndicateStopped() {
  if (fManager) fManager->RemoveActivity(this);
}

BrantDialog_ActivityManager::~BrantDialog_ActivityManager() { Detach(); }

// Cancels the timer first, because Tick gets the manager as a plain pointer and would otherwise
// run after its destruction. With the dialog cleared, later activities are still listed but start
// no animation.
void BrantDialog_ActivityManager::Detach() {
  if (fTimer) XtRemoveTimeOut(fTimer);
  fTimer = 0;
  fDialog = nullptr;
  fRunning.clear();
}

void BrantDialog_ActivityManager::AddActivity(BrantDialog_Activity* activity) {
  fRunning.push_back(activity);
  // Only the first of several overlapping activities starts the animation; the others join the one
  // that is running.
  if (fRunning.size() != 1 || !fDialog || !fDialog->progressBarSlider) return;
  XtVaSetValues(fDialog->progressBarSlider, XmNleftOffset, 0, NULL);
  if (XtIsRealized(fDialog->progressBarSlider)) XtMapWidget(fDialog->progressBarSlider);
  // In thousandths of the slider's range per second, so 500 crosses the bar in about two seconds
  // whatever its width.
  fSpeed = 500.0f;
  fDirection = 1;
  fLastTick = Time::Now_10msecFastThreadSafe();
  fTimer = XtAppAddTimeOut(app_context, 40, Tick, this);
}

// The slider is hidden and the timer cancelled only when the last activity has gone.
void BrantDialog_ActivityManager::RemoveActivity(BrantDialog_Activity* activity) {
  fRunning.erase(std::remove(fRunning.begin(), fRunning.end(), activity), fRunning.end());
  if (!fRunning.empty()) return;
  if (fDialog && fDialog->progressBarSlider && XtIsRealized(fDialog->progressBarSlider))
    XtUnmapWidget(fDialog->progressBarSlider);
  if (fTimer) XtRemoveTimeOut(fTimer);
  fTimer = 0;
}

// With container 111 and element 11 the range is 99. A container of 111 and an element of 10 give
// 100, and at speed 500 a tick of 200 ms moves the slider by 10 pixels. An overshoot is cut off at
// the edge and the direction turns there: 95 going right becomes 100, and the next step goes left.
int BrantDialog_ActivityManager::NextPosition(int position, int* direction, int container,
                                              int element, double elapsedMs, float speed) {
  int range = container - element - 1;
  // A bar narrower than its slider leaves no room, and the position stays at 0.
  if (range < 0) range = 0;
  int p = (int)(elapsedMs / 1000.0 * speed * range / 1000.0) * *direction + position;
  if (p > range) {
    p = range;
    *direction = -1;
  } else if (p < 0) {
    p = 0;
    *direction = 1;
  }
  return p;
}

void BrantDialog_ActivityManager::Tick(XtPointer self, XtIntervalId*) {
  auto* m = static_cast<BrantDialog_ActivityManager*>(self);
  // An Xt timeout fires once and its id is then spent; clearing it keeps Detach and RemoveActivity
  // from cancelling a timer that no longer exists.
  m->fTimer = 0;
  if (!m->fDialog) return;
  Time now = Time::Now_10msecFastThreadSafe();
  double elapsed = (now - m->fLastTick).AsSecsDouble() * 1000.0;
  // After a stall of the event loop the slider would leap; the cap limits one step to about a
  // sixth of the range at speed 500.
  if (elapsed > 330) elapsed = 330;
  // The clock may have been set back since the last tick.
  if (elapsed < 0) elapsed = 0;
  m->fLastTick = now;
  BrantDialog* d = m->fDialog;
  Dimension h = 0;
  XtVaGetValues(d->progressBarSliderChild, XmNheight, &h, NULL);
  // Keeps the slider's child square by giving it its own height as width, even after the bar has
  // been resized.
  if (h > 0) XtVaSetValues(d->progressBarSliderChild, XmNwidth, h, NULL);
  Dimension cw = 100, ew = 10;
  int pos = 0;
  XtVaGetValues(d->progressBar, XmNwidth, &cw, NULL);
  XtVaGetValues(d->progressBarSlider, XmNwidth, &ew, XmNleftOffset, &pos, NULL);
  pos = NextPosition(pos, &m->fDirection, cw, ew, elapsed, m->fSpeed);
  XtVaSetValues(d->progressBarSlider, XmNleftOffset, pos, NULL);
  // Timeouts don't repeat, so each tick arranges the next one.
  m->fTimer = XtAppAddTimeOut(app_context, 40, Tick, m);
}

BrantDialogs_Activity::~BrantDialogs_Activity() = default;

void BrantDialogs_Activity::IndicateStopped() {
  for (auto& p : fPairs) p.activity->IndicateStopped();
}

// Covers the dialogs that exist now; one created later doesn't join a running activity. The caller
// keeps the result and passes it to BrantDialogs_IndicateStoppedActivity to end it.
Ptr<BrantDialogs_Activity> BrantDialogs_IndicateStartActivity(bool withProgress) {
  Ptr<BrantDialogs_Activity> a(new BrantDialogs_Activity());
  for (BrantDialog* d : gDialogs) {
    Ptr<BrantDialog_Activity> one = BrantDialog_Activity::CreateActivity(d->activityManager, withProgress);
    one->IndicateStart();
    a->fPairs.push_back({d, one});
  }
  return a;
}

// A null activity is accepted and ignored.
void BrantDialogs_IndicateStoppedActivity(Ptr<BrantDialogs_Activity> activity) {
  if (activity) activity->IndicateStopped();
}

// ---- Fan-out ----

void BrantDialogs_RecordButtonSetSensitive(int s) { SetAll(kRec, s); }
void BrantDialogs_PlayButtonSetSensitive(int s) { SetAll(kPlay, s); }
void BrantDialogs_PauseButtonSetSensitive(int s) { SetAll(kPause, s); }
void BrantDialogs_LoadButtonSetSensitive(int s) { SetAll(kLoad, s); }
void BrantDialogs_SaveButtonSetSensitive(int s) { SetAll(kSave, s); }
void BrantDialogs_BreakButtonSetSensitive(int s) { SetAll(kBreak, s); }
void BrantDialogs_HideButtonSetSensitive(int s) { SetAll(kHide, s); }
void BrantDialogs_ExportButtonSetSensitive(int s) { SetAll(kExport, s); }
void BrantDialogs_QuitButtonSetSensitive(int s) { SetAll(kQuit, s); }
namespace {
// Takes a pointer to member, so one loop serves the different buttons. Buttons that a dialog
// doesn't have, or that are insensitive at the moment, are passed over.
void FocusButton(Widget BrantDialog::*button) {
  for (BrantDialog* d : gDialogs)
    if (d->*button && XtIsSensitive(d->*button)) XmProcessTraversal(d->*button, XmTRAVERSE_CURRENT);
}
}  // namespace
void BrantDialogs_FocusPlayButton() { FocusButton(&BrantDialog::playButton); }
void BrantDialogs_FocusLoadButton() { FocusButton(&BrantDialog::loadButton); }
// The stop button is the member called breakButton.
void BrantDialogs_FocusStopButton() { FocusButton(&BrantDialog::breakButton); }
void BrantDialogs_SpeedScaleSetSensitive(int s) { SetAll(kSpeed, s); }
// The value is only a permission: a dialog also wants known begin and end times before it enables
// its time controls.
void BrantDialogs_PlaybackTimeSetSensitive(int s) { SetAll(kTime, s); }

// An unchanged value is not passed on again.
void BrantDialogs_IncludeExternalSoundSelectorSetSensitive(char s) {
  if (s == gXSelSensitive) return;
  gXSelSensitive = s;
  for (BrantDialog* d : gDialogs) d->IncludeExternalSoundSelectorSetSensitive(s);
}
void BrantDialogs_IncludeExternalSoundSetSensitive(char s) {
  if (s == gXSndSensitive) return;
  gXSndSensitive = s;
  for (BrantDialog* d : gDialogs) d->IncludeExternalSoundSetSensitive(s);
}
void BrantDialogs_ReclevelDisplaySetSensitive(int s) {
  if (s == gLevelSensitive) return;
  gLevelSensitive = s;
  for (BrantDialog* d : gDialogs) BrantDialog_ReclevelDisplaySetSensitive(d, s);
}

// The source dialog already shows the value the user chose there, and setting its scale again
// could disturb a drag. The value is stored in any case, so later dialogs get it.
void BrantDialogs_SetSpeedScaleValue(float value, BrantDialog* source) {
  if (gGuardSpeed) return;
  gGuardSpeed = true;
  gSpeed = value;
  gSpeedSet = true;
  for (BrantDialog* d : gDialogs)
    if (d != source) BrantDialog_SetSpeedScaleValue(d, value);
  gGuardSpeed = false;
}

// Call this before BrantDialogs_SetPlaybackTime for a new recording, since the dialogs set up the
// range of their time scale here.
void BrantDialogs_SetBeginAndEndTime(Time begin, Time end) {
  gBegin = begin;
  gEnd = end;
  for (BrantDialog* d : gDialogs) BrantDialog_SetBeginAndEndTime(d, begin, end);
}

// Goes straight to the labels and is not stored; the next playback time overwrites it.
void BrantDialogs_SetShowTimeText(const char* text) {
  for (BrantDialog* d : gDialogs)
    if (d->showTimeLabel) BrantDialog_SetLabelText(d->showTimeLabel, text);
}

// Dialogs whose slider the user is holding ignore the time, but it is still stored here for later
// ones.
void BrantDialogs_SetPlaybackTime(Time time, BrantDialog* source) {
  if (gGuardTime) return;
  gGuardTime = true;
  gPlayback = time;
  for (BrantDialog* d : gDialogs)
    if (d != source) BrantDialog_SetPlaybackTime(d, time);
  gGuardTime = false;
}

void BrantDialogs_IncludeExternalSoundSelector_SetValue(char value, BrantDialog* source) {
  if (gGuardSelector) return;
  gGuardSelector = true;
  gSelectorValue = value;
  for (BrantDialog* d : gDialogs)
    if (d != source) d->IncludeExternalSoundSelector_SetValue(value);
  gGuardSelector = false;
}

void BrantDialogs_SetExternalSoundBeginTime(Time time, BrantDialog* source) {
  if (gGuardXsBegin) return;
  gGuardXsBegin = true;
  gXsBegin = time;
  for (BrantDialog* d : gDialogs)
    if (d != source) d->SetExternalSoundBeginTime(time);
  // Told after the dialogs and still under the guard, so if the control reports the time back to
  // this function, that call ends at once.
  BrantControl_NewExternalSoundBeginTime(time, source, false);
  gGuardXsBegin = false;
}

void BrantDialogs_SetExternalSoundFilename(const char* name, int valid, KvError*) {
  std::string n = name ? name : "";
  // The validity is compared too, so the same name is passed on again when its file has become
  // valid or invalid.
  if (gHaveXsFile && n == gXsFile && valid == gXsValid) return;
  gHaveXsFile = true;
  gXsFile = n;
  gXsValid = valid;
  for (BrantDialog* d : gDialogs) BrantDialog_SetExternalSoundFilename(d, n.c_str(), valid);
}

void BrantDialogs_SetFilename(const char* name, KvError*) {
  std::string n = name ? name : "";
  // Null has been turned into an empty string by now, so the two count as the same name.
  if (gHaveFile && n == gFile) return;
  gHaveFile = true;
  gFile = n;
  for (BrantDialog* d : gDialogs) BrantDialog_SetFilename(d, n.c_str());
}

void BrantDialogs_SetMessage(const char* text, KvError*) {
  std::string t = text ? text : "";
  // Repeating the current message doesn't touch the dialogs.
  if (gHaveMessage && t == gMessage) return;
  gHaveMessage = true;
  gMessage = t;
  for (BrantDialog* d : gDialogs) BrantDialog_SetMessage(d, t.c_str());
}

void BrantDialogs_SetTitle(const char* title) {
  for (BrantDialog* d : gDialogs) XtVaSetValues(d->shell, XmNtitle, title, NULL);
}

void BrantDialogs_UpdateReclevel(float level, float fraction) {
  for (BrantDialog* d : gDialogs) BrantDialog_UpdateReclevel(d, level, fraction);
}
void BrantDialogs_OpenPopupAtEndOfPlayback() {
  for (BrantDialog* d : gDialogs) BrantDialog_OpenPopupAtEndOfPlayback(d);
}
void BrantDialogs_ClosePopupAtEndOfPlayback() {
  for (BrantDialog* d : gDialogs) BrantDialog_ClosePopupAtEndOfPlayback(d);
}
void BrantDialogs_CloseSaveDialog() {
  for (BrantDialog* d : gDialogs) BrantDialog_CloseSaveDialog(d);
}
// Closes both kinds of load dialog, the one for recordings and the one for external sound.
void BrantDialogs_CloseLoadDialog() {
  for (BrantDialog* d : gDialogs) {
    BrantDialog_CloseLoadDialog(d);
    BrantDialog_CloseLoadExternalSoundDialog(d);
  }
}
void BrantDialogs_UpdateLoadDialogFileList(KvError* err) {
  for (BrantDialog* d : gDialogs) BrantDialog_UpdateLoadDialogFileList(d, err);
}
void BrantDialogs_UpdateSaveDialogFileList(KvError* err) {
  for (BrantDialog* d : gDialogs) BrantDialog_UpdateSaveDialogFileList(d, err);
}
void BrantDialogs_UpdateLoadExternalSoundFileDialogFileList(KvError* err) {
  for (BrantDialog* d : gDialogs) BrantDialog_UpdateLoadExternalSoundFileDialogFileList(d, err);
}

void BrantDialogs_MoveBack() {
  for (BrantDialog* d : gDialogs) BrantDialog_MoveBack(d);
}
void BrantDialogs_Unmap() {
  for (BrantDialog* d : gDialogs) BrantDialog_Unmap(d);
}
void BrantDialogs_MoveInFrontOfPlayback() {
  for (BrantDialog* d : gDialogs) BrantDialog_MoveInFrontOfPlayback(d);
}
// Each of the other dialogs is moved back before it is unmapped; the one on the given screen is
// left as it is.
void BrantDialogs_MoveBackAndUnmapAllExcept(int screen) {
  for (BrantDialog* d : gDialogs)
    if (d->screenNumber != screen) {
      BrantDialog_MoveBack(d);
      BrantDialog_Unmap(d);
    }
}
void BrantDialogs_SetNewSize_InReparentedMode(int width, int height) {
  for (BrantDialog* d : gDialogs) BrantDialog_SetNewSize_InReparentedMode(d, width, height);
}

// A screen without a dialog is ignored, as in the other calls here that take a screen number.
void BrantDialogs_HidePlaybackArea(int screen) {
  if (BrantDialog* d = BrantDialogs_GetDialogForScreen(screen)) BrantDialog_HidePlaybackArea(d);
}
void BrantDialogs_ShowPlaybackArea(int screen) {
  if (BrantDialog* d = BrantDialogs_GetDialogForScreen(screen)) BrantDialog_ShowPlaybackArea(d);
}
void BrantDialogs_SetPlaybackWindowSize(int screen, int width, int height) {
  if (BrantDialog* d = BrantDialogs_GetDialogForScreen(screen))
    BrantDialog_SetPlaybackWindowSize(d, width, height);
}
// Returns 0, the X value for no window, when the screen has no dialog.
Window BrantDialogs_GetPlaybackWindow(int screen) {
  BrantDialog* d = BrantDialogs_GetDialogForScreen(screen);
  return d ? d->playbackWindow : 0;
}
void BrantDialogs_SetRecordWindowSize(int screen, int width, int height) {
  if (BrantDialog* d = BrantDialogs_GetDialogForScreen(screen))
    BrantDialog_SetRecordWindowSize(d, width, height);
}
Window BrantDialogs_GetRecordWindow(int screen) {
  BrantDialog* d = BrantDialogs_GetDialogForScreen(screen);
  return d ? d->recordWindow : 0;
}
void BrantDialogs_ChangeBaseColormap(int screen, Colormap colormap) {
  for (BrantDialog* d : gDialogs)
    if (d->screenNumber == screen) BrantDialog_ChangeBaseColormap(d, colormap);
}
void BrantDialogs_KeyboardImage_SetGeomConstraints(int max) {
  for (BrantDialog* d : gDialogs) BrantDialog_KeyboardImage_SetGeomConstraints(d, max);
}
// Unmapped dialogs are passed over as a source of the limit, but a mapped one computes it from the
// player and sets it through BrantDialogs_KeyboardImage_SetGeomConstraints, which reaches every
// dialog.
void BrantDialogs_KeyboardImage_UpdateGeomConstraints(KvError*) {
  for (BrantDialog* d : gDialogs)
    if (d->mapped) BrantDialog_KeyboardImage_UpdateGeomConstraints(d);
}

// Returns null when no dialog is registered for the screen, so callers have to test the result.
BrantDialog* BrantDialogs_GetDialogForScreen(int screen) {
  for (BrantDialog* d : gDialogs)
    if (d->screenNumber == screen) return d;
  return nullptr;
}

// This is the live list, not a copy: creating or deleting a dialog while looping over it
// invalidates the iteration.
const std::vector<BrantDialog*>& BrantDialogs_All() { return gDialogs; }

// Registers the dialog and replays the stored state into it. Its widgets should exist by then,
// since the setters work on them directly.
void BrantDialogs_IndicateNewDialog(BrantDialog* d) {
  gDialogs.push_back(d);
  for (int i = 0; i < kCount; ++i) kSetters[i](d, gSensitive[i]);
  if (gSpeedSet) BrantDialog_SetSpeedScaleValue(d, gSpeed);
  d->IncludeExternalSoundSelectorSetSensitive(gXSelSensitive);
  d->IncludeExternalSoundSetSensitive(gXSndSensitive);
  // Has to precede the playback time, because it sets the unit and maximum that place the time on
  // the scale.
  BrantDialog_SetBeginAndEndTime(d, gBegin, gEnd);
  BrantDialog_SetPlaybackTime(d, gPlayback);
  d->SetExternalSoundBeginTime(gXsBegin);
  d->IncludeExternalSoundSelector_SetValue(gSelectorValue);
  // Names and message are replayed only if they were ever set, so otherwise the dialog keeps what
  // it was created with.
  if (gHaveFile) BrantDialog_SetFilename(d, gFile.c_str());
  if (gHaveXsFile) BrantDialog_SetExternalSoundFilename(d, gXsFile.c_str(), gXsValid);
  if (gHaveMessage) BrantDialog_SetMessage(d, gMessage.c_str());
}

// Afterwards no fan-out call reaches this dialog, so it must run before the dialog's memory is
// gone. A dialog that isn't listed does no harm.
void BrantDialogs_IndicateDialogDeletion(BrantDialog* d) {
  gDialogs.erase(std::remove(gDialogs.begin(), gDialogs.end(), d), gDialogs.end());
}

// The loop takes nothing off the list itself: deleting a dialog has to lead to
// BrantDialogs_IndicateDialogDeletion, or it would not end. Taking the front anew each time avoids
// an iterator that the removal would invalidate.
void BrantDialogs_DeleteAllDialogs() {
  while (!gDialogs.empty()) delete gDialogs.front();
}

}  // namespace kestrel
