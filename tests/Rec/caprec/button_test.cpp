// Shaped buttons on a real Xvfb with images read from a temporary installation
// directory: looks, outline (SHAPE) or composition on the parent's background, the
// animation, the input region, clicks by a real pointer (xdotool), the project's own
// images, and buttons on a screen of another depth.
#include <gtest/gtest.h>

#include <X11/extensions/shape.h>

#include <filesystem>

#include "Rec/caprec/KSButton.h"
#include "Rec/caprec/WidgetTestSupport.h"

using namespace kestrel;

namespace {

// The images of the installation are read from KREL_DIR once per process, so the
// directory is made before any test runs: the project's images copied from the build
// tree, and the test images below.
krel_test::TempDir* gKrelDir = [] {
  auto* dir = new krel_test::TempDir;
  const std::string pixmaps = *dir / "share/pixmaps";
  std::filesystem::create_directories(pixmaps);
  // The old KREL_DIR has to be read before setenv replaces it below. When it is unset or has no
  // pixmaps directory, the temporary one starts out empty.
  const char* built = getenv("KREL_DIR");
  if (built && std::filesystem::is_directory(std::string(built) + "/share/pixmaps"))
    for (const auto& f : std::filesystem::directory_iterator(std::string(built) + "/share/pixmaps"))
      std::filesystem::copy_file(f.path(), pixmaps + "/" + f.path().filename().string());
  setenv("KREL_DIR", dir->path().c_str(), 1);
  return dir;
}();

// A 4 × 3 disc: its outline is three rows of rectangles.
void WriteDisc(const std::string& name, const char* color) {
  // The XPM header says 4 columns, 3 rows, 2 colours and 1 character per pixel. Blanks are
  // transparent and x takes the given colour, so the mask has rows of 2, 4 and 2 pixels.
  krel_test::WriteFile(*gKrelDir / ("share/pixmaps/" + name + ".xpm"),
                       std::string("/* XPM */\nstatic char *d[] = {\n\"4 3 2 1\",\n\"  c None\",\n\"x c ") + color +
                           "\",\n\" xx \",\n\"xxxx\",\n\" xx \"\n};\n");
}

// Suffixes of the image file names. Every look has a colour of its own, so a single pixel tells
// which look is showing. The animation frames rise in steps of 0x100000, which lets the animation
// test compute the colour of frame i as 0x100000 * (i + 1).
const struct {
  const char* look;
  const char* color;
} kDiscLooks[] = {
    {"active", "#FF0000"},           {"inactive", "#808080"},     {"highlighted", "#00FF00"},
    {"pressed", "#0000FF"},          {"waiting", "#FFFF00"},      {"activity.anim-000", "#100000"},
    {"activity.anim-001", "#200000"}, {"activity.anim-002", "#300000"}, {"activity.anim-003", "#400000"},
    {"activity.anim-004", "#500000"}, {"activity-highlighted", "#00FFFF"},
};

// Has to run before the first button is created, because images are read once per process and a
// file written later would go unnoticed.
void WriteTestImages() {
  for (const auto& l : kDiscLooks) WriteDisc(std::string("Disc-") + l.look, l.color);
  // A button with an input region of its own: a 6 × 2 bar.
  WriteDisc("Ring-active", "#FF0000");
  krel_test::WriteFile(*gKrelDir / "share/pixmaps/Ring.input.xpm",
                       "/* XPM */\nstatic char *r[] = {\n\"6 2 2 1\",\n\"  c None\",\n\"x c #000000\",\n"
                       "\"xxxxxx\",\n\"xxxxxx\"\n};\n");
  // Readable, but not an image: counts as absent.
  krel_test::WriteFile(*gKrelDir / "share/pixmaps/Broken-active.xpm", "not an image\n");
}

// Counts X errors since the last SetUp; the tests expect 0 at their end.
int gXErrors = 0;
// Xlib's default handler would end the process on the first error. This one counts and goes on, so
// a test can finish and report. Xlib ignores the return value.
int CountXErrors(Display*, XErrorEvent*) {
  ++gXErrors;
  return 0;
}

// Replaces the button's action by a counter, so tests can tell presses that led to an action from
// those that were ignored.
class ClickCountingButton : public KSButton {
 public:
  using KSButton::KSButton;
  void IndicateAction() override { ++fActions; }
  void ProcessEvent(XEvent* e) override {
    // Noted before the base class decides, so the state is kept for ignored presses too. It holds
    // the modifiers and buttons that were down just before this press.
    if (e->type == ButtonPress) fLastPressState = e->xbutton.state;
    KSButton::ProcessEvent(e);
  }
  int fActions = 0;
  unsigned fLastPressState = 0;
};

// A parent with a background picture (a vertical stripe pattern), as the toolbar is.
class PatternParent : public KSWidget {
 public:
  // Blue on even columns and green on odd ones, so a background taken from the wrong horizontal
  // offset shows. The picture is drawn and set as background before the window is mapped, so the
  // server paints it as soon as the window appears.
  void CreateInternal() override {
    Display* d = GetXlibDisplay();
    fWindow = XCreateSimpleWindow(d, fParentWindow, 50, 50, 40, 20, 0, 0, 0);
    fPattern = XCreatePixmap(d, fWindow, 40, 20, DefaultDepth(d, 0));
    GC gc = XCreateGC(d, fPattern, 0, nullptr);
    for (int x = 0; x < 40; ++x) {
      XSetForeground(d, gc, x % 2 ? 0x00FF00 : 0x0000FF);
      XDrawLine(d, fPattern, gc, x, 0, x, 19);
    }
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, fWindow, fPattern);
    XMapWindow(d, fWindow);
  }
  // The same pixmap the server paints the window with, so a button composed on it blends in with
  // its surroundings.
  Pixmap GetBackgroundAsPixmap() const override { return fPattern; }
  Pixmap fPattern = None;
};

