// Key and button state end to end: krel-proxy records while xdotool holds "a" and then
// button 1; the engine replays the recording with a soft cursor, a keyboard window and
// the button-1 tint given as an X resource. Screenshots taken by xwd, an outside
// client, show the pressed key and (from a recording of the test's own) the red cursor
// while the button is held. The event list reaches the GUI through the engine's widget
// forwarders.
#include <gtest/gtest.h>
// After gtest: Xlib's None and Status macros clash with its names.
#include <X11/Intrinsic.h>
#include <Xm/Form.h>
#include <Xm/Text.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "InputReplayFixture.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"
#include "Play/inputvis/KSPlay_KeyButtonVisualization.h"
#include "Play/inputvis/KbdVisDrawing.h"
#include "Play/inputvis/KbdVisElements.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "base/KrelXtConfig.h"

// Motif's text widget disowns its selections as it is destroyed, and libXt makes a
// record for each selection it has not seen on that display before, which it never
// frees. Those are the library's leaks; any other still counts. libXt has no frame
// pointers: only the full unwinder sees XtDisownSelection in the allocation's stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:XtDisownSelection\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using kestrel::Ptr;

// A window's picture as xwd writes it (32 bits per pixel only).
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height ? pixels[size_t(y) * size_t(width) + size_t(x)] : ~0u;
  }
  int Count(const XRectangle& r, uint32_t pixel) const {
    int n = 0;
    for (int y = std::max(0, int(r.y)); y < std::min(height, r.y + r.height); ++y)
      for (int x = std::max(0, int(r.x)); x < std::min(width, r.x + r.width); ++x) n += At(x, y) == pixel;
    return n;
  }
};

