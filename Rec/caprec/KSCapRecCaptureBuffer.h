// Capture buffers: the grabbed picture of one recording area, and the managers that
// make them in one capture mode:
//   0 ordinary pixmaps read back with XGetImage,
//   1 MIT-SHM shared pixmaps (plain pixmaps as fallback),
//   2 ordinary pixmaps read back into shared-memory images (the same fallback),
//   3 OpenGL read-back (KSCapRecOpenGL.h).
// The capture loop gives every area two buffers and lets them swap roles each frame.
// Buffers never code images: they hand XImages to the recorder's image writer.
//
// Ownership: the recorder owns its manager; the manager owns its screen records and
// preallocation handles; the recorder's per-area record owns its two buffers.
// Single-threaded. X errors go to the program's X error handler, not to err.
//
// A shared buffer's image shows a grab only once the server has done the copy: the
// capture loop makes a round trip (its pointer query) between the grabs and the writes.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <functional>
#include <vector>

#include "base/KvError.h"

struct KvL3OutFile_struct;

namespace kestrel {

class KSCapRecImageWriter;
class KSCapRecCaptureBuffer;

enum EWriteBuffer_OptimizeHints { eWriteBuffer_NoHints = 0, eWriteBuffer_CropToNonZero = 1 };

class KSCapRecCaptureBufferManager {
 public:
  struct Screen {
    Screen(KSCapRecCaptureBufferManager* manager, int number, Window drawable)
        : fManager(manager), fNumber(number), fDrawable(drawable) {}
    virtual ~Screen() = default;
    KSCapRecCaptureBufferManager* fManager;
    int fNumber;
    Window fDrawable;  // the frame-buffer window areas are grabbed from
  };
  struct PreallocationHandle {
    PreallocationHandle(Screen* screen, KSCapRecCaptureBufferManager* manager)
        : fScreen(screen), fManager(manager) {}
    virtual ~PreallocationHandle() = default;
    Screen* fScreen;
    KSCapRecCaptureBufferManager* fManager;
  };

  // writer: the recorder's current image writer, asked at every write.
  KSCapRecCaptureBufferManager(std::function<KSCapRecImageWriter*()> writer, Display* display)
      : fWriter(std::move(writer)), fDisplay(display) {}
  virtual ~KSCapRecCaptureBufferManager();
  virtual Screen* MakeScreen(int number, Window drawable, KvError* err) = 0;
  virtual PreallocationHandle* PreallocateBuffers(Screen* screen, int count, int width, int height, int depth,
                                                  KvError* err);
  virtual KSCapRecCaptureBuffer* CreateBuffer(PreallocationHandle* handle, int width, int height, int depth,
                                              KvError* err) = 0;
  virtual void SetOptServerSideBBox(bool) {}
  virtual void SetOptServerSideIndexTranslation(bool) {}

  KSCapRecImageWriter* GetImageWriter() const { return fWriter ? fWriter() : nullptr; }
  Display* GetDisplay() const { return fDisplay; }
  void IndicateNewScreen(Screen* screen, KvError* err);
  void IndicateNewPreallocationHandle(PreallocationHandle* handle, KvError* err);

 protected:
  std::function<KSCapRecImageWriter*()> fWriter;
  Display* fDisplay;
  std::vector<Screen*> fScreens;
  std::vector<PreallocationHandle*> fHandles;
};

class KSCapRecCaptureBuffer {
 public:
  KSCapRecCaptureBuffer(KSCapRecCaptureBufferManager::PreallocationHandle* handle);
  virtual ~KSCapRecCaptureBuffer() = default;
  // Grabs the rectangle of the drawable into the buffer at (0, 0).
  virtual void CopyScreenAreaToBuffer(XRectangle area, KvError* err) = 0;
  // This buffer's pixels become this XOR other.
  virtual void XorBufferToThisBuffer(KSCapRecCaptureBuffer* other, KvError* err) = 0;
  // The contents; owned by the buffer, valid until its contents change. Null when the
  // server could not give them.
  virtual XImage* GetBufferContentsAsImage(KvError* err) = 0;
  virtual void WriteBufferToFile(KvL3OutFile_struct* file, unsigned visual, unsigned drawable, unsigned gc, int x,
                                 int y, int hints, KvError* err);
  // Writes this (older) buffer XOR other (newer) over their common top-left part.
  virtual void WriteBufferXorResultToFile(KvL3OutFile_struct* file, KSCapRecCaptureBuffer* other, unsigned visual,
                                          unsigned drawable, unsigned gc, int x, int y, int hints, KvError* err);

