// Run by hand: soundplay_bench [directory]. Builds (once, kept in the directory) a
// 2-hour recording with Ogg Vorbis data files split every 60 s, 10 sync points a second
// and control files split every 10 minutes, then times
//   - KSSoundPlay_Load at the recording's middle up to the first 0.1 s block read, and
//   - `sox <data file> -t raw - trim T 0.1` on the data file that holds that block,
// and prints the medians and their ratio (goal: the load at most twice sox).
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "base/KvFile.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3Write.h"

using namespace kestrel;

namespace {

const int64_t kT0 = 1700000000;
const int kRate = 48000, kChannels = 2;
// Each split must divide the next larger span: 7200 s gives 12 control files and 120 data files,
// ten data files to a control file.
const int kHours = 2, kDataSplit = 60, kControlSplit = 600;

// Builds the file name from a prefix and whole seconds, padded to ten digits, with the fraction
// fixed at zero: "sdd" and 1700000060 give sdd.1700000060.000000.scrib. The names passed to link
// and those written into the control files both come from here, so they agree.
std::string Name(const char* prefix, int64_t sec) {
  char name[64];
  snprintf(name, sizeof name, "%s.%010lld.000000.scrib", prefix, static_cast<long long>(sec));
  return name;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Zero means that the shell ran the command and it ended with status 0; every caller takes
// anything else as failure.
int Run(const std::string& command) { return system(command.c_str()); }

// One 60 s Ogg file, linked under every data file's name: the content does not matter
// for the timing, and encoding two hours would take minutes.
bool MakeRecording(const std::string& dir) {
  std::string marker = dir + "/complete";
  // A finished recording is reused without looking at how it was made, so after a change to the
  // constants above the directory has to be deleted for the change to show.
  if (access(marker.c_str(), F_OK) == 0) return true;
  mkdir(dir.c_str(), 0755);
  std::string ogg = dir + "/one.ogg";
  if (Run("sox -n -r 48000 -c 2 -b 16 -t raw - synth 60 sine 440 sine 660 | oggenc -Q --raw "
          "--raw-bits=16 --raw-chan=2 --raw-rate=48000 -o " + ogg + " -") != 0) {
    return false;
  }
  const int total = kHours * 3600;
  for (int t = 0; t < total; t += kDataSplit) {
    std::string name = dir + "/" + Name("sdd", kT0 + t);
    // link fails when the name exists already, and a build that broke off before the marker was
    // written leaves such names behind.
    unlink(name.c_str());
    if (link(ogg.c_str(), name.c_str()) != 0) return false;
  }
  KvError err = nullptr;
  for (int from = 0; from < total; from += kControlSplit) {
    std::string path = dir + "/" + Name("sdc", kT0 + from);
    KvUtils_WriteStream* stream = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err);
    KvL3OutFile* out = KvL3OpenOutput(stream, 0, path.c_str(), &err);
    KvL3WriteMagicCookie(out, KvL3_MagicCookieSoundControlFile, &err);
    KvL3WriteFormatVersion(out, KvL3_FormatVersion, &err);
    KvL3WriteByteOrder(out, &err);
    // Rounds down to the start of the data file that holds this second. With the present splits it
    // equals from, as 600 is a multiple of 60.
    int dataStart = from / kDataSplit * kDataSplit;
    KvL3WriteSound_Header(out, Name("sdd", kT0 + dataStart).c_str(), kT0 + dataStart, 0, kT0 + from, 0,
                          kT0 + from, 0, static_cast<uint64_t>(from) * kRate,
                          static_cast<uint64_t>(dataStart) * kRate, &err);
    KvL3WriteSound_RawDataConfig(out, kRate, kChannels, 16, 16, KvL3SoundDataSigned,
                                 KvL3SoundDataEndian_Little, KvL3SoundDataScale_Linear, &err);
    KvL3WriteSound_CompressionMethod(out, "oggvorbis", &err);
    KvL3WriteEndOfHeader(out, &err);
    KvL3WriteSound_StartOfDataRelatedControlInfo(out, &err);
    int to = std::min(from + kControlSplit, total);
    // The upper bound is included, so a control file holds 6001 sync points and the one on a
    // boundary is written twice, as the last of one file and the first of the next.
    for (int tenth = from * 10; tenth <= to * 10; ++tenth) {
      // Widened before multiplying: at the end of the recording 72000 * 48000 is 3456000000, more
      // than a 32-bit int holds. Tenth 6003 becomes sample 28814400 at 600 s and 300000 us.
      uint64_t sample = static_cast<uint64_t>(tenth) * kRate / 10;
      KvL3WriteSound_Sync(out, sample, kT0 + tenth / 10, (tenth % 10) * 100000, &err);
      // True every 600 tenths except at both ends of the control file: the header has already
      // named the first data file, and the next control file's header names the one that starts at
      // the end. That leaves nine switches per control file.
      if (tenth % (kDataSplit * 10) == 0 && tenth != from * 10 && tenth < to * 10) {
        int64_t t = kT0 + tenth / 10;
        KvL3WriteSound_SwitchDataFile_AtDecompressedSide(out, sample, Name("sdd", t).c_str(), t, 0, sample, t,
                                                         0, &err);
      }
    }
    // Every control file but the last names the time at which the next one starts; the last gives
    // the total sample count instead, 7200 * 48000 = 345600000.
    if (to < total) {
      struct timeval next = {static_cast<time_t>(kT0 + to), 0};
      KvL3WriteWillSwitchToFile(out, &next, &err);
    } else {
      KvL3WriteSound_AfterLastSampleNum(out, static_cast<uint64_t>(total) * kRate, &err);
    }
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, 0, &err);
  }
  // The same err goes through all the write calls and is looked at only here, before the marker is
  // made, so a build that reported an error is done again on the next run.
  if (err) return false;
  FILE* f = fopen(marker.c_str(), "w");
  if (f) fclose(f);
  return true;
}

