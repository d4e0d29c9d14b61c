/*
 * Hands out X pixmaps and keeps released ones for reuse, which saves creating a new one on the
 * server for each request. Records are reference counted: when the last reference goes, OnZero
 * passes the record to FreePixmap, which puts it on a free list, and CreatePixmap looks there
 * first. Exact-size records sit in one linked list, the others in arrays sorted by depth, screen
 * and size class. fLock guards these lists, while X requests are made outside it. A reused pixmap
 * still has its old contents.
 */
#include "xshared/PixmapPool.h"

#include <algorithm>

#include "base/KvAssert.h"
#include "base/KvChildManager.h"

namespace kestrel {

// Must stay ascending for the binary search in WidthIdxOfWidth. The repeated last value fills the
// slot that widths above 32767 are clamped to.
const int PixmapPool::kSteps[kClasses] = {4,    8,    16,   32,   64,   128,  256,   384,
                                          512,  768,  910,  1024, 1152, 1280, 1440,  1600,
                                          2048, 3072, 4096, 6144, 8192, 16384, 32767, 32767};

PixmapPool::RecPtr PixmapPool::PooledPixmap_NULL;
PixmapPool::RecPtr PixmapPool::PooledPixmap_ParentRelative;

void PixmapPool::PooledPixmap_Rec::OnZero() const {
  // The constant's last reference is its static pointer, which goes at process exit.
  if (fFlags & kConstant) {
    KSObject::OnZero();
    return;
  }
  // Promoting gives null once the pool is gone or the record was disowned; otherwise it keeps the
  // pool alive during FreePixmap.
  Ptr<PixmapPool> pool = fPool.Promote();
  if (fPixmap != None && pool) {
    pool->FreePixmap(const_cast<PooledPixmap_Rec*>(this));
    return;
  }
  KSObject::OnZero();
}

PixmapPool::PixmapPool(Display* display)
    : KSObject(kWeakPtrsAllowed), fDisplay(display), fCreatorPid(KvChildManager_CachedPid) {
  // One constant record serves all pools of the process, so just the first pool creates it.
  if (PooledPixmap_ParentRelative.IsNull()) {
    auto* constant = new PooledPixmap_Rec();
    constant->fPixmap = ParentRelative;
    constant->fFlags = PooledPixmap_Rec::kConstant;
    PooledPixmap_ParentRelative = constant;
  }
}

PixmapPool::~PixmapPool() {
  // Drops the listed records without sending a free request for their pixmaps. The step is skipped
  // in a process other than the one that made the pool.
  if (fCreatorPid == KvChildManager_CachedPid) DisassociateAll();
  fExactHead.SetToNull();
}

// Picks the smallest step that holds the width: 900 gives index 10, the step 910. Anything above
// 32767 runs past the table and is clamped to the last index.
int PixmapPool::WidthIdxOfWidth(int width) {
  const int* end = kSteps + kClasses;
  int idx = int(std::lower_bound(kSteps, end, width) - kSteps);
  return std::min(idx, kClasses - 1);
}

// Returns the kClasses * kClasses lists of one depth and screen, or null if none exist and make is
// false. Callers check the indices first and hold fLock.
PixmapPool::List* PixmapPool::Lists(int depth, int screen, bool make) {
  auto& lists = fLists[depth][screen];
  if (!lists && make) lists.reset(new List[kClasses * kClasses]);
  return lists.get();
}

PixmapPool::RecPtr PixmapPool::NewRecord(Pixmap pixmap, int screen, int depth, int width,
                                         int height, int real_width, int real_height, bool exact) {
  auto* r = new PooledPixmap_Rec();
  RecPtr record(r);
  r->fPool = this;
  r->fPixmap = pixmap;
  r->fScreen = int8_t(screen);
  r->fDepth = int8_t(depth);
  r->fWidthIdx = int8_t(WidthIdxOfWidth(width));
  r->fHeightIdx = int8_t(HeightIdxOfHeight(height));
  r->fWidth = width;
  r->fHeight = height;
  r->fRealWidth = real_width;
  r->fRealHeight = real_height;
  r->fFlags = exact ? PooledPixmap_Rec::kExactSize : 0;
  return record;
}

// fBackLink points at whichever pointer refers to r, the list head or the previous record's fNext,
// so the head needs no special case. Both links of r are null afterwards, as FreePixmap asserts.
void PixmapPool::Unlink(PooledPixmap_Rec* r) {
  RecPtr next = std::move(r->fNext);
  if (next) next->fBackLink = r->fBackLink;
  Ptr<PooledPixmap_Rec>* back = r->fBackLink;
  r->fBackLink = nullptr;
  if (back) *back = std::move(next);  // may release r: callers hold their own pointer
}

PixmapPool::RecPtr PixmapPool::CreatePixmap(unsigned long drawable, int screen, int width,
                                            int height, int depth, bool exact, KvError* err) {
  int wi = WidthIdxOfWidth(width), hi = HeightIdxOfHeight(height);
  if (exact) {
    {
      KSLockScope<KSNonRecursiveMutex> hold(fLock);
      for (PooledPixmap_Rec* r = fExactHead.Get(); r; r = r->fNext.Get()) {
        if (r->fWidth == width && r->fHeight == height && r->fDepth == depth &&
            r->fScreen == screen) {
          // Taken before Unlink drops the list's reference. Without it the count could reach zero
          // here, and OnZero would lead to FreePixmap, which locks the non-recursive fLock again.
          RecPtr found(r);
          Unlink(r);
          return found;
        }
      }
    }
    // X refuses pixmaps of size zero, so at least 1 x 1 is created. The record keeps the requested
    // size, and a later request for that same size finds it again.
    int w = std::max(width, 1), h = std::max(height, 1);
    return NewRecord(XCreatePixmap(fDisplay, drawable, w, h, depth), screen, depth, width, height,
                     w, h, true);
  }
  if (ParametersOK(depth, screen, wi, hi)) {
    KSLockScope<KSNonRecursiveMutex> hold(fLock);
    List* lists = Lists(depth, screen, false);
    if (lists && !lists[wi * kClasses + hi].empty()) {
      List& list = lists[wi * kClasses + hi];
      RecPtr record = std::move(list.back());
      list.pop_back();
      // The size class is unchanged, so just the requested size is updated; the real size still
      // describes the pixmap.
      record->fWidth = width;
      record->fHeight = height;
      return record;
    }
  }
  RecPtr record = NewRecord(XCreatePixmap(fDisplay, drawable, kSteps[wi], kSteps[hi], depth),
                            screen, depth, width, height, kSteps[wi], kSteps[hi], false);
  return record;
}

PixmapPool::RecPtr PixmapPool::CreateBitmapFromData(unsigned long drawable, int screen,
                                                    const char* data, int width, int height,
                                                    KvError* err) {
  // Marked as exact, so after its release this pixmap can serve an exact request for depth 1 with
  // the same size and screen.
  return NewRecord(XCreateBitmapFromData(fDisplay, drawable, data, width, height), screen, 1,
                   width, height, width, height, true);
}

PixmapPool::RecPtr PixmapPool::CreatePixmapFromBitmapData(unsigned long drawable, int screen,
                                                          const char* data, int width, int height,
                                                          unsigned long foreground,
                                                          unsigned long background, int depth,
                                                          KvError* err) {
  Pixmap p = XCreatePixmapFromBitmapData(fDisplay, drawable, const_cast<char*>(data), width,
                                         height, foreground, background, depth);
  return NewRecord(p, screen, depth, width, height, width, height, true);
}

void PixmapPool::FreePixmap(PooledPixmap_Rec* r) {
  KSAssert(!r->fBackLink && r->fNext.IsNull(), "a record enters a free list only when no list holds it");
  if (r->fFlags & PooledPixmap_Rec::kExactSize) {
    KSLockScope<KSNonRecursiveMutex> hold(fLock);
    RecPtr self(r);
    // The old head's back link must move to r->fNext before r becomes the head; otherwise a later
    // Unlink of that record would overwrite fExactHead and lose the records before it.
    r->fNext = std::move(fExactHead);
    if (r->fNext) r->fNext->fBackLink = &r->fNext;
    fExactHead = std::move(self);
    r->fBackLink = &fExactHead;
    return;
  }
  if (ParametersOK(r->fDepth, r->fScreen, r->fWidthIdx, r->fHeightIdx)) {
    KSLockScope<KSNonRecursiveMutex> hold(fLock);
    List& list = Lists(r->fDepth, r->fScreen, true)[r->fWidthIdx * kClasses + r->fHeightIdx];
    // Grows the list in widening steps: from 0 to 16, then 48, then 112 entries.
    if (list.size() == list.capacity()) list.reserve(list.capacity() * 2 + 16);
    list.push_back(RecPtr(r));
    return;
  }
  XFreePixmap(fDisplay, r->fPixmap);
  r->fPixmap = None;
  // The caller's release ends the record: OnZero finds no pixmap and deletes it.
  RecPtr last(r);
}

void PixmapPool::FreeAll() { EmptyLists(true); }

void PixmapPool::DisassociateAll() { EmptyLists(false); }

void PixmapPool::EmptyLists(bool free_on_server) {
  // Each record is either freed on the server or disowned, so that its release deletes
  // it without a request; the lists' references go in either case.
  auto let_go = [&](PooledPixmap_Rec* r) {
    if (free_on_server) {
      XFreePixmap(fDisplay, r->fPixmap);
      // With no pixmap left, OnZero deletes the record instead of putting it back on a list.
      r->fPixmap = None;
    } else {
      r->fPool.SetToNull();
    }
  };
  for (int d = 0; d < kDepths; ++d) {
    for (int s = 0; s < kScreens; ++s) {
      std::unique_ptr<List[]> lists;
      {
        KSLockScope<KSNonRecursiveMutex> hold(fLock);
        // The lists are moved out under the lock and released after it, so no record's OnZero runs
        // while fLock is held.
        lists = std::move(fLists[d][s]);
      }
      if (!lists) continue;
      for (int i = 0; i < kClasses * kClasses; ++i)
        for (auto& r : lists[i]) let_go(r.Get());
    }
  }
  for (;;) {
    RecPtr r;
    {
      KSLockScope<KSNonRecursiveMutex> hold(fLock);
      // This copy keeps the record alive through Unlink and lets it go after the lock is released.
      // Detaching one record at a time also keeps a release from running down the whole fNext
      // chain.
      r = fExactHead;
      if (!r) break;
      Unlink(r.Get());
    }
    let_go(r.Get());
  }
}

}  // namespace kestrel
