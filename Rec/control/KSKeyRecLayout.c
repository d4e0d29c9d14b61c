/* Keyboard-layout files: "xkm.N.0.scrib" in the recording directory, N counting from 1
 * in every directory, or on past the layout files an earlier recording left there. A
 * writer program (krel-xkm-writer) fetches the real server's keyboard description over
 * its own XKB connection and writes it with libxkbfile, so the server never waits for
 * it: nothing here waits for a writer.
 *
 * A writer runs late when the real server is slow or busy, and the layout may change
 * meanwhile. Its message, which comes on the XKB connection (KSKeyRec.c), says where in the stream of
 * keyboard changes its description holds: a file started for a key file gets its final
 * name only when no change came between the key file and that message, and a file
 * started for a change gets its frame when the writer ends, unless a change came
 * since its message. A key file names its layout only once that file has its final
 * name. Xlib side. */
#include "Rec/control/KSKeyRecLayout.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "Rec/control/KSKeyRec.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlFL.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/control/ScribCtrlWriters.h"
#include "Rec/xlib/KvXlib.h"
#include "base/KSLog.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesSound.h"


#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static unsigned gLayoutNumber = 0; /* the last number given in the current directory */
/* The file of the current directory that holds the present layout (its writer's message
 * came after the last change), 0 when none. */
static unsigned gPresentLayout = 0;
static char* gDir = NULL; /* the current recording directory, null when none */
/* Layout changes seen on the XKB connection. */
static uint64_t gChanges = 0;
/* In a key-file writer: the layout file its key file names (0: none) and its directory. */
static unsigned gKeyFileLayout = 0;
static char* gKeyFileDir = NULL;

static void SetString(char** to, const char* from) {
  char* copy = from ? strdup(from) : NULL;
  free(*to);
  *to = copy;
}

/* The highest N of the layout files (final or in progress) in dir; 0 when none.
 * A second recording into a directory must not replace the layouts the first one's
 * key and mot files refer to by number. */
static unsigned HighestLayoutNumber(const char* dir) {
  KvError err = NULL;
  DIR* d = dir ? KvUtils_OpenDir(dir, &err) : NULL;
  struct dirent* e;
  unsigned highest = 0;
  KvError_Release(&err);
  if (!d) return 0;
  while ((e = readdir(d))) {
    const char* name = e->d_name[0] == '_' ? e->d_name + 1 : e->d_name;
    unsigned n;
    char dot;
    if (strncmp(name, "xkm.", 4) == 0 && sscanf(name + 4, "%u%c", &n, &dot) == 2 && dot == '.' &&
        n > highest)
      highest = n;
  }
  KvUtils_CloseDir(d, &err);
  KvError_Release(&err);
  return highest;
}

static void LayoutFileName(char* out, size_t size, const char* dir, unsigned number, int in_progress) {
  snprintf(out, size, "%s/%sxkm.%u.0.scrib", dir, in_progress ? "_" : "", number);
}

/* A directory's numbering: on past every layout file there, also those of writers
 * still running for an earlier recording into it. */
static void StartNumbering(const char* dir);

void KSKeyRec_IndicateStartOfRecording(const char* dir, KvError* err) {
  (void)err;
  SetString(&gDir, dir);
  StartNumbering(dir);
}
void KSKeyRec_IndicateChangeOfRecordingDir(const char* old_dir, const char* new_dir, KvError* err) {
  (void)old_dir, (void)err;
  SetString(&gDir, new_dir);
  StartNumbering(new_dir);
}
void KSKeyRec_IndicateAbortRecording(KvError* err) {
  (void)err;
  gPresentLayout = 0;
}
void KSKeyRec_IndicateFinishRecording(const char* dir, KvError* err) {
  (void)dir, (void)err;
  gPresentLayout = 0;
}

/* ---- the writers ---- */

/* A keymap may change hundreds of times a second (an input method, xdotool typing
 * characters the layout lacks): one writer for changes at a time, and the layout it
 * writes is the one that has settled, quiet for SETTLE_USECS, or the newest one at
 * least every LONGEST_WAIT_USECS while the changes go on. Key files start writers of
 * their own, at most one for each. */
#define SETTLE_USECS 50000
#define LONGEST_WAIT_USECS 500000
#define MAX_LAYOUT_WRITERS 8
/* How long a key-file writer looks for its layout file's final name after the layout
 * writer ended: the proxy gives it that name when it learns of the end. */
#define FINAL_NAME_WAIT_MSECS 3000

