// The XKB keyboard description: compiled keymaps from a live Xvfb and from small
// keymap texts, answers compared with libX11's own on the live display.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <malloc.h>

#include <clocale>
#include <cstdlib>
#include <memory>

#include "Play/inputvis/KSXKB.h"
#include "Play/inputvis/InputVisTestSupport.h"

using namespace kestrel;
using namespace krel_test;

namespace {

// A keymap without geometry, and one with geometry but without symbols.
const char* kNoGeometry = R"X(xkb_keymap {
  xkb_keycodes { include "evdev" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us" };
};)X";
const char* kNoSymbols = R"X(xkb_keymap {
  xkb_keycodes { include "evdev" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_geometry { include "pc(pc105)" };
};)X";

class XkbTest : public krel_test::XvfbKeymapTest {};

TEST_F(XkbTest, XvfbKeymapLoadsWithItsGeometry) {
  Ptr<KSXKB> xkb = KSXKB::LoadFromXkmFile(Xkm());
  ASSERT_TRUE(xkb);
  ASSERT_TRUE(xkb->GetXkb() && xkb->GetXkb()->geom);
  EXPECT_EQ(xkb->GetXkb()->geom->width_mm, 4700);
  EXPECT_EQ(xkb->GetXkb()->geom->height_mm, 1800);
  EXPECT_EQ(xkb->GetDisplay(), nullptr);
  EXPECT_EQ(xkb->TranslateKeySym(XK_a, 0), "a");
  EXPECT_EQ(xkb->TranslateKeySym(XK_Return, 0), "");
  EXPECT_EQ(xkb->TranslateKeySym(XK_Delete, 0), "");
  EXPECT_EQ(xkb->TranslateKeySym(XK_a, LockMask), "A");
  EXPECT_EQ(xkb->TranslateKeySym(XK_adiaeresis, 0), "\xc3\xa4");
  // Key 38 is AC01 carrying a and A.
  EXPECT_EQ(xkb->KeyName(38), "AC01");
  EXPECT_EQ(xkb->KeySymAt(38, 0, 0), KeySym(XK_a));
  EXPECT_EQ(xkb->KeySymAt(38, 0, 1), KeySym(XK_A));
  EXPECT_EQ(xkb->KeysymToModifiers(XK_Shift_L), unsigned(ShiftMask));
  EXPECT_EQ(xkb->KeysymToModifiers(XK_a), 0u);
}

TEST_F(XkbTest, UnusableFilesGiveNull) {
  const std::string whole = ReadFile(Xkm());
  WriteFile(*sDir / "half.xkm", whole.substr(0, whole.size() / 2));
  WriteFile(*sDir / "garbage.xkm", std::string(200, '\x5a'));
  WriteFile(*sDir / "empty.xkm", "");
  ASSERT_TRUE(XkmFromText(kNoGeometry, sDir->path(), *sDir / "nogeom.xkm"));
  for (const char* name : {"half.xkm", "garbage.xkm", "empty.xkm", "nogeom.xkm", "missing.xkm"})
    EXPECT_FALSE(KSXKB::LoadFromXkmFile(*sDir / name)) << name;
  EXPECT_FALSE(KSXKB::LoadFromXkmFile(static_cast<FILE*>(nullptr)));
  // The file is left as it was.
  EXPECT_EQ(ReadFile(*sDir / "half.xkm"), whole.substr(0, whole.size() / 2));
}

TEST_F(XkbTest, KeymapWithoutSymbolsLoads) {
  ASSERT_TRUE(XkmFromText(kNoSymbols, sDir->path(), *sDir / "nosyms.xkm"));
  Ptr<KSXKB> xkb = KSXKB::LoadFromXkmFile(*sDir / "nosyms.xkm");
  ASSERT_TRUE(xkb);
  EXPECT_EQ(xkb->KeySymAt(38, 0, 0), KeySym(NoSymbol));
  EXPECT_EQ(xkb->KeysymToModifiers(XK_Shift_L), 0u);
}