// Takes a copy, so the caller's order is kept. The vector must not be empty; for an even count
// this is the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/krel_soundplay_bench";
  KvError err = nullptr;
  KSUtils_Init(&err);
  KSSoundPlay_Init(&err);
  KvError_Release(&err);
  auto t0 = std::chrono::steady_clock::now();
  if (!MakeRecording(dir)) {
    fprintf(stderr, "could not make the recording in %s\n", dir.c_str());
    return 1;
  }
  printf("recording ready in %.1f s: %s\n", Seconds(t0), dir.c_str());

  const double middle = kHours * 3600 / 2.0 + 30.5;  // 30.5 s into a data file
  // The cast drops the half second before the integer division: 3630.5 becomes 3630, then 60 * 60
  // = 3600, which leaves within at 30.5.
  const int64_t dataStart = static_cast<int64_t>(middle) / kDataSplit * kDataSplit;
  const double within = middle - dataStart;
  // 4800 frames of two channels with two bytes each, 19200 bytes.
  const size_t block = kRate / 10 * kChannels * 2;  // 0.1 s
  std::vector<char> buffer(block);
  std::vector<double> loads, soxes;
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  // An odd number of rounds makes the median a measured value, and a slow first round with cold
  // file caches hardly moves it.
  for (int i = 0; i < 7; ++i) {
    t0 = std::chrono::steady_clock::now();
    kestrel::Time actual;
    // The cast keeps 3630 and the 500000 supplies the half second, so this literal has to change
    // together with the .5 in middle.
    int result = KSSoundPlay_Load(dir.c_str(), kestrel::Time(kT0 + static_cast<int64_t>(middle), 500000), kestrel::Time(), 1.0,
                                  nullptr, &actual, &err);
    size_t got = 0;
    // A read may deliver less than was asked for, so it is repeated until the block is full. An
    // end or error leaves got short, which the check below turns into a failed run.
    while (result == 0 && got < block) {
      int n = s->CurrentSource()->Read(buffer.data() + got, block - got, &err);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // The clock is read before the check and before the source is closed, so neither counts
    // towards the load.
    loads.push_back(Seconds(t0));
    if (result != 0 || got != block) {
      fprintf(stderr, "load result %d, %zu bytes\n", result, got);
      return 1;
    }
    // Closes the source and clears its open flag by hand, so that the next round loads afresh.
    s->CurrentSource()->Close(&err);
    s->fCurrentRawDataSourceOpen = 0;

    char trim[64];
    // One decimal is enough for 30.5; a finer offset would be rounded here and sox would cut at
    // another place than the load.
    snprintf(trim, sizeof trim, "%.1f", within);
    std::string command = "sox -t ogg " + dir + "/" + Name("sdd", kT0 + dataStart) +
                          " -t raw - trim " + trim + " 0.1 > /dev/null";
    // The time for sox includes starting the shell and the process, while the load above runs
    // inside this process.
    t0 = std::chrono::steady_clock::now();
    if (Run(command) != 0) return 1;
    soxes.push_back(Seconds(t0));
  }
  KvError_Release(&err);
  double load = Median(loads), sox = Median(soxes);
  printf("sync points in the table: %llu\n", static_cast<unsigned long long>(s->fSampleTimeConversion.fCount));
  printf("load at %.1f s to the first 0.1 s block: %.2f ms (median of %zu)\n", middle, load * 1e3, loads.size());
  printf("sox trim %.1f 0.1 on that data file:     %.2f ms\n", within, sox * 1e3);
  printf("ratio: %.2f (goal <= 2)\n", load / sox);
  return 0;
}
