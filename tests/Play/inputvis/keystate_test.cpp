// The key and button state with a keyboard window on a real Xvfb: what the keyboard
// image shows after recorded input, what the event list is told, and starting over.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XKBfile.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <sstream>

#include "Play/inputvis/EventListTestSupport.h"
#include "Play/inputvis/InputVisTestSupport.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KbdVisDrawing.h"
#include "Play/xobjects/KvPlayEngine.h"

using namespace kestrel;
using namespace kestrel::kbd_vis;
using namespace krel_test;

namespace {

// One Xvfb and one directory with its keymap serve the whole suite, while each test opens its own
// connection, maps a 500 by 150 window and builds a state that draws into it. A recording view
// model takes the event list's output. The tests feed recorded input straight into the state, then
// read pixels back from the window or ask the state and the view what they hold. Pixel checks
// measure the middle of a key or LED outline, away from its border, and most need
// Indicate_VisiblePlayback first, because nothing is drawn for a key press while fast forwarding.
class KeyState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // X font sets depend on the process locale, so it is set before anything can create one for
    // the key labels.
    setlocale(LC_ALL, "");
    // With depth 24, pixel values can be compared directly with RGB numbers such as 0x00ff00.
    sXvfb = new Xvfb("1024x768x24");
    sDir = new TempDir();
    // The two numbers in the name are those SetUp passes to IndicateKeyboardLayout, 2 and 0. The
    // state finds the file by them, so both places must change together.
    ASSERT_TRUE(XkmFromDisplay(sXvfb->display(), *sDir / "xkm.2.0.scrib"));
  }
  static void TearDownTestSuite() {
    delete sDir;
    delete sXvfb;
  }
  void SetUp() override {
    fDisplay = XOpenDisplay(sXvfb->display().c_str());
    ASSERT_TRUE(fDisplay);
    fWindow = XCreateSimpleWindow(fDisplay, DefaultRootWindow(fDisplay), 0, 0, 500, 150, 0, 0, 0);
    XMapWindow(fDisplay, fWindow);
    // The window must be mapped before XGetImage can read it; a window that is not viewable gives
    // an X error.
    XSync(fDisplay, False);
    fState = new KSPlay_ButtonKeyState();
    fView = new RecordingViewmodel();
    fState->GetEventList()->SetViewmodel(fView);
    fState->SetKeyboardVisualizationWindow(fDisplay, 0, fWindow, 500, 150);
    fState->IndicateKeyboardLayout(kestrel::Time(1, 0), sDir->path(), 2, 0, nullptr);
    ASSERT_TRUE(fState->GetKeyboardDescription());
  }
  void TearDown() override {
    // The state holds the display and window it was given, so it is let go before the connection
    // closes. The check on fDisplay matters because gtest runs TearDown even when an assertion in
    // SetUp failed.
    fState = nullptr;
    if (fDisplay) XCloseDisplay(fDisplay);
  }

  // Looks the key up in the current image at each call, so it also tells whether a key object was
  // replaced. The result is null if the name belongs to something that is not a Key.
  Ptr<Key> KeyNamed(const std::string& name) {
    return Ptr<Key>(dynamic_cast<Key*>(fState->GetKeyboardVisualization()->GetKeyByName(name).Get()));
  }
  // The middle of an outline's screen box, shrunk by a third on each side.
  static XRectangle Inner(const std::vector<XPoint>& points) {
    short x1 = SHRT_MAX, y1 = SHRT_MAX, x2 = SHRT_MIN, y2 = SHRT_MIN;
    for (const XPoint& p : points) {
      x1 = std::min(x1, p.x), y1 = std::min(y1, p.y), x2 = std::max(x2, p.x), y2 = std::max(y2, p.y);
    }
    const int w = x2 - x1, h = y2 - y1;
    // A box from x 30 to 60 gives w = 30, so the area starts at 40 and is 10 wide. The minimum of
    // 1 covers boxes under three pixels, where w / 3 is 0 and Share would divide by zero.
    return XRectangle{short(x1 + w / 3), short(y1 + h / 3), (unsigned short)std::max(w / 3, 1),
                      (unsigned short)std::max(h / 3, 1)};
  }
  XRectangle KeyArea(const std::string& name) {
    return Inner(KeyNamed(name)->GetDrawableShape()->GetPrimaryOutline()->GetXPoints());
  }
  // Share of the area's pixels that have the pixel value.
  double Share(const XRectangle& r, unsigned long pixel) {
    XSync(fDisplay, False);
    XImage* image = XGetImage(fDisplay, fWindow, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    // No real share is negative, so -1 cannot pass for a measured 0.0.
    if (!image) return -1;
    int match = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) match += XGetPixel(image, x, y) == pixel;
    XDestroyImage(image);
    // 45 matches in a 10 by 9 area give 0.5; without the cast the integer division would give 0.
    return double(match) / (r.width * r.height);
  }
  unsigned long PixelAt(int x, int y) {
    XSync(fDisplay, False);
    XImage* image = XGetImage(fDisplay, fWindow, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
  }
  const std::string& ListText() { return fView->fText; }
  static std::string T(int seconds) {
    std::ostringstream s;
    s << kestrel::Time(seconds, 0);
    return s.str();
  }

  static Xvfb* sXvfb;
  static TempDir* sDir;
  Display* fDisplay = nullptr;
  Window fWindow = 0;
  Ptr<KSPlay_ButtonKeyState> fState;
  Ptr<RecordingViewmodel> fView;
};
Xvfb* KeyState::sXvfb = nullptr;
TempDir* KeyState::sDir = nullptr;

