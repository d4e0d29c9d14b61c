// The main side of the sound-recorder link as the tests play it: a real KSSoundRec
// child on two real framed pipes, a private PulseAudio daemon, private ALSA
// configurations, and readers for the files the child writes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Rec/KSSoundrec/KSSoundRecProtocol.h"
#include "base/KSNonBlockingPipe.h"
#include "support/SoundTestSupport.h"

namespace krel_test {

inline std::string SoundRecProgram() { return KrelDir() + "/auxbin/KSSoundRec"; }

// One notification of the child.
struct SoundRecMsg {
  uint32_t type = 0xffffffffu;
  uint64_t x = 0;               // mean square (256)
  uint32_t a = 0, b = 0, c = 0; // 256: rms, overdrive, full scale; others: a = reason/value, b = flag
  struct timeval t = {0, 0};    // 258
};

inline KSSoundRec_Config_struct DefaultConfig() {
  KSSoundRec_Config_struct c;
  memset(&c, 0, sizeof c);
  c.fSoundApi = eKSSoundRec_SoundApi_Alsa;
  c.fSamplingRate = 22050;
  c.fChannels = 1;
  c.fBitsPerSample = 16;
  c.fOutputBitrate = 20000;
  c.fRecLevelUpdateRate = 10000;
  c.fCompressionMethod = eKSSoundRec_CompressionMethod_None;
  c.fFadeOutTimeBeforePause = KvTimeDiffMsecs(50);
  c.fFadeInTimeAfterResume = KvTimeDiffMsecs(50);
  c.fTimeBetweenSplits_ControlFile = KvTimeDiffSecs(120);
  c.fTimeBetweenSplits_DataFile = KvTimeDiffSecs(60);
  return c;
}

inline struct timeval Now() {
  struct timeval t;
  gettimeofday(&t, nullptr);
  return t;
}

// A KSSoundRec child driven through its "--pipe R W" descriptors.
class SoundRecChild {
 public:
  explicit SoundRecChild(const std::vector<std::string>& env = {}, const std::string& stderrPath = "") {
    KvError err = nullptr;
    fToRec = KSNonBlockingPipe_OpenPipe(&err);
    fFromRec = KSNonBlockingPipe_OpenPipe(&err);
    int recRead = KSNonBlockingPipe_GetReadFiledescriptor(fToRec);
    int recWrite = KSNonBlockingPipe_GetWriteFiledescriptor(fFromRec);
    fStderrPath = stderrPath.empty() ? fDir / "stderr.txt" : stderrPath;
    const std::string prog = SoundRecProgram();
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The child's ends survive exec, blocking as an inherited pipe would be.
      int r = dup(recRead), w = dup(recWrite);
      int errFd = open(fStderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(errFd, 2);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::string rs = std::to_string(r), ws = std::to_string(w);
      execl(prog.c_str(), prog.c_str(), "--pipe", rs.c_str(), ws.c_str(), (char*)nullptr);
      _exit(126);
    }
    KSNonBlockingPipe_IAmTheWriter(fToRec, &err);
    KSNonBlockingPipe_IAmTheReader(fFromRec, &err);
    KvError_Release(&err);
  }
  ~SoundRecChild() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      int status;
      waitpid(fPid, &status, 0);
    }
    KvError err = nullptr;
    KSNonBlockingPipe_Close(fToRec, &err);
    KSNonBlockingPipe_Close(fFromRec, &err);
    KvError_Release(&err);
  }
  SoundRecChild(const SoundRecChild&) = delete;
  SoundRecChild& operator=(const SoundRecChild&) = delete;

  // origin: the recorder clock's start the main side hands over (wall and monotonic
  // microseconds); none when null, as from an older main side.
  void SendInit(const KSSoundRec_Config_struct& config, const std::string& dir, const std::string& device,
                const std::string& program = "oggenc", const int64_t* origin = nullptr) {
    KvError err = nullptr;
    uint32_t type = KSSoundRecMsg_InitRec;
    uint8_t recording[KSSoundRec_RecordingWireSize];
    memset(recording, 0xa5, sizeof recording);  // garbage pointers of the sender
    KSSoundRec_Config_struct c = config;
    c.fDirName = reinterpret_cast<char*>(0x1234);
    c.fDeviceName = reinterpret_cast<char*>(0x5678);
    c.fCompressionProgram = reinterpret_cast<char*>(0x9abc);
    KSNonBlockingPipe_StartFrame(fToRec, &err);
    KSNonBlockingPipe_Enqueue(fToRec, &type, sizeof type, &err);
    KSNonBlockingPipe_Enqueue(fToRec, recording, sizeof recording, &err);
    KSNonBlockingPipe_Enqueue(fToRec, &c, KSSoundRec_ConfigWireSize, &err);
    KSNonBlockingPipe_EnqueueString(fToRec, dir.data(), dir.size(), &err);
    KSNonBlockingPipe_EnqueueString(fToRec, device.data(), device.size(), &err);
    KSNonBlockingPipe_EnqueueString(fToRec, program.data(), program.size(), &err);
    if (origin) KSNonBlockingPipe_Enqueue(fToRec, origin, 2 * sizeof *origin, &err);
    KSNonBlockingPipe_EndFrame(fToRec, &err);
    KSNonBlockingPipe_FlushAll(fToRec, &err);
    KvError_Release(&err);
  }
  void SendType(uint32_t type) { SendFrame(type, nullptr, nullptr); }
  void SendFinish() { SendType(KSSoundRecMsg_RequestToFinish); }
  void SendPause(struct timeval t) { SendFrame(KSSoundRecMsg_RequestToPause, &t, nullptr); }
  void SendResume(struct timeval t) { SendFrame(KSSoundRecMsg_RequestToResumeAfterPause, &t, nullptr); }
  void SendSwitchDir(struct timeval t, const std::string& dir) { SendFrame(KSSoundRecMsg_RequestToSwitchDir, &t, &dir); }
  // End of file on the request pipe, as when the recorder dies.
  void CloseRequests() {
    KvError err = nullptr;
    KSNonBlockingPipe_Close(fToRec, &err);
    fToRec = nullptr;
    KvError_Release(&err);
  }

  // The next notification within the time-out; false when none came (or the pipe ended).
  bool Next(SoundRecMsg* m, double timeoutSecs = 20) {
    KvError err = nullptr;
    const auto deadline = Deadline(timeoutSecs);
    for (;;) {
      int st = KSNonBlockingPipe_TryGetFrame(fFromRec, &err);
      if (st == KSNonBlockingPipe_HaveFrame) break;
      if (st != KSNonBlockingPipe_NoFrameYet || std::chrono::steady_clock::now() > deadline) {
        KvError_Release(&err);
        return false;
      }
      pollfd p = {KSNonBlockingPipe_GetReadFiledescriptor(fFromRec), POLLIN, 0};
      poll(&p, 1, 50);
    }
    *m = SoundRecMsg();
    KSNonBlockingPipe_Read(fFromRec, &m->type, 4, &err);
    if (m->type == KSSoundRecMsg_RecLevelEvent) {
      KSNonBlockingPipe_Read(fFromRec, &m->x, 8, &err);
      KSNonBlockingPipe_Read(fFromRec, &m->a, 4, &err);
      KSNonBlockingPipe_Read(fFromRec, &m->b, 4, &err);
      KSNonBlockingPipe_Read(fFromRec, &m->c, 4, &err);
    } else if (m->type == KSSoundRecMsg_Started) {
      int64_t s[2] = {0, 0};
      KSNonBlockingPipe_Read(fFromRec, s, 16, &err);
      m->t.tv_sec = s[0];
      m->t.tv_usec = s[1];
    } else if (m->type == KSSoundRecMsg_NotSwitchedDir) {
      KSNonBlockingPipe_Read(fFromRec, &m->a, 4, &err);
      KSNonBlockingPipe_Read(fFromRec, &m->b, 4, &err);
    } else if (m->type != KSSoundRecMsg_EndOfConnection && m->type != KSSoundRecMsg_SwitchedDir) {
      KSNonBlockingPipe_Read(fFromRec, &m->a, 4, &err);
    }
    KSNonBlockingPipe_FinishFrame(fFromRec, &err);
    KvError_Release(&err);
    fAll.push_back(*m);
    return true;
  }
  // Reads until a message of the type came; false when it did not come within the
  // time-out, however many others came meanwhile (a recorder sends level reports ten
  // times a second). Everything read stays in All().
  bool WaitFor(uint32_t type, SoundRecMsg* out = nullptr, double timeoutSecs = 20) {
    const auto deadline = Deadline(timeoutSecs);
    SoundRecMsg m;
    while (Next(&m, SecsUntil(deadline)))
      if (m.type == type) {
        if (out) *out = m;
        return true;
      }
    return false;
  }
  // Reads everything up to message 0, within the time-out; the types in order.
  std::vector<uint32_t> DrainToEnd(double timeoutSecs = 30) {
    const auto deadline = Deadline(timeoutSecs);
    SoundRecMsg m;
    while (Next(&m, SecsUntil(deadline)) && m.type != KSSoundRecMsg_EndOfConnection) {
    }
    return Types();
  }
  std::vector<uint32_t> Types() const {
    std::vector<uint32_t> t;
    for (const auto& m : fAll) t.push_back(m.type);
    return t;
  }
  int Count(uint32_t type) const {
    int n = 0;
    for (const auto& m : fAll) n += m.type == type;
    return n;
  }
  const std::vector<SoundRecMsg>& All() const { return fAll; }
  // Exit status (as from waitpid) within the time-out, -1 when it still runs.
  int WaitExit(double timeoutSecs = 30) {
    const auto deadline = Deadline(timeoutSecs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      pid_t r = waitpid(fPid, &status, WNOHANG);
      if (r == fPid) {
        fPid = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string Stderr() const { return ReadFile(fStderrPath); }

 private:
  void SendFrame(uint32_t type, const struct timeval* t, const std::string* s) {
    KvError err = nullptr;
    KSNonBlockingPipe_StartFrame(fToRec, &err);
    KSNonBlockingPipe_Enqueue(fToRec, &type, sizeof type, &err);
    if (t) {
      int64_t stamp[2] = {t->tv_sec, t->tv_usec};
      KSNonBlockingPipe_Enqueue(fToRec, stamp, sizeof stamp, &err);
    }
    if (s) KSNonBlockingPipe_EnqueueString(fToRec, s->data(), s->size(), &err);
    KSNonBlockingPipe_EndFrame(fToRec, &err);
    KSNonBlockingPipe_FlushAll(fToRec, &err);
    KvError_Release(&err);
  }

  static std::chrono::steady_clock::time_point Deadline(double secs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(secs * 1000));
  }
  // What is left until the deadline, 0 once it has passed: Next then takes only what
  // has already come.
  static double SecsUntil(std::chrono::steady_clock::time_point deadline) {
    return std::max(0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
  }

  TempDir fDir;
  std::string fStderrPath;
  KSNonBlockingPipe fToRec = nullptr;
  KSNonBlockingPipe fFromRec = nullptr;
  pid_t fPid = -1;
  std::vector<SoundRecMsg> fAll;
};

// A background player of a sine tone into the daemon's null sink; stopped by its pid.
class TonePlayer {
 public:
  TonePlayer(const PulseDaemon& pulse, const TempDir& dir, int hz, double seconds, int rate = 44100, int channels = 2) {
    std::string wav = dir / ("tone" + std::to_string(hz) + ".wav");
    std::string secs = std::to_string(seconds);
    if (Run({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", wav, "synth", secs,
             "sine", std::to_string(hz), "vol", "0.5"}) != 0)
      throw std::runtime_error("sox failed");
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (const auto& e : pulse.Env()) putenv(strdup(e.c_str()));
      execlp("paplay", "paplay", "-d", "knull", wav.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  ~TonePlayer() {
    kill(fPid, SIGKILL);
    int status;
    waitpid(fPid, &status, 0);
  }

 private:
  pid_t fPid = -1;
};

// Files of a recording directory whose names match the pattern.
inline std::vector<std::string> FilesMatching(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::regex_match(name, re)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The dump tool's text of a control file.
inline std::string DumpControlFile(const std::string& path) {
  std::string out, err;
  Run({KrelDir() + "/bin/krel-l3toascii", path}, &out, &err);
  return out;
}

inline std::string FileIdName(const char* prefix, struct timeval t) {
  char b[64];
  snprintf(b, sizeof b, "%s.%010lu.%06lu.scrib", prefix, (unsigned long)t.tv_sec, (unsigned long)t.tv_usec);
  return b;
}

// Sound_Sync lines of a dump: sample number and time stamp in seconds.
struct SyncLine {
  uint64_t sample;
  double time;
};
inline std::vector<SyncLine> SyncLines(const std::string& dump) {
  std::vector<SyncLine> out;
  std::regex re(R"(Sound_Sync: sampleNum=(\d+), timestamp=\((\d+)\.(\d+)\))");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back({std::stoull((*it)[1]), std::stod((*it)[2].str() + "." + (*it)[3].str())});
  return out;
}

}  // namespace krel_test

namespace krel_test {

// The whole answer of a child that could not start: NotStarted(reason), message 0 and
// exit status 0. Returns a description of what differs (empty when all is as said).
inline std::string NotStartedOnly(SoundRecChild& child, uint32_t reason) {
  std::vector<uint32_t> types = child.DrainToEnd();
  std::string problems;
  if (types != std::vector<uint32_t>{KSSoundRecMsg_NotStarted, KSSoundRecMsg_EndOfConnection})
    problems += "messages other than NotStarted and 0; ";
  else if (child.All()[0].a != reason)
    problems += "reason " + std::to_string(child.All()[0].a) + "; ";
  int status = child.WaitExit();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problems += "exit status " + std::to_string(status) + "; ";
  return problems;
}

inline std::string Int16Samples(const std::vector<int16_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2);
}

}  // namespace krel_test
