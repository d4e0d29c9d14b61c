// The internal frame capture: at every capture instant of the export run, the current
// capture plug-in grabs the replayed screens from the exporter's X server, converts the
// grabs into PPM images, lets the frame modifiers draw into them and hands them on.
//
// "ppmtopipe" writes each image into the video pipe through forked writer children,
// several at a time, chained so the images arrive in frame order. "ppmtomem" keeps the
// images in a small ring and calls the per-screen hook (the internal encoder's).
// Main thread only.
#pragma once

#include <deque>

#include "Play/KSExporter/KSExporterImageWriter.h"
#include "Play/KSExporter/KSExporterPpmImage.h"
#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSExporter_Capture_Plugin {
 public:
  virtual ~KSExporter_Capture_Plugin() {}
  // False makes the run abort with its capture-failure message.
  virtual bool CaptureFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                            Time recTime, KvError* err) = 0;
  // Once after the last frame, before the video pipe is closed.
  virtual void FinishAfterLastFrame(KvError* err) = 0;
};

class KSExporter_Capture_PpmToMem : public KSExporter_Capture_Plugin {
 public:
  bool CaptureFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                    Time recTime, KvError* err) override;
  void FinishAfterLastFrame(KvError* err) override {}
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

// The one current plug-in (null: the run starts the per-frame script).
void KSExporter_Set_Capture_Plugin(KSExporter_Capture_Plugin* plugin);
KSExporter_Capture_Plugin* KSExporter_Get_Capture_Plugin(void);

// The ring of "ppmtomem" (cfg_maxPpmImageIdx + 1 images) and the scratch image.
extern KSExporter_PpmImage* ppmImages;
extern int ppmNextImageIdx, ppmCurrentImageIdx, ppmPrevImageIdx;
extern KSExporter_PpmImage* tmpPpmImage;
// Creates the ring (cfg_maxPpmImageIdx + 1 empty images) and the scratch image.
void KSExporter_CreatePpmImageRing(KvError* err);

}  // namespace kestrel
