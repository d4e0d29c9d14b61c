// What the key display shows of text typed in more than one layout and script
// (TypedTextRecording.h): the engine replays the recording; the event list must show
// the typed text, from keys whose layout the recording gives only after them too, and
// the keyboard image the labels of the group in force.
#include <gtest/gtest.h>

#include <locale.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

// After gtest: Xlib's None and Status macros clash with its names.
#include <X11/Intrinsic.h>
#include <Xm/Form.h>
#include <Xm/Text.h>

#include "InputReplayFixture.h"
#include "Play/inputvis/EventListTestSupport.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"
#include "base/KrelXtConfig.h"
#include "Play/inputvis/KbdVisElements.h"
#include "TypedTextRecording.h"

// Motif's text widget disowns its selections as it is destroyed, and libXt makes a
// record for each selection it has not seen on that display before, which it never
// frees: the library's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:XtDisownSelection\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using kestrel::Ptr;

class KeyDisplayReplay : public inputvis_test::InputReplay {
 protected:
  static void SetUpTestSuite() {
    InputReplay::SetUpTestSuite();
    // The list's view hands its widget text in the locale's encoding: UTF-8 here.
    setlocale(LC_ALL, "");
    // The configuration as a non-toolkit host reads it: its shell holds the list's view.
    static char name[] = "krel";
    char* argv[] = {name, nullptr};
    int argc = 1;
    KSXtConfig_LoadConfigInNonXtGUI(sDisplay, nullptr, 0, &argc, argv);
    sRecordingDir = new krel_test::TempDir();
  }
  static void TearDownTestSuite() {
    KSXtConfig_CloseConfigInNonXtGUI();
    delete sRecordingDir;
    InputReplay::TearDownTestSuite();
  }

  // One recording for the suite.
  std::string Recording() {
    static std::string made;
    if (!made.empty()) return made;
    const std::string dir = *sRecordingDir / "rec";
    inputvis_test::RecordTypedText(dir);
    if (!HasFatalFailure()) made = dir;
    return made;
  }

  // The whole recording replayed into the event list's Motif view, as the GUI shows it:
  // its text at the end.
  std::string ReplayedEventList() {
    const std::string dir = Recording();
    if (dir.empty()) return "";
    Widget form = XmCreateForm(KrelXtConfig.toplevel, const_cast<char*>("eventList"), nullptr, 0);
    KSPlayCtrl_SetEventListMotifWidget(form);
    KSPlayCtrl_ManageChildWidgetsOfEventList();
    auto* view = dynamic_cast<kestrel::KSPlay_EventListViewModel_Motif_ScrolledText*>(
        State()->GetEventList()->GetViewmodel().Get());
    std::string text;
    if (view) {
      Load(dir);
      KvPlayCtrl_FastForward(&fErr);
      KvPlayCtrl_Resume(&fErr);
      EXPECT_TRUE(RunUntil(nullptr, 20));
      State()->GetEventList()->EnableVisualUpdates();
      char* s = XmTextGetString(view->GetTextWidget());
      text = s;
      XtFree(s);
    }
    KSPlayCtrl_DeleteEventListMotifWidget();
    XtDestroyWidget(form);
    if (getenv("KREL_TEST_SHOW_EVENTLIST")) printf("%s\n", text.c_str());
    return text;
  }

  Ptr<kestrel::KSPlay_ButtonKeyState> State() { return KvPlayInternalState.fButtonKeyState; }

  static inline krel_test::TempDir* sRecordingDir = nullptr;
};

// What a reader takes for the typed text: the Keys-Text lines joined, with "?" for a
// key shown as an unknown one ("<keycodeN>").
std::string TypedText(const std::vector<std::string>& lines) {
  const std::string text = "+: Keys-Text    : ";
  const std::regex unknown(R"( : KeyPress     : <keycode\d+>)");
  std::string typed;
  for (const std::string& line : lines) {
    if (line.compare(0, text.size(), text) == 0)
      typed += line.substr(text.size());
    else if (std::regex_match(line, unknown))
      typed += '?';
  }
  return typed;
}

