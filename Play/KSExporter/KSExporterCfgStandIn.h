// Stand-in for the exporter's configuration and run globals until the options record
// and the export run exist; deleted when they land.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>

#include "base/KvError.h"
#include "objects/KSTime.h"

// Declared outside the namespace, as a declaration inside it would name a different type.
struct KvPlayCtrl_ScreenInfo_struct;

namespace kestrel {

// Declarations are enough here, since the hooks below take these types only by pointer.
class KSExporter_PpmImage;
struct KSExporter_Tiles;

// The cut applied to the selected screen when cfg_haveRectangle is set. A width or height of zero
// or less leaves what remains of the screen: at x = 100 and width = -1, a screen 1920 wide gives
// 1820 columns.
struct KSExporter_Rectangle {
  int x = 0, y = 0, width = -1, height = -1;
};

extern int cfg_evenWidth, cfg_evenHeight;
extern int cfg_output_resolution_x, cfg_output_resolution_y;
extern int cfg_haveRectangle;
extern KSExporter_Rectangle cfg_rectangle;
// The captured screen when following is off, and the fallback when following finds the pointer on
// no screen.
extern int cfg_screenNum;
extern int cfg_screenNumFollowsMouse;
// Added to the frame's time at each switch; until then the delayed rule cannot switch again,
// though a pointer well inside another screen still can.
extern TimeDiff cfg_screenNumFollowsMouse_KeepScreenTime;
// Counted from the frame in which a screen first becomes the candidate.
extern TimeDiff cfg_screenNumFollowsMouse_ScreenSwitchDelay;
extern int cfg_haveDelayAndLockRegion, cfg_delayAndLockRegionWidth;
extern TimeDiff cfg_OverlayWindows_GraphicsExposeTimeout;
extern int cfg_showCursor;
extern double cfg_captureFramesPerSecond;
extern double cfg_speedFactor;
extern double cfg_motionKeyRatio;
extern int cfg_maxPpmImageIdx;
extern int cfg_numberOfCores;
extern std::string cfg_pnmScale;
extern const char* cfg_outputfileName;
extern int cfg_useExternalSoundEncoder;
extern int cfg_haveSoundTimeFactor;
extern double cfg_soundTimeFactor;

// The tile encoder's handler finds its images through the ring indices, so the current and
// previous index must be set before this is called.
extern void (*cfg_NewPpmMemNotification)(unsigned long long frameNumber,
                                         unsigned long long soundSampleNumber, Time recTime,
                                         KvError* err);
extern bool (*cfg_InitEncoder)(Time start, Time end, KvError* err);
extern void (*cfg_FinishEncoder)(KvError* err);
extern bool (*cfg_ChangedTilesEncoder_Init)(Time start, Time end, KvError* err);
// The tiles are valid only during the call, because the caller frees them as soon as it returns.
extern void (*cfg_ChangedTilesEncoder_Frame)(unsigned long long frameNumber,
                                             unsigned long long soundSampleNumber, Time recTime,
                                             KSExporter_PpmImage* current,
                                             KSExporter_PpmImage* previous,
                                             KSExporter_Tiles* tiles, KvError* err);
extern void (*cfg_ChangedTilesEncoder_Finish)(KvError* err);

// Player page.
extern std::string cfg_thisMethodDir;
extern const char* cfg_swf_filename;
extern const char* cfg_html_filename;
extern const char* cfg_swf_url;
extern const char* cfg_flv_url;
extern int cfg_player_size_x, cfg_player_size_y;
extern int cfg_player_size_x_offset, cfg_player_size_y_offset;
extern int cfg_include_logo_in_player;
extern const char* cfg_affiliate_id;
extern int cfg_player_autoplay, cfg_player_autorepeat;
extern int cfg_player_controllerMode;
extern void (*cfg_generate_player_proc)(int videoWidth, int videoHeight, int showWidth,
                                        int showHeight, int playerWidth, int playerHeight,
                                        int xOffset, int yOffset, KvError* err);

// Run state.
extern Display* display;
extern KvPlayCtrl_ScreenInfo_struct* screenInfo;
extern int screenCount;
extern int videoPipeWriteFd;
extern bool haveSound;
extern std::string encodedSoundPipeName;
extern pid_t debug_mainPid;
// Sample rate of the recorded sound (the first sound-info record).
extern unsigned recordedSoundSampleRate;

}  // namespace kestrel
