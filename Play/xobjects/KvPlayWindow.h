// The replayed window: the part of a recorded window's state that the player keeps
// without asking the server (tree, geometry, mapping, background and border, gravities,
// depth, class, visual, colormap, cursor) and its expose pixmap. This file holds the
// object, its release, the tree links and the cache of default Xlib colormaps; the
// operations that replay window requests build on it.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "Play/xobjects/KvPlayXID.h"
#include "objects/KSObject.h"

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

  uint32_t fParent = 0, fFirstChild = 0, fLastChild = 0, fNextSibling = 0, fPrevSibling = 0;
  int32_t fLogicalScreen = -1;
  int32_t fRealScreen = -1;
  KvPlayCMapDepPixmap_Rec_struct* fExposePixmap = nullptr;  // one reference
  int32_t fExposeWidth = 0, fExposeHeight = 0;
  int32_t fBackgroundKind = 0;  // 0 none, 1 pixel, 2 pixmap
  unsigned long fBackgroundPixel = 0;
  KvPlayCMapDepPixmap_Rec_struct* fBackgroundPixmap = nullptr;  // not owned
  int32_t fMapped = 0, fViewable = 0;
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

}  // namespace kestrel
