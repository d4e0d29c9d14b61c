// The replayed window's cursor hooks: what the window layer hands to the current cursor
// manager, and the window's own cursor state that the managers keep in it.
#include "Play/xobjects/KvPlayWindow.h"

#include "Play/xobjects/KSPlayCursorManager.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayUserColors.h"

namespace kestrel {

void KvPlayXID_Window::DefineCursor(const Ptr<KvPlayXID_Cursor>& cursor, KvError* err) {
  Ptr<KSPlayCursorManager> manager = KvPlayInternalState.fCursorManager;
  if (manager)
    manager->DefineCursor(Ptr<KvPlayXID_Window>(this), cursor, err);
  else
    fCursor = cursor;
}

void KvPlayXID_Window::ReleaseCursorColors(KvError* err) {
  // Forgotten before the deletion: its callback may look at the window.
  KvPlayXID_UserColorCell* foreground = fCursorForegroundCell;
  KvPlayXID_UserColorCell* background = fCursorBackgroundCell;
  if (foreground != KvPlayXID_UserColorCell_Direct) fCursorForegroundCell = nullptr;
  if (background != KvPlayXID_UserColorCell_Direct) fCursorBackgroundCell = nullptr;
  KvPlayXID_DeleteUserColor(foreground, err);
  KvPlayXID_DeleteUserColor(background, err);
}

void KvPlayXID_XFixesHideCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) {
  if (!window) return;
  if (Ptr<KSPlayCursorManager> manager = KvPlayInternalState.fCursorManager)
    manager->XFixesHideCursor(window, err);
  window->fXFixesHidden = 1;
}

void KvPlayXID_XFixesShowCursor(const Ptr<KvPlayXID_Window>& window, KvError* err) {
  if (!window) return;
  window->fXFixesHidden = 0;
  if (Ptr<KSPlayCursorManager> manager = KvPlayInternalState.fCursorManager)
    manager->XFixesShowCursor(window, err);
}

Ptr<KvPlayXID_Cursor> KvPlayXID_EffectiveCursor(const KvPlayXID_Window* window) {
  for (const KvPlayXID_Window* w = window; w;) {
    if (w->fCursor) return w->fCursor;
    w = w->fParent ? KvPlayXID_PeekWindow(w->fParent) : nullptr;
  }
  return nullptr;
}

Ptr<KvPlayXID_Cursor> KvPlayXID_GetCursor(uint32_t l3id, KvError* err) {
  if (!KvPlayXID_VerifyIsWindow(l3id, err)) return nullptr;
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  return w ? Ptr<KvPlayXID_Cursor>(w->fCursor) : nullptr;
}

}  // namespace kestrel
