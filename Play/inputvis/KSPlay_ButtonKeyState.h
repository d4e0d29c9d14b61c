// The replay's record of the recorded keyboard and mouse input and the owner of what
// shows it: the tint of the replayed cursor, the keyboard image and the event list.
// The frame interpreter hands it every input frame with the frame's recording time;
// within one operation the state changes first, then the tint is recomputed, then the
// keyboard image follows (redrawn at once while playback is visible), then the event
// list is told. The playback control tells it when playback becomes visible, fast
// forwards, jumps or starts over; the GUI gives it the keyboard window.
//
// One instance (fButtonKeyState of the player's internal state); GUI thread only.
// Button numbers and keycodes of 256 and more leave the sets alone, the rest of an
// operation runs as usual. The error records are never filled here.
#pragma once

#include <X11/Xlib.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "Play/inputvis/KSKbdVis.h"
#include "Play/inputvis/KSPlayEventList.h"
#include "Play/inputvis/KSPlay_EventListToggle_Motif.h"
#include "Play/inputvis/KSPlay_KeyButtonVisualization.h"
#include "Play/inputvis/KSXKB.h"
#include "base/KrelXtConfig.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSPlay_ButtonKeyState : public KSObject {
 public:
  KSPlay_ButtonKeyState();
  ~KSPlay_ButtonKeyState() override;

  // Recorded input.
  void IndicateButtonPressed(Time t, uint32_t screen, int32_t x, int32_t y, uint32_t state,
                             uint32_t button, KvError* err);
  void IndicateButtonReleased(Time t, uint32_t screen, int32_t x, int32_t y, uint32_t state,
                              uint32_t button, KvError* err);
  void IndicateKeyPress(Time t, uint32_t state, uint32_t keycode, KvError* err);
  void IndicateKeyRelease(Time t, uint32_t state, uint32_t keycode, KvError* err);
  void IndicateKeyPressWithoutKeycode(Time t, uint32_t count, KvError* err);
  void IndicateKeyReleaseWithoutKeycode(Time t, uint32_t count, KvError* err);
  void IndicateKeyRecMode_Disabled(Time t, KvError* err);
  void IndicateKeyRecMode_Enabled(Time t, uint32_t state, const std::bitset<256>& keys, KvError* err);
  void IndicateKeyRecMode_EnabledWithoutKeycode(Time t, unsigned long count, KvError* err);
  void IndicateIndicatorOn(Time t, uint32_t indicator, KvError* err);
  void IndicateIndicatorOff(Time t, uint32_t indicator, KvError* err);
  void IndicateMovePointer(Time t, uint32_t screen, int32_t x, int32_t y, KvError* err);
  void IndicateKeysymGroup(Time t, uint32_t group, KvError* err);
  void IndicateGenericErrorEvent(Time t, const std::string& text, KvError* err);
  void IndicateDebugMessage(Time t, const std::string& text, KvError* err);
  // Loads dir + "/xkm.<major>.<minor>.scrib"; a file that cannot be read leaves the
  // keyboard image as it was and gives the event list an error line naming the file.
  void IndicateKeyboardLayout(Time t, const std::string& dir, unsigned major, unsigned minor,
                              KvError* err);

  // Playback hooks.
  void Reset();
  void Indicate_Fastforward();
  void Indicate_VisiblePlayback();
  void Indicate_JumpToTime();

  // Keyboard window (0: none; nothing is then drawn or cleared).
  void SetKeyboardVisualizationWindow(Display* display, int screen, Window window, unsigned width,
                                      unsigned height);
  void Indicate_KeyboardVisualization_WindowResize(unsigned width, unsigned height);
  void Indicate_KeyboardVisualization_Expose(XExposeEvent* event);
  int KeyboardVisualization_GetMaxHeight() const;
  void RedrawKeyboardVisualizationIfVisible();
  Ptr<KSKbdVis> GetKeyboardVisualization() const { return fKbdVis; }

  void SetEventlistConfig(KSXtConfig_EventlistConfig* config);
  Ptr<KSPlayEventList> GetEventList() const { return fEventList; }

  // The event list in the GUI (KSPlay_ButtonKeyState_EventListGui.cpp): a Motif view
  // made inside parent and attached to the list (which renders its history into it);
  // detaching lets the view destroy its widgets with its last counted pointer.
  void SetEventListMotifWidget(Widget parent);
  void DeleteEventListMotifWidget();
  void ManageChildWidgetsOfEventList();
  // Binds a toggle to one boolean option of the list; the option takes the toggle's
  // present state at once. Toggles are kept until this object goes.
  void AddMotifToggleButtonForEventListConfig(
      Widget toggle, ksplay_keybutton::MotifToggleButtonForEventListConfig::Setter setter,
      ksplay_keybutton::MotifToggleButtonForEventListConfig::Getter getter);

  // Cursor tint.
  void RecomputeVisualization();
  void SetVisualization(const Ptr<KSPlay_KeyButtonVisualization>& visualization);
  Ptr<KSPlay_KeyButtonVisualization> GetVisualization() const { return fVisualization; }

  const std::bitset<256>& GetButtonsDown() const { return fButtonsDown; }
  const std::bitset<256>& GetKeysDown() const { return fKeysDown; }
  int GetKeysDownWithoutKeycode() const { return fKeysDownWithoutKeycode; }
  int GetKeyRecMode() const { return fKeyRecMode; }
  int GetKeysymGroup() const { return fKeysymGroup; }
  Ptr<KSXKB> GetKeyboardDescription() const { return fKeyboardDescription; }
  bool IsVisible() const { return fVisible; }
  Window GetKeyboardWindow() const { return fKbdWindow; }

 private:
  void ApplyKeyboardWindow();
  void KeyboardImageChanged();

  int fKeyRecMode = 3;  // 0 disabled, 1 enabled, 2 without keycodes, 3 not yet known
  // The recorded keysym group: the keyboard image labels its keys in it, also after
  // the next keyboard layout.
  int fKeysymGroup = 0;
  std::bitset<256> fButtonsDown;
  std::bitset<256> fKeysDown;
  int fKeysDownWithoutKeycode = 0;
  Ptr<KSXKB> fKeyboardDescription;
  Ptr<KSPlay_KeyButtonVisualization> fVisualization;
  Ptr<KSKbdVis> fKbdVis;
  bool fVisible = false;
  Ptr<KSPlayEventList> fEventList;
  std::vector<Ptr<ksplay_keybutton::MotifToggleButtonForEventListConfig>> fToggles;
  Display* fKbdDisplay = nullptr;
  int fKbdScreen = 0;
  Window fKbdWindow = 0;
  unsigned fKbdWindowWidth = 500;
  unsigned fKbdWindowHeight = 150;
};

}  // namespace kestrel
