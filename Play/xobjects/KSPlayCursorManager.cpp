/*
 * Chooses how a replay shows the cursor and keeps the state the strategies share.
 * CreateCursorManager picks the subclass; the base then builds a cursor in two steps, CreateCursor
 * for the strategy's own object and a second call that fills it. The base also records the
 * window's cursor and the last position, and the hard manager sends its Xlib request before
 * calling the base for that bookkeeping.
 */
#include "Play/xobjects/KSPlayCursorManager.h"

#include "Play/xobjects/KSPlayCursorManagerEmulated.h"
#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

KSPlayCursorManager::~KSPlayCursorManager() = default;

Ptr<KSPlayCursorManager> KSPlayCursorManager::CreateCursorManager(KvPlayCursorType_t type,
                                                                  KvError*) {
  switch (type) {
    case KvPlayCursorType_Hard: return new KSPlayCursorManager_Hard();
    case KvPlayCursorType_Shape: return new KSPlayCursorManager_Shape();
    case KvPlayCursorType_External: return new KSPlayCursorManager_External();
    // Any value without a case above lands here too, so an unknown type still yields a manager
    // rather than null.
    default: return new KSPlayCursorManager_Soft();
  }
}

void KSPlayCursorManager::DefineCursor(const Ptr<KvPlayXID_Window>& window,
                                       const Ptr<KvPlayXID_Cursor>& cursor, KvError*) {
  // A null cursor is stored as well and replaces the window's previous one.
  if (window) window->fCursor = cursor;
}

Ptr<KvPlayXID_Cursor> KSPlayCursorManager::CreatePixmapCursor(const Ptr<KvPlayXID_Pixmap>& source,
                                                              const Ptr<KvPlayXID_Pixmap>& mask,
                                                              const XColor& fg, const XColor& bg,
                                                              unsigned x, unsigned y,
                                                              KvError* err) {
  Ptr<KvPlayXID_Cursor> cursor = CreateCursor(err);
  // A null from CreateCursor goes straight back to the caller. Otherwise the cursor is returned
  // whatever the fill step reports, so failures there show only in err.
  if (cursor) cursor->SetPixmapCursorData(source, mask, &fg, &bg, x, y, err);
  return cursor;
}

Ptr<KvPlayXID_Cursor> KSPlayCursorManager::CreateARGBCursor(KvError* err) {
  Ptr<KvPlayXID_Cursor> cursor = CreateCursor(err);
  if (cursor) cursor->InitARGBCursorData(err);
  return cursor;
}

void KSPlayCursorManager::Move(const Ptr<KvPlayXID_Window>& window, int x, int y, KvError*) {
  // Stored even when the window is null; x and y are relative to this window.
  KvPlayInternalState.cursor_window = window;
  KvPlayInternalState.cursor_x = x;
  KvPlayInternalState.cursor_y = y;
}

void KSPlayCursorManager::SetKeyButtonVisualization(
    const Ptr<KSPlay_KeyButtonVisualization>& visualization) {
  // The counted pointer locks itself and releases the old tint after unlocking.
  fVisualization = visualization;
  // Must follow the assignment, so that a handler calling GetKeyButtonVisualization gets the new
  // value.
  IndicateNewKeyButtonVisualization();
}

Ptr<KSPlay_KeyButtonVisualization> KSPlayCursorManager::GetKeyButtonVisualization() const {
  return fVisualization;
}

// ---------------------------------------------------------------- hard

Ptr<KvPlayXID_Cursor> KSPlayCursorManager_Hard::CreateCursor(KvError*) {
  return new KvPlayXID_HardCursor();
}

void KSPlayCursorManager_Hard::DefineCursor(const Ptr<KvPlayXID_Window>& window,
                                            const Ptr<KvPlayXID_Cursor>& cursor, KvError* err) {
  if (!window) return;
  // None removes the window's own cursor, and X then shows the parent's.
  XDefineCursor(KvPlayDisplay, window->fXID, cursor ? Cursor(cursor->fXID) : None);
  KSPlayCursorManager::DefineCursor(window, cursor, err);
}

void KSPlayCursorManager_Hard::Move(const Ptr<KvPlayXID_Window>& window, int x, int y,
                                    KvError* err) {
  // With None as source window the warp is unconditional, and x and y count from the target's
  // origin: (10, 20) lands 10 pixels right of and 20 below its top left corner. Without a window
  // only the bookkeeping below happens.
  if (window) XWarpPointer(KvPlayDisplay, None, window->fXID, 0, 0, 0, 0, x, y);
  KSPlayCursorManager::Move(window, x, y, err);
}

// ---------------------------------------------------------------- external

Ptr<KvPlayXID_Cursor> KSPlayCursorManager_External::CreateCursor(KvError*) {
  // Returned unfilled; the base's CreatePixmapCursor or CreateARGBCursor supplies the data.
  return new KvPlayXID_ExternalCursor();
}

}  // namespace kestrel
