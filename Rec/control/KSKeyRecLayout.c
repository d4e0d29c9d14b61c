/* Keyboard-layout files: "xkm.N.0.scrib" in the recording directory, N counting from 1
 * in every directory, or on past the layout files an earlier recording left there. A
 * writer program (krel-xkm-writer) fetches the real server's keyboard description over
 * its own XKB connection and writes it with libxkbfile, so the server never waits for
 * it. Xlib side. */
#include "Rec/control/KSKeyRecLayout.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

#include "Rec/control/KSKeyRec.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/xlib/KvXlib.h"
#include "base/KSLog.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesSound.h"

static unsigned gLayoutNumber = 0;
static int gLayoutWritten = 0;
static char* gDir = NULL; /* the current recording directory, null when none */

static void SetDir(const char* dir) {
  char* copy = dir ? strdup(dir) : NULL;
  free(gDir);
  gDir = copy;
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

void KSKeyRec_IndicateStartOfRecording(const char* dir, KvError* err) {
  (void)err;
  SetDir(dir);
  gLayoutNumber = HighestLayoutNumber(dir);
  gLayoutWritten = 0;
}
void KSKeyRec_IndicateChangeOfRecordingDir(const char* old_dir, const char* new_dir, KvError* err) {
  (void)old_dir, (void)err;
  SetDir(new_dir);
  gLayoutNumber = HighestLayoutNumber(new_dir);
  gLayoutWritten = 0;
}
void KSKeyRec_IndicateAbortRecording(KvError* err) {
  (void)err;
  gLayoutWritten = 0;
}
void KSKeyRec_IndicateFinishRecording(const char* dir, KvError* err) {
  (void)dir, (void)err;
  gLayoutWritten = 0;
}

/* ---- the writer ---- */

/* A keymap may change hundreds of times a second (an input method, xdotool typing
 * characters the layout lacks): one writer at a time, and the layout it writes is
 * the one that has settled, quiet for SETTLE_USECS, or the newest one at least
 * every LONGEST_WAIT_USECS while the changes go on. */
#define SETTLE_USECS 50000
#define LONGEST_WAIT_USECS 500000

static KvChildManager_ChildHandle gWriter; /* the one writer running, or null */
static unsigned gWriterNumber;
static char* gWriterDir;
/* The writer's layout gets its frame in the current file once its file is there. */
static int gWriterFrame;
/* A change seen while a file was current that no writer has taken yet. */
static int gChangePending;
static int64_t gFirstPendingUsecs;
static ScribCtrlHost_Timer* gSettleTimer;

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
  if (!ScribCtrl_File) return;
  KvXlib_WriteTimeSync(err);
  KvL3WriteGenericErrorEvent(ScribCtrl_File, text, err);
}

static void WriterExited(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle cb,
                         int pid, void* data, KvError* err) {
  char text[160];
  int status = KvChildManager_GetChildStatus(child);
  int ok = status == KvChildManager_Exited && KvChildManager_GetExitCode(child) == 0;
  int here = gWriterDir && gDir && strcmp(gWriterDir, gDir) == 0;
  (void)cb, (void)pid, (void)data;
  KSRecControl_RemoveChildProcessToFinishBeforeClosingKeyFile(child);
  gWriter = NULL;
  if (ok && gWriterFrame && here && ScribCtrl_File) {
    KvXlib_WriteTimeSync(err);
    KvL3WriteKeyboardLayout(ScribCtrl_File, gWriterNumber, 0, err);
  } else if (!ok) {
    /* The next key file tries again rather than name a file that is not there. */
    if (here && gWriterNumber == gLayoutNumber) gLayoutWritten = 0;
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
  if (gChangePending) ArmSettleTimer();
}

/* Starts the writer of the present layout as the next layout file of dir; 0 when
 * one is running already or it could not be started. frame: the layout gets a
 * frame in the current file once written. */
static int StartWriter(const char* dir, int frame, KvError* err) {
  static char* program;
  char number[16];
  char* argv[5];
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  sigset_t all, none;
  pid_t pid;
  int spawned;
  if (gWriter) return 0;
  if (!program && !(program = KSUtils_GetKrelFileFullname("krel-xkm-writer", "auxbin", "X11/xc/programs/Kinevista/Rec/control", err))) return 0;
  snprintf(number, sizeof number, "%u", gLayoutNumber + 1);
  argv[0] = program;
  argv[1] = (char*)KvRecGetDisplayName();
  argv[2] = (char*)dir;
  argv[3] = number;
  argv[4] = NULL;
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
    return 0;
  }
  gWriter = KvChildManager_GetChildHandle(pid, err);
  if (gWriter) {
    /* The key file that refers to the layout is closed only after the layout file. */
    KSRecControl_AddChildProcessToFinishBeforeClosingKeyFile(gWriter);
    KvChildManager_AddCallback(gWriter, WriterExited, NULL, NULL, err);
  }
  gWriterNumber = ++gLayoutNumber;
  free(gWriterDir);
  gWriterDir = strdup(dir);
  gWriterFrame = frame;
  gLayoutWritten = 1;
  return 1;
}

