// The capture recorder's control bar: a light-blue strip with the buttons record, play,
// pause, stop, load and quit and a sound level meter, on the screen being recorded.
//
// It docks magnetically to one side of the recording-area frame, horizontal on the top
// and bottom sides and vertical on the left and right ones, follows the frame when the
// frame moves and can be dragged off the frame and back. Docked, it remembers where
// along its side it sits (a share of the side's length), so a resized frame keeps it in
// proportion. Its free position (fx, fy) is where it would be if it were not docked:
// while dragging that follows the pointer, and the docked place is derived from it.
//
// Clicks become requests through the Indicate... hooks, which the application
// overrides; the application tells the recorder's state through the Notify...
// operations, which set the buttons' looks and sensitivity. Like every widget of the kit
// it changes the server only in CommitPosition.
#pragma once

#include <X11/Xlib.h>

#include "Rec/caprec/KSButton.h"
#include "Rec/caprec/KSRecAreaFrame.h"
#include "Rec/caprec/KSRecLevelDisplay.h"
#include "Rec/caprec/KSWidget.h"

namespace kestrel {

class KSToolbar;

// A button of the toolbar: its click goes to the toolbar.
class KSToolbar_Button : public KSButton {
 public:
  KSToolbar_Button(KSToolbar* toolbar, const char* name) : KSButton(name), fToolbar(toolbar) {}

 protected:
  KSToolbar* fToolbar;  // the toolbar holds its buttons, not the other way round
};

class KSToolbar_RecordButton : public KSToolbar_Button {
 public:
  explicit KSToolbar_RecordButton(KSToolbar* toolbar) : KSToolbar_Button(toolbar, "RecordButton") {}
  void IndicateAction() override;
};

class KSToolbar_PlayButton : public KSToolbar_Button {
 public:
  explicit KSToolbar_PlayButton(KSToolbar* toolbar) : KSToolbar_Button(toolbar, "PlayButton") {}
  void IndicateAction() override;
};

class KSToolbar_PauseButton : public KSToolbar_Button {
 public:
  explicit KSToolbar_PauseButton(KSToolbar* toolbar) : KSToolbar_Button(toolbar, "PauseButton") {}
  void IndicateAction() override;
};

class KSToolbar_StopButton : public KSToolbar_Button {
 public:
  explicit KSToolbar_StopButton(KSToolbar* toolbar) : KSToolbar_Button(toolbar, "StopButton") {}
  void IndicateAction() override;
};

class KSToolbar_QuitButton : public KSToolbar_Button {
 public:
  explicit KSToolbar_QuitButton(KSToolbar* toolbar) : KSToolbar_Button(toolbar, "QuitButton") {}
  void IndicateAction() override;
};

class KSToolbar_LoadButton : public KSToolbar_Button {
 public:
  explicit KSToolbar_LoadButton(KSToolbar* toolbar) : KSToolbar_Button(toolbar, "LoadButton") {}
  void IndicateAction() override;
};

class KSToolbar : public KSWidget {
 public:
  enum ESide { kTop = 0, kBottom = 1, kLeft = 2, kRight = 3 };
  // The recorder state the looks show.
  enum EState { kRecording = 0, kPlaying = 1, kStoppedWithRecording = 2, kNoRecording = 3 };
  // Why the place is computed again.
  enum EReason { kCreation = 0, kFrameMoved = 1, kDragging = 2, kDragEnded = 3 };

  // With a frame the toolbar starts docked on its top side at two thirds; without one
  // (whole screens are recorded) it is free at (10, 10) and never docks.
  KSToolbar(const Ptr<KSRecAreaFrame>& frame, unsigned long background);

  // Set-up before Create.
  void SetUseShapeExtension(bool use);
  void SetShowPlayButton(bool show);
  void SetShowLoadButton(bool show);
  void SetRecLevelColors(unsigned long background, unsigned long level, unsigned long overdrive,
                         unsigned long inactive);
  void SetRecLevelShowRange(float minimum, float maximum);

  void SetOrientation(EOrientation orientation) override;
  void Show() override;
  void Hide() override;
  Pixmap GetBackgroundAsPixmap() const override;
  void CommitPosition() override;
  void ProcessEvent(XEvent* event) override;
  void CreateInternal() override;

  // Requests of the buttons; the application overrides them.
  virtual void IndicateRecordPressed() {}
  virtual void IndicatePlayPressed() {}
  virtual void IndicateStartOfRecPausePressed() {}
  virtual void IndicateEndOfRecPausePressed() {}
  virtual void IndicateStartOfPlayPausePressed() {}
  virtual void IndicateEndOfPlayPausePressed() {}
  virtual void IndicateStopPressed() {}
  virtual void IndicateQuitPressed() {}

