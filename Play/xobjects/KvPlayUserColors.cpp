/*
 * Places user colours in the cells of a physical colormap, or mirrors those a proxy has placed,
 * and tells owners through their callbacks when a colour moves or goes. A user cell has one pair
 * of links, so it is in one list at most: the users of a physical cell, or gProxyList. The reset
 * picks the mode that allocation, deletion and proxy events then follow. Without the proxy,
 * deleting frees a cell at once; with it, a listed cell lives until the proxy's delete event finds
 * it by id.
 */
#include "Play/xobjects/KvPlayUserColors.h"

#include "Play/xobjects/KvPlayColormap.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayStoreColors.h"
#include "Play/xobjects/KvPlayUI.h"

namespace kestrel {

namespace {

// Changes only in KvPlayXID_ResetUserColors, so the mode holds steady between resets even if the
// UI table is altered.
int gThroughProxy = 0;
KvPlayXID_UserColorCell* gProxyList = nullptr;  // newest first

// Owners may hand back null or the marker value 1 of a directly allocated colour; neither may be
// dereferenced.
bool IsRealCell(const KvPlayXID_UserColorCell* u) {
  return u && u != KvPlayXID_UserColorCell_Direct;
}

KvPlayXID_Colormap* ColormapOf(uint32_t l3id) { return KvPlayXID_PeekColormap(l3id); }

// The head moves only if it points at u, so a cell that is in no list leaves it alone. Clearing
// the links makes a second call harmless.
void Unlink(KvPlayXID_UserColorCell* u, KvPlayXID_UserColorCell** head) {
  if (u->prev)
    u->prev->next = u->next;
  else if (*head == u)
    *head = u->next;
  if (u->next) u->next->prev = u->prev;
  u->next = u->prev = nullptr;
}

void PushFront(KvPlayXID_UserColorCell* u, KvPlayXID_UserColorCell** head) {
  u->prev = nullptr;
  u->next = *head;
  if (*head) (*head)->prev = u;
  *head = u;
}

KvPlayXID_UserColorCell* FindProxyCell(int id) {
  for (KvPlayXID_UserColorCell* u = gProxyList; u; u = u->next)
    if (u->proxy_id == id) return u;
  return nullptr;
}

// The proxy placed a user colour at pixel: the mirror cell takes its colour unless
// recorded colours use it.
void MirrorCell(KvPlayXID_PhysColormap* p, const XColor& color, KvError* err) {
  // The cell may be addressed only after ReserveColors has succeeded for its pixel.
  if (!p || !p->ReserveColors(color.pixel, err)) return;
  KvPlayXID_PhysColor* cell = &p->cells[color.pixel];
  if (!cell->used) {
    KvPlayXID_ClaimCell(p, color.pixel);
  } else if (cell->recorded_use) {
    return;
  }
  cell->color.red = color.red;
  cell->color.green = color.green;
  cell->color.blue = color.blue;
  cell->color.flags = DoRed | DoGreen | DoBlue;
}

void Delete(KvPlayXID_UserColorCell* u) {
  u->data.SetToNull();
  delete u;
}

}  // namespace

void KvPlayXID_ResetUserColors(KvError* err) {
  // Taking off the head each time ends the loop. A cell still owned keeps its proxy_id, by which
  // KvPlayXID_DeleteUserColor recognises it later. No owner callback is called here.
  while (KvPlayXID_UserColorCell* u = gProxyList) {
    Unlink(u, &gProxyList);
    u->listed = 0;
    u->phys = nullptr;  // its mirror cell is not in a cell's user list
    if (u->released) Delete(u);
  }
  gThroughProxy = KvPlayUI_UserColorsGoThroughProxy();
}

int KvPlayXID_UserColorsGoThroughProxy(void) { return gThroughProxy; }

void KvPlayXID_AllocateUserColorInPhysColormap(uint32_t colormap, KvPlayXID_UserColorCell* u,
                                               XColor* out, KvError* err) {
  if (gThroughProxy) return;
  KvPlayXID_Colormap* c = ColormapOf(colormap);
  KvPlayXID_PhysColormap* p = c ? c->fPhys : nullptr;
  if (!p) return;
  bool same;
  // A result of ~0UL means no cell was found. Otherwise same tells that the cell already has this
  // colour and can be shared without a store.
  unsigned long a = KvPlayXID_FindCell(p, &u->color, p->ncells, p->SearchLimit(), &same);
  bool store = a != ~0UL && !same;
  if (a == ~0UL) {
    // With ncells 10 and max_cells 256 the new colour goes to cell 10. Once ncells has reached
    // max_cells, the nearest cell is shared instead and store stays false, so the others using it
    // keep their colour.
    if (p->ncells < p->max_cells) {
      a = p->ncells;
      store = true;
    } else if (p->ncells && p->max_cells) {
      a = KvPlayXID_NearestCell(p, &u->color, p->SearchLimit());
    } else {
      return;
    }
  }
  if (!p->ReserveColors(a, err)) return;
  KvPlayXID_PhysColor* cell = &p->cells[a];
  if (store) {
    KvPlayXID_ClaimCell(p, a);
    cell->color.red = u->color.red;
    cell->color.green = u->color.green;
    cell->color.blue = u->color.blue;
    cell->color.flags = DoRed | DoGreen | DoBlue;
    KvPlayStoreColor(KvPlayDisplay, p->base, &cell->color, err);
  }
  // The cell must not be in a list at this point, because PushFront overwrites its links.
  PushFront(u, &cell->users);
  u->phys = p;
  // Only the pixel changes in u->color; its red, green and blue stay as requested, while out
  // receives what the physical cell really shows.
  u->color.pixel = u->phys_pixel = a;
  *out = cell->color;
  out->pixel = a;
}

KvPlayXID_UserColorCell* KvPlayXID_AllocateNewUserColorInColormap(
    uint32_t colormap, const XColor* requested, KvPlayXID_UserColorCallback callback,
    const Ptr<KSObject>& data, XColor* out, KvError* err) {
  KvPlayXID_Colormap* c = ColormapOf(colormap);
  KvPlayXID_PhysColormap* p = c ? c->fPhys : nullptr;
  int visual_class = p && p->visual ? p->visual->c_class : -1;
  switch (visual_class) {
    case StaticGray: case StaticColor: case TrueColor:
      *out = *requested;
      XAllocColor(KvPlayDisplay, p->base, out);
      return KvPlayXID_UserColorCell_Direct;
    case PseudoColor: break;
    // GrayScale, DirectColor and a missing physical colormap or visual (class -1) end here, with
    // no user cell and pixel 0.
    default:
      *out = *requested;
      out->pixel = 0;
      return nullptr;
  }
  // The empty parentheses zero the links, proxy_id, phys and both flags, on which listing and
  // deleting rely.
  auto* u = new KvPlayXID_UserColorCell();
  u->color = *requested;
  u->callback = callback;
  u->data = data;
  if (!gThroughProxy) {
    // If no physical cell takes the colour, the user cell is still returned with phys null, and
    // the owner still has to delete it.
    KvPlayXID_AllocateUserColorInPhysColormap(colormap, u, out, err);
    return u;
  }
  // c cannot be null here, since the PseudoColor class was read through its fPhys. An id of 0
  // means the proxy refused.
  int id = KvPlayUIFunctions.AllocateUserColorInBaseColormap(c->fXID, requested, out, err);
  if (!id) {
    *out = *requested;
    out->pixel = 0;
    Delete(u);
    return nullptr;
  }
  u->proxy_id = id;
  u->color.pixel = u->phys_pixel = out->pixel;
  u->phys = p;
  PushFront(u, &gProxyList);
  u->listed = 1;
  MirrorCell(p, *out, err);
  return u;
}

void KvPlayXID_DeleteUserColor(KvPlayXID_UserColorCell* u, KvError* err) {
  if (!IsRealCell(u)) return;
  if (u->listed) {
    // The proxy's delete event frees the cell; asked once, however often it is handed back.
    if (!u->released) KvPlayUIFunctions.DeleteUserColor(u->proxy_id, err);
    u->released = 1;
    return;
  }
  // A proxy cell that a reset took off the list: no event will come for it any more.
  if (u->proxy_id && gThroughProxy) KvPlayUIFunctions.DeleteUserColor(u->proxy_id, err);
  KvPlayXID_UserColorEvent event = {KvPlayXID_UserColorEvent_Deleted, u->phys_pixel, u->phys_pixel};
  // The callback sees the cell whole and still linked. It must not delete the cell itself, which
  // is used below and then freed.
  if (u->callback) u->callback(u, &event, u->data, err);
  if (KvPlayXID_PhysColormap* p = u->phys) {
    if (u->phys_pixel < p->ncells) {
      KvPlayXID_PhysColor* cell = &p->cells[u->phys_pixel];
      Unlink(u, &cell->users);
      // The physical cell becomes free with its last user only: if two user colours share cell 7,
      // the first deletion leaves it used and the second clears it, unless a recorded colour is
      // there.
      if (!cell->users && !cell->recorded_use) cell->used = 0;
    }
  }
  Delete(u);
}

void KvPlayXID_IndicateUserColorChangePixel(int id, unsigned long old_pixel, const XColor* color,
                                            KvError* err) {
  if (!gThroughProxy) return;
  KvPlayXID_UserColorCell* u = FindProxyCell(id);
  if (!u) return;
  u->color.pixel = u->phys_pixel = color->pixel;
  // Mirroring comes before the callback, so an owner that asks for the provided colour from there
  // already reads through the new pixel.
  MirrorCell(u->phys, *color, err);
  KvPlayXID_UserColorEvent event = {KvPlayXID_UserColorEvent_PixelChanged, old_pixel, color->pixel};
  if (u->callback) u->callback(u, &event, u->data, err);
}

void KvPlayXID_IndicateUserColorDelete(int id, KvError* err) {
  if (!gThroughProxy) return;
  KvPlayXID_UserColorCell* u = FindProxyCell(id);
  if (!u) return;
  KvPlayXID_UserColorEvent event = {KvPlayXID_UserColorEvent_Deleted, u->phys_pixel, u->phys_pixel};
  // The cell is still listed during the callback, so a KvPlayXID_DeleteUserColor made from there
  // marks it released but does not free it.
  if (u->callback) u->callback(u, &event, u->data, err);
  Unlink(u, &gProxyList);
  u->listed = 0;
  // The id is given up only after the cell has left the list; otherwise FindProxyCell could meet
  // two cells with the same id.
  KvPlayUIFunctions.AuthorizeReuseOfUserColorID(id, err);
  Delete(u);
}

void KvPlayXID_LeavePhysColormap(KvPlayXID_PhysColormap* p) {
  for (unsigned long i = 0; i < p->ncells; ++i) {
    while (KvPlayXID_UserColorCell* u = p->cells[i].users) {
      Unlink(u, &p->cells[i].users);
      u->phys = nullptr;
    }
  }
  // Proxy cells are not among a physical cell's users, so they are found by their phys pointer.
  // They stay listed, because the proxy's events for them can still come.
  for (KvPlayXID_UserColorCell* u = gProxyList; u; u = u->next)
    if (u->phys == p) u->phys = nullptr;
}

void KvPlayXID_UserColor_GetRequestedColor(KvPlayXID_UserColorCell* u, XColor* out, KvError* err) {
  if (IsRealCell(u)) *out = u->color;
}

void KvPlayXID_UserColor_GetProvidedColor(KvPlayXID_UserColorCell* u, XColor* out, KvError* err) {
  if (!IsRealCell(u)) return;
  // The provided colour can differ from the requested one, for instance when a full colormap made
  // the user colour share its nearest cell.
  if (u->phys && u->phys_pixel < u->phys->ncells)
    *out = u->phys->cells[u->phys_pixel].color;
  else
    *out = u->color;
}

uint32_t KvPlayXID_UserColor_GetColormap(KvPlayXID_UserColorCell* u, KvError* err) {
  // This is the first_colormap of the physical colormap, which need not be the L3 ID given at
  // allocation; the cell does not store that one.
  return IsRealCell(u) && u->phys ? u->phys->first_colormap : 0;
}

}  // namespace kestrel
