// The seam between the export run and the exporter's internal frame capture: every
// call the run and the option scan make into the internal capture, the frame
// modifiers, the internal encoder and the player page is named here, and every global
// of the run that those parts read.
//
// Who defines what:
//   - the capture plug-in interface and its process-wide pointer: this header;
//   - the globals of the run (display, screens, video pipe): KSExporter_Run.cpp;
//   - KSExporter_AdjustOutputSize and the cfg_ hooks: KSExporter_Config.h/.cpp;
//   - everything under "Provided by the internal capture": KSExporter_InternalCapture.cpp,
//     KSExporter_FrameModifier.cpp, KSExporter_ChangeTiles.cpp and KSExporter_PlayerPage.cpp.
//
// Without an internal capture method the run needs none of this but the startup and
// shutdown calls: each frame then comes from the method's captureFrame.sh.
//
// Threads: the main thread only.
#pragma once

#include <X11/Xlib.h>

#include "Play/KSExporter/KSExporter_Config.h"
#include "base/KvError.h"
#include "objects/KSTime.h"

struct KvPlayCtrl_ScreenInfo_struct;

namespace kestrel {

// ---- Globals of the run ----
// The connection to the exporter's own X server (null before the run opens it).
extern Display* display;
// The recorded screens; each record begins with the screen's width and height.
extern KvPlayCtrl_ScreenInfo_struct* screenInfo;
extern int screenCount;
// Write end of the video pipe: -1 not opened yet, -2 never to be opened ("ppmtomem").
// The run opens it before the first CaptureFrame.
extern int videoPipeWriteFd;

// ---- Capture plug-in ----
// One internal capture method. CaptureFrame is called once per capture instant, after
// the run has drained the X queue so that the replayed windows are complete; false makes
// the run print its capture-failure message and end with exit code 1.
// FinishAfterLastFrame is called once after the last frame, before the video pipe is
// closed; an error left in err (a frame that never reached the video pipe) fails the
// run like a failed capture.
class KSExporter_Capture_Plugin {
 public:
  virtual ~KSExporter_Capture_Plugin() {}
  virtual bool CaptureFrame(unsigned long long frameNumber, unsigned long long soundSampleNumber,
                            Time recTime, KvError* err) = 0;
  virtual void FinishAfterLastFrame(KvError* err) = 0;
};

// The one current plug-in (null: the per-frame script). Set by the option derivation;
// it lives until the process ends.
inline KSExporter_Capture_Plugin* gKSExporter_Capture_Plugin = nullptr;
inline void KSExporter_Set_Capture_Plugin(KSExporter_Capture_Plugin* plugin) {
  gKSExporter_Capture_Plugin = plugin;
}
inline KSExporter_Capture_Plugin* KSExporter_Get_Capture_Plugin() {
  return gKSExporter_Capture_Plugin;
}

// Set by a capture that writes the video pipe itself when the encoder closed it.
inline bool gKSExporter_VideoReaderGone = false;

// ---- Provided by the internal capture ----

// Run start, before the options: creates the empty scratch image.
void KSExporter_InternalCapture_Init(KvError* err);
// Every event the run takes from the connection before a frame is captured.
void KSExporter_InternalCapture_NoteEvent(const XEvent& event);
// The plug-in of a capture method the option scan has checked: "ppmtopipe" or
// "ppmtomem" (the latter also makes the ring of in-memory images). Null and *err set
// when it cannot be made.
KSExporter_Capture_Plugin* KSExporter_CreateInternalCapture(const char* method, KvError* err);

// Run start, before the options: initialises the frame modifiers and registers the
// overlay-windows modifier and after it the cursor modifier.
void KSExporter_FrameModifiers_Startup(KvError* err);
// One "-overlay" option: creates the overlay, reads its parameters from the word and
// registers it when it is enabled.
void KSExporter_FrameModifier_AddOverlay(const char* commandlineArg, KvError* err);
// Run end: shuts the frame modifiers down.
void KSExporter_FrameModifiers_Shutdown(KvError* err);

// "-tile-width", "-tile-height" (64 each unless given).
void KSExporter_Encoder_ChangeTiles_SetTileWidth(unsigned long width, KvError* err);
void KSExporter_Encoder_ChangeTiles_SetTileHeight(unsigned long height, KvError* err);
// Internal encoder "flv": installs cfg_NewPpmMemNotification, cfg_InitEncoder and
// cfg_FinishEncoder with the FLV writer behind them.
void KSExporter_Encoder_ChangeTiles_FLV_Install(KvError* err);
// "-generate-player" with the internal encoder: installs cfg_generate_player_proc.
void KSExporter_GeneratePlayer_FLV_Install(KvError* err);

}  // namespace kestrel
