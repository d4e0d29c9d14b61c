// Base colormaps with their cells, user colours and their notifications, and the
// translation of window pixels into base colormaps (GCs, window backgrounds, copies).
#include "Rec/xlib/KvXlibBaseColormap.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Rec/xlib/KvXlibInternal.h"
#include "base/KvAssert.h"
#include "base/KvIDPool.h"
#include "base/KvXUtils.h"

using namespace kvxlib;

// The user colours sharing a cell form a doubly linked list by ID. A cell can be in use with an
// empty list: KvXlib_BaseColormap_StoreColors fills cells without users, and Unlink leaves in_use
// set, so a later request for the same colour still matches the cell.
struct KvXlibBaseColormapCell {
  int32_t in_use;
  XColor color;
  KvXlibBaseColormap* owner;
  uint32_t first;  // first user colour of the cell's list, 0 for none
};

// cells grows on demand, so cell_count says how far the table reaches, not how large the real
// colormap is. Doubling in KvXlib_BaseColormap_StoreColors can push cell_count past maximum, so
// code that picks cells for user colours has to test both.
struct KvXlibBaseColormap_struct {
  KvXlibBaseColormapCell* cells;
  uint64_t cell_count;
  uint64_t maximum;       // cells below this are handed out to user colours
  uint64_t visual_cells;  // the real colormap's size: nothing is stored at or above it
  Colormap native;
  KvXlibBaseColormap *previous, *next;
};