typedef struct {
  KvChildManager_ChildHandle child; /* null: the slot is free */
  unsigned token, number;
  char* dir;
  int for_change;   /* its layout gets a frame in the current file */
  int for_key_file; /* a key file names it */
  int frame_written;
  int marked; /* its message came */
  uint64_t changes_at_start, changes_at_mark;
} LayoutWriter;

static LayoutWriter gWriters[MAX_LAYOUT_WRITERS];
static unsigned gNextToken = 1;
/* A change seen while a file was current that no writer has taken yet. */
static int gChangePending;
static int64_t gFirstPendingUsecs;
static ScribCtrlHost_Timer* gSettleTimer;

static void StartNumbering(const char* dir) {
  int i;
  gLayoutNumber = HighestLayoutNumber(dir);
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child && dir && strcmp(gWriters[i].dir, dir) == 0 && gWriters[i].number > gLayoutNumber)
      gLayoutNumber = gWriters[i].number;
  gPresentLayout = 0;
}

int KSKeyRec_LayoutWritersRunning(void) {
  int i, n = 0;
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++) n += gWriters[i].child != NULL;
  return n;
}

static int ChangeWriterRuns(void) {
  int i;
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child && gWriters[i].for_change) return 1;
  return 0;
}

static void SettleTimer(void* data, ScribCtrlHost_Timer* timer);

static void ArmSettleTimer(void) {
  KvError err = NULL;
  int64_t now = ScribCtrlHost_NowUsecs();
  int64_t due = now + SETTLE_USECS;
  if (due > gFirstPendingUsecs + LONGEST_WAIT_USECS) due = gFirstPendingUsecs + LONGEST_WAIT_USECS;
  if (due < now) due = now;
  if (gSettleTimer) {
    ScribCtrlHost_RescheduleTimer(gSettleTimer, due / 1000000, due % 1000000);
    return;
  }
  gSettleTimer = ScribCtrlHost_AddRelTimer(due - now, SettleTimer, NULL, &err);
  KSLog_ReportAndReleaseError(NULL, "KSKeyRecLayout: settle timer", &err);
}

static void WriteFailure(const char* text, KvError* err) {
  if (!ScribCtrl_File) {
    /* After the finish no file takes it: the proxy's own error output does. */
    fprintf(stderr, "krel-proxy: %s\n", text);
    return;
  }
  KvXlib_WriteTimeSync(err);
  KvL3WriteGenericErrorEvent(ScribCtrl_File, text, err);
}

static int InCurrentDir(const LayoutWriter* w) { return gDir && strcmp(w->dir, gDir) == 0; }

static void WriteFrame(LayoutWriter* w, KvError* err) {
  if (w->frame_written || !ScribCtrl_File || !InCurrentDir(w)) return;
  KvXlib_WriteTimeSync(err);
  KvL3WriteKeyboardLayout(ScribCtrl_File, w->number, 0, err);
  w->frame_written = 1;
}

/* A writer marks its fetch again after a change came during it: the last mark counts,
 * and all of them come before the writer's end. */
void KSKeyRecLayout_IndicateLayoutFetched(unsigned long token, KvError* err) {
  int i;
  (void)err;
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child && gWriters[i].token == token) {
      gWriters[i].marked = 1;
      gWriters[i].changes_at_mark = gChanges;
    }
}

static void ForgetWriter(LayoutWriter* w) {
  KSRecControl_RemoveChildProcessToFinishBeforeClosingKeyFile(w->child);
  free(w->dir);
  memset(w, 0, sizeof *w);
}

