// Stand-in until the player engine lands: the smallest definitions of what
// KvPlayEngine.h names, so that the X-object layer links and runs on its own. The
// engine defines all of these itself; this file is then deleted.
#include "Play/xobjects/KvPlayEngine.h"

#include "Play/xobjects/GCPool.h"
#include "Play/xobjects/KSPlayCursorManager.h"
#include "Play/xobjects/KSPlaySyncManager.h"
#include "Play/xobjects/KvPlayXID.h"
#include "Play/xobjects/PixmapPool.h"

// Stand-in until the player engine lands.
Display* KvPlayDisplay = nullptr;
// Stand-in until the player engine lands: the defaults of the configuration.
KvPlayConfig_t KvPlayConfig = {1, 1, 1, kestrel::TimeDiff::Msecs(10),
                               kestrel::TimeDiff::Msecs(30)};
// Stand-in until the player engine lands: every slot null (the layer's defaults).
KvPlayUIFunctions_t KvPlayUIFunctions = {};
// Stand-in until the player engine lands.
kestrel::Ptr<kestrel::GCPool> KvPlayGCPool;
// Stand-in until the player engine lands.
kestrel::Ptr<kestrel::PixmapPool> KvPlayPixmapPool;
// Stand-in until the player engine lands.
kestrel::Ptr<kestrel::KSPlaySyncManager> KvPlaySyncManager;
// Stand-in until the player engine lands.
KvPlayInternalState_t KvPlayInternalState;
// Stand-in until the player engine lands.
KSLogSection KvPlayCtrl_Log = nullptr;

// Stand-in until the player engine lands.
int KvPlayCtrl_GetCursorScreenNum(void) {
  kestrel::KvPlayXID_Window* w = KvPlayInternalState.cursor_window;
  return w ? w->fLogicalScreen : -1;
}
// Stand-in until the player engine lands.
void KvPlayCtrl_HideCursor(KvError* err) {
  if (auto manager = KvPlayInternalState.fCursorManager) manager->HideIfSoftcursor(err);
}
// Stand-in until the player engine lands: without a manager only notes that a redraw is due.
void KvPlayCtrl_ScheduleRedrawCursor(KvError* err) {
  if (auto manager = KvPlayInternalState.fCursorManager)
    manager->ScheduleRedrawCursor(err);
  else
    KvPlayInternalState.soft_cursor_redraw.scheduled = 1;
}
// Stand-in until the player engine lands: no recording is loaded.
const char* KvPlayCtrl_GetFileOrDirname(void) { return ""; }
