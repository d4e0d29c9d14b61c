// The dialog's keyboard image and event list while a recording with keyboard input plays
// inside the dialog: the GUI runs in this test program on its own Xvfb (whose keymap
// is the recording's), and the image's pixels and the list's text are read back while
// the GUI's own loop runs.
#include <gtest/gtest.h>

#include <Xm/Text.h>
#include <Xm/ToggleB.h>

#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantCustomAPI.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/inputvis/InputVisTestSupport.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"
#include "Play/xobjects/KvPlayEngine.h"

using namespace kestrel;

namespace {

krel_test::Xvfb* gServer = nullptr;
Display* gReader = nullptr;
krel_test::TempDir* gDir = nullptr;

using gui_test::PumpFor;
using gui_test::PumpUntil;

constexpr unsigned kKeycodeA = 38;  // "a" in the server's default keymap

using gui_test::Dialog0;
using gui_test::Message;

int ShownColour() { return gui_test::ColourShownIn(gReader, Dialog0()->playbackWindow); }

// The keyboard image's pixels as the screen shows them.
std::vector<unsigned long> KeyboardPixels() {
  Window w = XtWindow(Dialog0()->keyboardImage);
  XWindowAttributes a;
  XGetWindowAttributes(gReader, w, &a);
  std::vector<unsigned long> pixels;
  XImage* image = XGetImage(gReader, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  return pixels;
}

size_t Differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  size_t n = a.size() == b.size() ? 0 : a.size() + b.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

// The event list's text as its widget in the dialog holds it.
std::string EventListText() {
  auto* view = dynamic_cast<KSPlay_EventListViewModel_Motif_ScrolledText*>(
      KvPlayInternalState.fButtonKeyState->GetEventList()->GetViewmodel().Get());
  if (!view) return "<no view>";
  Widget w = view->GetTextWidget();
  while (w && w != Dialog0()->eventList) w = XtParent(w);
  if (!w) return "<view outside the dialog's event list>";
  char* s = XmTextGetString(view->GetTextWidget());
  std::string text = s ? s : "";
  XtFree(s);
  return text;
}

class KeyboardImageAndEventList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gServer = new krel_test::Xvfb("1280x1024x24");
    setenv("DISPLAY", gServer->display().c_str(), 1);
    gReader = XOpenDisplay(gServer->display().c_str());
    gDir = new krel_test::TempDir();
    const std::string rec = *gDir / "rec";
    // The keyboard of second 0; "a" held during second 2; a click in second 4.
    gui_test::WriteTenSecondRecording(rec, 1, [](KvL3OutFile_struct* out, int k, KvError* err) {
      if (k == 0) KvL3WriteKeyboardLayout(out, 1, 0, err);
      if (k == 2) KvL3WriteKeyPress(out, 0, kKeycodeA, err);
      if (k == 3) KvL3WriteKeyRelease(out, 0, kKeycodeA, err);
      if (k == 4) {
        KvL3WriteButtonPressed(out, gui_test::kScreen0, 20, 30, 0, 1, err);
        KvL3WriteButtonReleased(out, gui_test::kScreen0, 20, 30, 0x100, 1, err);
      }
    });
    ASSERT_TRUE(krel_test::XkmFromDisplay(gServer->display(), rec + "/xkm.1.0.scrib"));
    gui_test::StartGuiWithDialog({"krel.showKeyboardImage: True", "krel.showEventlist: True"});
  }
};