static void WriterExited(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle cb,
                         int pid, void* data, KvError* err) {
  char text[160], from[4096], to[4096];
  LayoutWriter* w = NULL;
  int status = KvChildManager_GetChildStatus(child), ok, of_key_file, present, i;
  (void)cb, (void)pid, (void)data;
  /* Its message may still wait on the XKB connection. */
  KSKeyRec_TakeArrivedXkbEvents();
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child == child) w = &gWriters[i];
  if (!w) return;
  ok = status == KvChildManager_Exited && KvChildManager_GetExitCode(child) == 0;
  /* Its file holds the layout the changes seen up to its mark left: the key file's
   * when none came after the key file, the present one when none came since. */
  of_key_file = w->marked && w->changes_at_mark == w->changes_at_start;
  present = w->marked && w->changes_at_mark == gChanges;
  LayoutFileName(from, sizeof from, w->dir, w->number, 1);
  LayoutFileName(to, sizeof to, w->dir, w->number, 0);
  if (ok && !KSKeyRec_LayoutMarkerWindow()) {
    /* Without the XKB connection no change is seen, and the writer named its file. */
    if (InCurrentDir(w) && !gPresentLayout) gPresentLayout = w->number;
    if (w->for_change) WriteFrame(w, err);
  } else if (ok && (!w->marked || (w->for_key_file && !of_key_file) ||
                    (!w->for_key_file && !present && !w->frame_written))) {
    /* Not a layout that a frame names, or can: no file under a name that a frame
     * could take for it. A change since has a writer of its own. */
    KvUtils_Unlink(from);
  } else if (ok) {
    /* Never over a file of that name: one planted there stays what it is, not ours. */
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
      snprintf(text, sizeof text, "XKM-file writing failed. The file could not get its name: %s",
               strerror(errno));
      WriteFailure(text, err);
    } else {
      if (present && InCurrentDir(w)) gPresentLayout = w->number;
      if (present && w->for_change) WriteFrame(w, err);
    }
  } else {
    /* The next key file tries again rather than name a file that is not there. */
    if (InCurrentDir(w) && gPresentLayout == w->number) gPresentLayout = 0;
    if (status == KvChildManager_Exited)
      snprintf(text, sizeof text, "XKM-file writing failed. exitcode=%d", KvChildManager_GetExitCode(child));
    else if (status == KvChildManager_Killed)
      snprintf(text, sizeof text, "XKM-file writing failed. Xkm-file writer process has crashed. Status=%d",
               status);
    else
      snprintf(text, sizeof text,
               "XKM-file writing possibly failed. Could not get exit-code of the writer-process.");
    WriteFailure(text, err);
  }
  ForgetWriter(w);
  if (gChangePending) ArmSettleTimer();
  ScribCtrlFL_IndicateLayoutWriterEnded();
}

/* Starts the writer of the present layout as the next layout file of dir; null when
 * there is no room for one or it could not be started (a failure frame says so). */
static LayoutWriter* StartWriter(const char* dir, int for_change, int for_key_file, KvError* err) {
  static char* program;
  char number[16], window[24], cookie[24], token[16];
  char* argv[8];
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  sigset_t all, none;
  pid_t pid;
  int spawned, i;
  LayoutWriter* w = NULL;
  KvChildManager_ChildHandle child;
  for (i = 0; i < MAX_LAYOUT_WRITERS && !w; i++)
    if (!gWriters[i].child) w = &gWriters[i];
  if (!w || ScribCtrl_LiveWriterCount() >= SCRIBCTRL_MAX_WRITERS) return NULL;
  if (!program && !(program = KSUtils_GetKrelFileFullname("krel-xkm-writer", "auxbin", "X11/xc/programs/Kinevista/Rec/control", err))) return NULL;
  snprintf(number, sizeof number, "%u", gLayoutNumber + 1);
  snprintf(window, sizeof window, "%lu", KSKeyRec_LayoutMarkerWindow());
  snprintf(cookie, sizeof cookie, "%lu", KSKeyRec_LayoutMarkerCookie());
  snprintf(token, sizeof token, "%u", gNextToken);
  argv[0] = program;
  argv[1] = (char*)KvRecGetDisplayName();
  argv[2] = (char*)dir;
  argv[3] = number;
  argv[4] = KSKeyRec_LayoutMarkerWindow() ? window : NULL;
  argv[5] = cookie;
  argv[6] = token;
  argv[7] = NULL;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  /* The server's handlers and blocked signals are not the writer's. */
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  spawned = posix_spawn(&pid, program, &actions, &attr, argv, environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) {
    WriteFailure("XKM-file writing failed. The writer could not be started.", err);
    return NULL;
  }
  child = KvChildManager_GetChildHandle(pid, err);
  if (!child || !(w->dir = strdup(dir)) ||
      !KvChildManager_AddCallback(child, WriterExited, NULL, NULL, err)) {
    /* A writer nobody waits for would write a file no frame names, after the
     * recording's end: it goes now. A killed child ends at once. */
    free(w->dir);
    w->dir = NULL;
    kill(pid, SIGKILL);
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
    WriteFailure("XKM-file writing failed. The writer could not be started.", err);
    return NULL;
  }
  /* Killed with the other writers when a finish stalls. */
  ScribCtrl_TrackWriter(child);
  w->child = child;
  w->token = gNextToken++;
  w->number = ++gLayoutNumber;
  w->for_change = for_change;
  w->for_key_file = for_key_file;
  w->changes_at_start = gChanges;
  if (for_key_file) KSRecControl_AddChildProcessToFinishBeforeClosingKeyFile(child);
  return w;
}

