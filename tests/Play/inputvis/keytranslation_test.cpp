// Key translation and modifier names on the keymap a real Xvfb has (written by
// `xkbcomp -xkm`): keycode 38 is a, Mod1 is bound to the virtual modifiers Alt and Meta,
// Mod2 to NumLock, Mod4 to Super and Hyper.
#include <gtest/gtest.h>
// After gtest: Xlib's None and Status macros clash with its names.
#include <X11/XKBlib.h>

#include <memory>

#include "EventListTestSupport.h"
#include "InputVisTestSupport.h"
#include "Play/inputvis/KSXKB.h"

using namespace kestrel;
using namespace kestrel::play_eventlist;
using krel_test::At;

namespace {

// Keycodes of that keymap.
constexpr unsigned kA = 38, kReturn = 36, kControlR = 105, kShiftL = 50, kF1 = 67;

// Runs the event list on a keymap loaded from a file, with the X server needed only while that
// file is written. Each test hands the list a keyboard, sends key, button, indicator or group
// events with a modifier mask, and compares the lines written, or asks the list's naming and
// translation methods directly. TakeKeyboard comes before the events where the keyboard's own
// configuration line is not wanted. Options that change how lines look are set before it.
class KeyTranslation : public krel_test::EventListFixture {
 protected:
  static void SetUpTestSuite() {
    fDir = std::make_unique<krel_test::TempDir>();
    // Local on purpose: the server ends with this function, and the tests work from the written
    // file alone.
    krel_test::Xvfb xvfb;
    ASSERT_TRUE(krel_test::XkmFromDisplay(xvfb.display(), *fDir / "xkm.1.0.scrib"));
  }
  static void TearDownTestSuite() { fDir.reset(); }

  void SetUp() override {
    krel_test::EventListFixture::SetUp();
    fKeyboard = KSXKB::LoadFromXkmFile(*fDir / "xkm.1.0.scrib");
    ASSERT_TRUE(fKeyboard);
  }
  // Takes the keyboard and starts the output after its configuration line.
  void TakeKeyboard() {
    fList->IndicateKeyboard(At(0), fKeyboard);
    Restart();
  }

  static std::unique_ptr<krel_test::TempDir> fDir;
  Ptr<KSXKB> fKeyboard;
};

std::unique_ptr<krel_test::TempDir> KeyTranslation::fDir;

TEST_F(KeyTranslation, KeyboardConfigurationNamesItsComponents) {
  // Calls the list directly, because TakeKeyboard would drop the very line under test.
  fList->IndicateKeyboard(At(0), fKeyboard);
  // The geometry's name atom is empty in a keymap written from Xvfb.
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         " : Keyboard Cfg : keycodes: \"evdev+aliases(qwerty)\", symbols: "
                         "\"pc+us+inet(evdev)\", types: \"complete\", compat: \"complete\""});
}

