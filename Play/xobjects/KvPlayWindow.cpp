/*
 * Links recorded windows into a tree by L3 IDs instead of pointers, and caches default X
 * colormaps. Each step through the tree looks the ID up again, so one that no longer names a
 * window gives null rather than a stale pointer. Inserting and removing keep the sibling links and
 * the parent's first and last child in step, and freeing a subtree depends on that to find its way
 * without recursion.
 */
#include "Play/xobjects/KvPlayWindow.h"

#include <stdlib.h>

#include "Play/xobjects/KvPlayCMapDepPixmap.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayScreens.h"
#include "Play/xobjects/KvPlayUserColors.h"
#include "base/KvXUtils.h"

namespace kestrel {

namespace {

struct DefaultColormap {
  int real_screen;
  int depth;
  Visual* visual;
  Colormap colormap;
  DefaultColormap* next;
};
// Entries are keyed by real screen, depth and visual, and own their X colormap until the cache is
// deleted.
DefaultColormap* gDefaultColormaps = nullptr;  // newest first

}  // namespace

KvPlayXID_Window* KvPlayXID_PeekWindow(uint32_t l3id) {
  KvPlayXID_Object* o = KvPlayXID_PeekObject(l3id);
  // The cast relies on the window types coming first in the enum, up to and including the root
  // window.
  return o && o->fType <= KvPlayXID_Type_RootWindow ? static_cast<KvPlayXID_Window*>(o) : nullptr;
}

KvPlayXID_Window::KvPlayXID_Window(KvPlayXID_Type type) : KvPlayXID_Drawable(type) {
  KvUtils_InitXColor(&fCursorForeground);
  KvUtils_InitXColor(&fCursorBackground);
}

KvPlayXID_Window::~KvPlayXID_Window() {
  // A destructor has no caller to report to, so errors are gathered locally and released.
  KvError err = nullptr;
  Destroy(&err);
  KvError_Release(&err);
}

void KvPlayXID_Window::SetL3ID(uint32_t l3id) {
  fL3ID = l3id;
  // A screen window is its own fScreenWindow. Children copy that value when inserted, so the ID
  // has to be set before then.
  if (fType == KvPlayXID_Type_ScreenWindow) fScreenWindow = l3id;
}

void KvPlayXID_Window::DestroyInternal(KvError* err) {
  KvPlayCMapDepPixmap_Unref(fExposePixmap, err);
  fExposePixmap = nullptr;
  // Null and directly allocated colours pass through this call unharmed. Clearing the fields
  // afterwards keeps a second destruction from deleting the same cells again.
  KvPlayXID_DeleteUserColor(fCursorForegroundCell, err);
  KvPlayXID_DeleteUserColor(fCursorBackgroundCell, err);
  fCursorForegroundCell = fCursorBackgroundCell = nullptr;
  // A cursor keeps colormap-dependent pixmaps; a window that outlives the table (the
  // player state's cursor window) must not keep them past the records' release.
  fCursor = nullptr;
  if (fType == KvPlayXID_Type_ScreenWindow && fLogicalScreen >= 1 &&
      fLogicalScreen < KvPlayXID_GetScreenTableCount())
    KvPlayXID_ClearScreenEntry(fLogicalScreen);
  DisconnectWindowFromColormap();
}

void KvPlayXID_InsertChildWindow(uint32_t parent, uint32_t child, KvError* err) {
  KvPlayXID_Window* p = KvPlayXID_PeekWindow(parent);
  KvPlayXID_Window* c = KvPlayXID_PeekWindow(child);
  if (!p || !c) return;
  // The child goes last among its siblings and must not be linked elsewhere, as old neighbours are
  // not updated. The screen fields below are copied to this child only, not to windows already
  // under it.
  c->fParent = parent;
  c->fNextSibling = 0;
  c->fPrevSibling = p->fLastChild;
  if (KvPlayXID_Window* last = KvPlayXID_PeekWindow(p->fLastChild))
    last->fNextSibling = child;
  else
    p->fFirstChild = child;
  p->fLastChild = child;
  c->fScreenWindow = p->fScreenWindow;
  c->fLogicalScreen = p->fLogicalScreen;
  c->fRealScreen = p->fRealScreen;
}

void KvPlayXID_RemoveChildWindow(uint32_t l3id, KvError* err) {
  KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
  if (!w || !w->fParent) return;
  KvPlayXID_Window* p = KvPlayXID_PeekWindow(w->fParent);
  KvPlayXID_Window* prev = KvPlayXID_PeekWindow(w->fPrevSibling);
  KvPlayXID_Window* next = KvPlayXID_PeekWindow(w->fNextSibling);
  // Removing B from A, B, C links A with C in both directions. Removing an only child sets the
  // parent's first and last child to 0.
  if (prev) prev->fNextSibling = w->fNextSibling;
  else if (p) p->fFirstChild = w->fNextSibling;
  if (next) next->fPrevSibling = w->fPrevSibling;
  else if (p) p->fLastChild = w->fPrevSibling;
  w->fParent = w->fNextSibling = w->fPrevSibling = 0;
}

// Frees everything below start but not start itself, children before parents. If 1 has children 2
// and 3, and 2 has child 4, the order is 4, 2, 3.
void KvPlayXID_FreeAllChildren(uint32_t start, KvError* err) {
  uint32_t current = start;
  for (;;) {
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(current);
    if (!w) return;
    if (w->fFirstChild && KvPlayXID_PeekWindow(w->fFirstChild)) {
      current = w->fFirstChild;
      continue;
    }
    if (current == start || current == 0) return;
    // The next step has to be read before the removal zeroes the links and the free ends the
    // window. Going back up works because the removal has also moved the parent's fFirstChild on.
    uint32_t next = w->fNextSibling ? w->fNextSibling : w->fParent;
    if (w->fType != KvPlayXID_Type_ScreenWindow) KvPlayXID_RemoveChildWindow(current, err);
    KvPlayXID_FreeXID(current, err);
    current = next;
  }
}

uint32_t KvPlayXID_GetColormapOfWindow(uint32_t l3id, KvError* err) {
  for (int guard = 0; l3id != 0 && guard < 100000; ++guard) {
    KvPlayXID_Window* w = KvPlayXID_PeekWindow(l3id);
    if (!w) return 0;
    // A value of 1 sends the search on to the parent. The guard ends it after 100000 steps should
    // the parent links form a loop.
    if (w->fColormap != 1) return w->fColormap;
    l3id = w->fParent;
  }
  return 0;
}

Colormap KvPlayXID_GetDefaultXlibColormap(int real_screen, int depth, Visual* visual,
                                          Window parent, KvError* err) {
  for (DefaultColormap* e = gDefaultColormaps; e; e = e->next)
    if (e->real_screen == real_screen && e->depth == depth && e->visual == visual)
      return e->colormap;
  // The parent window only serves to create the colormap and is not part of the key, so later
  // callers with another parent get the same one.
  auto* e = static_cast<DefaultColormap*>(Kvmem_alloc(sizeof(DefaultColormap), err));
  if (!e) return None;
  *e = {real_screen, depth, visual, XCreateColormap(KvPlayDisplay, parent, visual, AllocNone),
        gDefaultColormaps};
  gDefaultColormaps = e;
  return e->colormap;
}

void KvPlayXID_DeleteDefaultXlibColormapCache(KvError* err) {
  while (DefaultColormap* e = gDefaultColormaps) {
    gDefaultColormaps = e->next;
    // Without a display only the entries are freed; the cache ends up empty either way.
    if (KvPlayDisplay) XFreeColormap(KvPlayDisplay, e->colormap);
    free(e);
  }
}

}  // namespace kestrel
