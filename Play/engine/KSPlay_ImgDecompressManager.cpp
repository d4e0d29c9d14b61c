/*
 * Decodes the image files of a recording ahead of need on worker threads, so that a player asking
 * for them in order mostly finds them finished. SetMetaInfoOfVideo supplies the ordered image
 * list, and each request then queues jobs for the following entries and waits for its own.
 * fLastRequested and fLastQueued mark the window of work in that list and mean something only
 * while fInSequence is true. Whatever the window cannot serve is decoded on the calling thread
 * instead, so thread count and look-ahead must not affect which image is returned.
 */
#include "Play/engine/KSPlay_ImgDecompressManager.h"

#include <stdio.h>

#include <algorithm>

#include "xshared/KSImgCompress.h"

namespace kestrel {

KSPlay_ImgDecompressJob::KSPlay_ImgDecompressJob(Display* display, Visual* visual,
                                                 const std::string& directory, int imageNumber)
    : fDisplay(display), fVisual(visual), fDirectory(directory), fImageNumber(imageNumber) {}

KSPlay_ImgDecompressJob::~KSPlay_ImgDecompressJob() {
  if (fResultImage) XDestroyImage(fResultImage);
}

// Forgets the image without destroying it, so the caller must have fetched the pointer beforehand
// and has to destroy the image itself.
void KSPlay_ImgDecompressJob::GiveAwayOwnershipOfResultImage() {
  fResultImage = nullptr;
  fResultOK = false;
}

void KSPlay_ImgDecompressJob::Indicate_ResultNotNeededAnymore() {
  if (fResultImage) XDestroyImage(fResultImage);
  fResultImage = nullptr;
  fResultOK = false;
}

void KSPlay_ImgDecompressJob::Do() {
  if (!IsCancelled()) {
    std::string path = fDirectory + "/img." + std::to_string(fImageNumber) + ".0.scrib";
    // A failure shows as a result that is not OK; the requester then decodes once more
    // on its own thread. Workers do not log (log sections belong to one thread).
    KvError err = nullptr;
    fResultImage = KSImgCompress_DecompressFromFile(fDisplay, fVisual, path.c_str(), &err);
    KvError_Release(&err);
    fResultOK = fResultImage != nullptr;
  }
  // Set last, once the result fields are final, and for a cancelled job too; otherwise a requester
  // waiting for that job would never wake.
  fDone.Set(true);
}

KSPlay_ImgDecompressManager::KSPlay_ImgDecompressManager()
    : fJobProcessor(new KSJobProcessor_FixedThreadCount) {}

KSPlay_ImgDecompressManager::~KSPlay_ImgDecompressManager() {
  // Workers wait on the pool's queue until it is closed: a pool left running would keep
  // its threads for the life of the process.
  if (fJobProcessor->IsStarted() && !fJobProcessor->IsClosed()) Stop();
}

void KSPlay_ImgDecompressManager::SetThreadCount(unsigned count) {
  fJobProcessor->SetThreadCount(count);
}

void KSPlay_ImgDecompressManager::SetMaxPrecomputedImagesCount(unsigned count) {
  fMaxPrecomputedImagesCount = count;
}

void KSPlay_ImgDecompressManager::SetMetaInfoOfVideo(const Ptr<layer4::MetaInfo>& meta) {
  fMetaInfo = meta;
  fImageList.clear();
  if (meta) {
    for (const auto& id : meta->fImageFileIds) fImageList.push_back(Entry{id, nullptr});
    fDirectory = meta->fPath;
  } else {
    fDirectory.clear();
  }
  // The two window indices refer to the old list, so the next request has to search afresh.
  fInSequence = false;
}

void KSPlay_ImgDecompressManager::Start() {
  fJobProcessor->Start();
  // Remembers whether the start worked; after a failure the next request tries again.
  fStarted = fJobProcessor->IsStarted();
}

void KSPlay_ImgDecompressManager::Stop() {
  // Waiting jobs are cancelled first, so that closing and waiting only has to see out the decodes
  // already running.
  fJobProcessor->CancelAllWaitingJobs();
  fJobProcessor->Close();
  fJobProcessor->WaitUntilAllJobsFinished();
}

Ptr<KSPlay_ImgDecompressResult> KSPlay_ImgDecompressManager::DecompressImageToXImage_SyncMode(
    Display* display, Visual* visual, const char* directory, unsigned imageNumber) {
  Ptr<KSPlay_ImgDecompressJob> job(
      new KSPlay_ImgDecompressJob(display, visual, directory, static_cast<int>(imageNumber)));
  // Runs on the calling thread, so the job is already finished when returned; its result may still
  // be not OK if the file cannot be decoded.
  job->Do();
  return job;
}

void KSPlay_ImgDecompressManager::Queue(Display* display, Visual* visual, size_t from,
                                        int64_t count) {
  for (size_t i = from; i < fImageList.size() && count > 0; ++i, --count) {
    Ptr<KSPlay_ImgDecompressJob> job(new KSPlay_ImgDecompressJob(
        display, visual, fDirectory, static_cast<int>(fImageList[i].fId.fMajor)));
    if (!fJobProcessor->Put(job)) {
      // A closed pool never runs it: finish it here, empty, so nobody waits for it.
      job->Cancel();
      job->Do();
    }
    // Replaces any earlier job of this entry, whose image may have been given away or dropped, so
    // a jump back gets a fresh decode.
    fImageList[i].fJob = job;
    fLastQueued = i;
  }
}

Ptr<KSPlay_ImgDecompressResult> KSPlay_ImgDecompressManager::DecompressImageToXImage(
    Display* display, Visual* visual, const char* directory, unsigned imageNumber) {
  if (!fStarted) Start();
  // Without workers a queued job would never run.
  if (!fStarted || fDirectory != directory)
    return DecompressImageToXImage_SyncMode(display, visual, directory, imageNumber);
  const layer4::MetaInfo::ImageFileId sought{imageNumber, 0};
  // Signed, because the distance from candidate to fLastQueued is -1 when the candidate lies just
  // past the window.
  const int64_t max = fMaxPrecomputedImagesCount;
  size_t candidate = 0;
  size_t queueFrom = 0;
  int64_t count = 0;
  bool found = false;
  if (fInSequence) {
    size_t i = fLastRequested + 1;
    for (; i <= fLastQueued && i < fImageList.size(); ++i) {
      if (fImageList[i].fId == sought) break;
      // The player has skipped this image, so workers need not spend time on it.
      if (fImageList[i].fJob) fImageList[i].fJob->Cancel();
    }
    candidate = i;
    if (candidate >= fImageList.size())
      return DecompressImageToXImage_SyncMode(display, visual, directory, imageNumber);
    if (fImageList[candidate].fId == sought) {
      // Keep max images in work after the candidate; a candidate just past the last
      // queued entry is itself queued first.
      count = max - (static_cast<int64_t>(fLastQueued) - static_cast<int64_t>(candidate));
      // With max 4, a first request for index 10 queues 10 to 13. A request for 11 then finds two
      // entries ahead, so count is 4 - 2 = 2 and 14 and 15 are added.
      queueFrom = fLastQueued + 1;
      found = true;
    } else {
      fInSequence = false;
    }
  }
  if (!found) {
    // The binary search needs the image ids of the meta information in ascending order.
    auto it = std::lower_bound(fImageList.begin(), fImageList.end(), sought,
                               [](const Entry& e, const layer4::MetaInfo::ImageFileId& id) {
                                 return e.fId < id;
                               });
    if (it == fImageList.end() || it->fId != sought)
      return DecompressImageToXImage_SyncMode(display, visual, directory, imageNumber);
    candidate = static_cast<size_t>(it - fImageList.begin());
    // After a jump the candidate itself counts towards max, unlike in the sequential case.
    count = max;
    queueFrom = candidate;
  }
  Queue(display, visual, queueFrom, count);
  Ptr<KSPlay_ImgDecompressJob> job = fImageList[candidate].fJob;
  // Nothing was queued for this entry, as happens with a look-ahead of 0.
  if (!job) {
    fInSequence = false;
    return DecompressImageToXImage_SyncMode(display, visual, directory, imageNumber);
  }
  fInSequence = true;
  fLastRequested = candidate;
  job->WaitUntilFinished();
  // A job that was cancelled, refused by a closed pool or failed to decode ends up not OK and gets
  // one more try here.
  if (job->GetResultIsOK()) return job;
  return DecompressImageToXImage_SyncMode(display, visual, directory, imageNumber);
}

}  // namespace kestrel
