/*
 * Holds captured screen areas in X pixmaps and hands their pixels to the image writer, through
 * MIT-SHM shared memory where possible and through plain pixmaps otherwise. A manager makes
 * screens, then preallocation handles for a screen, then buffers from a handle; it deletes its
 * screens and handles itself, while buffers keep raw pointers to them. Shared memory is only
 * planned during preallocation and is created at the next CreateBuffer. A buffer is filled by a
 * copy from the screen, may be XORed with another on the server, and is read back as an XImage for
 * writing.
 */
#include "Rec/caprec/KSCapRecCaptureBuffer.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Rec/caprec/KSCapRecImageWriter.h"

namespace kestrel {

// ---- base ----

KSCapRecCaptureBufferManager::~KSCapRecCaptureBufferManager() {
  // Deleting a pixmap screen frees its GCs with Xlib calls, so the display must still be open when
  // the manager goes.
  for (Screen* s : fScreens) delete s;
  for (PreallocationHandle* h : fHandles) delete h;
}

// Reserves no memory here: the count and sizes are ignored, and the handle just ties later buffers
// to a screen and this manager. The shared-memory manager overrides this to plan its segments.
KSCapRecCaptureBufferManager::PreallocationHandle* KSCapRecCaptureBufferManager::PreallocateBuffers(
    Screen* screen, int, int, int, int, KvError* err) {
  auto* handle = new PreallocationHandle(screen, this);
  IndicateNewPreallocationHandle(handle, err);
  return handle;
}

void KSCapRecCaptureBufferManager::IndicateNewScreen(Screen* screen, KvError*) { fScreens.push_back(screen); }

// Passes ownership of the handle to the manager, whose destructor deletes it; callers must not
// delete it themselves.
void KSCapRecCaptureBufferManager::IndicateNewPreallocationHandle(PreallocationHandle* handle, KvError*) {
  fHandles.push_back(handle);
}

KSCapRecCaptureBuffer::KSCapRecCaptureBuffer(KSCapRecCaptureBufferManager::PreallocationHandle* handle)
    : fHandle(handle),
      fManager(handle->fManager),
      fDisplay(handle->fManager->GetDisplay()),
      fDrawable(handle->fScreen->fDrawable) {}

// Fetches the pixels as an image and passes its whole extent on with inclusive bounds, so a 640
// pixel wide image gives columns 0 to 639. Without an image or a writer nothing is written.
void KSCapRecCaptureBuffer::WriteBufferToFile(KvL3OutFile_struct* file, unsigned visual, unsigned drawable,
                                              unsigned gc, int x, int y, int hints, KvError* err) {
  XImage* image = GetBufferContentsAsImage(err);
  KSCapRecImageWriter* writer = fManager->GetImageWriter();
  if (!image || !writer) return;
  writer->WriteImage(file, image, 0, image->width - 1, 0, image->height - 1, visual, drawable, gc, x, y,
                     hints & eWriteBuffer_CropToNonZero, err);
}

// Lets the writer combine the two images on the client side, so neither buffer changes, unlike
// XorBufferToThisBuffer. Only the common top left part is used: 640x480 against 600x500 gives
// columns 0 to 599 and rows 0 to 479.
void KSCapRecCaptureBuffer::WriteBufferXorResultToFile(KvL3OutFile_struct* file, KSCapRecCaptureBuffer* other,
                                                       unsigned visual, unsigned drawable, unsigned gc, int x,
                                                       int y, int hints, KvError* err) {
  XImage* a = GetBufferContentsAsImage(err);
  XImage* b = other ? other->GetBufferContentsAsImage(err) : nullptr;
  KSCapRecImageWriter* writer = fManager->GetImageWriter();
  if (!a || !b || !writer) return;
  writer->WriteImageXorResult(file, a, b, 0, std::min(a->width, b->width) - 1, 0,
                              std::min(a->height, b->height) - 1, visual, drawable, gc, x, y,
                              hints & eWriteBuffer_CropToNonZero, err);
}

// ---- pixmaps ----

KSCapRecCaptureBufferManager_AbstractPixmap::Screen::Screen(KSCapRecCaptureBufferManager* manager, int number,
                                                            Window drawable)
    : KSCapRecCaptureBufferManager::Screen(manager, number, drawable), fDisplay(manager->GetDisplay()) {
  XGCValues v;
  // IncludeInferiors makes a copy from a window contain its child windows too; with the default
  // mode the areas they cover would be left out.
  v.subwindow_mode = IncludeInferiors;
  fCopyGC = XCreateGC(fDisplay, drawable, GCSubwindowMode, &v);
  // v still holds the subwindow mode, so the second GC differs from the first in its function
  // alone.
  v.function = GXxor;
  fXorGC = XCreateGC(fDisplay, drawable, GCFunction | GCSubwindowMode, &v);
}

KSCapRecCaptureBufferManager_AbstractPixmap::Screen::~Screen() {
  XFreeGC(fDisplay, fCopyGC);
  XFreeGC(fDisplay, fXorGC);
}

KSCapRecCaptureBufferManager::Screen* KSCapRecCaptureBufferManager_AbstractPixmap::MakeScreen(int number,
                                                                                              Window drawable,
                                                                                              KvError* err) {
  auto* screen = new Screen(this, number, drawable);
  IndicateNewScreen(screen, err);
  return screen;
}

// The cast is unchecked: the handle's screen must come from a pixmap manager's MakeScreen, since
// the copy and XOR GCs are taken from it.
KSCapRecCaptureBuffer_AbstractPixmap::KSCapRecCaptureBuffer_AbstractPixmap(
    KSCapRecCaptureBufferManager::PreallocationHandle* handle, int width, int height)
    : KSCapRecCaptureBuffer(handle),
      fWidth(width),
      fHeight(height),
      fScreen(static_cast<KSCapRecCaptureBufferManager_AbstractPixmap::Screen*>(handle->fScreen)) {}

// The area lands at the buffer's origin: one of 200x80 at (100,50) fills columns 0 to 199 and rows
// 0 to 79. Pixels outside it keep their old contents. The buffer must have the drawable's depth,
// or the X server rejects the copy.
void KSCapRecCaptureBuffer_AbstractPixmap::CopyScreenAreaToBuffer(XRectangle area, KvError* err) {
  // Comes before the copy so that an image cached from the old contents is not handed out for the
  // new ones.
  IndicateBeforePixmapContentsChange(err);
  XCopyArea(fDisplay, fDrawable, fPixmap, fScreen->fCopyGC, area.x, area.y, area.width, area.height, 0, 0);
}

// Leaves this XOR other in this buffer and other unchanged. Equal pixels become 0, so what remains
// nonzero marks the differences. A null buffer or one not based on a pixmap leaves this buffer as
// it was.
void KSCapRecCaptureBuffer_AbstractPixmap::XorBufferToThisBuffer(KSCapRecCaptureBuffer* other, KvError* err) {
  auto* o = dynamic_cast<KSCapRecCaptureBuffer_AbstractPixmap*>(other);
  if (!o) return;
  IndicateBeforePixmapContentsChange(err);
  XCopyArea(fDisplay, o->fPixmap, fPixmap, fScreen->fXorGC, 0, 0, fWidth, fHeight, 0, 0);
}

KSCapRecCaptureBuffer_Pixmap::KSCapRecCaptureBuffer_Pixmap(KSCapRecCaptureBufferManager::PreallocationHandle* handle,
                                                           int width, int height, int depth)
    : KSCapRecCaptureBuffer_AbstractPixmap(handle, width, height) {
  fPixmap = XCreatePixmap(fDisplay, fDrawable, width, height, depth);
}

KSCapRecCaptureBuffer_Pixmap::~KSCapRecCaptureBuffer_Pixmap() {
  if (fImage) XDestroyImage(fImage);
  XFreePixmap(fDisplay, fPixmap);
}

// Reads the pixmap back at most once per change of contents, because XGetImage is a round trip
// carrying all pixels; fReadBacks counts these calls. The buffer owns the image, and the pointer
// is invalid after the next copy or XOR into it. A failed read is not cached, so the next call
// tries again.
XImage* KSCapRecCaptureBuffer_Pixmap::GetBufferContentsAsImage(KvError*) {
  if (!fImage) {
    fImage = XGetImage(fDisplay, fPixmap, 0, 0, fWidth, fHeight, AllPlanes, ZPixmap);
    ++fReadBacks;
  }
  return fImage;
}

void KSCapRecCaptureBuffer_Pixmap::IndicateBeforePixmapContentsChange(KvError*) {
  if (fImage) XDestroyImage(fImage);
  fImage = nullptr;
}

KSCapRecCaptureBuffer* KSCapRecCaptureBufferManager_Pixmap::CreateBuffer(PreallocationHandle* handle, int width,
                                                                         int height, int depth, KvError*) {
  return new KSCapRecCaptureBuffer_Pixmap(handle, width, height, depth);
}

// ---- MIT-SHM ----

KSCapRecCaptureBufferManager_ShmPixmap::ShmSegment::ShmSegment(KSCapRecCaptureBufferManager_ShmPixmap* manager,
                                                               size_t n)
    : fSize(n / 4096 * 4096 + 4096) {
  // The size is rounded up to a multiple of 4096 that is strictly greater than n: 5000 gives 8192,
  // and 4096 also gives 8192. Each early return below leaves fValid unset, which tells the caller
  // not to use the segment.
  memset(&fInfo, 0, sizeof fInfo);
  fInfo.shmid = shmget(IPC_PRIVATE, fSize, IPC_CREAT | 0600);
  if (fInfo.shmid < 0) {
    manager->IndicateSegmentFailed("shmget", errno);
    return;
  }
  void* address = shmat(fInfo.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    // Saved first, because shmctl may overwrite errno before the failure is reported.
    int e = errno;
    shmctl(fInfo.shmid, IPC_RMID, nullptr);
    manager->IndicateSegmentFailed("shmat", e);
    return;
  }
  fInfo.shmaddr = static_cast<char*>(address);
  // The server must be able to write, as it puts the captured pixels into this memory.
  fInfo.readOnly = False;
  Display* display = manager->GetDisplay();
  XShmAttach(display, &fInfo);
  // The server must have attached before the segment is marked for removal.
  XSync(display, False);
  // Removal only takes effect once the last process has detached, so the segment stays usable now
  // and the kernel reclaims it even if the program dies abruptly.
  shmctl(fInfo.shmid, IPC_RMID, nullptr);
  fValid = true;
}

KSCapRecCaptureBufferManager_ShmPixmap::ShmPreallocationHandle::ShmPreallocationHandle(
    Screen* screen, KSCapRecCaptureBufferManager* manager, int count, int width, int height, int depth)
    : PreallocationHandle(screen, manager),
      fCount(count),
      fWidth(width),
      fHeight(height),
      fDepth(depth),
      fSlots(count) {}

// Looks at the first slot only: if its segment failed, the handle offers no shared memory at all.
// A later slot can still be empty, so the caller has to check the area it takes.
bool KSCapRecCaptureBufferManager_ShmPixmap::ShmPreallocationHandle::ShmAvailable() const {
  return !fSlots.empty() && fSlots[0].fSegment && fNextFree < fCount;
}

// Gives out the slots in order, one per call, and an empty slot is used up like a filled one. A
// request larger than planned in any dimension gets an empty area and uses up no slot.
KSCapRecCaptureBufferManager_ShmPixmap::ShmArea KSCapRecCaptureBufferManager_ShmPixmap::ShmPreallocationHandle::
    TakeMemory(int width, int height, int depth) {
  if (fNextFree >= fCount || width > fWidth || height > fHeight || depth > fDepth) return ShmArea();
  return fSlots[fNextFree++];
}

KSCapRecCaptureBufferManager_ShmPixmap::KSCapRecCaptureBufferManager_ShmPixmap(
    std::function<KSCapRecImageWriter*()> writer, Display* display, EShmMode mode)
    : KSCapRecCaptureBufferManager_AbstractPixmap(std::move(writer), display), fMode(mode) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  // Support for the extension alone is not enough: without shared pixmaps the flag is not cleared
  // here, and CreateBuffer then makes plain pixmaps in both modes.
  if (XShmQueryVersion(display, &major, &minor, &pixmaps) && pixmaps) {
    fPixmapFormat = XShmPixmapFormat(display);
    fNoSharedPixmaps = false;
  }
}