namespace {

// The ID is the index into gUserColors. next and previous are IDs rather than pointers because the
// vector moves its entries when it grows; 0 ends the list. color keeps the requested RGB, even
// when the cell provides only a near colour.
struct UserColor {
  int32_t in_use;
  XColor color;
  KvXlibUserColorCallback callback;
  void* data;
  uint32_t next, previous;
  KvXlibBaseColormap* base;
  uint64_t provided_pixel;
  uint32_t id;
  // Taken by the layer for a window's translation: nobody else will authorise the ID
  // again, so the deletion gives it back itself.
  int32_t layer_owned;
};

KvXlibBaseColormap* gBaseColormaps = nullptr;
// Resizing invalidates every UserColor pointer, so look the entry up again by ID after anything
// that may allocate a user colour, callbacks included.
std::vector<UserColor> gUserColors;
// Created with the first base colormap. ID 0 is registered at once, so 0 can mean "none" in cell
// lists and window pixel tables.
KvIDPool* gUserColorIds = nullptr;
int gInstallInhibited = 0;

constexpr uint64_t kMaxUserColorCells = 256;
constexpr unsigned short kDoRGB = DoRed | DoGreen | DoBlue;

// What the layer's own translations attach to a user colour.
struct WindowColorRecord {
  // The window must stay valid as long as the record does, since WindowUserColorCallback reads it
  // on each notification.
  KvXlibXID window;
  unsigned long pixel;
};

// Returns the slot even when its colour is deleted; callers that need a colour still in use go
// through Live. ID 0 gives null, which lets list code follow an end marker without a separate
// test.
UserColor* Entry(uint32_t id) {
  if (id == 0 || id >= gUserColors.size()) return nullptr;
  return &gUserColors[id];
}
UserColor* Live(uint32_t id) {
  UserColor* u = Entry(id);
  return u && u->in_use ? u : nullptr;
}

KvXlibBaseColormap* Find(Colormap native) {
  for (KvXlibBaseColormap* b = gBaseColormaps; b; b = b->next)
    if (b->native == native) return b;
  return nullptr;
}

// Makes the table at least want cells long and does not shrink it. On success the cells move, so
// pointers into the old array are stale; on failure the old table stays as it was.
bool GrowCells(KvXlibBaseColormap* b, uint64_t want, KvError* err) {
  if (want <= b->cell_count) return true;
  auto* cells = static_cast<KvXlibBaseColormapCell*>(Kvmem_alloc(want * sizeof(KvXlibBaseColormapCell), err));
  if (!cells) return false;
  if (b->cells) memcpy(cells, b->cells, b->cell_count * sizeof(KvXlibBaseColormapCell));
  for (uint64_t i = b->cell_count; i < want; ++i) {
    memset(&cells[i], 0, sizeof cells[i]);
    cells[i].owner = b;
    cells[i].color.pixel = i;
  }
  free(b->cells);
  b->cells = cells;
  b->cell_count = want;
  return true;
}

// The size a table must grow to so that it holds index: twice its size, or just enough.
uint64_t GrownSize(uint64_t size, uint64_t index) {
  // For a size of 4, index 5 gives 8 and index 9 gives 10; an empty table asked for index 7 gets
  // 8. Doubling keeps a run of rising indexes from copying the table each time.
  if (size == 0) return index + 1;
  return index < 2 * size ? 2 * size : index + 1;
}

uint64_t Distance(const XColor& a, const XColor& b) {
  // Both operands are promoted to int, and the larger comes first, so the difference cannot wrap.
  // The sum over three channels is at most 3 * 65535 = 196605.
  auto d = [](unsigned short x, unsigned short y) { return static_cast<uint64_t>(x > y ? x - y : y - x); };
  return d(a.red, b.red) + d(a.green, b.green) + d(a.blue, b.blue);
}

Display* DisplayOr(Display* d) { return d ? d : RealDisplay(); }

// Relies on base and provided_pixel still naming the cell that holds the entry. Without a previous
// entry the colour should be the head, but first is changed only if it really names this ID, as a
// list may have been detached already.
void Unlink(UserColor* u) {
  KvXlibBaseColormap* b = u->base;
  if (!b || u->provided_pixel >= b->cell_count) return;
  KvXlibBaseColormapCell* cell = &b->cells[u->provided_pixel];
  if (UserColor* prev = Entry(u->previous))
    prev->next = u->next;
  else if (cell->first == u->id)
    cell->first = u->next;
  if (UserColor* next = Entry(u->next)) next->previous = u->previous;
  u->next = u->previous = 0;
}

// Exact match, else a free cell, else a new one, else the nearest colour.
void AssignCell(Display* d, KvXlibBaseColormap* b, UserColor* u, XColor* out, KvError* err) {
  // Free and nearest cells are sought below this limit. The exact match below looks at the whole
  // table, so a colour stored by the client in a cell above maximum can still be shared.
  uint64_t limit = b->cell_count < b->maximum ? b->cell_count : b->maximum;
  int64_t chosen = -1;
  for (uint64_t i = 0; i < b->cell_count && chosen < 0; ++i) {
    const XColor& c = b->cells[i].color;
    if (b->cells[i].in_use && c.red == u->color.red && c.green == u->color.green && c.blue == u->color.blue)
      chosen = static_cast<int64_t>(i);
  }
  int64_t fresh = -1;
  if (chosen < 0) {
    for (uint64_t i = 0; i < limit && fresh < 0; ++i)
      if (!b->cells[i].in_use) fresh = static_cast<int64_t>(i);
    // The table is full but may still grow: sizes run 1, 2, 4 and so on up to maximum, and the
    // first added cell, at the old size, is the free one.
    if (fresh < 0 && b->cell_count < b->maximum) {
      uint64_t old = b->cell_count;
      uint64_t want = old ? 2 * old : 1;
      if (want > b->maximum) want = b->maximum;
      if (GrowCells(b, want, err)) fresh = static_cast<int64_t>(old);
    }
  }
  if (fresh >= 0) {
    KvXlibBaseColormapCell* cell = &b->cells[fresh];
    cell->in_use = 1;
    cell->first = 0;
    cell->color.pixel = static_cast<unsigned long>(fresh);
    cell->color.red = u->color.red;
    cell->color.green = u->color.green;
    cell->color.blue = u->color.blue;
    cell->color.flags = kDoRGB;
    // The server's cell is written here, which needs a colormap with writable cells;
    // KvXlib_CreateBaseColormap asks for AllocAll for GrayScale and PseudoColor for this reason.
    XStoreColor(DisplayOr(d), b->native, &cell->color);
    chosen = fresh;
  }
  if (chosen < 0) {
    uint64_t best = UINT64_MAX;
    for (uint64_t i = 0; i < limit; ++i) {
      if (!b->cells[i].in_use) continue;
      uint64_t dist = Distance(b->cells[i].color, u->color);
      // The strict comparison makes the lowest index win a tie, so the same table gives the same
      // choice each time.
      if (dist < best) {
        best = dist;
        chosen = static_cast<int64_t>(i);
      }
    }
  }
  // Reached when no cell below the limit is in use and none could be added, for example when the
  // first table allocation fails. Clearing in_use is the failure signal: callers find out through
  // Live, and out is left untouched.
  if (chosen < 0) {
    u->in_use = 0;
    return;
  }
  KvXlibBaseColormapCell* cell = &b->cells[chosen];
  // The colour becomes the new head of the cell's list. The old head's back link must be set while
  // cell->first still names it.
  u->next = cell->first;
  if (UserColor* old = Entry(cell->first)) old->previous = u->id;
  u->previous = 0;
  cell->first = u->id;
  u->provided_pixel = static_cast<uint64_t>(chosen);
  u->color.pixel = static_cast<unsigned long>(chosen);
  u->base = b;
  u->in_use = 1;
  // The caller gets the cell's actual colour, which differs from the requested one when the
  // nearest cell was taken.
  if (out) {
    *out = cell->color;
    out->pixel = static_cast<unsigned long>(chosen);
  }
}

void GiveBackIfLayerOwned(UserColor* u, KvError* err) {
  // The flag is cleared before the ID goes back, so one deletion returns it once. IDs handed to
  // clients stay reserved until KvXlib_AuthorizeReuseOfUserColorID.
  if (u->layer_owned && !u->in_use) {
    u->layer_owned = 0;
    KvIDReturnID(gUserColorIds, u->id, err);
  }
}

// Tells the owner that the user colour is gone and takes it out of its cell.
void Delete(uint32_t id, KvError* err) {
  UserColor* u = Live(id);
  if (!u) return;
  KvXlibUserColorNotification n;
  memset(&n, 0, sizeof n);
  n.kind = KvXlibUserColor_Deleted;
  KvXlibUserColorCallback cb = u->callback;
  void* data = u->data;
  // The callback runs while the colour is still live and linked, so it can still query the ID. It
  // must not delete that same ID, since the entry would be found live and the callback entered
  // again.
  if (cb) cb(id, &n, data, err);
  u = Live(id);  // the callback may have grown the table
  if (!u) return;
  Unlink(u);
  u->in_use = 0;
  GiveBackIfLayerOwned(u, err);
}

// Asks the host to expose the window first and then its descendants. Without a GenerateExpose hook
// nothing happens, and a destroyed window ends the descent for its whole branch.
void ExposeSubtree(KvXlibXID w) {
  const KvXlibHost& h = Host();
  if (!h.GenerateExpose || !IsType(w, KvXlibXIDType_Window) || w->destroyed) return;
  h.GenerateExpose(h.data, w);
  for (KvXlibXID c = w->u.window.first_child; IsType(c, KvXlibXIDType_Window); c = c->u.window.next_sibling)
    ExposeSubtree(c);
}

void WindowUserColorCallback(uint32_t id, const KvXlibUserColorNotification* n, void* data, KvError*) {
  auto* rec = static_cast<WindowColorRecord*>(data);
  // Read before the record may be freed below, because the window is still needed for the expose.
  KvXlibXID window = rec->window;
  // A change needs no table update: the table holds the user colour's ID, and the next translation
  // reads the new provided pixel through it. Exposing the window makes it redraw with that pixel.
  if (n->kind == KvXlibUserColor_Deleted) {
    KvXlibWindowPart* w = &window->u.window;
    // The entry is cleared only if it still holds this ID, so a newer colour stored for the same
    // pixel survives.
    if (rec->pixel < static_cast<unsigned long>(w->pixel_table_count) && w->pixel_table[rec->pixel] == id)
      w->pixel_table[rec->pixel] = 0;
    free(rec);
  }
  if (!window->destroyed) ExposeSubtree(window);
}

// Gives -1 when there is no usable visual, a value that matches no X visual class and so falls
// through the class tests.
int VisualClassOf(KvXlibXID colormap) {
  KvXlibVisual v = KvXlibXID_GetVisualOfColormap(colormap);
  return v && v != KvXlib_CopyFromParent ? v->info.c_class : -1;
}

// These are the two classes where a pixel is a single index into writable cells, so window pixels
// need mapping to base cells. Pixels of other classes pass through unchanged.
bool IsTranslatedClass(int c) { return c == GrayScale || c == PseudoColor; }

// Returns the ID even when no cell could be assigned, so a caller that depends on the colour has
// to check Live(id). data is stored as given and is not freed here.
uint32_t NewUserColor(Display* d, KvXlibBaseColormap* b, const XColor* requested, KvXlibUserColorCallback cb,
                      void* data, XColor* out, KvError* err) {
  uint32_t id = KvIDRequestID(gUserColorIds);
  // IDs can run ahead of the table, which grows to twice its size or just enough for the ID,
  // whichever is larger. IDs are reused too, so the slot is reset before it is filled.
  if (id >= gUserColors.size()) {
    size_t want = gUserColors.size() * 2;
    if (want < static_cast<size_t>(id) + 1) want = static_cast<size_t>(id) + 1;
    gUserColors.resize(want, UserColor{});
  }
  UserColor* u = &gUserColors[id];
  *u = UserColor{};
  u->color = *requested;
  u->callback = cb;
  u->data = data;
  u->id = id;
  AssignCell(d, b, u, out, err);
  return id;
}

// The public allocation and the window translation share this lookup, so both show up in the log
// under the allocation's name.
KvXlibBaseColormap* FindLogged(Colormap colormap) {
  KvXlibBaseColormap* b = Find(colormap);
  KSLOG_ENTRY(gLogBaseColormap, nullptr,
              "KvXlib_AllocateUserColorInBaseColormap: xlib_colormap=%ld, base_colormap=%p\n",
              static_cast<long>(colormap), static_cast<void*>(b));
  return b;
}

}  // namespace