// GoogleTest builds a new fixture for each test, so every test has its own server connection and
// screen widget, while the image files are written once for the suite. fScreen is declared after
// fServer and is therefore released before it.
class ButtonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WriteTestImages(); }
  // The error handler is global to the process, and so is the counter, which is set back here to
  // keep the tests apart.
  void SetUp() override {
    gXErrors = 0;
    XSetErrorHandler(CountXErrors);
    fScreen = fServer.Screen();
  }
  Display* display() { return fServer.display(); }
  // Reads the area from the window's corner up to and including (x, y) and takes the last pixel:
  // for (2, 1) that is the sixth of 3 x 2. The mask drops bits above the 24 colour bits.
  unsigned long PixelAt(Window w, int x, int y) {
    return widget_test::ReadPixels(display(), w, x + 1, y + 1).back() & 0xFFFFFF;
  }
  // The bounding rectangles of a window as "x,y wxh" strings.
  std::vector<std::string> Bounding(Window w) {
    // A window without a shape yields one rectangle of its full size. Xlib allocates the list, so
    // it is released after being turned into text.
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(display(), w, ShapeBounding, &count, &ordering);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
      out.push_back(std::to_string(r[i].x) + "," + std::to_string(r[i].y) + " " + std::to_string(r[i].width) + "x" +
                    std::to_string(r[i].height));
    if (r) XFree(r);
    return out;
  }
  // Sends xdotool commands and handles the button's events, waiting for an event of type until.
  // ASSERT_TRUE needs a function returning void; a failure here leaves this helper, not the
  // calling test.
  void Pointer(const Ptr<ClickCountingButton>& button, const std::vector<std::string>& args,
               int until = ButtonRelease) {
    ASSERT_TRUE(fServer.Drive(button.Get(), args, until));
  }

  // Adds a second screen of depth 16 for the test of the project's images.
  widget_test::WidgetDisplay fServer{{"-screen", "1", "640x480x16"}};
  Ptr<KSScreenWidget> fScreen;
};

TEST_F(ButtonTest, WithoutImagesAButtonIsATenPixelSquareAndSaysSo) {
  // One name has no file at all, the other a file that is not an image; both must behave alike.
  for (const char* name : {"Nothing", "Broken"}) {
    Ptr<KSButton> button = new KSButton(name);
    button->SetPos(5, 6);
    testing::internal::CaptureStderr();
    button->Create(fScreen);
    const std::string err = testing::internal::GetCapturedStderr();
    // Comparing the whole text also proves that the message comes once and that the other absent
    // looks are not reported.
    EXPECT_EQ(err, "failed to open button shape \"" + (*gKrelDir / "share/pixmaps/") + name + "-active.xpm\"\n");
    EXPECT_EQ(button->GetShape(KSButton::kActive), nullptr);
    EXPECT_EQ(widget_test::GetGeometry(display(), button->GetWindow()), (widget_test::Geometry{5, 6, 10, 10}));
    // With no input image the visible window takes the pointer itself.
    EXPECT_EQ(button->GetInputWindow(), button->GetWindow());
    button->Show();
    for (unsigned long p : widget_test::ReadPixels(display(), button->GetWindow(), 10, 10)) EXPECT_EQ(p, 0u);
    // Looks without images change nothing.
    button->ShowWaiting();
    button->ShowActivity();
    EXPECT_EQ(button->GetDisplayState(), KSButton::kShowNothing);
  }
  EXPECT_EQ(gXErrors, 0);
}

