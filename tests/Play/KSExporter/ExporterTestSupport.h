// Helpers of the exporter tests: the real krel-exporter started as a child, recordings
// written with recfile's writers (pictures as in the engine tests, sound as in the sound
// playback tests), a free display number for the method scripts (which cannot use
// -displayfd), and an installation directory with test methods whose scripts log their
// arguments and drain the pipes.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Play/KSSoundPlay/SoundPlayTestUtil.h"
#include "Play/engine/EngineTestSupport.h"
#include "support/TestSupport.h"

namespace exporter_test {

using engine_test::At;
using engine_test::RecordingSpec;
using engine_test::TvAt;
using kestrel::Time;
using kestrel::TimeDiff;

inline std::string KrelDir() { return getenv("KREL_DIR"); }
inline std::string Exporter() { return KrelDir() + "/bin/krel-exporter"; }
inline std::string Methods() { return KrelDir() + "/lib/exporter/methods"; }

struct Outcome {
  int code = -1;
  std::string out, err;
  double seconds = 0;
};

inline Outcome RunExporter(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), Exporter());
  Outcome o;
  auto start = std::chrono::steady_clock::now();
  int status = krel_test::Run(args, &o.out, &o.err, env);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// krel-exporter started in the background with its standard output and error going to
// the descriptor `out`, bounded by timeout(1): SIGTERM after `limit` s (the exporter's
// own cleanup then ends its server), SIGKILL 10 s later.
inline pid_t StartExporterOnto(std::vector<std::string> args, int out, int limit) {
  args.insert(args.begin(), {"timeout", "-k", "10", std::to_string(limit), Exporter()});
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The same with the output going to the file `log`.
inline pid_t StartExporter(std::vector<std::string> args, const std::string& log, int limit = 120) {
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = StartExporterOnto(std::move(args), out, limit);
  if (out >= 0) close(out);
  return pid;
}

// The output of an exporter started by StartExporterHeld: a pipe of one page. The
// exporter writes a progress line per frame, so a test that stops reading holds the
// export at a frame, however slow or quick the machine, and the export goes on (or
// ends) only once the test reads again.
struct HeldOutput {
  int fd = -1;
  std::string text;
  ~HeldOutput() {
    if (fd >= 0) close(fd);
  }
  // Reads until done() holds, within ms; false when it did not.
  bool ReadUntil(const std::function<bool()>& done, int ms = krel_test::kExportWait) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(50)) return done();
    }
    return true;
  }
  // Reads until the exporter (and everything that shares its output) has ended.
  void ReadToEnd(int ms = krel_test::kExportWait) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline && ReadSome(50)) {
    }
  }

 private:
  // Waits up to ms for output and takes what is there; false at its end.
  bool ReadSome(int ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    text.append(buffer, size_t(n));
    return n > 0;
  }
};

// The same with the output going to *out.
inline pid_t StartExporterHeld(std::vector<std::string> args, HeldOutput* out, int limit = 120) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  const pid_t pid = StartExporterOnto(std::move(args), p[1], limit);
  close(p[1]);
  out->fd = p[0];
  return pid;
}

// The exit code of a child (128 + the signal for one that a signal ended).
inline int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A display number nobody uses now: no socket and no lock file. Random in a wide range,
// so that tests running at the same time do not pick the same one.
inline int FreeDisplayNumber() {
  std::mt19937 rng(std::random_device{}() ^ unsigned(getpid()));
  for (;;) {
    int n = 3000 + int(rng() % 20000);
    struct stat st;
    if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0 &&
        stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) != 0)
      return n;
  }
}

inline void WriteScript(const std::string& path, const std::string& body) {
  krel_test::WriteFile(path, "#!/bin/bash\n" + body);
  chmod(path.c_str(), 0755);
}

// Test scripts of one method directory. The log directory receives framebuffer.args,
// encoder.args (one argument a line), capture.log (one line per frame), video.bin and
// sound.bin (everything the pipes carried).
struct TestMethod {
  // framebuffer.sh: seconds to wait before the real shared script starts Xvfb; a
  // negative value starts no server at all (a process that only sleeps).
  double serverDelay = 0;
  // encoder.sh: "drain" reads both pipes to their end; "exit" logs and exits 0 at once;
  // "wait" logs and waits (for exports that never open the pipes); "first" reads one
  // byte of the video pipe, closes it and exits 0; "write" writes the video pipe into
  // the output file, then creates "drained" in the log directory and waits (60 s at
  // most) for "go" there before it exits 0.
  std::string encoder = "drain";
  int encoderExit = 0;  // "drain": the exit code after the pipes ended
  // "giveup" reads the first 100000 bytes of the video pipe, says "encoder: no space
  // left for the video" on standard error and ends with encoderExit.
  // captureFrame.sh: the exit code, and the bytes each frame writes; without it the
  // exporter captures the frames itself.
  bool captureScript = true;
  int captureExit = 0;
  std::string frameBytes = "F";
};

