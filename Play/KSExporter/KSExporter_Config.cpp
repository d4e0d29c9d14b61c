/*
 * Holds the exporter's settings with their start values and rounds output sizes. Constant values
 * stand in the definitions; the times, the temporary directory and the skip list are assigned by
 * KSExporter_InitConfigDefaults, which a static object below the variables calls before main. That
 * object must stay below them: objects of one source file are initialised in the order of their
 * definitions, so a string defined after it would be constructed later and lose its default.
 * Static initialisers elsewhere cannot count on the assigned values.
 */
#include "Play/KSExporter/KSExporter_Config.h"

#include "Play/KSExporter/KSPlay_SkipList.h"

namespace kestrel {

const char* cfg_inputfileName = nullptr;
const char* cfg_outputfileName = nullptr;
const char* cfg_applicationDirectory = nullptr;
const char* cfg_method = nullptr;
const char* cfg_methodsDirRelativeToAppDir = "lib/exporter/methods";
std::string cfg_methodsDir;
std::string cfg_thisMethodDir;
const char* cfg_pnmScaleRelativeToAppDir = "3rdparty/bin/pnmscale";
std::string cfg_pnmScale;
const char* cfg_captureFrameScriptBasename = "captureFrame.sh";
const char* cfg_encoderScriptBasename = "encoder.sh";
const char* cfg_framebufferScriptBasename = "framebuffer.sh";
const char* cfg_soundEncoderScriptBasename = "soundEncoder.sh";
std::string cfg_captureFrameScript;
std::string cfg_encoderScript;
std::string cfg_framebufferScript;
std::string cfg_soundEncoderScript;
std::string cfg_tempDir;
bool cfg_internalDebug = false;
std::string cfg_debugWsDir;

double cfg_framesPerSecond = 25.0;
// Tells the built-in 25 from a 25 given by option, which the value alone cannot show.
int cfg_framesPerSecond_default = 1;
double cfg_captureFramesPerSecond = 25.0;
int cfg_captureFramesPerSecond_default = 1;
double cfg_outputFramesPerSecond = 25.0;
int cfg_outputFramesPerSecond_default = 1;
int cfg_displayNumber = 31;
int cfg_displayNumber_default = 1;
// KSExporter_EncoderArgs tests the input size for exactly -1, so an unset side must not be another
// negative number.
int cfg_output_resolution_x = -1;
int cfg_output_resolution_y = -1;
int cfg_evenWidth = 0;
int cfg_evenHeight = 0;
int cfg_output_bitrate = -1;
int cfg_output_min_bitrate = -1;
int cfg_output_max_bitrate = -1;
const char* cfg_outputCodec = nullptr;
int cfg_outputCodec_default = 1;
int cfg_enable_special_options_mpeg = 0;
const char* cfg_mpeg_target = nullptr;
int cfg_special_mpeg_bframes = -1;
int cfg_enable_special_options_dv = 0;
const char* cfg_dv_target = nullptr;
const char* cfg_internal_encoder_name = nullptr;
const char* cfg_internal_capture_frame_method_name = nullptr;
// The highest index, not a count: 1 gives images 0 and 1.
int cfg_maxPpmImageIdx = 1;
// The FLV encoder makes a changed frame a key frame once the tiles written since the last one
// reach this multiple of the tile count: with 100 tiles, after 150.
double cfg_motionKeyRatio = 1.5;
int cfg_numberOfCores = 8;
bool cfg_bufferedVideoPipe = false;
int cfg_sync = 0;
int cfg_showCursor = 1;
// The FLV metadata divides the duration by this: 60 s at 2.0 are announced as 30 s.
double cfg_speedFactor = 1.0;
int cfg_haveSpeedFactor = 0;

int cfg_haveRectangle = 0;
KSExporter_Rectangle cfg_rectangle;
int cfg_screenNum = 0;
int cfg_screenNumFollowsMouse = 0;
TimeDiff cfg_screenNumFollowsMouse_KeepScreenTime;
TimeDiff cfg_screenNumFollowsMouse_ScreenSwitchDelay;
int cfg_haveDelayAndLockRegion = 1;
int cfg_delayAndLockRegionWidth = 100;
TimeDiff cfg_OverlayWindows_GraphicsExposeTimeout;

TimeDiff cfg_rel_start_time;
int cfg_rel_start_time_default = 1;
TimeDiff cfg_rel_end_time;
int cfg_rel_end_time_default = 1;
Time cfg_abs_start_time;
int cfg_abs_start_time_default = 1;
Time cfg_abs_end_time;
int cfg_abs_end_time_default = 1;
Ptr<KSPlay_SkipList> cfg_skip_list;

int cfg_useSound = 1;
int cfg_decompressSound = 1;
double cfg_soundVolumeChange = 1.0;
int cfg_haveSoundVolumeChange = 0;
TimeDiff cfg_soundTimeshift;
int cfg_haveSoundTimeshift = 0;
double cfg_soundTimeFactor = 1.0;
// The FLV encoder applies the factor only when this is set; otherwise it computes the sound
// position in whole numbers.
int cfg_haveSoundTimeFactor = 0;
int cfg_output_sound_samples_per_second = -1;
int cfg_output_sound_channels = -1;
double cfg_output_sound_bitrate = -1.0;
// With 0 the FLV file gets no audio tags, even for a recording with sound.
int cfg_useExternalSoundEncoder = 0;
bool cfg_externalSoundEnabled = false;
std::string cfg_externalSoundFilename;
bool cfg_externalSoundExplicitBeginTime = false;
Time cfg_externalSoundBeginTime;

int cfg_generate_player = 0;
const char* cfg_swf_filename = nullptr;
const char* cfg_html_filename = nullptr;
const char* cfg_swf_url = nullptr;
const char* cfg_flv_url = nullptr;
int cfg_player_size_x = -1;
int cfg_player_size_y = -1;
int cfg_player_size_x_offset = -1;
int cfg_player_size_y_offset = -1;
int cfg_include_logo_in_player = 1;
const char* cfg_affiliate_id = nullptr;
int cfg_player_autoplay = 0;
int cfg_player_autorepeat = 0;
int cfg_player_controllerMode = 0;

KSExporter_NewPpmMemNotification_t cfg_NewPpmMemNotification = nullptr;
KSExporter_InitEncoder_t cfg_InitEncoder = nullptr;
KSExporter_FinishEncoder_t cfg_FinishEncoder = nullptr;
KSExporter_GeneratePlayer_t cfg_generate_player_proc = nullptr;

// Resets only what it assigns: a number such as cfg_displayNumber, or a "_default" flag cleared
// earlier, keeps its current value on a second call.
void KSExporter_InitConfigDefaults() {
  cfg_tempDir = "/var/tmp";
  cfg_screenNumFollowsMouse_KeepScreenTime = TimeDiff(1, 0);
  cfg_screenNumFollowsMouse_ScreenSwitchDelay = TimeDiff(1, 0);
  cfg_OverlayWindows_GraphicsExposeTimeout = TimeDiff(10, 0);
  cfg_rel_start_time = TimeDiff();
  cfg_rel_end_time = TimeDiff();
  cfg_abs_start_time = Time();
  cfg_abs_end_time = Time();
  cfg_externalSoundBeginTime = Time();
  // Each call installs a new list, so entries added to an earlier one do not carry over.
  cfg_skip_list = new KSPlay_SkipList();
}

namespace {
// The defaults above must be in place before main scans the options.
struct KSExporter_ConfigDefaultsAtStart {
  KSExporter_ConfigDefaultsAtStart() { KSExporter_InitConfigDefaults(); }
} gConfigDefaultsAtStart;
}  // namespace

// Rounds up in place, so no pixel column or row is lost: 1023 becomes 1024, while 1024 and 0 stay.
// Each side depends on its own flag.
void KSExporter_AdjustOutputSize(unsigned* width, unsigned* height) {
  if (cfg_evenWidth && (*width & 1u)) *width += 1;
  if (cfg_evenHeight && (*height & 1u)) *height += 1;
}

}  // namespace kestrel
