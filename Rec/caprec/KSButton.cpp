/*
 * Shows a button whose picture and outline come from XPM files, and turns pointer events on it
 * into clicks. CreateInternal loads a shape per look, makes the windows and ends in Refresh; after
 * that a state change goes through RealizeLook to a shape's Realize, which paints the windows and
 * records the shape as the button's current one. NextAnim steps that current shape, so the
 * animation that runs is the one of the look realized last. Display, screen, parent windows and
 * position must be set before CreateInternal, because loading and window creation read them.
 */
#include "Rec/caprec/KSButton.h"

#include <X11/extensions/shape.h>
#include <X11/xpm.h>

#include <cstdio>

#include "Rec/caprec/KSDisplay.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"

namespace kestrel {

namespace {

// Indexed by ELook, so the order here must follow the enum. A button named "rec" looks for entry 3
// under "rec-activity-highlighted".
const char* const kLookNames[KSButton::kLookCount] = {"active",  "inactive", "highlighted", "activity-highlighted",
                                                      "pressed", "waiting",  "activity"};

std::string PixmapBase(const std::string& name) {
  return std::string(KSUtils_GetKrelDir()) + "/share/pixmaps/" + name;
}

bool IsReadable(const std::string& path) { return KvUtils_IsReadableFile(path.c_str()); }

}  // namespace

// ---- KSButtonShape ----

KSButtonShape::KSButtonShape(KSButton* button, const std::string& name, bool reportFailure)
    : fButton(button), fName(name) {
  const std::string base = PixmapBase(name);
  // A still picture wins: frames are looked for only when there is no plain .xpm of that name.
  if (IsReadable(base + ".xpm")) {
    fLoaded = LoadImage(base + ".xpm");
  } else if (IsReadable(base + ".anim-000.xpm")) {
    // Loading stops at the first gap, so with frames 000, 001 and 003 on disk the animation has
    // two frames. Each frame goes through this same constructor, where its full name, such as
    // "rec-active.anim-000", leads to a still picture.
    for (int n = 0; n <= 999; ++n) {
      char suffix[16];
      snprintf(suffix, sizeof suffix, ".anim-%03d", n);
      auto frame = std::make_unique<KSButtonShape>(button, name + suffix, false);
      if (!frame->IsLoaded()) break;
      frame->fMarksCurrent = false;
      fFrames.push_back(std::move(frame));
    }
    // An animation without a single usable frame counts as not loaded. RealizeInternal relies on
    // this when it takes the index modulo the number of frames.
    fAnimation = fLoaded = !fFrames.empty();
  }
  if (!fLoaded && reportFailure) {
    fprintf(stderr, "failed to open button shape \"%s.xpm\"\n", base.c_str());
    fflush(stderr);
  }
}

KSButtonShape::~KSButtonShape() = default;

// Reads one file into an image and a mask pixmap on the server. The members change only on
// success. A picture without transparent colour leaves the mask None, which the shape and clip
// calls take as the full rectangle.
bool KSButtonShape::LoadImage(const std::string& path) {
  Display* display = fButton->GetXlibDisplay();
  // The screen the button goes on: its pixmaps must have that screen's depth, and its
  // colours come from that screen's colormap.
  const int screen = fButton->GetScreenNum();
  XpmAttributes attributes{};
  // The library reads only those fields whose bits are set here; without them it would use its
  // defaults, not the button's screen.
  attributes.valuemask = XpmDepth | XpmVisual | XpmColormap;
  attributes.depth = DefaultDepth(display, screen);
  attributes.visual = DefaultVisual(display, screen);
  attributes.colormap = DefaultColormap(display, screen);
  Pixmap image = None, mask = None;
  const int result = XpmReadFileToPixmap(display, fButton->GetParentWindow(), const_cast<char*>(path.c_str()), &image,
                                         &mask, &attributes);
  if (result != XpmSuccess) {
    // Warnings such as an unallocated colour count as failures: the picture would be wrong.
    if (image) XFreePixmap(display, image);
    if (mask) XFreePixmap(display, mask);
    // Negative results are errors that leave no attributes to free; positive ones are warnings,
    // after which the library has filled them in.
    if (result >= 0) XpmFreeAttributes(&attributes);
    return false;
  }
  fImage = image;
  fMask = mask;
  fWidth = attributes.width;
  fHeight = attributes.height;
  fDepth = attributes.depth;
  XpmFreeAttributes(&attributes);
  return true;
}

// With three frames the index goes 0, 1, 2 and the third call returns to 0 and yields true.
// Without frames nothing changes.
bool KSButtonShape::StepFrame() {
  if (fFrames.empty()) return false;
  if (++fCurrentFrame < fFrames.size()) return false;
  fCurrentFrame = 0;
  return true;
}

void KSButtonShape::Realize() {
  RealizeInternal(fButton->GetWindow(), false);
  if (fButton->GetSecondWindow()) RealizeInternal(fButton->GetSecondWindow(), false);
}

void KSButtonShape::RealizeInternal(Window window, bool inputRegion) {
  if (!fLoaded) return;
  Display* display = fButton->GetXlibDisplay();
  if (fAnimation) {
    // The frame follows the button's index, not the one this shape had last, so a change of look
    // keeps the phase: index 5 in a look of four frames starts at frame 1.
    fCurrentFrame = size_t(fButton->GetAnimIndex()) % fFrames.size();
    fFrames[fCurrentFrame]->Realize();
  } else {
    fButton->FitWindow(window, fWidth, fHeight);
    if (fButton->GetUseShapeExtension()) {
      // An InputOnly window has no background, and setting or clearing one is an X error, so the
      // input region gets the outline alone.
      if (!inputRegion) XSetWindowBackgroundPixmap(display, window, fImage);
      XShapeCombineMask(display, window, ShapeBounding, 0, 0, fMask, ShapeSet);
      // ShapeSet replaces the former region, so the outline of the look shown before does not
      // linger.
      XShapeCombineMask(display, window, ShapeClip, 0, 0, fMask, ShapeSet);
      // A new background is not painted by itself; clearing the window draws it.
      if (!inputRegion) XClearWindow(display, window);
    } else if (!inputRegion) {
      const Ptr<KSWidget>& parent = fButton->GetParent();
      const Pixmap background = parent ? parent->GetBackgroundAsPixmap() : None;
      if (background) {
        if (!fComposite) {
          fComposite = XCreatePixmap(display, window, fWidth, fHeight, fDepth);
          KSGC gc(fButton->GetDisplay(), window, fButton->GetScreenNum(), fDepth, 0, nullptr);
          int x, y;
          fButton->GetPos(&x, &y);
          XCopyArea(display, background, fComposite, gc.GetXlibGC(), x, y, fWidth, fHeight, 0, 0);
          // The mask is set only after the parent's picture has been copied in full. Set earlier,
          // it would leave the transparent parts of the new pixmap undefined.
          XSetClipMask(display, gc.GetXlibGC(), fMask);
          XCopyArea(display, fImage, fComposite, gc.GetXlibGC(), 0, 0, fWidth, fHeight, 0, 0);
        }
        XSetWindowBackgroundPixmap(display, window, fComposite);
      } else {
        XSetWindowBackgroundPixmap(display, window, fImage);
      }
      XClearWindow(display, window);
    }
  }
  if (fMarksCurrent) fButton->fCurrentShape = this;
}

// ---- KSButton ----

KSButton::KSButton(const std::string& name) : fName(name) {}

KSButton::~KSButton() = default;

void KSButton::FitWindow(Window window, unsigned width, unsigned height) {
  // A window not seen before gets an entry of 0 by 0 here, so its first real size differs and is
  // sent to the server.
  auto& size = fWindowSizes[window];
  if (size.first == width && size.second == height) return;
  XResizeWindow(GetXlibDisplay(), window, width, height);
  size = {width, height};
}

void KSButton::CreateInternal() {
  Display* display = GetXlibDisplay();
  for (int look = 0; look < kLookCount; ++look) {
    auto shape = std::make_unique<KSButtonShape>(this, fName + "-" + kLookNames[look], look == kActive);
    // A shape that did not load is dropped: a null entry is how the other methods know that a look
    // has no image.
    if (shape->IsLoaded()) fShapes[look] = std::move(shape);
  }
  const KSButtonShape* active = fShapes[kActive].get();
  fWidth = active ? active->GetWidth() : 10;
  fHeight = active ? active->GetHeight() : 10;

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0;
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
  fWindow = XCreateWindow(display, fParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  fWindowSizes[fWindow] = {fWidth, fHeight};
  if (fSecondParentWindow) {
    // The mirror selects no events, since CWEventMask is left out of its value mask.
    fSecondWindow = XCreateWindow(display, fSecondParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel, &attributes);
    fWindowSizes[fSecondWindow] = {fWidth, fHeight};
  }

  auto input = std::make_unique<KSButtonShape>(this, fName + ".input", false);
  if (input->IsLoaded()) {
    fInputShape = std::move(input);
    // Created after the button's window and therefore stacked above it, so it receives the pointer
    // events in its area.
    fInputWindow = XCreateWindow(display, fParentWindow, fX, fY, fInputShape->GetWidth(), fInputShape->GetHeight(), 0,
                                 CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
    fWindowSizes[fInputWindow] = {fInputShape->GetWidth(), fInputShape->GetHeight()};
    fInputShape->RealizeInternal(fInputWindow, true);
  } else {
    // The two members may name the same window, which is why Show, Hide and CommitPosition compare
    // them before touching the input window.
    fInputWindow = fWindow;
  }
  // Must come last: realizing the input region has made that shape the current one, and the look
  // shown now takes its place.
  Refresh();
}

bool KSButton::RealizeLook(ELook look) {
  if (!fShapes[look]) return false;
  fShapes[look]->Realize();
  return true;
}

void KSButton::Show() {
  Display* display = GetXlibDisplay();
  for (Window w : {fWindow, fSecondWindow})
    if (w) XMapWindow(display, w);
  if (fInputWindow && fInputWindow != fWindow) XMapWindow(display, fInputWindow);
}

void KSButton::Hide() {
  Display* display = GetXlibDisplay();
  for (Window w : {fWindow, fSecondWindow})
    if (w) XUnmapWindow(display, w);
  if (fInputWindow && fInputWindow != fWindow) XUnmapWindow(display, fInputWindow);
}

// SetPos only stores the coordinates; the windows move here.
void KSButton::CommitPosition() {
  Display* display = GetXlibDisplay();
  for (Window w : {fWindow, fSecondWindow})
    if (w) XMoveWindow(display, w, fX, fY);
  if (fInputWindow && fInputWindow != fWindow) XMoveWindow(display, fInputWindow, fX, fY);
}

void KSButton::Activate() {
  fActive = true;
  RealizeLook(kActive);
}

void KSButton::Deactivate() {
  fActive = false;
  RealizeLook(kInactive);
}

void KSButton::ShowWaiting() {
  // Without the image the display state stays as it was too, so hovering and releasing go on as
  // before.
  if (!fShapes[kWaiting]) return;
  fDisplayState = kShowWaiting;
  RealizeLook(kWaiting);
}

void KSButton::ShowActivity() {
  if (!fShapes[kActivity]) return;
  fDisplayState = kShowActivity;
  RealizeLook(kActivity);
}

// Picks the resting look from the flags, with inactive ranking above pressed.
void KSButton::ShowNothing() {
  fDisplayState = kShowNothing;
  if (!fActive)
    RealizeLook(kInactive);
  else if (fPressed)
    RealizeLook(kPressed);
  else
    RealizeLook(kActive);
}

void KSButton::Refresh() {
  switch (fDisplayState) {
    case kShowWaiting: RealizeLook(kWaiting); break;
    case kShowActivity: RealizeLook(kActivity); break;
    default: ShowNothing(); break;
  }
}

// Keeps the button's index in step with the shape's frame: both go up by one and both return to 0
// after the last frame. The frame is realized directly, which leaves the animation as the current
// shape.
void KSButton::NextAnim() {
  if (!fCurrentShape || !fCurrentShape->IsAnimation()) return;
  if (fCurrentShape->StepFrame())
    fAnimIndex = 0;
  else
    ++fAnimIndex;
  fCurrentShape->GetCurrentFrame()->Realize();
}

void KSButton::ProcessEvent(XEvent* event) {
  if (!fActive || !fInputWindow || event->xany.window != fInputWindow) return;
  switch (event->type) {
    case ButtonPress:
      if (!KSIsPlainButton1Press(event->xbutton)) break;
      fPressed = true;
      RealizeLook(kPressed);
      break;
    case ButtonRelease:
      // A release counts only after a press that was accepted above. The server keeps sending
      // pointer events to the pressed window until the release, so it arrives even when the
      // pointer has left the button.
      if (event->xbutton.button != Button1 || !fPressed) break;
      fPressed = false;
      if (fDisplayState == kShowNothing)
        ShowNothing();
      else if (fDisplayState == kShowActivity)
        ShowActivity();
      // Called after the look is restored, so that an action which chooses another look is not
      // overruled.
      IndicateAction();
      break;
    case EnterNotify:
      if (fPressed) break;
      if (fDisplayState == kShowActivity)
        RealizeLook(fShapes[kActivityHighlighted] ? kActivityHighlighted : kHighlighted);
      else if (fDisplayState == kShowNothing)
        RealizeLook(kHighlighted);
      break;
    case LeaveNotify:
      if (fPressed) break;
      if (fDisplayState == kShowNothing)
        ShowNothing();
      else if (fDisplayState == kShowActivity)
        ShowActivity();
      break;
  }
}

}  // namespace kestrel