// The file's answers equal libX11's on the live display with the same keymap, for
// every keysym of every keycode and a table of modifier masks.
TEST_F(XkbTest, AnswersEqualLibX11OnTheLiveDisplay) {
  Ptr<KSXKB> file = KSXKB::LoadFromXkmFile(Xkm());
  ASSERT_TRUE(file);
  Display* display = XOpenDisplay(sXvfb->display().c_str());
  ASSERT_TRUE(display);
  Ptr<KSXKB> live = KSXKB::LoadFromDisplay(display);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->GetDisplay(), display);
  const unsigned masks[] = {0, ShiftMask, LockMask, ControlMask, Mod1Mask, Mod5Mask,
                            ShiftMask | LockMask, LockMask | ControlMask,
                            ShiftMask | ControlMask | Mod1Mask};
  int compared = 0;
  for (int k = 8; k < 256; ++k) {
    EXPECT_EQ(file->KeyName(k), live->KeyName(k)) << k;
    for (int g = 0; g < file->KeyNumGroups(k); ++g) {
      const XkbKeyTypeRec* type = file->KeyType(k, g);
      for (int l = 0; type && l < type->num_levels; ++l) {
        KeySym sym = file->KeySymAt(k, g, l);
        if (sym == NoSymbol) continue;
        EXPECT_EQ(file->KeysymToModifiers(sym), XkbKeysymToModifiers(display, sym)) << sym;
        for (unsigned mods : masks) {
          KeySym x = sym;
          char buffer[1024];
          int n = XkbTranslateKeySym(display, &x, mods, buffer, sizeof buffer, nullptr);
          std::string expected(buffer, n > 0 ? size_t(n) : 0);
          const unsigned char first = expected.empty() ? 0 : expected[0];
          if ((first >= 1 && first <= 31) || first == 127) expected.clear();
          EXPECT_EQ(file->TranslateKeySym(sym, mods), expected)
              << "keysym " << XKeysymToString(sym) << " mods " << mods;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
  live = nullptr;
  XCloseDisplay(display);
}

TEST_F(XkbTest, AtomNamesResolveInOneBatch) {
  Ptr<KSXKB> file = KSXKB::LoadFromXkmFile(Xkm());
  ASSERT_TRUE(file);
  Ptr<xkb::String> zero = file->GetStringFromAtom(None);
  Ptr<xkb::String> geometry = file->GetStringFromAtom(file->GetXkb()->geom->name);
  Ptr<xkb::String> again = file->GetStringFromAtom(file->GetXkb()->geom->name);
  EXPECT_NE(geometry.Get(), again.Get());
  EXPECT_EQ(file->GetPendingStringCount(), 3u);
  file->ResolveAllStrings();
  EXPECT_EQ(file->GetPendingStringCount(), 0u);
  EXPECT_EQ(file->GetResolvedStringCount(), 3u);
  EXPECT_TRUE(zero->IsResolved());
  EXPECT_EQ(zero->GetString(), "");
  EXPECT_EQ(geometry->GetString(), "pc(pc105)");
  file->ResolveAllStrings();
  EXPECT_EQ(file->GetResolvedStringCount(), 3u);

  // A string resolves on its own, also after its description is gone.
  Ptr<xkb::String> late = file->GetStringFromAtom(file->GetXkb()->geom->name);
  file = nullptr;
  EXPECT_EQ(late->GetKSXKB().Get(), nullptr);
  EXPECT_EQ(late->GetString(), "pc(pc105)");

  // The host's error handler keeps an unknown atom from ending the program.
  XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* display = XOpenDisplay(sXvfb->display().c_str());
  ASSERT_TRUE(display);
  {
    Ptr<KSXKB> live = KSXKB::LoadFromDisplay(display);
    ASSERT_TRUE(live);
    Ptr<xkb::String> name = live->GetStringFromAtom(XA_PRIMARY);
    Ptr<xkb::String> unknown = live->GetStringFromAtom(0x7ffffff0);
    EXPECT_EQ(unknown->GetString(), "Atom#" + std::to_string(0x7ffffff0));
    live->ResolveAllStrings();
    EXPECT_EQ(name->GetString(), "PRIMARY");
  }
  XCloseDisplay(display);
  XSetErrorHandler(before);
}

// A geometry whose keypad section carries an overlay: libX11's own release of a
// geometry leaves section overlays behind.
const char* OverlaidKeymap() {
  return R"X(xkb_keymap {
  xkb_keycodes { include "evdev" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us" };
  xkb_geometry "overlaid" {
    width = 100;
    height = 50;
    shape "NORM" { { [ 18, 18 ] } };
    section "Keypad" {
      top = 10;
      left = 10;
      row { top = 1; keys { <KP7>, <KP8> }; };
      row { top = 20; keys { <KP4>, <KP5> }; };
      overlay "KPAD" { <KP7> = <AD07>, <KP8> = <AD08>, <KP4> = <AC07> };
    };
  };
};)X";
}

// Loading a keymap and letting it go gives back everything it took, overlays too, both
// for a keymap that loads and for one read as far as its overlay and then refused.
TEST(XkbMemory, ReleasedKeymapsGiveBackTheirSectionOverlays) {
  TempDir dir;
  ASSERT_TRUE(XkmFromText(OverlaidKeymap(), dir.path(), dir / "whole.xkm"));
  const std::string whole = ReadFile(dir / "whole.xkm");
  // The overlay's keys come last: a file cut inside them is refused after the overlay
  // was read.
  WriteFile(dir / "cut.xkm", whole.substr(0, whole.size() - 2));
  struct Case {
    const char* name;
    bool loads;
  } cases[] = {{"whole.xkm", true}, {"cut.xkm", false}};
  for (const Case& k : cases) {
    auto loadAndRelease = [&] {
      Ptr<KSXKB> xkb = KSXKB::LoadFromXkmFile(dir / k.name);
      if (!k.loads) return !xkb;
      const XkbGeometryPtr geom = xkb ? xkb->GetXkb()->geom : nullptr;
      return geom && geom->num_sections == 1 && geom->sections[0].num_overlays == 1;
    };
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(loadAndRelease()) << k.name;  // atoms, caches
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 400; ++i) loadAndRelease();
    const size_t after = mallinfo2().uordblks;
    // An overlay with its rows and keys is over a hundred bytes.
    EXPECT_LT(after, before + 4096) << k.name << ": " << (after - before) / 400 << " bytes a load";
  }
}

TEST(XkbKeyTypes, VirtualModifiersFoldIntoTheEffectiveMasks) {
  XkbDescPtr desc = XkbAllocKeyboard();
  ASSERT_TRUE(desc);
  desc->min_key_code = 8;
  desc->max_key_code = 255;
  ASSERT_EQ(XkbAllocClientMap(desc, XkbKeyTypesMask, XkbNumRequiredTypes), Success);
  desc->server = static_cast<XkbServerMapPtr>(calloc(1, sizeof(XkbServerMapRec)));
  desc->server->vmods[0] = Mod1Mask;
  desc->server->vmods[3] = Mod4Mask;
  desc->map->num_types = 1;
  XkbKeyTypeRec& type = desc->map->types[0];
  type.mods.vmods = 1 << 3;
  type.map_count = 3;
  type.map = static_cast<XkbKTMapEntryRec*>(calloc(3, sizeof(XkbKTMapEntryRec)));
  type.map[0].mods = {0, ShiftMask, 1};       // vmod 0: Mod1 joins
  type.map[1].mods = {0, 0, 1 << 5};          // unbound vmod: nothing, inactive
  type.map[1].active = 1;
  type.map[2].mods = {ShiftMask, ShiftMask, 0};  // no vmods: kept as read
  type.map[2].active = 0;
  Ptr<KSXKB> xkb = KSXKB::Load(desc);
  xkb->ComputeMaskAndActiveForKeyTypes();
  EXPECT_EQ(type.map[0].mods.mask, unsigned(ShiftMask | Mod1Mask));
  EXPECT_EQ(type.map[0].active, 1);
  EXPECT_EQ(type.map[1].mods.mask, 0u);
  EXPECT_EQ(type.map[1].active, 0);
  EXPECT_EQ(type.map[2].active, 0);
  EXPECT_EQ(type.mods.mask, unsigned(Mod4Mask));
  EXPECT_EQ(xkb->RealModsOfVmods(1 | 1 << 3), Mod1Mask | Mod4Mask);
  // Out-of-range questions answer nothing.
  EXPECT_EQ(xkb->KeyName(300), "");
  EXPECT_EQ(xkb->KeySymAt(-1, 0, 0), KeySym(NoSymbol));
  EXPECT_EQ(xkb->KeyType(9, 0), nullptr);
}

}  // namespace
