/*
 * Hooks a widget into its tree, has its kind make the windows, and turns colours into pixel
 * values. Display and parent windows pass downward through Create, so a parent has to be created
 * before its children. A screen widget ends the chain at the top: it adopts the windows it was
 * given.
 */
#include "Rec/caprec/KSWidget.h"

#include "base/KvXUtils.h"

namespace kestrel {

void KSWidget::Create(const Ptr<KSWidget>& parent) {
  if (parent) {
    fDisplay = parent->fDisplay;
    fParentWindow = parent->fWindow;
    fSecondParentWindow = parent->fSecondWindow;
    fParent = parent;
    parent->fChildren.push_back(Ptr<KSWidget>(this));
  }
  CreateInternal();
}

int KSWidget::GetScreenNum() const {
  Display* display = GetXlibDisplay();
  if (!display) return 0;
  if (fWindow) return ScreenNumberOfWindow(display, fWindow);
  if (fParentWindow) return ScreenNumberOfWindow(display, fParentWindow);
  return DefaultScreen(display);
}

KSScreenWidget::KSScreenWidget(const Ptr<KSDisplay>& display, Window root, Window secondWindow)
    : fGivenDisplay(display), fRoot(root), fGivenSecondWindow(secondWindow) {}

KSScreenWidget::KSScreenWidget(Display* display, Window root, Window secondWindow)
    : KSScreenWidget(Ptr<KSDisplay>(new KSDisplay(display)), root, secondWindow) {
  // With no parent, Create makes no counted pointer to this object, which is still under
  // construction.
  Create(nullptr);
}

void KSScreenWidget::CreateInternal() {
  fDisplay = fGivenDisplay;
  fWindow = fRoot;
  fSecondWindow = fGivenSecondWindow;
}

unsigned long KSApplication::ColorToPixel(const XColor& color, Visual* visual) {
  if (!visual) return 0;
  const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  const unsigned short values[3] = {color.red, color.green, color.blue};
  unsigned long pixel = 0;
  for (int i = 0; i < 3; ++i) {
    const int shift = KvUtils_GetShiftOfMask(masks[i]);
    // An 8-bit mask has max 255, so step is 256 and 0xffff becomes 255; a 5-bit mask has step 2048
    // and gives 31.
    const unsigned long max = KvUtils_GetMaxvalOfMask(masks[i]);
    // Channels wider than 16 bits would make the step 0; they get the 16 bits as they are.
    unsigned long step = 65536UL / (max + 1);
    if (step == 0) step = 1;
    pixel |= (values[i] / step) << shift;
  }
  return pixel;
}

}  // namespace kestrel
