#include "Play/KSExporter/KSExporter_Options.h"

#include <X11/Xutil.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_Config.h"
#include "Play/KSExporter/KSExporter_PlayerPage.h"
#include "Play/KSExporter/KSExporter_XmlInput.h"
#include "Play/data/KSL4Directory.h"
#include "base/KvCommandLine.h"
#include "base/KvFile.h"
#include "base/KvXUtils.h"
#include "recfile/KvL3Open.h"

namespace kestrel {

void KSExporter_ParseDuration(const char* text, TimeDiff* out, int* error) {
  int hours = 0, minutes = 0;
  double seconds = 0;
  char tail;
  // The trailing %c rejects texts with more after the numbers ("1:30x").
  // "nan" and "inf" read as numbers but name no time.
  if (sscanf(text, "%d:%d:%lf%c", &hours, &minutes, &seconds, &tail) == 3 &&
      std::isfinite(seconds)) {
    *out = TimeDiff(hours * 3600 + minutes * 60, 0) + TimeDiff::SecsDouble(seconds);
    *error = 0;
  } else if (sscanf(text, "%d:%lf%c", &minutes, &seconds, &tail) == 2 && std::isfinite(seconds)) {
    *out = TimeDiff(minutes * 60, 0) + TimeDiff::SecsDouble(seconds);
    *error = 0;
  } else if (sscanf(text, "%lf%c", &seconds, &tail) == 1 && std::isfinite(seconds)) {
    *out = TimeDiff::SecsDouble(seconds);
    *error = 0;
  }
}

namespace {

// How an option takes its value.
enum OptionKind {
  kFlag,      // no value: sets *intTarget to value
  kString,    // the word itself
  kInt,       // a decimal integer, the whole text
  kDouble,    // a number, the whole text
  kDuration,  // KSExporter_ParseDuration
  kSize,      // "%dx%d"; both must read, else the message and exit code 1
  kSpecial    // the handler does everything
};

struct OptionEntry {
  const char* name;
  OptionKind kind;
  void* target = nullptr;
  int value = 1;                       // kFlag: the value set
  int* flagToClear = nullptr;          // cleared when the value reads
  int* flagToSet = nullptr;            // set when the option is given
  void* secondTarget = nullptr;        // kSize: the height
  const char* sizeMessage = nullptr;   // kSize: the message when it does not read
  int (*handler)(const char* value) = nullptr;  // kSpecial; value null for flags
  bool takesValue = true;
  // kInt, kDouble, kDuration, kSize: the values the export can work with; a number that
  // reads but lies outside (or is no finite number) stops the scan with a message.
  bool ranged = false;
  double min = 0, max = 0;
};

// A value that is no number (or has more after it, "12abc") would leave the option at its
// default and the export would run as if it had not been given: it stops the scan
// instead, naming the option and what it takes.
bool Refused(const char* option, const char* text, const char* takes) {
  fprintf(stderr, "ksexporter: %s %s: %s, aborting\n", option, text, takes);
  return false;
}

// The whole text as a number.
bool ReadDouble(const char* option, const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  const double d = strtod(text, &end);
  if (end == text || *end || errno == ERANGE) return Refused(option, text, "not a number");
  *out = d;
  return true;
}
bool ReadInteger(const char* option, const char* text, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long n = strtoll(text, &end, 10);
  if (end == text || *end) return Refused(option, text, "not a whole number");
  // Past the range of long long: kept saturated, so that the range check refuses it.
  *out = n;
  return true;
}
bool ReadDuration(const char* option, const char* text, TimeDiff* out) {
  int error = 1;
  KSExporter_ParseDuration(text, out, &error);
  return !error || Refused(option, text, "not a time (seconds, m:s or h:m:s)");
}

// Whether a value that has read lies in the option's range; otherwise says so.
bool InRange(const char* option, const char* text, double value, double min, double max) {
  if (std::isfinite(value) && value >= min && value <= max) return true;
  fprintf(stderr, "ksexporter: %s %s: the value must lie between %g and %g, aborting\n", option,
          text, min, max);
  return false;
}

// Speeds beyond these make an export that never ends or shows nothing.
constexpr double kMinSpeedFactor = 0.01, kMaxSpeedFactor = 100;

int OptSpeedFactor(const char* value) {
  double factor;
  if (!ReadDouble("-speed-factor", value, &factor) ||
      !InRange("-speed-factor", value, factor, kMinSpeedFactor, kMaxSpeedFactor))
    return 1;
  cfg_speedFactor = factor;
  cfg_haveSpeedFactor = 1;
  // The sound cannot follow a changed replay speed.
  cfg_useSound = 0;
  return 0;
}

// A relative start or end, which clears its default flag.
template <TimeDiff* Target, int* DefaultFlag, const char* Name>
int OptRelTime(const char* value) {
  if (!ReadDuration(Name, value, Target)) return 1;
  *DefaultFlag = 0;
  return 0;
}
constexpr char kRelStartTime[] = "-rel-start-time";
constexpr char kRelEndTime[] = "-rel-end-time";

int OptSoundTimeshift(const char* value) {
  if (!ReadDuration("-sound-timeshift", value, &cfg_soundTimeshift)) return 1;
  cfg_haveSoundTimeshift = 1;
  return 0;
}

int OptRectangle(const char* value) {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  int mask = XParseGeometry(value, &x, &y, &width, &height);
  // No part read, or a side of zero: the export would show the whole screen or nothing.
  if (!mask || ((mask & WidthValue) && width == 0) || ((mask & HeightValue) && height == 0)) {
    Refused("-rectangle", value, "not a rectangle (WxH+X+Y)");
    return 1;
  }
  cfg_rectangle.x = (mask & XValue) ? x : 0;
  cfg_rectangle.y = (mask & YValue) ? y : 0;
  cfg_rectangle.width = (mask & WidthValue) ? static_cast<int>(width) : -1;
  cfg_rectangle.height = (mask & HeightValue) ? static_cast<int>(height) : -1;
  cfg_haveRectangle = 1;
  return 0;
}

// A tile size; whether the encoder can carry it is checked when it starts.
constexpr double kMaxTileSide = 16384;
constexpr char kTileWidth[] = "-tile-width";
constexpr char kTileHeight[] = "-tile-height";
template <void (*Set)(unsigned long, KvError*), const char* Name>
int OptTileSize(const char* value) {
  long long size = 0;
  if (!ReadInteger(Name, value, &size) || !InRange(Name, value, double(size), 1, kMaxTileSide)) return 1;
  KvError err = nullptr;
  Set(static_cast<unsigned long>(size), &err);
  KvError_Release(&err);
  return 0;
}

int OptOverlay(const char* value) {
  KvError err = nullptr;
  KSExporter_FrameModifier_AddOverlay(value, &err);
  KvError_Release(&err);
  return 0;
}

int OptOutputSoundBitrate(const char* value) {
  double kbits;
  if (!ReadDouble("-output-sound-bitrate", value, &kbits) ||
      !InRange("-output-sound-bitrate", value, kbits, 1, 10000))
    return 1;
  cfg_output_sound_bitrate = kbits * 1000.0;
  return 0;
}

int OptExtSound(const char* value) {
  cfg_externalSoundEnabled = true;
  cfg_externalSoundFilename = value;
  return 0;
}

int OptExtSoundBegin(const char* value) {
  long long usecs = 0;
  if (!ReadInteger("-ext-sound-begin-usecs-epoch", value, &usecs)) return 1;
  cfg_externalSoundExplicitBeginTime = true;
  cfg_externalSoundBeginTime = Time(usecs / 1000000, usecs % 1000000);
  return 0;
}

int OptControllerMode(const char* value) {
  static const char* const kModes[] = {"on", "off", "auto", "none"};
  for (int i = 0; i < 4; i++)
    if (strcmp(value, kModes[i]) == 0) {
      cfg_player_controllerMode = i;
      return 0;
    }
  Refused("-player-controller-mode", value, "not one of on, off, auto, none");
  return 1;
}

int OptTempDir(const char* value) {
  cfg_tempDir = value;
  return 0;
}

int OptXml(const char* value) {
  KvError err = nullptr;
  KSExporter_ReadAndProcessXMLFile(value, &err);
  KvError_Release(&err);
  return 0;
}

int OptInternalDebug(const char*) {
  cfg_internalDebug = true;
  if (const char* ws = getenv("KREL_DEBUGWS")) cfg_debugWsDir = ws;
  return 0;
}

// "-keep-existing-output": an output file that exists already stops the export (the
// GUI's Export, which names the file itself, never writes over a video).
int gKeepExistingOutput = 0;

OptionEntry Flag(const char* name, int* target, int value = 1) {
  OptionEntry e{name, kFlag, target};
  e.value = value;
  e.takesValue = false;
  return e;
}
OptionEntry Str(const char* name, const char** target) { return OptionEntry{name, kString, target}; }
OptionEntry Int(const char* name, int* target, int* flagToSet = nullptr,
                int* flagToClear = nullptr) {
  OptionEntry e{name, kInt, target};
  e.flagToSet = flagToSet;
  e.flagToClear = flagToClear;
  return e;
}
OptionEntry Dbl(const char* name, double* target, int* flagToClear = nullptr,
                int* flagToSet = nullptr) {
  OptionEntry e{name, kDouble, target};
  e.flagToClear = flagToClear;
  e.flagToSet = flagToSet;
  return e;
}
OptionEntry Dur(const char* name, TimeDiff* target) { return OptionEntry{name, kDuration, target}; }
OptionEntry Size(const char* name, int* x, int* y, const char* message) {
  OptionEntry e{name, kSize, x};
  e.secondTarget = y;
  e.sizeMessage = message;
  return e;
}
OptionEntry Ranged(OptionEntry e, double min, double max) {
  e.ranged = true;
  e.min = min;
  e.max = max;
  return e;
}
OptionEntry Special(const char* name, int (*handler)(const char*), bool takesValue = true) {
  OptionEntry e{name, kSpecial};
  e.handler = handler;
  e.takesValue = takesValue;
  return e;
}

// Frame rates and picture sides beyond these make exports that never end.
constexpr double kMinFramesPerSecond = 0.01, kMaxFramesPerSecond = 1000;
constexpr double kMaxPictureSide = 16384;
// A video smaller than one macroblock each way shows nothing of a screen.
constexpr double kMinVideoSide = 16;
constexpr double kMaxBitrate = 1000000;
// Waits and delays, in seconds: a negative one means nothing, a day is past any use.
constexpr double kMaxWaitSecs = 86400;

const std::vector<OptionEntry>& OptionTable() {
  static const std::vector<OptionEntry> table = {
      Str("-app-dir", &cfg_applicationDirectory),
      Str("-method", &cfg_method),
      Str("-inputfile", &cfg_inputfileName),
      Str("-outputfile", &cfg_outputfileName),
      Special("-tempdir", OptTempDir),
      Ranged(Int("-display-number", &cfg_displayNumber, nullptr, &cfg_displayNumber_default), 0,
             65535),
      Ranged(Dbl("-frames-per-second", &cfg_framesPerSecond, &cfg_framesPerSecond_default),
             kMinFramesPerSecond, kMaxFramesPerSecond),
      Ranged(Dbl("-capture-frames-per-second", &cfg_captureFramesPerSecond,
                 &cfg_captureFramesPerSecond_default),
             kMinFramesPerSecond, kMaxFramesPerSecond),
      Ranged(Dbl("-output-frames-per-second", &cfg_outputFramesPerSecond,
                 &cfg_outputFramesPerSecond_default),
             kMinFramesPerSecond, kMaxFramesPerSecond),
      Ranged(Size("-output-resolution", &cfg_output_resolution_x, &cfg_output_resolution_y,
                  "output-resolution is incorrectly formatted, aborting\n"),
             kMinVideoSide, kMaxPictureSide),
      Flag("-even-width", &cfg_evenWidth),
      Flag("-even-height", &cfg_evenHeight),
      Ranged(Int("-output-bitrate", &cfg_output_bitrate), 1, kMaxBitrate),
      Ranged(Int("-output-min-bitrate", &cfg_output_min_bitrate), 1, kMaxBitrate),
      Ranged(Int("-output-max-bitrate", &cfg_output_max_bitrate), 1, kMaxBitrate),
      Str("-output-codec", &cfg_outputCodec),
      Str("-special-mpeg-target", &cfg_mpeg_target),
      Ranged(Int("-special-mpeg-bframes", &cfg_special_mpeg_bframes), 0, 16),
      Str("-special-dv-target", &cfg_dv_target),
      Str("-internal-encoder", &cfg_internal_encoder_name),
      Str("-internal-capture-frame-method", &cfg_internal_capture_frame_method_name),
      Special("-tile-width", OptTileSize<KSExporter_Encoder_ChangeTiles_SetTileWidth, kTileWidth>),
      Special("-tile-height", OptTileSize<KSExporter_Encoder_ChangeTiles_SetTileHeight, kTileHeight>),
      Flag("-sync", &cfg_sync),
      Flag("-hide-cursor", &cfg_showCursor, 0),
      Special("-speed-factor", OptSpeedFactor),
      Special("-rel-start-time", OptRelTime<&cfg_rel_start_time, &cfg_rel_start_time_default, kRelStartTime>),
      Special("-rel-end-time", OptRelTime<&cfg_rel_end_time, &cfg_rel_end_time_default, kRelEndTime>),
      Special("-rectangle", OptRectangle),
      Ranged(Int("-screen-num", &cfg_screenNum), 0, 255),
      Flag("-screen-follows-mouse", &cfg_screenNumFollowsMouse),
      Ranged(Dur("-keep-screen-time", &cfg_screenNumFollowsMouse_KeepScreenTime), 0, kMaxWaitSecs),
      Ranged(Dur("-screen-switch-delay", &cfg_screenNumFollowsMouse_ScreenSwitchDelay), 0, kMaxWaitSecs),
      Ranged(Int("-screen-switch-delay-and-keep-region-width", &cfg_delayAndLockRegionWidth,
                 &cfg_haveDelayAndLockRegion),
             0, kMaxPictureSide),
      Ranged(Dur("-overlay-windows-graphics-expose-timeout", &cfg_OverlayWindows_GraphicsExposeTimeout), 0, kMaxWaitSecs),
      Special("-overlay", OptOverlay),
      Flag("-no-sound", &cfg_useSound, 0),
      Ranged(Dbl("-sound-volume", &cfg_soundVolumeChange, nullptr, &cfg_haveSoundVolumeChange),
             -1e6, 1e6),
      Special("-sound-timeshift", OptSoundTimeshift),
      Ranged(Dbl("-sound-timefactor", &cfg_soundTimeFactor, nullptr, &cfg_haveSoundTimeFactor),
             kMinSpeedFactor, kMaxSpeedFactor),
      Flag("-use-external-sound-encoder", &cfg_useExternalSoundEncoder),
      Special("-output-sound-bitrate", OptOutputSoundBitrate),
      Ranged(Int("-output-sound-samples-per-second", &cfg_output_sound_samples_per_second), 1000,
             384000),
      Ranged(Int("-output-sound-channels", &cfg_output_sound_channels), 1, 8),
      Special("-ext-sound", OptExtSound),
      Special("-ext-sound-begin-usecs-epoch", OptExtSoundBegin),
      Flag("-generate-player", &cfg_generate_player),
      Flag("-keep-existing-output", &gKeepExistingOutput),
      Str("-swf-filename", &cfg_swf_filename),
      Str("-html-filename", &cfg_html_filename),
      Str("-swf-url", &cfg_swf_url),
      Str("-flv-url", &cfg_flv_url),
      Ranged(Size("-player-size", &cfg_player_size_x, &cfg_player_size_y,
                  "player-size is incorrectly formatted, aborting\n"),
             1, kMaxPictureSide),
      Ranged(Size("-player-size-offset", &cfg_player_size_x_offset, &cfg_player_size_y_offset,
                  "player-size-offset is incorrectly formatted, aborting\n"),
             0, kMaxPictureSide),
      Flag("-no-logo", &cfg_include_logo_in_player, 0),
      Str("-affiliate-id", &cfg_affiliate_id),
      Flag("-player-autoplay", &cfg_player_autoplay),
      Flag("-player-autorepeat", &cfg_player_autorepeat),
      Special("-player-controller-mode", OptControllerMode),
      Special("-xml", OptXml),
      Special("-internal-debug", OptInternalDebug, false),
  };
  return table;
}

// Applies one option with its value (null for options without one); 0 or the exit code.
int ApplyOption(const OptionEntry& e, const char* value) {
  switch (e.kind) {
    case kFlag:
      *static_cast<int*>(e.target) = e.value;
      break;
    case kString:
      *static_cast<const char**>(e.target) = value;
      break;
    case kInt: {
      // Read wide, so that a number past the int range is refused rather than wrapped.
      long long n;
      if (!ReadInteger(e.name, value, &n)) return 1;
      if (e.ranged && !InRange(e.name, value, static_cast<double>(n), e.min, e.max)) return 1;
      *static_cast<int*>(e.target) = static_cast<int>(n);
      if (e.flagToClear) *e.flagToClear = 0;
      break;
    }
    case kDouble: {
      double d;
      if (!ReadDouble(e.name, value, &d)) return 1;
      if (e.ranged && !InRange(e.name, value, d, e.min, e.max)) return 1;
      *static_cast<double*>(e.target) = d;
      if (e.flagToClear) *e.flagToClear = 0;
      break;
    }
    case kDuration: {
      TimeDiff d;
      if (!ReadDuration(e.name, value, &d)) return 1;
      if (e.ranged && !InRange(e.name, value, d.AsSecsDouble(), e.min, e.max)) return 1;
      *static_cast<TimeDiff*>(e.target) = d;
      break;
    }
    case kSize: {
      int x, y;
      char tail;
      if (sscanf(value, "%dx%d%c", &x, &y, &tail) != 2) {
        fputs(e.sizeMessage, stderr);
        return 1;
      }
      if (e.ranged && (!InRange(e.name, value, x, e.min, e.max) ||
                       !InRange(e.name, value, y, e.min, e.max)))
        return 1;
      *static_cast<int*>(e.target) = x;
      *static_cast<int*>(e.secondTarget) = y;
      break;
    }
    case kSpecial:
      return e.handler(value);
  }
  if (e.flagToSet) *e.flagToSet = 1;
  return 0;
}

}  // namespace

namespace {

// An option's name: each may also be written with two dashes.
const char* OptionName(const char* word) { return word[1] == '-' ? word + 1 : word; }

const OptionEntry* FindOption(const char* word) {
  const char* name = OptionName(word);
  const OptionEntry* found = nullptr;
  for (const OptionEntry& e : OptionTable())
    if (strcmp(e.name, name) == 0) found = &e;
  return found;
}

}  // namespace

bool KSExporter_PrintUsageIfAsked(int argc, char** argv) {
  const auto help = [](const char* word) {
    const char* name = OptionName(word);
    return strcmp(name, "-help") == 0 || strcmp(name, "-h") == 0;
  };
  return KvPrintUsageIfAsked(argc, argv, OptionTable(), FindOption, help,
                             "usage: krel-exporter [options] recording-directory output-file\n"
                             "options (each may also be written with two dashes):\n"
                             "  -help, -h  print this text and exit\n");
}

int KSExporter_ScanOptions(int argc, char** argv, KvError* err) {
  bool unknown = false;
  const auto positional = [](const char* word) {
    if (!cfg_inputfileName)
      cfg_inputfileName = word;
    else if (!cfg_outputfileName)
      cfg_outputfileName = word;
    return 0;
  };
  const auto apply = [&unknown](const char* word, const OptionEntry* found, const char* value) {
    const char* name = OptionName(word);
    if (!found) {
      // A misspelt option would otherwise export with a setting the user did not ask
      // for: every unknown option is named, then the export stops.
      fprintf(stderr, "illegal option \"%s\"\n", name);
      unknown = true;
      return 0;
    }
    if (found->takesValue && !value) {
      fprintf(stderr, "option \"%s\" needs a value, aborting\n", name);
      return 1;
    }
    return ApplyOption(*found, value);
  };
  if (int code = KvWalkCommandLine(argc, argv, FindOption, positional, apply)) return code;
  if (unknown) {
    fputs("ksexporter: the options above are unknown --> exporting aborted\n", stderr);
    return 1;
  }
  return 0;
}

namespace {
bool KSExporter_DefaultToFlvBeside(const char* recording) {
  static std::string output;
  output = recording;
  while (output.size() > 1 && output.back() == '/') output.pop_back();
  output += ".flv";
  struct stat st;
  if (lstat(output.c_str(), &st) == 0) {
    fprintf(stderr, "ksexporter: \"%s\" already exists; name an output file. Abort.\n",
            output.c_str());
    return false;
  }
  cfg_method = "FLV";
  cfg_outputfileName = output.c_str();
  // An encoder the user named is kept, so that the derivation checks it.
  if (!cfg_internal_encoder_name) cfg_internal_encoder_name = "flv";
  return true;
}
}  // namespace

std::string KSExporter_OutputPlaceProblem(const char* output) {
  auto cause = [](int e) {
    std::string text = strerror(e);
    if (!text.empty()) text[0] = (char)tolower((unsigned char)text[0]);
    return text;
  };
  const std::string path = output ? output : "";
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? "the directory \"" + dir + "\" does not exist" : "\"" + dir + "\": " + cause(errno);
  if (!S_ISDIR(st.st_mode)) return "\"" + dir + "\" is not a directory";
  const int e = KvUtils_WritePlaceErrno(dir.c_str());
  return e ? cause(e) : "";
}

int KSExporter_CheckInput(KvError* err) {
  if (!cfg_inputfileName) {
    fputs("missing inputname\n", stderr);
    return 1;
  }
  // A FIFO is told without opening it: an open for reading would wait for a writer.
  int sysErrno = 0;
  const KvL3OpenOutcome input = KvL3ExamineRecordingName(cfg_inputfileName, &sysErrno);
  if (input == KvL3Open_Directory) {
    // Its last motion file ends in the middle: the replay would stop there with a
    // decompressor's complaint, or with no frame at all.
    if (layer4::IsStillBeingRecorded(cfg_inputfileName)) {
      fprintf(stderr, "ksexporter: \"%s\" is still being recorded (its motion file is being written and it has no "
                      "end marker yet); export it once the recording has ended\n",
              cfg_inputfileName);
      return 1;
    }
    KSExporter_ProcessEmbeddedXMLFiles(cfg_inputfileName, err);
  } else if (input == KvL3Open_Opened) {
    fprintf(stderr,
            "warning: the inputname \"%s\" is a file but should most probably be a directory. "
            "\n(A Kestrel recording consists of multiple files which are stored in a "
            "directory.)\n",
            cfg_inputfileName);
  } else {
    fprintf(stderr, "input \"%s\" does not exist or is not readable\n", cfg_inputfileName);
    fprintf(stderr, "ksexporter: \"%s\": %s\n", cfg_inputfileName, KvL3OpenOutcomeReason(input, sysErrno));
    return 1;
  }
  // A recording alone (as the GUI's Export button starts the exporter): an FLV file
  // beside it by the internal encoder, never written over an existing file.
  if (!cfg_method && !cfg_outputfileName && !KSExporter_DefaultToFlvBeside(cfg_inputfileName))
    return 1;
  // Every run needs the method's scripts and the encoder an output name.
  if (!cfg_method) {
    fputs("missing method: name one with -method\n", stderr);
    return 1;
  }
  if (!cfg_outputfileName || !cfg_outputfileName[0]) {
    fputs("missing outputname\n", stderr);
    return 1;
  }
  struct stat st;
  if (gKeepExistingOutput && lstat(cfg_outputfileName, &st) == 0) {
    fprintf(stderr, "ksexporter: \"%s\" already exists; name an output file. Abort.\n", cfg_outputfileName);
    return 1;
  }
  // Before any encoder starts: an encoder that cannot write its output says so only
  // after the first frames, in its own words, and the export then ends in a failed
  // frame hand-over.
  const std::string problem = KSExporter_OutputPlaceProblem(cfg_outputfileName);
  if (!problem.empty()) {
    fprintf(stderr, "ksexporter: cannot write the video \"%s\": %s. Abort.\n", cfg_outputfileName, problem.c_str());
    return 1;
  }
  return 0;
}

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// The base frame rate a TV target implies, while the user has not chosen one.
void FrameRateFromTarget(const char* target) {
  if (!cfg_framesPerSecond_default || !target) return;
  if (strncmp(target, "ntsc", 4) == 0)
    cfg_framesPerSecond = 29.97;
  else if (strncmp(target, "pal", 3) == 0)
    cfg_framesPerSecond = 25.0;
}

void ApplyMethodDefaults() {
  const std::string method = cfg_method;
  if (method == "MPEG2") {
    cfg_enable_special_options_mpeg = 1;
    if (!cfg_mpeg_target) cfg_mpeg_target = "pal-dvd";
    FrameRateFromTarget(cfg_mpeg_target);
  } else if (method == "DV") {
    cfg_enable_special_options_dv = 1;
    if (!cfg_dv_target) cfg_dv_target = "pal";
    FrameRateFromTarget(cfg_dv_target);
  } else if (method == "AVI") {
    if (cfg_outputCodec) {
      // MPEG-4 codecs ("mpeg4") and Microsoft's variants ("msmpeg4"), which take no
      // B-frames.
      const bool microsoft = StartsWithNoCase(cfg_outputCodec, "MSMP");
      if (microsoft || StartsWithNoCase(cfg_outputCodec, "MP")) {
        cfg_enable_special_options_mpeg = 1;
        if (microsoft) cfg_special_mpeg_bframes = 0;
        if (cfg_output_bitrate < 0) cfg_output_bitrate = 2000;
      }
    } else {
      cfg_enable_special_options_mpeg = 1;
      cfg_special_mpeg_bframes = 0;
      if (cfg_output_bitrate < 0) cfg_output_bitrate = 4000;
    }
  }
}

// The methods there are: the directories of the methods directory, sorted, or "none".
std::string MethodNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(cfg_methodsDir.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name[0] != '.' && KvUtils_IsDirectory((cfg_methodsDir + "/" + name).c_str())) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

// A method is a directory of scripts, named exactly; without the internal encoder it
// needs an encoder script of its own. Checked before any script is started, so that a
// wrong name is said as such and not as a script that failed.
int CheckMethod() {
  if (!KvUtils_IsDirectory(cfg_thisMethodDir.c_str())) {
    fprintf(stderr, "ksexporter: there is no method \"%s\" in \"%s\"; the methods are %s --> exporting aborted\n",
            cfg_method, cfg_methodsDir.c_str(), MethodNames().c_str());
    return 1;
  }
  if (!cfg_internal_encoder_name && access(cfg_encoderScript.c_str(), X_OK) != 0) {
    fprintf(stderr, "ksexporter: the method \"%s\" has no encoder script of its own (\"%s\"): it exports "
                    "with the internal encoder, \"-internal-encoder flv\" --> exporting aborted\n",
            cfg_method, cfg_encoderScript.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int KSExporter_DeriveConfiguration(KvError* err) {
  KSUtils_putenv("DISPLAY", (":" + std::to_string(cfg_displayNumber)).c_str(), err);

  std::string appDir;
  if (cfg_applicationDirectory)
    appDir = cfg_applicationDirectory;
  else if (const char* krelDir = getenv("KREL_DIR"))
    appDir = krelDir;
  else
    appDir = "/opt/Kestrel";
  if (cfg_internalDebug)
    cfg_methodsDir = cfg_debugWsDir + "/X11/xc/programs/Kinevista/Play/KSExporter/Methods";
  else
    cfg_methodsDir = appDir + "/" + cfg_methodsDirRelativeToAppDir;
  cfg_thisMethodDir = cfg_methodsDir + "/" + cfg_method;
  cfg_pnmScale = appDir + "/" + cfg_pnmScaleRelativeToAppDir;

  if (cfg_internal_encoder_name) {
    if (strcmp(cfg_internal_encoder_name, "flv") != 0) {
      KSExporter_Set_Capture_Plugin(nullptr);
      fprintf(stderr, "ksexporter: unknown internal-encoder method \"%s\"\n",
              cfg_internal_encoder_name);
      return 8;
    }
    if (!cfg_internal_capture_frame_method_name) cfg_internal_capture_frame_method_name = "ppmtomem";
    // The FLV writer takes its sound from the sound encoder script.
    cfg_useExternalSoundEncoder = 1;
    KSExporter_Encoder_ChangeTiles_FLV_Install(err);
    if (cfg_generate_player) KSExporter_GeneratePlayer_FLV_Install(err);
  }

  // The page of a video the browser plays as it is.
  if (!cfg_internal_encoder_name && cfg_generate_player &&
      (strcmp(cfg_method, "MP4") == 0 || strcmp(cfg_method, "WebM") == 0))
    KSExporter_GeneratePlayer_Video_Install(err);

  cfg_captureFrameScript = cfg_thisMethodDir + "/" + cfg_captureFrameScriptBasename;
  // A method without a capture script of its own gets its frames as the internal encoder
  // does: grabbed from the exporter's display, whatever visual and colormap its windows
  // have, and written into the video pipe by the exporter itself.
  if (!cfg_internal_capture_frame_method_name && access(cfg_captureFrameScript.c_str(), X_OK) != 0)
    cfg_internal_capture_frame_method_name = "ppmtostream";
  if (const char* capture = cfg_internal_capture_frame_method_name) {
    if (strcmp(capture, "ppmtopipe") != 0 && strcmp(capture, "ppmtomem") != 0 &&
        strcmp(capture, "ppmtostream") != 0) {
      KSExporter_Set_Capture_Plugin(nullptr);
      fprintf(stderr, "ksexporter: unknown internal-capture-frame method \"%s\"\n", capture);
      return 8;
    }
    KSExporter_Capture_Plugin* plugin = KSExporter_CreateInternalCapture(capture, err);
    if (!plugin) {
      fprintf(stderr, "ksexporter: internal-capture-frame method \"%s\" could not start\n",
              capture);
      return 1;
    }
    KSExporter_Set_Capture_Plugin(plugin);
    // The frames stay in memory for the internal encoder.
    if (strcmp(capture, "ppmtomem") == 0) videoPipeWriteFd = -2;
  }

  cfg_encoderScript = cfg_thisMethodDir + "/" + cfg_encoderScriptBasename;
  if (int code = CheckMethod()) return code;
  cfg_framebufferScript = cfg_thisMethodDir + "/" + cfg_framebufferScriptBasename;
  cfg_soundEncoderScript = cfg_thisMethodDir + "/" + cfg_soundEncoderScriptBasename;

  ApplyMethodDefaults();

  if (cfg_captureFramesPerSecond_default) cfg_captureFramesPerSecond = cfg_framesPerSecond;
  if (cfg_outputFramesPerSecond_default) cfg_outputFramesPerSecond = cfg_framesPerSecond;
  // Changing the volume needs the samples themselves.
  if (cfg_haveSoundVolumeChange) cfg_decompressSound = 1;
  return 0;
}

}  // namespace kestrel
