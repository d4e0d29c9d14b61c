/*
 * Keeps the state of the replayed buttons and keys and passes each change on to the cursor tint,
 * the keyboard image and the event list. Input operations update the members first, because the
 * tint is computed from this object as it then stands. fVisible decides whether a change is drawn
 * at once; while it is false the keyboard image only gathers changes, and the switch to visible
 * playback draws it whole. The keyboard window can be given before or after the layout, as both
 * lead to ApplyKeyboardWindow.
 */
#include "Play/inputvis/KSPlay_ButtonKeyState.h"

#include "Play/xobjects/KSPlayCursorManager.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

KSPlay_ButtonKeyState::KSPlay_ButtonKeyState()
    : KSObject(kWeakPtrsAllowed), fKbdVis(new KSKbdVis()), fEventList(new KSPlayEventList()) {}

// The toggles go first: each takes its callbacks off its widget as it is destroyed, so none is
// left to ask for an event list that is being released.
KSPlay_ButtonKeyState::~KSPlay_ButtonKeyState() {
  while (!fToggles.empty()) fToggles.pop_back();
  fEventList = nullptr;
  fKbdVis = nullptr;
  fVisualization = nullptr;
  fKeyboardDescription = nullptr;
}

void KSPlay_ButtonKeyState::KeyboardImageChanged() {
  if (fVisible) fKbdVis->RedrawChanged();
}

void KSPlay_ButtonKeyState::IndicateButtonPressed(Time t, uint32_t screen, int32_t x, int32_t y,
                                                  uint32_t state, uint32_t button, KvError* err) {
  // The check is needed because bitset::set throws for a position outside the set; button 256
  // still reaches the event list.
  if (button < 256) fButtonsDown.set(button);
  RecomputeVisualization();
  fEventList->IndicateButtonPressed(t, screen, unsigned(x), unsigned(y), state, button, err);
}

void KSPlay_ButtonKeyState::IndicateButtonReleased(Time t, uint32_t screen, int32_t x, int32_t y,
                                                   uint32_t state, uint32_t button, KvError* err) {
  if (button < 256) fButtonsDown.reset(button);
  RecomputeVisualization();
  fEventList->IndicateButtonReleased(t, screen, unsigned(x), unsigned(y), state, button, err);
}

void KSPlay_ButtonKeyState::IndicateKeyPress(Time t, uint32_t state, uint32_t keycode, KvError* err) {
  if (keycode < 256) fKeysDown.set(keycode);
  RecomputeVisualization();
  // A keycode too large for int goes to the image as -1, while 300 goes as 300 although it is not
  // kept in fKeysDown.
  fKbdVis->SetKeyPressed(int(keycode > 0x7fffffff ? -1 : int(keycode)), true);
  KeyboardImageChanged();
  fEventList->IndicateKeyPress(t, state, keycode, err);
}

void KSPlay_ButtonKeyState::IndicateKeyRelease(Time t, uint32_t state, uint32_t keycode, KvError* err) {
  if (keycode < 256) fKeysDown.reset(keycode);
  RecomputeVisualization();
  fKbdVis->SetKeyReleased(int(keycode > 0x7fffffff ? -1 : int(keycode)));
  KeyboardImageChanged();
  fEventList->IndicateKeyRelease(t, state, keycode, err);
}

void KSPlay_ButtonKeyState::IndicateKeyPressWithoutKeycode(Time t, uint32_t count, KvError* err) {
  // The count is the new total and not a step: a press with count 2 followed by a release with
  // count 1 leaves 1.
  fKeysDownWithoutKeycode = int(count);
  RecomputeVisualization();
  fEventList->IndicateKeyPressWithoutKeycode(t, count, err);
}

void KSPlay_ButtonKeyState::IndicateKeyReleaseWithoutKeycode(Time t, uint32_t count, KvError* err) {
  fKeysDownWithoutKeycode = int(count);
  RecomputeVisualization();
  fEventList->IndicateKeyReleaseWithoutKeycode(t, count, err);
}

void KSPlay_ButtonKeyState::IndicateKeyRecMode_Disabled(Time t, KvError* err) {
  fKeyRecMode = 0;
  // Keys held now are forgotten here; they would otherwise remain down in the record and go on
  // influencing the tint.
  fKeysDown.reset();
  fKeysDownWithoutKeycode = 0;
  RecomputeVisualization();
  fKbdVis->SetNoKeysPressed();
  KeyboardImageChanged();
  fEventList->IndicateKeyRecMode_Disabled(t, err);
}

void KSPlay_ButtonKeyState::IndicateKeyRecMode_Enabled(Time t, uint32_t state, const std::bitset<256>& keys,
                                                       KvError* err) {
  fKeyRecMode = 1;
  // Replaces the whole set: if keys holds 38 and 50, just these two are down afterwards, whatever
  // was down before. The buttons are not touched.
  fKeysDown = keys;
  fKeysDownWithoutKeycode = 0;
  RecomputeVisualization();
  fKbdVis->SetPressedKeys(keys);
  KeyboardImageChanged();
  fEventList->IndicateKeyRecMode_Enabled(t, state, keys, err);
}

