// Records a tone from a private PulseAudio daemon for the given time twice: with
// KSSoundRec (44.1 kHz stereo, Ogg Vorbis at 64 kbit/s, its encoder and writer
// children included) and with `parec | oggenc --raw --bitrate=64 -`, and prints the CPU
// time of each and their ratio (the goal is at most 1.2).
//
//   soundrec_bench [seconds (default 60)]
//
// KSSoundRec is taken from $KREL_DIR/auxbin when KREL_DIR is set, else from the build
// tree this bench was built in.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "Rec/KSSoundrec/SoundRecTestSupport.h"

namespace {

double ChildrenCpuSecs() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krel_test;
  int seconds = argc > 1 ? atoi(argv[1]) : 60;
  if (seconds < 1) seconds = 60;
  setenv("KREL_DIR", getenv("KREL_DIR") ? getenv("KREL_DIR") : KREL_TREE_DIR, 1);
  PulseDaemon pulse;
  TempDir scratch, dir;
  TonePlayer tone(pulse, scratch, 440, 2.0 * seconds + 10);

  double cpu0 = ChildrenCpuSecs();
  {
    SoundRecChild child(pulse.Env());
    KSSoundRec_Config_struct c = DefaultConfig();
    c.fSoundApi = eKSSoundRec_SoundApi_Pulse;
    c.fSamplingRate = 44100;
    c.fChannels = 2;
    c.fCompressionMethod = eKSSoundRec_CompressionMethod_OggVorbis;
    c.fOutputBitrate = 64000;
    child.SendInit(c, dir.path(), "default", "oggenc");
    if (!child.WaitFor(KSSoundRecMsg_Started)) {
      fprintf(stderr, "KSSoundRec did not start:\n%s", child.Stderr().c_str());
      return 1;
    }
    for (int i = 0; i < seconds * 10; ++i) child.WaitFor(KSSoundRecMsg_RecLevelEvent);
    child.SendFinish();
    child.DrainToEnd();
    child.WaitExit();
  }
  double recorder = ChildrenCpuSecs() - cpu0;

  double cpu1 = ChildrenCpuSecs();
  std::string script = "timeout -s INT " + std::to_string(seconds) +
                       " parec --raw --format=s16le --rate=44100 --channels=2 | oggenc --quiet --raw --bitrate=64 -o " +
                       (scratch / "plain.ogg") + " -";
  std::vector<std::string> env = pulse.Env();
  Run({"sh", "-c", script}, nullptr, nullptr, env);
  double plain = ChildrenCpuSecs() - cpu1;

  printf("seconds recorded:          %d\n", seconds);
  printf("KSSoundRec (with children): %.2f s CPU\n", recorder);
  printf("parec | oggenc:             %.2f s CPU\n", plain);
  printf("ratio:                      %.2f (goal <= 1.2)\n", plain > 0 ? recorder / plain : 0.0);
  return 0;
}
