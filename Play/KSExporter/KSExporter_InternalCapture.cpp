#include "Play/KSExporter/KSExporter_InternalCapture.h"

#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

#include "Play/KSExporter/KSExporter_CaptureAreas.h"
#include "Play/KSExporter/KSExporter_FrameModifier.h"
#include "Play/KSExporter/KSExporter_XImage.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayScreens.h"

namespace kestrel {

KSExporter_PpmImage* ppmImages = nullptr;
int ppmNextImageIdx = 0, ppmCurrentImageIdx = 0, ppmPrevImageIdx = 0;
KSExporter_PpmImage* tmpPpmImage = nullptr;

namespace {

bool NeedsScaling(const KSExporter_CaptureArea_struct& a) {
  return (cfg_output_resolution_x != -1 && cfg_output_resolution_x != a.width) ||
         (cfg_output_resolution_y != -1 && cfg_output_resolution_y != a.height);
}

void ScaledSize(const KSExporter_PpmImage* image, unsigned* w, unsigned* h) {
  *w = cfg_output_resolution_x != -1 ? static_cast<unsigned>(cfg_output_resolution_x)
                                     : static_cast<unsigned>(image->cols);
  *h = cfg_output_resolution_y != -1 ? static_cast<unsigned>(cfg_output_resolution_y)
                                     : static_cast<unsigned>(image->rows);
  KSExporter_AdjustOutputSize(w, h);
}

// Grabs one area of screen s, converts it into image and lets the modifiers draw.
void GrabArea(unsigned long long frameNumber, unsigned long long soundSampleNumber, Time recTime,
              int s, KSExporter_CaptureArea_struct* a, bool scaling, KSExporter_PpmImage* image,
              KvError* err) {
  XImage* x = XGetImage(display, RootWindow(display, s), a->x, a->y,
                        static_cast<unsigned>(a->width), static_cast<unsigned>(a->height),
                        AllPlanes, ZPixmap);
  if (!x) {
    fprintf(stderr, "\nimage==NULL: x=%d, y=%d, width=%d, height=%d\n", a->x, a->y, a->width,
            a->height);
    fflush(stderr);
  } else {
    unsigned w = static_cast<unsigned>(x->width), h = static_cast<unsigned>(x->height);
    if (!scaling) KSExporter_AdjustOutputSize(&w, &h);
    XColor black = {};
    KSExporter_InternalFrameCapture_XImageToPpmImage(
        x, KvPlayXID_GetScreenWindowOfScreenNum(s, err), w, h, black, image, err);
    XDestroyImage(x);
  }
  KSExporter_FrameModifier_ModifyFrame(frameNumber, soundSampleNumber, recTime, s, a, image, err);
}

// Calls perArea(screen, area) for every area to capture, screen 0 first, and
// afterScreen(screen) after each screen that had areas. A false perArea stops: false.
template <class PerArea, class AfterScreen>
bool ForEachCaptureArea(Time recTime, KvError* err, PerArea perArea, AfterScreen afterScreen) {
  for (int s = 0; s < screenCount; s++) {
    KSExporter_CaptureAreas_struct areas = KSExporter_GetCaptureAreas(
        s, 0, 0, screenInfo[s].width, screenInfo[s].height, recTime, err);
    for (int i = 0; i < areas.count; i++) {
      if (areas.areas[i].skip) continue;
      if (!perArea(s, &areas.areas[i])) {
        KSExporter_FreeCaptureAreas(areas, err);
        return false;
      }
    }
    if (areas.count > 0) afterScreen(s);
    KSExporter_FreeCaptureAreas(areas, err);
  }
  return true;
}

void ReadInto(int fd, void* context) {
  KvError err = nullptr;
  KSExporter_ReadPpmImage(fd, static_cast<KSExporter_PpmImage*>(context), &err);
  KvError_Release(&err);
}

}  // namespace

void KSExporter_CreatePpmImageRing(KvError* err) {
  ppmImages = new KSExporter_PpmImage[static_cast<size_t>(cfg_maxPpmImageIdx) + 1];
  ppmNextImageIdx = ppmCurrentImageIdx = ppmPrevImageIdx = 0;
}

void KSExporter_InternalCapture_Init(KvError* err) {
  if (!tmpPpmImage) tmpPpmImage = KSExporter_CreateEmptyPpmImage(err);
}

KSExporter_Capture_Plugin* KSExporter_CreateInternalCapture(const char* method, KvError* err) {
  if (strcmp(method, "ppmtopipe") == 0) return new KSExporter_Capture_PpmToPipe();
  if (strcmp(method, "ppmtomem") != 0) return nullptr;
  KSExporter_CreatePpmImageRing(err);
  if (!tmpPpmImage) tmpPpmImage = KSExporter_CreateEmptyPpmImage(err);
  return new KSExporter_Capture_PpmToMem();
}

bool KSExporter_Capture_PpmToMem::CaptureFrame(unsigned long long frameNumber,
                                               unsigned long long soundSampleNumber,
                                               Time recTime, KvError* err) {
  ForEachCaptureArea(
      recTime, err,
      [&](int s, KSExporter_CaptureArea_struct* a) {
        ppmPrevImageIdx = ppmCurrentImageIdx;
        ppmCurrentImageIdx = ppmNextImageIdx;
        if (++ppmNextImageIdx > cfg_maxPpmImageIdx) ppmNextImageIdx = 0;
        KSExporter_PpmImage* target = &ppmImages[ppmCurrentImageIdx];
        if (!NeedsScaling(*a)) {
          GrabArea(frameNumber, soundSampleNumber, recTime, s, a, false, target, err);
          return true;
        }
        GrabArea(frameNumber, soundSampleNumber, recTime, s, a, true, tmpPpmImage, err);
        unsigned w, h;
        ScaledSize(tmpPpmImage, &w, &h);
        KSExporter_ScaleImage(tmpPpmImage, w, h, ReadInto, target, err);
        return true;
      },
      [&](int s) {
        if (cfg_NewPpmMemNotification)
          cfg_NewPpmMemNotification(frameNumber, soundSampleNumber, recTime, err);
      });
  return true;
}

KSExporter_Capture_PpmToPipe::~KSExporter_Capture_PpmToPipe() { fWriters.clear(); }

bool KSExporter_Capture_PpmToPipe::CaptureFrame(unsigned long long frameNumber,
                                                unsigned long long soundSampleNumber,
                                                Time recTime, KvError* err) {
  return ForEachCaptureArea(
      recTime, err,
      [&](int s, KSExporter_CaptureArea_struct* a) {
        const bool scaling = NeedsScaling(*a);
        GrabArea(frameNumber, soundSampleNumber, recTime, s, a, scaling, tmpPpmImage, err);
        if (static_cast<int>(fWriters.size()) > cfg_numberOfCores) {
          Ptr<ImageWriter> oldest = fWriters.front();
          fWriters.pop_front();
          oldest->WaitForFinish();
          if (!oldest->Succeeded()) return false;
        }
        Ptr<ImageWriter> previous = fWriters.empty() ? Ptr<ImageWriter>() : fWriters.back();
        Ptr<ImageWriter> next;
        if (scaling) {
          unsigned w, h;
          ScaledSize(tmpPpmImage, &w, &h);
          next = Ptr<ImageWriter>(
              new ScaledImageWriter(videoPipeWriteFd, tmpPpmImage, previous, w, h));
        } else {
          next = Ptr<ImageWriter>(new OrigSizeImageWriter(videoPipeWriteFd, tmpPpmImage, previous));
        }
        if (previous) previous->SetNextWriter(next);
        next->Start(err);
        fWriters.push_back(next);
        return true;
      },
      [](int) {});
}

void KSExporter_Capture_PpmToPipe::FinishAfterLastFrame(KvError* err) {
  while (!fWriters.empty()) {
    Ptr<ImageWriter> oldest = fWriters.front();
    fWriters.pop_front();
    oldest->WaitForFinish();
  }
}

}  // namespace kestrel
