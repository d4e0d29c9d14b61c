/* Keyboard-layout files: "xkm.N.0.scrib" in the recording directory, N counting from 1
 * in every directory, or on past the layout files an earlier recording left there. A
 * writer program (krel-xkm-writer) fetches the real server's keyboard description over
 * its own XKB connection and writes it with libxkbfile. The server starts writers and
 * hears of their end from the child manager's poll; its dispatch never waits for one.
 * A key-file writer (a process of its own) waits up to FINAL_NAME_WAIT_MSECS for the
 * layout file it names to get its final name, and a recording's finish completes only
 * once its writers ended (ScribCtrlWriters.c).
 *
 * A writer runs late when the real server is slow or busy, and the layout may change
 * meanwhile. Its message, which comes on the XKB connection (KSKeyRec.c), says where in the stream of
 * keyboard changes its description holds: a file started for a key file gets its final
 * name only when no change came between the key file and that message, and a file
 * started for a change gets its frame when the writer ends, unless a change came
 * since its message. A key file names its layout only once that file has its final
 * name.
 *
 * A spare key bound to a character (xdotool typing what the layout lacks, an input
 * method) changes only keys: the layout around them stays. Such a layout is known by
 * the keys' digest: one the directory has a file for is named again by a frame at once,
 * and a new one gets a frame at once too, before the key typed with it, and a writer
 * given the keys of that moment, so that later bindings change nothing of its file.
 * Without key recording such bindings get no writer: nothing recorded is typed with
 * them. Xlib side. */
#define _GNU_SOURCE /* pipe2, F_SETPIPE_SZ */
#include "Rec/control/KSKeyRecLayout.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


#include "Rec/control/KSKeyRec.h"
#include "Rec/control/KSXkmWriterStatus.h"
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
  KvError_Release(&err);  /* unlisted: numbering starts at 1; a writer there fails with its frame */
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
  KvError_Release(&err);  /* a listing only read: its close changes nothing found */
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
  uint64_t base_at_start, base_at_mark;
  /* The keys it was given to write (with_keys), or those of its start (keys_known). */
  int with_keys, keys_known;
  uint64_t keys;
} LayoutWriter;

/* The layouts the current directory has files for (written, or being written with
 * the keys they hold), by the layout around the keys and the keys' digest: a spare
 * key bound again to a character it had before names the file it had then. */
#define MAX_KNOWN_LAYOUTS 64
typedef struct {
  uint64_t base, keys;
  unsigned number;
} KnownLayout;
static KnownLayout gKnown[MAX_KNOWN_LAYOUTS];
static int gKnownCount, gKnownNext;

static unsigned KnownLayoutNumber(uint64_t base, uint64_t keys) {
  int i;
  for (i = 0; i < gKnownCount; i++)
    if (gKnown[i].base == base && gKnown[i].keys == keys) return gKnown[i].number;
  return 0;
}

static void RememberLayout(uint64_t base, uint64_t keys, unsigned number) {
  KnownLayout* k;
  if (KnownLayoutNumber(base, keys)) return;
  if (gKnownCount < MAX_KNOWN_LAYOUTS) {
    k = &gKnown[gKnownCount++];
  } else {
    k = &gKnown[gKnownNext];
    gKnownNext = (gKnownNext + 1) % MAX_KNOWN_LAYOUTS;
  }
  k->base = base;
  k->keys = keys;
  k->number = number;
}

static void ForgetLayout(unsigned number) {
  int i;
  for (i = 0; i < gKnownCount; i++)
    if (gKnown[i].number == number) gKnown[i].number = 0, gKnown[i].base = ~0ull;
}

static LayoutWriter gWriters[MAX_LAYOUT_WRITERS];

/* Layouts named by a frame already, whose writers wait for the one running: one
 * writer for changes at a time, however fast new layouts come. */
#define MAX_QUEUED_LAYOUTS 32
typedef struct {
  int fd;
  unsigned number;
  uint64_t base, keys;
  char* dir;
} QueuedLayout;
static QueuedLayout gQueued[MAX_QUEUED_LAYOUTS];
static int gQueuedCount;
static unsigned gNextToken = 1;
/* A change seen while a file was current that no writer has taken yet. */
static int gChangePending;
static int64_t gFirstPendingUsecs;
static ScribCtrlHost_Timer* gSettleTimer;