// Every look of the disc has the same mask, so the outline must stay the same while the colour
// changes from step to step.
TEST_F(ButtonTest, WithShapeTheOutlineIsTheImagesMask) {
  Ptr<KSButton> button = new KSButton("Disc");
  button->SetPos(20, 30);
  button->Create(fScreen);
  button->Show();
  ASSERT_NE(button->GetShape(KSButton::kActive), nullptr);
  EXPECT_EQ(widget_test::GetGeometry(display(), button->GetWindow()), (widget_test::Geometry{20, 30, 4, 3}));
  // One rectangle per image row: two pixels from column 1, four from column 0, two from column 1.
  const std::vector<std::string> disc = {"1,0 2x1", "0,1 4x1", "1,2 2x1"};
  EXPECT_EQ(Bounding(button->GetWindow()), disc);
  EXPECT_EQ(PixelAt(button->GetWindow(), 1, 0), 0xFF0000u);
  EXPECT_EQ(button->GetCurrentShape(), button->GetShape(KSButton::kActive));

  // The steps build on each other. ShowNothing after ShowWaiting goes back to the active red, and
  // Refresh after ShowActivity must redraw the first frame without moving the animation on.
  struct Step {
    void (KSButton::*action)();
    unsigned long color;
  } steps[] = {
      {&KSButton::Deactivate, 0x808080}, {&KSButton::Activate, 0xFF0000},  {&KSButton::ShowWaiting, 0xFFFF00},
      {&KSButton::ShowNothing, 0xFF0000}, {&KSButton::ShowActivity, 0x100000}, {&KSButton::Refresh, 0x100000},
  };
  for (const Step& s : steps) {
    (button.Get()->*s.action)();
    // (2, 1) lies in the middle row, which is opaque in all looks.
    EXPECT_EQ(PixelAt(button->GetWindow(), 2, 1), s.color);
    EXPECT_EQ(Bounding(button->GetWindow()), disc);
  }
  EXPECT_EQ(gXErrors, 0);
}

TEST_F(ButtonTest, WithoutShapeTheImageIsComposedOnTheParentsBackground) {
  Ptr<PatternParent> parent = new PatternParent;
  parent->Create(fScreen);
  Ptr<KSButton> button = new KSButton("Disc");
  // Set before Create, so that the window is made without a shape from the start.
  button->SetUseShapeExtension(false);
  button->SetPos(3, 4);
  button->Create(parent);
  button->Show();
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(display(), button->GetWindow(), ShapeBounding, &count, &ordering);
  ASSERT_EQ(count, 1);  // unshaped: the whole window
  EXPECT_EQ(r[0].width, 4);
  XFree(r);
  // Corners show the stripes of the parent's background at the button's position (x 3
  // is odd: green), the disc is red.
  const std::vector<unsigned long> p = widget_test::ReadPixels(display(), button->GetWindow(), 4, 3);
  const unsigned long g = 0x00FF00, b = 0x0000FF, red = 0xFF0000;
  // The button covers the parent's columns 3..6. Its transparent corners are at columns 3 (green)
  // and 6 (blue) in the first and last rows; the middle row is all red.
  const std::vector<unsigned long> expected = {g, red, red, b, red, red, red, red, g, red, red, b};
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i] & 0xFFFFFF, expected[i]) << i;
  EXPECT_EQ(gXErrors, 0);
}

