// Drawing prepared strings (KSPlayPreparedString.h) on replayed drawables with a
// recorded GC. When a recording carries the glyphs of a text's font, the server never
// renders the text: the rendered bitmap serves as a stencil, and the drawing goes
// through the layer's drawing wrappers, so text reaches the expose pixmaps, the
// inferiors' expose pixmaps and the colormap variants like any other drawing.
//
// Plain text applies the GC's fill where the bitmap has ink; image text paints the
// background box in the GC's background and the ink in its foreground, always with
// GXcopy, as the server does. A recorded clip cuts the ink first into a combined 1-bit
// mask. Scratch pixmaps and GCs come from KvPlayPixmapPool and KvPlayGCPool and go back
// at the end of each call; the prepared string then waits in KvPlaySyncManager until
// the server has processed the requests that read its bitmap.
//
// Player's thread only.
#pragma once

#include <cstdint>

#include "base/KvError.h"
#include "objects/KSObject.h"

namespace kestrel {

struct KvPlayCMapDepGC_Rec_struct;
class KSPlayPreparedString;

void KvPlayXID_XDrawString_Prepared(uint32_t drawable, KvPlayCMapDepGC_Rec_struct* gc, int x,
                                    int y, const Ptr<KSPlayPreparedString>& prepared,
                                    KvError* err);
void KvPlayXID_XDrawImageString_Prepared(uint32_t drawable, KvPlayCMapDepGC_Rec_struct* gc,
                                         int x, int y, const Ptr<KSPlayPreparedString>& prepared,
                                         KvError* err);

// Set by the video exporter: the clipped-text mask is then converted on the client.
extern int KvPlayXID_InKSExporter;

}  // namespace kestrel