TEST_F(KeyTranslation, LineTable) {
  struct Case {
    const char* what;
    // The mask holds the modifiers in force when the key is pressed. showNames below switches both
    // the keysym name and the keycode.
    unsigned state, keycode;
    bool showModifierKeys, showNames;
    std::string line;
  };
  // Typed characters go to a "+:" text line, other keys to a " :" line of their own. Shift and
  // CapsLock are used up in choosing the character, so a becomes A with no modifier named, while
  // Ctrl turns the same key into <Ctrl-a>.
  const Case cases[] = {
      {"Return", 0, kReturn, false, false, " : KeyPress     : <Return>"},
      {"Shift+a types A", ShiftMask, kA, false, false, "+: Keys-Text    : A"},
      {"CapsLock+a types A", LockMask, kA, false, false, "+: Keys-Text    : A"},
      {"NumLock never shows", Mod2Mask, kA, false, false, "+: Keys-Text    : a"},
      {"Ctrl+a", ControlMask, kA, false, false, " : KeyPress     : <Ctrl-a>"},
      {"Ctrl+Alt+a: Mod1 named by its first virtual modifier", ControlMask | Mod1Mask, kA, false,
       false, " : KeyPress     : <Ctrl-Alt-a>"},
      {"Super+F1: Mod4 named by its virtual modifier", Mod4Mask, kF1, false, false,
       " : KeyPress     : <Super-F1>"},
      {"button bits are never named", ControlMask | Button1Mask | Button3Mask, kA, false, false,
       " : KeyPress     : <Ctrl-a>"},
      {"Control_R", 0, kControlR, true, false, " : KeyPress     : <RightControl>"},
      {"Shift_L does not list its own Shift", ShiftMask, kShiftL, true, false,
       " : KeyPress     : <LeftShift>"},
      {"keysym name and keycode", 0, kReturn, false, true,
       " : KeyPress     : <Return>, keysym=\"Return\", keycode=36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest ran SetUp once for the whole test; running it again starts each case from the
    // fixture's initial state.
    SetUp();
    fList->SetShowModifierKeys(c.showModifierKeys);
    fList->SetShowKeySymNames(c.showNames);
    fList->SetShowKeyCodes(c.showNames);
    TakeKeyboard();
    fList->IndicateKeyPress(At(1), c.state, c.keycode, nullptr);
    EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(KeyTranslation, ModifierKeysAreHiddenUnlessAsked) {
  TakeKeyboard();
  fList->IndicateKeyPress(At(1), 0, kA, nullptr);
  // The state is 0 because X reports the modifiers as they were just before the event; the next
  // press carries ShiftMask.
  fList->IndicateKeyPress(At(1.1), 0, kShiftL, nullptr);
  fList->IndicateKeyPress(At(1.2), ShiftMask, kA, nullptr);
  // The hidden Shift press does not even break the text line: a and A stay together.
  EXPECT_EQ(Lines(), std::vector<std::string>{"+: Keys-Text    : aA"});
}

TEST_F(KeyTranslation, SuppressedLockNeitherTranslatesNorShows) {
  fList->SetKeyButtonSuppressMask(LockMask);
  TakeKeyboard();
  fList->IndicateKeyPress(At(1), LockMask, kA, nullptr);
  // Only the suppressed bit is dropped, so Ctrl still shows and CapsLock does not.
  fList->IndicateKeyPress(At(2), LockMask | ControlMask, kA, nullptr);
  fList->IndicateButtonPressed(At(3), 0, 1, 2, LockMask, 1, nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"+: Keys-Text    : a", " : KeyPress     : <Ctrl-a>",
                                              " : ButtonPress  : Left at (1,2,screen0)"}));
}

TEST_F(KeyTranslation, ButtonsIndicatorsAndGroupsUseTheKeyboardsNames) {
  TakeKeyboard();
  // Mod2 is NumLock in this keymap and is left out of the name, which leaves Shift-Left.
  fList->IndicateButtonPressed(At(1), 0, 5, 6, ShiftMask | Mod2Mask, 1, nullptr);
  fList->IndicateIndicatorOn(At(2), 0, nullptr);
  fList->IndicateKeysymGroup(At(3), 4);
  fList->IndicateKeysymGroup(At(4), 0);
  const std::vector<std::string> lines = Lines();
  // Must stop the test on failure, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " : ButtonPress  : Shift-Left at (5,6,screen0)");
  EXPECT_EQ(lines[1], " : KB-LED on    : Caps Lock ( LED #0 )");
  EXPECT_EQ(lines[2], " : Keysym-Group : Keysym-Group #4");
  // rfind from position 0 tests for a prefix only; the text for group 0 is left open.
  EXPECT_EQ(lines[3].rfind(" : Keysym-Group : ", 0), 0u);
}

TEST_F(KeyTranslation, ModifierNamingFollowsTheVirtualModifiers) {
  TakeKeyboard();
  // Mod1 and Mod4 each carry two virtual modifiers, and only the first is named: Alt without Meta,
  // Super without Hyper. The button bit adds nothing.
  EXPECT_EQ(fList->ModifierNamesOfButtonKeyMask(ShiftMask | Mod1Mask | Mod4Mask | Button2Mask),
            "Shift-Alt-Super");
  unsigned rest = 0;
  // Splits the mask: Mod1 becomes virtual modifiers, while Shift has none and comes back in rest.
  unsigned vmods = fList->VModsOfCoreMods(Mod1Mask | ShiftMask, rest);
  EXPECT_EQ(rest, static_cast<unsigned>(ShiftMask));
  EXPECT_EQ(fList->NamesOfVMods(vmods), "Alt");
  // All eight core bits, named from the lowest up. This method keeps to the core names, so Mod1 is
  // not turned into Alt here.
  EXPECT_EQ(fList->NamesOfCoreMods(0xff), "Shift-CapsLock-Ctrl-Mod1-Mod2-Mod3-Mod4-Mod5");
}

TEST_F(KeyTranslation, UntranslatableKeysGiveNoEvent) {
  TakeKeyboard();
  // 300 would be key 44 (j) if cut to eight bits.
  EXPECT_TRUE(fList->ComputeKeyEvent(At(1), kPress, 0, 300, nullptr).IsNull());
  fList->IndicateKeyPress(At(1), 0, 300, nullptr);
  std::bitset<256> down;
  // The order of setting does not matter. The list goes through the keycodes upwards, so Return
  // (36) comes before a (38) and F1 (67).
  down.set(kA).set(kF1).set(kReturn);
  fList->IndicateKeyRecMode_Enabled(At(2), 0, down, nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         " : KeyRecMode   : Enabled. Pressed Keys in the following lines. ",
                         " :     Key      : <Return>", " :     Key      : a",
                         " :     Key      : <F1>"}));

  // A keyboard object without a description translates nothing.
  Ptr<KSXKB> empty(new KSXKB);
  // Replaces the loaded keyboard, so the same key 38 that was listed as a now gives a null event.
  fList->IndicateKeyboard(At(3), empty);
  EXPECT_TRUE(fList->ComputeKeyEvent(At(4), kPress, 0, kA, nullptr).IsNull());
}

}  // namespace
