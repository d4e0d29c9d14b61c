// The main dialog, one per screen of the dialog display: its widget tree, what each
// control reports to the controller, and the operations with which the controller shows
// its state. Time and speed controls: BrantDialogTime.cpp; file dialogs:
// BrantFileDialogs.cpp.
//
// Threads: the Xt main loop only.
#pragma once

#include <X11/Intrinsic.h>

#include <memory>
#include <string>
#include <vector>

#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class BrantDialog_ActivityManager;
class BrantDialog_Activity;
struct BrantDialog_InFront;
class LoadDialog;
class BrantDialog;
class KSPlayEventList;

enum ETimeDisplayRole { ETimeDisplay_Begin = 0, ETimeDisplay_End = 1, ETimeDisplay_Current = 2,
                        ETimeDisplay_Absolute = 3 };

// Ok and error backgrounds of an editable entry field.
class BrantDialog_EntryFieldConfig {
 public:
  explicit BrantDialog_EntryFieldConfig(Widget field);
  virtual ~BrantDialog_EntryFieldConfig() = default;
  virtual void ShowOk(Widget w);
  virtual void ShowError(Widget w);
  std::string fErrorBackground, fOkBackground;
};

struct BrantDialog_JumpButton {
  BrantDialog* dialog;
  TimeDiff offset;
  int direction;
  BrantDialog_EntryFieldConfig config;
};
struct BrantDialog_SetSpeedButton {
  BrantDialog* dialog;
  double speed;
  BrantDialog_EntryFieldConfig config;
};

class BrantDialog {
 public:
  BrantDialog();
  ~BrantDialog();

  // Widgets (null when not built).
  Widget shell = nullptr, shell2 = nullptr, form = nullptr, mainArea = nullptr;
  Widget rpScrolled = nullptr, rpArea = nullptr, dialogArea = nullptr, upperArea = nullptr,
         lowerArea = nullptr;
  Widget recordButton = nullptr, playButton = nullptr, pauseButton = nullptr,
         breakButton = nullptr, loadButton = nullptr, saveButton = nullptr,
         hideButton = nullptr, exportButton = nullptr, quitButton = nullptr;
  Widget fileElem = nullptr, fileLabel = nullptr, showFileLabel = nullptr;
  Widget speedElem = nullptr, speedScale = nullptr, showSpeedLabel = nullptr,
         setSpeedButtons = nullptr;
  Widget timeElem = nullptr, timeScale = nullptr, showTimeLabel = nullptr,
         showBeginTimeLabel = nullptr, showEndTimeLabel = nullptr, timeJumpButtons = nullptr,
         rewindButtons = nullptr, forwardButtons = nullptr;
  Widget recLevelElem = nullptr, recLevelIndicator = nullptr;
  Widget loadExternalSoundElem = nullptr, includeExternalSoundSelector = nullptr,
         loadExternalSoundButton = nullptr, externalSoundFileLabel = nullptr,
         showExternalSoundFileLabel = nullptr, externalSoundStartLabel = nullptr,
         externalSoundStartField = nullptr;
  Widget keyboardImage = nullptr, eventList = nullptr, eventListConfig = nullptr;
  Widget statusLabel = nullptr, progressBar = nullptr, progressBarSlider = nullptr,
         progressBarSliderChild = nullptr;
  Widget saveDialog = nullptr, popupAtEndOfPlayback = nullptr;

  int screenNumber = 0;
  bool showHide = false, showExport = true, showRec = true, showPlay = true, showPause = true,
       showSave = true, showLoad = true, showStop = true, showQuit = true,
       showKeyboardImage = false, showEventlist = false, showLoadExternalSound = true;
  bool mapped = false;
  int recordW = 1024, recordH = 768, playbackW = 1024, playbackH = 768;
  bool playbackAreaShown = false;
  bool areaConfiguredOnce = false;
  int lastAreaW = 0, lastAreaH = 0, lastAreaX = 0, lastAreaY = 0;
  int clipW = 0, clipH = 0;
  Window recordWindow = 0, playbackWindow = 0;
  unsigned long levelFg = 0, levelBg = 0, overdrivePixel = 0;
  GC levelGC = nullptr;
  Pixmap levelStipple = 0;
  Ptr<BrantDialog_ActivityManager> activityManager;

  // Time and speed.
  int timeMode = 1;  // 0 absolute, 1 relative, 2 rest
  Time beginTime, endTime, playbackTime, externalSoundBeginTime;
  bool beginEndKnown = false;
  int timeScaleUnit = 0;  // 0 seconds, 3 milliseconds
  bool timeScaleHeld = false;
  bool playbackTimeSensitive = true;
  std::vector<Widget> rewindForms, rewindButtonList, forwardForms, forwardButtonList;
  std::vector<Widget> speedForms, speedButtonList;
  std::unique_ptr<BrantDialog_EntryFieldConfig> externalSoundFieldConfig;
  Pixel externalSoundFileLabelBackground = 0;

  std::unique_ptr<LoadDialog> loadRecordingDialog, loadExternalSoundDialog;
  // In front of the playback: BrantDialogInFront.h.
  std::unique_ptr<BrantDialog_InFront> inFront;
  int saveDialogUnmapRegistrations = 0;

  void SetExternalSoundBeginTime(Time t);
  static Time AbsTimeStringToTime(const std::string& text, bool* ok);
  void IncludeExternalSoundSetSensitive(bool s);
  void IncludeExternalSoundSelectorSetSensitive(bool s);
  void IncludeExternalSoundSelector_SetValue(bool v);
  bool RP_VScrollVisible();
  bool RP_HScrollVisible();
  void ConfigureSubwindowsOfRecordAndPlaybackAreaClipWindow();
  void FitDialogArea();
  void LimitShellToWholeControls();

