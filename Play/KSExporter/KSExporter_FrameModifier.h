// Frame modifiers: a chain that draws into each captured and converted image, in
// order: the overlay-windows repair first, then the "-overlay" images in command-line
// order, then the replayed mouse cursor. Main thread only; modifiers live until exit.
#pragma once

#include <string>
#include <vector>

#include "Play/KSExporter/KSExporter_CaptureAreas.h"
#include "Play/KSExporter/KSExporter_PpmImage.h"
#include "Play/KSExporter/KSExporter_XImageGrab.h"
#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

// A modifier notes every part of the image it may have changed (KSExporter_FrameModifier_
// NoteDrawn): the capture grabs only what the replay drew, so a part a modifier drew
// over and did not note would keep its overlay into later frames.
class KSExporter_FrameModifier_Plugin {
 public:
  enum ERegisterPosition { kAppend = 0, kFront = 1, kAfter = 2, kBefore = 3 };
  virtual void ModifyFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                           Time recTime, int screen, KSExporter_CaptureArea_struct* area,
                           KSExporter_PpmImage* image, KvError* err) = 0;
  virtual void Init(KvError* err) {}
  virtual void Shutdown(KvError* err) {}
  // Null: from the start / to the end.
  virtual const Time* GetStartRecTime() const { return nullptr; }
  virtual const Time* GetEndRecTime() const { return nullptr; }
};

struct KSExporter_FrameModifier_Plugin_Handle_InternalData {
  KSExporter_FrameModifier_Plugin* plugin;
  KSExporter_FrameModifier_Plugin_Handle_InternalData* next;
  // The field that points to this node: the previous node's next, or the list head.
  KSExporter_FrameModifier_Plugin_Handle_InternalData** backLink;
};
using KSExporter_FrameModifier_Handle = KSExporter_FrameModifier_Plugin_Handle_InternalData*;

void KSExporter_FrameModifier_Init(KvError* err);
void KSExporter_FrameModifier_Shutdown(KvError* err);
KSExporter_FrameModifier_Handle KSExporter_FrameModifier_RegisterPlugin(
    KSExporter_FrameModifier_Plugin* plugin,
    KSExporter_FrameModifier_Plugin::ERegisterPosition position,
    KSExporter_FrameModifier_Handle handle, KvError* err);
void KSExporter_FrameModifier_ModifyFrame(unsigned long long frameNumber,
                                          unsigned long long soundSampleNumber, Time recTime,
                                          int screen, KSExporter_CaptureArea_struct* area,
                                          KSExporter_PpmImage* image, KvError* err);
// Called by a modifier for the w x h rectangle at (x, y) of the image it may change.
void KSExporter_FrameModifier_NoteDrawn(int x, int y, int w, int h);
// What the modifiers noted during the last KSExporter_FrameModifier_ModifyFrame.
const std::vector<KSExporter_Rect>& KSExporter_FrameModifier_DrawnRects(void);
// Registers the overlay-windows and the cursor modifiers (the run's start).
void KSExporter_FrameModifier_RegisterStandardPlugins(KvError* err);
// Empties the chain (tests).
void KSExporter_FrameModifier_ResetRegistry(void);

extern KSExporter_FrameModifier_Handle gCursorPluginHandle;

class KSExporter_FrameModifier_Cursor : public KSExporter_FrameModifier_Plugin {
 public:
  void ModifyFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                   Time recTime, int screen, KSExporter_CaptureArea_struct* area,
                   KSExporter_PpmImage* image, KvError* err) override;
};

class KSExporter_FrameModifier_OverlayWindows : public KSExporter_FrameModifier_Plugin {
 public:
  void ModifyFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                   Time recTime, int screen, KSExporter_CaptureArea_struct* area,
                   KSExporter_PpmImage* image, KvError* err) override;
};

// One "-overlay": "image(file)", "alpha(file)" and "pos(x,y)" items separated by ",".
class KSExporter_FrameModifier_Overlay : public KSExporter_FrameModifier_Plugin {
 public:
  void ModifyFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                   Time recTime, int screen, KSExporter_CaptureArea_struct* area,
                   KSExporter_PpmImage* image, KvError* err) override;
  // Parses the description and reads the files; errors are reported on stderr and
  // leave the overlay disabled.
  void GetParametersFromCommandlineArg(const char* value, KvError* err);
  // Registers an enabled overlay just before the cursor.
  void Register(KvError* err);

  bool enabled = false;
  std::string imagePath;
  std::string alphaPath;
  int x = 0, y = 0;
  KSExporter_PpmImage_WithOptionalAlpha image;
};

}  // namespace kestrel
