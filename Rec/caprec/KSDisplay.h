// The capture recorder's widgets share one X connection and draw with pooled GCs and
// pixmaps, the same pools the player uses, so a redraw of a button or of the level
// meter costs a ChangeGC instead of a CreateGC/FreeGC pair.
//
// KSDisplay wraps the Xlib display (not owned: the application opens and closes it)
// with its GC pool and pixmap pool. KSGC is a value handle on one pooled GC: copies
// share the GC, which goes back to the pool when the last copy goes.
#pragma once

#include <X11/Xlib.h>

#include "objects/KSObject.h"
#include "xshared/GCPool.h"
#include "xshared/PixmapPool.h"

namespace kestrel {

class KSDisplay : public KSObject {
 public:
  explicit KSDisplay(Display* display);
  ~KSDisplay() override;

  Display* GetXlibDisplay() const { return fDisplay; }
  const Ptr<GCPool>& GetGCPool() const { return fGCPool; }
  const Ptr<PixmapPool>& GetPixmapPool() const { return fPixmapPool; }

 private:
  Display* fDisplay;
  Ptr<GCPool> fGCPool;
  Ptr<PixmapPool> fPixmapPool;
};

class KSGC {
 public:
  KSGC() = default;
  // A GC from the display's pool for a drawable of that screen and depth, set to the
  // X defaults overridden by values (mask 0: values may be null).
  KSGC(const Ptr<KSDisplay>& display, Drawable drawable, int screen, int depth, unsigned long mask,
       XGCValues* values);

  // None when this handle holds no GC.
  GC GetXlibGC() const { return GCPool::GetXlibGC(fGC.Get()); }
  Display* GetXlibDisplay() const { return fDisplay ? fDisplay->GetXlibDisplay() : nullptr; }
  const Ptr<KSDisplay>& GetDisplay() const { return fDisplay; }
  const Ptr<GCPool::PooledGC_Rec>& GetPooledGC() const { return fGC; }
  // Gives the GC back (to the pool, when no other copy holds it).
  void Release() {
    fGC = nullptr;
    fDisplay = nullptr;
  }

 private:
  Ptr<GCPool::PooledGC_Rec> fGC;
  Ptr<KSDisplay> fDisplay;
};

}  // namespace kestrel