KSCapRecCaptureBufferManager_ShmPixmap::~KSCapRecCaptureBufferManager_ShmPixmap() {
  // The memory stays mapped until the process ends: nothing detaches it.
  for (ShmSegment* s : fSegments) delete s;
}

void KSCapRecCaptureBufferManager_ShmPixmap::IndicateSegmentFailed(const char* call, int errnum) {
  // Every slot may fail for the same reason, so only the first failure of this manager is printed.
  if (fFailureReported) return;
  fFailureReported = true;
  fprintf(stderr, "MIT-SHM: %s failed (%s); capturing through plain pixmaps.\n", call, strerror(errnum));
  fflush(stderr);
}

// Makes this class's own Screen, which carries the pending and committed lists; PreallocateBuffers
// and CommitPendingPreallocations cast to it unchecked.
KSCapRecCaptureBufferManager::Screen* KSCapRecCaptureBufferManager_ShmPixmap::MakeScreen(int number,
                                                                                         Window drawable,
                                                                                         KvError* err) {
  auto* screen = new Screen(this, number, drawable);
  IndicateNewScreen(screen, err);
  return screen;
}

// Only works out the bytes per buffer and queues the handle as pending; no segment exists until
// CommitPendingPreallocations runs.
KSCapRecCaptureBufferManager::PreallocationHandle* KSCapRecCaptureBufferManager_ShmPixmap::PreallocateBuffers(
    KSCapRecCaptureBufferManager::Screen* screen, int count, int width, int height, int depth, KvError* err) {
  auto* s = static_cast<Screen*>(screen);
  auto* handle = new ShmPreallocationHandle(s, this, count, width, height, depth);
  // An image without data, made just to learn the line length with Xlib's padding for this depth
  // and format.
  XImage* probe = XShmCreateImage(fDisplay, nullptr, depth, fPixmapFormat, nullptr, nullptr, width, height);
  if (probe) {
    size_t size = size_t(probe->bytes_per_line) * size_t(height);
    // In XYPixmap format a line holds a single bit plane, so the planes multiply the size.
    if (fPixmapFormat == XYPixmap) size *= size_t(depth);
    XDestroyImage(probe);
    // Adds a fifth as reserve. At 1920x1080 with 7680 bytes a line, 8294400 becomes 9953280, which
    // ShmSegment rounds up to 9957376. If the probe failed, the size is not set here, and a size
    // of 0 makes the commit skip the slots.
    handle->fBytesPerBuffer = size * 6 / 5;
  }
  IndicateNewPreallocationHandle(handle, err);
  s->fPending.push_back(handle);
  return handle;
}