// ---- base colormaps and user colours ----

Colormap KvXlib_CreateBaseColormap(Display* d, Window window, Visual* visual, int alloc, KvError* err) {
  if (!gUserColorIds) {
    gUserColorIds = KvIDNewPool(err);
    if (!gUserColorIds) return 0;
    KvIDRegisterID(gUserColorIds, 0, err);
  }
  int vclass = visual ? visual->c_class : -1;
  // AssignCell writes cells with XStoreColor, and the server refuses that for cells not allocated
  // to the client. The caller's alloc is therefore overridden for the translated classes.
  int real_alloc = IsTranslatedClass(vclass) ? AllocAll : alloc;
  auto* b = static_cast<KvXlibBaseColormap*>(Kvmem_alloc(sizeof(KvXlibBaseColormap), err));
  // Memory comes before the X request, so a failed allocation leaves no server colormap behind.
  if (!b) return 0;
  Colormap native = XCreateColormap(DisplayOr(d), window, visual, real_alloc);
  memset(b, 0, sizeof *b);
  b->native = native;
  // A visual with 4096 map entries gives visual_cells 4096 and maximum 256: the client may store
  // into all 4096 cells, but user colours get new cells only in the first 256. Without a visual
  // both are 256.
  b->visual_cells = visual && visual->map_entries > 0 ? static_cast<uint64_t>(visual->map_entries) : kMaxUserColorCells;
  b->maximum = b->visual_cells < kMaxUserColorCells ? b->visual_cells : kMaxUserColorCells;
  b->next = gBaseColormaps;
  if (gBaseColormaps) gBaseColormaps->previous = b;
  gBaseColormaps = b;
  KSLOG_ENTRY(gLogBaseColormap, nullptr, "KvXlib_CreateBaseColormap: xlib_colormap=%ld\n",
              static_cast<long>(native));
  return native;
}

void KvXlib_FreeBaseColormap(Display* d, Colormap colormap, KvError* err) {
  KSLOG_ENTRY(gLogBaseColormap, nullptr, "KvXlib_FreeBaseColormap: xlib_colormap=%ld\n",
              static_cast<long>(colormap));
  KvXlibBaseColormap* b = Find(colormap);
  // A colormap the layer did not make is not the client's to free through it.
  if (!b) return;
  XFreeColormap(DisplayOr(d), colormap);
  for (uint64_t i = 0; i < b->cell_count; ++i) {
    if (!b->cells[i].in_use) continue;
    // The head is read afresh on each pass because Delete unlinks it and moves first to the next
    // colour. The base colormap stays in the global list meanwhile, so callbacks can still look it
    // up.
    while (uint32_t id = b->cells[i].first) {
      Delete(id, err);
      // A callback that did not let go would loop here; the cell is dropped anyway.
      if (b->cells[i].first == id) b->cells[i].first = 0;
    }
  }
  if (b->previous) b->previous->next = b->next;
  else gBaseColormaps = b->next;
  if (b->next) b->next->previous = b->previous;
  free(b->cells);
  free(b);
}

