// The exporter's configuration: one process-wide variable per setting. The option scan
// and the derivation after it (KSExporter_Options.h) fill them before the exporter's X
// server starts; from then on the export run, the capture plug-ins, the frame modifiers,
// the internal encoder and the player page only read them.
//
// Companion flags: a flag ending in "_default" is 1 while the built-in value is in
// force and is cleared by the option; a flag named cfg_have... is set when the option
// was given. Strings taken from the command line point into the argument vector; the
// std::string variables hold copies.
//
// Threads: written only by the main thread before the replay starts.
#pragma once

#include <string>

#include "base/KvError.h"
#include "objects/KSObject.h"
#include "objects/KSTime.h"

namespace kestrel {

class KSPlay_SkipList;

// ---- Paths and names ----
extern const char* cfg_inputfileName;
extern const char* cfg_outputfileName;
// Installation directory; null: KREL_DIR, then "/opt/Kestrel".
extern const char* cfg_applicationDirectory;
extern const char* cfg_method;
extern const char* cfg_methodsDirRelativeToAppDir;  // "lib/exporter/methods"
extern std::string cfg_methodsDir;
extern std::string cfg_thisMethodDir;
extern const char* cfg_pnmScaleRelativeToAppDir;  // "3rdparty/bin/pnmscale"
extern std::string cfg_pnmScale;
extern const char* cfg_captureFrameScriptBasename;
extern const char* cfg_encoderScriptBasename;
extern const char* cfg_framebufferScriptBasename;
extern const char* cfg_soundEncoderScriptBasename;
extern std::string cfg_captureFrameScript;
extern std::string cfg_encoderScript;
extern std::string cfg_framebufferScript;
extern std::string cfg_soundEncoderScript;
extern std::string cfg_tempDir;  // "/var/tmp"
extern bool cfg_internalDebug;
extern std::string cfg_debugWsDir;

// ---- Frame rates and video ----
extern double cfg_framesPerSecond;
extern int cfg_framesPerSecond_default;
extern double cfg_captureFramesPerSecond;
extern int cfg_captureFramesPerSecond_default;
extern double cfg_outputFramesPerSecond;
extern int cfg_outputFramesPerSecond_default;
extern int cfg_displayNumber;  // 31
extern int cfg_displayNumber_default;
// -1: the recorded screen's size.
extern int cfg_output_resolution_x;
extern int cfg_output_resolution_y;
extern int cfg_evenWidth;
extern int cfg_evenHeight;
// Negative: not passed to the encoder.
extern int cfg_output_bitrate;
extern int cfg_output_min_bitrate;
extern int cfg_output_max_bitrate;
extern const char* cfg_outputCodec;
extern int cfg_outputCodec_default;
extern int cfg_enable_special_options_mpeg;
extern const char* cfg_mpeg_target;
extern int cfg_special_mpeg_bframes;  // -1: not passed
extern int cfg_enable_special_options_dv;
extern const char* cfg_dv_target;
// Only "flv" exists.
extern const char* cfg_internal_encoder_name;
// "ppmtopipe" or "ppmtomem"; null: the method's captureFrame.sh per frame.
extern const char* cfg_internal_capture_frame_method_name;
extern int cfg_maxPpmImageIdx;  // 1: a ring of two images
extern double cfg_motionKeyRatio;
extern int cfg_numberOfCores;  // image writers running at once with "ppmtopipe"
extern bool cfg_bufferedVideoPipe;
extern int cfg_sync;
extern int cfg_showCursor;
extern double cfg_speedFactor;
extern int cfg_haveSpeedFactor;

// ---- Capture area and screens ----
struct KSExporter_Rectangle {
  int x = 0;
  int y = 0;
  int width = -1;   // -1: to the screen's edge
  int height = -1;
};
extern int cfg_haveRectangle;
extern KSExporter_Rectangle cfg_rectangle;
extern int cfg_screenNum;
extern int cfg_screenNumFollowsMouse;
extern TimeDiff cfg_screenNumFollowsMouse_KeepScreenTime;     // 1 s
extern TimeDiff cfg_screenNumFollowsMouse_ScreenSwitchDelay;  // 1 s
extern int cfg_haveDelayAndLockRegion;                        // 1
extern int cfg_delayAndLockRegionWidth;                       // 100
extern TimeDiff cfg_OverlayWindows_GraphicsExposeTimeout;     // 10 s

// ---- Time range (relative times count the movie: pauses removed) ----
extern TimeDiff cfg_rel_start_time;
extern int cfg_rel_start_time_default;
extern TimeDiff cfg_rel_end_time;
extern int cfg_rel_end_time_default;
extern Time cfg_abs_start_time;
extern int cfg_abs_start_time_default;
extern Time cfg_abs_end_time;
extern int cfg_abs_end_time_default;
extern Ptr<KSPlay_SkipList> cfg_skip_list;

// ---- Sound ----
extern int cfg_useSound;
extern int cfg_decompressSound;
extern double cfg_soundVolumeChange;
extern int cfg_haveSoundVolumeChange;
extern TimeDiff cfg_soundTimeshift;
extern int cfg_haveSoundTimeshift;
extern double cfg_soundTimeFactor;
extern int cfg_haveSoundTimeFactor;
extern int cfg_output_sound_samples_per_second;  // not positive: the recorded rate
extern int cfg_output_sound_channels;            // -1: the recorded count
extern double cfg_output_sound_bitrate;          // bit/s; negative: the default below
constexpr double cfg_default_output_sound_bitrate = 32000.0;
extern int cfg_useExternalSoundEncoder;
extern bool cfg_externalSoundEnabled;
extern std::string cfg_externalSoundFilename;
extern bool cfg_externalSoundExplicitBeginTime;
extern Time cfg_externalSoundBeginTime;

// ---- Player page ----
extern int cfg_generate_player;
extern const char* cfg_swf_filename;
extern const char* cfg_html_filename;
extern const char* cfg_swf_url;
extern const char* cfg_flv_url;
extern int cfg_player_size_x;
extern int cfg_player_size_y;
extern int cfg_player_size_x_offset;
extern int cfg_player_size_y_offset;
extern int cfg_include_logo_in_player;
extern const char* cfg_affiliate_id;
extern int cfg_player_autoplay;
extern int cfg_player_autorepeat;
extern int cfg_player_controllerMode;  // 0 on, 1 off, 2 auto, 3 none

// ---- Hooks of the internal encoder and the player page (null: none) ----
// Called by "ppmtomem" capture after each screen whose areas it grabbed.
typedef void (*KSExporter_NewPpmMemNotification_t)(unsigned long long frameNumber,
                                                   unsigned long long soundSampleNumber,
                                                   Time recTime, KvError* err);
// Called by the run once before the replay with the exported range; false aborts.
typedef bool (*KSExporter_InitEncoder_t)(Time start, Time end, KvError* err);
// Called by the run after the replay.
typedef void (*KSExporter_FinishEncoder_t)(KvError* err);
// Called by the run once before the replay; -1 sizes mean "derive". Returns only on
// success.
typedef void (*KSExporter_GeneratePlayer_t)(int videoWidth, int videoHeight, int showWidth,
                                            int showHeight, int playerWidth, int playerHeight,
                                            int xOffset, int yOffset, KvError* err);
extern KSExporter_NewPpmMemNotification_t cfg_NewPpmMemNotification;
extern KSExporter_InitEncoder_t cfg_InitEncoder;
extern KSExporter_FinishEncoder_t cfg_FinishEncoder;
extern KSExporter_GeneratePlayer_t cfg_generate_player_proc;
// The changed-tiles encoder's own hooks (cfg_ChangedTilesEncoder_Init, _Frame, _Finish)
// are declared with the encoder: only it calls them.

// Sets the defaults that need code (times, strings, the skip list); runs by a static
// initialiser before main, and again in tests that need fresh defaults.
void KSExporter_InitConfigDefaults();

// Adds 1 to an odd width when cfg_evenWidth is set and to an odd height when
// cfg_evenHeight is set: encoders such as MPEG's need even sizes.
void KSExporter_AdjustOutputSize(unsigned* width, unsigned* height);

}  // namespace kestrel