TEST_F(KeyState, PressedKeyTurnsGreenAndBackAndLeavesTheRestAlone) {
  fState->Indicate_VisiblePlayback();
  const XRectangle a = KeyArea("AC01");
  const unsigned long keyPixel = KeyNamed("AC01")->GetColor()->fPixel;
  // Every pixel of the key's colour (all but its label) turns green, and back.
  const double keyShare = Share(a, keyPixel);
  // Guards the comparisons below: with a share of 0, "as much green as key colour" would hold even
  // if nothing were drawn.
  EXPECT_GT(keyShare, 0.2);
  // A marker outside every key.
  GC gc = XCreateGC(fDisplay, fWindow, 0, nullptr);
  XSetForeground(fDisplay, gc, 0xff0000);
  XFillRectangle(fDisplay, fWindow, gc, 0, 0, 2, 2);
  // Keycode 38 is the key named AC01 in this keymap.
  fState->IndicateKeyPress(kestrel::Time(2, 0), 0, 38, nullptr);
  // Exact equality of doubles works here because both shares divide a pixel count by the same
  // area: 60 of 90 pixels give the same value each time.
  EXPECT_EQ(Share(a, 0x00ff00), keyShare);
  // A redraw of the whole image would have painted over the red marker, so its survival shows that
  // only the key was drawn.
  EXPECT_EQ(PixelAt(0, 0), 0xff0000u);
  fState->IndicateKeyRelease(kestrel::Time(3, 0), 0, 38, nullptr);
  EXPECT_EQ(Share(a, 0x00ff00), 0.0);
  EXPECT_EQ(Share(a, keyPixel), keyShare);
  XFreeGC(fDisplay, gc);
}

TEST_F(KeyState, CapsLockShowsItsOnColour) {
  fState->Indicate_VisiblePlayback();
  XkbDescPtr desc = fState->GetKeyboardDescription()->GetXkb();
  int caps = -1;
  for (int i = 0; i < XkbNumIndicators; ++i) {
    // The keymap came from a file, so its atoms live in libxkbfile's own table, which a null
    // display selects. The string is null for an indicator without a name, and otherwise the
    // caller must free it.
    char* name = XkbAtomGetString(nullptr, desc->names->indicators[i]);
    if (name && std::string(name) == "Caps Lock") caps = i;
    free(name);
  }
  ASSERT_GE(caps, 0);
  // The index into the keymap's indicator names is also the number that the image and the recorded
  // indicator events use.
  Ptr<IndicatorDoodad> led = fState->GetKeyboardVisualization()->GetIndicatorByNumber(unsigned(caps));
  ASSERT_TRUE(led);
  const XRectangle area = Inner(led->GetDrawableShape()->GetPrimaryOutline()->GetXPoints());
  fState->IndicateIndicatorOn(kestrel::Time(2, 0), unsigned(caps), nullptr);
  EXPECT_GT(Share(area, 0x00ff00), 0.5);  // the pc geometry's LEDs light green
  fState->IndicateIndicatorOff(kestrel::Time(3, 0), unsigned(caps), nullptr);
  EXPECT_LT(Share(area, 0x00ff00), 0.5);
}

