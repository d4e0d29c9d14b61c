// The cursor managers that draw the recorded cursor themselves: the soft one paints it
// into the replayed windows, the shape one shows it as a small shaped child window of
// the screen window. What they share lives in KSPlayCursorManager_Emulated: which
// window shows the cursor and where, rate-limited redraws, erasing around drawing
// requests, the colours of a pixmap cursor in the window's colormap (tinted by the key
// and button visualisation) and the blending of an ARGB cursor over what the window
// shows.
//
// The cursor is never drawn into the expose pixmaps: those hold the windows without it,
// so the cursor is erased by repainting its rectangle from them. With the expose
// pixmaps switched off a moved soft cursor therefore leaves its old image behind until
// that area is drawn again.
//
// A window's cursor shown flag is set by the first DrawCursor for it (whether or not
// anything could be drawn) and cleared when the pointer moves to another window;
// redraws, XFixes show and DefineCursor act only on windows with the flag set. Colour
// cells belong to the window; each cell's callback data holds the window and the
// manager until the cell is deleted. Player's main thread only.
#pragma once

#include <X11/Xlib.h>

#include "Play/xobjects/KSPlayCursorManager.h"

namespace kestrel {

struct KvPlayXID_UserColorCell;
struct KvPlayXID_UserColorEvent;

class KSPlayCursorManager_Emulated : public KSPlayCursorManager {
 public:
  void HideIfSoftcursor(KvError* err) override;
  // Repaints the cursor's rectangle from the expose pixmaps; the shown flag stays.
  void HideIfSoftcursor(const Ptr<KvPlayXID_Window>& window, KvError* err) override;
  // One redraw per burst: a pending one keeps its urgency time.
  void ScheduleRedrawCursor(KvError* err) override;
  // Redraws in cursor_window; the next redraw may come after the minimum interval.
  void RedrawCursor(KvError* err) override;
  void DefineCursor(const Ptr<KvPlayXID_Window>& window, const Ptr<KvPlayXID_Cursor>& cursor,
                    KvError* err) override;
  void XFixesShowCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) override;
  void XFixesHideCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) override;
  // Without a window nothing happens and the state keeps the old position.
  void Move(const Ptr<KvPlayXID_Window>& window, int x, int y, KvError* err) override;
  // Redraws at once, so that the tint shows; the redraw's errors are dropped.
  void IndicateNewKeyButtonVisualization() override;

  // Draws the window's cursor with its hotspot at (x, y) and records (x, y) and the
  // shown flag in the window.
  virtual void DrawCursor(const Ptr<KvPlayXID_Window>& window, int x, int y, KvError* err) = 0;
  // Shows cursor (null for none) in place of the window's, at the window's position.
  virtual void ChangeCursor(const Ptr<KvPlayXID_Window>& window,
                            const Ptr<KvPlayXID_EmulatedCursor>& cursor, KvError* err);
  virtual void MoveOrChangeCursor(const Ptr<KvPlayXID_Window>& old_window,
                                  const Ptr<KvPlayXID_Window>& new_window,
                                  const Ptr<KvPlayXID_EmulatedCursor>& cursor, int x, int y,
                                  KvError* err) {}

  void RedrawCursorIfActive(const Ptr<KvPlayXID_Window>& window, KvError* err);
  // Makes the window's cursor foreground and background pixels fit its pixmap cursor in
  // the window's colormap, allocating cells only when a colour changed.
  void UpdatePixmapCursorColors(const Ptr<KvPlayXID_Window>& window, KvError* err);
  // The ARGB cursor blended over what the window and its inferiors show at the cursor's
  // place, in the window's visual; null on visuals other than TrueColor and DirectColor.
  // left and top are always set. The caller destroys the image.
  XImage* ComputeARGBCursorImage(const Ptr<KvPlayXID_Window>& window,
                                 const Ptr<KvPlayXID_EmulatedCursor>& cursor, int x, int y,
                                 int& left, int& top, KvError* err);

  // The part of a move both managers share: the old window gives up the cursor's colours
  // when the cursor changes and its shown flag when the pointer leaves it; the new window
  // takes the cursor.
  void HandOverCursor(const Ptr<KvPlayXID_Window>& old_window,
                      const Ptr<KvPlayXID_Window>& new_window,
                      const Ptr<KvPlayXID_EmulatedCursor>& cursor,
                      const KvPlayXID_EmulatedCursor* old_cursor, KvError* err);

  static void EmulatedCursorForeground_Callback(KvPlayXID_UserColorCell* cell,
                                                const KvPlayXID_UserColorEvent* event,
                                                const Ptr<KSObject>& data, KvError* err);
  static void EmulatedCursorBackground_Callback(KvPlayXID_UserColorCell* cell,
                                                const KvPlayXID_UserColorEvent* event,
                                                const Ptr<KSObject>& data, KvError* err);
};

// The data of one colour cell that the manager allocated for a window.
class KSPlayCursorManager_UserColorCallbackData : public KSObject {
 public:
  KSPlayCursorManager_UserColorCallbackData(const Ptr<KSPlayCursorManager_Emulated>& manager,
                                            const Ptr<KvPlayXID_Window>& window)
      : fManager(manager), fWindow(window) {}
  ~KSPlayCursorManager_UserColorCallbackData() override;

  Ptr<KSPlayCursorManager_Emulated> fManager;
  Ptr<KvPlayXID_Window> fWindow;
};

// The window's cursor when it is an emulated cursor, else null.
Ptr<KvPlayXID_EmulatedCursor> KvPlayCursor_EmulatedCursorOf(const KvPlayXID_Window* window);

class KSPlayCursorManager_Soft : public KSPlayCursorManager_Emulated {
 public:
  int GetCursorType() const override { return KvPlayCursorType_Soft; }
  Ptr<KvPlayXID_Cursor> CreateCursor(KvError* err) override;
  void DrawCursor(const Ptr<KvPlayXID_Window>& window, int x, int y, KvError* err) override;
  // Paints the new place first, then repairs the old one from the expose pixmaps; within
  // one window only where the new cursor does not cover it, so nothing flickers.
  void MoveOrChangeCursor(const Ptr<KvPlayXID_Window>& old_window,
                          const Ptr<KvPlayXID_Window>& new_window,
                          const Ptr<KvPlayXID_EmulatedCursor>& cursor, int x, int y,
                          KvError* err) override;
};

class KSPlayCursorManager_Shape : public KSPlayCursorManager_Emulated {
 public:
  int GetCursorType() const override { return KvPlayCursorType_Shape; }
  Ptr<KvPlayXID_Cursor> CreateCursor(KvError* err) override;
  // Unmaps the cursor window of the window's shape cursor.
  void XFixesHideCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) override;
  void XFixesShowCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) override;
  // Paints the image into the cursor window's background and moves, clears and raises it.
  void DrawCursor(const Ptr<KvPlayXID_Window>& window, int x, int y, KvError* err) override;
  void MoveOrChangeCursor(const Ptr<KvPlayXID_Window>& old_window,
                          const Ptr<KvPlayXID_Window>& new_window,
                          const Ptr<KvPlayXID_EmulatedCursor>& cursor, int x, int y,
                          KvError* err) override;
};

}  // namespace kestrel
