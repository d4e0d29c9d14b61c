// The command line of kscaprec: options read left to right, an option with a value
// takes the next argument, any argument not beginning with "-" is the output directory
// (the last one wins). One table row per option.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Rec/caprec/KSCapRec.h"
#include "base/KrelXtConfig.h"
#include "base/KvCommandLine.h"

namespace kestrel {

namespace {

// The format must hold one or two %s and nothing else; with one, the surplus argument is ignored.
// Because this never returns, callers can go on after a check as if the value were good.
[[noreturn]] void UsageError(const char* format, const char* a, const char* b = "") {
  fprintf(stderr, format, a, b);
  exit(1);
}

// Numbers must read whole: a value that does not is a usage error, not a silent 0.
int ReadInt(const char* option, const char* text) {
  // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
  // make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // An empty text leaves end at its start, and "12x" leaves it on the x. Where long has 64 bits,
  // 3000000000 reads without an error and is caught only by the INT32_MAX test.
  if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
    UsageError("invalid number \"%s\" for option %s\n", text, option);
  return int(v);
}

double ReadDouble(const char* option, const char* text) {
  errno = 0;
  char* end = nullptr;
  double v = strtod(text, &end);
  // strtod accepts "inf" and "nan" as whole numbers without setting errno, so they need the
  // isfinite test; "1e999" already fails through errno.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v))
    UsageError("invalid number \"%s\" for option %s\n", text, option);
  return v;
}

using App = KSCapRecApplication;

// One row of the option table. apply gets the option's name for use in messages, and a value that
// rows with takesValue false ignore. ParseArgs makes sure that a row with takesValue true never
// sees a null value.
struct Option {
  const char* name;
  bool takesValue;
  std::function<void(App&, const char* option, const char* value)> apply;
};

// The value to store is part of the row, so a pair such as --sound and --no-sound can write the
// same member, and the later one on the command line wins.
Option Flag(const char* name, bool App::*member, bool value) {
  return {name, false, [member, value](App& a, const char*, const char*) { a.*member = value; }};
}

// given, where there is one, records that the user set the number, which the number alone cannot
// tell from a default. The default minimum lets every int pass, so --x and --y may be negative
// while --width and --height may not.
Option Int(const char* name, int App::*member, bool App::*given = nullptr, int minimum = INT32_MIN) {
  return {name, true, [member, given, minimum](App& a, const char* o, const char* v) {
            a.*member = ReadInt(o, v);
            // A negative size would wrap to 65535 in the X rectangle.
            if (a.*member < minimum) UsageError("invalid number \"%s\" for option %s\n", v, o);
            if (given) a.*given = true;
          }};
}

Option Word(const char* name, std::string App::*member) {
  return {name, true, [member](App& a, const char*, const char* v) { a.*member = v; }};
}

// Only the number's form and int range are checked here; the value goes to the setter as it is.
Option SoundInt(const char* name, void (*setter)(KSSoundRec_Config_struct*, int)) {
  return {name, true, [setter](App& a, const char* o, const char* v) { setter(a.fSoundConfig, ReadInt(o, v)); }};
}

// A time the program waits or lets pass: a negative one would be taken silently.
double ReadTime(const char* option, const char* text) {
  double v = ReadDouble(option, text);
  if (v < 0) UsageError("option %s needs a value of 0 or more, not %s\n", option, text);
  return v;
}

Option SoundTime(const char* name, double factorToSecs, void (*setter)(KSSoundRec_Config_struct*, timediff)) {
  return {name, true, [setter, factorToSecs](App& a, const char* o, const char* v) {
            setter(a.fSoundConfig, KvTimeDiffSecsDouble(ReadTime(o, v) * factorToSecs));
          }};
}

Option SoundFlag(const char* name, int on) {
  return {name, false,
          [on](App& a, const char*, const char*) { KSSoundRec_Config_SetSplitSoundFiles(a.fSoundConfig, on); }};
}

// A negative hotkey means the whole array. As options apply in order, "--disable-hotkeys
// --enable-stop-hotkey" leaves only the stop key on, and the reverse order leaves none on.
Option HotkeySwitch(const char* name, int hotkey, bool on) {
  return {name, false, [hotkey, on](App& a, const char*, const char*) {
            if (hotkey < 0) {
              for (auto& h : a.fHotkeys) h.enabled = on;
            } else {
              a.fHotkeys[hotkey].enabled = on;
            }
          }};
}

void SetWindowId(App& a, const char*, const char* v) {
  unsigned long id = 0;
  char rest = 0;
  // A result of 1 means the number was read and no character followed it. "0x1a" matches the first
  // form and "26" the second; "26z" also fills rest, gives 2 and is refused by both.
  if (sscanf(v, "0x%lx%c", &id, &rest) == 1 || sscanf(v, "%lu%c", &id, &rest) == 1) {
    a.fWindowId = id;
    a.fHaveWindowId = true;
    return;
  }
  // A bad id is only reported: fWindowId and fHaveWindowId keep their values and parsing goes on.
  fprintf(stderr, "option --windowId has invalid window id %s\n", v);
}

void SetMaxFps(App& a, const char* o, const char* v) {
  a.fMaxFps = ReadDouble(o, v);
  // The pacing divides by it.
  if (a.fMaxFps <= 0) UsageError("option %s needs a value above 0, not %s\n", o, v);
}

void SetBitrate(App& a, const char* o, const char* v) {
  // The option counts in thousands and may have a fraction. Adding 0.5 before the cut to int
  // rounds to the nearest, so 22.05 gives 22050 even if the product falls just below it.
  KSSoundRec_Config_SetOutputBitrate(a.fSoundConfig, int(ReadDouble(o, v) * 1000.0 + 0.5));
}

void SetCompressionMethod(App& a, const char*, const char* v) {
  // An error can be waiting here from a --sound-rec-device or --sound-rec-api further left, since
  // both setters store theirs in fSoundOptionErr. It is noted on stderr and released before the
  // method is set.
  if (a.fSoundOptionErr) {
    fprintf(stderr, "error before setting sound rec compression method\n");
    KvError_Release(&a.fSoundOptionErr);
  }
  // Unknown names mean raw data; the setter cannot fail.
  KSSoundRec_Config_SetCompressionMethodByName(a.fSoundConfig, v);
}

void SetNoCompression(App& a, const char*, const char*) {
  KSSoundRec_Config_SetCompressionMethod(a.fSoundConfig, eKSSoundRec_CompressionMethod_None);
}

// A failure does not end the program here; it is kept in fSoundOptionErr.
void SetDevice(App& a, const char*, const char* v) {
  KSSoundRec_Config_SetDeviceName(a.fSoundConfig, v, &a.fSoundOptionErr);
}

void SetSoundApi(App& a, const char*, const char* v) {
  // A negative result marks an unknown name. It is replaced before the setter is called, so the
  // setter is never handed a negative api.
  int api = KSSoundRec_SoundApiNameToApi(v);
  if (api < 0) {
    fprintf(stderr, "invalid sound-api name \"%s\", fallback to ALSA\n", v);
    api = eKSSoundRec_SoundApi_Alsa;
  }
  KSSoundRec_Config_SetSoundApi(a.fSoundConfig, api, &a.fSoundOptionErr);
}

// The table is built at the first call and lives until the program ends, so the row pointers that
// FindOption gives out stay valid. A new option needs just a row here, as parsing and the usage
// text both read this table.
const std::vector<Option>& Options() {
  static const std::vector<Option> table = {
      Int("--width", &App::fWidth, &App::fHaveWidth, 0),
      Int("--height", &App::fHeight, &App::fHaveHeight, 0),
      Int("--x", &App::fX, &App::fHaveX),
      Int("--y", &App::fY, &App::fHaveY),
      Int("--screen-num", &App::fScreenNum, &App::fHaveScreenNum),
      {"--windowId", true, SetWindowId},
      {"--minPauseMsec", true, [](App& a, const char* o, const char* v) {
         // Two checks on one text: ReadTime refuses "-5" with the message about 0 or more, then
         // ReadInt refuses "12.5", which ReadTime lets pass. The first result is not needed.
         ReadTime(o, v);
         a.fMinPauseMsec = ReadInt(o, v);
       }},
      {"--maxFps", true, SetMaxFps},
      {"--maxCPU", true, [](App& a, const char* o, const char* v) { a.fMaxCPU = ReadDouble(o, v); }},
      Flag("--debug-allx11comm", &App::fDebugAllX11, true),
      {"--ksImgCompress", false, [](App& a, const char*, const char*) { a.fImageWriter = eImageWriter_KsImgCompress; }},
      Flag("--sync", &App::fSync, true),
      Flag("--sound", &App::fSound, true),
      Flag("--no-sound", &App::fSound, false),
      SoundInt("--sound-samples-per-second", KSSoundRec_Config_SetSamplingRate),
      SoundInt("--sound-channels", KSSoundRec_Config_SetChannels),
      SoundInt("--sound-bits-per-sample", KSSoundRec_Config_SetBitsPerSample),
      {"--sound-compression-method", true, SetCompressionMethod},
      {"--sound-no-compression", false, SetNoCompression},
      SoundTime("--fade-in-time-msecs", 0.001, KSSoundRec_Config_SetFadeInTimeAfterResume),
      SoundTime("--fade-out-time-msecs", 0.001, KSSoundRec_Config_SetFadeOutTimeBeforePause),
      SoundFlag("--split-sound-files", 1),
      SoundFlag("--dont-split-sound-files", 0),
      SoundTime("--time-between-splits-sound-control", 1.0, KSSoundRec_Config_SetTimeBetweenSplits_ControlFile),
      SoundTime("--time-between-splits-sound-data", 1.0, KSSoundRec_Config_SetTimeBetweenSplits_DataFile),
      {"--sound-bitrate", true, SetBitrate},
      {"--sound-rec-device", true, SetDevice},
      {"--sound-rec-api", true, SetSoundApi},
      Flag("--vsync-logging", &App::fVSyncLogging, true),
      Flag("--no-shape", &App::fShape, false),
      Flag("--show-experimental", &App::fShowExperimental, true),
      Flag("--fullscreen", &App::fFullscreen, true),
      Flag("--autohide", &App::fAutoHide, true),
      Flag("--hide-frame", &App::fHideFrame, true),
      Flag("--hide-toolbar", &App::fHideToolbar, true),
      Flag("--autostart", &App::fAutoStart, true),
      HotkeySwitch("--enable-hotkeys", -1, true),
      HotkeySwitch("--disable-hotkeys", -1, false),
      HotkeySwitch("--enable-start-hotkey", App::kStart, true),
      HotkeySwitch("--disable-start-hotkey", App::kStart, false),
      HotkeySwitch("--enable-stop-hotkey", App::kStop, true),
      HotkeySwitch("--disable-stop-hotkey", App::kStop, false),
      HotkeySwitch("--enable-start-stop-hotkey", App::kStartStop, true),
      HotkeySwitch("--disable-start-stop-hotkey", App::kStartStop, false),
      HotkeySwitch("--enable-start-pause-hotkey", App::kStartPause, true),
      HotkeySwitch("--disable-start-pause-hotkey", App::kStartPause, false),
      HotkeySwitch("--enable-pause-hotkey", App::kPause, true),
      HotkeySwitch("--disable-pause-hotkey", App::kPause, false),
      HotkeySwitch("--enable-quit-hotkey", App::kQuit, true),
      HotkeySwitch("--disable-quit-hotkey", App::kQuit, false),
      Flag("--enable-tty-hotkeys", &App::fTtyCommands, true),
      Flag("--display-fps-in-tty", &App::fShowFps, true),
      Flag("--dont-display-fps-in-tty", &App::fShowFps, false),
      Flag("--auto-quit", &App::fAutoQuit, true),
      Word("--tty-command-quit", &App::fWordQuit),
      Word("--tty-command-start-rec", &App::fWordStart),
      Word("--tty-command-pause-rec", &App::fWordPause),
      Word("--tty-command-resume-rec", &App::fWordResume),
      Word("--tty-command-stop-rec", &App::fWordStop),
      Word("--execute-on-finished-rec", &App::fExecuteOnFinished),
  };
  return table;
}

}  // namespace

namespace {

// Names must match in full; abbreviations are not found. The loop runs to the end, so of two rows
// with the same name the lower one would count. Null means unknown, which ParseArgs turns into a
// usage error.
const Option* FindOption(const char* word) {
  const Option* found = nullptr;
  for (const Option& o : Options())
    if (strcmp(o.name, word) == 0) found = &o;
  return found;
}

}  // namespace

// Needs no application object, so main can call it before the recorder clock starts and before
// anything is set up.
bool KSCapRecApplication::PrintUsageIfAsked(int argc, char** argv) {
  const auto help = [](const char* word) { return strcmp(word, "--help") == 0; };
  return KvPrintUsageIfAsked(argc, argv, Options(), FindOption, help,
                             "usage: kscaprec [options] output-directory\n"
                             "options:\n"
                             "  --help  print this text and exit\n");
}

// Hands KvWalkCommandLine two callbacks, one for the output directory and one for options. Values
// take effect as they are met, so a usage error further right ends the program after earlier
// options have already been applied.
void KSCapRecApplication::ParseArgs(int argc, char** argv) {
  const auto outputDir = [this](const char* word) {
    fOutputDir = word;
    fHaveOutputDir = true;
    return 0;
  };
  const auto apply = [this](const char* word, const Option* found, const char* value) {
    // The order matters: found is dereferenced by the next test, and UsageError not returning is
    // what keeps a null from getting there.
    if (!found) UsageError("illegal arg %s\n", word);
    if (found->takesValue && !value) UsageError("option %s needs a value\n", word);
    found->apply(*this, word, value);
    return 0;
  };
  KvWalkCommandLine(argc, argv, FindOption, outputDir, apply);
}

}  // namespace kestrel