TEST_F(KeyboardImageAndEventList, TogglesInTheirOrderStartingAsTheListsDefaults) {
  // Name and initial state of every entry of the options column (a separator has none).
  struct Entry {
    const char* name;
    int set;
  } expected[] = {{"ShowKeyPresses", 1},          {"ShowKeyReleases", 0},
                  {"ShowModifierKeys", 0},        {"CompressKeyEvents", 1},
                  {"ShowKeySymNames", 0},         {"ShowKeyCodes", 0},
                  {"separatorBeforeMouseConfig", -1}, {"ShowMovePointerEvents", 1},
                  {"CompressMovePointerEvents", 1}, {"ShowButtonPressEvents", 1},
                  {"ShowButtonReleaseEvents", 1}, {"separatorBeforeIndicatorConfig", -1},
                  {"ShowIndicatorEvents", 1}};
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(Dialog0()->eventListConfig, XmNchildren, &children, XmNnumChildren, &count, NULL);
  ASSERT_EQ(count, std::size(expected));
  for (Cardinal i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(XtName(children[i]), expected[i].name);
    if (expected[i].set < 0) continue;
    EXPECT_EQ(XmToggleButtonGetState(children[i]) ? 1 : 0, expected[i].set);
  }
  const KSPlayEventList& list = *KvPlayInternalState.fButtonKeyState->GetEventList();
  EXPECT_TRUE(list.GetShowKeyPresses());
  EXPECT_FALSE(list.GetShowKeyReleases());
  EXPECT_TRUE(list.GetShowIndicatorEvents());
}

TEST_F(KeyboardImageAndEventList, PlaybackDrawsTheHeldKeyAndListsTheInput) {
  Widget image = Dialog0()->keyboardImage;
  ASSERT_NE(image, nullptr);
  // The mapped dialog's image window and list form are the player's.
  EXPECT_EQ(KvPlayInternalState.fButtonKeyState->GetKeyboardWindow(), XtWindow(image));
  EXPECT_NE(EventListText(), "<no view>");

  BrantControl_LoadFile((*gDir / "rec").c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();

  // "a" is down while colour 2 shows and up again with colour 3.
  ASSERT_TRUE(PumpUntil([] { return ShownColour() == 2; })) << ShownColour();
  PumpFor(200);
  std::vector<unsigned long> held = KeyboardPixels();
  ASSERT_TRUE(PumpUntil([] { return ShownColour() == 3; })) << ShownColour();
  PumpFor(200);
  std::vector<unsigned long> released = KeyboardPixels();
  ASSERT_FALSE(held.empty());
  // A keyboard is drawn (not one plain colour), and the held key shows.
  size_t notBackground = 0;
  for (unsigned long p : released) notBackground += p != released[0];
  EXPECT_GT(notBackground, released.size() / 100);
  EXPECT_GT(Differing(held, released), 20u);

  ASSERT_TRUE(PumpUntil([] { return ShownColour() == 5; })) << ShownColour();
  BrantControl_PauseButtonPressed(Dialog0());
  ASSERT_EQ(BrantControl_GetState(), Bc_Paused);
  std::string text = EventListText();
  EXPECT_NE(text.find("Keyboard Cfg"), std::string::npos) << text;
  EXPECT_NE(text.find("Keys-Text    : a"), std::string::npos) << text;
  EXPECT_NE(text.find("ButtonPress  : Left at (20,30,screen0)"), std::string::npos) << text;
  EXPECT_NE(text.find("ButtonRelease: Left at (20,30,screen0)"), std::string::npos) << text;

  // The dialog's toggles steer the list: without key presses the key line goes, and
  // comes back with them.
  Widget presses = XtNameToWidget(Dialog0()->eventListConfig, "ShowKeyPresses");
  ASSERT_NE(presses, nullptr);
  XmToggleButtonSetState(presses, False, True);
  text = EventListText();
  EXPECT_EQ(text.find("Keys-Text"), std::string::npos) << text;
  EXPECT_NE(text.find("ButtonPress"), std::string::npos) << text;
  XmToggleButtonSetState(presses, True, True);
  text = EventListText();
  EXPECT_NE(text.find("Keys-Text    : a"), std::string::npos) << text;

  // Unmapped, the dialog hands both back; mapped again, the player has them again.
  BrantDialog_Unmap(Dialog0());
  EXPECT_EQ(KvPlayInternalState.fButtonKeyState->GetKeyboardWindow(), 0u);
  EXPECT_EQ(EventListText(), "<no view>");
  BrantDialog_Map(Dialog0());
  EXPECT_EQ(KvPlayInternalState.fButtonKeyState->GetKeyboardWindow(), XtWindow(image));
  text = EventListText();
  EXPECT_NE(text.find("Keys-Text    : a"), std::string::npos) << text;

  BrantControl_BreakButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
}

}  // namespace