void KvXlib_BaseColormap_StoreColors(Display* d, Colormap colormap, const XColor* colors, int count,
                                     KvError* err) {
  KSLOG_ENTRY(gLogBaseColormap, nullptr, "KvXlib_BaseColormap_StoreColors: xlib_colormap=%ld\n",
              static_cast<long>(colormap));
  KvXlibBaseColormap* b = Find(colormap);
  if (!b || count <= 0 || !colors) return;
  std::vector<XColor> sent;
  for (int k = 0; k < count; ++k) {
    const XColor& c = colors[k];
    uint64_t index = c.pixel;
    // The server would reject a pixel outside the real colormap, so such entries are skipped and
    // the rest of the batch goes on.
    if (index >= b->visual_cells) continue;
    // When growth fails the loop ends, but the colours gathered so far are still sent to the
    // server below.
    if (!GrowCells(b, index < b->cell_count ? b->cell_count : GrownSize(b->cell_count, index), err)) break;
    sent.push_back(c);
    KvXlibBaseColormapCell* cell = &b->cells[index];
    XColor old = cell->color;
    // Only a cell with user colours needs anyone moved; any other cell simply takes the new colour
    // and counts as used from now on.
    bool had_users = cell->in_use && cell->first != 0;
    cell->color = c;
    cell->color.pixel = static_cast<unsigned long>(index);
    cell->in_use = 1;
    if (!had_users) {
      cell->first = 0;
      continue;
    }
    // With the RGB unchanged, the user colours still see the colour they were given and can stay
    // where they are.
    if (KvUtils_EqualXColorRGB(&old, &c)) continue;
    // The list is detached before its members are placed again, because AssignCell may put one
    // back on this same cell when its requested colour equals the new one. Walking the live list
    // would then mix old and new links.
    uint32_t id = cell->first;
    cell->first = 0;
    while (UserColor* u = Live(id)) {
      // Saved first, since AssignCell overwrites the link and the callback may move the table.
      uint32_t next = u->next;
      u->next = u->previous = 0;
      KvXlibUserColorNotification n;
      memset(&n, 0, sizeof n);
      n.kind = KvXlibUserColor_Changed;
      // If a red user colour sat in cell 3 and the client stores blue there, the colour may land
      // in free cell 7; the callback then sees old_pixel 3 and color.pixel 7.
      n.old_pixel = index;
      AssignCell(d, b, u, &n.color, err);
      if (u->in_use && u->callback) u->callback(id, &n, u->data, err);
      id = next;
    }
  }
  // Sent after the moves, so the new cells are filled before the old ones change. It also keeps
  // the server equal to the table when a later entry of the batch overwrites a cell just given to
  // a moved colour.
  if (!sent.empty()) XStoreColors(DisplayOr(d), colormap, sent.data(), static_cast<int>(sent.size()));
}

uint32_t KvXlib_AllocateUserColorInBaseColormap(Display* d, Colormap colormap, const XColor* requested,
                                                KvXlibUserColorCallback callback, void* data, XColor* out,
                                                KvError* err) {
  KSAssert(requested != nullptr, "a user colour needs a requested colour");
  KvXlibBaseColormap* b = FindLogged(colormap);
  // For a colormap without a base, out repeats the request with pixel 0, and the returned 0 is an
  // ID that the other functions treat as no colour.
  if (!b) {
    if (out) {
      *out = *requested;
      out->pixel = 0;
    }
    return 0;
  }
  return NewUserColor(d, b, requested, callback, data, out, err);
}

void KvXlib_DeleteUserColor(uint32_t id, KvError* err) { Delete(id, err); }

// Deleting a colour leaves its ID reserved, so an ID the client still holds cannot suddenly name
// another colour. This call releases it and is ignored while the colour is live; make it once per
// deleted ID.
void KvXlib_AuthorizeReuseOfUserColorID(uint32_t id, KvError* err) {
  UserColor* u = Entry(id);
  if (!u || u->in_use) return;
  u->layer_owned = 0;
  KvIDReturnID(gUserColorIds, id, err);
}

Colormap KvXlib_GetBaseColormapOfUserColor(uint32_t id) {
  UserColor* u = Live(id);
  return u && u->base ? u->base->native : 0;
}

void KvXlib_GetLogicalColorOfUserColor(uint32_t id, XColor* out) {
  if (UserColor* u = Live(id))
    if (out) *out = u->color;
}

// Gives 0 for a dead ID, which is also a valid pixel, so the result alone does not tell whether
// the colour exists.
uint64_t KvXlib_GetProvidedPixelOfUserColor(uint32_t id) {
  UserColor* u = Live(id);
  return u ? u->provided_pixel : 0;
}

KvXlibBaseColormap* KvXlib_BaseColormapOfXlibColormap(Colormap colormap) { return Find(colormap); }

uint64_t KvXlib_BaseColormapCellCount(Colormap colormap) {
  KvXlibBaseColormap* b = Find(colormap);
  return b ? b->cell_count : 0;
}

// One flag serves all displays and screens. It is not a count: a single enable undoes any number
// of inhibits.
void KvXlib_InhibitColormapInstall(Display*, int) { gInstallInhibited = 1; }
void KvXlib_EnableColormapInstall(Display*, int) { gInstallInhibited = 0; }
void KvXlib_InhibitColormapInstallation(int on) { gInstallInhibited = on ? 1 : 0; }
int KvXlib_ColormapInstallationInhibited(void) { return gInstallInhibited; }

// ---- colour contexts and translation ----

