// Image writers: each is one forked child that writes one PPM image into the video pipe
// in turn after its predecessor. The child sees the image as it was at the fork, so the
// parent converts the next frame into the same scratch image at once.
//
// Order: every writer owns a notification pipe whose write end only its child holds;
// the next writer's child reads one byte (or the end, when the predecessor died) from
// its read end before it writes. A scaled writer scales before it waits, so scaling of
// several frames runs in parallel and only the writing is serialised.
//
// A child that cannot write (the encoder closed the pipe: EPIPE) ends with status 1;
// the child takes no lock another thread of the parent might have held at the fork.
#pragma once

#include <sys/types.h>

#include "Play/KSExporter/KSExporter_PpmImage.h"
#include "base/KSDynString.h"
#include "base/KvError.h"
#include "objects/KSObject.h"

namespace kestrel {

class ImageWriter : public KSObject {
 public:
  ImageWriter(int outputFd, KSExporter_PpmImage* image, Ptr<ImageWriter> previous);
  ~ImageWriter() override;

  // Forks the child; the parent keeps the read end of the new notification pipe for
  // the next writer.
  void Start(KvError* err);
  // Parent: waits for the child; Succeeded() tells whether it ended with status 0.
  void WaitForFinish();
  bool Succeeded() const { return fSuccess; }
  pid_t ChildPid() const { return fChildPid; }
  void SetNextWriter(Ptr<ImageWriter> next);
  int GetReadFdOfNotificationPipeToNext() const { return fNotifyPipe[0]; }
  // Hands the read end over to the next writer, which closes it after its fork.
  int TakeReadFdOfNotificationPipeToNext();

 protected:
  // Child: before writing, wait for the predecessor's byte (or its end).
  void WaitForWritePermission();
  // Child: tell the successor it may write.
  void IndicateFinishedWithWriting();
  // Runs in the child.
  virtual void ChildprocessAction() = 0;

  int fOutputFd;
  KSExporter_PpmImage* fImage;

 private:
  Ptr<ImageWriter> fPrevious;
  int fReadFdFromPrevious = -1;
  Ptr<ImageWriter> fNext;  // the counted pointer guards itself
  int fNotifyPipe[2] = {-1, -1};
  pid_t fChildPid = 0;
  bool fSuccess = false;
};

class OrigSizeImageWriter : public ImageWriter {
 public:
  OrigSizeImageWriter(int outputFd, KSExporter_PpmImage* image, Ptr<ImageWriter> previous)
      : ImageWriter(outputFd, image, std::move(previous)) {}

 protected:
  void ChildprocessAction() override;
};

class ScaledImageWriter : public ImageWriter {
 public:
  ScaledImageWriter(int outputFd, KSExporter_PpmImage* image, Ptr<ImageWriter> previous,
                    unsigned width, unsigned height)
      : ImageWriter(outputFd, image, std::move(previous)), fWidth(width), fHeight(height) {}

 protected:
  void ChildprocessAction() override;

 private:
  unsigned fWidth, fHeight;
};

// Runs image through the scaling program (cfg_pnmScale -xsize W -ysize H) in two
// short-lived children and appends its whole output to out; the children are waited
// for directly. False, with the reason on standard error and in err, when a pipe or
// fork failed, the output could not be read or the scaler did not succeed.
bool KSExporter_ScaleImage(const KSExporter_PpmImage* image, unsigned width, unsigned height,
                           KSDynString* out, KvError* err);

}  // namespace kestrel