static void SettleTimer(void* data, ScribCtrlHost_Timer* timer) {
  KvError err = NULL;
  (void)data, (void)timer;
  gSettleTimer = NULL;
  if (!gChangePending || ChangeWriterRuns()) return; /* the writer's end brings the timer back */
  gChangePending = 0;
  /* With no file current the next key file writes the layout. */
  if (ScribCtrl_File && gDir) StartWriter(gDir, 1, 0, &err);
  KSLog_ReportAndReleaseError(NULL, "KSKeyRecLayout: layout writer", &err);
}

/* The layout file a key file of dir names, started when needed; 0 when there is none.
 * The present layout's file does when it has one; else a writer of the key file's own,
 * whatever other writers run. */
static unsigned LayoutForKeyFile(const char* dir, KvError* err) {
  LayoutWriter* w;
  int i;
  if (!dir) return 0;
  if (gPresentLayout && gDir && strcmp(dir, gDir) == 0) {
    /* Its writer may still write it. */
    for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
      if (gWriters[i].child && gWriters[i].number == gPresentLayout && InCurrentDir(&gWriters[i]) &&
          !gWriters[i].for_key_file) {
        gWriters[i].for_key_file = 1;
        KSRecControl_AddChildProcessToFinishBeforeClosingKeyFile(gWriters[i].child);
      }
    return gPresentLayout;
  }
  /* A writer started for a key file since the last change serves this one too. */
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child && gWriters[i].for_key_file && !gWriters[i].marked &&
        gWriters[i].changes_at_start == gChanges && strcmp(gWriters[i].dir, dir) == 0)
      return gWriters[i].number;
  w = StartWriter(dir, 0, 1, err);
  if (w && !KSKeyRec_LayoutMarkerWindow() && gDir && strcmp(dir, gDir) == 0) gPresentLayout = w->number;
  if (w) gChangePending = 0;
  return w ? w->number : 0;
}

/* A writer's frame goes into the file that is current when it ends: one that ends
 * after the finish would leave its layout file named by no frame, and the replay
 * without the change. Its frame comes first, and the finish completes only after the
 * writer has ended. */
void KSKeyRec_IndicateBeforeFinishRecording(KvError* err) {
  int i;
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child && gWriters[i].for_change) WriteFrame(&gWriters[i], err);
}

void KSKeyRec_IndicateBeforeForkForWritingAKeyfile(const char* dir, KvError* err) {
  gKeyFileLayout = ScribCtrlHost_SyncKeyboardConfig() ? LayoutForKeyFile(dir, err) : 0;
  SetString(&gKeyFileDir, dir);
}

/* In the key-file writer: the layout once its file has its final name, which the
 * proxy gives it after its writer ended (the siblings this writer waited for). */
void KSKeyRecLayout_WriteLayoutFrame(struct KvL3OutFile_struct* file, KvError* err) {
  char in_progress[4096], final[4096];
  struct stat st;
  int waited;
  if (!gKeyFileLayout || !gKeyFileDir) return;
  LayoutFileName(in_progress, sizeof in_progress, gKeyFileDir, gKeyFileLayout, 1);
  LayoutFileName(final, sizeof final, gKeyFileDir, gKeyFileLayout, 0);
  for (waited = 0; waited < FINAL_NAME_WAIT_MSECS && lstat(final, &st) != 0 && lstat(in_progress, &st) == 0;
       waited += 20)
    usleep(20000);
  if (lstat(final, &st) == 0) KvL3WriteKeyboardLayout(file, gKeyFileLayout, 0, err);
}

void KSKeyRec_WriteKeyboardLayout(struct KvL3OutFile_struct* file, const char* dir, KvError* err) {
  unsigned number;
  char final[4096];
  struct stat st;
  if (!ScribCtrlHost_SyncKeyboardConfig() || !(number = LayoutForKeyFile(dir, err))) return;
  /* Only a file there already: one still being written may not become this layout's. */
  LayoutFileName(final, sizeof final, dir, number, 0);
  if (lstat(final, &st) == 0) KvL3WriteKeyboardLayout(file, number, 0, err);
}

void KSKeyRecLayout_IndicateLayoutChanged(KvError* err) {
  (void)err;
  gChanges++;
  gPresentLayout = 0;
  if (!ScribCtrl_File || !ScribCtrlHost_SyncKeyboardConfig()) return;
  if (!gChangePending) gFirstPendingUsecs = ScribCtrlHost_NowUsecs();
  gChangePending = 1;
  ArmSettleTimer();
}
