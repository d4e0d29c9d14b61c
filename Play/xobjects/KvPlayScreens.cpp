/*
 * Keeps one table from logical screen to screen window and real screen, and another from real
 * screen to physical default colormap. A screen window enters the first table with its logical
 * number and stands on real screen 0 until SetRealScreenNumOfScreenWindow records the chosen one,
 * which also makes the default colormap when that screen has none yet. The lookups read only the
 * tables and answer 0 or null for a screen they do not know. The two depth functions use neither
 * table and ask the playback display.
 */
#include "Play/xobjects/KvPlayScreens.h"

#include <X11/Xlib.h>
#include <stdlib.h>
#include <string.h>

#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayUI.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "base/KvAssert.h"
#include "objects/KSCondition.h"

namespace kestrel {

namespace {

struct ScreenEntry {
  int32_t used;
  uint32_t window;
  int32_t real_screen;
};
ScreenEntry gScreens[KvPlayXID_MaxScreens];
// One past the highest logical screen entered so far. Entries below it may be unused, so readers
// test both this bound and the used flag.
int32_t gScreenCount = 0;

struct DefaultColormapEntry {
  int32_t used;
  KvPlayXID_PhysColormap* phys;
};
// Indexed by real screen and grown on demand. The array holds the pointers only: forgetting the
// defaults frees the array and leaves the physical colormaps alone.
DefaultColormapEntry* gDefaults = nullptr;
int32_t gDefaultsSize = 0;

KvPlayXID_Window* WindowOf(uint32_t l3id) { return KvPlayXID_PeekWindow(l3id); }

bool HasDefault(int r) { return r >= 0 && r < gDefaultsSize && gDefaults[r].used; }

// The allocation mode of a default colormap by visual class: the writable classes
// get every cell so that recorded colours can be stored at any pixel.
int AllocModeOfClass(int c) {
  // X answers AllocAll with BadMatch for the three static classes, so they must be created with
  // AllocNone.
  switch (c) {
    case StaticGray: case StaticColor: case TrueColor: return AllocNone;
    default: return AllocAll;
  }
}

}  // namespace

void KvPlayXID_SetScreenNumOfScreenWindow(uint32_t l3id, int screen, KvError* err) {
  KvPlayXID_Window* w = WindowOf(l3id);
  KSAssert(w, "a screen window is entered only once it is registered");
  if (!w) return;
  w->fLogicalScreen = screen;
  // The window keeps its number even when the table has no room for it: screen 300 is set on the
  // window but cannot be looked up.
  if (screen < 0 || screen >= KvPlayXID_MaxScreens) return;
  if (screen >= gScreenCount) {
    // Clears the gap up to the new screen: with a count of 1 and screen 3, entries 1 to 3 are
    // zeroed and the count becomes 4.
    for (int i = gScreenCount; i <= screen; ++i) gScreens[i] = {0, 0, 0};
    gScreenCount = screen + 1;
  }
  gScreens[screen] = {1, l3id, 0};
}

void KvPlayXID_SetScreenNumOfRootWindow(uint32_t l3id, int screen, KvError* err) {
  KvPlayXID_Window* w = WindowOf(l3id);
  KSAssert(w, "a root window gets its screen once it is registered");
  if (!w) return;
  w->fLogicalScreen = screen;
  // Without a display one screen is assumed, which puts every root window on real screen 0; with
  // two screens, logical screen 5 goes to 1.
  int count = KvPlayDisplay ? ScreenCount(KvPlayDisplay) : 1;
  w->fRealScreen = count > 0 ? screen % count : 0;
}

void KvPlayXID_SetRealScreenNumOfScreenWindow(uint32_t l3id, int r,
                                              const Ptr<KSCondition>& condition, KvError* err) {
  KvPlayXID_Window* w = WindowOf(l3id);
  KSAssert(w, "a screen window is placed once it is registered");
  if (!w) return;
  w->fRealScreen = r;
  int s = w->fLogicalScreen;
  if (s >= 0 && s < gScreenCount && gScreens[s].used) gScreens[s].real_screen = r;
  // Set before the early returns below, so a waiter is released even when the screen is negative
  // or no colormap can be made.
  if (condition) condition->Set(true);
  if (r < 0) return;
  if (!HasDefault(r)) {
    if (r >= gDefaultsSize) {
      // At least doubles: an empty array gets 4 slots for screen 0 but 7 for screen 6, and 4 slots
      // become 12 when screen 4 is needed.
      int32_t size = gDefaultsSize * 2 + 4 > r + 1 ? gDefaultsSize * 2 + 4 : r + 1;
      auto* grown = static_cast<DefaultColormapEntry*>(Kvmem_alloc(size * sizeof(DefaultColormapEntry), err));
      if (!grown) return;
      // Zeroed slots read as unused, so HasDefault stays false for screens on which no window was
      // placed.
      memset(grown, 0, size * sizeof *grown);
      if (gDefaults) memcpy(grown, gDefaults, gDefaultsSize * sizeof *grown);
      free(gDefaults);
      gDefaults = grown;
      gDefaultsSize = size;
    }
    Visual* visual = w->fVisual ? w->fVisual : DefaultVisual(KvPlayDisplay, r);
    KvPlayXID_PhysColormap* p =
        KvPlayXID_NewPhysColormap(w->fXID, visual, AllocModeOfClass(visual->c_class), err);
    if (!p) return;
    p->permanent = 1;
    gDefaults[r] = {1, p};
  }
  if (w->fColormap != 0 && w->fColormap != 1) {
    KvPlayXID_ConnectColormapToPhysColormap(w->fColormap, gDefaults[r].phys, err);
    // The window was made with the colormap's read-only stand-in, which the connection
    // has just freed: it shows its colours through the physical colormap from now on.
    KvPlayUI_ChangeScreenColormap(s, w->fXID, gDefaults[r].phys->base, err);
  }
}

uint32_t KvPlayXID_GetScreenWindowOfScreenNum(int screen, KvError* err) {
  if (screen < 0 || screen >= gScreenCount || !gScreens[screen].used) return 0;
  return gScreens[screen].window;
}

int KvPlayXID_GetRealScreenOfLogicalScreen(int screen) {
  // An unknown screen gives 0, which a caller cannot tell from a window placed on real screen 0.
  if (screen < 0 || screen >= gScreenCount || !gScreens[screen].used) return 0;
  return gScreens[screen].real_screen;
}

int KvPlayXID_GetPixmapDepthOfRecordedDepth(int real_screen, int depth) {
  // A depth no server has (a damaged file) stays as it is, for the server to refuse.
  if (depth <= 1 || depth > 32 || real_screen < 0 || real_screen >= ScreenCount(KvPlayDisplay))
    return depth;
  // Every pixmap the player makes asks: the screen's own list, without a copy of it.
  const Screen* screen = ScreenOfDisplay(KvPlayDisplay, real_screen);
  // Zero means none found yet. On a screen offering 1, 24 and 32, depth 15 gives 24; on one
  // offering only 1 and 8 it falls back to 8.
  int deeper = 0, deepest = 0;
  for (int i = 0; i < screen->ndepths; ++i) {
    const int d = screen->depths[i].depth;
    if (d == depth) return depth;
    if (d > depth && (!deeper || d < deeper)) deeper = d;
    if (d > deepest) deepest = d;
  }
  return deeper ? deeper : deepest ? deepest : depth;
}

int KvPlayXID_GetBitsPerPixelOfDepth(int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(KvPlayDisplay, &count);
  int bits = 0;
  for (int i = 0; formats && i < count && !bits; ++i)
    if (formats[i].depth == depth) bits = formats[i].bits_per_pixel;
  if (formats) XFree(formats);
  return bits;
}

KvPlayXID_PhysColormap* KvPlayXID_GetPhysDefaultColormap(int r) {
  return HasDefault(r) ? gDefaults[r].phys : nullptr;
}

void KvPlayXID_ForgetDefaultColormaps(void) {
  free(gDefaults);
  gDefaults = nullptr;
  gDefaultsSize = 0;
}

void KvPlayXID_ClearScreenEntry(int screen) {
  // Screen 0 is passed over, so its entry stays until it is entered anew or the whole table is
  // cleared.
  if (screen >= 1 && screen < gScreenCount) gScreens[screen] = {0, 0, 0};
}

void KvPlayXID_ClearScreenTable(void) {
  for (int s = 0; s < gScreenCount; ++s) gScreens[s] = {0, 0, 0};
}

int KvPlayXID_GetScreenTableCount(void) { return gScreenCount; }

}  // namespace kestrel
