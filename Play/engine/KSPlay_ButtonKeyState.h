// Stand-in until the input visualisation lands: the key and button state of the
// replay with the operations the player calls, each only recorded (name and arguments,
// one line per call) so that tests can see what the frame interpreter and the playback
// control told it.
#pragma once

#include <X11/Xlib.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "base/KrelXtConfig.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSPlay_ButtonKeyState : public KSObject {
 public:
  KSPlay_ButtonKeyState() : KSObject(kWeakPtrsAllowed) {}

  // Recorded input, each with the event's recording time first.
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
  void IndicateKeyboardLayout(Time t, const std::string& dir, unsigned major, unsigned minor,
                              KvError* err);

  // Playback hooks.
  void Reset();
  void Indicate_Fastforward();
  void Indicate_VisiblePlayback();
  void Indicate_JumpToTime();
  void SetEventlistConfig(KSXtConfig_EventlistConfig* config);

  // What was called, oldest first.
  std::vector<std::string> fCalls;

 private:
  // Bounded, so that long replays do not grow it without end.
  void Record(const std::string& call) {
    if (fCalls.size() >= 100000) fCalls.erase(fCalls.begin(), fCalls.begin() + 50000);
    fCalls.push_back(call);
  }
};

}  // namespace kestrel