static void StartNumbering(const char* dir) {
  int i;
  gLayoutNumber = HighestLayoutNumber(dir);
  gKnownCount = gKnownNext = 0;
  for (i = 0; i < gQueuedCount; i++)
    if (dir && strcmp(gQueued[i].dir, dir) == 0 && gQueued[i].number > gLayoutNumber) gLayoutNumber = gQueued[i].number;
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child && dir && strcmp(gWriters[i].dir, dir) == 0 && gWriters[i].number > gLayoutNumber)
      gLayoutNumber = gWriters[i].number;
  gPresentLayout = 0;
}

int KSKeyRec_LayoutWritersRunning(void) {
  int i, n = 0;
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++) n += gWriters[i].child != NULL;
  return n + gQueuedCount;
}

static void StartQueuedWriter(KvError* err);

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
      gWriters[i].base_at_mark = KSKeyRec_LayoutBase();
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
  if (ok && w->with_keys) {
    /* It wrote the keys it was given into the layout around them as it fetched
     * that: the file holds its moment unless that layout changed before its mark. A
     * frame names it already. */
    if (!w->marked || w->base_at_mark != w->base_at_start) {
      KvUtils_Unlink(from);
      ForgetLayout(w->number);
      if (InCurrentDir(w) && gPresentLayout == w->number) gPresentLayout = 0;
      WriteFailure("XKM-file writing failed. The layout changed while it was fetched.", err);
    } else if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
      ForgetLayout(w->number);
      snprintf(text, sizeof text, "XKM-file writing failed. The file could not get its name: %s",
               strerror(errno));
      WriteFailure(text, err);
    }
  } else if (ok && !KSKeyRec_LayoutMarkerWindow()) {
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
      if (InCurrentDir(w) && of_key_file && w->keys_known) RememberLayout(w->base_at_start, w->keys, w->number);
      if (InCurrentDir(w) && present && KSKeyRec_KeysKnown())
        RememberLayout(KSKeyRec_LayoutBase(), KSKeyRec_KeysSignature(), w->number);
    }
  } else {
    /* The next key file tries again rather than name a file that is not there. */
    if (InCurrentDir(w) && gPresentLayout == w->number) gPresentLayout = 0;
    ForgetLayout(w->number);
    if (status == KvChildManager_Exited)
      snprintf(text, sizeof text, "XKM-file writing failed. exitcode=%d: %s", KvChildManager_GetExitCode(child),
               KSXkmWriter_StatusMeaning(KvChildManager_GetExitCode(child)));
    else if (status == KvChildManager_Killed)
      snprintf(text, sizeof text, "XKM-file writing failed. Xkm-file writer process has crashed. Status=%d",
               status);
    else
      snprintf(text, sizeof text,
               "XKM-file writing possibly failed. Could not get exit-code of the writer-process.");
    WriteFailure(text, err);
  }
  ForgetWriter(w);
  StartQueuedWriter(err);
  if (gChangePending) ArmSettleTimer();
  ScribCtrlFL_IndicateLayoutWriterEnded();
}

/* The keys of now in a pipe, whole, for a writer to read at its start: its read
 * end, -1 when there is none. The proxy never waits for a writer to read them. */
static int KeysPipe(void) {
  int keys_pipe[2];
  if (!KSKeyRec_LayoutMarkerWindow() || !KSKeyRec_KeysKnown() || pipe2(keys_pipe, O_CLOEXEC) != 0) return -1;
  fcntl(keys_pipe[1], F_SETFL, O_NONBLOCK);
  fcntl(keys_pipe[1], F_SETPIPE_SZ, 1 << 20);
  if (!KSKeyRec_WriteKeys(keys_pipe[1])) {
    close(keys_pipe[0]);
    keys_pipe[0] = -1;
  }
  close(keys_pipe[1]);
  return keys_pipe[0];
}

/* Starts a writer as layout file `layout` of dir (0: the next one); with keys_fd
 * (closed here) it writes the keys read from there, whose digest is keys, into the
 * layout around them, base. Null when there is no room for one or it could not be
 * started (a failure frame says so). */