 protected:
  KSCapRecCaptureBufferManager::PreallocationHandle* fHandle;
  KSCapRecCaptureBufferManager* fManager;
  Display* fDisplay;
  Window fDrawable;
};

// ---- pixmap buffers and managers ----

class KSCapRecCaptureBufferManager_AbstractPixmap : public KSCapRecCaptureBufferManager {
 public:
  struct Screen : KSCapRecCaptureBufferManager::Screen {
    Screen(KSCapRecCaptureBufferManager* manager, int number, Window drawable);
    ~Screen() override;
    Display* fDisplay;
    GC fCopyGC;  // IncludeInferiors: a grab shows the windows, not the bare root
    GC fXorGC;
  };
  using KSCapRecCaptureBufferManager::KSCapRecCaptureBufferManager;
  KSCapRecCaptureBufferManager::Screen* MakeScreen(int number, Window drawable, KvError* err) override;
};

class KSCapRecCaptureBuffer_AbstractPixmap : public KSCapRecCaptureBuffer {
 public:
  KSCapRecCaptureBuffer_AbstractPixmap(KSCapRecCaptureBufferManager::PreallocationHandle* handle, int width,
                                       int height);
  void CopyScreenAreaToBuffer(XRectangle area, KvError* err) override;
  // Other must be a pixmap buffer too.
  void XorBufferToThisBuffer(KSCapRecCaptureBuffer* other, KvError* err) override;
  virtual void IndicateBeforePixmapContentsChange(KvError*) {}
  Pixmap GetPixmap() const { return fPixmap; }

 protected:
  int fWidth, fHeight;
  Pixmap fPixmap = 0;
  XImage* fImage = nullptr;
  KSCapRecCaptureBufferManager_AbstractPixmap::Screen* fScreen;
};

class KSCapRecCaptureBuffer_Pixmap : public KSCapRecCaptureBuffer_AbstractPixmap {
 public:
  KSCapRecCaptureBuffer_Pixmap(KSCapRecCaptureBufferManager::PreallocationHandle* handle, int width, int height,
                               int depth);
  ~KSCapRecCaptureBuffer_Pixmap() override;
  // Read back once per change, however often asked.
  XImage* GetBufferContentsAsImage(KvError* err) override;
  void IndicateBeforePixmapContentsChange(KvError* err) override;
  int GetReadBackCount() const { return fReadBacks; }

 private:
  int fReadBacks = 0;
};

class KSCapRecCaptureBufferManager_Pixmap : public KSCapRecCaptureBufferManager_AbstractPixmap {
 public:
  using KSCapRecCaptureBufferManager_AbstractPixmap::KSCapRecCaptureBufferManager_AbstractPixmap;
  KSCapRecCaptureBuffer* CreateBuffer(PreallocationHandle* handle, int width, int height, int depth,
                                      KvError* err) override;
};

class KSCapRecCaptureBufferManager_ShmPixmap : public KSCapRecCaptureBufferManager_AbstractPixmap {
 public:
  enum EShmMode { eShmMode_SharedPixmaps = 0, eShmMode_PixmapWithShmImage = 1 };