// Creates one segment per slot for the pending handles of all screens, not just the one a buffer
// is wanted for. The manager keeps even invalid segments in fSegments, to delete them later.
void KSCapRecCaptureBufferManager_ShmPixmap::CommitPendingPreallocations() {
  for (KSCapRecCaptureBufferManager::Screen* base : fScreens) {
    auto* screen = static_cast<Screen*>(base);
    for (PreallocationHandle* h : screen->fPending) {
      auto* handle = static_cast<ShmPreallocationHandle*>(h);
      screen->fCommitted.push_back(handle);
      for (ShmArea& slot : handle->fSlots) {
        if (handle->fBytesPerBuffer == 0) continue;
        auto* segment = new ShmSegment(this, handle->fBytesPerBuffer);
        fSegments.push_back(segment);
        // A segment that could not be made leaves its slot empty: that buffer becomes
        // a plain pixmap.
        if (segment->fValid) slot = ShmArea{segment, 0, handle->fBytesPerBuffer};
      }
    }
    // Without this the next CreateBuffer would allocate the same handles again and overwrite their
    // slots.
    screen->fPending.clear();
  }
}

// Falls back to a plain pixmap whenever shared memory cannot serve the request: a handle of
// another kind, no slots left, a size beyond the planned one or an empty slot. Callers therefore
// get a working kind of buffer either way.
KSCapRecCaptureBuffer* KSCapRecCaptureBufferManager_ShmPixmap::CreateBuffer(PreallocationHandle* h, int width,
                                                                            int height, int depth, KvError*) {
  CommitPendingPreallocations();
  auto* handle = dynamic_cast<ShmPreallocationHandle*>(h);
  if (!fNoSharedPixmaps && handle && handle->ShmAvailable() && width <= handle->fWidth &&
      height <= handle->fHeight && depth <= handle->fDepth) {
    ShmArea area = handle->TakeMemory(width, height, depth);
    if (area.fSegment && area.fSize) {
      // In this mode the pixmap itself lies in the segment; otherwise the pixmap stays in the
      // server and the segment only receives its read-back.
      if (fMode == eShmMode_SharedPixmaps)
        return new KSCapRecCaptureBuffer_ShmPixmap(h, area, width, height, depth, fPixmapFormat);
      return new KSCapRecCaptureBuffer_PixmapWithShmImage(h, area, width, height, depth, fPixmapFormat);
    }
  }
  return new KSCapRecCaptureBuffer_Pixmap(h, width, height, depth);
}