static LayoutWriter* StartWriterWith(const char* dir, int for_change, int for_key_file, int keys_fd,
                                     unsigned layout, uint64_t base, uint64_t keys, KvError* err) {
  static char* program;
  char number[16], window[24], cookie[24], token[16];
  char* argv[9];
  int with_keys = keys_fd >= 0;
  KvChildManager_Program program_spec;
  pid_t pid;
  int spawned, i;
  LayoutWriter* w = NULL;
  KvChildManager_ChildHandle child;
  for (i = 0; i < MAX_LAYOUT_WRITERS && !w; i++)
    if (!gWriters[i].child) w = &gWriters[i];
  if (!w || ScribCtrl_LiveWriterCount() >= SCRIBCTRL_MAX_WRITERS ||
      (!program && !(program = KSUtils_GetKrelFileFullname("krel-xkm-writer", "auxbin",
                                                           "X11/xc/programs/Kinevista/Rec/control", err)))) {
    if (keys_fd >= 0) close(keys_fd);
    return NULL;
  }
  snprintf(number, sizeof number, "%u", layout ? layout : gLayoutNumber + 1);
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
  argv[7] = with_keys ? "keys" : NULL;
  argv[8] = NULL;
  /* The server's handlers and blocked signals are not the writer's. */
  program_spec.path = program;
  program_spec.argv = argv;
  program_spec.fds[0] = with_keys ? keys_fd : KvChildManager_DevNull;
  program_spec.fds[1] = KvChildManager_DevNull;
  program_spec.fds[2] = KvChildManager_DevNull;
  program_spec.keep_ignored = 0;
  program_spec.role = KvChildManager_Watched;
  program_spec.own_group = 0;
  pid = KvChildManager_Spawn(&program_spec, &child, err);
  spawned = pid > 0;
  if (keys_fd >= 0) close(keys_fd);
  if (!spawned) {
    WriteFailure("XKM-file writing failed. The writer could not be started.", err);
    return NULL;
  }
  if (!(w->dir = strdup(dir)) ||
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
  w->number = layout ? layout : ++gLayoutNumber;
  w->for_change = for_change;
  w->for_key_file = for_key_file;
  w->changes_at_start = gChanges;
  w->base_at_start = KSKeyRec_LayoutBase();
  w->with_keys = with_keys;
  w->keys_known = with_keys || KSKeyRec_KeysKnown();
  w->keys = with_keys ? keys : KSKeyRec_KeysSignature();
  if (with_keys) {
    w->base_at_start = base;
    RememberLayout(base, keys, w->number);
  }
  if (for_key_file) KSRecControl_AddChildProcessToFinishBeforeClosingKeyFile(child);
  return w;
}

/* A writer of the present layout as the next file of dir, given the keys of now
 * when with_keys and they are known. */
static LayoutWriter* StartWriter(const char* dir, int for_change, int for_key_file, int with_keys, KvError* err) {
  return StartWriterWith(dir, for_change, for_key_file, with_keys ? KeysPipe() : -1, 0, KSKeyRec_LayoutBase(),
                         KSKeyRec_KeysSignature(), err);
}


static void StartQueuedWriter(KvError* err) {
  QueuedLayout q;
  LayoutWriter* w;
  if (!gQueuedCount || ChangeWriterRuns()) return;
  q = gQueued[0];
  memmove(gQueued, gQueued + 1, sizeof gQueued[0] * (size_t)--gQueuedCount);
  if ((w = StartWriterWith(q.dir, 1, 0, q.fd, q.number, q.base, q.keys, err))) {
    w->frame_written = 1;
  } else {
    ForgetLayout(q.number);
    if (gPresentLayout == q.number) gPresentLayout = 0;
    WriteFailure("XKM-file writing failed. The writer could not be started.", err);
  }
  free(q.dir);
}

static int IsQueued(unsigned number) {
  int i;
  for (i = 0; i < gQueuedCount; i++)
    if (gQueued[i].number == number && InCurrentDir(&(LayoutWriter){.dir = gQueued[i].dir})) return 1;
  return 0;
}

static void SettleTimer(void* data, ScribCtrlHost_Timer* timer) {
  KvError err = NULL;
  (void)data, (void)timer;
  gSettleTimer = NULL;
  if (!gChangePending || ChangeWriterRuns()) return; /* the writer's end brings the timer back */
  gChangePending = 0;
  /* With no file current the next key file writes the layout. */
  if (ScribCtrl_File && gDir) StartWriter(gDir, 1, 0, 0, &err);
  KSLog_ReportAndReleaseError(NULL, "KSKeyRecLayout: layout writer", &err);
}

/* The layout file a key file of dir names, started when needed; 0 when there is none.
 * The present layout's file does when it has one; else a writer of the key file's own,
 * whatever other writers run. */
static unsigned LayoutForKeyFile(const char* dir, KvError* err) {
  LayoutWriter* w;
  int i;
  if (!dir) return 0;
  /* A layout whose writer waits its turn: the key file gets a writer of its own. */
  if (gPresentLayout && IsQueued(gPresentLayout)) gPresentLayout = 0;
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
  /* A file of the present layout the directory has already. */
  if (gDir && strcmp(dir, gDir) == 0 && !gChangePending && KSKeyRec_KeysKnown()) {
    unsigned known = KnownLayoutNumber(KSKeyRec_LayoutBase(), KSKeyRec_KeysSignature());
    if (known && !IsQueued(known)) return gPresentLayout = known;
  }
  /* A writer started for a key file since the last change serves this one too. */
  for (i = 0; i < MAX_LAYOUT_WRITERS; i++)
    if (gWriters[i].child && gWriters[i].for_key_file && !gWriters[i].marked &&
        gWriters[i].changes_at_start == gChanges && strcmp(gWriters[i].dir, dir) == 0)
      return gWriters[i].number;
  /* Given the keys of now, it holds this moment's layout whatever keys change
   * while it runs. */
  w = StartWriter(dir, 0, 1, KSKeyRec_KeysKnown(), err);
  if (w && (w->with_keys || !KSKeyRec_LayoutMarkerWindow()) && gDir && strcmp(dir, gDir) == 0)
    gPresentLayout = w->number;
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

/* The present layout, named at once: from a file the directory has, else from a
 * writer given the keys as they are now. 0 when neither (the settle path then). */
static int NamePresentLayout(KvError* err) {
  LayoutWriter* w;
  QueuedLayout* q;
  unsigned known;
  int fd;
  if (!ScribCtrl_File || !gDir || gChangePending || !KSKeyRec_KeysKnown()) return 0;
  if ((known = KnownLayoutNumber(KSKeyRec_LayoutBase(), KSKeyRec_KeysSignature()))) {
    gPresentLayout = known;
    KvXlib_WriteTimeSync(err);
    KvL3WriteKeyboardLayout(ScribCtrl_File, known, 0, err);
    return 1;
  }
  /* Nothing recorded is typed with a layout that key recording does not see. */
  if (KSKeyRec_GetKeyRecMode(0) == KSKeyRec_Disabled) return 1;
  if (!ChangeWriterRuns()) {
    if (!(w = StartWriter(gDir, 1, 0, 1, err))) return 0;
    if (!w->with_keys) return 1; /* an ordinary writer: its frame comes at its end */
    gPresentLayout = w->number;
    WriteFrame(w, err);
    return 1;
  }
  /* Its writer waits for the one running, its frame does not: it holds the keys
   * of now already. */
  if (gQueuedCount == MAX_QUEUED_LAYOUTS || (fd = KeysPipe()) < 0) return 0;
  q = &gQueued[gQueuedCount];
  if (!(q->dir = strdup(gDir))) {
    close(fd);
    return 0;
  }
  gQueuedCount++;
  q->fd = fd;
  q->number = ++gLayoutNumber;
  q->base = KSKeyRec_LayoutBase();
  q->keys = KSKeyRec_KeysSignature();
  RememberLayout(q->base, q->keys, q->number);
  gPresentLayout = q->number;
  KvXlib_WriteTimeSync(err);
  KvL3WriteKeyboardLayout(ScribCtrl_File, q->number, 0, err);
  return 1;
}

void KSKeyRecLayout_IndicateKeysChanged(KvError* err) {
  gChanges++;
  gPresentLayout = 0;
  if (!ScribCtrl_File || !ScribCtrlHost_SyncKeyboardConfig()) return;
  if (NamePresentLayout(err)) return;
  if (!gChangePending) gFirstPendingUsecs = ScribCtrlHost_NowUsecs();
  gChangePending = 1;
  ArmSettleTimer();
}

void KSKeyRecLayout_IndicateKeyRecordingOn(KvError* err) {
  if (gPresentLayout || !ScribCtrl_File || !ScribCtrlHost_SyncKeyboardConfig()) return;
  NamePresentLayout(err);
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