  // One shared segment; attached by the server before it is marked for removal, so the
  // system frees it when both have gone. valid is false when shmget or shmat failed.
  struct ShmSegment {
    ShmSegment(KSCapRecCaptureBufferManager_ShmPixmap* manager, size_t n);
    size_t fSize;
    XShmSegmentInfo fInfo;
    bool fValid = false;
  };
  struct ShmArea {
    ShmSegment* fSegment = nullptr;
    size_t fOffset = 0;
    size_t fSize = 0;  // 0: empty
  };
  struct Screen : KSCapRecCaptureBufferManager_AbstractPixmap::Screen {
    using KSCapRecCaptureBufferManager_AbstractPixmap::Screen::Screen;
    std::vector<PreallocationHandle*> fPending;
    std::vector<PreallocationHandle*> fCommitted;
  };
  struct ShmPreallocationHandle : PreallocationHandle {
    ShmPreallocationHandle(Screen* screen, KSCapRecCaptureBufferManager* manager, int count, int width, int height,
                           int depth);
    // The next slot when one is free and the size fits (the index advances); else an
    // empty area.
    ShmArea TakeMemory(int width, int height, int depth);
    bool ShmAvailable() const;
    int fCount, fWidth, fHeight, fDepth;
    int fNextFree = 0;
    size_t fBytesPerBuffer = 0;
    std::vector<ShmArea> fSlots;
  };

  KSCapRecCaptureBufferManager_ShmPixmap(std::function<KSCapRecImageWriter*()> writer, Display* display,
                                         EShmMode mode);
  ~KSCapRecCaptureBufferManager_ShmPixmap() override;
  KSCapRecCaptureBufferManager::Screen* MakeScreen(int number, Window drawable, KvError* err) override;
  PreallocationHandle* PreallocateBuffers(KSCapRecCaptureBufferManager::Screen* screen, int count, int width,
                                          int height, int depth, KvError* err) override;
  KSCapRecCaptureBuffer* CreateBuffer(PreallocationHandle* handle, int width, int height, int depth,
                                      KvError* err) override;
  int GetPixmapFormat() const { return fPixmapFormat; }
  bool NoSharedPixmaps() const { return fNoSharedPixmaps; }
  // Called by a segment whose shmget or shmat failed: one message per manager.
  void IndicateSegmentFailed(const char* call, int errnum);

 private:
  void CommitPendingPreallocations();
  EShmMode fMode;
  int fPixmapFormat = ZPixmap;
  bool fNoSharedPixmaps = true;
  bool fFailureReported = false;
  std::vector<ShmSegment*> fSegments;
};

class KSCapRecCaptureBuffer_ShmPixmap : public KSCapRecCaptureBuffer_AbstractPixmap {
 public:
  KSCapRecCaptureBuffer_ShmPixmap(KSCapRecCaptureBufferManager::PreallocationHandle* handle,
                                  KSCapRecCaptureBufferManager_ShmPixmap::ShmArea area, int width, int height,
                                  int depth, int pixmapFormat);
  ~KSCapRecCaptureBuffer_ShmPixmap() override;
  // The image is the pixmap's memory.
  XImage* GetBufferContentsAsImage(KvError* err) override;

 private:
  KSCapRecCaptureBufferManager_ShmPixmap::ShmArea fArea;
};

class KSCapRecCaptureBuffer_PixmapWithShmImage : public KSCapRecCaptureBuffer_AbstractPixmap {
 public:
  KSCapRecCaptureBuffer_PixmapWithShmImage(KSCapRecCaptureBufferManager::PreallocationHandle* handle,
                                           KSCapRecCaptureBufferManager_ShmPixmap::ShmArea area, int width,
                                           int height, int depth, int pixmapFormat);
  ~KSCapRecCaptureBuffer_PixmapWithShmImage() override;
  XImage* GetBufferContentsAsImage(KvError* err) override;
  void IndicateBeforePixmapContentsChange(KvError* err) override { fStale = true; }

 private:
  KSCapRecCaptureBufferManager_ShmPixmap::ShmArea fArea;
  bool fStale = true;
};

}  // namespace kestrel