uint32_t Word(const std::string& d, size_t at, bool lsbFirst) {
  uint32_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(d[at + size_t(i)]);
  return lsbFirst ? b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24 : b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

constexpr uint32_t kGreen = 0x00ff00, kRed = 0xff0000;

class KeyboardAndCursorReplay : public inputvis_test::InputReplay {
 protected:
  static void SetUpTestSuite() {
    EngineTest::SetUpTestSuite();
    // The configuration as a non-toolkit host reads it, the tint from the command line.
    static char name[] = "krel", xrm[] = "-xrm", tint[] = "krel*play_Button1.pointerForeground: red";
    char* argv[] = {name, xrm, tint, nullptr};
    int argc = 3;
    KSXtConfig_LoadConfigInNonXtGUI(sDisplay, nullptr, 0, &argc, argv);
    sRecordingDir = new krel_test::TempDir();
  }
  static void TearDownTestSuite() {
    KSXtConfig_CloseConfigInNonXtGUI();
    delete sRecordingDir;
    EngineTest::TearDownTestSuite();
  }

  void SetUp() override {
    InputReplay::SetUp();
    KvPlayConfig.showCursor = 1;
    KvPlayConfig.cursorType = 1;  // soft: the player draws the cursor into the picture
    KvPlayConfig.keyButtonVisualizationConfig =
        new kestrel::KSPlay_KeyButtonVisualizationConfig(KrelXtConfig.keyButtonVisualization);
    // On the second screen: the screen windows of the replay are on the first.
    fKeyboardWindow = XCreateSimpleWindow(sDisplay, RootWindow(sDisplay, 1), 0, 0, 500, 150, 0, 0, 0x123456);
    XMapWindow(sDisplay, fKeyboardWindow);
    KSPlayCtrl_SetKeyboardVisualizationWindow(sDisplay, 1, fKeyboardWindow, 500, 150);
  }
  void TearDown() override {
    KvPlayConfig.keyButtonVisualizationConfig = nullptr;
    KSPlayCtrl_SetKeyboardVisualizationWindow(sDisplay, 1, 0, 0, 0);
    XDestroyWindow(sDisplay, fKeyboardWindow);
    InputReplay::TearDown();
  }

  // "a" held for a while, then button 1.
  std::string Recording(bool secondLayout = false) {
    const std::string dir = *sRecordingDir / (secondLayout ? "two-layouts" : "rec");
    Record(dir,
           {{"keydown", "a", "sleep", "0.4", "keyup", "a"}, {"mousedown", "1", "sleep", "0.4", "mouseup", "1"}},
           1, 2, secondLayout);
    return HasFatalFailure() ? std::string() : dir;
  }

  Ptr<kestrel::KSPlay_ButtonKeyState> State() { return KvPlayInternalState.fButtonKeyState; }

  // The box of key AC01 on the keyboard window, one pixel inside its outline.
  XRectangle KeyA() {
    Ptr<kestrel::kbd_vis::Key> key(
        dynamic_cast<kestrel::kbd_vis::Key*>(State()->GetKeyboardVisualization()->GetKeyByName("AC01").Get()));
    if (!key) return {};
    short x1 = SHRT_MAX, y1 = SHRT_MAX, x2 = SHRT_MIN, y2 = SHRT_MIN;
    for (const XPoint& p : key->GetDrawableShape()->GetPrimaryOutline()->GetXPoints()) {
      x1 = std::min(x1, p.x), y1 = std::min(y1, p.y), x2 = std::max(x2, p.x), y2 = std::max(y2, p.y);
    }
    return XRectangle{short(x1 + 1), short(y1 + 1), (unsigned short)std::max(x2 - x1 - 2, 1),
                      (unsigned short)std::max(y2 - y1 - 2, 1)};
  }

  // What xwd dumps of a window of the given screen.
  Screenshot Xwd(Window window, int screen) {
    XSync(sDisplay, False);
    char id[32];
    snprintf(id, sizeof id, "0x%lx", window);
    const std::string file = fTmp / "shot.xwd";
    const std::string display = sServer->display() + "." + std::to_string(screen);
    const std::vector<std::string> argv = {"xwd", "-silent", "-display", display, "-id", id, "-out", file};
    std::string err;
    Screenshot shot;
    if (krel_test::Run(argv, nullptr, &err) != 0) {
      ADD_FAILURE() << "xwd: " << err;
      return shot;
    }
    const std::string d = krel_test::ReadFile(file);
    if (d.size() < 100 || Word(d, 44, false) != 32) {
      ADD_FAILURE() << "xwd dump of " << d.size() << " bytes is not 32 bits per pixel";
      return shot;
    }
    const bool lsbFirst = Word(d, 28, false) == LSBFirst;
    const uint32_t bytesPerLine = Word(d, 48, false);
    const size_t data = Word(d, 0, false) + 12 * size_t(Word(d, 76, false));
    shot.width = int(Word(d, 16, false));
    shot.height = int(Word(d, 20, false));
    if (data + size_t(shot.height) * bytesPerLine > d.size()) {
      ADD_FAILURE() << "xwd dump is cut off";
      return Screenshot();
    }
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        shot.pixels.push_back(Word(d, data + size_t(y) * bytesPerLine + 4 * size_t(x), lsbFirst) & 0xffffff);
    return shot;
  }

  // Whether the screen window shows the colour somewhere in the box, as the player's
  // own connection sees it: the soft cursor is redrawn a little after the tint changes.
  bool ScreenShows(const XRectangle& r, uint32_t colour, Window w = 0) {
    KvError err = nullptr;
    if (!w) w = kestrel::KvPlayXID_GetXID(engine_test::kScreenWindow, &err);
    KvError_Release(&err);
    if (!w) return false;
    XSync(sDisplay, False);
    XImage* image = XGetImage(sDisplay, w, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool found = false;
    for (int y = 0; y < r.height && !found; ++y)
      for (int x = 0; x < r.width && !found; ++x) found = (XGetPixel(image, x, y) & 0xffffff) == colour;
    XDestroyImage(image);
    return found;
  }

  Window fKeyboardWindow = 0;
  static inline krel_test::TempDir* sRecordingDir = nullptr;
};

TEST_F(KeyboardAndCursorReplay, HeldKeyShowsGreenAndTheButtonTintsUntilReset) {
  const std::string dir = Recording();
  ASSERT_FALSE(dir.empty());
  Load(dir);
  KvPlayCtrl_Resume(&fErr);

  ASSERT_TRUE(RunUntil([&] { return State()->GetKeysDown()[38]; }, 20));
  const XRectangle a = KeyA();
  ASSERT_GT(a.width, 0);
  Screenshot pressed = Xwd(fKeyboardWindow, 1);
  ASSERT_FALSE(pressed.pixels.empty());
  // The key is filled green around its label.
  EXPECT_GT(pressed.Count(a, kGreen), a.width * a.height / 2);

  ASSERT_TRUE(RunUntil([&] { return !State()->GetKeysDown()[38]; }, 20));
  Screenshot released = Xwd(fKeyboardWindow, 1);
  ASSERT_FALSE(released.pixels.empty());
  EXPECT_EQ(released.Count(a, kGreen), 0);

  // The recorded button gives the cursor's tint the configured foreground.
  ASSERT_TRUE(RunUntil([&] { return State()->GetButtonsDown()[1]; }, 20));
  ASSERT_TRUE(State()->GetVisualization());
  XColor foreground{};
  State()->GetVisualization()->ModifyCursorForegroundColor(foreground);
  EXPECT_EQ(foreground.red, 65535);
  EXPECT_EQ(foreground.green, 0);

  const Ptr<kestrel::KSXKB> description = State()->GetKeyboardDescription();
  ASSERT_TRUE(description);
  KSPlayCtrl_ResetPlaybackGuis();
  EXPECT_FALSE(State()->GetVisualization());
  EXPECT_EQ(State()->GetKeyboardDescription().Get(), description.Get());
  Screenshot cleared = Xwd(fKeyboardWindow, 1);
  ASSERT_FALSE(cleared.pixels.empty());
  EXPECT_EQ(cleared.Count({0, 0, 500, 150}, cleared.At(0, 0)), 500 * 150);
}

// The proxy defines its cursors on the window above the one it records the pointer in,
// so the soft cursor is drawn from a recording of the player's own: a solid 16 x 16
// pixmap cursor, black on the blue screen window, under a pointer that holds button 1
// from 0.3 s to 0.8 s.
TEST_F(KeyboardAndCursorReplay, HeldButtonTintsTheSoftCursorRed) {
  using namespace engine_test;
  const std::string dir = fTmp / "cursor";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  WriteContentFile(dir + "/" + FileName("key", kT0), HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    WriteStateFrames(out, RecordingSpec(), 3, err);
    const std::vector<char> bits(32, char(0xff));
    KvL3WriteCreateBitmapFromData(out, 41, kScreenWindow, bits.data(), 16, 16, err);
    XColor black{}, white{};
    white.red = white.green = white.blue = 65535;
    KvL3WriteCreatePixmapCursor(out, 40, 41, 41, &black, &white, 1, 1, err);
    KvL3WriteDefineCursor(out, kScreenWindow, 40, err);
    KvL3WriteWillSwitchToFile(out, &t0, err);
  });
  WriteContentFile(dir + "/" + FileName("mot", kT0), HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    timeval t0 = TvAt(0);
    KvL3WriteInitTimeSync(out, &t0, err);
    KvL3WriteMovePointer(out, kScreenWindow, 60, 70, err);
    WriteTimeSync(out, 0.3, err);
    KvL3WriteButtonPressed(out, kScreenWindow, 60, 70, 0, 1, err);
    WriteTimeSync(out, 0.8, err);
    KvL3WriteButtonReleased(out, kScreenWindow, 60, 70, Button1Mask, 1, err);
    WriteTimeSync(out, 1.2, err);
  });
  const kestrel::Time end = At(1.2);
  krel_test::WriteFile(dir + "/" + FileName("end", end.fSec, end.fUSec), "");

  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  // The cursor's box, hotspot (1, 1) at (60, 70), in the screen window.
  const XRectangle box{59, 69, 16, 16};
  ASSERT_TRUE(RunUntil([&] { return ScreenShows(box, 0x000000); }, 10));
  Screenshot before = Xwd(kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr), 0);
  EXPECT_EQ(before.Count(box, 0x000000), 16 * 16);

  ASSERT_TRUE(RunUntil([&] { return State()->GetButtonsDown()[1] && ScreenShows(box, kRed); }, 10));
  Screenshot held = Xwd(kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr), 0);
  EXPECT_EQ(held.Count(box, kRed), 16 * 16);

  ASSERT_TRUE(RunUntil([&] { return !State()->GetButtonsDown()[1] && ScreenShows(box, 0x000000); }, 10));
  EXPECT_EQ(Xwd(kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr), 0).Count(box, kRed), 0);
}

