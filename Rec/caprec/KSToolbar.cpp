/*
 * Lays out the recorder's buttons and level meter in a strip, docks that strip to the area frame
 * and shows the recorder's state on the buttons. Pointer motion passes through Move to SetCoords,
 * which decides on docking, orientation and position; UpdateInnerPositions places the children,
 * and CommitPosition sends it all to the X server. A click arrives as a Notify...Pressed call,
 * which changes the looks and calls an Indicate hook. The state itself moves on only when the
 * started, stopped, loaded or unloaded notifications are called.
 */
#include "Rec/caprec/KSToolbar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/KvXUtils.h"

namespace kestrel {

namespace {

// Buttons are 11 pixels apart; the strip has room for the meter after them.
constexpr int kButtonStep = 11;
// This is 2 pixels before the first button, 33 for the meter and 2 after it.
constexpr int kLongSideExtra = 37;
// The meter's 9 pixels across, with 2 free on either side.
constexpr int kShortSide = 13;
// Where hidden buttons go: outside the toolbar's window, so they are never seen.
constexpr int kHiddenX = -100;

void Say(const char* text) {
  fprintf(stderr, "%s\n", text);
  fflush(stderr);
}

}  // namespace

// The button actions only forward to the toolbar, because what a click means can depend on the run
// and pause state kept there.
void KSToolbar_RecordButton::IndicateAction() { fToolbar->NotifyRecordPressed(); }
void KSToolbar_PlayButton::IndicateAction() { fToolbar->NotifyPlayPressed(); }
void KSToolbar_PauseButton::IndicateAction() { fToolbar->NotifyPausePressed(); }
void KSToolbar_StopButton::IndicateAction() { fToolbar->NotifyStopPressed(); }
void KSToolbar_QuitButton::IndicateAction() { fToolbar->NotifyQuitPressed(); }
void KSToolbar_LoadButton::IndicateAction() { fToolbar->NotifyLoadPressed(); }

KSToolbar::KSToolbar(const Ptr<KSRecAreaFrame>& frame, unsigned long background)
    : fFrame(frame),
      fBackground(background),
      fRecord(new KSToolbar_RecordButton(this)),
      fPlay(new KSToolbar_PlayButton(this)),
      fPause(new KSToolbar_PauseButton(this)),
      fStop(new KSToolbar_StopButton(this)),
      fQuit(new KSToolbar_QuitButton(this)),
      fLoad(new KSToolbar_LoadButton(this)),
      fLevel(new KSRecLevelDisplay) {
  if (fFrame) {
    fDocked = true;
    fDockedSide = kTop;
    // The toolbar's centre starts two thirds along the top side. Only the fraction is set here;
    // SetCoords turns it into coordinates at creation.
    fRelativePos = 2.0 / 3.0;
    fDockDistance = fUndockDistance = 5;
  } else {
    // Nothing to dock to: distances no drag can reach.
    fDocked = false;
    fDockDistance = fUndockDistance = 1000000;
    fX = fY = 10;
    // Set directly, since SetOrientation returns without a layout when the value equals the
    // current orientation.
    fPendingOrientation = kHorizontal;
    fHavePendingOrientation = true;
    UpdateInnerPositions();
  }
}

template <class F>
void KSToolbar::ForEachChild(F f) {
  // The load button is left out while not shown, so it gets no window if that is the case at
  // creation. The play button is visited even when hidden, because hiding it is only a matter of
  // its position.
  f(static_cast<KSWidget*>(fRecord.Get()));
  f(fPlay.Get());
  f(fPause.Get());
  f(fStop.Get());
  if (LoadShown()) f(fLoad.Get());
  f(fQuit.Get());
  f(fLevel.Get());
}

// ---- set-up ----

void KSToolbar::SetUseShapeExtension(bool use) {
  fUseShape = use;
  // Lists the buttons itself, as ForEachChild would miss a load button that is not shown.
  for (KSButton* b : {static_cast<KSButton*>(fRecord.Get()), static_cast<KSButton*>(fPlay.Get()),
                      static_cast<KSButton*>(fPause.Get()), static_cast<KSButton*>(fStop.Get()),
                      static_cast<KSButton*>(fQuit.Get()), static_cast<KSButton*>(fLoad.Get())})
    if (b) b->SetUseShapeExtension(use);
}

void KSToolbar::SetShowPlayButton(bool show) {
  fShowPlay = show;
  UpdateButtonCount();
}

void KSToolbar::SetShowLoadButton(bool show) {
  fShowLoad = show;
  UpdateButtonCount();
}

void KSToolbar::SetRecLevelColors(unsigned long background, unsigned long level, unsigned long overdrive,
                                  unsigned long inactive) {
  fLevel->SetRecLevelColors(background, level, overdrive, inactive);
}

void KSToolbar::SetRecLevelShowRange(float minimum, float maximum) { fLevel->SetRecLevelShowRange(minimum, maximum); }

void KSToolbar::UpdateButtonCount() {
  // Record, pause, stop and quit are counted as always present; play and load add one each, up to
  // 6.
  const int count = 4 + (fShowPlay ? 1 : 0) + (LoadShown() ? 1 : 0);
  if (count == fButtonCount) return;
  fPendingButtonCount = count;
  fHavePendingButtonCount = true;
  UpdateInnerPositions();
}

// ---- layout ----

void KSToolbar::SetOrientation(EOrientation orientation) {
  // SetCoords calls this for each motion while docked, so an unchanged orientation must not
  // trigger a new layout.
  if (orientation == fOrientation) return;
  fPendingOrientation = orientation;
  fHavePendingOrientation = true;
  UpdateInnerPositions();
}

// Takes over the pending count and orientation, then stores new places and sizes for the children
// and the toolbar. Nothing moves on the screen until CommitPosition, which fLayoutChanged makes
// run even if the toolbar itself stayed where it was.
void KSToolbar::UpdateInnerPositions() {
  if (fHavePendingButtonCount) {
    fButtonCount = fPendingButtonCount;
    fHavePendingButtonCount = false;
  }
  if (fHavePendingOrientation) {
    fOrientation = fPendingOrientation;
    fHavePendingOrientation = false;
  }
  const int longSide = fButtonCount * kButtonStep + kLongSideExtra;
  fLayoutChanged = true;
  if (fOrientation != kHorizontal && fOrientation != kVertical) return;
  fLevel->SetOrientation(fOrientation);

  const bool horizontal = fOrientation == kHorizontal;
  // Along the long side at a, across it at 2. Hidden buttons go outside the window when
  // horizontal; a vertical layout leaves them there (the first layout is horizontal).
  auto place = [&](KSWidget* w, int a) {
    if (horizontal)
      w->SetPos(a, 2);
    else
      w->SetPos(2, a);
  };
  auto hide = [&](KSWidget* w) {
    if (horizontal) w->SetPos(kHiddenX, 0);
  };
  // d is the place after the last button, 2 + 11 per button: 57 for five, 46 for four. With play
  // and without load the places are record 2, play 13, pause 24, stop 35, quit 46 and meter 57. A
  // load button takes the quit button's place and pushes quit and meter on by 11.
  int d = fShowPlay ? 57 : 46;
  place(fRecord.Get(), 2);
  if (fShowPlay)
    place(fPlay.Get(), 13);
  else
    hide(fPlay.Get());
  place(fPause.Get(), d - 33);
  place(fStop.Get(), d - 22);
  if (LoadShown()) {
    place(fLoad.Get(), d - 11);
    d += kButtonStep;
  } else if (fLoad) {
    hide(fLoad.Get());
  }
  place(fQuit.Get(), d - 11);
  place(fLevel.Get(), d);
  // Six buttons give a long side of 103 and d = 68, so the meter is 33 long, the same as with four
  // or five. The lower limit keeps a negative difference from becoming a huge unsigned length.
  const unsigned meterLength = unsigned(std::max(longSide - d - 2, 1));
  if (horizontal) {
    fLevel->SetSize(meterLength, 9);
    fWidth = unsigned(longSide);
    fHeight = kShortSide;
  } else {
    fLevel->SetSize(9, meterLength);
    fWidth = kShortSide;
    fHeight = unsigned(longSide);
  }
}

// ---- placement ----

void KSToolbar::Move(int dx, int dy) {
  // Two positions are kept: fX, fY is where the toolbar stands, and fFx, fFy is where the drag
  // alone would have put it. While docked, SetCoords overwrites the first, and the second goes on
  // collecting motion so that a pull away from the frame can be noticed.
  fX += dx;
  fFx += dx;
  fY += dy;
  fFy += dy;
  SetCoords(kDragging);
  fPositionChanged = true;
}

// Works out docking first, then the position. An undocked toolbar docks to a side that is near
// enough, whatever the reason for the call, but a docked one leaves only during a drag. When the
// frame moves or changes size, a docked toolbar keeps its side and its fraction along it.
void KSToolbar::SetCoords(int reason) {
  const bool dragging = reason == kDragging || reason == kDragEnded;
  if (reason == kCreation || reason == kFrameMoved) {
    fFx = fX;
    fFy = fY;
  }
  if (!fFrame) {
    fPositionChanged = true;
    return;
  }
  const XRectangle area = fFrame->GetPosition();
  const int X = area.x, Y = area.y, W = area.width, H = area.height;
  const int t = fFrame->GetThickness();
  const int w = int(fWidth), h = int(fHeight);
  const EOrientation o = fOrientation;
  const int left = X - t, top = Y - t, right = X + W + t, bottom = Y + H + t;

  // Signed distances of the toolbar's edges from the frame's outer edges, and how far
  // it lies beside the frame along the other axis.
  const int dTop = fFy + h - top, dBottom = fFy - bottom, dLeft = fFx + w - left, dRight = fFx - right;
  // The gap is 0 while the toolbar and the frame overlap or touch along this axis. With the
  // frame's left edge at 98 and the toolbar's right edge at 90, dLeft is -8 and the gap is 8.
  const int gapX = std::max({0, -dLeft, dRight});
  const int gapY = std::max({0, -dTop, dBottom});
  // A drag that would turn the toolbar is judged by the pointer: its edges change with the turn.
  const int pTop = dragging ? fPy - top : dTop, pBottom = dragging ? fPy - bottom : dBottom;
  const int pLeft = dragging ? fPx - left : dLeft, pRight = dragging ? fPx - right : dRight;

  bool newlyDocked = false;
  if (fDocked) {
    if (dragging) {
      int distance = 0;
      switch (fDockedSide) {
        case kTop: distance = std::max(std::abs(dTop), gapX); break;
        case kBottom: distance = std::max(std::abs(dBottom), gapX); break;
        case kLeft: distance = std::max(std::abs(dLeft), gapY); break;
        default: distance = std::max(std::abs(dRight), gapY); break;
      }
      // The larger of the two axis distances counts. With the limit of 5, a toolbar pulled 5
      // pixels off stays docked and one pulled 6 pixels off jumps to its free position.
      if (distance > fUndockDistance) {
        fX = fFx;
        fY = fFy;
        fDocked = false;
        fPositionChanged = true;
        return;
      }
    }
  } else {
    // Indexed by the side constants, so the order top, bottom, left, right has to match theirs.
    // Sides that would turn the toolbar are measured from the pointer during a drag, the others
    // from the toolbar's edge.
    const int distances[4] = {
        std::max(std::abs(o != kVertical ? dTop : pTop), gapX),
        std::max(std::abs(o != kVertical ? dBottom : pBottom), gapX),
        std::max(std::abs(o == kHorizontal ? pLeft : dLeft), gapY),
        std::max(std::abs(o == kHorizontal ? pRight : dRight), gapY),
    };
    // The first side within reach wins, so near a corner top and bottom come before left and
    // right.
    int side = -1;
    for (int s = kTop; s <= kRight && side < 0; ++s)
      if (distances[s] <= fDockDistance) side = s;
    if (side < 0) {
      fPositionChanged = true;
      return;
    }
    fDocked = newlyDocked = true;
    fDockedSide = side;
  }

  const bool sideways = fDockedSide == kLeft || fDockedSide == kRight;
  // Stores the toolbar's centre as a fraction of the area's side. A free x of 254 and a width of
  // 92 over an area at 100 that is 300 wide give (154 + 46) / 300, or two thirds.
  if (dragging || newlyDocked)
    fRelativePos = sideways ? (fFy - Y + h * 0.5) / H : (fFx - X + w * 0.5) / W;

  SetOrientation(sideways ? kVertical : kHorizontal);
  // Read again because SetOrientation may just have exchanged width and height.
  const int w2 = int(fWidth), h2 = int(fHeight);
  switch (fDockedSide) {
    case kLeft:
    case kRight:
      fX = fDockedSide == kLeft ? X - t - w2 : X + W + t;
      fY = Y + int(H * fRelativePos - h2 * 0.5 + 0.5);
      // After the turn the free position is set so that the next edge distance equals the pointer
      // distance that led to docking. With the pointer 3 pixels left of the frame, dLeft becomes
      // -3, within reach, instead of a value based on the old width. The top and bottom case does
      // the same with y.
      if (newlyDocked && o == kHorizontal) fFx = fX + (fDockedSide == kLeft ? pLeft : pRight);
      break;
    default:
      // The inverse of the fraction above, rounded by the added 0.5: two thirds of 300 less half
      // of 92 gives 154, so x is 254 for an area at 100.
      fX = X + int(W * fRelativePos - w2 * 0.5 + 0.5);
      fY = fDockedSide == kTop ? Y - t - h2 : Y + H + t;
      if (newlyDocked && o == kVertical) fFy = fY + (fDockedSide == kTop ? pTop : pBottom);
      break;
  }
  fPositionChanged = true;
}

// ---- windows ----

void KSToolbar::CreateInternal() {
  fDragging = false;
  // Must come before the windows are made, since it settles the position and, through the layout,
  // the size they are created with.
  SetCoords(kCreation);
  Display* display = GetXlibDisplay();
  XSetWindowAttributes a{};
  a.background_pixel = fBackground;
  a.override_redirect = True;
  a.save_under = True;
  a.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask;
  fWindow = XCreateWindow(display, fParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect | CWSaveUnder | CWEventMask, &a);
  // The mirror window selects no events of its own; the event mask is given only to the first
  // window.
  if (fSecondParentWindow)
    fSecondWindow = XCreateWindow(display, fSecondParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWSaveUnder, &a);
  fPositionChanged = false;

  // Before the buttons exist: they then come up with their inactive looks.
  fStop->Deactivate();
  fPause->Deactivate();
  fPlay->Deactivate();
  const Ptr<KSWidget> self(this);
  ForEachChild([&](KSWidget* child) { child->Create(self); });
  // If the count differs from the one laid out, a new layout is stored here and reaches the
  // windows with the next CommitPosition.
  UpdateButtonCount();
}

void KSToolbar::Show() {
  Display* display = GetXlibDisplay();
  if (fWindow) XMapRaised(display, fWindow);
  if (fSecondWindow) XMapRaised(display, fSecondWindow);
  ForEachChild([](KSWidget* child) { child->Show(); });
}

void KSToolbar::Hide() {
  Display* display = GetXlibDisplay();
  if (fWindow) XUnmapWindow(display, fWindow);
  if (fSecondWindow) XUnmapWindow(display, fSecondWindow);
  ForEachChild([](KSWidget* child) { child->Hide(); });
}

void KSToolbar::CommitPosition() {
  // A layout change alone can alter the toolbar's size and its children's places, so either flag
  // is enough to go on.
  if (!fPositionChanged && !fLayoutChanged) return;
  Display* display = GetXlibDisplay();
  XWindowChanges c{};
  c.x = fX;
  c.y = fY;
  c.width = int(fWidth);
  c.height = int(fHeight);
  for (Window w : {fWindow, fSecondWindow})
    if (w) XConfigureWindow(display, w, CWX | CWY | CWWidth | CWHeight, &c);
  fPositionChanged = false;
  ForEachChild([](KSWidget* child) { child->CommitPosition(); });
  fLayoutChanged = false;
}

Pixmap KSToolbar::GetBackgroundAsPixmap() const {
  // Made on first use and then kept, so callers share one pixmap. Without a window none can be
  // made, as the window supplies its depth.
  if (fBackgroundPixmap || !fWindow) return fBackgroundPixmap;
  Display* display = GetXlibDisplay();
  // Square on the long side: buttons compose onto it at their place in either orientation.
  const unsigned side = std::max(fWidth, fHeight);
  const int depth = DepthOfWindow(display, fWindow);
  fBackgroundPixmap = XCreatePixmap(display, fWindow, side, side, unsigned(depth));
  XGCValues v{};
  v.foreground = fBackground;
  // The handle goes out of scope at the end of the method, which returns the GC to the pool.
  KSGC gc(fDisplay, fBackgroundPixmap, GetScreenNum(), depth, GCForeground, &v);
  XFillRectangle(display, fBackgroundPixmap, gc.GetXlibGC(), 0, 0, side, side);
  return fBackgroundPixmap;
}

void KSToolbar::ProcessEvent(XEvent* event) {
  switch (event->type) {
    case ButtonPress:
      if (IsOwnWindow(event->xbutton.window) && KSIsPlainButton1Press(event->xbutton)) {
        fDragging = true;
        fPx = event->xbutton.x_root;
        fPy = event->xbutton.y_root;
        // A new drag starts from where the toolbar stands, dropping any offset the last drag left
        // between the free and the shown position.
        fFx = fX;
        fFy = fY;
      }
      break;
    case MotionNotify:
      if (fDragging && IsOwnWindow(event->xmotion.window)) {
        const int x = event->xmotion.x_root, y = event->xmotion.y_root;
        const int dx = x - fPx, dy = y - fPy;
        // Stored before Move, because SetCoords reads the pointer from fPx and fPy when it
        // measures a docking that would turn the toolbar.
        fPx = x;
        fPy = y;
        Move(dx, dy);
      }
      break;
    case ButtonRelease:
      if (fDragging && event->xbutton.button == Button1) {
        const int x = event->xbutton.x_root, y = event->xbutton.y_root;
        const int dx = x - fPx, dy = y - fPy;
        fPx = x;
        fPy = y;
        // The last step up to the release point is handled as a normal motion before the drag
        // ends.
        Move(dx, dy);
        fDragging = false;
        FinishMove();
      }
      break;
    default:
      break;
  }
  // Children get each event too, whether or not the toolbar used it; the level meter, for one,
  // ignores windows that are not its own.
  ForEachChild([event](KSWidget* child) { child->ProcessEvent(event); });
}

// ---- the recorder's state ----

void KSToolbar::ShowRunning(KSButton* run) {
  fStop->Activate();
  run->ShowActivity();
  fPause->Activate();
}

void KSToolbar::ShowStopped() {
  fState = kStoppedWithRecording;
  fStop->Deactivate();
  fPause->Deactivate();
  fQuit->Activate();
  // Otherwise the next click on record or play would be taken as the end of a pause instead of a
  // new start.
  fPausePressed = false;
}

void KSToolbar::NotifyRecordingStarted() {
  fState = kRecording;
  ShowRunning(fRecord.Get());
  NotifyRecordingTime(0);
}

void KSToolbar::NotifyRecordingPaused() {
  // Replaces the waiting look that the click on pause gave. fPausePressed records the click,
  // fRecordingPaused the pause as reported.
  fPause->ShowActivity();
  fRecordingPaused = true;
}

void KSToolbar::NotifyRecordingRestartedAfterPause() {
  ShowRunning(fRecord.Get());
  fRecordingPaused = false;
}

void KSToolbar::NotifyRecordingStopped() {
  ShowStopped();
  fPlay->Activate();
  // A recording once made, record stays off.
  fRecord->ShowNothing();
  fRecord->Deactivate();
  fRecordingPaused = false;
  NotifyRecordingTime(-1);
}

void KSToolbar::NotifyPlaybackStarted() {
  fState = kPlaying;
  ShowRunning(fPlay.Get());
}

void KSToolbar::NotifyPlaybackPaused() {
  fPause->ShowActivity();
  fPlaybackPaused = true;
}

void KSToolbar::NotifyPlaybackRestartedAfterPause() {
  ShowRunning(fPlay.Get());
  fPlaybackPaused = false;
}

void KSToolbar::NotifyPlaybackStopped() {
  ShowStopped();
  // Clears the activity look first, then makes play active so that the recording can be played
  // again.
  fPlay->ShowNothing();
  fPlay->Activate();
  fPlaybackPaused = false;
}

void KSToolbar::NotifyRecordingLoaded() {
  // Playing becomes possible without a recording made in this run; the record button is left as it
  // is.
  fState = kStoppedWithRecording;
  fPlay->ShowNothing();
  fPlay->Activate();
}

void KSToolbar::NotifyRecordingUnloaded() {
  fState = kNoRecording;
  fPlay->ShowNothing();
  fPlay->Deactivate();
}

// ---- clicks ----

void KSToolbar::NotifyRecordPressed() {
  Say("Record button pressed");
  // Record and play share one procedure, with the other button and the two hooks as the only
  // differences.
  RunButtonPressed(fRecord.Get(), fPlay.Get(), &KSToolbar::IndicateEndOfRecPausePressed,
                   &KSToolbar::IndicateRecordPressed);
}

void KSToolbar::NotifyPlayPressed() {
  RunButtonPressed(fPlay.Get(), fRecord.Get(), &KSToolbar::IndicateEndOfPlayPausePressed,
                   &KSToolbar::IndicatePlayPressed);
}

void KSToolbar::RunButtonPressed(KSButton* run, KSButton* other, Hook endPause, Hook start) {
  // A click on the run button has two meanings: it ends a pause that the pause button began, or it
  // starts a new run.
  if (fPausePressed) {
    // Pressed while paused by the pause button, it ends the pause.
    fPausePressed = false;
    fPause->ShowNothing();
    // The button keeps its look until the restart notification calls ShowRunning.
    run->Deactivate_KeepCurrentShape();
    (this->*endPause)();
    return;
  }
  // These buttons stay inactive until the run is reported, so a second click cannot start another
  // one meanwhile. ShowRunning brings pause back and ShowStopped brings quit back.
  run->Deactivate();
  other->Deactivate();
  fPause->Deactivate();
  if (LoadShown()) fLoad->Deactivate();
  fQuit->Deactivate();
  run->ShowWaiting();
  fRecordingPaused = fPlaybackPaused = false;
  (this->*start)();
}

void KSToolbar::NotifyPausePressed() {
  Say("Pause button pressed");
  // With nothing running there is nothing to pause, so the click is only printed.
  if (fState != kRecording && fState != kPlaying) return;
  // The button that started the run ends the pause too, so it is active while paused.
  KSButton* runButton = fState == kRecording ? static_cast<KSButton*>(fRecord.Get()) : fPlay.Get();
  // Each click flips the flag, so a second click ends the pause through the same hook that the run
  // button would call.
  fPausePressed = !fPausePressed;
  if (fPausePressed) {
    fPause->ShowWaiting();
    runButton->Activate_KeepCurrentShape();
    if (fState == kRecording)
      IndicateStartOfRecPausePressed();
    else
      IndicateStartOfPlayPausePressed();
  } else {
    fPause->ShowNothing();
    runButton->Deactivate_KeepCurrentShape();
    if (fState == kRecording)
      IndicateEndOfRecPausePressed();
    else
      IndicateEndOfPlayPausePressed();
  }
}

void KSToolbar::NotifyStopPressed() {
  Say("Stop button pressed");
  // fState is not changed here; it moves on in ShowStopped, when the end of the recording or
  // playback is reported.
  IndicateStopPressed();
  fStop->ShowWaiting();
}

void KSToolbar::NotifyQuitPressed() {
  Say("Quit button pressed");
  IndicateQuitPressed();
}

void KSToolbar::NotifyLoadPressed() {
  printf("KSToolbar::NotifyLoadPressed ( not yet implemented )\n");
  fflush(stdout);
}

}  // namespace kestrel
