// The GCs of one X display kept for reuse: a "new" GC usually costs one CopyGC from a
// template with the X defaults and one ChangeGC instead of a CreateGC/FreeGC pair. A
// user holds a counted pointer to a PooledGC_Rec; when the last one goes, the record
// puts itself back into the free list of its depth and screen (newest handed out
// first). Records hold a counted pointer to their pool; FreeAll breaks that cycle.
//
// Threads: a pool and its X display belong to one thread, but a record may be released
// on any thread (prepared strings made by the feeder die on the main thread), so the
// free lists are locked; X requests are only sent by the creating and FreeAll paths.
// The process that constructed the pool is the only one that frees on the server.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "base/KvError.h"
#include "objects/KSMutex.h"
#include "objects/KSObject.h"

namespace kestrel {

class GCPool : public KSObject {
 public:
  class PooledGC_Rec : public KSObject {
   public:
    PooledGC_Rec(GCPool* pool, GC gc, int depth, int screen)
        : KSObject(kWeakPtrsNotAllowed), fPool(pool), fGC(gc), fDepth(depth), fScreen(screen) {}
    ~PooledGC_Rec() override = default;
    void OnZero() const override;

   private:
    friend class GCPool;
    Ptr<GCPool> fPool;
    GC fGC;
    int fDepth;
    int fScreen;
  };

  static constexpr int kDepths = 33;
  static constexpr int kScreens = 256;

  explicit GCPool(Display* display);
  ~GCPool() override;

  // A GC of that screen and depth with the X defaults overridden by values. The
  // drawable must be of that depth on that screen; err is never filled (X errors go to
  // the display's error handler).
  Ptr<PooledGC_Rec> CreateGC(unsigned long drawable, int screen, int depth, unsigned long mask,
                             XGCValues* values, KvError* err);
  // A GC of the source's screen and depth holding a copy of every component of it.
  Ptr<PooledGC_Rec> CopyCreateGC(unsigned long drawable, const Ptr<PooledGC_Rec>& source,
                                 KvError* err);
  // Takes a record back (from its OnZero).
  void FreeGC(const Ptr<PooledGC_Rec>& record);
  // Frees every free GC and every template on the server.
  void FreeAll();

  static GC GetXlibGC(const PooledGC_Rec* record) { return record ? record->fGC : nullptr; }
  static int GetScreenNum(const PooledGC_Rec* record) { return record ? record->fScreen : 0; }
  static int GetDepth(const PooledGC_Rec* record) { return record ? record->fDepth : 0; }

  Display* GetDisplay() const { return fDisplay; }
  // The number of free records of a depth and screen (for tests and benchmarks).
  int GetFreeCount(int depth, int screen);

 private:
  static bool InRange(int depth, int screen) {
    return depth >= 0 && depth < kDepths && unsigned(screen) < unsigned(kScreens);
  }
  // Takes the newest free record of [depth][screen] out, or returns null.
  Ptr<PooledGC_Rec> TakeFree(int depth, int screen);

  std::vector<Ptr<PooledGC_Rec>> fFree[kDepths][kScreens];
  GC fTemplates[kDepths][kScreens] = {};
  Display* fDisplay;
  int fCreatorPid;
  KSNonRecursiveMutex fLock;  // guards fFree
};

}  // namespace kestrel
