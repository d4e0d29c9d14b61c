// Where each recorded screen is replayed: the parent window, the playback-display
// screen and the position of the window the player asks for, and the registries of
// placed windows and of the extra parents made for them. Normally every playback screen
// gets one full-screen background window and each recorded screen goes where it covers
// least of the windows already placed.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "base/KvError.h"

namespace kestrel {

struct BrantScreenWindowEntry {
  Window window = 0;
  int screen = 0, x = 0, y = 0, width = 0, height = 0;
};

void BrantControl_GetScreenWindowCoordinatesAndParent(int index, int width, int height,
                                                      Window* parent, int* screen, int* x,
                                                      int* y, KvError* err);
void BrantControl_RegisterScreenWindow(Window window, int index, int screen, int x, int y,
                                       int width, int height, KvError* err);
void BrantControl_RegisterDeletableParentOfScreenWindow(Window window, int index, int screen,
                                                        int x, int y, int width, int height,
                                                        KvError* err);
Window BrantControl_GetScreenWindow(int index);
Window BrantControl_GetScreenWindowForPlaybackDisplayScreenNum(int screen);
void BrantControl_ResizeScreenWindow(int index, Display* display, Window window, int width,
                                     int height, KvError* err);
void BrantControl_MapDeletableParentsOfScreenWindows();
void BrantControl_DeleteDeletableParentsOfScreenWindows();
void Bc_MapPlaybackWindows(bool raise);
// Clears every screen-window entry and destroys the background windows.
void BrantControl_ForgetScreenWindows();
void BrantControl_DestroyBackgroundWindows();
const std::vector<Window>& BrantControl_BackgroundWindows();

// The grid search on its own: the best (screen, x, y) for a w x h window among
// playback screens of the given sizes and the windows already placed.
struct BrantPlacementScreen {
  int width, height;
};
void BrantPlacement_BestPlace(const std::vector<BrantPlacementScreen>& screens,
                              const std::vector<BrantScreenWindowEntry>& placed, int w, int h,
                              int* screen, int* x, int* y);

}  // namespace kestrel