void KvXlib_SetBaseColormapMarkInSubtree(KvXlibXID window, uint64_t value) {
  // The mark is 0 for no base colormap, 1 for one inherited from an ancestor, and otherwise the
  // XID of the window's own base. The given window keeps its mark; just its descendants are set.
  if (!IsType(window, KvXlibXIDType_Window)) return;
  for (KvXlibXID c = window->u.window.first_child; IsType(c, KvXlibXIDType_Window); c = c->u.window.next_sibling) {
    // A window with its own base decides for its whole subtree, so the walk stops there.
    if (c->u.window.base_colormap > 1) continue;
    c->u.window.base_colormap = static_cast<int32_t>(value);
    KvXlib_SetBaseColormapMarkInSubtree(c, value);
  }
}

// Walks up from the window, looking for the nearest base colormap and the nearest explicit
// colormap at once. The context is the window where the first of the two turns up; its pixel table
// holds the translations. The other outputs are written only when found is set to 1.
void KvXlib_CheckForBasecolormap(Display*, KvXlibXID window, int* found, KvXlibXID* colormap, uint64_t* base,
                                 KvXlibXID* context) {
  if (found) *found = 0;
  if (!IsType(window, KvXlibXIDType_Window) || window == KvXlib_None || window->u.window.base_colormap == 0 ||
      window->u.window.kind > KvXlibWindowKind_Screen)
    return;
  uint64_t got_base = 0;
  KvXlibXID got_cmap = nullptr, got_context = nullptr;
  for (KvXlibXID w = window; IsType(w, KvXlibXIDType_Window) && w != KvXlib_None; w = w->u.window.parent) {
    KvXlibWindowPart* p = &w->u.window;
    if (p->kind > KvXlibWindowKind_Screen) break;
    // Take a window with mark 1 and its own colormap C, under a parent with base B. The first step
    // finds C and makes the window the context, the second finds B. Had the window no colormap,
    // the parent would be the context, and the siblings would share its table.
    if (!got_base && p->base_colormap != 1) {
      got_base = static_cast<uint32_t>(p->base_colormap);
      if (!got_context) got_context = w;
      // A mark of 0 above an inherited mark ends the inheritance without a base.
      if (!got_base) return;
    }
    if (!got_cmap && (p->attribute_mask & CWColormap) && p->attributes.colormap != KvXlib_None &&
        p->attributes.colormap) {
      got_cmap = p->attributes.colormap;
      if (!got_context) got_context = w;
    }
    if (got_base && got_cmap) {
      if (found) *found = 1;
      if (colormap) *colormap = got_cmap;
      if (base) *base = got_base;
      if (context) *context = got_context;
      return;
    }
  }
}

void KvXlib_GetColorOfColormap(KvXlibXID colormap, unsigned long pixel, XColor* out, KvError*) {
  // A pixel with no stored colour stays all zero, so a translation treats it as black.
  memset(out, 0, sizeof *out);
  if (!IsType(colormap, KvXlibXIDType_Colormap)) return;
  const KvXlibColormapPart* m = &colormap->u.colormap;
  int vclass = VisualClassOf(colormap);
  // The indexed classes run from StaticGray, 0, to PseudoColor, 3; the lower bound keeps out the
  // -1 of a missing visual.
  if (vclass >= StaticGray && vclass <= PseudoColor) {
    if (const KvXlibColorCell* found = KvXlibXID_FindColorCell(m, pixel); found && found->set) {
      const KvXlibColorCell& c = *found;
      out->pixel = c.pixel;
      out->red = c.red;
      out->green = c.green;
      out->blue = c.blue;
      out->flags = static_cast<char>(c.flags);
    }
    return;
  }
  if (vclass == TrueColor || vclass == DirectColor) {
    unsigned long r = 0, g = 0, b = 0;
    // The pixel is split into one index per channel, and each channel is then looked up on its own
    // cell.
    KvXlibVisual_GetComponentsOfPixel(&KvXlibXID_GetVisualOfColormap(colormap)->info, pixel, &r, &g, &b);
    bool any = false;
    // A channel index that was never stored reads as the index itself.
    auto pick = [&](unsigned long index, int flag, unsigned short KvXlibColorCell::*field) -> unsigned short {
      const KvXlibColorCell* cell = KvXlibXID_FindColorCell(m, index);
      // DirectColor channels can be stored separately, so a cell counts for a channel only if that
      // channel's flag is set.
      if (cell && (vclass != DirectColor || (cell->flags & flag))) {
        any = true;
        return cell->*field;
      }
      return static_cast<unsigned short>(index);
    };
    out->red = pick(r, DoRed, &KvXlibColorCell::red);
    out->green = pick(g, DoGreen, &KvXlibColorCell::green);
    out->blue = pick(b, DoBlue, &KvXlibColorCell::blue);
    // With no channel stored, the bare indexes would pass for a colour, so the result goes back to
    // all zero as for the indexed classes.
    if (!any) {
      memset(out, 0, sizeof *out);
      return;
    }
    out->pixel = pixel;
    out->flags = kDoRGB;
  }
}

