// Run by hand: soundplayback_bench [seconds (default 60)], with KREL_DIR naming the
// installation (the build's krel tree). Builds a recording of that many seconds of
// Ogg Vorbis sound (44.1 kHz, stereo), starts a private PulseAudio daemon with the
// null sink "knull", and measures the CPU time (user + system) of
//   - the KSSoundPlay child playing the recording on knull (PulseAudio back-end), and
//   - `paplay -d knull` playing the same Ogg file,
// then prints both and their ratio (goal: KSSoundPlay at most twice paplay).
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "base/KvChildManager.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3Write.h"
#include "support/SoundTestSupport.h"

using namespace kestrel;

namespace {

const int64_t kT0 = 1700000000;
const int kRate = 44100, kChannels = 2;

// User and system time added up, with the microsecond parts scaled to seconds.
double CpuSeconds(const struct rusage& r) {
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
}

// There is one data file and one control file, both starting at kT0, so the prefix alone tells
// their names apart.
std::string Name(const char* prefix) {
  char name[64];
  snprintf(name, sizeof name, "%s.%010lld.000000.scrib", prefix, static_cast<long long>(kT0));
  return name;
}

// Leaves the path of the Ogg data file in *ogg, so that main can hand paplay the very file that
// the control file refers to. Returns false when the encoding pipeline fails or a write call
// reports an error.
bool MakeRecording(const std::string& dir, int seconds, std::string* ogg) {
  *ogg = dir + "/" + Name("sdd");
  std::string command = "sox -n -r 44100 -c 2 -b 16 -t raw - synth " + std::to_string(seconds) +
                        " sine 440 sine 660 | oggenc -Q --raw --raw-bits=16 --raw-chan=2 --raw-rate=44100 -o " +
                        *ogg + " -";
  if (system(command.c_str()) != 0) return false;
  KvError err = nullptr;
  std::string path = dir + "/" + Name("sdc");
  KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
  KvL3OutFile* out = KvL3OpenOutput(stream, 0, path.c_str(), &err);
  KvL3WriteMagicCookie(out, KvL3_MagicCookieSoundControlFile, &err);
  KvL3WriteFormatVersion(out, KvL3_FormatVersion, &err);
  KvL3WriteByteOrder(out, &err);
  KvL3WriteSound_Header(out, Name("sdd").c_str(), kT0, 0, kT0, 0, kT0, 0, 0, 0, &err);
  KvL3WriteSound_RawDataConfig(out, kRate, kChannels, 16, 16, KvL3SoundDataSigned, KvL3SoundDataEndian_Little,
                               KvL3SoundDataScale_Linear, &err);
  KvL3WriteSound_CompressionMethod(out, "oggvorbis", &err);
  KvL3WriteEndOfHeader(out, &err);
  KvL3WriteSound_StartOfDataRelatedControlInfo(out, &err);
  // Includes the end point: 60 seconds give 61 sync points, the last at sample 2646000, the same
  // number that is written below as the one after the last sample.
  for (int s = 0; s <= seconds; ++s) KvL3WriteSound_Sync(out, static_cast<uint64_t>(s) * kRate, kT0 + s, 0, &err);
  KvL3WriteSound_AfterLastSampleNum(out, static_cast<uint64_t>(seconds) * kRate, &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, 0, &err);
  // Has to be read before the release on the next line.
  bool ok = err == nullptr;
  KvError_Release(&err);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 60;
  // atoi yields 0 for text that is no number, so this falls back to the default as well.
  if (seconds <= 0) seconds = 60;
  krel_test::TempDir dir;
  std::string ogg;
  if (!MakeRecording(dir.path(), seconds, &ogg)) {
    fprintf(stderr, "soundplayback_bench: could not make the recording (sox, oggenc)\n");
    return 1;
  }
  krel_test::PulseDaemon pulse;
  // putenv keeps the pointer itself, so each string is copied and never freed. This comes before
  // any player is started, so that children can inherit the daemon's settings.
  for (const std::string& e : pulse.Env()) putenv(strdup(e.c_str()));

  KvError err = nullptr;
  KSUtils_Init(&err);
  KvChildManager_Init(&err);
  KSSoundPlay_Init(&err);
  KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_PulseAsync, &err);
  KSSoundPlay_SetSoundDeviceName("knull", &err);
  kestrel::Time actual;
  if (KSSoundPlay_Load(dir.path().c_str(), kestrel::Time(kT0, 0), kestrel::Time(), 1.0, nullptr, &actual, &err) != 0) {
    fprintf(stderr, "soundplayback_bench: the recording does not load\n");
    return 1;
  }
  struct rusage before, after;
  // RUSAGE_CHILDREN already holds the time of sox and oggenc from MakeRecording, so only the
  // difference from this point belongs to the player.
  getrusage(RUSAGE_CHILDREN, &before);
  if (KSSoundPlay_Start(&err) != 0) {
    fprintf(stderr, "soundplayback_bench: the player does not start\n");
    return 1;
  }
  // Polls about ten times a second until the state is no longer Playing. The time and sample asked
  // for are not used, and the CPU time of this loop itself is not part of RUSAGE_CHILDREN.
  while (KSSoundPlay_GetState() == eKSSoundPlay_State_Playing) {
    KvChildManager_Poll();
    kestrel::Time t;
    unsigned long long sample = 0;
    KSSoundPlay_GetRecordingTime(&t, &sample, &err);
    usleep(100000);
  }
  // The player is reaped once its exit callback has run; wait for that.
  for (int i = 0; i < 500; ++i) {
    KvChildManager_Poll();
    // The kernel adds a child's time to this total only once the child has been waited for, so a
    // rise shows that the player was reaped. The wait ends after 500 rounds of 10 ms, about 5 s;
    // without a rise the player's figure is 0.
    getrusage(RUSAGE_CHILDREN, &after);
    if (CpuSeconds(after) > CpuSeconds(before)) break;
    usleep(10000);
  }
  double player = CpuSeconds(after) - CpuSeconds(before);

  // The argument array wants writable char pointers, hence the casts; ogg must stay unchanged
  // until the spawn, as data() points into it.
  char* paplayArgv[] = {(char*)"paplay", (char*)"-d", (char*)"knull", ogg.data(), nullptr};
  // Marked as reaped by the caller because the wait4 below has to collect this child itself to get
  // its usage.
  KvChildManager_Program reference_player = {paplayArgv[0], paplayArgv, {KvChildManager_Inherit, KvChildManager_Inherit,
                                             KvChildManager_Inherit}, 1, KvChildManager_ReapedByCaller, 0};
  const pid_t pid = KvChildManager_Spawn(&reference_player, nullptr, nullptr);
  int status = 0;
  struct rusage paplay = {};
  // wait4 reports the usage of this one child, so no earlier total is subtracted. If the spawn
  // fails, paplay stays all zero and the ratio is printed as 0.00.
  if (pid > 0) wait4(pid, &status, 0, &paplay);
  double reference = CpuSeconds(paplay);
  printf("%d s of Ogg Vorbis, 44.1 kHz stereo, on the null sink\n", seconds);
  printf("KSSoundPlay: %.3f s CPU\npaplay:      %.3f s CPU\nratio:       %.2f (goal <= 2)\n", player, reference,
         reference > 0 ? player / reference : 0.0);
  KvError_Release(&err);
  return 0;
}
