// Key translation and modifier names of the event list: keycode and state become the
// keysym's name, the text the key types, the names of the modifiers in effect (the
// keyboard's own names for its virtual modifiers where they apply) and whether the key is
// itself a modifier key. Also the keyboard names the list keeps.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "Play/inputvis/KSPlayEventList.h"
#include "Play/inputvis/KSXKB.h"

namespace kestrel {

using namespace play_eventlist;

namespace {

const char* const kCoreModNames[8] = {"Shift", "CapsLock", "Ctrl", "Mod1",
                                      "Mod2",  "Mod3",     "Mod4", "Mod5"};

// The description, when there is one.
XkbDescPtr DescOf(const Ptr<KSXKB>& keyboard) { return keyboard ? keyboard->GetXkb() : nullptr; }

// X keycodes are 8-bit: anything above can not be a key of the description.
constexpr unsigned kMaxXKeycode = 255;

}  // namespace

Ptr<KeyEventWithKeycode> KSPlayEventList::ComputeKeyEvent(Time t, EPressOrRelease pressOrRelease,
                                                          unsigned state, unsigned keycode,
                                                          KvError* err) {
  state &= ~static_cast<unsigned>(fKeyButtonSuppressMask);
  if (!fXKB)
    return Ptr<KeyEventWithKeycode>(new KeyEventWithKeycode(
        this, t, pressOrRelease, keycode, "", "", ModifierNamesOfButtonKeyMask(state & 0xff),
        false));

  XkbDescPtr desc = DescOf(fXKB);
  // Truncating a larger keycode to 8 bits would translate some other key.
  if (!desc || keycode > kMaxXKeycode) return nullptr;

  unsigned keyVMods = 0, keyRealMods = 0;
  if (desc->server && desc->server->vmodmap && keycode <= desc->max_key_code)
    keyVMods = desc->server->vmodmap[keycode];
  unsigned vmodsAsReal = fXKB->RealModsOfVmods(static_cast<unsigned short>(keyVMods));
  if (desc->map && desc->map->modmap && keycode <= desc->max_key_code)
    keyRealMods = desc->map->modmap[keycode];

  // A modifier key does not count as modified by itself.
  state &= ~(vmodsAsReal | keyRealMods);

  KeySym keysym = NoSymbol;
  unsigned consumed = 0;
  if (!XkbTranslateKeyCode(desc, static_cast<KeyCode>(keycode), state, &consumed, &keysym))
    return nullptr;

  unsigned keysymMods = fXKB->KeysymToModifiers(keysym);
  unsigned shownMods = state & 0xff & ~consumed & ~keysymMods;
  const char* name = KSXKB::KeysymName(keysym);
  bool isModifierKey = (keysymMods & 0xff) != 0 || keyVMods != 0 || keyRealMods != 0;
  return Ptr<KeyEventWithKeycode>(new KeyEventWithKeycode(
      this, t, pressOrRelease, keycode, name ? name : "", fXKB->TranslateKeySym(keysym, shownMods),
      ModifierNamesOfButtonKeyMask(shownMods), isModifierKey));
}

void KSPlayEventList::AddKeyEvent(Time t, EPressOrRelease pressOrRelease, unsigned state,
                                  unsigned keycode, KvError* err) {
  Ptr<KeyEventWithKeycode> entry = ComputeKeyEvent(t, pressOrRelease, state, keycode, err);
  if (fXKB && keycode <= kMaxXKeycode && (!entry || entry->GetKeysymName().empty())) {
    // Shown, as an unknown key, rather than left out: a reader sees that a key was typed.
    const unsigned shown = state & ~static_cast<unsigned>(fKeyButtonSuppressMask);
    entry = new KeyEventWithKeycode(this, t, pressOrRelease, keycode, "", "",
                                    ModifierNamesOfButtonKeyMask(shown & 0xff), false);
    const Time oldest = t - LateLayoutWindow();
    std::erase_if(fUnresolvedKeys, [&](const UnresolvedKey& u) {
      return u.entry->GetTime() < oldest ||
             (pressOrRelease == kPress && u.entry->GetKeycode() == keycode);
    });
    fUnresolvedKeys.push_back({entry, state});
  }
  AddToList(entry);
}

void KSPlayEventList::ResolveKeysByLateKeyboard(Time t) {
  if (fUnresolvedKeys.empty()) return;
  bool changed = false;
  std::vector<UnresolvedKey> waiting;
  for (const UnresolvedKey& u : fUnresolvedKeys) {
    const Ptr<KeyEventWithKeycode>& old = u.entry;
    if (t > old->GetTime() + LateLayoutWindow()) continue;
    Ptr<KeyEventWithKeycode> now =
        ComputeKeyEvent(old->GetTime(), old->GetPressOrRelease(), u.state, old->GetKeycode(), nullptr);
    if (!now || now->GetKeysymName().empty()) {
      waiting.push_back(u);
      continue;
    }
    // An entry that left the history stays as it was shown.
    auto it = std::find_if(fHistory.begin(), fHistory.end(),
                           [&](const Ptr<EvList_Object>& e) { return e.Get() == old.Get(); });
    if (it == fHistory.end()) continue;
    *it = now;
    changed = true;
  }
  fUnresolvedKeys = std::move(waiting);
  if (changed) RefillViewmodelKeepingUpdates();
}

unsigned KSPlayEventList::VModsOfCoreMods(unsigned mask, unsigned& rest) const {
  XkbDescPtr desc = DescOf(fXKB);
  rest = mask;
  if (!desc || !desc->server) return 0;
  unsigned vmods = 0;
  for (unsigned i = 0; i < XkbNumVirtualMods; ++i) {
    unsigned real = desc->server->vmods[i];
    if (real == 0 || (rest & real) != real) continue;
    rest &= ~real;
    vmods |= 1u << i;
  }
  return vmods;
}

std::string KSPlayEventList::ModifierNamesOfButtonKeyMask(unsigned mask) const {
  XkbDescPtr desc = DescOf(fXKB);
  unsigned core = mask & 0xff;
  unsigned vmods = 0;
  if (desc && desc->server) {
    // A real modifier bound to any virtual modifier is named by the virtual one only, and
    // only when all of that virtual modifier's real modifiers are in effect.
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i)
      core &= ~static_cast<unsigned>(desc->server->vmods[i]);
    unsigned rest;
    vmods = VModsOfCoreMods(mask, rest);
  }
  std::string coreNames = NamesOfCoreMods(core);
  std::string vmodNames = NamesOfVMods(vmods);
  if (!coreNames.empty() && !vmodNames.empty()) return coreNames + "-" + vmodNames;
  return coreNames + vmodNames;
}

