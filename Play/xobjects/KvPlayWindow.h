// The replayed window: the part of a recorded window's state that the player keeps
// without asking the server (tree, geometry, mapping, background and border, gravities,
// depth, class, visual, colormap, cursor) and its expose pixmap. This file holds the
// object, its release, the tree links and the cache of default Xlib colormaps; the
// operations that replay window requests build on it.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "Play/xobjects/KvPlayXID.h"
#include "objects/KSCondition.h"
#include "objects/KSObject.h"
#include "recfile/KvL3FramesWindow.h"

namespace kestrel {

struct KvPlayCMapDepPixmap_Rec_struct;
struct KvPlayXID_UserColorCell;

class KvPlayXID_Window : public KvPlayXID_Drawable {
 public:
  explicit KvPlayXID_Window(KvPlayXID_Type type);
  ~KvPlayXID_Window() override;

  void SetL3ID(uint32_t l3id) override;
  // Releases the expose pixmap and the cursor colour cells, clears the screen-table
  // entry of a screen window of screen 1 and above, and leaves the colormap. The X
  // window itself is destroyed by whoever replays DestroyWindow or clears the table.
  void DestroyInternal(KvError* err) override;
  // Unlinks the window from its colormap's window list.
  void DisconnectWindowFromColormap();
  // Releases the expose pixmap and forgets it.
  void DestroyExposePixmap(KvError* err);
  // Hands the window and the cursor (null for none) to the current cursor manager,
  // which stores it; without a manager the window stores it itself.
  void DefineCursor(const Ptr<KvPlayXID_Cursor>& cursor, KvError* err);
  // Deletes the two cursor colour cells when they are real cells and forgets them.
  void ReleaseCursorColors(KvError* err);

