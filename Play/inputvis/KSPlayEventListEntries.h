// The entries of the event list: one class per kind of replayed input. Each entry writes
// its own text when the list adds it and again whenever the list renders its history
// anew; the state that lasts from one entry to the next (the open compressed line, the
// held-back pointer position) lives in the list, so a refill reproduces the same text.
//
// Line shape: a line feed goes at the start of every line but the first, never at the
// end, so the last line always stays open and a compressed line grows by entries that
// write text without a line feed.
#pragma once

#include <bitset>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Play/inputvis/KSPlayEventListViewModel.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSPlayEventList;

namespace play_eventlist {

// Belongs to one list; refers to it by a plain pointer, since the list owns its entries.
class PlayEventListObject : public KSObject {
 public:
  explicit PlayEventListObject(KSPlayEventList* list) : KSObject(kWeakPtrsAllowed), fList(list) {}
  ~PlayEventListObject() override;

 protected:
  KSPlayEventList* fList;
};

class EvList_Object : public PlayEventListObject {
 public:
  EvList_Object(KSPlayEventList* list, Time t) : PlayEventListObject(list), fTime(t) {}
  ~EvList_Object() override;

  virtual void RenderToViewmodel() = 0;

  // Hands the buffer's text (possibly empty) to the view model and empties the buffer.
  void AppendToViewmodel();
  void AppendEmptyToViewmodel();
  void SetViewModelEntryHandle(const HandlePtr& handle) { fViewModelEntryHandle = handle; }
  HandlePtr GetViewModelEntryHandle() const { return fViewModelEntryHandle; }
  Time GetTime() const { return fTime; }

  // "HH:MM:SS.mmm" in local time.
  void RenderTimestamp();
  // Ends an open compressed line, then writes the line feed (unless first), time stamp,
  // "+" for a compressed line (bit 0 of flags) or " ", and the padded name.
  void RenderStartOfLine(const std::string& name, unsigned flags);
  // Ends an open compressed line, writing a held-back pointer position into it.
  void EndPreviousUnfinishedLine();

 protected:
  std::ostringstream fRenderBuffer;
  Time fTime;
  HandlePtr fViewModelEntryHandle;
};

// A key event that can join a compressed line of its kind (fLineKind).
class KeyEvent : public EvList_Object {
 public:
  KeyEvent(KSPlayEventList* list, Time t, int32_t lineKind)
      : EvList_Object(list, t), fLineKind(lineKind) {}
  ~KeyEvent() override;

  // True when the open compressed line cannot take this event.
  bool Question_StartNewLineForCompressableKeypress();
  void StartNewLineForCompressableKeyPressIfNecessary(const std::string& name);
  void AddToCompressedKeyEventsLine(const std::string& text);
  void IndicateStartOfNewKeyEventsLine();

 protected:
  int32_t fLineKind;
};

class KeyEventWithKeycode : public KeyEvent {
 public:
  // "NumLock" is taken out of the modifier names: its state is noise for a reader.
  KeyEventWithKeycode(KSPlayEventList* list, Time t, EPressOrRelease pressOrRelease,
                      uint32_t keycode, std::string keysymName, std::string text,
                      std::string modifiers, bool isModifierKey);
  ~KeyEventWithKeycode() override;
  void RenderToViewmodel() override;

  EPressOrRelease GetPressOrRelease() const { return fPressOrRelease; }
  uint32_t GetKeycode() const { return fKeycode; }
  const std::string& GetKeysymName() const { return fKeysymName; }
  const std::string& GetText() const { return fText; }
  const std::string& GetModifiers() const { return fModifiers; }
  bool GetIsModifierKey() const { return fIsModifierKey; }

 private:
  // "Shift_L" reads "LeftShift", an empty name "keycode38".
  std::string ShownKeyName() const;

  EPressOrRelease fPressOrRelease;
  uint32_t fKeycode;
  std::string fKeysymName;
  std::string fText;
  std::string fModifiers;
  bool fIsModifierKey;
};

// A key event from a recording made without keycodes: only the count of keys down.
class KeyEventWithoutKeycode : public KeyEvent {
 public:
  KeyEventWithoutKeycode(KSPlayEventList* list, Time t, EPressOrRelease pressOrRelease,
                         uint32_t keysPressed)
      : KeyEvent(list, t, 2), fPressOrRelease(pressOrRelease), fKeysPressed(keysPressed) {}
  ~KeyEventWithoutKeycode() override;
  void RenderToViewmodel() override;

 private:
  EPressOrRelease fPressOrRelease;
  uint32_t fKeysPressed;
};

class MovePointerEvent : public EvList_Object {
 public:
  MovePointerEvent(KSPlayEventList* list, Time t, uint32_t screen, uint32_t x, uint32_t y)
      : EvList_Object(list, t), fScreen(screen), fX(x), fY(y) {}
  ~MovePointerEvent() override;
  void RenderToViewmodel() override;