  // Placement.
  void NotifyFramePosChange() { SetCoords(kFrameMoved); }
  void Move(int dx, int dy);
  void FinishMove() { SetCoords(kDragEnded); }
  void SetCoords(int reason);

  // Animations of the busy looks.
  void NextRecAnim() { fRecord->NextAnim(); }
  void NextPlayAnim() { fPlay->NextAnim(); }
  void NextPauseAnim() { fPause->NextAnim(); }

  // The recorder's state.
  void NotifyRecordingStarted();
  void NotifyRecordingPaused();
  void NotifyRecordingRestartedAfterPause();
  void NotifyRecordingStopped();
  void NotifyPlaybackStarted();
  void NotifyPlaybackPaused();
  void NotifyPlaybackRestartedAfterPause();
  void NotifyPlaybackStopped();
  void NotifyRecordingLoaded();
  void NotifyRecordingUnloaded();
  void NotifySoundRecordingStarted() { fLevel->Activate(); }
  void NotifySoundRecordingStopped() { fLevel->Deactivate(); }
  void NotifyReclevel(float level, float overdriveShare) { fLevel->UpdateReclevel(level, overdriveShare); }
  // The recording's time so far, shown over the level meter from the start of a
  // recording (0:00:00) to its stop.
  void NotifyRecordingTime(long seconds) { fLevel->SetRecordingTime(seconds); }

  // Clicks of the buttons.
  void NotifyRecordPressed();
  void NotifyPlayPressed();
  void NotifyPausePressed();
  void NotifyStopPressed();
  void NotifyQuitPressed();
  void NotifyLoadPressed();

  int GetX() const { return fX; }
  int GetY() const { return fY; }
  unsigned GetWidth() const { return fWidth; }
  unsigned GetHeight() const { return fHeight; }
  EOrientation GetOrientation() const { return fOrientation; }
  bool IsDocked() const { return fDocked; }
  int GetDockedSide() const { return fDockedSide; }
  int GetState() const { return fState; }
  int GetButtonCount() const { return fButtonCount; }
  bool IsPausePressed() const { return fPausePressed; }
  KSButton* GetRecordButton() const { return fRecord.Get(); }
  KSButton* GetPlayButton() const { return fPlay.Get(); }
  KSButton* GetPauseButton() const { return fPause.Get(); }
  KSButton* GetStopButton() const { return fStop.Get(); }
  KSButton* GetQuitButton() const { return fQuit.Get(); }
  KSButton* GetLoadButton() const { return fLoad.Get(); }
  KSRecLevelDisplay* GetLevelDisplay() const { return fLevel.Get(); }

 private:
  // Lays the buttons and the meter out for the button count and orientation.
  void UpdateInnerPositions();
  void UpdateButtonCount();
  bool LoadShown() const { return fShowLoad && fLoad; }
  // The buttons and the meter in the order they are created, shown and committed.
  template <class F>
  void ForEachChild(F f);
  bool IsOwnWindow(Window w) const { return w && (w == fWindow || w == fSecondWindow); }
  // The looks while a recording or playback runs, and after it stopped.
  void ShowRunning(KSButton* run);
  void ShowStopped();
  // Record and play: ends a pause made by the pause button, or else starts their run.
  using Hook = void (KSToolbar::*)();
  void RunButtonPressed(KSButton* run, KSButton* other, Hook endPause, Hook start);

  Ptr<KSRecAreaFrame> fFrame;
  unsigned long fBackground;
  Ptr<KSToolbar_RecordButton> fRecord;
  Ptr<KSToolbar_PlayButton> fPlay;
  Ptr<KSToolbar_PauseButton> fPause;
  Ptr<KSToolbar_StopButton> fStop;
  Ptr<KSToolbar_QuitButton> fQuit;
  Ptr<KSToolbar_LoadButton> fLoad;
  Ptr<KSRecLevelDisplay> fLevel;
  bool fShowPlay = true, fShowLoad = true, fUseShape = true;

  int fButtonCount = 6;
  int fPendingButtonCount = 6;
  bool fHavePendingButtonCount = false;
  EOrientation fOrientation = kOrientationNone;
  EOrientation fPendingOrientation = kOrientationNone;
  bool fHavePendingOrientation = false;
  int fX = 0, fY = 0;
  unsigned fWidth = 103, fHeight = 13;
  int fFx = 0, fFy = 0;
  bool fDocked = false;
  int fDockedSide = kTop;
  double fRelativePos = 0;
  int fDockDistance = 0, fUndockDistance = 0;
  bool fDragging = false;
  int fPx = 0, fPy = 0;
  bool fPositionChanged = false, fLayoutChanged = false;

  int fState = kNoRecording;
  bool fPausePressed = false, fRecordingPaused = false, fPlaybackPaused = false;
  mutable Pixmap fBackgroundPixmap = None;
};

}  // namespace kestrel