// Maps a window pixel to a cell of the base colormap through the context window's pixel table,
// which caches a user colour ID for each pixel. Pixels of other visual classes, or without a
// window as context, come back unchanged; 0 is returned when no cell or memory can be had.
unsigned long KvXlib_TranslatePixelToBaseColormap(Display* d, unsigned long pixel, KvXlibXID colormap, uint64_t base,
                                                  KvXlibXID context, KvError* err) {
  XColor logical;
  KvXlib_GetColorOfColormap(colormap, pixel, &logical, err);
  if (!IsTranslatedClass(VisualClassOf(colormap)) || !IsType(context, KvXlibXIDType_Window)) return pixel;
  KvXlibWindowPart* w = &context->u.window;
  uint64_t size = static_cast<uint64_t>(w->pixel_table_count);
  if (pixel < size && w->pixel_table[pixel]) {
    uint32_t id = static_cast<uint32_t>(w->pixel_table[pixel]);
    // The cached colour holds only while it belongs to this base and the window colormap still
    // gives the pixel the same RGB. A recoloured cell or a switched base makes it stale.
    UserColor* u = Live(id);
    if (u && u->base && u->base->native == base && u->color.red == logical.red &&
        u->color.green == logical.green && u->color.blue == logical.blue)
      return u->provided_pixel;
    // For a live ID the callback clears the entry, frees the record and exposes the window. Delete
    // does nothing for a dead ID, so the entry is cleared here as well.
    Delete(id, err);
    w->pixel_table[pixel] = 0;
  } else if (pixel >= size) {
    // Beyond any cell a PseudoColor colormap can have: sent as its low byte, untracked.
    if (pixel > 256) return pixel & 0xff;
    // The pixel is at most 256 here, so this growth gives at most 512 entries. An empty table
    // asked for pixel 5 gets 6 entries, and pixel 8 then makes it 12.
    uint64_t want = GrownSize(size, pixel);
    auto* t = static_cast<unsigned long*>(Kvmem_alloc(want * sizeof(unsigned long), err));
    if (!t) return 0;
    memset(t, 0, want * sizeof(unsigned long));
    if (w->pixel_table) memcpy(t, w->pixel_table, size * sizeof(unsigned long));
    free(w->pixel_table);
    w->pixel_table = t;
    w->pixel_table_count = static_cast<int32_t>(want);
  }
  KvXlibBaseColormap* b = FindLogged(static_cast<Colormap>(base));
  if (!b) {
    w->pixel_table[pixel] = 0;
    return 0;
  }
  // WindowUserColorCallback owns the record once the colour is live and frees it on deletion; if
  // the colour gets no cell, it is freed below.
  auto* rec = static_cast<WindowColorRecord*>(Kvmem_alloc(sizeof(WindowColorRecord), err));
  if (!rec) return 0;
  rec->window = context;
  rec->pixel = pixel;
  XColor out;
  memset(&out, 0, sizeof out);
  uint32_t id = NewUserColor(d, b, &logical, WindowUserColorCallback, rec, &out, err);
  UserColor* u = Live(id);
  if (!u) {
    // No cell at all: the ID and the record go back at once.
    KvIDReturnID(gUserColorIds, id, err);
    free(rec);
    return 0;
  }
  u->layer_owned = 1;
  // The ID is stored, not the provided pixel, so a move made by KvXlib_BaseColormap_StoreColors is
  // picked up by the next lookup.
  w->pixel_table[pixel] = id;
  return u->provided_pixel;
}

// When temporary comes back as 1, the returned GC is a new one that the caller must free;
// otherwise it is the GC's own native one and must be left alone. A drawable that is not a window
// finds no base and gets the native GC.
GC KvXlib_GetNativeGCForDrawing(Display* d, KvXlibGC gc, KvXlibXID drawable, int* temporary, KvError* err) {
  if (temporary) *temporary = 0;
  if (!gc) return nullptr;
  int found = 0;
  KvXlibXID cmap = nullptr, context = nullptr;
  uint64_t base = 0;
  KvXlib_CheckForBasecolormap(d, drawable, &found, &cmap, &base, &context);
  if (!found || !gc->native) return gc->native;
  XGCValues v;
  memset(&v, 0, sizeof v);
  // Pixels that were not set explicitly are not translated.
  unsigned long mask = gc->mask & (GCForeground | GCBackground);
  if (mask & GCForeground)
    v.foreground = KvXlib_TranslatePixelToBaseColormap(d, gc->values.foreground, cmap, base, context, err);
  if (mask & GCBackground)
    v.background = KvXlib_TranslatePixelToBaseColormap(d, gc->values.background, cmap, base, context, err);
  GC tmp = XCreateGC(d, static_cast<Drawable>(drawable->xlib_id), mask, &v);
  if (!tmp) return gc->native;
  // All GC components except the two pixels are copied, since copying those would overwrite the
  // translated values.
  XCopyGC(d, gc->native, ((1UL << (GCLastBit + 1)) - 1) & ~static_cast<unsigned long>(GCForeground | GCBackground),
          tmp);
  if (temporary) *temporary = 1;
  return tmp;
}

// The window's stored attributes keep the client's own pixels, and only the native window receives
// translated ones. Running this with translate false therefore restores the originals without a
// reverse mapping.
static void ChangeNativePixels(Display* d, KvXlibXID window, KvXlibXID cmap, uint64_t base, KvXlibXID context,
                               bool translate, KvError* err) {
  KvXlibWindowPart* p = &window->u.window;
  unsigned long mask = p->attribute_mask & (CWBackPixel | CWBorderPixel);
  if (!mask) return;
  XSetWindowAttributes xa;
  memset(&xa, 0, sizeof xa);
  xa.background_pixel = p->attributes.background_pixel;
  xa.border_pixel = p->attributes.border_pixel;
  if (translate) {
    if (mask & CWBackPixel) xa.background_pixel = KvXlib_TranslatePixelToBaseColormap(d, xa.background_pixel, cmap, base, context, err);
    if (mask & CWBorderPixel) xa.border_pixel = KvXlib_TranslatePixelToBaseColormap(d, xa.border_pixel, cmap, base, context, err);
  }
  XChangeWindowAttributes(DisplayOr(d), static_cast<Window>(window->xlib_id), mask, &xa);
}

