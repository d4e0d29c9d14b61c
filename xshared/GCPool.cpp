/*
 * Serves GCs from free lists indexed by depth and screen, each list beside one template GC that is
 * created on first use. CreateGC and CopyCreateGC try TakeFree first and ask the server for a new
 * GC only when the list is empty or the indexes are out of range. A dropped record comes back
 * through OnZero and FreeGC. The lock is held just around list operations, and a record with a
 * null fGC is one that will not be pooled again.
 */
#include "xshared/GCPool.h"

#include "base/KvChildManager.h"

namespace kestrel {

void GCPool::PooledGC_Rec::OnZero() const {
  if (fGC && fPool) {
    // The free list's counted pointer keeps the record; ours goes again at once.
    Ptr<PooledGC_Rec> self(const_cast<PooledGC_Rec*>(this));
    // Without a GC the base class finishes the record, so an out-of-range record, whose fGC FreeGC
    // clears, gets here a second time and falls through when self goes.
    Ptr<GCPool> pool = fPool;
    pool->FreeGC(self);
    return;
  }
  KSObject::OnZero();
}

GCPool::GCPool(Display* display)
    : KSObject(kWeakPtrsNotAllowed), fDisplay(display), fCreatorPid(KvChildManager_CachedPid) {}

GCPool::~GCPool() {
  // Records count a reference to the pool, so just templates can be left by now.
  if (fCreatorPid == KvChildManager_CachedPid) FreeAll();
}

// The caller checks InRange first; the indexes are used as they are.
Ptr<GCPool::PooledGC_Rec> GCPool::TakeFree(int depth, int screen) {
  KSLockScope<KSNonRecursiveMutex> hold(fLock);
  auto& list = fFree[depth][screen];
  if (list.empty()) return nullptr;
  Ptr<PooledGC_Rec> record = std::move(list.back());
  list.pop_back();
  return record;
}

Ptr<GCPool::PooledGC_Rec> GCPool::CreateGC(unsigned long drawable, int screen, int depth,
                                           unsigned long mask, XGCValues* values, KvError* err) {
  // A font of None would make the server refuse the request: keep the GC's own font.
  if ((mask & GCFont) && values && values->font == None) mask &= ~GCFont;
  // Without values no bit may stay set, or Xlib would read through the null pointer.
  if (!values) mask = 0;
  if (InRange(depth, screen)) {
    GC& tmpl = fTemplates[depth][screen];
    if (!tmpl) tmpl = XCreateGC(fDisplay, drawable, 0, nullptr);
    Ptr<PooledGC_Rec> record = TakeFree(depth, screen);
    if (record) {
      // Wipes whatever the last user set, so that mask need only name the differences.
      XCopyGC(fDisplay, tmpl, ~0UL, record->fGC);
      if (mask) XChangeGC(fDisplay, record->fGC, mask, values);
      return record;
    }
  }
  return Ptr<PooledGC_Rec>(
      new PooledGC_Rec(this, XCreateGC(fDisplay, drawable, mask, values), depth, screen));
}

Ptr<GCPool::PooledGC_Rec> GCPool::CopyCreateGC(unsigned long drawable,
                                               const Ptr<PooledGC_Rec>& source, KvError* err) {
  int depth = source->fDepth, screen = source->fScreen;
  Ptr<PooledGC_Rec> record;
  if (InRange(depth, screen)) record = TakeFree(depth, screen);
  if (!record)
    record = Ptr<PooledGC_Rec>(
        new PooledGC_Rec(this, XCreateGC(fDisplay, drawable, 0, nullptr), depth, screen));
  // Overwrites all components, so a reused record needs no reset from the template.
  XCopyGC(fDisplay, source->fGC, ~0UL, record->fGC);
  return record;
}

void GCPool::FreeGC(const Ptr<PooledGC_Rec>& record) {
  if (InRange(record->fDepth, record->fScreen)) {
    KSLockScope<KSNonRecursiveMutex> hold(fLock);
    auto& list = fFree[record->fDepth][record->fScreen];
    // Capacity grows 0, 16, 48, 112.
    if (list.size() == list.capacity()) list.reserve(list.capacity() * 2 + 16);
    list.push_back(record);
    return;
  }
  XFreeGC(fDisplay, record->fGC);
  record->fGC = nullptr;
}

void GCPool::FreeAll() {
  for (int d = 0; d < kDepths; ++d) {
    for (int s = 0; s < kScreens; ++s) {
      std::vector<Ptr<PooledGC_Rec>> list;
      {
        // Swapped out under the lock, then freed without it.
        KSLockScope<KSNonRecursiveMutex> hold(fLock);
        list.swap(fFree[d][s]);
      }
      for (auto& record : list) {
        XFreeGC(fDisplay, record->fGC);
        record->fGC = nullptr;
      }
      list.clear();  // the records go unless a user still holds one
      if (fTemplates[d][s]) {
        XFreeGC(fDisplay, fTemplates[d][s]);
        fTemplates[d][s] = nullptr;
      }
    }
  }
}

int GCPool::GetFreeCount(int depth, int screen) {
  if (!InRange(depth, screen)) return 0;
  KSLockScope<KSNonRecursiveMutex> hold(fLock);
  return int(fFree[depth][screen].size());
}

}  // namespace kestrel
