// The cursor managers: how the player shows the recorded pointer cursor, chosen once per
// loaded recording by the cursor type.
//
//   type                       manager                        GetCursorType
//   0                          hard: real X cursors defined   0
//                              on the replayed windows, the
//                              display's pointer is warped
//   1 and every value unlisted soft: painted into the windows 1
//   2                          shape: a shaped child window   2
//   3                          external: shape, position and  1
//                              visibility kept for a caller
//                              that draws the cursor itself
//
// The engine holds the current manager in its state and calls it from its frame
// interpreter and playback loop; the replayed windows call DefineCursor and the XFixes
// operations; the input visualisation hands its tint to SetKeyButtonVisualization.
// A manager has no state of its own beyond the tint: the pointer's window and position
// are the engine state's cursor_window, cursor_x and cursor_y, and the per-window
// cursor state lives in the replayed windows.
//
// Failures of X requests go to the display's error handler; only the colour and pixmap
// services fill the error record. Player's main thread only, except the tint pointer,
// which is safe against concurrent Set and Get.
#pragma once

#include <X11/Xlib.h>

#include "Play/inputvis/KSPlay_KeyButtonVisualization.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "base/KvError.h"
#include "objects/KSObject.h"

typedef int KvPlayCursorType_t;
enum {
  KvPlayCursorType_Hard = 0,
  KvPlayCursorType_Soft = 1,
  KvPlayCursorType_Shape = 2,
  KvPlayCursorType_External = 3
};

namespace kestrel {

class KSPlayCursorManager : public KSObject {
 public:
  KSPlayCursorManager() = default;
  ~KSPlayCursorManager() override;

  virtual int GetCursorType() const = 0;
  // A new cursor object of the manager's kind, without data.
  virtual Ptr<KvPlayXID_Cursor> CreateCursor(KvError* err) = 0;
  // Takes a painted cursor off cursor_window (or the given window) before a request
  // whose result depends on the pixels under it; nothing for real cursors.
  virtual void HideIfSoftcursor(KvError* err) {}
  virtual void HideIfSoftcursor(const Ptr<KvPlayXID_Window>& window, KvError* err) {}
  virtual void ScheduleRedrawCursor(KvError* err) {}
  virtual void RedrawCursor(KvError* err) {}
  // Makes cursor (null for None) the window's cursor.
  virtual void DefineCursor(const Ptr<KvPlayXID_Window>& window,
                            const Ptr<KvPlayXID_Cursor>& cursor, KvError* err);
  virtual void XFixesShowCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) {}
  virtual void XFixesHideCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) {}
  virtual Ptr<KvPlayXID_Cursor> CreatePixmapCursor(const Ptr<KvPlayXID_Pixmap>& source,
                                                   const Ptr<KvPlayXID_Pixmap>& mask,
                                                   const XColor& fg, const XColor& bg, unsigned x,
                                                   unsigned y, KvError* err);
  // The image arrives later, with its window, through SetARGBCursorData.
  virtual Ptr<KvPlayXID_Cursor> CreateARGBCursor(KvError* err);
  // The pointer's hotspot is now at (x, y) of window (a screen window).
  virtual void Move(const Ptr<KvPlayXID_Window>& window, int x, int y, KvError* err);
  virtual void IndicateNewKeyButtonVisualization() {}

  // Calls IndicateNewKeyButtonVisualization every time, even with the same tint.
  void SetKeyButtonVisualization(const Ptr<KSPlay_KeyButtonVisualization>& visualization);
  Ptr<KSPlay_KeyButtonVisualization> GetKeyButtonVisualization() const;

  // 0 hard, 2 shape, 3 external, anything else soft; err is not used.
  static Ptr<KSPlayCursorManager> CreateCursorManager(KvPlayCursorType_t type, KvError* err);

 private:
  Ptr<KSPlay_KeyButtonVisualization> fVisualization;
};

class KSPlayCursorManager_Hard : public KSPlayCursorManager {
 public:
  int GetCursorType() const override { return KvPlayCursorType_Hard; }
  Ptr<KvPlayXID_Cursor> CreateCursor(KvError* err) override;
  // A null cursor or one without an X cursor undefines the window's cursor.
  void DefineCursor(const Ptr<KvPlayXID_Window>& window, const Ptr<KvPlayXID_Cursor>& cursor,
                    KvError* err) override;
  // Warps the playback display's own pointer.
  void Move(const Ptr<KvPlayXID_Window>& window, int x, int y, KvError* err) override;
};

// The exporter's manager: it answers the soft cursor's type, since for the engine the
// cursor is drawn by the player's side, not by the X server.
class KSPlayCursorManager_External : public KSPlayCursorManager {
 public:
  int GetCursorType() const override { return KvPlayCursorType_Soft; }
  Ptr<KvPlayXID_Cursor> CreateCursor(KvError* err) override;
};

}  // namespace kestrel