std::string KSPlayEventList::NamesOfCoreMods(unsigned mask) const {
  std::string names;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (!(mask & (1u << bit))) continue;
    if (!names.empty()) names += '-';
    names += kCoreModNames[bit];
  }
  return names;
}

std::string KSPlayEventList::NamesOfVMods(unsigned mask) const {
  std::string names;
  bool first = true;
  for (unsigned i = 0; i < XkbNumVirtualMods; ++i) {
    if (!(mask & (1u << i))) continue;
    if (!first) names += '-';
    first = false;
    names += fVModNames[i];
  }
  return names;
}

void KSPlayEventList::RemoveModFromModString(std::string& modifiers, const std::string& name) {
  if (modifiers.empty() || name.empty()) return;
  size_t pos = modifiers.find(name);
  if (pos == std::string::npos) return;
  size_t start = pos, end = pos + name.size();
  if (pos > 0 && modifiers[pos - 1] == '-')
    start = pos - 1;
  else if (pos == 0 && end < modifiers.size() && modifiers[end] == '-')
    end += 1;
  modifiers.erase(start, end - start);
}

void KSPlayEventList::IndicateKeyboard(Time t, const Ptr<KSXKB>& keyboard) {
  fXKB = keyboard;
  XkbDescPtr desc = DescOf(fXKB);
  if (desc && desc->names) {
    XkbNamesPtr n = desc->names;
    // Every name is asked for first and fetched in one batch.
    Ptr<xkb::String> vmods[XkbNumVirtualMods], indicators[XkbNumIndicators], groups[XkbNumKbdGroups];
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i) vmods[i] = fXKB->GetStringFromAtom(n->vmods[i]);
    for (unsigned i = 0; i < XkbNumIndicators; ++i)
      indicators[i] = fXKB->GetStringFromAtom(n->indicators[i]);
    for (unsigned i = 0; i < XkbNumKbdGroups; ++i) groups[i] = fXKB->GetStringFromAtom(n->groups[i]);
    fKeycodesName = fXKB->GetStringFromAtom(n->keycodes);
    fGeometryName = fXKB->GetStringFromAtom(n->geometry);
    fSymbolsName = fXKB->GetStringFromAtom(n->symbols);
    fTypesName = fXKB->GetStringFromAtom(n->types);
    fCompatName = fXKB->GetStringFromAtom(n->compat);
    fXKB->ResolveAllStrings();
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i) fVModNames[i] = vmods[i]->GetString();
    for (unsigned i = 0; i < XkbNumIndicators; ++i) fIndicatorNames[i] = indicators[i]->GetString();
    for (unsigned i = 0; i < XkbNumKbdGroups; ++i) fGroupNames[i] = groups[i]->GetString();
  }
  ResolveKeysByLateKeyboard(t);
  auto text = [](const Ptr<xkb::String>& s) { return s ? s->GetString() : std::string(); };
  const std::vector<std::string> names = {text(fKeycodesName), text(fGeometryName), text(fSymbolsName),
                                          text(fTypesName), text(fCompatName)};
  const bool repeats = fLastKeyboardNames && *fLastKeyboardNames == names;
  fLastKeyboardNames = names;
  AddToList(Ptr<EvList_Object>(new KeyboardConfigEvent(this, t, names[0], names[1], names[2], names[3],
                                                       names[4], repeats)));
}

}  // namespace kestrel