  // The event list's options (BrantDialogInputVis.cpp): a toggle bound to one boolean
  // option of the list, or a separator, appended to "eventListConfig".
  using EventListSetter = void (KSPlayEventList::*)(bool);
  using EventListGetter = bool (KSPlayEventList::*)() const;
  void AddToggleButtonForEventListConfig(const char* name, EventListSetter setter,
                                         EventListGetter getter);
  void AddSeparatorForEventListConfig(const char* name);
  bool keyboardImageLimitsPending = false;
};

BrantDialog* BrantDialog_Create(Display* display, int screen, const char* name, KvError* err);
Widget BrantDialog_GetShell(BrantDialog* d);
bool BrantDialog_IsMapped(BrantDialog* d);
Window BrantDialog_GetRecordWindow(BrantDialog* d);
Window BrantDialog_GetPlaybackWindow(BrantDialog* d);
void BrantDialog_Realize(BrantDialog* d);
void BrantDialog_Unrealize(BrantDialog* d);
void BrantDialog_Map(BrantDialog* d);
void BrantDialog_Unmap(BrantDialog* d);
void BrantDialog_Raise(BrantDialog* d);
void BrantDialog_MoveTo(BrantDialog* d, int x, int y, bool clamp);
void BrantDialog_SetMessage(BrantDialog* d, const char* text);
void BrantDialog_SetFilename(BrantDialog* d, const char* name);
void BrantDialog_SetExternalSoundFilename(BrantDialog* d, const char* name, bool ok);
void BrantDialog_UpdateReclevel(BrantDialog* d, float level, float fraction);
void BrantDialog_ReclevelDisplaySetSensitive(BrantDialog* d, int s);
void BrantDialog_HidePlaybackArea(BrantDialog* d);
void BrantDialog_ShowPlaybackArea(BrantDialog* d);
void BrantDialog_SetRecordWindowSize(BrantDialog* d, int w, int h);
void BrantDialog_SetPlaybackWindowSize(BrantDialog* d, int w, int h);
void BrantDialog_OpenPopupAtEndOfPlayback(BrantDialog* d);
void BrantDialog_ClosePopupAtEndOfPlayback(BrantDialog* d);
// The reclevel bar's spans: [x1, x) overdrive, [left, x1) foreground; false when
// nothing is drawn (equal limits).
bool BrantDialog_ReclevelSpans(int width, float level, float fraction, float min, float max,
                               int* left, int* x1, int* x);

// ---- Time and speed (BrantDialogTime.cpp) ----
void BrantDialog_ComputeTimeString(BrantDialog* d, Time t, char* buffer, ETimeDisplayRole role);
void BrantDialog_SetBeginAndEndTime(BrantDialog* d, Time begin, Time end);
void BrantDialog_SetPlaybackTime(BrantDialog* d, Time t);
void BrantDialog_PlaybackTimeSetSensitive(BrantDialog* d, int s);
void BrantDialog_SetShowTimeLabel(BrantDialog* d, Time t);
void BrantDialog_SetSpeedScaleValue(BrantDialog* d, float speed);
void BrantDialog_SpeedScaleSetSensitive(BrantDialog* d, int s);
double BrantDialog_SpeedScaleValueToSpeedFactor(int value);
int BrantDialog_SpeedFactorToSpeedScaleValue(double speed);
// The time scale's maximum and unit (0 s, 3 ms) for a recording length.
int BrantDialog_TimeScaleMaximum(TimeDiff length, int* unit);
void BrantDialog_CreateTimeControls(BrantDialog* d);
void BrantDialog_CreateSpeedControls(BrantDialog* d);

// ---- Keyboard image and event list (BrantDialogInputVis.cpp) ----
void BrantDialog_CreateKeyboardImage(BrantDialog* d);
void BrantDialog_CreateEventList(BrantDialog* d);
// Hands the keyboard image's window and the event-list form to the player (mapping),
// and takes them back (unmapping).
void BrantDialog_AttachInputViews(BrantDialog* d);
void BrantDialog_DetachInputViews(BrantDialog* d);
void BrantDialog_KeyboardImage_SetGeomConstraints(BrantDialog* d, int max);
void BrantDialog_KeyboardImage_UpdateGeomConstraints(BrantDialog* d);

// ---- File dialogs (BrantFileDialogs.cpp) ----
void BrantDialog_CreateFileDialogs(BrantDialog* d);
void BrantDialog_OpenLoadDialog(BrantDialog* d);
void BrantDialog_CloseLoadDialog(BrantDialog* d);
void BrantDialog_UpdateLoadDialogFileList(BrantDialog* d, KvError* err);
void BrantDialog_OpenLoadExternalSoundDialog(BrantDialog* d);
void BrantDialog_CloseLoadExternalSoundDialog(BrantDialog* d);
void BrantDialog_UpdateLoadExternalSoundFileDialogFileList(BrantDialog* d, KvError* err);
void BrantDialog_OpenSaveDialog(BrantDialog* d);
void BrantDialog_CloseSaveDialog(BrantDialog* d);
void BrantDialog_UpdateSaveDialogFileList(BrantDialog* d, KvError* err);

// A label's text (nothing for a widget not built).
void BrantDialog_SetLabelText(Widget w, const char* text);
// Generic per-button sensitivity (no-op for buttons not built).
void BrantDialog_SetSensitive(Widget w, int s);

}  // namespace kestrel
