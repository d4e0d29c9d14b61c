// Stand-in until the input visualisation lands (see the header).
#include "Play/MotifUI/BrantInputVisStandIn.h"

namespace kestrel {

// Gives the dialog's calls into the input visualisation something to link to: the functions do
// nothing and keep no state, so their order does not matter. The name table ends with nullptr,
// which a loop over it has to look for because no count is exported.
const char* const KSPlayEventList_ToggleNames[] = {
    "ShowKeyPresses", "ShowKeyReleases", "ShowModifierKeys", "CompressKeyEvents",
    "ShowKeySymNames", "ShowKeyCodes", "separatorBeforeMouseConfig", "ShowMovePointerEvents",
    "CompressMovePointerEvents", "ShowButtonPressEvents", "ShowButtonReleaseEvents",
    "separatorBeforeIndicatorConfig", "ShowIndicatorEvents", nullptr};

void KSPlayCtrl_SetKeyboardVisualizationWindow(Display*, int, Window, int, int) {}
void KSPlayCtrl_Indicate_KeyboardVisualization_Resize(int, int) {}
void KSPlayCtrl_Indicate_KeyboardVisualization_Expose(XEvent*) {}
// A constant, whatever window or size was passed before.
int KSPlayCtrl_KeyboardVisualization_GetMaxHeight() { return 10; }
void KSPlayCtrl_SetEventListMotifWidget(Widget) {}
void KSPlayCtrl_ManageChildWidgetsOfEventList() {}
void KSPlayCtrl_DeleteEventListMotifWidget() {}
void KSPlayCtrl_ResetPlaybackGuis() {}
void KSPlay_AddMotifToggleButtonForEventListConfig(Widget, const char*) {}

}  // namespace kestrel