namespace {

XImage* CreateShmImage(Display* display, int depth, int format, KSCapRecCaptureBufferManager_ShmPixmap::ShmArea& a,
                       int width, int height) {
  return XShmCreateImage(display, nullptr, depth, format, a.fSegment->fInfo.shmaddr + a.fOffset,
                         &a.fSegment->fInfo, width, height);
}

// The memory belongs to the segment, not to the image.
void DestroyShmImage(XImage* image) {
  if (!image) return;
  // With the data pointer cleared, destroying the image cannot free memory that malloc never gave
  // out.
  image->data = nullptr;
  XDestroyImage(image);
}

}  // namespace

KSCapRecCaptureBuffer_ShmPixmap::KSCapRecCaptureBuffer_ShmPixmap(
    KSCapRecCaptureBufferManager::PreallocationHandle* handle, KSCapRecCaptureBufferManager_ShmPixmap::ShmArea area,
    int width, int height, int depth, int pixmapFormat)
    : KSCapRecCaptureBuffer_AbstractPixmap(handle, width, height), fArea(area) {
  fPixmap = XShmCreatePixmap(fDisplay, fDrawable, area.fSegment->fInfo.shmaddr + area.fOffset,
                             &area.fSegment->fInfo, width, height, depth);
  // Built over the same address as the pixmap and in the format the server reported for shared
  // pixmaps, so both describe the same bytes.
  fImage = CreateShmImage(fDisplay, depth, pixmapFormat, fArea, width, height);
}

