// Screen window placement and the registries of placed windows.
#include "Play/MotifUI/BrantPlacement.h"

#include <algorithm>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "base/KrelXtConfig.h"

namespace kestrel {

namespace {

// Indexed by recorded screen number. An entry whose window is 0 counts as empty, but its screen
// field can outlive the window: placement during a jump still reads it.
std::vector<BrantScreenWindowEntry> gScreenWindows;
// Indexed the same way, but filled only when the replay runs inside the GUI or a remote recording
// is configured, the two cases where each screen window gets a parent of its own.
std::vector<BrantScreenWindowEntry> gDeletableParents;
// Indexed by playback screen number; either empty or one window for each screen of the display.
std::vector<Window> gBackgrounds;

void Register(std::vector<BrantScreenWindowEntry>& table, Window window, int index, int screen,
              int x, int y, int width, int height) {
  // A negative index is dropped silently, so callers get no error for it.
  if (index < 0) return;
  if ((size_t)index >= table.size()) {
    // Growth is at least double plus four, or just enough for a large index: with 4 entries, index
    // 4 gives 12 and index 20 gives 21. The gaps are filled with default entries whose window is
    // 0, which the loops over the tables skip.
    size_t capacity = std::max(2 * table.size() + 4, (size_t)index + 1);
    table.resize(capacity);
  }
  table[index] = {window, screen, x, y, width, height};
}

void CreateBackgroundWindows() {
  // Safe to call for every placement: the set is made once and stays until
  // BrantControl_DestroyBackgroundWindows empties the list.
  if (!gBackgrounds.empty()) return;
  Display* d = playbackDisplay;
  for (int s = 0; s < ScreenCount(d); ++s) {
    XSetWindowAttributes a;
    a.background_pixel = 0;
    a.event_mask = KeyReleaseMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
    gBackgrounds.push_back(XCreateWindow(d, RootWindow(d, s), 0, 0, DisplayWidth(d, s),
                                         DisplayHeight(d, s), 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWBackPixel | CWEventMask, &a));
  }
  // Made while the replay is on screen (the player makes its windows as the replay
  // starts): shown at once, as Bc_MapPlaybackWindows shows those it finds.
  Bc_State s = BrantControl_GetState();
  // The range test relies on the order of the Bc_State enumerators between these two states.
  if (s >= Bc_StartingPlayback && s <= Bc_EndOfPlaybackPopup)
    for (Window w : gBackgrounds) XMapRaised(d, w);
}

// A parent made while the replay is on screen is shown at once, as the controller
// showed the others when playback started.
Window SimpleParent(Window parent, int w, int h) {
  Window p = XCreateSimpleWindow(playbackDisplay, parent, 0, 0, w, h, 0, 0, 0);
  Bc_State s = BrantControl_GetState();
  if (s >= Bc_StartingPlayback && s <= Bc_EndOfPlaybackPopup) XMapWindow(playbackDisplay, p);
  return p;
}

// Candidate coordinates along one axis: multiples of the size from both screen edges
// and from both edges of every window already placed on that screen.
std::vector<int> Grid(int size, int screenSize, const std::vector<std::pair<int, int>>& placed) {
  std::vector<int> g;
  // A step of zero or less would keep the loops below from ending.
  if (size <= 0) size = 1;
  // For size 400 on a screen of 1000 this gives 0, 400, 800 and then 1000, 600, 200 from the far
  // edge.
  for (int v = 0; v < screenSize; v += size) g.push_back(v);
  for (int v = screenSize; v > 0; v -= size) g.push_back(v);
  for (auto [p0, s0] : placed) {
    for (int v = p0; v < screenSize; v += size) g.push_back(v);
    for (int v = p0 - size; v > 0 && v < screenSize; v -= size) g.push_back(v);
    for (int v = p0 + s0; v < screenSize; v += size) g.push_back(v);
    for (int v = p0 + s0 - size; v > 0 && v < screenSize; v -= size) g.push_back(v);
  }
  std::sort(g.begin(), g.end());
  // unique drops only neighbouring duplicates, hence the sort before it. Neighbouring values then
  // bound cells that no placed window's edge cuts through, which the coverage test in
  // BrantPlacement_BestPlace depends on.
  g.erase(std::unique(g.begin(), g.end()), g.end());
  return g;
}

}  // namespace

// Tries every grid point as the top left corner and keeps the one showing the most uncovered area.
// With a 400x800 window at 0,0 on a 1000x800 screen, a second 400x800 window scores 0 at x=0,
// 160000 at x=200 and 320000 at x=400; x=600 only ties, so 400,0 wins. If nothing is uncovered
// anywhere, the result stays screen 0 at 0,0.
void BrantPlacement_BestPlace(const std::vector<BrantPlacementScreen>& screens,
                              const std::vector<BrantScreenWindowEntry>& placed, int w, int h,
                              int* bestScreen, int* bestX, int* bestY) {
  long long bestArea = 0;
  *bestScreen = 0;
  *bestX = 0;
  *bestY = 0;
  for (int s = 0; s < (int)screens.size(); ++s) {
    std::vector<std::pair<int, int>> px, py;
    std::vector<const BrantScreenWindowEntry*> on;
    for (const auto& e : placed) {
      if (!e.window || e.screen != s) continue;
      px.push_back({e.x, e.width});
      py.push_back({e.y, e.height});
      on.push_back(&e);
    }
    std::vector<int> xg = Grid(w, screens[s].width, px), yg = Grid(h, screens[s].height, py);
    if (xg.size() < 2 || yg.size() < 2) continue;
    for (size_t i = 0; i + 1 < xg.size(); ++i) {
      // i2 is the first grid line at or past the right edge of the candidate, or the last line
      // there is, so a part hanging off the screen earns no area.
      size_t i2 = i + 1;
      while (i2 < xg.size() - 1 && xg[i2] < xg[i] + w) ++i2;
      for (size_t j = 0; j + 1 < yg.size(); ++j) {
        size_t j2 = j + 1;
        while (j2 < yg.size() - 1 && yg[j2] < yg[j] + h) ++j2;
        long long area = 0;
        for (size_t c = i; c < i2; ++c)
          for (size_t r = j; r < j2; ++r) {
            bool covered = false;
            // A cell lies wholly inside or wholly outside a placed window, so comparing its
            // borders is enough. Cells under several windows are still discounted once.
            for (const auto* e : on)
              if (e->x <= xg[c] && xg[c + 1] <= e->x + e->width && e->y <= yg[r] &&
                  yg[r + 1] <= e->y + e->height)
                covered = true;
            if (!covered) area += (long long)(xg[c + 1] - xg[c]) * (yg[r + 1] - yg[r]);
          }
        bool better = area > bestArea;
        // Columns are the outer loop, so a later candidate can tie with a smaller y; ties go to
        // the topmost place, then the leftmost.
        if (area == bestArea && area > 0) {
          if (s < *bestScreen) better = true;
          else if (s == *bestScreen && (yg[j] < *bestY || (yg[j] == *bestY && xg[i] < *bestX)))
            better = true;
        }
        if (better) {
          bestArea = area;
          *bestScreen = s;
          *bestY = yg[j];
          *bestX = xg[i];
        }
      }
    }
  }
}

void BrantControl_GetScreenWindowCoordinatesAndParent(int index, int width, int height,
                                                      Window* parent, int* screen, int* x,
                                                      int* y, KvError* err) {
  Display* d = playbackDisplay;
  if (KrelXtConfig.play.isDisplayedInsideTheBrantGUI) {
    *screen = 0;
    *x = *y = 0;
    Window p;
    // Only the first recorded screen is shown in the GUI's playback window, which is sized to it
    // first; the others get a parent directly on the root window.
    if (index == 0) {
      BrantDialogs_SetPlaybackWindowSize(0, width, height);
      p = SimpleParent(BrantDialogs_GetPlaybackWindow(0), width, height);
    } else {
      p = SimpleParent(RootWindow(d, 0), width, height);
    }
    BrantControl_RegisterDeletableParentOfScreenWindow(p, index, 0, 0, 0, width, height, err);
    *parent = p;
    return;
  }
  if (KrelXtConfig.remoteRec) {
    *screen = 0;
    *x = *y = 0;
    Window p = SimpleParent(RootWindow(d, 0), width, height);
    BrantControl_RegisterDeletableParentOfScreenWindow(p, index, 0, 0, 0, width, height, err);
    *parent = p;
    return;
  }
  Bc_State s = BrantControl_GetState();
  // While jumping, the screen goes back to the playback screen it had before instead of being
  // placed anew. This works after BrantControl_ForgetScreenWindows because that leaves the screen
  // field alone.
  if (s == Bc_JumpingWhilePlaying || s == Bc_JumpingWhilePaused) {
    *screen = index >= 0 && (size_t)index < gScreenWindows.size() ? gScreenWindows[index].screen : 0;
    *x = *y = 0;
  } else {
    std::vector<BrantPlacementScreen> screens;
    for (int i = 0; i < ScreenCount(d); ++i) screens.push_back({DisplayWidth(d, i), DisplayHeight(d, i)});
    BrantPlacement_BestPlace(screens, gScreenWindows, width, height, screen, x, y);
    if (KSLogEntry_Start(KSMotifUI_Log_Placement, __func__, "BrantPlacement", __LINE__, err)) {
      KSLog(KSMotifUI_Log_Placement, err, "result: playbackScreen=%d, x=%d, y=%d\n", *screen, *x, *y);
      KSLogEntry_End(KSMotifUI_Log_Placement, err);
    }
  }
  // Must come before the lookup, since the list is empty until the first placement of this kind.
  CreateBackgroundWindows();
  *parent = gBackgrounds[*screen];
}

// Placement does not record its own result: until the window is registered here, the next search
// treats its area as free.
void BrantControl_RegisterScreenWindow(Window window, int index, int screen, int x, int y,
                                       int width, int height, KvError*) {
  Register(gScreenWindows, window, index, screen, x, y, width, height);
}

void BrantControl_RegisterDeletableParentOfScreenWindow(Window window, int index, int screen,
                                                        int x, int y, int width, int height,
                                                        KvError*) {
  Register(gDeletableParents, window, index, screen, x, y, width, height);
}

Window BrantControl_GetScreenWindow(int index) {
  return index >= 0 && (size_t)index < gScreenWindows.size() ? gScreenWindows[index].window : 0;
}

// With several windows on one playback screen, the one with the lowest index is returned.
Window BrantControl_GetScreenWindowForPlaybackDisplayScreenNum(int screen) {
  for (const auto& e : gScreenWindows)
    if (e.window && e.screen == screen) return e.window;
  return 0;
}

void BrantControl_ResizeScreenWindow(int index, Display* display, Window window, int width,
                                     int height, KvError*) {
  // X clips a child to its parent, so an own parent has to follow the new size too.
  if (index >= 0 && (size_t)index < gDeletableParents.size() && gDeletableParents[index].window)
    XResizeWindow(display, gDeletableParents[index].window, width, height);
  XResizeWindow(display, window, width, height);
  if (index == 0 && KrelXtConfig.play.isDisplayedInsideTheBrantGUI)
    BrantDialogs_SetPlaybackWindowSize(0, width, height);
}

void BrantControl_MapDeletableParentsOfScreenWindows() {
  if (!playbackDisplay) return;
  for (const auto& e : gDeletableParents)
    if (e.window) XMapWindow(playbackDisplay, e.window);
}

void BrantControl_DeleteDeletableParentsOfScreenWindows() {
  // Destroying a parent also destroys the windows inside it. Zeroing the entry makes a repeated
  // call harmless.
  for (auto& e : gDeletableParents) {
    if (e.window && playbackDisplay) XDestroyWindow(playbackDisplay, e.window);
    e.window = 0;
  }
}

void Bc_MapPlaybackWindows(bool raise) {
  if (!KrelXtConfig.play.enabled || !playbackDisplay) return;
  // Raising the backgrounds is enough to bring up the screen windows inside them, as children move
  // with their parent.
  for (Window w : gBackgrounds) {
    if (raise) XMapRaised(playbackDisplay, w);
    else XMapWindow(playbackDisplay, w);
  }
  for (const auto& e : gScreenWindows) {
    if (!e.window) continue;
    XMapWindow(playbackDisplay, e.window);
    XWindowAttributes a;
    if (XGetWindowAttributes(playbackDisplay, e.window, &a) && a.colormap)
      XInstallColormap(playbackDisplay, a.colormap);
  }
}

void BrantControl_ForgetScreenWindows() {
  // The X windows themselves are not destroyed, and the table keeps its size and screen numbers
  // for later jumps.
  for (auto& e : gScreenWindows) e.window = 0;
}

void BrantControl_DestroyBackgroundWindows() {
  for (Window w : gBackgrounds)
    if (playbackDisplay) XDestroyWindow(playbackDisplay, w);
  // Emptying the list lets the next placement create new backgrounds.
  gBackgrounds.clear();
}

const std::vector<Window>& BrantControl_BackgroundWindows() { return gBackgrounds; }

}  // namespace kestrel