static void SettleTimer(void* data, ScribCtrlHost_Timer* timer) {
  KvError err = NULL;
  (void)data, (void)timer;
  gSettleTimer = NULL;
  if (!gChangePending || gWriter) return; /* the writer's end brings the timer back */
  gChangePending = 0;
  /* With no file current the next key file writes the layout. */
  if (ScribCtrl_File && gDir) StartWriter(gDir, 1, &err);
  KSLog_ReportAndReleaseError(NULL, "KSKeyRecLayout: layout writer", &err);
}

/* Writes the layout file of dir unless the present layout has one there. A key
 * file names the layout it is written with: a writer still busy with an earlier
 * layout (or another directory) is waited for a moment first. */
#define WRITER_WAIT_USECS 2000000
static void WriteLayoutFileIfNeeded(const char* dir, KvError* err) {
  if (gLayoutWritten || !dir) return;
  if (gWriter) {
    KvChildManager_ChildHandle running = gWriter;
    KvChildManager_WaitForChildprocessesToExit(&running, 1, KvTimeDiffUsecs(WRITER_WAIT_USECS), err);
  }
  if (StartWriter(dir, 0, err)) gChangePending = 0;
}

/* A writer's frame goes into the file that is current when it ends: one that ends
 * after the finish would leave its layout file named by no frame, and the replay
 * without the change. It is waited for as a key file waits for its layout. */
void KSKeyRec_IndicateBeforeFinishRecording(KvError* err) {
  KvChildManager_ChildHandle running = gWriter;
  if (running && gWriterFrame && ScribCtrl_File)
    KvChildManager_WaitForChildprocessesToExit(&running, 1, KvTimeDiffUsecs(WRITER_WAIT_USECS), err);
}

void KSKeyRec_IndicateBeforeForkForWritingAKeyfile(const char* dir, KvError* err) {
  if (ScribCtrlHost_SyncKeyboardConfig()) WriteLayoutFileIfNeeded(dir, err);
}

void KSKeyRecLayout_WriteLayoutFrame(struct KvL3OutFile_struct* file, KvError* err) {
  if (!ScribCtrlHost_SyncKeyboardConfig()) return;
  WriteLayoutFileIfNeeded(gDir, err);
  KvL3WriteKeyboardLayout(file, gLayoutNumber, 0, err);
}

void KSKeyRec_WriteKeyboardLayout(struct KvL3OutFile_struct* file, const char* dir, KvError* err) {
  if (!ScribCtrlHost_SyncKeyboardConfig()) return;
  WriteLayoutFileIfNeeded(dir, err);
  KvL3WriteKeyboardLayout(file, gLayoutNumber, 0, err);
}

void KSKeyRecLayout_IndicateLayoutChanged(KvError* err) {
  (void)err;
  gLayoutWritten = 0;
  if (!ScribCtrl_File || !ScribCtrlHost_SyncKeyboardConfig()) return;
  if (!gChangePending) gFirstPendingUsecs = ScribCtrlHost_NowUsecs();
  gChangePending = 1;
  ArmSettleTimer();
}