void KSPlay_ButtonKeyState::IndicateKeyRecMode_EnabledWithoutKeycode(Time t, unsigned long count, KvError* err) {
  fKeyRecMode = 2;
  fKeysDown.reset();
  // Here only a number of held keys is known and not which ones, so the set is emptied and the
  // image shows no key pressed.
  fKeysDownWithoutKeycode = int(count);
  RecomputeVisualization();
  fKbdVis->SetNoKeysPressed();
  KeyboardImageChanged();
  fEventList->IndicateKeyRecMode_EnabledWithoutKeycode(t, count, err);
}

void KSPlay_ButtonKeyState::IndicateIndicatorOn(Time t, uint32_t indicator, KvError* err) {
  // Indicators are passed to the keyboard image and change neither the button nor the key set, so
  // the tint is not recomputed.
  fKbdVis->SetIndicatorOn(indicator);
  KeyboardImageChanged();
  fEventList->IndicateIndicatorOn(t, indicator, err);
}

void KSPlay_ButtonKeyState::IndicateIndicatorOff(Time t, uint32_t indicator, KvError* err) {
  fKbdVis->SetIndicatorOff(indicator);
  KeyboardImageChanged();
  fEventList->IndicateIndicatorOff(t, indicator, err);
}

void KSPlay_ButtonKeyState::IndicateMovePointer(Time t, uint32_t screen, int32_t x, int32_t y, KvError* err) {
  fEventList->IndicateMovePointer(t, screen, unsigned(x), unsigned(y), err);
}

void KSPlay_ButtonKeyState::IndicateKeysymGroup(Time t, uint32_t group, KvError*) {
  // XKB has four groups; a larger number from a damaged recording labels nothing anew.
  if (group < XkbNumKbdGroups && int(group) != fKeysymGroup) {
    // The range was checked before the cast, and a repeated group does not get here, so it costs
    // no redraw.
    fKeysymGroup = int(group);
    fKbdVis->SelectKeysymGroup(fKeysymGroup);
    // New labels: the old ones are cleared with the window before the image is drawn.
    // While playback is not visible the image is drawn whole when it becomes so.
    if (fVisible) RedrawKeyboardVisualizationIfVisible();
  }
  // The list is told of the group even if it is unchanged or out of range.
  fEventList->IndicateKeysymGroup(t, group);
}

void KSPlay_ButtonKeyState::IndicateGenericErrorEvent(Time t, const std::string& text, KvError*) {
  fEventList->IndicateGenericErrorEvent(t, text);
}

void KSPlay_ButtonKeyState::IndicateDebugMessage(Time t, const std::string& text, KvError*) {
  fEventList->IndicateDebugMessage(t, text);
}

void KSPlay_ButtonKeyState::IndicateKeyboardLayout(Time t, const std::string& dir, unsigned major,
                                                   unsigned minor, KvError*) {
  const std::string file =
      dir + "/xkm." + std::to_string(major) + "." + std::to_string(minor) + ".scrib";
  // A failed load leaves fKeyboardDescription null although the image still shows the previous
  // keyboard, so users of GetKeyboardDescription must expect null.
  fKeyboardDescription = KSXKB::LoadFromXkmFile(file);
  if (!fKeyboardDescription) {
    fEventList->IndicateMissingKeyboardFile(t, file);
    return;
  }
  fKbdVis->LoadKeyboard(fKeyboardDescription);
  fKbdVis->SelectKeysymGroup(fKeysymGroup);
  // Fits the newly loaded keyboard to the window and takes over its base colour; the layout often
  // arrives after the window was set.
  if (fKbdWindow) ApplyKeyboardWindow();
  fEventList->IndicateKeyboard(t, fKeyboardDescription);
}

void KSPlay_ButtonKeyState::Reset() {
  fButtonsDown.reset();
  fKeysDown.reset();
  fKeysDownWithoutKeycode = 0;
  fKeysymGroup = 0;
  SetVisualization(nullptr);
  // A fresh image drops the old keyboard, pressed keys and indicators. It has no drawable until
  // the next layout or SetKeyboardVisualizationWindow runs ApplyKeyboardWindow. A pointer obtained
  // earlier from GetKeyboardVisualization still refers to the old image and must be fetched again.
  fKbdVis = new KSKbdVis();
  fKbdVis->SetConfig(KvPlayConfig.keyboardImageConfig);
  if (fKbdWindow && fKbdDisplay) XClearWindow(fKbdDisplay, fKbdWindow);
  // With this false, the next Indicate_VisiblePlayback takes the branch that draws the whole
  // image.
  fVisible = false;
  fEventList->DisableVisualUpdates();
  fEventList->Clear();
}

