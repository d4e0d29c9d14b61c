// The event list of the replay: turns replayed input (keys with their keysyms, typed text
// and modifiers, pointer motion, buttons, LEDs, keysym groups, keyboard configurations,
// key-recording modes, recorder errors) into lines of text. It keeps the entries of the
// most recent stretch of recording time as its history, applies the display options and
// writes into an exchangeable view model; every change of a display option renders the
// whole history again.
//
// The key and button state owns one list and hands it every input event with the
// recording time of its frame. The history is bounded by recording time only (the time
// base is the newest entry's time, never the wall clock).
//
// Errors: no operation reports one; the KvError* arguments follow the system's
// convention and are never filled.
// Thread rule: one thread only (the one that processes the replayed frames).
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Play/inputvis/KSPlayEventListEntries.h"
#include "Play/inputvis/KSPlayEventListViewModel.h"
#include "Play/inputvis/KSXKB.h"
#include "base/KrelXtConfig.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSPlayEventList : public KSObject {
 public:
  KSPlayEventList();
  ~KSPlayEventList() override;

  // Input, each with the event's recording time first.
  void IndicateKeyPress(Time t, unsigned state, unsigned keycode, KvError* err);
  void IndicateKeyRelease(Time t, unsigned state, unsigned keycode, KvError* err);
  void IndicateKeyPressWithoutKeycode(Time t, unsigned keysPressed, KvError* err);
  void IndicateKeyReleaseWithoutKeycode(Time t, unsigned keysPressed, KvError* err);
  void IndicateKeyEventWithoutKeycode(Time t, play_eventlist::EPressOrRelease pressOrRelease,
                                      unsigned keysPressed, KvError* err);
  void IndicateMovePointer(Time t, unsigned screen, unsigned x, unsigned y, KvError* err);
  void IndicateButtonPressed(Time t, unsigned screen, unsigned x, unsigned y, unsigned state,
                             unsigned button, KvError* err);
  void IndicateButtonReleased(Time t, unsigned screen, unsigned x, unsigned y, unsigned state,
                              unsigned button, KvError* err);
  void IndicateButtonEvent(Time t, play_eventlist::EPressOrRelease pressOrRelease, unsigned screen,
                           unsigned x, unsigned y, unsigned state, unsigned button, KvError* err);
  void IndicateIndicatorOn(Time t, unsigned index, KvError* err);
  void IndicateIndicatorOff(Time t, unsigned index, KvError* err);
  void IndicateIndicatorEvent(Time t, unsigned index, bool on, KvError* err);
  void IndicateKeysymGroup(Time t, unsigned group);
  // Takes the keyboard whatever it is (null too) and adds its configuration line,
  // which writes nothing where it repeats the names of the keyboard before. A keyboard
  // without a description or without names leaves the previous names in place.
  void IndicateKeyboard(Time t, const Ptr<KSXKB>& keyboard);
  void IndicateMissingKeyboardFile(Time t, const std::string& file);
  void IndicateGenericErrorEvent(Time t, const std::string& text);
  // Debug messages are not shown.
  void IndicateDebugMessage(Time t, const std::string& text) {}
  void IndicateKeyRecMode_Enabled(Time t, unsigned state, const std::bitset<256>& pressedKeys,
                                  KvError* err);
  void IndicateKeyRecMode_Disabled(Time t, KvError* err);
  void IndicateKeyRecMode_EnabledWithoutKeycode(Time t, uint64_t keysPressed, KvError* err);

  // Adds one entry (null is ignored), renders it, and drops the entries older than the
  // new one's time less MaxHistoryLength; always tells the view model which went.
  void AddToList(const Ptr<play_eventlist::EvList_Object>& entry);
  // Text written by an entry, split at line feeds; the entry keeps the handle of its
  // last piece (also of an empty piece).
  void AppendToViewmodel(const Ptr<play_eventlist::EvList_Object>& entry, const std::string& text);
  void RefillViewmodel();

  // Null attaches a view model that shows nothing.
  void SetViewmodel(const Ptr<play_eventlist::ViewModel>& viewmodel);
  Ptr<play_eventlist::ViewModel> GetViewmodel() const { return fViewmodel; }
  void DeleteViewmodel() { SetViewmodel(nullptr); }

  // Empties view model and history (no refill); the keyboard and its names stay, but
  // the next keyboard's line is written even where it repeats them.
  void Clear();
  // Empties the view model but keeps the history.
  void ClearViewmodel();
  void ResetViewmodelBuildState();
  void EnableVisualUpdates() {
    fVisualUpdatesDisabled = false;
    fViewmodel->EnableVisualUpdates();
  }
  void DisableVisualUpdates() {
    fVisualUpdatesDisabled = true;
    fViewmodel->DisableVisualUpdates();
  }
  void MakeEndVisible() { fViewmodel->MakeEndVisible(); }

  // Null changes nothing. Limits of 0 or below keep the old limit.
  void SetConfig(const KSXtConfig_EventlistConfig* config);

  // Key translation and modifier names (KSPlayEventListKeys.cpp).
  // Null when no key event results (no XKB description, or untranslatable keycode).
  Ptr<play_eventlist::KeyEventWithKeycode> ComputeKeyEvent(
      Time t, play_eventlist::EPressOrRelease pressOrRelease, unsigned state, unsigned keycode,
      KvError* err);
  std::string ModifierNamesOfButtonKeyMask(unsigned mask) const;
  std::string NamesOfCoreMods(unsigned mask) const;
  std::string NamesOfVMods(unsigned mask) const;
  unsigned VModsOfCoreMods(unsigned mask, unsigned& rest) const;
  // Removes the first occurrence of the name with one adjoining "-".
  static void RemoveModFromModString(std::string& modifiers, const std::string& name);

  // Options. Setters of display options render the history again; the four key-line
  // limits only when their value changes; MaxHistoryLength and the suppress mask never.
  void SetMaxHistoryLength(TimeDiff d) { fMaxHistoryLength = d; }
  TimeDiff GetMaxHistoryLength() const { return fMaxHistoryLength; }
  void SetCompressKeyEvents(bool v);
  bool GetCompressKeyEvents() const { return fCompressKeyEvents; }
  void SetMaxTimespanForCompressedKeyEventsLine(TimeDiff d);
  TimeDiff GetMaxTimespanForCompressedKeyEventsLine() const {
    return fMaxTimespanForCompressedKeyEventsLine;
  }
  void SetMaxPauseBetweenKeypressesInCompressedKeyEventsLine(TimeDiff d);
  TimeDiff GetMaxPauseBetweenKeypressesInCompressedKeyEventsLine() const {
    return fMaxPauseBetweenKeypressesInCompressedKeyEventsLine;
  }
  void SetMaxCharsInCompressedKeyEventsLine(unsigned n);
  unsigned GetMaxCharsInCompressedKeyEventsLine() const { return fMaxCharsInCompressedKeyEventsLine; }
  void SetShowKeySymNames(bool v) { SetAndRefill(fShowKeySymNames, v); }
  bool GetShowKeySymNames() const { return fShowKeySymNames; }
  void SetShowKeyCodes(bool v) { SetAndRefill(fShowKeyCodes, v); }
  bool GetShowKeyCodes() const { return fShowKeyCodes; }
  void SetShowModifierKeys(bool v) { SetAndRefill(fShowModifierKeys, v); }
  bool GetShowModifierKeys() const { return fShowModifierKeys; }
  void SetShowKeyPresses(bool v) { SetAndRefill(fShowKeyPresses, v); }
  bool GetShowKeyPresses() const { return fShowKeyPresses; }
  void SetShowKeyReleases(bool v) { SetAndRefill(fShowKeyReleases, v); }
  bool GetShowKeyReleases() const { return fShowKeyReleases; }
  // Bits cleared from the state of key and button events that arrive later.
  void SetKeyButtonSuppressMask(unsigned long mask) { fKeyButtonSuppressMask = mask; }
  unsigned long GetKeyButtonSuppressMask() const { return fKeyButtonSuppressMask; }
  void SetShowMovePointerEvents(bool v) { SetAndRefill(fShowMovePointerEvents, v); }
  bool GetShowMovePointerEvents() const { return fShowMovePointerEvents; }
  void SetCompressMovePointerEvents(bool v) { SetAndRefill(fCompressMovePointerEvents, v); }
  bool GetCompressMovePointerEvents() const { return fCompressMovePointerEvents; }
  void SetMaxTimespanForCompressedPointerMoveEventsLine(TimeDiff d) {
    SetAndRefill(fMaxTimespanForCompressedPointerMoveEventsLine, d);
  }
  TimeDiff GetMaxTimespanForCompressedPointerMoveEventsLine() const {
    return fMaxTimespanForCompressedPointerMoveEventsLine;
  }
  void SetMaxPauseBetweenMouseMovesInCompressedKeyEventsLine(TimeDiff d) {
    SetAndRefill(fMaxPauseBetweenMouseMovesInCompressedKeyEventsLine, d);
  }
  TimeDiff GetMaxPauseBetweenMouseMovesInCompressedKeyEventsLine() const {
    return fMaxPauseBetweenMouseMovesInCompressedKeyEventsLine;
  }
  void SetMinPauseBetweenShowingPosition(TimeDiff d) {
    SetAndRefill(fMinPauseBetweenShowingPosition, d);
  }
  TimeDiff GetMinPauseBetweenShowingPosition() const { return fMinPauseBetweenShowingPosition; }
  void SetMaxPositionsInCompressedPointerMoveEventsLine(unsigned n) {
    SetAndRefill(fMaxPositionsInCompressedPointerMoveEventsLine, n);
  }
  unsigned GetMaxPositionsInCompressedPointerMoveEventsLine() const {
    return fMaxPositionsInCompressedPointerMoveEventsLine;
  }
  void SetShowButtonPressEvents(bool v) { SetAndRefill(fShowButtonPressEvents, v); }
  bool GetShowButtonPressEvents() const { return fShowButtonPressEvents; }
  void SetShowButtonReleaseEvents(bool v) { SetAndRefill(fShowButtonReleaseEvents, v); }
  bool GetShowButtonReleaseEvents() const { return fShowButtonReleaseEvents; }
  void SetShowIndicatorEvents(bool v) { SetAndRefill(fShowIndicatorEvents, v); }
  bool GetShowIndicatorEvents() const { return fShowIndicatorEvents; }

  const std::deque<Ptr<play_eventlist::EvList_Object>>& GetHistory() const { return fHistory; }

  // A key without a symbol in the keyboard of its time shows as an unknown key
  // ("<keycodeN>") until a keyboard that follows within this time gives it one: a key
  // bound for a single press (as xdotool types a character that is on no key) is
  // recorded before the layout that binds it. Only the newest press of a keycode (with
  // the releases after it) waits: an older one may have had another binding.
  static TimeDiff LateLayoutWindow() { return TimeDiff::Msecs(500); }
  size_t GetUnresolvedKeyCount() const { return fUnresolvedKeys.size(); }

  // Render state, shared with the entries that write the lines: it carries the open
  // compressed line and the held-back pointer position from one entry to the next.
  bool fAtFirstLine = true;
  // 0 none, 1 key events with keycode, 2 key events without keycode, 3 pointer motion.
  int fCompressedLineKind = 0;
  Time fCompressedLineStart;
  Time fLastCompressedEventTime;
  Time fLastShownPositionTime;
  // Bytes of text (key lines) or written positions (pointer lines) of the open line.
  uint32_t fCountInCompressedLine = 0;
  uint32_t fLastShownScreen = 0;
  Ptr<play_eventlist::MovePointerEvent> fPendingMovePointerEvent;

 private:
  template <class T>
  void SetAndRefill(T& option, T value) {
    option = value;
    RefillViewmodel();
  }
  template <class T>
  void SetAndRefillOnChange(T& option, T value) {
    if (option == value) return;
    option = value;
    RefillViewmodel();
  }

  void AddKeyEvent(Time t, play_eventlist::EPressOrRelease pressOrRelease, unsigned state,
                   unsigned keycode, KvError* err);
  // Renders the history again with each waiting key that the new keyboard gives a
  // symbol in place of its unknown-key entry.
  void ResolveKeysByLateKeyboard(Time t);
  void RefillViewmodelKeepingUpdates();

  struct UnresolvedKey {
    Ptr<play_eventlist::KeyEventWithKeycode> entry;
    unsigned state;  // as recorded
  };
  std::vector<UnresolvedKey> fUnresolvedKeys;
  bool fVisualUpdatesDisabled = false;
  // The component names of the last keyboard taken; none before the first.
  std::optional<std::vector<std::string>> fLastKeyboardNames;

  Ptr<KSXKB> fXKB;
  std::string fVModNames[16];
  std::string fIndicatorNames[32];
  std::string fGroupNames[4];
  Ptr<xkb::String> fKeycodesName, fGeometryName, fSymbolsName, fTypesName, fCompatName;
  std::deque<Ptr<play_eventlist::EvList_Object>> fHistory;

  TimeDiff fMaxHistoryLength = TimeDiff(60, 0);
  bool fCompressKeyEvents = true;
  TimeDiff fMaxTimespanForCompressedKeyEventsLine = TimeDiff(5, 0);
  TimeDiff fMaxPauseBetweenKeypressesInCompressedKeyEventsLine = TimeDiff(2, 0);
  uint32_t fMaxCharsInCompressedKeyEventsLine = 40;
  bool fShowKeySymNames = false;
  bool fShowKeyCodes = false;
  bool fShowModifierKeys = false;
  bool fShowKeyPresses = true;
  bool fShowKeyReleases = false;
  unsigned long fKeyButtonSuppressMask = 0;
  bool fShowMovePointerEvents = true;
  bool fCompressMovePointerEvents = true;
  TimeDiff fMaxTimespanForCompressedPointerMoveEventsLine = TimeDiff(10, 0);
  TimeDiff fMaxPauseBetweenMouseMovesInCompressedKeyEventsLine = TimeDiff(4, 0);
  TimeDiff fMinPauseBetweenShowingPosition = TimeDiff(1, 0);
  uint32_t fMaxPositionsInCompressedPointerMoveEventsLine = 4;
  bool fShowButtonPressEvents = true;
  bool fShowButtonReleaseEvents = true;
  bool fShowIndicatorEvents = true;

  Ptr<play_eventlist::ViewModel> fViewmodel;
};

}  // namespace kestrel