inline void WriteTestMethod(const std::string& appDir, const std::string& name,
                            const std::string& logDir, const TestMethod& m = {}) {
  const std::string dir = appDir + "/lib/exporter/methods/" + name;
  std::filesystem::create_directories(dir);
  std::string fb = "printf '%s\\n' \"$@\" > '" + logDir + "/framebuffer.args'\n";
  if (m.serverDelay < 0)
    fb += "exec sleep 60\n";
  else
    fb += "sleep " + std::to_string(m.serverDelay) + "\nexec '" + Methods() + "/framebuffer.sh' \"$@\"\n";
  WriteScript(dir + "/framebuffer.sh", fb);
  std::string enc = "printf '%s\\n' \"$@\" > '" + logDir + "/encoder.args'\n";
  if (m.encoder == "exit") {
    enc += "exit 0\n";
  } else if (m.encoder == "wait") {
    enc += "exec sleep 60\n";
  } else if (m.encoder == "write") {
    enc += "while [ $# -gt 0 ]; do case $1 in --video-pipe) v=$2;; --output-file) o=$2;; esac; shift; done\n"
           "cat \"$v\" > \"$o\"\ntouch '" + logDir + "/drained'\n"
           "for i in $(seq 600); do [ -e '" + logDir + "/go' ] && break; sleep 0.1; done\nexit 0\n";
  } else if (m.encoder == "giveup") {
    enc += "while [ $# -gt 0 ]; do case $1 in --video-pipe) v=$2;; esac; shift; done\n"
           "head -c 100000 \"$v\" > /dev/null\necho 'encoder: no space left for the video' >&2\n"
           "date +%s.%N > '" + logDir + "/ended'\nexit " + std::to_string(m.encoderExit) + "\n";
  } else if (m.encoder == "first") {
    enc += "while [ $# -gt 0 ]; do case $1 in --video-pipe) v=$2;; esac; shift; done\n"
           "head -c 1 \"$v\" > /dev/null\nexit 0\n";
  } else {
    enc +=
        "while [ $# -gt 0 ]; do case $1 in --video-pipe) v=$2;; --sound-pipe) s=$2;; esac; shift; done\n"
        "timeout 120 cat \"$v\" > '" + logDir + "/video.bin' &\n"
        "if [ -n \"$s\" ]; then timeout 120 cat \"$s\" > '" + logDir + "/sound.bin' & fi\n"
        "wait\nexit " + std::to_string(m.encoderExit) + "\n";
  }
  WriteScript(dir + "/encoder.sh", enc);
  if (m.captureScript)
    WriteScript(dir + "/captureFrame.sh", "echo \"$@\" >> '" + logDir + "/capture.log'\nprintf '" +
                                            m.frameBytes + "'\nexit " + std::to_string(m.captureExit) + "\n");
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(krel_test::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether the words appear one after the other in the list.
inline bool HasSequence(const std::vector<std::string>& list, const std::vector<std::string>& words) {
  for (size_t i = 0; i + words.size() <= list.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < words.size() && all; ++k) all = list[i + k] == words[k];
    if (all) return true;
  }
  return false;
}

inline std::string Joined(const std::vector<std::string>& list) {
  std::string s;
  for (const auto& w : list) s += w + " ";
  return s;
}

// A recording of `seconds` s of movie time: the engine tests' state frames (a screen of
// 320x240), then a TimeSync and a picture change every 100 ms; `after` (when given) adds
// frames behind the TimeSync of step i.
inline void WriteRecording(const std::string& dir, double seconds, const RecordingSpec& spec = {},
                           const std::function<void(int, KvL3OutFile_struct*, KvError*)>& after = nullptr) {
  using playdata_test::FileName;
  std::filesystem::create_directories(dir);
  playdata_test::HeaderSpec h;
  const long t0 = engine_test::kT0;
  playdata_test::WriteContentFile(dir + "/" + FileName("key", t0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval tv = TvAt(0);
    KvL3WriteInitTimeSync(out, &tv, err);
    engine_test::WriteStateFrames(out, spec, 0, err);
    KvL3WriteWillSwitchToFile(out, &tv, err);
  });
  playdata_test::WriteContentFile(dir + "/" + FileName("mot", t0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval tv = TvAt(0);
    KvL3WriteInitTimeSync(out, &tv, err);
    const int steps = int(seconds * 10 + 0.5);
    for (int i = 0; i <= steps; ++i) {
      engine_test::WriteTimeSync(out, i / 10.0, err);
      if (after) after(i, out, err);
      if (i % 5 == 0) engine_test::WriteChange(out, spec, 1 + (i / 5) % 9, err);
    }
    KvL3WriteDeleteAllObjects(out, err);
  });
  Time end = At(seconds);
  krel_test::WriteFile(dir + "/" + FileName("end", end.fSec, end.fUSec), "");
}

// Recorded sound beside the pictures: one control file from the recording's start, sync
// points every second, and raw silence-free data for `seconds` s.
inline void WriteSound(const std::string& dir, double seconds, const soundplay_test::Format& f) {
  using soundplay_test::Name;
  const Time t0 = At(0);
  const std::string data = Name("sdd", t0);
  const uint64_t frames = uint64_t(seconds * f.rate);
  krel_test::WriteFile(dir + "/" + data, soundplay_test::Tone(frames, f, 1));
  soundplay_test::ControlFile c(dir + "/" + Name("sdc", t0));
  c.Header(data, t0, t0, 0, 0, f);
  for (int s = 0; s <= int(seconds); ++s) c.Sync(uint64_t(s) * f.rate, At(s));
  c.AfterLast(frames);
}

// The test recording of WriteRecording with an ARGB cursor (4x2: opaque red, opaque
// green, transparent, half-transparent blue; hot spot (1, 0)) defined on the screen
// window and the pointer at (101, 50). With `moves`, the pointer moves 11 pixels right
// and 7 down every 100 ms (from tile to tile of the FLV picture, and past the right edge), and the picture changes every 500 ms as in WriteRecording.
inline void WriteRecordingWithCursor(const std::string& dir, double seconds, bool moves = false) {
  using playdata_test::FileName;
  std::filesystem::create_directories(dir);
  playdata_test::HeaderSpec h;
  const RecordingSpec spec;
  const long t0 = engine_test::kT0;
  const uint32_t pixels[8] = {0xffff0000, 0xff00ff00, 0x00ffffff, 0x800000ff,
                              0xffff0000, 0xff00ff00, 0x00ffffff, 0x800000ff};
  playdata_test::WriteContentFile(dir + "/" + FileName("key", t0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval tv = TvAt(0);
    KvL3WriteInitTimeSync(out, &tv, err);
    engine_test::WriteStateFrames(out, spec, 0, err);
    KvL3WriteCreateARGBCursor(out, 77, err);
    KvL3WriteSetARGBCursorPosAndImage(out, 77, engine_test::kScreenWindow, 101, 50, 4, 2, 1, 0, pixels, err);
    KvL3WriteDefineCursor(out, engine_test::kScreenWindow, 77, err);
    KvL3WriteMovePointer(out, engine_test::kScreenWindow, 101, 50, err);
    KvL3WriteWillSwitchToFile(out, &tv, err);
  });
  playdata_test::WriteContentFile(dir + "/" + FileName("mot", t0), h, [&](KvL3OutFile_struct* out, KvError* err) {
    timeval tv = TvAt(0);
    KvL3WriteInitTimeSync(out, &tv, err);
    for (int i = 0; i <= int(seconds * 10 + 0.5); ++i) {
      engine_test::WriteTimeSync(out, i / 10.0, err);
      if (!moves) continue;
      KvL3WriteMovePointer(out, engine_test::kScreenWindow, 101 + 11 * i, 50 + 7 * i, err);
      if (i % 5 == 0) engine_test::WriteChange(out, spec, 1 + (i / 5) % 9, err);
    }
    KvL3WriteDeleteAllObjects(out, err);
  });
  kestrel::Time end = At(seconds);
  krel_test::WriteFile(dir + "/" + FileName("end", end.fSec, end.fUSec), "");
}

}  // namespace exporter_test
