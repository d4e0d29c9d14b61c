#include "Play/KSExporter/KSExporter_Pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_Sound.h"

namespace kestrel {

std::string videoPipeName;
std::string encodedSoundPipeName;
std::string encoderLogName;

namespace {

// Plain copies for the signal handler, which must not touch std::string.
char gDir[256];
char gPaths[4][300];
// The output file while it is written under its in-progress name.
char gOutputInProgress[4096];
volatile pid_t gServerPid = 0;
volatile pid_t gEncoderPid = 0;
volatile pid_t gOwnerPid = 0;
// The exporter's main thread: the one that waits for the children.
volatile pid_t gMainThread = 0;

void MakePath(int slot, const char* name, std::string* out) {
  snprintf(gPaths[slot], sizeof gPaths[slot], "%s/%s", gDir, name);
  *out = gPaths[slot];
}

// "ksexporter: export interrupted by signal N; ...", with write alone.
void SayInterrupted(int sig) {
  char text[160] = "ksexporter: export interrupted by signal ";
  size_t n = strlen(text);
  char digits[8];
  int d = 0;
  for (int v = sig; v > 0 && d < 7; v /= 10) digits[d++] = char('0' + v % 10);
  while (d > 0) text[n++] = digits[--d];
  const char* rest = gOutputInProgress[0] ? "; its unfinished output is removed\n" : "\n";
  for (; *rest && n < sizeof text - 1; rest++) text[n++] = *rest;
  ssize_t ignored = write(2, text, n);
  (void)ignored;
}

// Whether the process named by a /proc entry is a member of the group that still runs.
// A zombie does not: an encoder script's ffmpeg that outlived the script is reparented,
// and a parent that is slow to reap it keeps it a member for as long.
bool IsRunningMember(const char* name, pid_t group) {
  char path[64] = "/proc/";
  size_t n = strlen(path);
  for (const char* c = name; *c && n < sizeof path - 6; c++) path[n++] = *c;
  memcpy(path + n, "/stat", 6);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  ssize_t got;
  while ((got = read(fd, stat, sizeof stat - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (got <= 0) return false;
  stat[got] = 0;
  // "pid (name) state ppid pgrp ...": the name may hold anything, so after its last ')'.
  const char* at = strrchr(stat, ')');
  if (!at || !at[1] || !at[2]) return false;
  const char state = at[2];
  at += 3;
  long fields[2] = {0, 0};
  for (long& field : fields) {
    while (*at == ' ') at++;
    for (; *at >= '0' && *at <= '9'; at++) field = field * 10 + (*at - '0');
  }
  return fields[1] == group && state != 'Z' && state != 'X';
}

// Whether any process of the group still runs. Plain system calls only: the signal
// path uses it.
bool GroupRuns(pid_t group) {
  if (kill(-group, 0) != 0 && errno == ESRCH) return false;
  const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;
  struct Entry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(8) char entries[8192];
  bool runs = false;
  long got;
  while (!runs && (got = syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
    for (long at = 0; at < got && !runs;) {
      const Entry* e = reinterpret_cast<const Entry*>(entries + at);
      at += e->length;
      if (e->name[0] >= '1' && e->name[0] <= '9') runs = IsRunningMember(e->name, group);
    }
  }
  close(dir);
  return runs;
}

// Waits (at most about 5 s) until no process of the group runs any more; what still
// runs then is killed, so that nothing writes the output once it is removed.
void WaitForGroupToEnd(pid_t group) {
  for (int i = 0; i < 250; i++) {
    // The leader stays a zombie until it is reaped.
    waitpid(group, nullptr, WNOHANG);
    if (!GroupRuns(group)) return;
    struct timespec step = {0, 20 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
  kill(-group, SIGKILL);
}

pid_t ThisThread() { return pid_t(syscall(SYS_gettid)); }

void SignalCleanup(int sig) {
  // A signal sent to the process may reach any of its threads. Ended from another one,
  // the children would die under the main thread while it waits for them or talks to
  // the server, and it would report their end as a failure of the export; taken by the
  // main thread, nothing reports in between.
  if (gMainThread != 0 && getpid() == gOwnerPid && ThisThread() != gMainThread) {
    const int saved = errno;
    syscall(SYS_tgkill, gOwnerPid, gMainThread, sig);
    errno = saved;
    return;
  }
  if (gOwnerPid == 0 || getpid() == gOwnerPid) SayInterrupted(sig);
  KSExporter_Cleanup();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool KSExporter_CreatePipes(bool withSound, bool withEncodedSound) {
  gOwnerPid = getpid();
  strcpy(gDir, "/tmp/ksexporter.XXXXXX");
  if (!mkdtemp(gDir)) {
    fprintf(stderr, "ksexporter: cannot create a directory for the pipes in /tmp: %s\n",
            strerror(errno));
    gDir[0] = 0;
    return false;
  }
  struct Want {
    bool wanted;
    const char* name;
    std::string* out;
  } wants[] = {{true, "video", &videoPipeName},
               {withSound, "sound", &soundPipeName},
               {withSound && withEncodedSound, "encodedSound", &encodedSoundPipeName}};
  for (int i = 0; i < 3; i++) {
    if (!wants[i].wanted) continue;
    MakePath(i, wants[i].name, wants[i].out);
    if (mkfifo(gPaths[i], 0600) != 0) {
      fprintf(stderr, "ksexporter: cannot create the named pipe \"%s\": %s\n", gPaths[i],
              strerror(errno));
      KSExporter_Cleanup();
      return false;
    }
  }
  // What the encoder says, kept to be told when it ends: the reason of an encoder that
  // gave up is in its last messages.
  MakePath(3, "encoder.log", &encoderLogName);
  const int log = open(gPaths[3], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (log < 0) {
    fprintf(stderr, "ksexporter: cannot create \"%s\": %s\n", gPaths[3], strerror(errno));
    KSExporter_Cleanup();
    return false;
  }
  close(log);
  return true;
}

void KSExporter_SetServerToEnd(pid_t pid) { gServerPid = pid; }

void KSExporter_SetOutputToRemove(const char* inProgressPath) {
  gOutputInProgress[0] = 0;
  if (inProgressPath && strlen(inProgressPath) < sizeof gOutputInProgress)
    strcpy(gOutputInProgress, inProgressPath);
}
void KSExporter_SetEncoderToEnd(pid_t pid) { gEncoderPid = pid; }

void KSExporter_Cleanup() {
  if (gOwnerPid != 0 && getpid() != gOwnerPid) return;
  if (pid_t encoder = gEncoderPid) {
    gEncoderPid = 0;
    // An encoder told to stop while it waits for more of a pipe acts on it only at the
    // pipe's end: this process's write ends go first.
    for (int* fd : {&videoPipeWriteFd, &soundPipeWriteFd})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
    if (kill(-encoder, SIGTERM) == 0)
      WaitForGroupToEnd(encoder);
    else
      kill(encoder, SIGTERM);
  }
  if (pid_t server = gServerPid) {
    gServerPid = 0;
    kill(server, SIGTERM);
    while (waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (gOutputInProgress[0]) {
    unlink(gOutputInProgress);
    gOutputInProgress[0] = 0;
  }
  for (char* path : gPaths)
    if (path[0]) {
      unlink(path);
      path[0] = 0;
    }
  if (gDir[0]) {
    rmdir(gDir);
    gDir[0] = 0;
  }
}

void KSExporter_InstallCleanup() {
  gOwnerPid = getpid();
  gMainThread = ThisThread();
  atexit(KSExporter_Cleanup);
  struct sigaction sa = {};
  sa.sa_handler = SignalCleanup;
  // One clean-up at a time: a second stop signal (a closed terminal after Ctrl-C) waits
  // until the first has cleaned up, then finds the process gone.
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  // The thread that passes a signal on goes on with its call.
  sa.sa_flags = SA_RESTART;
  // SIGHUP too: a closed terminal must not leave the server and the pipes behind.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace kestrel