// The same through the proxy: the replayed window under the pointer has no cursor of its
// own and shows its parent's, the arrow.
TEST_F(KeyboardAndCursorReplay, ProxyRecordingShowsTheInheritedSoftCursorRedWhileTheButtonIsDown) {
  const std::string dir = *sRecordingDir / "child";
  Record(dir, {{"mousedown", "1", "sleep", "0.4", "mouseup", "1"}}, 0, 2, false, true);
  ASSERT_FALSE(HasFatalFailure());
  Load(dir);
  KvPlayCtrl_Resume(&fErr);
  // The video export asks for the same cursor.
  ASSERT_TRUE(RunUntil([&] { return KvPlayCtrl_GetCursor(&fErr) && KvPlayCtrl_GetCursorWindow()->fCursorShown; }, 10));
  Ptr<kestrel::KvPlayXID_Window> under = KvPlayCtrl_GetCursorWindow();
  EXPECT_FALSE(under->fCursor);
  EXPECT_TRUE(under->fParent);
  // The box around the hotspot, in the screen window that holds the pointer's window.
  int x = under->fCursorX, y = under->fCursorY;
  kestrel::KvPlayXID_Window* screen = under.Get();
  for (; screen->fParent; screen = kestrel::KvPlayXID_PeekWindow(screen->fParent)) {
    x += screen->fX + screen->fBorderWidth;
    y += screen->fY + screen->fBorderWidth;
  }
  const XRectangle box{short(x - 10), short(y - 10), 30, 30};
  const Window shown = screen->fXID;
  // The arrow: black, outlined white, on the black windows.
  ASSERT_TRUE(RunUntil([&] { return ScreenShows(box, 0xffffff, shown); }, 10));
  EXPECT_GT(Xwd(shown, 0).Count(box, 0xffffff), 10);

  ASSERT_TRUE(RunUntil([&] { return State()->GetButtonsDown()[1] && ScreenShows(box, kRed, shown); }, 10));
  Screenshot held = Xwd(shown, 0);
  EXPECT_GT(held.Count(box, kRed), 10);
  EXPECT_GT(held.Count(box, 0xffffff), 10);

  ASSERT_TRUE(RunUntil([&] { return !State()->GetButtonsDown()[1] && !ScreenShows(box, kRed, shown); }, 10));
  Screenshot released = Xwd(shown, 0);
  EXPECT_EQ(released.Count(box, kRed), 0);
  EXPECT_GT(released.Count(box, 0xffffff), 10);
}

