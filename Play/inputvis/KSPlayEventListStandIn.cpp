// STAND-IN until the event list lands: records every call.
#include "Play/inputvis/KSPlayEventListStandIn.h"

#include <sstream>

namespace kestrel {

namespace {

void Append(std::ostringstream&) {}

template <class First, class... Rest>
void Append(std::ostringstream& s, const First& first, const Rest&... rest) {
  s << " " << first;
  Append(s, rest...);
}

template <class... A>
std::string Call(const char* name, const A&... args) {
  std::ostringstream s;
  s << name;
  Append(s, args...);
  return s.str();
}

}  // namespace

KSPlayEventList::KSPlayEventList() : KSObject(kWeakPtrsAllowed) {}
KSPlayEventList::~KSPlayEventList() = default;

// Bounded, so that long replays do not grow it without end.
void KSPlayEventList::Record(const std::string& call) {
  if (fCalls.size() >= 100000) fCalls.erase(fCalls.begin(), fCalls.begin() + 50000);
  fCalls.push_back(call);
}

void KSPlayEventList::IndicateButtonPressed(Time t, unsigned screen, unsigned x, unsigned y,
                                            unsigned state, unsigned button, KvError*) {
  Record(Call("IndicateButtonPressed", t, screen, x, y, state, button));
}
void KSPlayEventList::IndicateButtonReleased(Time t, unsigned screen, unsigned x, unsigned y,
                                             unsigned state, unsigned button, KvError*) {
  Record(Call("IndicateButtonReleased", t, screen, x, y, state, button));
}
void KSPlayEventList::IndicateKeyPress(Time t, unsigned state, unsigned keycode, KvError*) {
  Record(Call("IndicateKeyPress", t, state, keycode));
}
void KSPlayEventList::IndicateKeyRelease(Time t, unsigned state, unsigned keycode, KvError*) {
  Record(Call("IndicateKeyRelease", t, state, keycode));
}
void KSPlayEventList::IndicateKeyPressWithoutKeycode(Time t, unsigned count, KvError*) {
  Record(Call("IndicateKeyPressWithoutKeycode", t, count));
}
void KSPlayEventList::IndicateKeyReleaseWithoutKeycode(Time t, unsigned count, KvError*) {
  Record(Call("IndicateKeyReleaseWithoutKeycode", t, count));
}
void KSPlayEventList::IndicateKeyRecMode_Disabled(Time t, KvError*) {
  Record(Call("IndicateKeyRecMode_Disabled", t));
}
void KSPlayEventList::IndicateKeyRecMode_Enabled(Time t, unsigned state,
                                                 const std::bitset<256>& keys, KvError*) {
  std::string pressed;
  for (int k = 0; k < 256; ++k)
    if (keys[k]) pressed += (pressed.empty() ? "" : ",") + std::to_string(k);
  Record(Call("IndicateKeyRecMode_Enabled", t, state, pressed.empty() ? "-" : pressed));
}
void KSPlayEventList::IndicateKeyRecMode_EnabledWithoutKeycode(Time t, uint64_t count, KvError*) {
  Record(Call("IndicateKeyRecMode_EnabledWithoutKeycode", t, count));
}
void KSPlayEventList::IndicateIndicatorOn(Time t, unsigned indicator, KvError*) {
  Record(Call("IndicateIndicatorOn", t, indicator));
}
void KSPlayEventList::IndicateIndicatorOff(Time t, unsigned indicator, KvError*) {
  Record(Call("IndicateIndicatorOff", t, indicator));
}
void KSPlayEventList::IndicateMovePointer(Time t, unsigned screen, unsigned x, unsigned y,
                                          KvError*) {
  Record(Call("IndicateMovePointer", t, screen, x, y));
}
void KSPlayEventList::IndicateKeysymGroup(Time t, unsigned group) {
  Record(Call("IndicateKeysymGroup", t, group));
}
void KSPlayEventList::IndicateGenericErrorEvent(Time t, const std::string& text) {
  Record(Call("IndicateGenericErrorEvent", t, text));
}
void KSPlayEventList::IndicateDebugMessage(Time t, const std::string& text) {
  Record(Call("IndicateDebugMessage", t, text));
}
void KSPlayEventList::IndicateKeyboard(Time t, const Ptr<KSXKB>& keyboard) {
  Record(Call("IndicateKeyboard", t, keyboard ? "keyboard" : "null"));
}
void KSPlayEventList::IndicateMissingKeyboardFile(Time t, const std::string& file) {
  Record(Call("IndicateMissingKeyboardFile", t, file));
}
void KSPlayEventList::Clear() { Record("Clear"); }
void KSPlayEventList::EnableVisualUpdates() { Record("EnableVisualUpdates"); }
void KSPlayEventList::DisableVisualUpdates() { Record("DisableVisualUpdates"); }
void KSPlayEventList::MakeEndVisible() { Record("MakeEndVisible"); }
void KSPlayEventList::SetConfig(KSXtConfig_EventlistConfig*) { Record("SetConfig"); }

}  // namespace kestrel
