// One XKB keyboard description: the keyboard of a recording, read from the compiled
// keymap (XKM) the recorder stored beside it, or the keyboard of a live display.
// It answers what the keyboard image and the event list need without a connection to
// the server the keyboard came from: the text a keysym types, the modifiers a keysym
// is bound to, the real modifiers behind virtual ones, and atom names, resolved many
// at a time.
//
// A description read from a file is outside input: every count and index in it is
// checked before it is used. The accessors below (KeyName, KeyType, KeySymAt, ...)
// are the checked way into it; they answer "nothing" for whatever does not fit.
//
// GUI thread only.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKBstr.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"

namespace kestrel {

class KSXKB;

namespace xkb {

// Base of objects that belong to one description without keeping it alive (the
// description holds its strings by counted pointers; a counted pointer back would
// make a cycle).
class KSXKB_Object : public KSObject {
 public:
  explicit KSXKB_Object(const Ptr<KSXKB>& xkb);
  ~KSXKB_Object() override;
  Ptr<KSXKB> GetKSXKB() const;
  // The description's display; null when the description is gone or came from a file.
  Display* GetDisplay();

 private:
  KSWeakPtr<KSXKB> fKSXKB;
};

// The name behind one atom of a description.
class String : public KSXKB_Object {
 public:
  // Registers itself as pending with the description.
  String(const Ptr<KSXKB>& xkb, Atom atom);
  ~String() override;

  void SetString(const char* text) const;
  // The name, resolved first when needed. An atom nobody knows gives "Atom#<n>" with a
  // display and stays unresolved (empty) without one, so a later call tries again.
  const std::string& GetString() const;
  Atom GetAtom() const { return fAtom; }
  bool IsResolved() const { return fResolved; }

 private:
  Atom fAtom;
  mutable std::string fText;
  mutable bool fResolved = false;
};

}  // namespace xkb

class KSXKB : public KSObject {
 public:
  KSXKB();
  ~KSXKB() override;

  // Null when the file cannot be opened or holds no usable keyboard (key types,
  // compatibility map, key names and geometry are needed).
  static Ptr<KSXKB> LoadFromXkmFile(const std::string& path);
  static Ptr<KSXKB> LoadFromXkmFile(FILE* file);
  // The core keyboard of a live display; null when it gives no keyboard map.
  static Ptr<KSXKB> LoadFromDisplay(Display* display);
  // Takes ownership of the description.
  static Ptr<KSXKB> Load(XkbDescPtr desc);

  // Makes desc (owned from now on) the description, freeing the one before.
  void SetXkb(XkbDescPtr desc);
  void PostprocessAfterLoad();
  // Effective masks of the key types: virtual modifiers folded into real ones.
  void ComputeMaskAndActiveForKeyTypes();

  XkbDescPtr GetXkb() const { return fDesc; }
  Display* GetDisplay() const;

  uint8_t RealModsOfVmods(uint16_t vmods) const;
  // What libX11's XkbKeysymToModifiers answers for this keyboard: the real modifiers
  // of every key that carries the keysym.
  unsigned KeysymToModifiers(KeySym keysym) const;
  // The UTF-8 text the keysym types under the modifiers (Lock upper-cases, Control
  // makes a control character of a one-byte text), as libX11's XkbTranslateKeySym
  // gives it in a UTF-8 locale; empty when the text would start with a control
  // character.
  std::string TranslateKeySym(KeySym keysym, unsigned mods) const;

  // A new string for the atom, pending until the next ResolveAllStrings; every call
  // makes a new object.
  Ptr<xkb::String> GetStringFromAtom(Atom atom);
  void IndicateNewString(const Ptr<xkb::String>& string);
  // One server round trip for every pending string (none without a display).
  void ResolveAllStrings();

  // Checked access to the description.
  bool IsValidKeycode(int keycode) const;
  // The four-character XKB name of the keycode; empty when there is none.
  std::string KeyName(int keycode) const;
  int KeyNumGroups(int keycode) const;
  // The group a key uses for the given effective group: groups beyond the key's own
  // wrap around, as the server does by default.
  int KeyEffectiveGroup(int keycode, int group) const;
  // The key type of the keycode in that group; null when an index does not fit.
  const XkbKeyTypeRec* KeyType(int keycode, int group) const;
  // The keysym at (group, level); NoSymbol when an index does not fit.
  KeySym KeySymAt(int keycode, int group, int level) const;

  size_t GetPendingStringCount() const { return fPendingStrings.size(); }
  size_t GetResolvedStringCount() const { return fResolvedStrings.size(); }

  static std::string KeyNameToString(const char name[XkbKeyNameLength]);
  // XKeysymToString, asked once per keysym: libX11 allocates the name of a keysym
  // outside its static table (U1E9E) anew at every call and never frees it.
  static const char* KeysymName(KeySym keysym);

 private:
  void FreeDesc();

  XkbDescPtr fDesc = nullptr;
  std::vector<Ptr<xkb::String>> fResolvedStrings;
  std::vector<Ptr<xkb::String>> fPendingStrings;
};

}  // namespace kestrel
