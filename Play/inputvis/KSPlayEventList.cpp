/*
 * Wraps reported input events in entry objects, stores them in the history and lets each write its
 * own text into the view model. Data runs from an Indicate method to AddToList, from there to the
 * entry's RenderToViewmodel, and back through AppendToViewmodel, where entry and view model handle
 * are linked to each other. These links serve later for deleting old lines and for finding the
 * scroll position again. A refill clears the view model and replays the history in order, so the
 * shared build state must be reset before it.
 */
#include "Play/inputvis/KSPlayEventList.h"

#include "Play/inputvis/KSXKB.h"
#include "objects/KSStringUtils.h"

namespace kestrel {

using namespace play_eventlist;

namespace {

// Index = button number; buttons above 10 have no name.
const char* const kButtonNames[] = {"",          "Left",        "Middle",      "Right",
                                    "Scroll-up", "Scroll-down", "Scroll-left", "Scroll-right",
                                    "Backward",  "Forward",     "Middle2"};

}  // namespace

KSPlayEventList::KSPlayEventList()
    : KSObject(kWeakPtrsNotAllowed), fViewmodel(new DevNullViewmodel) {}

KSPlayEventList::~KSPlayEventList() = default;

void KSPlayEventList::IndicateKeyPress(Time t, unsigned state, unsigned keycode, KvError* err) {
  AddKeyEvent(t, kPress, state, keycode, err);
}

void KSPlayEventList::IndicateKeyRelease(Time t, unsigned state, unsigned keycode, KvError* err) {
  AddKeyEvent(t, kRelease, state, keycode, err);
}

void KSPlayEventList::IndicateKeyPressWithoutKeycode(Time t, unsigned keysPressed, KvError* err) {
  IndicateKeyEventWithoutKeycode(t, kPress, keysPressed, err);
}

void KSPlayEventList::IndicateKeyReleaseWithoutKeycode(Time t, unsigned keysPressed,
                                                       KvError* err) {
  IndicateKeyEventWithoutKeycode(t, kRelease, keysPressed, err);
}

void KSPlayEventList::IndicateKeyEventWithoutKeycode(Time t, EPressOrRelease pressOrRelease,
                                                     unsigned keysPressed, KvError* err) {
  AddToList(Ptr<EvList_Object>(new KeyEventWithoutKeycode(this, t, pressOrRelease, keysPressed)));
}

void KSPlayEventList::IndicateMovePointer(Time t, unsigned screen, unsigned x, unsigned y,
                                          KvError* err) {
  AddToList(Ptr<EvList_Object>(new MovePointerEvent(this, t, screen, x, y)));
}

void KSPlayEventList::IndicateButtonPressed(Time t, unsigned screen, unsigned x, unsigned y,
                                            unsigned state, unsigned button, KvError* err) {
  IndicateButtonEvent(t, kPress, screen, x, y, state, button, err);
}

void KSPlayEventList::IndicateButtonReleased(Time t, unsigned screen, unsigned x, unsigned y,
                                             unsigned state, unsigned button, KvError* err) {
  IndicateButtonEvent(t, kRelease, screen, x, y, state, button, err);
}

void KSPlayEventList::IndicateButtonEvent(Time t, EPressOrRelease pressOrRelease, unsigned screen,
                                          unsigned x, unsigned y, unsigned state, unsigned button,
                                          KvError* err) {
  // Button 2 gives "Middle"; button 0 and numbers from 11 up give an empty name, which ButtonEvent
  // replaces with "Button #" and the number.
  std::string name = button < std::size(kButtonNames) ? kButtonNames[button] : "";
  // The mask is applied before the names are computed, so the entry keeps neither the bits nor
  // their names; state 0x14 with mask 0x10 is stored as 0x04. A later change of the mask cannot
  // bring them back into old entries.
  unsigned shownState = state & ~static_cast<unsigned>(fKeyButtonSuppressMask);
  std::string modifiers = ModifierNamesOfButtonKeyMask(shownState);
  RemoveModFromModString(modifiers, "NumLock");
  AddToList(Ptr<EvList_Object>(new ButtonEvent(this, t, pressOrRelease, screen, x, y, shownState,
                                               modifiers, button, name)));
}

void KSPlayEventList::IndicateIndicatorOn(Time t, unsigned index, KvError* err) {
  IndicateIndicatorEvent(t, index, true, err);
}

void KSPlayEventList::IndicateIndicatorOff(Time t, unsigned index, KvError* err) {
  IndicateIndicatorEvent(t, index, false, err);
}

void KSPlayEventList::IndicateIndicatorEvent(Time t, unsigned index, bool on, KvError* err) {
  // The name is looked up when the event arrives, so a later keyboard does not rename entries
  // already in the history. The check keeps the index inside the 32 names.
  std::string name = index < 32 ? fIndicatorNames[index] : "";
  AddToList(Ptr<EvList_Object>(new IndicatorEvent(this, t, index, name, on)));
}

void KSPlayEventList::IndicateKeysymGroup(Time t, unsigned group) {
  std::string name = group <= 3 ? fGroupNames[group] : "";
  AddToList(Ptr<EvList_Object>(new ChangeGroupEvent(this, t, group, name)));
}

void KSPlayEventList::IndicateMissingKeyboardFile(Time t, const std::string& file) {
  std::string text = "Could not open file \"" + file +
                     "\", therefore the keyboard image cannot be displayed"
                     ", and keyboard events will only show keycodes.";
  AddToList(Ptr<EvList_Object>(new ErrorEvent(this, t, "Error", text)));
}

void KSPlayEventList::IndicateGenericErrorEvent(Time t, const std::string& text) {
  AddToList(Ptr<EvList_Object>(new ErrorEvent(this, t, "Rec-Error", text)));
}

void KSPlayEventList::IndicateKeyRecMode_Enabled(Time t, unsigned state,
                                                 const std::bitset<256>& pressedKeys,
                                                 KvError* err) {
  // The held keys belong to this entry and not to the history, so they are rendered by it and
  // leave together with it.
  Ptr<KeyRecMode_Enabled_Event> entry(new KeyRecMode_Enabled_Event(this, t, pressedKeys));
  for (unsigned keycode = 0; keycode < 256; ++keycode) {
    if (!pressedKeys.test(keycode)) continue;
    // This kind exempts the keys from the press and release options and from compression, so each
    // shown one gets a line of its own. A keycode without a result is left out.
    Ptr<KeyEventWithKeycode> key = ComputeKeyEvent(t, kHeldAtKeyRecStart, state, keycode, err);
    if (key) entry->AddPressedKeyEvent(key);
  }
  AddToList(entry);
}

void KSPlayEventList::IndicateKeyRecMode_Disabled(Time t, KvError* err) {
  AddToList(Ptr<EvList_Object>(new KeyRecMode_Disabled_Event(this, t)));
}

void KSPlayEventList::IndicateKeyRecMode_EnabledWithoutKeycode(Time t, uint64_t keysPressed,
                                                               KvError* err) {
  AddToList(Ptr<EvList_Object>(new KeyRecMode_EnabledWithoutKeycode_Event(this, t, keysPressed)));
}

void KSPlayEventList::AddToList(const Ptr<EvList_Object>& entry) {
  if (!entry) return;
  fHistory.push_back(entry);
  entry->RenderToViewmodel();

  // With a limit of 60 s, an entry at 100 s sets the cut-off to 40 s: one from 39 s goes, one from
  // exactly 40 s stays.
  Time cutOff = entry->GetTime() - fMaxHistoryLength;
  std::vector<HandlePtr> leaving;
  // The size of leaving is also the index of the next entry to test, so a null handle must be
  // pushed too. The scan stops at the first entry that is recent enough; the size check ends it
  // where a negative limit makes even the new entry too old.
  while (leaving.size() < fHistory.size() && fHistory[leaving.size()]->GetTime() < cutOff)
    leaving.push_back(fHistory[leaving.size()]->GetViewModelEntryHandle());
  fViewmodel->DeleteEntriesAtStart(leaving);
  fHistory.erase(fHistory.begin(), fHistory.begin() + leaving.size());
}

void KSPlayEventList::AppendToViewmodel(const Ptr<EvList_Object>& entry, const std::string& text) {
  for (const std::string& piece : stringUtils::SplitStringIncludeSeparators(text, "\n")) {
    if (piece == "\n") {
      fViewmodel->AppendLineFeed();
      continue;
    }
    HandlePtr handle = fViewmodel->Append(piece);
    if (handle) handle->SetModelObject(entry);
    entry->SetViewModelEntryHandle(handle);
  }
}

void KSPlayEventList::RefillViewmodel() {
  // Shows the refilled text at once, whatever held updates back before.
  fVisualUpdatesDisabled = false;
  RefillViewmodelKeepingUpdates();
}

// While updates are held back (fast forward, loading) they stay so.
void KSPlayEventList::RefillViewmodelKeepingUpdates() {
  // The scroll position must be read before Clear. The entry is remembered, not its handle,
  // because rendering gives the entry a new handle.
  bool endWasVisible = fViewmodel->IsEndVisible();
  Ptr<EvList_Object> top;
  if (!endWasVisible) {
    HandlePtr topHandle = fViewmodel->GetTopVisibleEntry();
    if (topHandle) top = topHandle->GetModelObject();
  }
  fViewmodel->DisableVisualUpdates();
  // Without the reset the first entry would start with a line feed or try to continue a compressed
  // line that has been cleared away.
  ResetViewmodelBuildState();
  fViewmodel->Clear();
  for (const Ptr<EvList_Object>& entry : fHistory) entry->RenderToViewmodel();
  if (endWasVisible) {
    fViewmodel->MakeEndVisible();
  } else if (top && top->GetViewModelEntryHandle()) {
    fViewmodel->MakeEntryVisibleOnTop(top->GetViewModelEntryHandle());
  }
  if (!fVisualUpdatesDisabled) fViewmodel->EnableVisualUpdates();
}

void KSPlayEventList::SetViewmodel(const Ptr<ViewModel>& viewmodel) {
  ResetViewmodelBuildState();
  fViewmodel->Clear();
  fViewmodel = viewmodel ? viewmodel : Ptr<ViewModel>(new DevNullViewmodel);
  RefillViewmodel();
}

void KSPlayEventList::Clear() {
  ResetViewmodelBuildState();
  fViewmodel->Clear();
  fHistory.clear();
  fUnresolvedKeys.clear();
  // The next keyboard's line begins the list anew, whatever keyboard it repeats.
  fLastKeyboardNames.reset();
}

void KSPlayEventList::ClearViewmodel() {
  ResetViewmodelBuildState();
  fViewmodel->Clear();
}

// Kind 0 forces the next compressible entry to start a line, and that sets start time and count
// anew, so those fields need no reset. A held-back pointer position is dropped unwritten; where
// the history is kept, a refill renders its entry again.
void KSPlayEventList::ResetViewmodelBuildState() {
  fAtFirstLine = true;
  fCompressedLineKind = 0;
  fPendingMovePointerEvent = nullptr;
}

void KSPlayEventList::SetConfig(const KSXtConfig_EventlistConfig* config) {
  if (!config) return;
  SetMaxHistoryLength(config->maxHistoryLength);
  SetMaxTimespanForCompressedKeyEventsLine(config->maxTimespanForCompressedKeyEventsLine);
  SetMaxPauseBetweenKeypressesInCompressedKeyEventsLine(
      config->maxPauseBetweenKeypressesInCompressedKeyEventsLine);
  // The sign is tested before the cast, since a negative value would turn into a huge limit. A
  // limit of 0 would start a new line for each key press.
  if (config->maxCharsInCompressedKeyEventsLine > 0)
    SetMaxCharsInCompressedKeyEventsLine(
        static_cast<unsigned>(config->maxCharsInCompressedKeyEventsLine));
  // The setters for pointer lines refill even when the value is the same, so one call renders the
  // history at least three times and ends any hold on visual updates.
  SetMaxTimespanForCompressedPointerMoveEventsLine(
      config->maxTimespanForCompressedPointerMoveEventsLine);
  SetMaxPauseBetweenMouseMovesInCompressedKeyEventsLine(
      config->maxPauseBetweenMouseMovesInCompressedKeyEventsLine);
  SetMinPauseBetweenShowingPosition(config->minPauseBetweenShowingPosition);
  if (config->maxPositionsInCompressedPointerMoveEventsLine > 0)
    SetMaxPositionsInCompressedPointerMoveEventsLine(
        static_cast<unsigned>(config->maxPositionsInCompressedPointerMoveEventsLine));
  SetKeyButtonSuppressMask(static_cast<unsigned long>(config->keyButtonSuppressMask));
}

void KSPlayEventList::SetCompressKeyEvents(bool v) { SetAndRefillOnChange(fCompressKeyEvents, v); }

void KSPlayEventList::SetMaxTimespanForCompressedKeyEventsLine(TimeDiff d) {
  SetAndRefillOnChange(fMaxTimespanForCompressedKeyEventsLine, d);
}

void KSPlayEventList::SetMaxPauseBetweenKeypressesInCompressedKeyEventsLine(TimeDiff d) {
  SetAndRefillOnChange(fMaxPauseBetweenKeypressesInCompressedKeyEventsLine, d);
}

void KSPlayEventList::SetMaxCharsInCompressedKeyEventsLine(unsigned n) {
  SetAndRefillOnChange(fMaxCharsInCompressedKeyEventsLine, static_cast<uint32_t>(n));
}

}  // namespace kestrel