KSCapRecCaptureBuffer_ShmPixmap::~KSCapRecCaptureBuffer_ShmPixmap() {
  DestroyShmImage(fImage);
  XFreePixmap(fDisplay, fPixmap);
}

// No pixels are transferred, and the pointer stays the same for the buffer's whole life.
XImage* KSCapRecCaptureBuffer_ShmPixmap::GetBufferContentsAsImage(KvError*) { return fImage; }

KSCapRecCaptureBuffer_PixmapWithShmImage::KSCapRecCaptureBuffer_PixmapWithShmImage(
    KSCapRecCaptureBufferManager::PreallocationHandle* handle, KSCapRecCaptureBufferManager_ShmPixmap::ShmArea area,
    int width, int height, int depth, int pixmapFormat)
    : KSCapRecCaptureBuffer_AbstractPixmap(handle, width, height), fArea(area) {
  fPixmap = XCreatePixmap(fDisplay, fDrawable, width, height, depth);
  fImage = CreateShmImage(fDisplay, depth, pixmapFormat, fArea, width, height);
}

KSCapRecCaptureBuffer_PixmapWithShmImage::~KSCapRecCaptureBuffer_PixmapWithShmImage() {
  DestroyShmImage(fImage);
  XFreePixmap(fDisplay, fPixmap);
}

// Copies the pixmap into the segment only when the image is stale. After a failed copy it returns
// null and stays stale, so the next call tries again instead of returning old pixels.
XImage* KSCapRecCaptureBuffer_PixmapWithShmImage::GetBufferContentsAsImage(KvError*) {
  if (fStale && fImage) {
    if (!XShmGetImage(fDisplay, fPixmap, fImage, 0, 0, AllPlanes)) return nullptr;
    fStale = false;
  }
  return fImage;
}

}  // namespace kestrel
