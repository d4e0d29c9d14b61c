/*
 * Turns the exporter's settings and the recorded screen and sound descriptions into argument lists
 * for the method's scripts, and starts such a script as a child process. The list builders only
 * read the cfg_ variables, screenInfo, soundInfo and the pipe names, so these must be filled in
 * first. They return plain strings without the program name; KSExporter_StartChild puts that in
 * front, forks, redirects the child's output where asked and replaces the child with the program.
 * It does not wait for the child, so the returned pid is the caller's to reap.
 */
#include "Play/KSExporter/KSExporter_Children.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_Config.h"
#include "Play/KSExporter/KSExporter_Pipes.h"
#include "Play/KSExporter/KSExporter_Sound.h"
#include "Play/engine/KvPlayControl.h"
#include "base/KvFile.h"

namespace kestrel {

namespace {

// Fixed notation with six decimals, no exponent: 25 becomes "25.000000".
std::string Decimal(double value) {
  char text[64];
  snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string SizeText(unsigned width, unsigned height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string SoundKbits() {
  // A negative setting picks the default of 32000 bit/s, which the division turns into "32.000000"
  // kbit/s. Zero is not negative and is passed on.
  const double bits =
      cfg_output_sound_bitrate < 0 ? cfg_default_output_sound_bitrate : cfg_output_sound_bitrate;
  return Decimal(bits / 1000.0);
}

}  // namespace

std::vector<std::string> KSExporter_FramebufferArgs() {
  std::vector<std::string> args = {"--display-num", std::to_string(cfg_displayNumber)};
  for (int i = 0; i < screenCount; i++) {
    const KvPlayCtrl_ScreenInfo_struct& s = screenInfo[i];
    args.insert(args.end(), {"--screen", std::to_string(i),
                             std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                                 std::to_string(s.depth)});
    for (int v = 0; v < s.visual_count; v++) {
      const KvPlayCtrl_ScreenInfo_Visual& vis = s.visuals[v];
      char text[128];
      // The masks are hexadecimal without a 0x prefix: depth 24, class 4 and masks of 8 bits per
      // colour give "24,4,ff0000.ff00.ff,8".
      snprintf(text, sizeof text, "%d,%d,%lx.%lx.%lx,%d", vis.depth, vis.c_class, vis.red_mask,
               vis.green_mask, vis.blue_mask, vis.bits_per_rgb);
      args.insert(args.end(),
                  {vis.is_default ? "--default-visual" : "--visual", std::to_string(i), text});
    }
  }
  return args;
}

std::vector<std::string> KSExporter_EncoderArgs(const std::string& outputFile) {
  std::vector<std::string> args = {"--video-pipe", videoPipeName};
  if (haveSound) args.insert(args.end(), {"--sound-pipe", soundPipeName});
  args.insert(args.end(), {"--input-frames-per-second", Decimal(cfg_captureFramesPerSecond),
                           "--output-frames-per-second", Decimal(cfg_outputFramesPerSecond)});
  // An unset side (-1) falls back to the first screen's, each side on its own, and to 0 without a
  // recorded screen. A configured output size is thus also announced as the input size.
  unsigned width = cfg_output_resolution_x != -1 ? unsigned(cfg_output_resolution_x)
                                                 : unsigned(screenCount ? screenInfo[0].width : 0);
  unsigned height = cfg_output_resolution_y != -1 ? unsigned(cfg_output_resolution_y)
                                                  : unsigned(screenCount ? screenInfo[0].height : 0);
  // Must come before the size is printed: with cfg_evenWidth set, a width of 1023 is announced as
  // 1024.
  KSExporter_AdjustOutputSize(&width, &height);
  args.insert(args.end(), {"--input-resolution", SizeText(width, height), "--output-file",
                           outputFile, "--tempdir", cfg_tempDir});
  if (haveSound)
    KSExporter_SoundInfoToCommandlineArgs(&soundInfo[0], &args, false);
  else
    args.push_back("--no-sound");
  // Without this switch the target and the B-frame count have no effect. A B-frame count of 0 is
  // passed on; only -1 leaves it out.
  if (cfg_enable_special_options_mpeg) {
    if (cfg_mpeg_target && cfg_mpeg_target[0])
      args.insert(args.end(), {"--special-mpeg-target", cfg_mpeg_target});
    if (cfg_special_mpeg_bframes != -1)
      args.insert(args.end(), {"--special-mpeg-bframes", std::to_string(cfg_special_mpeg_bframes)});
  }
  if (cfg_enable_special_options_dv && cfg_dv_target && cfg_dv_target[0])
    args.insert(args.end(), {"--special-dv-target", cfg_dv_target});
  const struct {
    const char* name;
    int value;
  } rates[] = {{"--output-bitrate", cfg_output_bitrate},
               {"--output-min-bitrate", cfg_output_min_bitrate},
               {"--output-max-bitrate", cfg_output_max_bitrate}};
  for (const auto& r : rates)
    if (r.value >= 0) args.insert(args.end(), {r.name, std::to_string(r.value)});
  args.insert(args.end(), {"--output-sound-bitrate", SoundKbits()});
  // Needs both sides, unlike the input size: with only a width of 640 set, the input size uses 640
  // but this option is left out.
  if (cfg_output_resolution_x >= 0 && cfg_output_resolution_y >= 0) {
    unsigned w = unsigned(cfg_output_resolution_x), h = unsigned(cfg_output_resolution_y);
    KSExporter_AdjustOutputSize(&w, &h);
    args.insert(args.end(), {"--output-resolution", SizeText(w, h)});
  }
  if (cfg_outputCodec) args.insert(args.end(), {"--output-codec", cfg_outputCodec});
  return args;
}

// Call this only for a recording with sound: soundInfo[0] is read without a look at haveSound.
std::vector<std::string> KSExporter_SoundEncoderArgs() {
  std::vector<std::string> args = {"--sound-input-pipe", soundPipeName, "--sound-output-pipe",
                                   encodedSoundPipeName};
  KSExporter_SoundInfoToCommandlineArgs(&soundInfo[0], &args, true);
  const int rate = cfg_output_sound_samples_per_second >= 1
                       ? cfg_output_sound_samples_per_second
                       : soundInfo[0].fDataFormat.fSamplingRate;
  args.insert(args.end(), {"--output-sound-samples-per-second", std::to_string(rate),
                           "--output-sound-bitrate", SoundKbits()});
  return args;
}

pid_t KSExporter_StartChild(const std::string& program, const std::vector<std::string>& args,
                            int stdoutFd, const char* debugWaitMarker, bool ownGroup,
                            int stderrFd) {
  // Built before the fork: the child of a threaded process only execs.
  std::vector<char*> argv;
  // The pointers borrow the characters of program and args, of which the child has its own copy
  // after the fork. execvp takes non-const pointers but does not write through them.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Forked, not started with KvChildManager_Spawn: the child may wait for a debug marker
  // with this process's code before its exec, and a script that cannot be executed ends
  // it with exit code 1, which the callers report as the script's own failure.
  pid_t pid = fork();
  // A failed fork gives -1, which skips this block and the setpgid below and reaches the caller.
  if (pid == 0) {
    // The exporter itself may ignore SIGPIPE (it writes the video pipe); the scripts and
    // what they run end on a closed pipe as programs normally do.
    signal(SIGPIPE, SIG_DFL);
    // Done before the debug wait, so that a child still waiting can already be signalled through
    // its group.
    if (ownGroup) setpgid(0, 0);
    if (debugWaitMarker) KvUtils_WaitWhileDebugWaitMarkerExists(debugWaitMarker);
    // Descriptor 7, say, is copied onto 1 and then closed. If it is already 1, closing it would
    // leave the program without standard output. The parent's own descriptor stays open.
    if (stdoutFd >= 0) {
      dup2(stdoutFd, 1);
      if (stdoutFd != 1) close(stdoutFd);
    }
    if (stderrFd >= 0) {
      dup2(stderrFd, 2);
      if (stderrFd != 2) close(stderrFd);
    }
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and the flush of stdio buffers
    // copied from the parent, whose contents could otherwise be written twice.
    _exit(1);
  }
  // Also here: whichever of the two runs first, the group exists before the parent
  // may signal it.
  if (pid > 0 && ownGroup) setpgid(pid, pid);
  return pid;
}

}  // namespace kestrel
