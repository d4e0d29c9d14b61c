// Stand-in until the input visualisation lands: the keyboard window, the event list
// and its toggles as the dialog reaches them through the player. Until then the player
// draws no keyboard image and keeps no event list, so these forward nowhere; the input
// visualisation replaces this file with the real forwarders and classes.
#pragma once

#include <X11/Intrinsic.h>

namespace kestrel {

void KSPlayCtrl_SetKeyboardVisualizationWindow(Display* display, int screen, Window window,
                                               int width, int height);
void KSPlayCtrl_Indicate_KeyboardVisualization_Resize(int width, int height);
void KSPlayCtrl_Indicate_KeyboardVisualization_Expose(XEvent* event);
int KSPlayCtrl_KeyboardVisualization_GetMaxHeight();
void KSPlayCtrl_SetEventListMotifWidget(Widget widget);
void KSPlayCtrl_ManageChildWidgetsOfEventList();
void KSPlayCtrl_DeleteEventListMotifWidget();
void KSPlayCtrl_ResetPlaybackGuis();
// The event list's toggles, in dialog order; each toggle only records its state.
extern const char* const KSPlayEventList_ToggleNames[];
void KSPlay_AddMotifToggleButtonForEventListConfig(Widget toggle, const char* option);

}  // namespace kestrel
