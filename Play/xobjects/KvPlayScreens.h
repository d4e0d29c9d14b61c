// The mapping between recorded (logical) screens, the screen windows that stand for
// them and the real screens of the playback display, and one permanent physical default
// colormap per real screen on which a screen window is placed. Player's thread only.
#pragma once

#include <cstdint>

#include "base/KvError.h"
#include "objects/KSCondition.h"
#include "objects/KSObject.h"

namespace kestrel {

struct KvPlayXID_PhysColormap;

constexpr int KvPlayXID_MaxScreens = 256;

// Sets the window's logical screen and enters it into the screen table (screens 0 to
// 255 only).
void KvPlayXID_SetScreenNumOfScreenWindow(uint32_t l3id, int screen, KvError* err);
// Root windows: logical screen = screen, real screen = screen modulo the display's.
void KvPlayXID_SetScreenNumOfRootWindow(uint32_t l3id, int screen, KvError* err);
// Records the real screen the UI chose for a screen window, wakes whoever waits on the
// condition, and connects the window's colormap to the real screen's physical default
// colormap (made on first need).
void KvPlayXID_SetRealScreenNumOfScreenWindow(uint32_t l3id, int real_screen,
                                              const Ptr<KSCondition>& condition, KvError* err);
uint32_t KvPlayXID_GetScreenWindowOfScreenNum(int screen, KvError* err);
int KvPlayXID_GetRealScreenOfLogicalScreen(int screen);
// The physical default colormap of a real screen; null before a screen window was
// placed there.
KvPlayXID_PhysColormap* KvPlayXID_GetPhysDefaultColormap(int real_screen);
// Forgets the physical default colormaps: they belong to the display of the player's
// previous start (their X resources went with it).
void KvPlayXID_ForgetDefaultColormaps(void);
// Clears the entry of a logical screen whose screen window goes (screens 1 and above).
void KvPlayXID_ClearScreenEntry(int screen);
// Clears every entry, screen 0's too: for the player's unload, after which no screen
// window of the entries exists any more (the count stays).
void KvPlayXID_ClearScreenTable(void);
// The number of entries in use (the count never shrinks).
int KvPlayXID_GetScreenTableCount(void);

// The depth a pixmap of a recorded depth gets on a real screen of the playback display:
// that depth when the screen offers it (depth 1 always), else the next deeper one the
// screen offers, else its deepest; a depth outside 1 to 32 stays as it is. A desktop
// server offers depths that another display lacks (15 on a 24-bit Xorg, absent on
// Xvfb), and the recording proxy makes a pixmap of every depth of its server.
int KvPlayXID_GetPixmapDepthOfRecordedDepth(int real_screen, int depth);
// The bits per pixel of the playback display's ZPixmap format of a depth; 0 for a depth
// it has no format for.
int KvPlayXID_GetBitsPerPixelOfDepth(int depth);

}  // namespace kestrel
