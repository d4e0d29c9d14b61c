// The internal frame capture: at every capture instant the current plug-in grabs the
// replayed screens from the exporter's X server, converts the grabs into PPM images,
// lets the frame modifiers draw into them and hands them on.
//
// An image is taken whole only the first time (or when its screen, area or size changed,
// or the screen is PseudoColor); afterwards only what the server says was drawn since,
// and what the frame modifiers drew over it, is grabbed again (KSExporter_XImageGrab.h).
// With KREL_EXPORTER_CAPTURE_STATS set, the end of the capture prints one line with the
// frames taken, the grabs made and the pixels grabbed.
//
// "ppmtopipe" writes each image into the video pipe through forked writer children,
// several at a time, chained so the images arrive in frame order. "ppmtomem" keeps the
// images in a small ring and calls the per-screen hook (the internal encoder's).
// Main thread only.
#pragma once

#include <deque>
#include <vector>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_ImageWriter.h"
#include "Play/KSExporter/KSExporter_PpmImage.h"
#include "Play/KSExporter/KSExporter_XImageGrab.h"

namespace kestrel {

class KSExporter_Capture_PpmToMem : public KSExporter_Capture_Plugin {
 public:
  bool CaptureFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                    Time recTime, KvError* err) override;
  void FinishAfterLastFrame(KvError* err) override;
};

class KSExporter_Capture_PpmToPipe : public KSExporter_Capture_Plugin {
 public:
  ~KSExporter_Capture_PpmToPipe() override;
  bool CaptureFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                    Time recTime, KvError* err) override;
  void FinishAfterLastFrame(KvError* err) override;

 private:
  std::deque<Ptr<ImageWriter>> fWriters;  // children that may still run, oldest first
};

// "ppmtostream": every frame as a PPM image written by the exporter itself into the video
// pipe, in frame order, with no process per frame; the frames keep the captured size (the
// encoder scales). A write that fails (the encoder stopped reading) fails the capture.
class KSExporter_Capture_PpmToStream : public KSExporter_Capture_Plugin {
 public:
  KSExporter_Capture_PpmToStream();
  bool CaptureFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                    Time recTime, KvError* err) override;
  void FinishAfterLastFrame(KvError* err) override;

 private:
  KSExporter_PpmImage fImage;  // the frame; kept, so that the next one grabs what changed
  std::vector<unsigned char> fBytes;
};

// The bytes of a binary PPM (P6) of image, appended to out.
void KSExporter_PpmImageBytes(const KSExporter_PpmImage* image, std::vector<unsigned char>* out);

// The ring of "ppmtomem" (cfg_maxPpmImageIdx + 1 images) and the scratch image.
extern KSExporter_PpmImage* ppmImages;
extern int ppmNextImageIdx, ppmCurrentImageIdx, ppmPrevImageIdx;
extern KSExporter_PpmImage* tmpPpmImage;
// Creates the ring (cfg_maxPpmImageIdx + 1 empty images).
void KSExporter_CreatePpmImageRing(KvError* err);

// The parts (image coordinates) outside which current, just taken, equals previous,
// the image taken before it; false when the capture cannot tell (compare everything).
bool KSExporter_InternalCapture_ChangedParts(const KSExporter_PpmImage* current,
                                             const KSExporter_PpmImage* previous,
                                             std::vector<KSExporter_Rect>* parts);

}  // namespace kestrel
