// STAND-IN until the event list lands: the operations through which the key and button
// state feeds the event list, each only recorded (name and arguments, one line per
// call), so that tests see what the list was told. The event list replaces this file
// (header and .cpp both) with its own class of the same name; nothing else includes it
// but KSPlay_ButtonKeyState.h.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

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

  void IndicateButtonPressed(Time t, unsigned screen, unsigned x, unsigned y, unsigned state,
                             unsigned button, KvError* err);
  void IndicateButtonReleased(Time t, unsigned screen, unsigned x, unsigned y, unsigned state,
                              unsigned button, KvError* err);
  void IndicateKeyPress(Time t, unsigned state, unsigned keycode, KvError* err);
  void IndicateKeyRelease(Time t, unsigned state, unsigned keycode, KvError* err);
  void IndicateKeyPressWithoutKeycode(Time t, unsigned count, KvError* err);
  void IndicateKeyReleaseWithoutKeycode(Time t, unsigned count, KvError* err);
  void IndicateKeyRecMode_Disabled(Time t, KvError* err);
  void IndicateKeyRecMode_Enabled(Time t, unsigned state, const std::bitset<256>& keys,
                                  KvError* err);
  void IndicateKeyRecMode_EnabledWithoutKeycode(Time t, uint64_t count, KvError* err);
  void IndicateIndicatorOn(Time t, unsigned indicator, KvError* err);
  void IndicateIndicatorOff(Time t, unsigned indicator, KvError* err);
  void IndicateMovePointer(Time t, unsigned screen, unsigned x, unsigned y, KvError* err);
  void IndicateKeysymGroup(Time t, unsigned group);
  void IndicateGenericErrorEvent(Time t, const std::string& text);
  void IndicateDebugMessage(Time t, const std::string& text);
  void IndicateKeyboard(Time t, const Ptr<KSXKB>& keyboard);
  void IndicateMissingKeyboardFile(Time t, const std::string& file);

  void Clear();
  void EnableVisualUpdates();
  void DisableVisualUpdates();
  void MakeEndVisible();
  void SetConfig(KSXtConfig_EventlistConfig* config);

  // What was called, oldest first.
  std::vector<std::string> fCalls;

 private:
  void Record(const std::string& call);
};

}  // namespace kestrel