TEST_F(ButtonTest, TheBusyLookAnimatesOnWindowAndMirror) {
  // Serves as the second window of a screen widget, so the button gets a mirror window in it that
  // has to show the same pixels.
  const Window mirror = XCreateSimpleWindow(display(), fScreen->GetWindow(), 200, 0, 100, 100, 0, 0, 0);
  XMapWindow(display(), mirror);
  Ptr<KSScreenWidget> screen = new KSScreenWidget(fScreen->GetDisplay(), fScreen->GetWindow(), mirror);
  screen->Create(nullptr);
  Ptr<KSButton> button = new KSButton("Disc");
  button->Create(screen);
  button->Show();
  ASSERT_NE(button->GetSecondWindow(), 0u);
  KSButtonShape* activity = button->GetShape(KSButton::kActivity);
  ASSERT_NE(activity, nullptr);
  EXPECT_TRUE(activity->IsAnimation());
  EXPECT_EQ(activity->GetFrameCount(), 5u);
  button->ShowActivity();
  // ShowActivity left the first frame, index 0, so step 1 gives index 1 and 0x200000. Step 5 wraps
  // round to index 0 and 0x100000.
  for (int step = 1; step <= 5; ++step) {
    button->NextAnim();
    const int index = step % 5;
    EXPECT_EQ(button->GetAnimIndex(), index);
    EXPECT_EQ(activity->GetCurrentFrameIndex(), size_t(index));
    const unsigned long color = 0x100000UL * (index + 1);
    EXPECT_EQ(PixelAt(button->GetWindow(), 2, 1), color) << step;
    EXPECT_EQ(PixelAt(button->GetSecondWindow(), 2, 1), color) << step;
  }
  // Another look and back: the animation goes on from the button's index.
  button->NextAnim();
  button->NextAnim();
  // The loop ended at index 0 and two more steps made it 2. That index outlasts the other look, so
  // ShowActivity resumes with frame 2, 0x300000, rather than the first.
  button->ShowNothing();
  EXPECT_EQ(PixelAt(button->GetWindow(), 2, 1), 0xFF0000u);
  button->NextAnim();  // not animated: nothing
  EXPECT_EQ(button->GetAnimIndex(), 2);
  button->ShowActivity();
  EXPECT_EQ(PixelAt(button->GetWindow(), 2, 1), 0x300000u);
  EXPECT_EQ(gXErrors, 0);
}

TEST_F(ButtonTest, ClicksByTheRealPointer) {
  Ptr<ClickCountingButton> button = new ClickCountingButton("Disc");
  button->SetPos(100, 100);
  button->Create(fScreen);
  button->Show();
  // The pointer is moved by xdotool over another connection, so the server must have mapped the
  // button before that starts.
  XSync(display(), False);
  // Enter highlights; a press shows pressed; the release acts and shows active again.
  Pointer(button, {"mousemove", "102", "101"}, EnterNotify);
  EXPECT_EQ(PixelAt(button->GetWindow(), 2, 1), 0x00FF00u);
  Pointer(button, {"mousedown", "1"}, ButtonPress);
  EXPECT_TRUE(button->IsPressed());
  EXPECT_EQ(PixelAt(button->GetWindow(), 2, 1), 0x0000FFu);
  Pointer(button, {"mouseup", "1"});
  // The pointer is still over the button after the release, yet it shows the active red, not the
  // highlighted green.
  EXPECT_EQ(button->fActions, 1);
  EXPECT_FALSE(button->IsPressed());
  EXPECT_EQ(PixelAt(button->GetWindow(), 2, 1), 0xFF0000u);

  // With Shift held, or another button down, the press is ignored.
  Pointer(button, {"keydown", "shift", "mousedown", "1", "mouseup", "1", "keyup", "shift"});
  // Button 3 goes down first, so the press of button 1 arrives with Button3Mask in its state.
  Pointer(button, {"mousedown", "3", "mousedown", "1", "mouseup", "1", "mouseup", "3"});
  EXPECT_EQ(button->fActions, 1);

  // With Num Lock on, it counts.
  Pointer(button, {"key", "Num_Lock", "mousedown", "1", "mouseup", "1", "key", "Num_Lock"});
  EXPECT_EQ(button->fActions, 2);
  EXPECT_TRUE(button->fLastPressState & Mod2Mask);

  // Released after the pointer left: the grab of the press still reports the release.
  Pointer(button, {"mousedown", "1", "mousemove", "300", "300", "mouseup", "1"});
  EXPECT_EQ(button->fActions, 3);

  // Inactive, it ignores the pointer.
  button->Deactivate();
  // Moves back onto the button first, since the previous step left the pointer outside.
  Pointer(button, {"mousemove", "102", "101", "mousedown", "1", "mouseup", "1"});
  EXPECT_EQ(button->fActions, 3);
  EXPECT_EQ(gXErrors, 0);
}

