// A stand-in for KSSoundRec in tests of the recorders: started as the recorder is
// ("--pipe R W"), it logs what it gets and answers as the test's plan says.
//
// Environment: KSSTUB_LOG names the log file (appended to; one line per event);
// KSSTUB_PLAN holds plan lines separated by ';', each "<when> <action> [numbers...]":
//   when:   start (before anything is read), 512, 513, 514, 515, 516 (after that
//           request was read), eof (the request pipe ended)
//   action: send TYPE W... (a frame of the type and the 32-bit words W),
//           exit N, kill (SIGKILL itself), close (closes both pipes), sleep MS,
//           wait (until the file KSSTUB_LOG + ".go" exists)
// Without a plan the stub answers 512 with Started and 513 with Finished(0).
//
// Log lines: "pid P", "argv --pipe R W", "fds 2 R W" (its open descriptors),
// "512 sizes=<ok|bad> api=.. default=.. rate=.. channels=.. bits=.. bitrate=.. dir=.. device=.. program=..",
// "512 origin=W M" (the recorder clock's start, when the sender handed one over),
// "<type> w1 w2 ..." for other requests (the words after the type), "eof".
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/KSNonBlockingPipe.h"

namespace {

FILE* gLog = nullptr;
KSNonBlockingPipe gIn = nullptr, gOut = nullptr;

void Log(const std::string& line) {
  if (!gLog) return;
  fprintf(gLog, "%s\n", line.c_str());
  fflush(gLog);
}

void Send(const std::vector<uint32_t>& words) {
  if (!gOut) return;
  KvError err = nullptr;
  KSNonBlockingPipe_StartFrame(gOut, &err);
  for (uint32_t w : words) KSNonBlockingPipe_Enqueue(gOut, &w, 4, &err);
  KSNonBlockingPipe_EndFrame(gOut, &err);
  KSNonBlockingPipe_FlushAll(gOut, &err);
  KvError_Release(&err);
}

void RunPlan(const std::string& when) {
  const char* plan = getenv("KSSTUB_PLAN");
  if (!plan) {
    if (when == "512") {
      struct timeval t;
      gettimeofday(&t, nullptr);
      Send({258, (uint32_t)t.tv_sec, 0, (uint32_t)t.tv_usec, 0});
    } else if (when == "513") {
      Send({259, 0});
    }
    return;
  }
  std::stringstream all(plan);
  std::string line;
  while (std::getline(all, line, ';')) {
    std::stringstream ss(line);
    std::string w, action;
    ss >> w >> action;
    if (w != when) continue;
    std::vector<uint32_t> nums;
    unsigned long long v;
    while (ss >> v) nums.push_back((uint32_t)v);
    if (action == "send") {
      Send(nums);
    } else if (action == "exit") {
      _exit(nums.empty() ? 0 : (int)nums[0]);
    } else if (action == "kill") {
      kill(getpid(), SIGKILL);
    } else if (action == "close") {
      KvError err = nullptr;
      KSNonBlockingPipe_Close(gOut, &err);
      KSNonBlockingPipe_Close(gIn, &err);
      gOut = gIn = nullptr;
      KvError_Release(&err);
    } else if (action == "sleep") {
      usleep((useconds_t)(nums.empty() ? 0 : nums[0]) * 1000);
    } else if (action == "wait") {
      std::string go = std::string(getenv("KSSTUB_LOG") ? getenv("KSSTUB_LOG") : "") + ".go";
      while (access(go.c_str(), F_OK) != 0) usleep(20000);
    }
  }
}

std::string ReadString(const std::vector<uint32_t>& words, size_t* pos, bool* ok) {
  if (*pos + 2 > words.size()) {
    *ok = false;
    return "";
  }
  uint64_t n = words[*pos] | ((uint64_t)words[*pos + 1] << 32);
  *pos += 2;
  size_t nw = (size_t)((n + 3) / 4);
  if (*pos + nw > words.size()) {
    *ok = false;
    return "";
  }
  std::string s((const char*)&words[*pos], (size_t)n);
  *pos += nw;
  return s;
}

void LogInitRec(const std::vector<uint32_t>& words) {
  // type, 448-byte recording, 248-byte configuration, three strings.
  size_t pos = 1 + 448 / 4;
  bool ok = words.size() >= pos + 248 / 4;
  std::vector<uint32_t> cfg(62, 0);
  if (ok) std::copy(words.begin() + pos, words.begin() + pos + 62, cfg.begin());
  pos += 62;
  std::string dir = ReadString(words, &pos, &ok);
  std::string device = ReadString(words, &pos, &ok);
  std::string program = ReadString(words, &pos, &ok);
  // The sender's recorder clock start, when it hands one over.
  int64_t origin[2] = {0, 0};
  const bool withOrigin = ok && pos + 4 == words.size();
  if (withOrigin) {
    memcpy(origin, &words[pos], sizeof origin);
    pos += 4;
  }
  ok = ok && pos == words.size();
  std::ostringstream o;
  o << "512 sizes=" << (ok ? "ok" : "bad") << " default=" << cfg[16 / 4] << " api=" << (int32_t)cfg[20 / 4]
    << " rate=" << cfg[32 / 4] << " channels=" << cfg[36 / 4] << " bits=" << cfg[40 / 4]
    << " bitrate=" << cfg[44 / 4] << " compression=" << cfg[52 / 4] << " dir=" << dir
    << " device=" << device << " program=" << program;
  Log(o.str());
  if (withOrigin) Log("512 origin=" + std::to_string(origin[0]) + " " + std::to_string(origin[1]));
}

void Handle(const std::vector<uint32_t>& words) {
  if (words.empty()) return;
  uint32_t type = words[0];
  if (type == 512) {
    LogInitRec(words);
  } else {
    std::ostringstream o;
    o << type;
    for (size_t i = 1; i < words.size(); i++) o << ' ' << words[i];
    Log(o.str());
  }
  RunPlan(std::to_string(type));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = getenv("KSSTUB_LOG")) gLog = fopen(path, "a");
  Log("pid " + std::to_string(getpid()));
  std::string args = "argv";
  for (int i = 1; i < argc; i++) args += std::string(" ") + argv[i];
  Log(args);
  std::string fds = "fds";
  std::vector<int> open;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = atoi(e.path().filename().c_str());
    std::error_code ec;
    // The directory listing's own descriptor and the log are the stub's.
    if (std::filesystem::read_symlink(e.path(), ec).string().rfind("/proc/", 0) == 0) continue;
    if (gLog && fd == fileno(gLog)) continue;
    open.push_back(fd);
  }
  std::sort(open.begin(), open.end());
  for (int fd : open) fds += " " + std::to_string(fd);
  Log(fds);
  if (argc != 4 || strcmp(argv[1], "--pipe") != 0) return 2;
  KvError err = nullptr;
  gIn = KSNonBlockingPipe_OpenReadingPartOfFDPipe(atoi(argv[2]), &err);
  gOut = KSNonBlockingPipe_OpenWritingPartOfFDPipe(atoi(argv[3]), &err);
  signal(SIGPIPE, SIG_IGN);
  RunPlan("start");
  for (;;) {
    if (!gIn) pause();
    int status = KSNonBlockingPipe_TryGetFrame(gIn, &err);
    if (status == KSNonBlockingPipe_HaveFrame) {
      std::vector<uint32_t> words;
      uint32_t w;
      while (KSNonBlockingPipe_Read(gIn, &w, 4, &err)) words.push_back(w);
      KSNonBlockingPipe_FinishFrame(gIn, &err);
      Handle(words);
      continue;
    }
    if (status != KSNonBlockingPipe_NoFrameYet) {
      Log("eof");
      RunPlan("eof");
      return 0;
    }
    pollfd p = {KSNonBlockingPipe_GetReadFiledescriptor(gIn), POLLIN, 0};
    poll(&p, 1, 1000);
    KvError_Release(&err);
  }
}