  // The pointer test carries the name of the key test.
  bool Question_StartNewLineForCompressableKeypress();
  bool StartNewLineForCompressableMovePointerIfNecessary();
  // The first position of a line is "to (x,y,screenN)", a continued one "-(x,y)" with
  // the screen only when it changed.
  void RenderToCompressedLineInViewmodel(bool first);
  void IndicateStartOfNewMovePointerEventsLine();

 private:
  uint32_t fScreen, fX, fY;
};

class ButtonEvent : public EvList_Object {
 public:
  ButtonEvent(KSPlayEventList* list, Time t, EPressOrRelease pressOrRelease, uint32_t screen,
              uint32_t x, uint32_t y, uint32_t state, std::string modifiers, uint32_t button,
              std::string buttonName)
      : EvList_Object(list, t), fPressOrRelease(pressOrRelease), fScreen(screen), fX(x), fY(y),
        fState(state), fModifiers(std::move(modifiers)), fButton(button),
        fButtonName(std::move(buttonName)) {}
  ~ButtonEvent() override;
  void RenderToViewmodel() override;

 private:
  EPressOrRelease fPressOrRelease;
  uint32_t fScreen, fX, fY;
  uint32_t fState;
  std::string fModifiers;
  uint32_t fButton;
  std::string fButtonName;
};

class IndicatorEvent : public EvList_Object {
 public:
  IndicatorEvent(KSPlayEventList* list, Time t, uint32_t index, std::string name, bool on)
      : EvList_Object(list, t), fIndex(index), fName(std::move(name)), fOn(on) {}
  ~IndicatorEvent() override;
  void RenderToViewmodel() override;

 private:
  uint32_t fIndex;
  std::string fName;
  bool fOn;
};

class ChangeGroupEvent : public EvList_Object {
 public:
  ChangeGroupEvent(KSPlayEventList* list, Time t, uint32_t group, std::string name)
      : EvList_Object(list, t), fGroup(group), fName(std::move(name)) {}
  ~ChangeGroupEvent() override;
  void RenderToViewmodel() override;

 private:
  uint32_t fGroup;
  std::string fName;
};

// A keyboard whose names repeat those of the one before (a key bound anew, as a
// program binds a spare key for a character that is on no key) writes nothing: it
// tells a reader nothing new and would cut the line of the text being typed.
class KeyboardConfigEvent : public EvList_Object {
 public:
  KeyboardConfigEvent(KSPlayEventList* list, Time t, std::string keycodes, std::string geometry,
                      std::string symbols, std::string types, std::string compat,
                      bool repeatsTheOneBefore = false)
      : EvList_Object(list, t), fKeycodes(std::move(keycodes)), fGeometry(std::move(geometry)),
        fSymbols(std::move(symbols)), fTypes(std::move(types)), fCompat(std::move(compat)),
        fRepeatsTheOneBefore(repeatsTheOneBefore) {}
  ~KeyboardConfigEvent() override;
  void RenderToViewmodel() override;

 private:
  std::string fKeycodes, fGeometry, fSymbols, fTypes, fCompat;
  bool fRepeatsTheOneBefore;
};

// kind "Error" (the player's own) or "Rec-Error" (reported by the recorder).
class ErrorEvent : public EvList_Object {
 public:
  ErrorEvent(KSPlayEventList* list, Time t, std::string kind, std::string text)
      : EvList_Object(list, t), fKind(std::move(kind)), fText(std::move(text)) {}
  ~ErrorEvent() override;
  void RenderToViewmodel() override;

 private:
  std::string fKind;
  std::string fText;
};

// Key recording switched on; the keys already down follow as lines of their own. They
// belong to this entry alone and are not history entries.
class KeyRecMode_Enabled_Event : public EvList_Object {
 public:
  KeyRecMode_Enabled_Event(KSPlayEventList* list, Time t, const std::bitset<256>& pressedKeys)
      : EvList_Object(list, t), fPressedKeys(pressedKeys) {}
  ~KeyRecMode_Enabled_Event() override;
  void RenderToViewmodel() override;
  void AddPressedKeyEvent(const Ptr<KeyEventWithKeycode>& event) { fPressedKeyEvents.push_back(event); }
  size_t GetPressedKeyEventCount() const { return fPressedKeyEvents.size(); }

 private:
  std::bitset<256> fPressedKeys;
  std::vector<Ptr<KeyEventWithKeycode>> fPressedKeyEvents;
};

class KeyRecMode_EnabledWithoutKeycode_Event : public EvList_Object {
 public:
  KeyRecMode_EnabledWithoutKeycode_Event(KSPlayEventList* list, Time t, uint64_t keysPressed)
      : EvList_Object(list, t), fKeysPressed(keysPressed) {}
  ~KeyRecMode_EnabledWithoutKeycode_Event() override;
  void RenderToViewmodel() override;

 private:
  uint64_t fKeysPressed;
};

class KeyRecMode_Disabled_Event : public EvList_Object {
 public:
  KeyRecMode_Disabled_Event(KSPlayEventList* list, Time t) : EvList_Object(list, t) {}
  ~KeyRecMode_Disabled_Event() override;
  void RenderToViewmodel() override;
};

}  // namespace play_eventlist
}  // namespace kestrel
