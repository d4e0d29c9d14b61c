// Colour-store transactions. Every colour the player puts into a physical colormap
// goes through the UI's BaseColormapStoreColors slot. While a transaction is open the
// colours are queued per display and colormap and merged per pixel, and the outermost
// End hands each colormap's colours over in one call (in order of first use). Nested
// transactions only count. Player's main thread only.
#pragma once

#include <X11/Xlib.h>

#include "base/KvError.h"

namespace kestrel {

void KvPlayStoreColors_BeginTransaction(KvError* err);
// Delivers every queued colormap when the count drops to 0, even after a failed call.
void KvPlayStoreColors_EndTransaction(KvError* err);
void KvPlayStoreColors(Display* display, unsigned long colormap, XColor* colors, int count,
                       KvError* err);
void KvPlayStoreColor(Display* display, unsigned long colormap, XColor* color, KvError* err);

}  // namespace kestrel
