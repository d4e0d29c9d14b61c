// The playback control's side of the input visualisation: the key and button state
// it holds (fButtonKeyState of the internal state) and the forwarders through which
// hosts reach its keyboard window and the event list's Motif view.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include "Play/inputvis/KSPlay_ButtonKeyState.h"

// Starts the key and button state, keyboard image and event list over (a recording
// starts).
void KSPlayCtrl_ResetPlaybackGuis(void);
// The pixel height that keeps the keyboard's aspect at the keyboard window's width.
int KSPlayCtrl_KeyboardVisualization_GetMaxHeight(void);
void KSPlayCtrl_Indicate_KeyboardVisualization_Resize(unsigned width, unsigned height);
void KSPlayCtrl_Indicate_KeyboardVisualization_Expose(XExposeEvent* event);
// window 0: no keyboard window.
void KSPlayCtrl_SetKeyboardVisualizationWindow(Display* display, int screen, Window window,
                                               unsigned width, unsigned height);

// The event list shows in a Motif view made in the given form widget; deleting it
// leaves the list without a view.
void KSPlayCtrl_SetEventListMotifWidget(Widget widget);
void KSPlayCtrl_ManageChildWidgetsOfEventList(void);
void KSPlayCtrl_DeleteEventListMotifWidget(void);
