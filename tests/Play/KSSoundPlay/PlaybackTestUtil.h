// Helpers of the playback tests: a receiver that counts the end notifications, a
// one-file raw recording, the wait for a started playback to end, and the process
// environment the player child inherits (HOME for ALSA's configuration, KREL_DIR for
// a test installation), set for one test and restored after it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay.h"
#include "Play/KSSoundPlay/SoundPlayTestUtil.h"
#include "support/SoundTestSupport.h"

namespace soundplay_test {

// Real-time checks to tens of milliseconds hold only where the code runs at full
// speed: sanitizer builds slow the player and its parent by more than that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kTimingMeasurable = false;
#else
inline constexpr bool kTimingMeasurable = true;
#endif

// Tens of milliseconds also need a machine that is not overloaded: with more runnable
// processes than processors the player and the sound server miss their turns.
inline bool MachineIsQuiet() {
  double load = 0;
  // Half the processors: the one-minute average lags behind a test run that just grew.
  return getloadavg(&load, 1) == 1 && load < static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)) / 2;
}

class CountingReceiver : public kestrel::KSSoundPlay_NotificationReceiver {
 public:
  void Indicate_PlaybackFinished(kestrel::KSSoundPlay_FinishedReason reason, KvError*) override {
    ++fCalls;
    fLastReason = reason;
  }
  int fCalls = 0;
  int fLastReason = 0;
};

using krel_test::ScopedEnv;

// A private PulseAudio daemon whose client environment this process (and so every
// player child) has while the object lives.
class PulseDaemonEnv {
 public:
  PulseDaemonEnv() {
    for (const std::string& e : fDaemon.Env()) {
      size_t eq = e.find('=');
      fEnv.emplace_back(new ScopedEnv(e.substr(0, eq).c_str(), e.substr(eq + 1)));
    }
  }

 private:
  krel_test::PulseDaemon fDaemon;
  std::vector<std::unique_ptr<ScopedEnv>> fEnv;
};

// A recording of one raw data file beginning at `start` (sample 0), a sync point every
// second. `data` holds whole sample frames of the format.
inline void WriteRawRecording(const std::string& dir, const Format& f, const std::string& data, const Time& start) {
  const uint64_t frames = data.size() / f.FrameBytes();
  krel_test::WriteFile(dir + "/" + Name("sdd", start), data);
  ControlFile c(dir + "/" + Name("sdc", start));
  c.Header(Name("sdd", start), start, start, 0, 0, f);
  for (uint64_t s = 0;; s += static_cast<uint64_t>(f.rate)) {
    c.Sync(std::min(s, frames), kestrel::KSSoundPlay_AddSeconds(start, static_cast<double>(std::min(s, frames)) / f.rate));
    if (s >= frames) break;
  }
  c.AfterLast(frames);
}

// Drives the child manager and the report pipe until the playback is no longer
// Playing; false when it still plays after the time-out.
inline bool WaitForPlaybackEnd(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  KvError err = nullptr;
  while (std::chrono::steady_clock::now() < deadline) {
    KvChildManager_Poll();
    Time t;
    unsigned long long sample = 0;
    kestrel::KSSoundPlay_GetRecordingTime(&t, &sample, &err);
    if (kestrel::KSSoundPlay_GetState() != kestrel::eKSSoundPlay_State_Playing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  KvError_Release(&err);
  return kestrel::KSSoundPlay_GetState() != kestrel::eKSSoundPlay_State_Playing;
}

// Records the exit code of the player child just started (-1 until it has ended and
// been reaped; 128 + n when signal n ended it).
inline void WatchPlayerExit(int* code) {
  *code = -1;
  kestrel::KSSoundPlay_InternalState* s = kestrel::KSSoundPlay_GetInternalState();
  if (!s->fPlaybackChildHandle) return;
  KvError err = nullptr;
  KvChildManager_AddCallback(
      s->fPlaybackChildHandle,
      [](KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle, int, void* data, KvError*) {
        int signal = KvChildManager_GetTerminationSignal(child);
        *static_cast<int*>(data) = signal > 0 ? 128 + signal : KvChildManager_GetExitCode(child);
      },
      nullptr, code, &err);
  KvError_Release(&err);
}

// Player children of this process that still run (zombies excluded).
inline std::vector<pid_t> RunningPlayers() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    if (pid <= 0) continue;
    std::string stat = krel_test::ReadFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(KSSoundPlay)") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state != 'Z')
      out.push_back(pid);
  }
  if (d) closedir(d);
  return out;
}

// The running players once there are `n` of them and `replaced` is not among them
// (a fresh fork shows our own name until it has executed the player; a stopped one
// can take a while to go), or what there is after 5 s.
inline std::vector<pid_t> WaitForPlayers(size_t n, pid_t replaced = 0) {
  std::vector<pid_t> players = RunningPlayers();
  auto done = [&] {
    return players.size() == n && std::find(players.begin(), players.end(), replaced) == players.end();
  };
  for (int i = 0; i < 500 && !done(); ++i) {
    KvChildManager_Poll();
    usleep(10000);
    players = RunningPlayers();
  }
  return players;
}

// Captures what this process and its children write to standard error.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : fPath(path) {
    fflush(stderr);
    fSaved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    return krel_test::ReadFile(fPath);
  }

 private:
  void Restore() {
    if (fSaved < 0) return;
    fflush(stderr);
    dup2(fSaved, 2);
    close(fSaved);
    fSaved = -1;
  }
  std::string fPath;
  int fSaved = -1;
};

// Logging switched on, into a directory of its own, for this process and for the
// player children started meanwhile; what the "KSSoundPlay" section holds of them all.
class LogCapture {
 public:
  LogCapture() : fOn("KREL_ENABLE_LOG", "1"), fRoot("KREL_LOGDIR", fLogs.path()) {
    KSLog_CloseAll();
    fWasEnabled = KSLog_Enabled;
    KSLog_Enabled = 1;
  }
  ~LogCapture() {
    KSLog_CloseAll();
    KSLog_Enabled = fWasEnabled;
  }
  // Every process's section file, one after the other.
  std::string Text() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fLogs.path(), ec))
      out += krel_test::ReadFile(e.path() / "KSLog-KSSoundPlay.txt");
    return out;
  }

 private:
  krel_test::TempDir fLogs;
  ScopedEnv fOn, fRoot;
  int32_t fWasEnabled = 0;
};

// The lines of a playback that tell how it goes, not that something failed: the
// player's and the back-ends' steps, which belong in the log and not on the user's
// terminal.
inline const std::vector<std::string>& ProgressLines() {
  static const std::vector<std::string> lines = {
      "trying to open ALSA-Sounddevice",
      "successfully opened ALSA-Sounddevice",
      "try again with the plug plugin",
      "trying to open pulseaudio sound device",
      "wait for context to be connected.",
      "info: contextState = ",
      "wait for stream to be connected",
      "KSSoundPlay_ApiWrapper_PulseAsync::",
      "KSSoundRec_Pulse_LatencyUpdateCallback",
      "PulseTiming in Callback",
      "WAV detected",
      "using sample rate",
      "RecordingTimeStatus: ",
  };
  return lines;
}

// The first progress line in text, or "" when it holds none.
inline std::string FirstProgressLine(const std::string& text) {
  for (const std::string& line : ProgressLines()) {
    size_t at = text.find(line);
    if (at != std::string::npos) return text.substr(at, text.find('\n', at) - at);
  }
  return "";
}

}  // namespace soundplay_test
