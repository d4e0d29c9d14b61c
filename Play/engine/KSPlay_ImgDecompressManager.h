// Screen images of capture recordings are decoded ahead of time: for each image the
// frame interpreter asks for, the manager hands out the decoded image (waiting for its
// job, or decoding it on the spot) and keeps a fixed number of the following images in
// work on a pool of threads.
//
// Threads: the manager is used from the player's main thread only; jobs run on the
// pool's workers. A job's result is written by the worker before it sets its done
// condition, and read only after waiting for it.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Play/data/KSL4MetaInfo.h"
#include "objects/KSCommand.h"
#include "objects/KSCondition.h"
#include "objects/KSJobProcessor.h"
#include "objects/KSObject.h"

namespace kestrel {

// What a request gives back. The caller either takes the image (GetResultImage, then
// GiveAwayOwnershipOfResultImage) when the result is OK, or calls
// Indicate_ResultNotNeededAnymore.
class KSPlay_ImgDecompressResult : public virtual KSObject {
 public:
  virtual bool GetResultIsOK() const = 0;
  virtual XImage* GetResultImage() = 0;
  // The caller owns the image from now on; the result is no longer OK.
  virtual void GiveAwayOwnershipOfResultImage() = 0;
  // Destroys an image still owned and forgets it.
  virtual void Indicate_ResultNotNeededAnymore() = 0;
  ~KSPlay_ImgDecompressResult() override = default;
};

// Decodes "<directory>/img.<n>.0.scrib" once. A job destroyed while it owns its image
// destroys the image.
class KSPlay_ImgDecompressJob : public KSPlay_ImgDecompressResult, public Command0 {
 public:
  KSPlay_ImgDecompressJob(Display* display, Visual* visual, const std::string& directory,
                          int imageNumber);
  ~KSPlay_ImgDecompressJob() override;

  bool GetResultIsOK() const override { return fResultOK; }
  XImage* GetResultImage() override { return fResultImage; }
  void GiveAwayOwnershipOfResultImage() override;
  void Indicate_ResultNotNeededAnymore() override;

  // Decodes unless cancelled; sets done in any case.
  void Do() override;
  // A job not yet run will decode nothing; one already running finishes its decoding.
  void Cancel() { fCancelled.store(true, std::memory_order_relaxed); }
  bool IsCancelled() const { return fCancelled.load(std::memory_order_relaxed); }
  void WaitUntilFinished() const { fDone.Wait(); }
  bool IsFinished() const { return fDone.IsSet(); }
  int GetImageNumber() const { return fImageNumber; }

 private:
  Display* fDisplay;
  Visual* fVisual;
  std::string fDirectory;
  int fImageNumber;
  XImage* fResultImage = nullptr;
  KSCondition fDone;
  std::atomic<bool> fCancelled{false};
  bool fResultOK = false;
};

class KSPlay_ImgDecompressManager : public virtual KSObject {
 public:
  KSPlay_ImgDecompressManager();
  // Stops the pool when it runs.
  ~KSPlay_ImgDecompressManager() override;
  KSPlay_ImgDecompressManager(const KSPlay_ImgDecompressManager&) = delete;
  KSPlay_ImgDecompressManager& operator=(const KSPlay_ImgDecompressManager&) = delete;

  // Takes effect only before the pool starts (at the first request).
  void SetThreadCount(unsigned count);
  void SetMaxPrecomputedImagesCount(unsigned count);
  // The image files of the recording, in the meta information's order (ascending), and
  // its directory; null forgets both. Drops every job made so far.
  void SetMetaInfoOfVideo(const Ptr<layer4::MetaInfo>& meta);
  void Start();
  // Drops the jobs no worker has taken, refuses new ones and returns once the running
  // ones are done. The manager is not used afterwards.
  void Stop();

  // The decoded image of directory's image file n. Requests in list order are served
  // from jobs queued ahead; a jump cancels the queued images it passes. A directory
  // other than the meta information's, a number it does not list, a pool that could not
  // start or a failed job decode on the calling thread.
  Ptr<KSPlay_ImgDecompressResult> DecompressImageToXImage(Display* display, Visual* visual,
                                                          const char* directory,
                                                          unsigned imageNumber);
  Ptr<KSPlay_ImgDecompressResult> DecompressImageToXImage_SyncMode(Display* display,
                                                                   Visual* visual,
                                                                   const char* directory,
                                                                   unsigned imageNumber);

  // For inspection: the image list and the job each entry holds (empty when none).
  size_t GetImageCount() const { return fImageList.size(); }
  Ptr<KSPlay_ImgDecompressJob> GetJobOfEntry(size_t index) const { return fImageList[index].fJob; }

 private:
  struct Entry {
    layer4::MetaInfo::ImageFileId fId;
    Ptr<KSPlay_ImgDecompressJob> fJob;
  };

  // Makes and queues jobs for up to count entries from index from on.
  void Queue(Display* display, Visual* visual, size_t from, int64_t count);

  Ptr<KSJobProcessor_FixedThreadCount> fJobProcessor;
  uint32_t fMaxPrecomputedImagesCount = 16;
  bool fStarted = false;
  Ptr<layer4::MetaInfo> fMetaInfo;
  std::string fDirectory;
  bool fInSequence = false;
  size_t fLastQueued = 0;
  size_t fLastRequested = 0;
  std::vector<Entry> fImageList;
};

}  // namespace kestrel
