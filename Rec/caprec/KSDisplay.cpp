#include "Rec/caprec/KSDisplay.h"

#include "base/KvError.h"

namespace kestrel {

KSDisplay::KSDisplay(Display* display)
    : fDisplay(display), fGCPool(new GCPool(display)), fPixmapPool(new PixmapPool(display)) {}

KSDisplay::~KSDisplay() = default;

KSGC::KSGC(const Ptr<KSDisplay>& display, Drawable drawable, int screen, int depth, unsigned long mask,
           XGCValues* values)
    : fDisplay(display) {
  if (!display) return;
  // The pool never fills the record: X errors go to the program's X error handler.
  KvError err = nullptr;
  fGC = display->GetGCPool()->CreateGC(drawable, screen, depth, mask, values, &err);
  KvError_Release(&err);
}

}  // namespace kestrel
