// Stand-in until the input visualisation lands: records every call.
#include "Play/engine/KSPlay_ButtonKeyState.h"

#include <sstream>

namespace kestrel {

namespace {

std::string Args(std::ostringstream& s) { return s.str(); }

template <class First, class... Rest>
std::string Args(std::ostringstream& s, const First& first, const Rest&... rest) {
  s << " " << first;
  return Args(s, rest...);
}

template <class... A>
std::string Call(const char* name, const A&... args) {
  std::ostringstream s;
  s << name;
  return Args(s, args...);
}

}  // namespace

void KSPlay_ButtonKeyState::IndicateButtonPressed(Time t, uint32_t screen, int32_t x, int32_t y,
                                                  uint32_t state, uint32_t button, KvError*) {
  Record(Call("IndicateButtonPressed", t, screen, x, y, state, button));
}
void KSPlay_ButtonKeyState::IndicateButtonReleased(Time t, uint32_t screen, int32_t x, int32_t y,
                                                   uint32_t state, uint32_t button, KvError*) {
  Record(Call("IndicateButtonReleased", t, screen, x, y, state, button));
}
void KSPlay_ButtonKeyState::IndicateKeyPress(Time t, uint32_t state, uint32_t keycode, KvError*) {
  Record(Call("IndicateKeyPress", t, state, keycode));
}
void KSPlay_ButtonKeyState::IndicateKeyRelease(Time t, uint32_t state, uint32_t keycode, KvError*) {
  Record(Call("IndicateKeyRelease", t, state, keycode));
}
void KSPlay_ButtonKeyState::IndicateKeyPressWithoutKeycode(Time t, uint32_t count, KvError*) {
  Record(Call("IndicateKeyPressWithoutKeycode", t, count));
}
void KSPlay_ButtonKeyState::IndicateKeyReleaseWithoutKeycode(Time t, uint32_t count, KvError*) {
  Record(Call("IndicateKeyReleaseWithoutKeycode", t, count));
}
void KSPlay_ButtonKeyState::IndicateKeyRecMode_Disabled(Time t, KvError*) {
  Record(Call("IndicateKeyRecMode_Disabled", t));
}
void KSPlay_ButtonKeyState::IndicateKeyRecMode_Enabled(Time t, uint32_t state,
                                                       const std::bitset<256>& keys, KvError*) {
  std::string pressed;
  for (int k = 0; k < 256; ++k)
    if (keys[k]) pressed += (pressed.empty() ? "" : ",") + std::to_string(k);
  Record(Call("IndicateKeyRecMode_Enabled", t, state, pressed.empty() ? "-" : pressed));
}
void KSPlay_ButtonKeyState::IndicateKeyRecMode_EnabledWithoutKeycode(Time t, unsigned long count,
                                                                     KvError*) {
  Record(Call("IndicateKeyRecMode_EnabledWithoutKeycode", t, count));
}
void KSPlay_ButtonKeyState::IndicateIndicatorOn(Time t, uint32_t indicator, KvError*) {
  Record(Call("IndicateIndicatorOn", t, indicator));
}
void KSPlay_ButtonKeyState::IndicateIndicatorOff(Time t, uint32_t indicator, KvError*) {
  Record(Call("IndicateIndicatorOff", t, indicator));
}
void KSPlay_ButtonKeyState::IndicateMovePointer(Time t, uint32_t screen, int32_t x, int32_t y, KvError*) {
  Record(Call("IndicateMovePointer", t, screen, x, y));
}
void KSPlay_ButtonKeyState::IndicateKeysymGroup(Time t, uint32_t group, KvError*) {
  Record(Call("IndicateKeysymGroup", t, group));
}
void KSPlay_ButtonKeyState::IndicateGenericErrorEvent(Time t, const std::string& text, KvError*) {
  Record(Call("IndicateGenericErrorEvent", t, text));
}
void KSPlay_ButtonKeyState::IndicateDebugMessage(Time t, const std::string& text, KvError*) {
  Record(Call("IndicateDebugMessage", t, text));
}
void KSPlay_ButtonKeyState::IndicateKeyboardLayout(Time t, const std::string& dir, unsigned major,
                                                   unsigned minor, KvError*) {
  Record(Call("IndicateKeyboardLayout", t, dir, major, minor));
}
void KSPlay_ButtonKeyState::Reset() { Record("Reset"); }
void KSPlay_ButtonKeyState::Indicate_Fastforward() { Record("Indicate_Fastforward"); }
void KSPlay_ButtonKeyState::Indicate_VisiblePlayback() { Record("Indicate_VisiblePlayback"); }
void KSPlay_ButtonKeyState::Indicate_JumpToTime() { Record("Indicate_JumpToTime"); }
void KSPlay_ButtonKeyState::SetEventlistConfig(KSXtConfig_EventlistConfig*) {
  Record("SetEventlistConfig");
}

}  // namespace kestrel
