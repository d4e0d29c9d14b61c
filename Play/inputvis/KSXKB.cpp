#include "Play/inputvis/KSXKB.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XKBfile.h>
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKM.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "Play/inputvis/XkmGeometryCheck.h"
#include "base/KvFile.h"

namespace kestrel {

namespace {

// Components of a compiled keymap without which the keyboard cannot be drawn or named.
constexpr unsigned kXkmNeeded = XkmTypesMask | XkmCompatMapMask | XkmKeyNamesMask | XkmGeometryMask;
constexpr unsigned kXkmWanted = XkmTypesMask | XkmCompatMapMask | XkmSymbolsMask |
                                XkmIndicatorsMask | XkmKeyNamesMask | XkmGeometryMask |
                                XkmVirtualModsMask;
static_assert(kXkmNeeded == 0x33 && kXkmWanted == 0x7f);

// XkbFreeKeyboard with every component, and first the overlays of the geometry's
// sections: libX11's release of a section frees its rows and doodads but not its
// overlays, which would stay behind with every keymap that has them.
void FreeKeyboard(XkbDescPtr desc) {
  XkbGeometryPtr geom = desc->geom;
  for (int i = 0; geom && geom->sections && i < geom->num_sections; ++i) {
    XkbSectionPtr section = &geom->sections[i];
    if (section->overlays) XkbFreeGeomOverlays(section, 0, section->num_overlays, True);
  }
  XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
}

// libxkbfile's own atom table, used for every description read from a file. It hands
// out copies (XkbAtomGetString on no display).
bool LookUpFileAtom(Atom atom, std::string& text) {
  char* name = XkbAtomGetString(nullptr, atom);
  if (!name) return false;
  text = name;
  free(name);
  return true;
}

}  // namespace

namespace xkb {

KSXKB_Object::KSXKB_Object(const Ptr<KSXKB>& xkb) : KSObject(kWeakPtrsNotAllowed), fKSXKB(xkb) {}
KSXKB_Object::~KSXKB_Object() = default;

Ptr<KSXKB> KSXKB_Object::GetKSXKB() const { return fKSXKB.Promote(); }

Display* KSXKB_Object::GetDisplay() {
  Ptr<KSXKB> xkb = GetKSXKB();
  return xkb ? xkb->GetDisplay() : nullptr;
}

String::String(const Ptr<KSXKB>& xkb, Atom atom) : KSXKB_Object(xkb), fAtom(atom) {
  // The description takes a counted pointer to this object while its own count is
  // still zero; without the scope the temporary would delete it.
  KSInhibitOnZero_Scope inhibit(this);
  if (xkb) xkb->IndicateNewString(Ptr<String>(this));
}

String::~String() = default;

void String::SetString(const char* text) const {
  fText = text ? text : "";
  fResolved = true;
}

const std::string& String::GetString() const {
  if (fResolved) return fText;
  Ptr<KSXKB> xkb = GetKSXKB();
  Display* display = xkb ? xkb->GetDisplay() : nullptr;
  if (display) {
    char* name = XGetAtomName(display, fAtom);
    if (name) {
      fText = name;
      XFree(name);
    } else {
      fText = "Atom#" + std::to_string(fAtom);
    }
    fResolved = true;
    return fText;
  }
  if (fAtom == None) {
    SetString("");
    return fText;
  }
  std::string text;
  if (LookUpFileAtom(fAtom, text)) SetString(text.c_str());
  return fText;
}

}  // namespace xkb

KSXKB::KSXKB() : KSObject(kWeakPtrsAllowed) {}

KSXKB::~KSXKB() { FreeDesc(); }

void KSXKB::FreeDesc() {
  if (fDesc) FreeKeyboard(fDesc);
  fDesc = nullptr;
}

Ptr<KSXKB> KSXKB::LoadFromXkmFile(const std::string& path) {
  KvError err = nullptr;
  FILE* file = KvUtils_OpenRegularFileForStdio(path.c_str(), &err);
  KvError_Release(&err);
  if (!file) return nullptr;
  Ptr<KSXKB> result = LoadFromXkmFile(file);
  fclose(file);
  return result;
}

Ptr<KSXKB> KSXKB::LoadFromXkmFile(FILE* file) {
  if (!file) return nullptr;
  // libxkbfile and libX11 trust the geometry's counts; a file whose geometry would
  // overrun libX11's lists is refused before either sees it.
  if (!XkmGeometryFits(file)) return nullptr;
  XkbInitAtoms(nullptr);
  XkbFileInfo info;
  memset(&info, 0, sizeof info);
  unsigned missing = XkmReadFile(file, kXkmNeeded, kXkmWanted, &info);
  if (!info.xkb) return nullptr;
  // libxkbfile reads on past the end of a cut-off file and takes what it gets there
  // for counts; a reader that hit the end did not read a whole keymap.
  if ((missing & kXkmNeeded) || feof(file) || ferror(file)) {
    FreeKeyboard(info.xkb);
    return nullptr;
  }
  Ptr<KSXKB> result = Load(info.xkb);
  result->ComputeMaskAndActiveForKeyTypes();
  return result;
}

Ptr<KSXKB> KSXKB::LoadFromDisplay(Display* display) {
  if (!display) return nullptr;
  XkbDescPtr desc = XkbGetMap(display, 0xff, XkbUseCoreKbd);
  if (!desc) return nullptr;
  // Names and geometry are extras: a keyboard without them still types.
  XkbGetNames(display, 0x3fff, desc);
  XkbGetGeometry(display, desc);
  return Load(desc);
}

Ptr<KSXKB> KSXKB::Load(XkbDescPtr desc) {
  Ptr<KSXKB> result = new KSXKB();
  result->SetXkb(desc);
  return result;
}

void KSXKB::SetXkb(XkbDescPtr desc) {
  if (desc != fDesc) FreeDesc();
  fDesc = desc;
  PostprocessAfterLoad();
}

// Nothing to link: the answers libX11 would give through a display's private XKB
// record are computed from the description itself (KeysymToModifiers,
// TranslateKeySym), so no copy of that record's layout is needed.
void KSXKB::PostprocessAfterLoad() {}

void KSXKB::ComputeMaskAndActiveForKeyTypes() {
  if (!fDesc || !fDesc->map || !fDesc->map->types || !fDesc->server || fDesc->map->num_types == 0)
    return;
  for (unsigned t = 0; t < fDesc->map->num_types; ++t) {
    XkbKeyTypeRec& type = fDesc->map->types[t];
    if (type.map) {
      for (unsigned e = 0; e < type.map_count; ++e) {
        XkbKTMapEntryRec& entry = type.map[e];
        if (entry.mods.vmods == 0) continue;
        entry.mods.mask |= entry.mods.real_mods | RealModsOfVmods(entry.mods.vmods);
        entry.active = entry.mods.mask != 0 ? 1 : 0;
      }
    }
    type.mods.mask |= RealModsOfVmods(type.mods.vmods);
  }
}

Display* KSXKB::GetDisplay() const { return fDesc ? fDesc->dpy : nullptr; }

uint8_t KSXKB::RealModsOfVmods(uint16_t vmods) const {
  if (!fDesc || !fDesc->server) return 0;
  uint8_t mods = 0;
  for (int i = 0; i < XkbNumVirtualMods; ++i)
    if (vmods & (1u << i)) mods |= fDesc->server->vmods[i];
  return mods;
}

unsigned KSXKB::KeysymToModifiers(KeySym keysym) const {
  if (!fDesc || !fDesc->map || !fDesc->map->modmap) return 0;
  unsigned mods = 0;
  for (int k = fDesc->min_key_code; k <= fDesc->max_key_code; ++k) {
    const int groups = KeyNumGroups(k);
    const int width = IsValidKeycode(k) ? fDesc->map->key_sym_map[k].width : 0;
    bool found = false;
    for (int g = 0; g < groups && !found; ++g)
      for (int l = 0; l < width && !found; ++l) found = KeySymAt(k, g, l) == keysym;
    if (found) mods |= fDesc->map->modmap[k];
  }
  return mods;
}

std::string KSXKB::TranslateKeySym(KeySym keysym, unsigned mods) const {
  KeySym sym = keysym;
  if (mods & LockMask) {
    KeySym lower, upper;
    XConvertCase(sym, &lower, &upper);
    sym = upper;
  }
  char buffer[16];
  int n = xkb_keysym_to_utf8(uint32_t(sym), buffer, sizeof buffer);
  n = n > 0 ? n - 1 : 0;  // the count includes the terminating zero
  if (mods & ControlMask) {
    if (n != 1) return "";
    buffer[0] = XkbToControl(buffer[0]);
  }
  std::string text(buffer, size_t(n));
  // Control characters (carriage return of Return, Delete) show nothing.
  if (!text.empty()) {
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if ((first >= 1 && first <= 31) || first == 127) return "";
  }
  return text;
}

Ptr<xkb::String> KSXKB::GetStringFromAtom(Atom atom) { return new xkb::String(Ptr<KSXKB>(this), atom); }

void KSXKB::IndicateNewString(const Ptr<xkb::String>& string) { fPendingStrings.push_back(string); }

void KSXKB::ResolveAllStrings() {
  if (fPendingStrings.empty()) return;
  Display* display = GetDisplay();
  if (display) {
    std::vector<Atom> atoms;
    for (const auto& s : fPendingStrings) atoms.push_back(s->GetAtom());
    std::vector<char*> names(atoms.size(), nullptr);
    if (!XGetAtomNames(display, atoms.data(), int(atoms.size()), names.data())) {
      for (char* name : names)
        if (name) XFree(name);
      return;
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (!names[i]) continue;
      fPendingStrings[i]->SetString(names[i]);
      fResolvedStrings.push_back(fPendingStrings[i]);
      XFree(names[i]);
    }
    fPendingStrings.clear();
    return;
  }
  for (const auto& s : fPendingStrings) {
    if (s->GetAtom() == None) {
      s->SetString("");
    } else {
      std::string text;
      if (LookUpFileAtom(s->GetAtom(), text)) s->SetString(text.c_str());
    }
    fResolvedStrings.push_back(s);
  }
  fPendingStrings.clear();
}

bool KSXKB::IsValidKeycode(int keycode) const {
  return fDesc && fDesc->map && fDesc->map->key_sym_map && keycode >= fDesc->min_key_code &&
         keycode <= fDesc->max_key_code;
}

std::string KSXKB::KeyNameToString(const char name[XkbKeyNameLength]) {
  return std::string(name, strnlen(name, XkbKeyNameLength));
}

std::string KSXKB::KeyName(int keycode) const {
  // The names array has max_key_code + 1 entries whatever the file claims elsewhere.
  if (!fDesc || !fDesc->names || !fDesc->names->keys || keycode < 0 ||
      keycode > fDesc->max_key_code)
    return "";
  return KeyNameToString(fDesc->names->keys[keycode].name);
}

int KSXKB::KeyNumGroups(int keycode) const {
  if (!IsValidKeycode(keycode)) return 0;
  return XkbNumGroups(fDesc->map->key_sym_map[keycode].group_info);
}

int KSXKB::KeyEffectiveGroup(int keycode, int group) const {
  const int groups = KeyNumGroups(keycode);
  if (groups <= 0 || group < 0) return 0;
  return group < groups ? group : group % groups;
}

const XkbKeyTypeRec* KSXKB::KeyType(int keycode, int group) const {
  if (!IsValidKeycode(keycode) || !fDesc->map->types || group < 0) return nullptr;
  const unsigned index = fDesc->map->key_sym_map[keycode].kt_index[group % XkbNumKbdGroups];
  if (index >= fDesc->map->num_types) return nullptr;
  return &fDesc->map->types[index];
}

KeySym KSXKB::KeySymAt(int keycode, int group, int level) const {
  if (!IsValidKeycode(keycode) || !fDesc->map->syms || group < 0 || level < 0) return NoSymbol;
  const XkbSymMapRec& entry = fDesc->map->key_sym_map[keycode];
  if (group >= XkbNumGroups(entry.group_info) || level >= entry.width) return NoSymbol;
  const unsigned position = unsigned(entry.offset) + unsigned(group) * entry.width + unsigned(level);
  if (position >= fDesc->map->num_syms) return NoSymbol;
  return fDesc->map->syms[position];
}

const char* KSXKB::KeysymName(KeySym keysym) {
  // Never destroyed: the names stay in use, and reachable, to the end of the program.
  static auto* names = new std::unordered_map<KeySym, const char*>;
  auto it = names->find(keysym);
  if (it != names->end()) return it->second;
  const char* name = XKeysymToString(keysym);
  names->emplace(keysym, name);
  return name;
}

}  // namespace kestrel
