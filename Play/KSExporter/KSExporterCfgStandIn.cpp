/*
 * Defines the exporter's settings and run globals with the values they hold until something
 * assigns them. The function pointers start out null, which the tile encoder's start, frame and
 * finish calls test before they call through.
 */
#include "Play/KSExporter/KSExporterCfgStandIn.h"

namespace kestrel {

int cfg_evenWidth = 0, cfg_evenHeight = 0;
int cfg_output_resolution_x = -1, cfg_output_resolution_y = -1;
int cfg_haveRectangle = 0;
// Starts with width and height -1, which the area code takes as no limit on the size.
KSExporter_Rectangle cfg_rectangle;
int cfg_screenNum = 0;
int cfg_screenNumFollowsMouse = 0;
TimeDiff cfg_screenNumFollowsMouse_KeepScreenTime(1, 0);
TimeDiff cfg_screenNumFollowsMouse_ScreenSwitchDelay(1, 0);
// The region is on by default with a margin of 100 pixels, so a pointer further than that from
// every edge of its screen switches screens without delay.
int cfg_haveDelayAndLockRegion = 1, cfg_delayAndLockRegionWidth = 100;
TimeDiff cfg_OverlayWindows_GraphicsExposeTimeout(10, 0);
int cfg_showCursor = 1;
double cfg_captureFramesPerSecond = 25.0;
double cfg_speedFactor = 1.0;
double cfg_motionKeyRatio = 1.5;
// An index, not a count: 1 gives a ring of two images, enough to compare a frame with the one
// before.
int cfg_maxPpmImageIdx = 1;
int cfg_numberOfCores = 8;
std::string cfg_pnmScale;
const char* cfg_outputfileName = nullptr;
int cfg_useExternalSoundEncoder = 0;
int cfg_haveSoundTimeFactor = 0;
double cfg_soundTimeFactor = 1.0;

void (*cfg_NewPpmMemNotification)(unsigned long long, unsigned long long, Time, KvError*) =
    nullptr;
bool (*cfg_InitEncoder)(Time, Time, KvError*) = nullptr;
void (*cfg_FinishEncoder)(KvError*) = nullptr;
bool (*cfg_ChangedTilesEncoder_Init)(Time, Time, KvError*) = nullptr;
void (*cfg_ChangedTilesEncoder_Frame)(unsigned long long, unsigned long long, Time,
                                      KSExporter_PpmImage*, KSExporter_PpmImage*,
                                      KSExporter_Tiles*, KvError*) = nullptr;
void (*cfg_ChangedTilesEncoder_Finish)(KvError*) = nullptr;

std::string cfg_thisMethodDir;
const char* cfg_swf_filename = nullptr;
const char* cfg_html_filename = nullptr;
const char* cfg_swf_url = nullptr;
const char* cfg_flv_url = nullptr;
int cfg_player_size_x = -1, cfg_player_size_y = -1;
int cfg_player_size_x_offset = -1, cfg_player_size_y_offset = -1;
int cfg_include_logo_in_player = 1;
const char* cfg_affiliate_id = nullptr;
int cfg_player_autoplay = 0, cfg_player_autorepeat = 0;
int cfg_player_controllerMode = 0;
void (*cfg_generate_player_proc)(int, int, int, int, int, int, int, int, KvError*) = nullptr;

Display* display = nullptr;
KvPlayCtrl_ScreenInfo_struct* screenInfo = nullptr;
int screenCount = 0;
// Starts at -1 because 0 is a valid descriptor.
int videoPipeWriteFd = -1;
bool haveSound = false;
std::string encodedSoundPipeName;
pid_t debug_mainPid = 0;
unsigned recordedSoundSampleRate = 44100;

}  // namespace kestrel