void KvXlib_TranslateWindowPixelsInSubtree(Display* d, KvXlibXID window, KvXlibXID cmap, uint64_t base,
                                           KvXlibXID context, KvError* err) {
  if (!IsType(window, KvXlibXIDType_Window)) return;
  ChangeNativePixels(d, window, cmap, base, context, true, err);
  for (KvXlibXID c = window->u.window.first_child; IsType(c, KvXlibXIDType_Window); c = c->u.window.next_sibling) {
    // Only children that inherit the base are followed; one with its own base or none is skipped
    // along with its subtree.
    if (c->u.window.base_colormap != 1) continue;
    KvXlibWindowPart* cp = &c->u.window;
    // A child with its own colormap becomes the context for its subtree, the same choice
    // KvXlib_CheckForBasecolormap makes from below, so both use one pixel table.
    if ((cp->attribute_mask & CWColormap) && cp->attributes.colormap && cp->attributes.colormap != KvXlib_None)
      KvXlib_TranslateWindowPixelsInSubtree(d, c, cp->attributes.colormap, base, c, err);
    else
      KvXlib_TranslateWindowPixelsInSubtree(d, c, cmap, base, context, err);
  }
}

// Follows the children marked 1, so it has to run before those marks are reset or the descendants
// keep their translated pixels.
void KvXlib_RestoreWindowPixelsInSubtree(Display* d, KvXlibXID window, KvError* err) {
  if (!IsType(window, KvXlibXIDType_Window)) return;
  ChangeNativePixels(d, window, nullptr, 0, nullptr, false, err);
  for (KvXlibXID c = window->u.window.first_child; IsType(c, KvXlibXIDType_Window); c = c->u.window.next_sibling)
    if (c->u.window.base_colormap == 1) KvXlib_RestoreWindowPixelsInSubtree(d, c, err);
}

// Overwrites the pixels in native, so that must be a copy separate from the window's stored
// attributes, which have to keep the client's values.
void KvXlib_TranslateWindowAttributeChange(Display* d, KvXlibXID window, unsigned long mask,
                                           XSetWindowAttributes* native, KvError* err) {
  if (!(mask & (CWBackPixel | CWBorderPixel))) return;
  int found = 0;
  KvXlibXID cmap = nullptr, context = nullptr;
  uint64_t base = 0;
  KvXlib_CheckForBasecolormap(d, window, &found, &cmap, &base, &context);
  if (!found) return;
  if (mask & CWBackPixel)
    native->background_pixel = KvXlib_TranslatePixelToBaseColormap(d, native->background_pixel, cmap, base, context, err);
  if (mask & CWBorderPixel)
    native->border_pixel = KvXlib_TranslatePixelToBaseColormap(d, native->border_pixel, cmap, base, context, err);
}

// Gives up the window's user colours and both tables. The counts are zeroed with the pointers, so
// a later translation starts again from an empty table.
void KvXlib_ReleaseWindowColorState(KvXlibXID window, KvError* err) {
  if (!IsType(window, KvXlibXIDType_Window)) return;
  KvXlibWindowPart* w = &window->u.window;
  // Deleting runs the window callback, which clears the entry and frees its record.
  for (int32_t i = 0; w->pixel_table && i < w->pixel_table_count; ++i)
    if (uint32_t id = static_cast<uint32_t>(w->pixel_table[i])) {
      Delete(id, err);
      if (w->pixel_table[i] == id) w->pixel_table[i] = 0;
    }
  // The reverse table holds plain pixels rather than IDs, so it is freed without deleting
  // anything.
  free(w->pixel_table);
  free(w->reverse_pixel_table);
  w->pixel_table = w->reverse_pixel_table = nullptr;
  w->pixel_table_count = w->reverse_pixel_table_count = 0;
}

// ---- copies ----

namespace {

struct Scratch {
  ScribShmPixmap* pixmap = nullptr;
  GC gc = nullptr;
};

// A pixmap of the copy's size holding the source area, filled with pixel 0 first.
Scratch CopyIntoScratch(Display* d, Drawable on, unsigned depth, Drawable src, int sx, int sy, unsigned w,
                        unsigned h, unsigned long* serial, KvError* err) {
  Scratch s;
  // Callers must check pixmap for null, which stands for a failed scratch.
  s.pixmap = ScribShm_CreatePixmap(d, on, w, h, depth, err);
  if (!s.pixmap) return s;
  Pixmap p = ScribShm_GetXlibPixmap(s.pixmap);
  s.gc = XCreateGC(d, p, 0, nullptr);
  // XCopyArea leaves the target untouched where the source is not available, so without the fill
  // those pixels would be undefined.
  XFillRectangle(d, p, s.gc, 0, 0, w, h);
  // Read directly before the copy, so the caller gets the number of the copy request and not of
  // the fill.
  if (serial) *serial = NextRequest(d);
  XCopyArea(d, src, p, s.gc, sx, sy, w, h, 0, 0);
  return s;
}

void FreeScratch(Display* d, Scratch& s) {
  if (s.gc) XFreeGC(d, s.gc);
  if (s.pixmap) ScribShm_FreePixmap(d, s.pixmap);
  // Clearing the struct makes a second call harmless, and an empty Scratch is accepted too.
  s = Scratch{};
}

// Reads the whole pixmap into an image, replaces each pixel with the result of map and writes it
// back. If no image can be had, the pixmap keeps its pixels as they were.
template <typename F>
void MapPixels(Display* d, Scratch& s, unsigned w, unsigned h, KvError* err, F map) {
  ScribShmImage* img = ScribShm_GetImageFromPixmap(d, s.pixmap, 0, 0, w, h, AllPlanes, ZPixmap, err);
  XImage* x = ScribShm_GetXlibImage(img);
  if (!x) {
    ScribShm_DestroyImage(img);
    return;
  }
  for (unsigned ix = 0; ix < w; ++ix)
    for (unsigned iy = 0; iy < h; ++iy) XPutPixel(x, ix, iy, map(XGetPixel(x, ix, iy)));
  ScribShm_PutImageToPixmap(d, s.pixmap, s.gc, img, 0, 0, 0, 0, w, h);
  ScribShm_DestroyImage(img);
}

// A base pixel back to the window pixel that translates to it, through the context
// window's reverse table, checked by a forward translation and rebuilt when stale.
unsigned long BasePixelToWindow(Display* d, unsigned long pixel, KvXlibXID cmap, uint64_t base, KvXlibXID context,
                                KvError* err) {
  if (!IsTranslatedClass(VisualClassOf(cmap))) return pixel;
  KvXlibWindowPart* w = &context->u.window;
  // Values from 257 up are cut to their low byte, as in the forward translation: 300 becomes 44,
  // while 256 stays 256.
  uint64_t i = pixel >= 257 ? (pixel & 0xff) : pixel;
  uint64_t size = static_cast<uint64_t>(w->reverse_pixel_table_count);
  if (i >= size) {
    uint64_t want = GrownSize(size, i);
    auto* t = static_cast<unsigned long*>(Kvmem_alloc(want * sizeof(unsigned long), err));
    if (!t) return pixel;
    memset(t, 0, want * sizeof(unsigned long));
    if (w->reverse_pixel_table) memcpy(t, w->reverse_pixel_table, size * sizeof(unsigned long));
    free(w->reverse_pixel_table);
    w->reverse_pixel_table = t;
    w->reverse_pixel_table_count = static_cast<int32_t>(want);
  }
  unsigned long candidate = w->reverse_pixel_table[i];
  // An empty slot reads as 0, which is also a real window pixel, so the forward translation
  // decides whether the candidate holds. That check may itself allocate a user colour for the
  // candidate.
  if (KvXlib_TranslatePixelToBaseColormap(d, candidate, cmap, base, context, err) == i) return candidate;
  w->reverse_pixel_table[i] = 0;
  // If window pixel 5 is provided by cell 2, slot 2 becomes 5. When several window pixels share a
  // cell, the highest one wins.
  for (int32_t j = 0; j < w->pixel_table_count; ++j) {
    UserColor* u = Live(static_cast<uint32_t>(w->pixel_table[j]));
    uint64_t p = u ? u->provided_pixel : 0;
    if (p < static_cast<uint64_t>(w->reverse_pixel_table_count)) w->reverse_pixel_table[p] = static_cast<unsigned long>(j);
  }
  // For an index above 0 that no table entry provides, this is the 0 written before the rebuild.
  return w->reverse_pixel_table[i];
}

}  // namespace

