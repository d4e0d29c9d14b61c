/*
 * Gives hosts plain functions for the keyboard image and the event list, each passing its
 * arguments unchanged to the single fButtonKeyState object in KvPlayInternalState. Nothing is kept
 * or checked here: all state, including the current window and widget, is left to that object. It
 * must therefore exist before the first of these calls and outlive the last one.
 */
#include "Play/engine/KSPlay_ButtonKeyState.h"

#include "Play/xobjects/KvPlayEngine.h"

void KSPlayCtrl_ResetPlaybackGuis(void) { KvPlayInternalState.fButtonKeyState->Reset(); }

int KSPlayCtrl_KeyboardVisualization_GetMaxHeight(void) {
  return KvPlayInternalState.fButtonKeyState->KeyboardVisualization_GetMaxHeight();
}

void KSPlayCtrl_Indicate_KeyboardVisualization_Resize(unsigned width, unsigned height) {
  KvPlayInternalState.fButtonKeyState->Indicate_KeyboardVisualization_WindowResize(width, height);
}

void KSPlayCtrl_Indicate_KeyboardVisualization_Expose(XExposeEvent* event) {
  KvPlayInternalState.fButtonKeyState->Indicate_KeyboardVisualization_Expose(event);
}

void KSPlayCtrl_SetKeyboardVisualizationWindow(Display* display, int screen, Window window,
                                               unsigned width, unsigned height) {
  KvPlayInternalState.fButtonKeyState->SetKeyboardVisualizationWindow(display, screen, window, width,
                                                                      height);
}

void KSPlayCtrl_SetEventListMotifWidget(Widget widget) {
  KvPlayInternalState.fButtonKeyState->SetEventListMotifWidget(widget);
}

void KSPlayCtrl_ManageChildWidgetsOfEventList(void) {
  KvPlayInternalState.fButtonKeyState->ManageChildWidgetsOfEventList();
}

void KSPlayCtrl_DeleteEventListMotifWidget(void) {
  KvPlayInternalState.fButtonKeyState->DeleteEventListMotifWidget();
}
