// Stand-in until the internal frame capture lands: the calls of KSExporter_Capture.h
// that the capture, modifier, encoder and player-page files provide. The modifiers do
// nothing, the capture plug-ins fail every frame (so an export with an internal
// capture method ends with the capture-failure message), the encoder and player page
// install nothing. Delete this file when the real files land.
#include "Play/KSExporter/KSExporter_Capture.h"

namespace kestrel {

namespace {
class KSExporter_Capture_StandIn : public KSExporter_Capture_Plugin {
 public:
  bool CaptureFrame(unsigned long long, unsigned long long, Time, KvError*) override {
    return false;
  }
  void FinishAfterLastFrame(KvError*) override {}
};
}  // namespace

void KSExporter_InternalCapture_Init(KvError*) {}

KSExporter_Capture_Plugin* KSExporter_CreateInternalCapture(const char*, KvError*) {
  return new KSExporter_Capture_StandIn();
}

void KSExporter_FrameModifiers_Startup(KvError*) {}
void KSExporter_FrameModifier_AddOverlay(const char*, KvError*) {}
void KSExporter_FrameModifiers_Shutdown(KvError*) {}

void KSExporter_Encoder_ChangeTiles_SetTileWidth(unsigned long, KvError*) {}
void KSExporter_Encoder_ChangeTiles_SetTileHeight(unsigned long, KvError*) {}
void KSExporter_Encoder_ChangeTiles_FLV_Install(KvError*) {}
void KSExporter_GeneratePlayer_FLV_Install(KvError*) {}

}  // namespace kestrel