TEST_F(KeyState, ExposeRedrawsEvenInFastForwardAndASecondVisibleDrawsNothing) {
  // Counted from here, so that enables during SetUp do not matter.
  const int enables = fView->fEnables;
  fState->Indicate_VisiblePlayback();
  const XRectangle a = KeyArea("AC01");
  const unsigned long keyPixel = KeyNamed("AC01")->GetColor()->fPixel;
  const double keyShare = Share(a, keyPixel);
  ASSERT_GT(keyShare, 0.2);
  fState->Indicate_Fastforward();
  XSetWindowBackground(fDisplay, fWindow, 0x0000ff);
  // Setting the background alone repaints nothing. XClearWindow paints it and sends no Expose
  // event, so the image is gone without the state being told.
  XClearWindow(fDisplay, fWindow);
  EXPECT_EQ(Share(a, keyPixel), 0.0);
  // Zeroed x and y with the full width and height describe the whole window. The event is handed
  // over directly and never passes through the server.
  XExposeEvent expose{};
  expose.width = 500;
  expose.height = 150;
  fState->Indicate_KeyboardVisualization_Expose(&expose);
  EXPECT_EQ(Share(a, keyPixel), keyShare);
  // While fast forwarding a press changes the image but draws nothing.
  fState->IndicateKeyPress(kestrel::Time(2, 0), 0, 38, nullptr);
  EXPECT_EQ(Share(a, 0x00ff00), 0.0);
  fState->Indicate_VisiblePlayback();
  // Becoming visible draws the press that fast forwarding had only noted in the image.
  EXPECT_EQ(Share(a, 0x00ff00), keyShare);
  GC gc = XCreateGC(fDisplay, fWindow, 0, nullptr);
  XSetForeground(fDisplay, gc, 0xff0000);
  XFillRectangle(fDisplay, fWindow, gc, a.x, a.y, a.width, a.height);
  fState->Indicate_VisiblePlayback();
  // The red covers the whole measured area, label included, so a share of 1.0 means not one pixel
  // there was redrawn.
  EXPECT_EQ(Share(a, 0xff0000), 1.0);
  XFreeGC(fDisplay, gc);
  // One for each of the three Indicate_VisiblePlayback calls, even the last one, which draws
  // nothing.
  EXPECT_EQ(fView->fEnables - enables, 3);
}

TEST_F(KeyState, SmallKeypadKeyShowsTheDigitAlone) {
  fState->Indicate_VisiblePlayback();
  Ptr<Key> kp1 = KeyNamed("KP1");
  ASSERT_TRUE(kp1);
  DrawingContext context(fState->GetKeyboardVisualization().Get());
  // Separates a missing font from a layout failure: the labels need a font set to be measured.
  ASSERT_FALSE(context.fFontSets.empty());
  auto placed = kp1->LayoutLabels(context);
  ASSERT_EQ(placed.size(), 1u);
  // A placed label refers to its text by index into fLabels, since labels that are left out make
  // the two lists differ.
  EXPECT_EQ(kp1->fLabels[placed[0].index], "1");
  auto a = KeyNamed("AC01")->LayoutLabels(context);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(KeyNamed("AC01")->fLabels[a[0].index], "A");
}

