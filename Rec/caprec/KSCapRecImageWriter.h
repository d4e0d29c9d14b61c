// Image writers: turn a captured picture, or the XOR difference of two, into frames of
// the current motion file. The in-stream writer (kind 0) puts the pixels into the motion
// file; the image-codec writer (kind 1) codes each picture into img.<n>.0.scrib of the
// recording directory and writes a frame naming n. The player draws difference
// pictures with the area's XOR GC onto the previous picture.
//
// Rectangles are inclusive (x1..x2, y1..y2); pixel (x1, y1) lands at (x, y) of the
// drawable. Hint bit 1 lets the writer cut the rectangle to its non-zero pixels.
// Failures of the recording file and the codec go to err (and to the file's write-error
// callback); the writers add no messages of their own.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <string>

#include "base/KvError.h"

struct KvL3OutFile_struct;

namespace kestrel {

enum EWriteImage_OptimizeHints { eWriteImage_NoHints = 0, eWriteImage_CropToNonZero = 1 };

class KSCapRecImageWriter {
 public:
  // outputDir: the recording directory (read at every write; may change between
  // recordings).
  explicit KSCapRecImageWriter(const std::string* outputDir) : fOutputDir(outputDir) {}
  virtual ~KSCapRecImageWriter() = default;
  virtual void WriteImage(KvL3OutFile_struct* file, XImage* image, int x1, int x2, int y1, int y2,
                          unsigned visual, unsigned drawable, unsigned gc, int x, int y, int hints,
                          KvError* err) = 0;
  // a: the older picture, b: the newer one; draws a XOR b.
  virtual void WriteImageXorResult(KvL3OutFile_struct* file, XImage* a, XImage* b, int x1, int x2, int y1,
                                   int y2, unsigned visual, unsigned drawable, unsigned gc, int x, int y,
                                   int hints, KvError* err);
  virtual void IndicateNewRecording() {}

  // Shrinks the rectangle to the bounding box of its non-zero pixels; an all-zero one
  // ends empty (y1 = y2 + 1, x1 = x2 + 1).
  static void TrimZeroValuePixels(XImage* image, int* x1, int* x2, int* y1, int* y2);

 protected:
  const std::string* fOutputDir;
};

class KSCapRecImageWriter_InStream : public KSCapRecImageWriter {
 public:
  using KSCapRecImageWriter::KSCapRecImageWriter;
  void WriteImage(KvL3OutFile_struct* file, XImage* image, int x1, int x2, int y1, int y2, unsigned visual,
                  unsigned drawable, unsigned gc, int x, int y, int hints, KvError* err) override;
};

class KSCapRecImageWriter_KsImgCompress : public KSCapRecImageWriter {
 public:
  using KSCapRecImageWriter::KSCapRecImageWriter;
  void WriteImage(KvL3OutFile_struct* file, XImage* image, int x1, int x2, int y1, int y2, unsigned visual,
                  unsigned drawable, unsigned gc, int x, int y, int hints, KvError* err) override;
  // The codec XORs and cuts by itself: no difference image is made.
  void WriteImageXorResult(KvL3OutFile_struct* file, XImage* a, XImage* b, int x1, int x2, int y1, int y2,
                           unsigned visual, unsigned drawable, unsigned gc, int x, int y, int hints,
                           KvError* err) override;
  void IndicateNewRecording() override { fCounter = 0; }
  int GetCounter() const { return fCounter; }

 private:
  // Numbers run from 1; a number whose picture turned out empty is skipped.
  std::string NextPath();
  // code(path, &x1, &x2, &y1, &y2, err) codes into the file and gives the rectangle
  // stored; 0 when nothing was left to store.
  using Codec = std::function<int(const char*, int*, int*, int*, int*, KvError*)>;
  void WriteCoded(KvL3OutFile_struct* file, const Codec& code, int depth, int x1, int y1, unsigned visual,
                  unsigned drawable, unsigned gc, int x, int y, KvError* err);
  int fCounter = 0;
};

}  // namespace kestrel