  uint32_t fParent = 0, fFirstChild = 0, fLastChild = 0, fNextSibling = 0, fPrevSibling = 0;
  int32_t fLogicalScreen = -1;
  int32_t fRealScreen = -1;
  KvPlayCMapDepPixmap_Rec_struct* fExposePixmap = nullptr;  // one reference
  int32_t fExposeWidth = 0, fExposeHeight = 0;
  int32_t fBackgroundKind = 0;  // 0 none, 1 pixel, 2 pixmap
  unsigned long fBackgroundPixel = 0;
  KvPlayCMapDepPixmap_Rec_struct* fBackgroundPixmap = nullptr;  // not owned
  int32_t fMapped = 0, fViewable = 0;
  bool fWaitsForRepaint = false;  // KvPlayXID_WindowWaitsForRepaint (KvPlayExposeRead.h)
  int32_t fX = 0, fY = 0, fBorderWidth = 0;
  int32_t fBorderKind = 0;
  unsigned long fBorderPixel = 0;
  KvPlayCMapDepPixmap_Rec_struct* fBorderPixmap = nullptr;  // not owned
  int32_t fDepth = 8;
  int32_t fClass = InputOutput;
  Visual* fVisual = nullptr;
  int32_t fBitGravity = 0;
  int32_t fWinGravity = 1;
  uint32_t fColormap = 0;
  uint32_t fNextOnColormap = 0, fPrevOnColormap = 0;
  Ptr<KvPlayXID_Cursor> fCursor;
  int32_t fCursorShown = 0, fCursorX = 0, fCursorY = 0;
  uint8_t fXFixesHidden = 0;
  int32_t fCursorColorColormap = 0;
  XColor fCursorForeground, fCursorBackground;
  uint32_t fCursorForegroundPixel = 0, fCursorBackgroundPixel = 0;
  // null none; the value 1 means allocated directly, nothing to release.
  KvPlayXID_UserColorCell* fCursorForegroundCell = nullptr;
  KvPlayXID_UserColorCell* fCursorBackgroundCell = nullptr;
};

// The window of a slot without taking a reference (null when it holds no window).
KvPlayXID_Window* KvPlayXID_PeekWindow(uint32_t l3id);

// Links child as the last child of parent and copies the parent's screen window and
// screen numbers into it.
void KvPlayXID_InsertChildWindow(uint32_t parent, uint32_t child, KvError* err);
// Unlinks the window from its parent's child list; a window without parent stays.
void KvPlayXID_RemoveChildWindow(uint32_t l3id, KvError* err);
// Frees every descendant, children before parents; the window itself stays.
void KvPlayXID_FreeAllChildren(uint32_t l3id, KvError* err);

// The window's colormap L3 ID, following copy-from-parent (1) up the tree; 0 for none
// or a free slot on the way.
uint32_t KvPlayXID_GetColormapOfWindow(uint32_t l3id, KvError* err);

// The cache of Xlib colormaps that window creation makes for windows without one.
Colormap KvPlayXID_GetDefaultXlibColormap(int real_screen, int depth, Visual* visual,
                                          Window parent, KvError* err);
void KvPlayXID_DeleteDefaultXlibColormapCache(KvError* err);

// The largest expose pixmap; parts of larger windows are not mirrored.
constexpr int KvPlayXID_MaxExposeWidth = 16384;
constexpr int KvPlayXID_MaxExposeHeight = 8192;

// The recorded screen of a drawable: a window's logical screen, a pixmap's that of the
// screen window it was made for (its record's screen without one); 0 for others.
int KvPlayXID_GetScreenNumOfDrawableObject(const Ptr<KvPlayXID_Drawable>& drawable, KvError* err);
int KvPlayXID_GetScreenNumOfDrawable(uint32_t l3id, KvError* err);
// The real screen of a drawable of the playback display (0 when unknown).
int KvPlayXID_GetRealScreenNumOfDrawableObject(const Ptr<KvPlayXID_Drawable>& drawable,
                                               KvError* err);
int KvPlayXID_GetRealScreenNumOfDrawable(uint32_t l3id, KvError* err);
// A window's depth (a root window's: its screen's) or a pixmap record's; 0 for other
// objects. The slot must be used.
int KvPlayXID_GetDepthOfDrawable(uint32_t l3id, KvError* err);

// Translates recorded window attributes for the colormap the window will use
// (initial_colormap, or the recorded one with the colormap bit; 1 resolved through
// the parent); returns that colormap's L3 ID.
uint32_t KvPlayXID_TranslateWindowAttributes(const KvL3_XSetWindowAttributes* recorded,
                                             unsigned long mask, uint32_t initial_colormap,
                                             uint32_t parent, XSetWindowAttributes* out,
                                             KvPlayCMapDepPixmap_Rec_struct** background,
                                             KvPlayCMapDepPixmap_Rec_struct** border,
                                             KvError* err);

// Replays CreateWindow. l3_window_type: 0 and 2 ordinary, 1 a screen window (made by
// the UI), 3 nothing to create.
void KvPlayXID_XCreateWindow(uint32_t l3id, int l3_window_type, int logical_screen,
                             const Ptr<KSCondition>& condition, uint32_t parent, int x, int y,
                             unsigned width, unsigned height, unsigned border_width, int depth,
                             unsigned window_class, uint32_t visual, unsigned long mask,
                             const KvL3_XSetWindowAttributes* attributes, KvError* err);
// Depth and class; a visual of 1 is the parent's, a null one is asked from the server.
void KvPlayXID_SetMiscWindowData(uint32_t l3id, int depth, int window_class, Visual* visual,
                                 KvError* err);

void KvPlayXID_IndicateMap(uint32_t l3id, KvError* err);
void KvPlayXID_IndicateUnmap(uint32_t l3id, KvError* err);
void KvPlayXID_ConfigureWindow(uint32_t l3id, unsigned mask, XWindowChanges* changes,
                               KvError* err);
void KvPlayXID_IndicateBeforeConfigureWindow(uint32_t l3id, unsigned mask,
                                             XWindowChanges* changes, KvError* err);
void KvPlayXID_IndicateAfterConfigureWindow(uint32_t l3id, unsigned mask,
                                            XWindowChanges* changes, KvError* err);
void KvPlayXID_XChangeWindowAttributes(uint32_t l3id, unsigned long mask,
                                       const KvL3_XSetWindowAttributes* recorded, KvError* err);
void KvPlayXID_ChangeWindowAttributes(uint32_t l3id, unsigned long mask,
                                      const KvL3_XSetWindowAttributes* recorded,
                                      const XSetWindowAttributes* translated,
                                      KvPlayCMapDepPixmap_Rec_struct* background,
                                      KvPlayCMapDepPixmap_Rec_struct* border, KvError* err);

// Clears a rectangle of the expose pixmap to the window's background; width 0 runs to
// the right edge, height 0 to the bottom. A background of none clears to pixel 0 only
// with fill_if_none.
void KvPlayXID_ExposePixmap_ClearArea(uint32_t l3id, int x, int y, unsigned width,
                                      unsigned height, int fill_if_none, KvError* err);
void KvPlayXID_ExposePixmap_ClearAll(uint32_t l3id, KvError* err);
KvPlayCMapDepPixmap_Rec_struct* KvPlayXID_GetExposePixmap(uint32_t l3id, KvError* err);

// The recording hides or shows the cursor over a window with XFixes: the manager acts
// while the window's XFixes-hidden flag is still clear (hide) or already clear (show).
void KvPlayXID_XFixesHideCursor(const Ptr<KvPlayXID_Window>& window, KvError* err);
void KvPlayXID_XFixesShowCursor(const Ptr<KvPlayXID_Window>& window, KvError* err);
// The cursor the window shows: its own, or with None the nearest ancestor's, as X
// shows it (recorded clients often define the cursor on a parent only).
Ptr<KvPlayXID_Cursor> KvPlayXID_EffectiveCursor(const KvPlayXID_Window* window);
// The window's cursor after KvPlayXID_VerifyIsWindow; null when the check fails.
Ptr<KvPlayXID_Cursor> KvPlayXID_GetCursor(uint32_t l3id, KvError* err);

uint32_t KvPlayXID_GetParentWindow(uint32_t l3id, KvError* err);
uint32_t KvPlayXID_GetFirstChildWindow(uint32_t l3id, KvError* err);
uint32_t KvPlayXID_GetNextSiblingWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetWidthOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetHeightOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetBorderWidthOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetClassOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetDepthOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetRelativeXCoordOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetRelativeYCoordOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_GetXOffsetOfWindowRelativeToParent(uint32_t l3id, KvError* err);
int KvPlayXID_GetYOffsetOfWindowRelativeToParent(uint32_t l3id, KvError* err);
int KvPlayXID_GetScreenNumOfWindow(uint32_t l3id, KvError* err);
uint32_t KvPlayXID_GetScreenWindowOfWindow(uint32_t l3id, KvError* err);
int KvPlayXID_IsWindowVisible(uint32_t l3id, KvError* err);
Visual* KvPlayXID_GetXlibVisualOfWindow(uint32_t l3id, KvError* err);

}  // namespace kestrel