TEST_F(KeyDisplayReplay, TheListShowsTheTypedTextAlsoFromLateLayoutsAndInTheSecondGroup) {
  const std::string text = ReplayedEventList();
  ASSERT_FALSE(text.empty());
  const std::string typed = TypedText(krel_test::LinesWithoutStamps(text));
  // One per key: a character, or "?" for a key shown as an unknown one.
  std::vector<std::string> keys;
  for (size_t i = 0; i < typed.size();) {
    size_t n = 1;
    while (i + n < typed.size() && (static_cast<unsigned char>(typed[i + n]) & 0xc0) == 0x80) ++n;
    keys.push_back(typed.substr(i, n));
    i += n;
  }
  // No key is lost, and each shows its character. The exceptions are the keys that
  // xdotool binds for their press alone: the recording holds their binding only where
  // the recorder's layout writer happened to see it, which is the recorder's matter.
  // The spare key that stays bound shows its character, though its layout comes late.
  const std::vector<std::string> expected = {"a", "", "b", "", "", "ω", "z", "ß"};
  ASSERT_EQ(keys.size(), expected.size()) << typed << "\n" << text;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!expected[i].empty()) {
      EXPECT_EQ(keys[i], expected[i]) << "key " << i << "\n" << text;
    }
  }
  EXPECT_NE(text.find("Keysym-Group : German ( Keysym-Group #1 )"), std::string::npos) << text;
}

TEST_F(KeyDisplayReplay, TheKeyboardImageLabelsTheKeysOfTheGroupInForce) {
  ASSERT_FALSE(ReplayedEventList().empty());
  Ptr<kestrel::KSKbdVis> image = State()->GetKeyboardVisualization();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetKeysymGroup(), 1);
  struct Case {
    const char* key;
    const char* label;  // the label drawn alone (a letter's capital) or the first one
  } cases[] = {{"AD06", "Z"}, {"AB01", "Y"}, {"AE11", "ß"}, {"AC01", "A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto* key = dynamic_cast<kestrel::kbd_vis::Key*>(image->GetKeyByName(c.key).Get());
    ASSERT_TRUE(key);
    const std::string shown = key->fLabelPair ? key->fLabels[1] : key->fLabels[0];
    EXPECT_EQ(shown, c.label) << key->fLabels[0] << " " << key->fLabels[1];
  }
  // In the C locale, whose font sets draw ASCII only, a keysym's name stands in for a
  // text they cannot draw.
  const std::string saved = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, "C");
  image->SelectKeysymGroup(1);
  setlocale(LC_ALL, saved.c_str());
  auto* sharp = dynamic_cast<kestrel::kbd_vis::Key*>(image->GetKeyByName("AE11").Get());
  ASSERT_TRUE(sharp);
  EXPECT_EQ(sharp->fLabels[0], "ssharp");
  EXPECT_EQ(sharp->fLabels[1], "?");
}

// Played visibly into a keyboard window, the image is drawn anew at the group switch:
// right after it the window shows what a fresh drawing of the image shows.
TEST_F(KeyDisplayReplay, TheShownImageIsDrawnAnewAtTheGroupSwitch) {
  const std::string dir = Recording();
  ASSERT_FALSE(dir.empty());
  // On the second screen: the screen windows of the replay are on the first.
  Window window = XCreateSimpleWindow(sDisplay, RootWindow(sDisplay, 1), 0, 0, 500, 150, 0, 0, 0);
  XMapWindow(sDisplay, window);
  KSPlayCtrl_SetKeyboardVisualizationWindow(sDisplay, 1, window, 500, 150);
  auto pixels = [&] {
    XSync(sDisplay, False);
    return krel_test::Pixels(sDisplay, window, 0, 0, 500, 150);
  };
  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil([&] { return State()->GetKeysymGroup() == 1; }, 20));
  ASSERT_TRUE(State()->IsVisible());
  const std::string shown = pixels();
  XClearWindow(sDisplay, window);
  State()->GetKeyboardVisualization()->RedrawAll();
  const std::string fresh = pixels();
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(shown == fresh) << "the window still shows labels of the group before";
  KSPlayCtrl_SetKeyboardVisualizationWindow(sDisplay, 1, 0, 0, 0);
  XDestroyWindow(sDisplay, window);
}

}  // namespace
