// Stand-in until the recording control's common UI function table lands: the first ten
// slots of the player's host table are installed here for the layers shared by
// recording and playing, and their defaults are made here.
#pragma once

#include "Play/xobjects/KvPlayEngine.h"
#include "base/KvError.h"

namespace kestrel {

// Installs the first ten slots of the table as the common UI functions.
void KvUIFunctions_Init(const KvPlayUIFunctions_t* table, KvError* err);
// Fills the first ten slots with the defaults: a screen window as a child of the root
// of the display's default screen, resize, map and destroy with the plain Xlib calls,
// WM colormap windows and window colormap on the display the getter returns, the
// getter, exit for abort, nothing for errors, the message and a newline on standard
// error.
void KvUIDefaultCommonFunctions(KvPlayUIFunctions_t* table, Display* (*get_display)(void),
                                KvError* err);
// The installed common table.
extern KvPlayUIFunctions_t KvUIFunctions;

}  // namespace kestrel