TEST_F(KeyState, SetsFollowTheFramesAndBigNumbersStillReachTheList) {
  fState->IndicateButtonPressed(kestrel::Time(2, 0), 0, 5, 6, 0, 1, nullptr);
  EXPECT_TRUE(fState->GetButtonsDown()[1]);
  fState->IndicateButtonPressed(kestrel::Time(2, 0), 0, 5, 6, 0, 300, nullptr);
  // Button 300 is not kept in the set. Cut to eight bits it would be 44 and the count would be 2.
  EXPECT_EQ(fState->GetButtonsDown().count(), 1u);
  EXPECT_EQ(fState->GetEventList()->GetHistory().back()->GetTime(), kestrel::Time(2, 0));
  fState->IndicateButtonReleased(kestrel::Time(2, 0), 0, 5, 6, 0, 1, nullptr);
  EXPECT_EQ(fState->GetButtonsDown().count(), 0u);
  fState->IndicateKeyPress(kestrel::Time(2, 0), 0, 38, nullptr);
  fState->IndicateKeyPress(kestrel::Time(2, 0), 0, 38, nullptr);
  // One release undoes two presses, because the set records whether a key is down and not how
  // often it was pressed.
  fState->IndicateKeyRelease(kestrel::Time(2, 0), 0, 38, nullptr);
  EXPECT_EQ(fState->GetKeysDown().count(), 0u);
  fState->IndicateKeyRecMode_EnabledWithoutKeycode(kestrel::Time(2, 0), 2, nullptr);
  EXPECT_EQ(fState->GetKeysDownWithoutKeycode(), 2);
  EXPECT_EQ(fState->GetKeyRecMode(), 2);
  std::bitset<256> keys;
  keys.set(38).set(50);
  fState->IndicateKeyRecMode_Enabled(kestrel::Time(2, 0), 4, keys, nullptr);
  // The recorded set replaces the old one as a whole, and the count of keys without a keycode goes
  // back to 0.
  EXPECT_EQ(fState->GetKeysDown(), keys);
  EXPECT_TRUE(KeyNamed("AC01")->IsPressed());
  EXPECT_EQ(fState->GetKeysDownWithoutKeycode(), 0);
  // Without a tint configuration the tint is null.
  EXPECT_FALSE(fState->GetVisualization());
}

TEST_F(KeyState, MissingLayoutFileKeepsTheImageAndNamesTheFile) {
  Ptr<KSKbdVis> before = fState->GetKeyboardVisualization();
  // Holding the old key keeps its address from being reused, so equal pointers below mean the same
  // object.
  Ptr<Key> a = KeyNamed("AC01");
  fState->IndicateKeyboardLayout(kestrel::Time(4, 0), sDir->path(), 3, 1, nullptr);
  EXPECT_FALSE(fState->GetKeyboardDescription());
  EXPECT_EQ(KeyNamed("AC01").Get(), a.Get());
  EXPECT_NE(ListText().find("Could not open file \"" + (*sDir / "xkm.3.1.scrib") + "\""), std::string::npos)
      << ListText();
  // Multiplying first matters in integers: 900000 / 4700 is 191, while 1800 / 4700 would already
  // be 0. The height is still known because the old image stays.
  EXPECT_EQ(fState->KeyboardVisualization_GetMaxHeight(), 500 * 1800 / 4700 + 0);
}

TEST_F(KeyState, ResetClearsTintWindowAndListButKeepsTheDescription) {
  KSXtConfig_KeyButtonVisualizationConfig record{};
  record.buttons[1].foreground = {1, {0, 65535, 0, 0, 0, 0}, 10};
  KvPlayConfig.keyButtonVisualizationConfig = new KSPlay_KeyButtonVisualizationConfig(record);
  fState->Indicate_VisiblePlayback();
  fState->IndicateButtonPressed(kestrel::Time(2, 0), 0, 0, 0, 0, 1, nullptr);
  ASSERT_TRUE(fState->GetVisualization());
  Ptr<KSXKB> description = fState->GetKeyboardDescription();
  const XRectangle a = KeyArea("AC01");
  // Taken just before Reset, so the differences below count only what Reset itself does.
  const int disables = fView->fDisables, clears = fView->fClears;
  fState->Reset();
  // The configuration is global to the process; left set, it would give other tests a tint where
  // they expect none.
  KvPlayConfig.keyButtonVisualizationConfig = nullptr;
  EXPECT_FALSE(fState->GetVisualization());
  EXPECT_EQ(fState->GetButtonsDown().count(), 0u);
  EXPECT_EQ(fState->GetKeyboardDescription().Get(), description.Get());
  EXPECT_FALSE(fState->IsVisible());
  XWindowAttributes attributes;
  XGetWindowAttributes(fDisplay, fWindow, &attributes);
  // Comparing with a pixel near the corner avoids naming the background colour: the key's area,
  // label included, must look like the empty window.
  EXPECT_EQ(Share(a, PixelAt(1, 1)), 1.0);
  EXPECT_EQ(fView->fDisables - disables, 1);
  EXPECT_EQ(fView->fClears - clears, 1);
  EXPECT_TRUE(fState->GetEventList()->GetHistory().empty());
}

}  // namespace
