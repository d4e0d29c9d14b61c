#include "Play/KSExporter/KSExporter_Pipes.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Play/KSExporter/KSExporter_Sound.h"

namespace kestrel {

std::string videoPipeName;
std::string encodedSoundPipeName;

namespace {

// Plain copies for the signal handler, which must not touch std::string.
char gDir[256];
char gPaths[3][300];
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

// Waits (at most about 5 s) until no process of the group is left.
void WaitForGroupToEnd(pid_t group) {
  for (int i = 0; i < 250; i++) {
    // The leader stays a zombie, and so a member, until it is reaped.
    waitpid(group, nullptr, WNOHANG);
    if (kill(-group, 0) != 0 && errno == ESRCH) return;
    struct timespec step = {0, 20 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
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
  sigemptyset(&sa.sa_mask);
  // The thread that passes a signal on goes on with its call.
  sa.sa_flags = SA_RESTART;
  // SIGHUP too: a closed terminal must not leave the server and the pipes behind.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace kestrel