TEST_F(KeyboardAndCursorReplay, WithoutTheKeymapFileTheImageKeepsItsKeyboardAndTheListNamesTheFile) {
  const std::string dir = Recording(true);
  ASSERT_FALSE(dir.empty());
  // The event list shows in a Motif form through the engine, as in the GUI.
  Widget form = XmCreateForm(KrelXtConfig.toplevel, const_cast<char*>("eventList"), nullptr, 0);
  KSPlayCtrl_SetEventListMotifWidget(form);
  KSPlayCtrl_ManageChildWidgetsOfEventList();
  auto* view = dynamic_cast<kestrel::KSPlay_EventListViewModel_Motif_ScrolledText*>(
      State()->GetEventList()->GetViewmodel().Get());
  ASSERT_TRUE(view);
  auto Text = [&] {
    State()->GetEventList()->EnableVisualUpdates();
    char* s = XmTextGetString(view->GetTextWidget());
    std::string text = s;
    XtFree(s);
    return text;
  };

  Load(dir);
  KvPlayCtrl_FastForward(&fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 20));
  EXPECT_NE(Text().find("Keyboard Cfg"), std::string::npos) << Text();
  ASSERT_TRUE(State()->GetKeyboardVisualization()->GetKeyByName("AC01"));

  // The same recording without the compiled keymap of its second layout.
  const std::string copy = fTmp / "nokeymap";
  std::filesystem::copy(dir, copy);
  std::vector<std::string> keymaps;
  for (const auto& entry : std::filesystem::directory_iterator(copy))
    if (entry.path().filename().string().rfind("xkm.", 0) == 0) keymaps.push_back(entry.path().string());
  std::sort(keymaps.begin(), keymaps.end());
  ASSERT_GE(keymaps.size(), 2u);
  const std::vector<std::string> removed(keymaps.begin() + 1, keymaps.end());
  for (const std::string& file : removed) std::filesystem::remove(file);
  KvPlayCtrl_Abort(&fErr);
  Load(copy);
  KvPlayCtrl_FastForward(&fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 20));
  EXPECT_TRUE(State()->GetKeyboardVisualization()->GetKeyByName("AC01"));
  EXPECT_TRUE(State()->GetKeyboardDescription() == nullptr);
  for (const std::string& file : removed)
    EXPECT_NE(Text().find("Could not open file \"" + file + "\""), std::string::npos) << Text();

  KSPlayCtrl_DeleteEventListMotifWidget();
  EXPECT_FALSE(dynamic_cast<kestrel::KSPlay_EventListViewModel_Motif_ScrolledText*>(
      State()->GetEventList()->GetViewmodel().Get()));
  XtDestroyWidget(form);
}

}  // namespace