// The visible image is 4 x 3 and the input region 6 x 2, so the button needs a second window that
// takes the events.
TEST_F(ButtonTest, AnInputRegionOfItsOwnTakesThePointer) {
  Ptr<ClickCountingButton> button = new ClickCountingButton("Ring");
  button->SetPos(100, 100);
  button->Create(fScreen);
  button->Show();
  const Window input = button->GetInputWindow();
  ASSERT_NE(input, button->GetWindow());
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display(), input, &a));
  // An InputOnly window receives events and draws nothing, so the disc below stays visible.
  EXPECT_EQ(a.c_class, InputOnly);
  EXPECT_EQ(widget_test::GetGeometry(display(), input), (widget_test::Geometry{100, 100, 6, 2}));
  // (104, 101) lies outside the disc but inside the bar.
  Pointer(button, {"mousemove", "104", "101", "mousedown", "1", "mouseup", "1"});
  EXPECT_EQ(button->fActions, 1);
  button->SetPos(200, 150);
  // Both windows have to move together and keep their own sizes; otherwise clicks would land
  // beside the picture.
  button->CommitPosition();
  EXPECT_EQ(widget_test::GetGeometry(display(), input), (widget_test::Geometry{200, 150, 6, 2}));
  EXPECT_EQ(widget_test::GetGeometry(display(), button->GetWindow()), (widget_test::Geometry{200, 150, 4, 3}));
  EXPECT_EQ(gXErrors, 0);
}

TEST_F(ButtonTest, TheProjectsImagesLoadOnScreensOfEveryDepth) {
  // Which optional images each button has. The four looks active, inactive, highlighted and
  // pressed are required of all of them.
  struct Expect {
    const char* name;
    bool waiting, animated;
  } buttons[] = {
      {"RecordButton", true, true}, {"PlayButton", true, true},  {"PauseButton", true, true},
      {"StopButton", true, false},  {"QuitButton", false, false}, {"LoadButton", false, false},
  };
  for (int screenNum : {0, 1}) {
    Ptr<KSScreenWidget> screen = fServer.Screen(screenNum);
    for (const Expect& e : buttons) {
      Ptr<KSButton> button = new KSButton(e.name);
      testing::internal::CaptureStderr();
      button->Create(screen);
      // An absent optional image, such as the waiting look of QuitButton, must not cause a
      // message.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << e.name;
      for (auto look : {KSButton::kActive, KSButton::kInactive, KSButton::kHighlighted, KSButton::kPressed}) {
        ASSERT_NE(button->GetShape(look), nullptr) << e.name << " " << look;
        EXPECT_EQ(button->GetShape(look)->GetWidth(), 9u);
        EXPECT_EQ(button->GetShape(look)->GetHeight(), 9u);
        // The pixmaps have to be in the depth of the screen the button is on, as X refuses to copy
        // between different depths.
        EXPECT_EQ(button->GetShape(look)->GetDepth(), unsigned(DefaultDepth(display(), screenNum)));
      }
      EXPECT_EQ(button->GetShape(KSButton::kWaiting) != nullptr, e.waiting) << e.name;
      KSButtonShape* activity = button->GetShape(KSButton::kActivity);
      EXPECT_EQ(activity != nullptr && activity->IsAnimation(), e.animated) << e.name;
      // Nothing is compared in these calls. They take every button through its looks, including
      // ones it has no image for, so that a failing X request shows up in gXErrors.
      button->Show();
      button->ShowWaiting();
      button->ShowActivity();
      button->NextAnim();
      button->Deactivate();
    }
    // The red record button on the screen of 16 bits per pixel is red there.
    XSync(display(), False);
  }
  Ptr<KSScreenWidget> deep16 = fServer.Screen(1);
  Ptr<KSButton> record = new KSButton("RecordButton");
  record->Create(deep16);
  record->Show();
  XColor red;
  ASSERT_TRUE(XParseColor(display(), DefaultColormap(display(), 1), "#E01010", &red));
  // Fills in the pixel value the server uses for this colour on screen 1. With 16 bits per pixel
  // it differs from 0xE01010, so the button's pixel is compared with this value.
  ASSERT_TRUE(XAllocColor(display(), DefaultColormap(display(), 1), &red));
  // (4, 4) is the centre of the 9 x 9 image.
  EXPECT_EQ(PixelAt(record->GetWindow(), 4, 4), red.pixel);
  EXPECT_EQ(gXErrors, 0);
}

}  // namespace