void KvXlib_CopyAreaThroughBaseColormaps(Display* d, KvXlibXID src, KvXlibXID dst, GC gc, int sx, int sy,
                                         unsigned width, unsigned height, int dx, int dy, unsigned long* serial,
                                         KvError* err) {
  int sfound = 0, dfound = 0;
  KvXlibXID scmap = nullptr, scontext = nullptr, dcmap = nullptr, dcontext = nullptr;
  uint64_t sbase = 0, dbase = 0;
  KvXlib_CheckForBasecolormap(d, src, &sfound, &scmap, &sbase, &scontext);
  KvXlib_CheckForBasecolormap(d, dst, &dfound, &dcmap, &dbase, &dcontext);
  Drawable s = static_cast<Drawable>(KvXlibXID_GetXlibXID(src));
  Drawable t = static_cast<Drawable>(KvXlibXID_GetXlibXID(dst));
  // With the same base on both sides a pixel means the same cell, and with no base on either there
  // is nothing to translate, so a direct copy is enough.
  if ((sfound && dfound && sbase == dbase) || (!sfound && !dfound)) {
    KvXlibXID_IndicateBeforeDrawing(d, dst, err);
    if (serial) *serial = NextRequest(d);
    XCopyArea(d, s, t, gc, sx, sy, width, height, dx, dy);
    KvXlibXID_IndicateAfterDrawing(d, dst, err);
    return;
  }
  unsigned depth = KvXlibXID_GetDepthOfDrawable(dst);
  // Otherwise the copy goes in up to two steps: source base pixels become window pixels in the
  // first scratch, and window pixels become destination base pixels in the second.
  Scratch a;
  if (sfound) {
    a = CopyIntoScratch(d, s, depth, s, sx, sy, width, height, serial, err);
    if (a.pixmap) {
      MapPixels(d, a, width, height, err,
                [&](unsigned long p) { return BasePixelToWindow(d, p, scmap, sbase, scontext, err); });
      s = ScribShm_GetXlibPixmap(a.pixmap);
      // The scratch holds the wanted area at its origin, so the source offset no longer applies.
      sx = sy = 0;
    }
  }
  if (!dfound) {
    KvXlibXID_IndicateBeforeDrawing(d, dst, err);
    if (serial) *serial = NextRequest(d);
    XCopyArea(d, s, t, gc, sx, sy, width, height, dx, dy);
    KvXlibXID_IndicateAfterDrawing(d, dst, err);
    FreeScratch(d, a);
    return;
  }
  // Here serial ends up as the request number of this copy into the second scratch, not of the
  // final copy to the destination.
  Scratch b = CopyIntoScratch(d, t, depth, s, sx, sy, width, height, serial, err);
  if (b.pixmap) {
    MapPixels(d, b, width, height, err, [&](unsigned long p) {
      return KvXlib_TranslatePixelToBaseColormap(d, p, dcmap, dbase, dcontext, err);
    });
    KvXlibXID_IndicateBeforeDrawing(d, dst, err);
    // The caller's GC is used for this last copy only, so its clipping and raster function act on
    // translated pixels at the destination; the scratch copies use a plain GC.
    XCopyArea(d, ScribShm_GetXlibPixmap(b.pixmap), t, gc, 0, 0, width, height, dx, dy);
    KvXlibXID_IndicateAfterDrawing(d, dst, err);
  }
  FreeScratch(d, b);
  FreeScratch(d, a);
}
