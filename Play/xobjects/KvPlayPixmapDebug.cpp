// Windows that show a replayed pixmap on the screen while the player is debugged.
#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayPixmapFont.h"

namespace kestrel {

namespace {

// The pixmap object of a pixmap L3 ID; the type lookup's messages are shown, its error
// record is dropped.
KvPlayXID_Pixmap* DebugPixmap(uint32_t l3id) {
  KvError err = nullptr;
  const bool is_pixmap = KvPlayXID_IsPixmap(l3id, &err);
  KvError_Release(&err);
  return is_pixmap ? static_cast<KvPlayXID_Pixmap*>(KvPlayXID_PeekObject(l3id)) : nullptr;
}

}  // namespace

void KvPlayXID_DebugShowPixmap(uint32_t l3id) {
  KvPlayXID_Pixmap* p = DebugPixmap(l3id);
  if (!p || !p->fRecord) return;
  KvPlayXID_DebugClosePixmap(l3id);
  XSetWindowAttributes attributes = {};
  attributes.background_pixmap = p->GetXlibPixmap();
  Window w = XCreateWindow(KvPlayDisplay, DefaultRootWindow(KvPlayDisplay), 0, 0,
                           unsigned(KvPlayCMapDepPixmap_GetWidth(p->fRecord)),
                           unsigned(KvPlayCMapDepPixmap_GetHeight(p->fRecord)), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixmap, &attributes);
  XMapRaised(KvPlayDisplay, w);
  p->fDebugWindow = w;
}

void KvPlayXID_DebugUpdatePixmap(uint32_t l3id) {
  KvPlayXID_Pixmap* p = DebugPixmap(l3id);
  if (!p || !p->fDebugWindow) return;
  // Setting the background again makes the server take the pixmap's current contents.
  XSetWindowAttributes attributes = {};
  attributes.background_pixmap = None;
  XChangeWindowAttributes(KvPlayDisplay, p->fDebugWindow, CWBackPixmap, &attributes);
  attributes.background_pixmap = p->GetXlibPixmap();
  XChangeWindowAttributes(KvPlayDisplay, p->fDebugWindow, CWBackPixmap, &attributes);
  XClearArea(KvPlayDisplay, p->fDebugWindow, 0, 0, 0, 0, False);
}

void KvPlayXID_DebugClosePixmap(uint32_t l3id) {
  KvPlayXID_Pixmap* p = DebugPixmap(l3id);
  if (!p || !p->fDebugWindow) return;
  XDestroyWindow(KvPlayDisplay, p->fDebugWindow);
  p->fDebugWindow = 0;
}

}  // namespace kestrel
