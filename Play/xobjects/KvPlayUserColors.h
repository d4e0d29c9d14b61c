// User colours: the colours the GUI and the cursor managers need on the playback
// display inside the colormaps the recording uses. On static and true-colour visuals
// they are simply allocated (the cell value 1: nothing to track). On PseudoColor they
// share the cells of the physical colormap with the recorded colours, which come
// first: when the recording needs a cell, the user colour moves and its owner's
// callback learns the old and the new pixel. When the recording proxy manages user
// colours itself (the UI table has its three user-colour slots), the player only
// mirrors what the proxy reports. Player's thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "base/KvError.h"
#include "objects/KSObject.h"

namespace kestrel {

struct KvPlayXID_PhysColormap;
struct KvPlayXID_UserColorCell;

enum { KvPlayXID_UserColorEvent_PixelChanged = 0, KvPlayXID_UserColorEvent_Deleted = 1 };
struct KvPlayXID_UserColorEvent {
  int32_t kind;
  unsigned long old_pixel;
  unsigned long new_pixel;
};

typedef void (*KvPlayXID_UserColorCallback)(KvPlayXID_UserColorCell* cell,
                                            const KvPlayXID_UserColorEvent* event,
                                            const Ptr<KSObject>& data, KvError* err);

struct KvPlayXID_UserColorCell {
  XColor color;  // requested; once placed its pixel is the physical pixel
  KvPlayXID_UserColorCallback callback;
  Ptr<KSObject> data;
  KvPlayXID_UserColorCell* next;
  KvPlayXID_UserColorCell* prev;
  KvPlayXID_PhysColormap* phys;
  unsigned long phys_pixel;
  int32_t proxy_id;
  // Through the proxy: in the global list, and handed back by its owner (the proxy's
  // delete event, which frees it, is still to come).
  uint8_t listed;
  uint8_t released;
};

// The cell value of a colour allocated directly (nothing to release).
#define KvPlayXID_UserColorCell_Direct (reinterpret_cast<kestrel::KvPlayXID_UserColorCell*>(1))

// Empties the user-colour list and decides whether user colours go through the proxy.
// Cells their owners already handed back are freed (the proxy's delete event could no
// longer find them); cells still owned leave the list, and deleting them frees them.
void KvPlayXID_ResetUserColors(KvError* err);
int KvPlayXID_UserColorsGoThroughProxy(void);

KvPlayXID_UserColorCell* KvPlayXID_AllocateNewUserColorInColormap(
    uint32_t colormap, const XColor* requested, KvPlayXID_UserColorCallback callback,
    const Ptr<KSObject>& data, XColor* out, KvError* err);
// Places a cell in the physical colormap of a colormap (not when going through the
// proxy); out is left alone when no cell can take it.
void KvPlayXID_AllocateUserColorInPhysColormap(uint32_t colormap, KvPlayXID_UserColorCell* cell,
                                               XColor* out, KvError* err);
void KvPlayXID_DeleteUserColor(KvPlayXID_UserColorCell* cell, KvError* err);
// Internal to the colour parts: the physical colormap is about to be freed. Its user
// colours leave it; their owners keep the cells, which from now on have no physical
// colormap (their provided colour is their own, deleting one frees only the cell).
void KvPlayXID_LeavePhysColormap(KvPlayXID_PhysColormap* p);
void KvPlayXID_IndicateUserColorChangePixel(int id, unsigned long old_pixel, const XColor* color,
                                            KvError* err);
void KvPlayXID_IndicateUserColorDelete(int id, KvError* err);
void KvPlayXID_UserColor_GetRequestedColor(KvPlayXID_UserColorCell* cell, XColor* out,
                                           KvError* err);
void KvPlayXID_UserColor_GetProvidedColor(KvPlayXID_UserColorCell* cell, XColor* out,
                                          KvError* err);
uint32_t KvPlayXID_UserColor_GetColormap(KvPlayXID_UserColorCell* cell, KvError* err);

}  // namespace kestrel
