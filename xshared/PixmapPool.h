// The pixmaps of one X display kept for reuse. Ordinary requests are rounded up per
// side to one of 24 size classes, so a released pixmap fits many later requests;
// pixmaps that must have an exact size (recorded pixmaps, bitmaps from data) live in a
// separate list, newest first, and serve only the same size, depth and screen again.
// Users hold counted pointers to PooledPixmap_Rec; the last release puts the record
// back. Records only hold weak pointers to their pool, so the pool may die first: a
// record released after that is deleted without a request to the server.
//
// No class exceeds 32767 pixels, the largest side an X server accepts (requests
// above it are served with 32767, which the caller's drawing then clips).
//
// Threads: the pool and its display belong to one thread, but a record may be released
// on any thread, so the free lists are locked. A forked child that drops an inherited
// pool or its records sends nothing to the server.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/KvError.h"
#include "objects/KSMutex.h"
#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"

namespace kestrel {

class PixmapPool : public KSObject {
 public:
  class PooledPixmap_Rec : public KSObject {
   public:
    PooledPixmap_Rec() : KSObject(kWeakPtrsNotAllowed) {}
    ~PooledPixmap_Rec() override = default;
    void OnZero() const override;

   private:
    friend class PixmapPool;
    enum : uint8_t { kExactSize = 1, kConstant = 2 };
    KSWeakPtr<PixmapPool> fPool;
    Pixmap fPixmap = None;
    int8_t fScreen = 0;
    int8_t fDepth = 0;
    int8_t fWidthIdx = 0;
    int8_t fHeightIdx = 0;
    int fWidth = 0;
    int fHeight = 0;
    int fRealWidth = 0;
    int fRealHeight = 0;
    uint8_t fFlags = 0;
    Ptr<PooledPixmap_Rec> fNext;
    Ptr<PooledPixmap_Rec>* fBackLink = nullptr;
  };
  using RecPtr = Ptr<PooledPixmap_Rec>;

  static constexpr int kDepths = 33;
  static constexpr int kScreens = 256;
  static constexpr int kClasses = 24;
  static const int kSteps[kClasses];

  // None and ParentRelative as pooled pixmaps.
  static RecPtr PooledPixmap_NULL;
  static RecPtr PooledPixmap_ParentRelative;

  explicit PixmapPool(Display* display);
  ~PixmapPool() override;

  // A pixmap of at least the requested size (exactly it when exact is set; sides below
  // 1 then become 1). err is never filled: X errors go to the display's handler.
  RecPtr CreatePixmap(unsigned long drawable, int screen, int width, int height, int depth,
                      bool exact, KvError* err);
  RecPtr CreateBitmapFromData(unsigned long drawable, int screen, const char* data, int width,
                              int height, KvError* err);
  RecPtr CreatePixmapFromBitmapData(unsigned long drawable, int screen, const char* data,
                                    int width, int height, unsigned long foreground,
                                    unsigned long background, int depth, KvError* err);
  // Takes a record back (from its OnZero).
  void FreePixmap(PooledPixmap_Rec* record);
  // Frees every free pixmap on the server.
  void FreeAll();
  // Drops every free record without freeing its X pixmap.
  void DisassociateAll();

  static int WidthIdxOfWidth(int width);
  static int HeightIdxOfHeight(int height) { return WidthIdxOfWidth(height); }
  static bool ParametersOK(int depth, int screen, int wi, int hi) {
    return depth >= 0 && depth < kDepths && screen >= 0 && screen < kScreens && wi >= 0 &&
           wi < kClasses && hi >= 0 && hi < kClasses;
  }

  static Pixmap GetXlibPixmap(const PooledPixmap_Rec* r) { return r ? r->fPixmap : None; }
  static int GetWidth(const PooledPixmap_Rec* r) { return r->fWidth; }
  static int GetHeight(const PooledPixmap_Rec* r) { return r->fHeight; }
  static int GetRealWidth(const PooledPixmap_Rec* r) { return r->fRealWidth; }
  static int GetRealHeight(const PooledPixmap_Rec* r) { return r->fRealHeight; }
  static int GetDepth(const PooledPixmap_Rec* r) { return r->fDepth; }
  static int GetScreenNum(const PooledPixmap_Rec* r) { return r->fScreen; }
  static bool GetHasExactSizeXlibPixmap(const PooledPixmap_Rec* r) {
    return r->fFlags & PooledPixmap_Rec::kExactSize;
  }

  Display* GetDisplay() const { return fDisplay; }

 private:
  using List = std::vector<RecPtr>;
  // The 24 x 24 class lists of one depth and screen, made on first use.
  List* Lists(int depth, int screen, bool make);
  RecPtr NewRecord(Pixmap pixmap, int screen, int depth, int width, int height, int real_width,
                   int real_height, bool exact);
  void Unlink(PooledPixmap_Rec* record);  // from the exact-size list; lock held
  // FreeAll (free_on_server) and DisassociateAll.
  void EmptyLists(bool free_on_server);

  std::unique_ptr<List[]> fLists[kDepths][kScreens];
  RecPtr fExactHead;
  Display* fDisplay;
  int fCreatorPid;
  KSNonRecursiveMutex fLock;  // guards the class lists and the exact-size list
};

}  // namespace kestrel