void KSPlay_ButtonKeyState::Indicate_Fastforward() {
  // Input goes on changing the state during fast forward; only the drawing waits.
  fVisible = false;
  fEventList->DisableVisualUpdates();
}

void KSPlay_ButtonKeyState::Indicate_VisiblePlayback() {
  // Only the change from hidden to visible redraws the keyboard; a repeated call still reaches the
  // event list.
  if (!fVisible) {
    fVisible = true;
    if (fKbdWindow && fKbdDisplay) {
      XClearWindow(fKbdDisplay, fKbdWindow);
      fKbdVis->RedrawAll();
    }
  }
  fEventList->EnableVisualUpdates();
}

void KSPlay_ButtonKeyState::Indicate_JumpToTime() { fEventList->MakeEndVisible(); }

void KSPlay_ButtonKeyState::ApplyKeyboardWindow() {
  // Comes before the check so that a window of 0 reaches the image too, and it does not keep the
  // former one.
  fKbdVis->SetDrawable(fKbdDisplay, fKbdScreen, fKbdWindow);
  if (!fKbdWindow || !fKbdDisplay) return;
  fKbdVis->ZoomToMaxWidthHeight_PreserveAspect(fKbdWindowWidth, fKbdWindowHeight);
  // Setting the background does not repaint the window; the clearing after it does, so the order
  // matters.
  XSetWindowBackground(fKbdDisplay, fKbdWindow, fKbdVis->GetBaseColorPixel());
  XClearWindow(fKbdDisplay, fKbdWindow);
  if (fVisible) fKbdVis->RedrawAll();
}

void KSPlay_ButtonKeyState::SetKeyboardVisualizationWindow(Display* display, int screen, Window window,
                                                           unsigned width, unsigned height) {
  fKbdDisplay = display;
  fKbdScreen = screen;
  fKbdWindow = window;
  fKbdWindowWidth = width;
  fKbdWindowHeight = height;
  ApplyKeyboardWindow();
}

void KSPlay_ButtonKeyState::Indicate_KeyboardVisualization_WindowResize(unsigned width, unsigned height) {
  fKbdVis->ZoomToMaxWidthHeight_PreserveAspect(width, height);
  fKbdWindowWidth = width;
  fKbdWindowHeight = height;
  RedrawKeyboardVisualizationIfVisible();
}

void KSPlay_ButtonKeyState::Indicate_KeyboardVisualization_Expose(XExposeEvent* event) {
  if (!fKbdWindow || !fKbdDisplay || !event) return;
  // False asks the server for no new Expose events; with True this clearing would cause the next
  // one, endlessly.
  XClearArea(fKbdDisplay, fKbdWindow, event->x, event->y, unsigned(event->width), unsigned(event->height), False);
  XRectangle area{short(event->x), short(event->y), (unsigned short)event->width, (unsigned short)event->height};
  fKbdVis->RedrawPart(area);
}

int KSPlay_ButtonKeyState::KeyboardVisualization_GetMaxHeight() const {
  // Uses the last width given by the GUI, which is 500 until a window or a resize supplies
  // another.
  return int(fKbdVis->GetHeightForWidth(fKbdWindowWidth));
}

void KSPlay_ButtonKeyState::RedrawKeyboardVisualizationIfVisible() {
  if (!fKbdWindow || !fKbdDisplay) return;
  // Clears even while playback is hidden, so no outdated picture stays in the window.
  XClearWindow(fKbdDisplay, fKbdWindow);
  if (fVisible) fKbdVis->RedrawAll();
}

void KSPlay_ButtonKeyState::SetEventlistConfig(KSXtConfig_EventlistConfig* config) { fEventList->SetConfig(config); }

void KSPlay_ButtonKeyState::RecomputeVisualization() {
  const Ptr<KSPlay_KeyButtonVisualizationConfig>& config = KvPlayConfig.keyButtonVisualizationConfig;
  // Without a configuration the tint is null, which removes one set earlier.
  SetVisualization(config ? config->GetVisualizationForPressedButtonsAndKeys(*this) : nullptr);
}

void KSPlay_ButtonKeyState::SetVisualization(const Ptr<KSPlay_KeyButtonVisualization>& visualization) {
  // No tint before and after: the cursor stays as it is, so an emulated cursor is not
  // redrawn (without a tint configuration that is every time).
  const bool unchanged = !fVisualization && !visualization;
  // Stored even when there is no cursor manager yet. A tint replaced by null, or by the same tint
  // again, is still passed to the manager.
  fVisualization = visualization;
  if (!unchanged && KvPlayInternalState.fCursorManager)
    KvPlayInternalState.fCursorManager->SetKeyButtonVisualization(visualization);
}

}  // namespace kestrel
