/* The file list of the running recording (see ScribCtrlFL.h). Decisions that a
 * write or a report makes (switch, finish) run from timers armed for now, never
 * inside the write or dispatch that caused them. */
#include "Rec/control/ScribCtrlFL.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "Rec/control/KSKeyRec.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlFLSound.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/control/ScribCtrlWriters.h"
#include "Rec/control/client/XScribCtrl.h"
#include "Rec/xlib/KvXlib.h"
#include "base/KSLog.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvHeldDir.h"
#include "base/KvTime.h"
#include "base/KvPaths.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3Write.h"
#include "recfile/KvRecDir.h"

#define RATIO_CHECK_INTERVAL_WORDS 2500
#define DEFAULT_KEYFILE_SIZE_FOR_RATIO 200000.0
/* A program that redraws a large window all the time (a GTK view paged through, a
 * browser animating) outgrows a key file's worth of motion data within a fraction of
 * a second. Each key file forks the proxy, whose page tables and every page it then
 * writes are copied while the writer runs, and seeking needs no more than a key file
 * every few seconds: the ratio starts a new file set no sooner than this after the
 * current one began. Ordinary recordings take longer than this to reach their ratio. */
#define RATIO_MIN_SET_SECS 2
/* A finish whose writers show no activity for this long kills them: a writer
 * stopped or blocked for good would otherwise hold the finish, and the
 * proxy's shutdown with it, for ever. Activity is looked at once a second.
 * A key-file writer may wait up to 5 s for its keyboard-layout sibling without
 * any activity of its own, so the limit lies well above that. */
#define FINISH_STALL_USECS 10000000
#define FINISH_WATCH_USECS 1000000
/* Where one of them is stopped (a signal or a tracer), waiting longer shows nothing
 * more: a shutdown by SIGTERM then ends within seconds, whatever the writers do. */
#define FINISH_STOPPED_STALL_USECS 2000000
/* A finish that whoever runs the proxy waits for (SIGTERM) is told on standard error
 * once it has lasted this long, and again at this interval. */
#define FINISH_TELL_FIRST_USECS 500000
#define FINISH_TELL_EVERY_USECS 5000000
/* Directories held open by one recording: its start and every directory switch. */
#define SCRIBCTRLFL_MAX_HELD_DIRS 64

typedef struct {
  char* name;
  uint64_t sec, usec;
  int64_t size;
  int watch;
  int subprocesses;
  int finished;
} ScribCtrlFL_MotfileRec;

typedef struct {
  char* name;
  uint64_t sec, usec;
  int started;
  int finished;
  int64_t size;
  int pid;
  ScribCtrlFL_MotfileRec* mots;
  int mot_count, mot_room;
} ScribCtrlFL_KeyfileRec;

static void DefaultStarted(void* s) { (void)s; }
static void DefaultNotStarted(int r, void* s) { (void)r, (void)s; }
static void DefaultSwitchedDir(const char* a, const char* b, void* s) { (void)a, (void)b, (void)s; }
static void DefaultNotSwitchedDir(int r, int st, void* s) { (void)r, (void)st, (void)s; }
static void DefaultFinished(int r, void* s) { (void)r, (void)s; }
static void DefaultRecLevel(uint32_t a, uint32_t b, uint64_t c, uint32_t d, void* s) {
  (void)a, (void)b, (void)c, (void)d, (void)s;
}

ScribCtrlFL_NotifyFunctionsRec ScribCtrlFL_NotifyFunctions = {
    DefaultStarted, DefaultNotStarted, DefaultSwitchedDir,
    DefaultNotSwitchedDir, DefaultFinished, DefaultRecLevel};

static KSLogSection gLog;

static struct {
  int recording;
  int finishing;
  int final_reason;
  char* dir;   /* where the files are made: the named directory or a held one */
  char* shown; /* the directory as named, for messages, reports and relative switches */
  char* pending_dir;
  char* pending_shown;
  char* pending_cont;
  int pending_fd; /* the held directory of the pending switch, or -1 */
  int held[SCRIBCTRLFL_MAX_HELD_DIRS];
  int held_count;
  int left_fd; /* the held directory the last switch left, or -1 */
  int endless;
  void* session;
  int switch_failure_reported;
  int unfinished_keys, unfinished_mots;
  int max_unfinished_keys, max_unfinished_mots;
  int set_length_on, set_length_secs;
  int total_length_on;
  timediff total_length;
  float ratio;
  int ratio_on;
  int ratio_threshold_kb;
  uint64_t ratio_mark;
  int fs_on;
  int fs_start_limit, fs_running_limit;
  uint64_t fs_interval_words, fs_mark;
  int span_on;
  timediff span;
  int watch_registered;
  ScribCtrlHost_Timer *set_length_timer, *total_length_timer, *switch_soon_timer, *finish_soon_timer,
      *span_timer, *ratio_timer;
  int glyphs_in_progress;
  struct timeval glyph_id; /* the step (or finish) whose writer flushes them */
  int final_glyphs_pending;
  struct timeval finish_instant;
  ScribCtrlHost_Timer* finish_watch_timer;
  uint64_t finish_activity;
  int finish_quiet_watches; /* watches in a row that saw no progress */
  int writers_killed;
  int layout_writers_given_up; /* a stalled finish found no writer to kill: it waits for none */
  int compressor_killed; /* a mot file's compressor stalled: the finish says Killed */
  int telling;           /* the finish's progress goes to standard error */
  int told;              /* and some of it went */
  int sound_given_up;    /* a finish given up does not wait for the sound recorder */
  ScribCtrlHost_Timer* tell_timer;
  ScribCtrlFL_KeyfileRec* sets;
  int set_count, set_room;
} FL;

/* ---- timers ---- */

static void RemoveTimer(ScribCtrlHost_Timer** t) {
  if (*t) ScribCtrlHost_RemoveTimer(*t);
  *t = NULL;
}

static ScribCtrlHost_Timer* ArmIn(int64_t usecs, ScribCtrlHost_TimerProc cb) {
  KvError err = NULL;
  ScribCtrlHost_Timer* t = ScribCtrlHost_AddRelTimer(usecs, cb, NULL, &err);
  KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL: timer", &err);
  return t;
}

static int64_t Usecs(timediff d) { return KvTimeDiffToUsecsInt64(d); }

/* ---- records ---- */

static int SameId(uint64_t sec, uint64_t usec, const struct timeval* id) {
  return sec == (uint64_t)id->tv_sec && usec == (uint64_t)id->tv_usec;
}

static int Later(struct timeval now, uint64_t sec, uint64_t usec, timediff d) {
  struct timeval start;
  start.tv_sec = (time_t)sec;
  start.tv_usec = (suseconds_t)usec;
  return timercmp(&now, &start, >) && KvTimeDiffToUsecsInt64(KvTimeDiff(now, start)) > Usecs(d);
}

static ScribCtrlFL_KeyfileRec* FindKeyRecord(const struct timeval* id) {
  int i;
  for (i = FL.set_count - 1; i >= 0; i--)
    if (SameId(FL.sets[i].sec, FL.sets[i].usec, id)) return &FL.sets[i];
  return NULL;
}

static ScribCtrlFL_MotfileRec* FindMotRecord(const struct timeval* id) {
  int i, j;
  for (i = FL.set_count - 1; i >= 0; i--)
    for (j = FL.sets[i].mot_count - 1; j >= 0; j--)
      if (SameId(FL.sets[i].mots[j].sec, FL.sets[i].mots[j].usec, id)) return &FL.sets[i].mots[j];
  return NULL;
}

static void FreeSet(ScribCtrlFL_KeyfileRec* set) {
  int j;
  for (j = 0; j < set->mot_count; j++) free(set->mots[j].name);
  free(set->mots);
  free(set->name);
}

static void FreeAllSets(void) {
  int i;
  for (i = 0; i < FL.set_count; i++) FreeSet(&FL.sets[i]);
  free(FL.sets);
  FL.sets = NULL;
  FL.set_count = FL.set_room = 0;
}

static int AppendMot(ScribCtrlFL_KeyfileRec* set, const struct timeval* id) {
  ScribCtrlFL_MotfileRec* m;
  if (set->mot_count == set->mot_room) {
    int room = set->mot_room ? 2 * set->mot_room : 4;
    ScribCtrlFL_MotfileRec* grown = realloc(set->mots, (size_t)room * sizeof *grown);
    if (!grown) return 0;
    set->mots = grown;
    set->mot_room = room;
  }
  m = &set->mots[set->mot_count++];
  memset(m, 0, sizeof *m);
  m->sec = (uint64_t)id->tv_sec;
  m->usec = (uint64_t)id->tv_usec;
  m->watch = 1;
  return 1;
}

static void RegisterBeforeStart(int with_key_file, const struct timeval* id) {
  FL.unfinished_mots++;
  if (with_key_file) {
    ScribCtrlFL_KeyfileRec* set;
    if (FL.set_count == FL.set_room) {
      int room = FL.set_room ? 2 * FL.set_room : 32;
      ScribCtrlFL_KeyfileRec* grown = realloc(FL.sets, (size_t)room * sizeof *grown);
      if (!grown) return;
      FL.sets = grown;
      FL.set_room = room;
    }
    set = &FL.sets[FL.set_count++];
    memset(set, 0, sizeof *set);
    set->sec = (uint64_t)id->tv_sec;
    set->usec = (uint64_t)id->tv_usec;
    FL.unfinished_keys++;
    AppendMot(set, id);
  } else if (FL.set_count > 0) {
    AppendMot(&FL.sets[FL.set_count - 1], id);
  }
}

static void UnregisterAfterFailedStart(const struct timeval* id) {
  if (FindMotRecord(id)) FL.unfinished_mots--;
  if (FindKeyRecord(id)) FL.unfinished_keys--;
}

/* ---- watches ---- */

/* Used share of the filesystem holding path, in millionths; -1 when unknown. A
 * directory a start is still to make is measured on its nearest existing parent: the
 * start limit would otherwise never apply to a new recording directory. */
static int64_t FilesysUsage(const char* path) {
  struct statfs fs;
  KvError err = NULL;
  char* p = path ? strdup(path) : NULL;
  int ok = 0;
  while (p && !(ok = KvUtils_StatFS(p, 0, &fs, &err))) {
    char* slash = strrchr(p, '/');
    KvError_Release(&err); /* a path not made yet: its parent is looked at */
    if (!slash) {
      if (strcmp(p, ".") == 0) break;
      strcpy(p, ".");
    } else if (slash == p) {
      if (p[1] == '\0') break;
      p[1] = '\0';
    } else {
      *slash = '\0';
    }
  }
  free(p);
  KvError_Release(&err); /* released in the loop already */
  if (!ok || fs.f_blocks == 0) return -1;
  return (int64_t)((double)((float)(fs.f_blocks - fs.f_bavail) / (float)fs.f_blocks) * 1000000.0);
}

static int AboveLimit(int64_t usage, int limit) {
  return usage >= 0 && (uint64_t)usage > (uint64_t)(uint32_t)limit;
}

static void SwitchSoonFired(void* data, ScribCtrlHost_Timer* t);
static void FinishSoonFired(void* data, ScribCtrlHost_Timer* t);
static int gScheduledSwitchReason, gScheduledFinishReason;

static void ScheduleSwitch(int reason) {
  RemoveTimer(&FL.set_length_timer);
  if (FL.switch_soon_timer || FL.finish_soon_timer) return;
  gScheduledSwitchReason = reason;
  FL.switch_soon_timer = ArmIn(0, SwitchSoonFired);
}

/* The first cause stands: a mot file that failed on a full disk is then closed without a
 * size, which must not turn the full disk into a vanished file (or any cause into a later
 * consequence of it). */
static void ScheduleFinish(int reason) {
  if (FL.finish_soon_timer) return;
  RemoveTimer(&FL.set_length_timer);
  RemoveTimer(&FL.switch_soon_timer);
  RemoveTimer(&FL.finish_soon_timer);
  RemoveTimer(&FL.span_timer);
  RemoveTimer(&FL.ratio_timer);
  gScheduledFinishReason = reason;
  FL.finish_soon_timer = ArmIn(0, FinishSoonFired);
}

static void SwitchSoonFired(void* data, ScribCtrlHost_Timer* t) {
  (void)data, (void)t;
  FL.switch_soon_timer = NULL;
  if (!FL.finish_soon_timer && FL.recording) ScribCtrlFL_SwitchToNextFile(gScheduledSwitchReason);
}

static void FinishSoonFired(void* data, ScribCtrlHost_Timer* t) {
  (void)data, (void)t;
  FL.finish_soon_timer = NULL;
  if (FL.recording) ScribCtrlFL_FinishRecording(gScheduledFinishReason);
}

static int BelowMax(int count, int max) { return max == -1 || count < max; }

/* The mot files of the newest set against the key file the threshold was taken from. */
static int RatioReached(void) {
  ScribCtrlFL_KeyfileRec* set = &FL.sets[FL.set_count - 1];
  int64_t sum = 0, extra;
  int j;
  for (j = 0; j < set->mot_count; j++) {
    ScribCtrlFL_MotfileRec* m = &set->mots[j];
    struct stat st;
    KvError err = NULL;
    if (!m->watch || !m->name) {
      sum += m->size;
      continue;
    }
    if (!KvUtils_Stat(m->name, 0, &st, &err)) {
      m->watch = 0;
      sum += m->size;
    } else {
      if (st.st_size > m->size) m->size = st.st_size;
      sum += st.st_size >= 0 ? (int64_t)st.st_size : 0;
    }
    KSLog_ReportAndReleaseError(gLog, "size of a recording file", &err);
  }
  if (sum == 0) return 0;
  extra = ScribCtrlGetExtraOutputSize();
  return FL.ratio_threshold_kb < sum / 1000 ||
         (FL.ratio_threshold_kb < (sum + extra) / 1000 && FL.ratio_threshold_kb < sum / 300);
}

static void SwitchForRatio(void) {
  if (BelowMax(FL.unfinished_mots, FL.max_unfinished_mots) &&
      BelowMax(FL.unfinished_keys, FL.max_unfinished_keys))
    ScheduleSwitch(XScribCtrl_MaxSizeReached);
}

/* Microseconds until the newest set is old enough for a switch by the ratio, 0 once it
 * is; rounded up to whole milliseconds, the server's timers' own unit. */
static int64_t UsecsUntilRatioMayStartASet(void) {
  ScribCtrlFL_KeyfileRec* set = &FL.sets[FL.set_count - 1];
  struct timeval now = KvTimeRecorderNow(), start;
  int64_t age = 0;
  if (Later(now, set->sec, set->usec, KvTimeDiffSecs(RATIO_MIN_SET_SECS))) return 0;
  start.tv_sec = (time_t)set->sec;
  start.tv_usec = (suseconds_t)set->usec;
  if (timercmp(&now, &start, >)) age = KvTimeDiffToUsecsInt64(KvTimeDiff(now, start));
  return ((int64_t)RATIO_MIN_SET_SECS * 1000000 - age) / 1000 * 1000 + 1000;
}

static void RatioWaitFired(void* data, ScribCtrlHost_Timer* t);

/* A set that reached its ratio while young gets its switch once it is old enough,
 * whether or not anything is recorded then: the motion data it holds already ask
 * for the next key file. */
static void SwitchForRatioWhenOldEnough(void) {
  int64_t wait = FL.set_count > 0 ? UsecsUntilRatioMayStartASet() : 0;
  if (wait > 0)
    FL.ratio_timer = ArmIn(wait, RatioWaitFired);
  else
    SwitchForRatio();
}

static void RatioWaitFired(void* data, ScribCtrlHost_Timer* t) {
  (void)data, (void)t;
  FL.ratio_timer = NULL;
  if (FL.recording && !FL.finishing) SwitchForRatioWhenOldEnough();
}

static void CheckRatio(uint64_t words) {
  if (!FL.ratio_on || words < FL.ratio_mark + RATIO_CHECK_INTERVAL_WORDS || FL.set_count == 0)
    return;
  FL.ratio_mark = words;
  if (!FL.ratio_timer && RatioReached()) SwitchForRatioWhenOldEnough();
}

static void CheckFilesys(uint64_t words) {
  const char* name;
  if (!FL.fs_on || words < FL.fs_mark + FL.fs_interval_words || FL.set_count == 0) return;
  FL.fs_mark = words;
  name = FL.sets[FL.set_count - 1].name;
  if (name && AboveLimit(FilesysUsage(name), FL.fs_running_limit))
    ScheduleSwitch(XScribCtrl_MaxFsUsageReached);
}

static void WriteEndFrameWatch(struct KvL1OutFile_struct* file, void* data, KvError* err) {
  uint64_t words;
  (void)data, (void)err;
  if (!FL.recording || !FL.watch_registered || !ScribCtrl_File ||
      file != KvL3GetL1OutFile(ScribCtrl_File))
    return;
  words = KvL1GetNumberOfWrittenUINT32(file);
  CheckRatio(words);
  CheckFilesys(words);
}

static void WriteErrorWatch(struct KvL1OutFile_struct* file, void* data, KvErrorRec* error,
                            KvError* err) {
  (void)data, (void)error, (void)err;
  if (!FL.recording || !ScribCtrl_File || file != KvL3GetL1OutFile(ScribCtrl_File)) return;
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "write error on the mot file: finishing\n");
  ScheduleFinish(XScribCtrl_WriteError);
}

static void SetLengthFired(void* data, ScribCtrlHost_Timer* t) {
  (void)data, (void)t;
  FL.set_length_timer = NULL;
  RemoveTimer(&FL.switch_soon_timer);
  if (!FL.finish_soon_timer) ScribCtrlFL_SwitchToNextFile(XScribCtrl_MaxLengthReached);
}

static void TotalLengthFired(void* data, ScribCtrlHost_Timer* t) {
  (void)data, (void)t;
  FL.total_length_timer = NULL;
  if (!FL.finish_soon_timer && FL.recording && !FL.endless)
    ScribCtrlFL_FinishRecording(XScribCtrl_TotalMaxLengthReached);
}

static void SpanFired(void* data, ScribCtrlHost_Timer* t) {
  (void)data, (void)t;
  FL.span_timer = NULL;
  if (!FL.span_on || !FL.recording) return;
  FL.span_timer = ArmIn(Usecs(FL.span), SpanFired);
  if (BelowMax(FL.unfinished_mots, FL.max_unfinished_mots))
    ScribCtrlFL_SwitchToNextMotFile(XScribCtrl_MaxLengthReached);
}

static void RegisterAfterStart(const char* key_name, const char* mot_name,
                               const struct timeval* id, int writer_pid) {
  KvError err = NULL;
  ScribCtrlFL_MotfileRec* m = FindMotRecord(id);
  ScribCtrlFL_KeyfileRec* k = FindKeyRecord(id);
  double size = DEFAULT_KEYFILE_SIZE_FOR_RATIO;
  int i;
  if (m && mot_name) m->name = strdup(mot_name);
  if (k) RemoveTimer(&FL.ratio_timer); /* a new set: its own ratio */
  if (k && key_name) {
    k->name = strdup(key_name);
    k->pid = writer_pid;
  }
  for (i = FL.set_count - 1; i >= 0; i--)
    if (FL.sets[i].finished && FL.sets[i].size > 0) {
      size = (double)FL.sets[i].size;
      break;
    }
  FL.ratio_threshold_kb = (int)(size * FL.ratio / 1000.0);
  FL.ratio_on = 1;
  if (!FL.recording) return;
  if (FL.set_length_on) {
    RemoveTimer(&FL.set_length_timer);
    FL.set_length_timer = ArmIn((int64_t)FL.set_length_secs * 1000000, SetLengthFired);
  }
  FL.ratio_mark = FL.fs_mark = 0;
  FL.watch_registered = 1;
  KvL1AddWriteEndFrameCallback(KvL3GetL1OutFile(ScribCtrl_File), WriteEndFrameWatch, NULL, &err);
  KvL1AddWriteErrorCallback(KvL3GetL1OutFile(ScribCtrl_File), WriteErrorWatch, NULL, &err);
  KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL: watches", &err);
}

/* ---- set-up ---- */

static void ReleaseHeldDirs(void);

void ScribCtrlFL_Init(KvError* err) {
  gLog = KSLogSect("KSRecCtrlFL", err);
  FreeAllSets();
  free(FL.dir);
  free(FL.shown);
  free(FL.pending_dir);
  free(FL.pending_shown);
  free(FL.pending_cont);
  ReleaseHeldDirs();
  memset(&FL, 0, sizeof FL);
  FL.pending_fd = -1;
  FL.left_fd = -1;
  FL.max_unfinished_keys = 5;
  FL.max_unfinished_mots = 5;
  FL.ratio = 3.0f;
  FL.span_on = 1;
  FL.span = KvTimeDiffSecs(5);
  ScribCtrlFLSound_Init(err);
}

void ScribCtrlFL_SetMaxLength(int seconds) {
  FL.set_length_on = 1;
  FL.set_length_secs = seconds;
  if (FL.recording) {
    RemoveTimer(&FL.set_length_timer);
    FL.set_length_timer = ArmIn((int64_t)seconds * 1000000, SetLengthFired);
  }
}

void ScribCtrlFL_DisableMaxLength(void) {
  FL.set_length_on = 0;
  RemoveTimer(&FL.set_length_timer);
}

void ScribCtrlFL_SetTotalMaxLength(timediff duration) {
  FL.total_length_on = 1;
  FL.total_length = duration;
  if (FL.recording) {
    RemoveTimer(&FL.total_length_timer);
    FL.total_length_timer = ArmIn(Usecs(duration), TotalLengthFired);
  }
}

void ScribCtrlFL_DisableTotalMaxLength(void) {
  FL.total_length_on = 0;
  RemoveTimer(&FL.total_length_timer);
}

void ScribCtrlFL_SetMaxUnfinishedKeyfilesCount(int n) { FL.max_unfinished_keys = n; }
void ScribCtrlFL_SetMaxUnfinishedMotfilesCount(int n) { FL.max_unfinished_mots = n; }

void ScribCtrlFL_SetMaxFilesysUsage(int start_limit, int running_limit, int interval_bytes) {
  FL.fs_on = 1;
  FL.fs_start_limit = start_limit;
  FL.fs_running_limit = running_limit;
  FL.fs_interval_words = (uint64_t)(uint32_t)interval_bytes / 4;
}

void ScribCtrlFL_DisableMaxFilesysUsage(void) { FL.fs_on = 0; }
void ScribCtrlFL_SetMotionKeyRatio(float ratio) { FL.ratio = ratio; }

void ScribCtrlFL_SetMaxMotfileTimespan(timediff duration) {
  FL.span_on = 1;
  FL.span = duration;
}

void ScribCtrlFL_DisableMaxMotfileTimespan(void) {
  FL.span_on = 0;
  RemoveTimer(&FL.span_timer);
}

int ScribCtrlFL_Active(void) { return FL.recording; }
int ScribCtrlFL_Finishing(void) { return FL.finishing; }

/* ---- directories ---- */

/* A directory a client opened as itself is held open while the recording makes files
 * in it (until it has left it, ReleaseLeftDirs), and its files are made through its
 * held name (base/KvHeldDir.h): in the proxy and in every writer child that name
 * reaches that directory, whatever is done to the directory's own name meanwhile.
 * The name, or null (fd is closed then). */
static char* Hold(int fd, const char* shown) {
  KvError err = NULL;
  char* name = FL.held_count < SCRIBCTRLFL_MAX_HELD_DIRS ? KvUtils_HoldDirectory(fd, shown, &err) : NULL;
  KSLog_ReportAndReleaseError(gLog, "holding the recording directory", &err);
  if (!name) {
    close(fd);
    return NULL;
  }
  FL.held[FL.held_count++] = fd;
  return name;
}

/* A directory held for a switch that is refused is let go at once: the refusals
 * would otherwise use up the room for held directories. */
static void Unhold(int fd) {
  int i;
  for (i = FL.held_count - 1; i >= 0; i--)
    if (FL.held[i] == fd) {
      KvUtils_ReleaseHeldDirectory(fd);
      memmove(&FL.held[i], &FL.held[i + 1], (size_t)(FL.held_count - i - 1) * sizeof FL.held[0]);
      FL.held_count--;
      return;
    }
}

static void ReleaseHeldDirs(void) {
  while (FL.held_count > 0) KvUtils_ReleaseHeldDirectory(FL.held[--FL.held_count]);
  FL.left_fd = -1;
}

static int HeldDirOf(const char* name);
static void ReleaseLeftDirs(void);

/* The directory for the sound recorder, a program of its own: it cannot resolve held
 * names, and a directory held after its start never reaches it, so a held directory
 * is named for it through this process's descriptor table. Where that name does not
 * lead to the held directory (a PID namespace whose /proc is another's, no /proc at
 * all) there is none: null, and no sound is recorded. (A new string.) */
static char* SoundDir(const char* dir) {
  const char* rest = NULL;
  int fd = dir ? KvUtils_ResolveHeldPath(dir, &rest) : AT_FDCWD;
  struct stat held, named;
  char buf[64];
  if (fd == AT_FDCWD) return dir ? strdup(dir) : NULL;
  snprintf(buf, sizeof buf, "/proc/%d/fd/%d", (int)getpid(), fd);
  if (fstat(fd, &held) != 0 || stat(buf, &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    fprintf(stderr, "krel-proxy: no sound is recorded in %s: the sound recorder cannot reach it\n",
            FL.shown ? FL.shown : "the recording directory");
    return NULL;
  }
  return strdup(buf);
}

static void StartSound(void* session) {
  char* dir = SoundDir(FL.dir);
  if (dir) ScribCtrlFLSound_Start(dir, session);
  free(dir);
}

static void SwitchSound(const struct timeval* t) {
  char* dir;
  if (!ScribCtrlFLSound_Pending()) return;
  dir = SoundDir(FL.dir);
  if (dir)
    ScribCtrlFLSound_SwitchDir(t, dir);
  else
    ScribCtrlFLSound_Finish();
  free(dir);
}

/* A name made in FL.dir, with the directory as the client named it (a new string). */
static char* Shown(const char* name) { return KvUtils_ShownPath(name, NULL); }

char* ScribCtrlFL_ShownName(const char* name) { return Shown(name); }

static void FreePendingSwitch(void) {
  if (FL.pending_fd >= 0) Unhold(FL.pending_fd);
  FL.pending_fd = -1;
  free(FL.pending_dir);
  free(FL.pending_shown);
  free(FL.pending_cont);
  FL.pending_dir = FL.pending_shown = FL.pending_cont = NULL;
}

/* 1 when dir is ready in the mode, else 0 with the reason. */
static int PrepareDirectory(const char* dir, int mode, int* reason) {
  struct stat st;
  KvError err = NULL;
  int exists = KvUtils_Stat(dir, KVUTILS_EXACT_NAME, &st, &err);
  *reason = XScribCtrl_InternalError;
  switch (mode) {
    case 0:
      if (!exists) mkdir(dir, 0777);
      break;
    case 1:
      if (exists) {
        *reason = XScribCtrl_RecDirAlreadyExists;
        return 0;
      }
      mkdir(dir, 0777);
      break;
    case 2:
      if (!exists) {
        *reason = XScribCtrl_DirectoryDoesNotExist;
        return 0;
      }
      break;
    case 3:
      if (exists) {
        *reason = XScribCtrl_RecDirAlreadyExists;
        return 0;
      }
      KvUtils_Mkdirhier(dir, 0777, 0, &err);
      KSLog_ReportAndReleaseError(gLog, "making the recording directory", &err);
      break;
    default:
      return 0;
  }
  if (!KvUtils_IsDirectory(dir)) {
    *reason = XScribCtrl_FailedToCreateRecDir;
    return 0;
  }
  return 1;
}

/* ---- start ---- */

int ScribCtrlFL_StartRecording(const char* dir, int dir_mode, int endless, int do_sound, int mute,
                               void* session) {
  return ScribCtrlFL_StartRecordingIn(dir, -1, dir_mode, endless, do_sound, mute, session);
}

int ScribCtrlFL_StartRecordingIn(const char* dir, int dir_fd, int dir_mode, int endless,
                                 int do_sound, int mute, void* session) {
  KvError err = NULL;
  struct timeval t;
  char *key_name, *mot_name;
  int pid, reason;
  (void)mute;
  if (FL.recording || FL.finishing || ScribCtrl_File) {
    if (dir_fd >= 0) close(dir_fd);
    ScribCtrlFL_NotifyFunctions.NotStarted(XScribCtrl_AlreadyRecording, session);
    return 0;
  }
  RemoveTimer(&FL.set_length_timer);
  RemoveTimer(&FL.switch_soon_timer);
  RemoveTimer(&FL.finish_soon_timer);
  RemoveTimer(&FL.span_timer);
  RemoveTimer(&FL.ratio_timer);
  RemoveTimer(&FL.total_length_timer);
  free(FL.dir);
  free(FL.shown);
  ReleaseHeldDirs();
  FL.shown = dir ? strdup(dir) : NULL;
  if (dir_fd >= 0) {
    FL.dir = FL.shown ? Hold(dir_fd, FL.shown) : NULL;
    if (!FL.shown) close(dir_fd);
    dir_mode = 2; /* made and checked by whoever opened it */
  } else {
    FL.dir = dir ? strdup(dir) : NULL;
  }
  FreePendingSwitch();
  FL.endless = endless;
  reason = 0;
  if (!FL.dir)
    reason = XScribCtrl_BadValue;
  else if (FL.fs_on && AboveLimit(FilesysUsage(FL.dir), FL.fs_start_limit))
    reason = XScribCtrl_MaxFsUsageReached;
  else if (!PrepareDirectory(FL.dir, dir_mode, &reason)) {
  } else if (KvRecDir_RefuseIfItHoldsARecording("krel-proxy", FL.dir, FL.shown))
    reason = XScribCtrl_BadDirectory;
  else
    reason = 0;
  if (reason) {
    free(FL.dir);
    free(FL.shown);
    FL.dir = FL.shown = NULL;
    ReleaseHeldDirs();
    ScribCtrlFL_NotifyFunctions.NotStarted(reason, session);
    return 0;
  }
  FL.unfinished_keys = FL.unfinished_mots = 0;
  FL.finishing = 0;
  FL.final_reason = 0;
  FL.glyphs_in_progress = FL.final_glyphs_pending = 0;
  FreeAllSets();
  FL.session = session;
  if (!ScribCtrlHost_RealConnectionLost())
    KvXlibXFontStruct_IndicateStartOfRecording(ScribCtrlHost_RealDisplay(), FL.dir, &err);
  KSKeyRec_IndicateStartOfRecording(FL.dir, &err);
  if (do_sound) StartSound(session);

  t = KvTimeRecorderNow();
  RegisterBeforeStart(1, &t);
  if (!ScribCtrl_Start(FL.dir, NULL, &t, 0, 1, &key_name, &mot_name, &pid, &err)) {
    UnregisterAfterFailedStart(&t);
    KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL_StartRecording", &err);
    ScribCtrlFL_NotifyFunctions.NotStarted(XScribCtrl_CannotOpenFile, session);
    FL.session = NULL;
    KvXlibXFontStruct_IndicateAbortRecording(ScribCtrlHost_RealDisplay(), FL.dir, &err);
    KSKeyRec_IndicateAbortRecording(&err);
    KSLog_ReportAndReleaseError(gLog, "aborting the recording", &err);
    FreeAllSets();
    /* The recorder started for this recording would otherwise record on. */
    ScribCtrlFLSound_Finish();
    return 0;
  }
  FL.recording = 1;
  RegisterAfterStart(key_name, mot_name, &t, pid);
  if (!key_name) ScribCtrlFL_IndicateKeyFileProcessFinished(&t); /* no writer will report */
  free(key_name);
  free(mot_name);
  if (FL.span_on) FL.span_timer = ArmIn(Usecs(FL.span), SpanFired);
  /* The total length counts from the start, not only at the next switch. */
  if (FL.total_length_on && !FL.endless)
    FL.total_length_timer = ArmIn(Usecs(FL.total_length), TotalLengthFired);
  KvXlib_IndicateAfterStartOfRecording(FL.dir, &err);
  KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL_StartRecording", &err);
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "recording started in %s\n", FL.shown);
  ScribCtrlFL_NotifyFunctions.Started(session);
  return 1;
}

/* ---- switching ---- */

static int WriteContinuationMarker(const struct timeval* t) {
  KvError err = NULL;
  char* name = ScribCtrl_FileName(FL.dir, "cnt", t);
  KvUtils_WriteStream* s = name ? KvUtils_OpenWriteStream(name, 1, 0, &err) : NULL;
  int ok = 0;
  if (s) {
    ok = KvUtils_fputs(FL.pending_cont, s, &err) == 0;
    KvUtils_CloseWriteStream(s, 0, &err);
    ok = ok && !KvError_IsSet(&err);
  }
  KSLog_ReportAndReleaseError(gLog, "writing the continuation marker", &err);
  free(name);
  return ok;
}


static int StepSwitch(int with_key_file) {
  KvError err = NULL;
  struct timeval t;
  char *key_name, *mot_name;
  int pid, cont = 0, glyphs = 0;
  const char* new_dir;
  RemoveTimer(&FL.set_length_timer);
  RemoveTimer(&FL.switch_soon_timer);
  RemoveTimer(&FL.finish_soon_timer);
  if (!FL.recording) return 0;
  if (FL.fs_on && AboveLimit(FilesysUsage(FL.dir), FL.fs_start_limit)) {
    ScribCtrlFL_FinishRecording(XScribCtrl_MaxFsUsageReached);
    return 0;
  }
  t = KvTimeRecorderNow();
  if (FL.pending_dir) {
    if (!WriteContinuationMarker(&t)) {
      FreePendingSwitch();
      ScribCtrlFL_NotifyFunctions.NotSwitchedDir(XScribCtrl_WritingCntFileFailed, 1,
                                                 FL.session);
      FL.switch_failure_reported = 1;
      return 0;
    }
    cont = 1;
    with_key_file = 1;
  }
  new_dir = FL.pending_dir;
  KvXlib_IndicateBeforeMotFileSwitch(with_key_file, 0, &err);
  ScribCtrl_Finish(&t, cont, &err);
  FL.watch_registered = 0;
  if (!FL.glyphs_in_progress && !ScribCtrlHost_RealConnectionLost()) {
    FL.glyphs_in_progress = 1;
    FL.glyph_id = t;
    glyphs = 1;
  }
  RegisterBeforeStart(with_key_file, &t);
  if (!ScribCtrl_Start(FL.dir, new_dir, &t, glyphs, with_key_file, &key_name, &mot_name, &pid,
                       &err)) {
    UnregisterAfterFailedStart(&t);
    if (glyphs) FL.glyphs_in_progress = 0;
    FL.pending_fd = -1; /* files of the step may be named through it: held until the finish */
    FreePendingSwitch();
    KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL: step switch", &err);
    ScribCtrlFL_FinishRecording(XScribCtrl_CannotOpenFile);
    return 0;
  }
  if (new_dir) {
    FL.left_fd = HeldDirOf(FL.dir);
    free(FL.dir);
    free(FL.shown);
    FL.dir = FL.pending_dir;
    FL.shown = FL.pending_shown;
    FL.pending_dir = FL.pending_shown = NULL;
    FL.pending_fd = -1; /* held on: the recording's directory now */
    FreePendingSwitch();
    SwitchSound(&t);
    ReleaseLeftDirs();
  }
  RegisterAfterStart(key_name, mot_name, &t, pid);
  if (with_key_file && !key_name) ScribCtrlFL_IndicateKeyFileProcessFinished(&t);
  free(key_name);
  free(mot_name);
  KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL: step switch", &err);
  return 1;
}

static void UnlinkFinalName(const char* name) {
  if (name) KvUtils_Unlink(name);
}

/* A set whose key file or a mot file is still being written is not deleted: its
 * writers would leave orphan files, and the finish waits for their reports, which
 * find no record once the set is gone. */
static int SetIsFinished(const ScribCtrlFL_KeyfileRec* set) {
  int j;
  if (!set->finished) return 0;
  for (j = 0; j < set->mot_count; j++)
    if (!set->mots[j].finished) return 0;
  return 1;
}

/* The held directory a name lies in, or -1. */
static int HeldDirOf(const char* name) {
  const char* rest;
  int fd = name ? KvUtils_ResolveHeldPath(name, &rest) : AT_FDCWD;
  return fd == AT_FDCWD ? -1 : fd;
}

static int SetDir(const ScribCtrlFL_KeyfileRec* set) {
  return HeldDirOf(set->name ? set->name : set->mot_count > 0 ? set->mots[0].name : NULL);
}

static void RenameToShown(char** name) {
  char* shown = *name ? Shown(*name) : NULL;
  free(*name);
  *name = shown;
}

/* A recording that switches often would soon have no room for held directories:
 * one the recording has left is let go once nothing of it is made there any more,
 * that is no file set there is still being written, and it is not the directory
 * left last, where the sound recorder may still end its file through this process's
 * descriptor (SoundDir). The names of its sets become the names as shown, so that
 * the descriptor's number, once used again, never leads them elsewhere. */
static void ReleaseLeftDirs(void) {
  const int current = HeldDirOf(FL.dir);
  int i = 0, j, k;
  while (i < FL.held_count) {
    const int fd = FL.held[i];
    int busy = fd == current || fd == FL.left_fd || fd == FL.pending_fd;
    for (j = 0; j < FL.set_count && !busy; j++)
      busy = SetDir(&FL.sets[j]) == fd && !SetIsFinished(&FL.sets[j]);
    if (busy) {
      i++;
      continue;
    }
    for (j = 0; j < FL.set_count; j++) {
      if (SetDir(&FL.sets[j]) != fd) continue;
      for (k = 0; k < FL.sets[j].mot_count; k++) RenameToShown(&FL.sets[j].mots[k].name);
      RenameToShown(&FL.sets[j].name);
    }
    Unhold(fd); /* takes it out of held[] */
  }
}

int ScribCtrlFL_RoomForSwitchDir(void) {
  ReleaseLeftDirs();
  if (FL.held_count < SCRIBCTRLFL_MAX_HELD_DIRS) return 1;
  fprintf(stderr,
          "krel-proxy: directory switch refused: the recording still writes into the %d "
          "directories it has left; switch again once their files are written\n",
          FL.held_count - 1);
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "switch refused: %d directories held\n", FL.held_count);
  return 0;
}

int ScribCtrlFL_SwitchToNextFile(int reason) {
  struct timeval now;
  if (!FL.recording) return 0;
  if (FL.span_timer) {
    RemoveTimer(&FL.span_timer);
    FL.span_timer = ArmIn(Usecs(FL.span), SpanFired);
  }
  now = KvTimeRecorderNow();
  if (FL.total_length_on && FL.set_count > 0 &&
      Later(now, FL.sets[0].sec, FL.sets[0].usec, FL.total_length)) {
    if (!FL.endless) {
      ScribCtrlFL_FinishRecording(reason);
      return 0;
    }
    if (FL.set_count >= 2 && Later(now, FL.sets[1].sec, FL.sets[1].usec, FL.total_length) &&
        SetIsFinished(&FL.sets[0])) {
      int j;
      UnlinkFinalName(FL.sets[0].name);
      for (j = 0; j < FL.sets[0].mot_count; j++) UnlinkFinalName(FL.sets[0].mots[j].name);
      FreeSet(&FL.sets[0]);
      memmove(&FL.sets[0], &FL.sets[1], (size_t)(FL.set_count - 1) * sizeof FL.sets[0]);
      FL.set_count--;
    }
  }
  return StepSwitch(1);
}

int ScribCtrlFL_SwitchToNextMotFile(int reason) {
  (void)reason;
  return StepSwitch(0);
}

char* ScribCtrlFL_SwitchDirPath(const char* dir) {
  KvError err = NULL;
  char* path;
  if (!dir || !FL.shown) return NULL;
  path = KvUtils_JoinPathsAndNormalize(FL.shown, dir, 0, &err);
  KSLog_ReportAndReleaseError(gLog, "the switched directory's path", &err);
  return path;
}

void ScribCtrlFL_SwitchRecordingDir(const char* dir, int dir_mode, int relative, void* session) {
  ScribCtrlFL_SwitchRecordingDirIn(dir, -1, dir_mode, relative, session);
}

/* Refuses the switch with reason; a directory held for it is closed. */
static void NotSwitched(int reason, int dir_fd) {
  if (dir_fd >= 0) close(dir_fd);
  ScribCtrlFL_NotifyFunctions.NotSwitchedDir(reason, 1, FL.session);
}

void ScribCtrlFL_SwitchRecordingDirIn(const char* dir, int dir_fd, int dir_mode, int relative,
                                      void* session) {
  KvError err = NULL;
  char *path, *io;
  int reason;
  FL.switch_failure_reported = 0;
  if (!dir || !*dir) {
    NotSwitched(XScribCtrl_MissingDirectory, dir_fd);
    return;
  }
  if (!FL.dir) {
    NotSwitched(XScribCtrl_NotRecording, dir_fd);
    return;
  }
  if (FL.endless) {
    NotSwitched(XScribCtrl_SwitchDirNotSupportedInEndlessMode, dir_fd);
    return;
  }
  path = ScribCtrlFL_SwitchDirPath(dir);
  if (!path) {
    NotSwitched(XScribCtrl_BadDirectory, dir_fd);
    return;
  }
  io = dir_fd >= 0 ? Hold(dir_fd, path) : strdup(path);
  if (!io) {
    free(path);
    NotSwitched(XScribCtrl_InternalError, -1);
    return;
  }
  if (dir_fd >= 0) dir_mode = 2; /* made and checked by whoever opened it */
  if (!PrepareDirectory(io, dir_mode, &reason)) {
  } else if (KvRecDir_RefuseIfItHoldsARecording("krel-proxy", io, path)) {
    reason = XScribCtrl_BadDirectory;
  } else if (KvUtils_Access(io, W_OK | X_OK) != 0) {
    /* The switch closes the running file set before it opens the next one: a
     * directory that takes no file would end the recording, so it records on here. */
    reason = XScribCtrl_BadDirectory;
  } else {
    reason = 0;
  }
  if (reason) {
    free(path);
    free(io);
    if (dir_fd >= 0) Unhold(dir_fd);
    NotSwitched(reason, -1);
    return;
  }
  FreePendingSwitch();
  FL.pending_fd = dir_fd;
  FL.pending_dir = io;
  FL.pending_shown = path;
  if (relative) {
    char* base = KvUtils_NormalizePath(FL.shown, 0, &err);
    FL.pending_cont = base ? KvUtils_NormalizeDirPathAndMakeRelative(path, base, 0, &err) : NULL;
    free(base);
    KSLog_ReportAndReleaseError(gLog, "the continued directory's path", &err);
  }
  if (!FL.pending_cont) FL.pending_cont = strdup(path);
  (void)session;
  path = strdup(path); /* the pending copy becomes the recording directory's name */
  if (ScribCtrlFL_SwitchToNextFile(XScribCtrl_DueToSwitchDir)) {
    ScribCtrlFL_NotifyFunctions.SwitchedDir(dir, path, FL.session);
  } else if (!FL.switch_failure_reported) {
    int still = FL.recording && FL.dir && ScribCtrl_File;
    ScribCtrlFL_NotifyFunctions.NotSwitchedDir(XScribCtrl_SwitchToNextFileFailed, still,
                                               FL.session);
  }
  free(path);
}

/* ---- finish ---- */

int ScribCtrlFL_RecordingFailed;

/* Reasons that mean files of the recording were lost, not a limit or a request. */
static int IsFailure(int reason) {
  switch (reason) {
    case XScribCtrl_CannotOpenFile:
    case XScribCtrl_WriteError:
    case XScribCtrl_FileDisappeared:
    case XScribCtrl_ChildprocessDiedUnexpectedly:
    case XScribCtrl_Killed:
    case XScribCtrl_InternalError:
    case SCRIBCTRLFL_REASON_KEYFILE_WRITER_LOST:
      return 1;
    default:
      return 0;
  }
}

static void CompleteFinish(void) {
  void* session = FL.session;
  /* The reports that the killed writers' ends cause must not hide why. */
  int reason = FL.writers_killed || FL.compressor_killed ? XScribCtrl_Killed : FL.final_reason;
  RemoveTimer(&FL.finish_watch_timer);
  RemoveTimer(&FL.tell_timer);
  FL.compressor_killed = 0;
  FL.sound_given_up = 0;
  if (FL.told && !IsFailure(reason))
    fprintf(stderr, "krel-proxy: the recording in %s is complete\n", FL.shown ? FL.shown : "?");
  FL.telling = FL.told = 0;
  if (IsFailure(reason)) {
    /* Seen by whoever runs the proxy, not only by the session's clients. */
    const char* text = XScribCtrl_ReasonToString(reason);
    ScribCtrlFL_RecordingFailed = 1;
    fprintf(stderr, "krel-proxy: the recording in %s ended with an error: %s (%d)\n",
            FL.shown ? FL.shown : "?", text ? text : "unknown reason", reason);
  }
  FreeAllSets();
  free(FL.dir);
  free(FL.shown);
  FL.dir = FL.shown = NULL;
  ReleaseHeldDirs();
  FreePendingSwitch();
  FL.finishing = 0;
  FL.session = NULL;
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "recording finished, reason %d\n", reason);
  ScribCtrlFL_NotifyFunctions.Finished(reason, session);
}

static void CheckCompletion(void);

static void ForkFinalGlyphWriter(void) {
  KvError err = NULL;
  FL.final_glyphs_pending = 0;
  if (ScribCtrlHost_RealConnectionLost()) return;
  FL.glyph_id = FL.finish_instant;
  FL.glyphs_in_progress = ScribCtrl_ForkGlyphWriter("write-gly-files-at-finish-recording", FL.dir,
                                                    &FL.finish_instant, 1, &err);
  KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL: final glyph writer", &err);
}

/* The finish completes when every key and mot file is finished and the final
 * glyph writer has reported or ended. */
static void CheckCompletion(void) {
  if (!FL.finishing || FL.unfinished_keys > 0 || FL.unfinished_mots > 0) return;
  if (FL.final_glyphs_pending) {
    if (!FL.glyphs_in_progress) ForkFinalGlyphWriter();
    if (FL.glyphs_in_progress) return;
  }
  if (FL.glyphs_in_progress) return;
  /* A layout file written after the finish would be named by no file, or by a file
   * whose recording looked whole before its layout was there. */
  if (KSKeyRec_LayoutWritersRunning() && !FL.layout_writers_given_up) return;
  /* The sound recorder's own end completes it later. */
  if (ScribCtrlFLSound_Pending() && !FL.sound_given_up) return;
  CompleteFinish();
}

void ScribCtrlFL_IndicateSoundRecordingEnded(void) { CheckCompletion(); }

void ScribCtrlFL_IndicateLayoutWriterEnded(void) { CheckCompletion(); }

/* The finish's progress: the writers' activity and what is still unfinished. */
static uint64_t FinishActivity(void) {
  return ScribCtrl_WritersActivity() + (uint64_t)FL.unfinished_keys * 1000003u +
         (uint64_t)FL.unfinished_mots * 1009u + (uint64_t)FL.glyphs_in_progress * 7u +
         (uint64_t)KSKeyRec_LayoutWritersRunning() * 13u +
         (uint64_t)FL.final_glyphs_pending;
}

static void KillStalledWriters(int quiet_secs) {
  int pids[SCRIBCTRL_MAX_WRITERS], n, i;
  char list[SCRIBCTRL_MAX_WRITERS * 12 + 1];
  size_t used = 0;
  n = ScribCtrl_KillWriters(pids);
  list[0] = '\0';
  for (i = 0; i < n && used + 12 < sizeof list; i++)
    used += (size_t)snprintf(list + used, sizeof list - used, " %d", pids[i]);
  if (n > 0) FL.writers_killed = 1;
  fprintf(stderr,
          "krel-proxy: the recording in %s could not finish: its writers did nothing for %d s; "
          "killed%s%s, their files keep their in-progress names\n",
          FL.shown ? FL.shown : "?", quiet_secs, n ? " pids" : " none", list);
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "stalled finish: killed %d writers:%s\n", n, list);
  if (n == 0) {
    /* Nothing left to wait for that could still report: what is unfinished
     * stays so on disk. */
    FL.unfinished_keys = FL.unfinished_mots = 0;
    FL.glyphs_in_progress = FL.final_glyphs_pending = 0;
    FL.layout_writers_given_up = 1;
    CheckCompletion();
  }
}

/* Stalled means quiet at every watch for the whole stall time, counted in watches, not
 * read off the clock: a proxy that was itself kept from running for a while (a loaded
 * machine) comes back to one late watch, and the writers that could not progress while
 * it did not answer them must not be taken for stalled. */
static void FinishWatchFired(void* data, ScribCtrlHost_Timer* t) {
  uint64_t activity;
  (void)data, (void)t;
  FL.finish_watch_timer = NULL;
  if (!FL.finishing) return;
  activity = FinishActivity();
  if (activity != FL.finish_activity) {
    FL.finish_activity = activity;
    FL.finish_quiet_watches = 0;
  } else if ((FL.unfinished_keys > 0 || FL.unfinished_mots > 0 || FL.glyphs_in_progress ||
              FL.final_glyphs_pending) &&
             (++FL.finish_quiet_watches >= FINISH_STALL_USECS / FINISH_WATCH_USECS ||
              (FL.finish_quiet_watches >= FINISH_STOPPED_STALL_USECS / FINISH_WATCH_USECS &&
               ScribCtrl_AWriterIsStopped()))) {
    /* (A finish that waits only for the sound recorder is the sound link's.) */
    int quiet_secs = (int)((int64_t)FL.finish_quiet_watches * FINISH_WATCH_USECS / 1000000);
    FL.finish_quiet_watches = 0;
    KillStalledWriters(quiet_secs);
    if (!FL.finishing) return;
  }
  FL.finish_watch_timer = ArmIn(FINISH_WATCH_USECS, FinishWatchFired);
}

static void WatchFinish(void) {
  RemoveTimer(&FL.finish_watch_timer);
  FL.writers_killed = 0;
  FL.layout_writers_given_up = 0;
  FL.finish_activity = FinishActivity();
  FL.finish_quiet_watches = 0;
  FL.finish_watch_timer = ArmIn(FINISH_WATCH_USECS, FinishWatchFired);
}

void ScribCtrlFL_FinishRecording(int reason) {
  KvError err = NULL;
  char* end_name;
  RemoveTimer(&FL.set_length_timer);
  RemoveTimer(&FL.switch_soon_timer);
  RemoveTimer(&FL.finish_soon_timer);
  RemoveTimer(&FL.span_timer);
  RemoveTimer(&FL.ratio_timer);
  RemoveTimer(&FL.total_length_timer);
  if (!FL.recording) return;
  KSKeyRec_IndicateBeforeFinishRecording(&err);
  KvXlib_IndicateBeforeEndOfRecording(&err);
  FL.finish_instant = KvTimeRecorderNow();
  ScribCtrl_Finish(NULL, 0, &err);
  FL.watch_registered = 0;
  end_name = ScribCtrl_FileName(FL.dir, "end", &FL.finish_instant);
  if (end_name) {
    /* A name of its own, made new: a link planted under it in a directory the client
     * may write must not make the proxy create or empty a file elsewhere. */
    int fd = KvUtils_OpenWriteFile(end_name, O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | KVUTILS_EXACT_NAME,
                                   0666, &err);
    if (fd >= 0) KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, &err);
    free(end_name);
  }
  KSLog_ReportAndReleaseError(gLog, "ScribCtrlFL_FinishRecording", &err);
  FL.recording = 0;
  FL.final_reason = reason;
  FL.finishing = 1;
  FL.final_glyphs_pending = 1;
  ScribCtrlFLSound_Finish();
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "finishing, reason %d: %d key and %d mot files unfinished\n",
              reason, FL.unfinished_keys, FL.unfinished_mots);
  if (!FL.glyphs_in_progress) ForkFinalGlyphWriter();
  WatchFinish();
  CheckCompletion();
}

void ScribCtrlFL_GetCurrentFileInfo(int* recording, char** key_name, char** mot_name,
                                    struct timeval* file_id) {
  ScribCtrlFL_KeyfileRec* set;
  *recording = FL.recording;
  *key_name = *mot_name = NULL;
  file_id->tv_sec = file_id->tv_usec = 0;
  if (!FL.recording || FL.set_count == 0) return;
  set = &FL.sets[FL.set_count - 1];
  *key_name = Shown(set->name);
  if (set->mot_count > 0) *mot_name = Shown(set->mots[set->mot_count - 1].name);
  file_id->tv_sec = (time_t)set->sec;
  file_id->tv_usec = (suseconds_t)set->usec;
}

void ScribCtrlFL_Indicate_XServerIsShuttingDown(void) { ScribCtrlHost_SoundRecIndicateShuttingDown(); }

/* ---- a finish that somebody waits for ---- */

static int Listed(char** names, int count, const char* name) {
  int i;
  for (i = 0; i < count; i++)
    if (strcmp(names[i], name) == 0) return 1;
  return 0;
}

/* One file still being written, under its in-progress name as its user named it, with
 * what it holds so far; nothing when it is no longer there (written meanwhile). */
static void DescribeFile(FILE* out, int* first, const char* in_progress) {
  struct stat st;
  KvError err = NULL;
  char* shown;
  if (!KvUtils_Stat(in_progress, KVUTILS_EXACT_NAME, &st, &err)) {
    KvError_Release(&err);  /* a file that is not there has nothing to describe */
    return;
  }
  shown = Shown(in_progress);
  fprintf(out, "%s%s (%lld bytes so far)", *first ? "" : ", ", shown ? shown : in_progress,
          (long long)st.st_size);
  *first = 0;
  free(shown);
}

/* What the finish still writes: the files under their in-progress names with their
 * sizes so far, and the recorded bytes still waiting for a compressor (a new string). */
static char* DescribeUnwritten(void) {
  char* text = NULL;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  char* names[2 * SCRIBCTRLFL_MAX_HELD_DIRS + 64];
  int count = 0, first = 1, i, j;
  uint64_t waiting = ScribCtrl_MotDataWaiting();
  KvError err = NULL;
  DIR* d;
  if (!out) return NULL;
  for (i = 0; i < FL.set_count; i++) {
    if (!FL.sets[i].finished && FL.sets[i].name && count < (int)(sizeof names / sizeof names[0]))
      names[count++] = KvUtils_MakeInProgressName(FL.sets[i].name, &err);
    for (j = 0; j < FL.sets[i].mot_count; j++)
      if (!FL.sets[i].mots[j].finished && FL.sets[i].mots[j].name &&
          count < (int)(sizeof names / sizeof names[0]))
        names[count++] = KvUtils_MakeInProgressName(FL.sets[i].mots[j].name, &err);
  }
  KSLog_ReportAndReleaseError(gLog, "in-progress names of the files", &err);
  for (i = 0; i < count; i++)
    if (names[i]) DescribeFile(out, &first, names[i]);
  /* The glyph and keyboard-layout writers' files: every other in-progress name there. */
  d = FL.dir ? KvUtils_OpenDir(FL.dir, &err) : NULL;
  KSLog_ReportAndReleaseError(gLog, "listing the recording directory", &err);
  if (d) {
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      char* path;
      if (e->d_name[0] != '_') continue;
      path = KvUtils_JoinPaths(FL.dir, e->d_name, &err);
      KvError_Release(&err); /* a name left out of a progress line */
      if (!path) continue;
      if (!Listed(names, count, path)) DescribeFile(out, &first, path);
      free(path);
    }
    KvUtils_CloseDir(d, &err);
    KvError_Release(&err);  /* a listing only read: its close changes nothing found */
  }
  for (i = 0; i < count; i++) free(names[i]);
  if (waiting > 0)
    fprintf(out, "%s%llu bytes of the recording that its compressor has still to take", first ? "" : "; ",
            (unsigned long long)waiting);
  else if (first)
    fprintf(out, "the last reports of its writers");
  fclose(out);
  return text;
}

static void TellFired(void* data, ScribCtrlHost_Timer* t) {
  char* what;
  (void)data, (void)t;
  FL.tell_timer = NULL;
  if (!FL.telling) return;
  if (!FL.finishing) {
    /* A recording that is still to be finished (a session's own finish comes first). */
    if (FL.recording) FL.tell_timer = ArmIn(FINISH_TELL_FIRST_USECS, TellFired);
    return;
  }
  what = DescribeUnwritten();
  if (!FL.told)
    fprintf(stderr,
            "krel-proxy: shutting down: the clients are closed, and the recording in %s is being "
            "finished, still writing %s. A second SIGTERM or SIGINT ends krel-proxy at once, and "
            "what is not written yet is lost.\n",
            FL.shown ? FL.shown : "?", what ? what : "its files");
  else
    fprintf(stderr, "krel-proxy: finishing the recording in %s: still writing %s\n",
            FL.shown ? FL.shown : "?", what ? what : "its files");
  FL.told = 1;
  free(what);
  FL.tell_timer = ArmIn(FINISH_TELL_EVERY_USECS, TellFired);
}

void ScribCtrlFL_TellProgressOfFinish(void) {
  if (FL.telling || (!FL.recording && !FL.finishing)) return;
  FL.telling = 1;
  RemoveTimer(&FL.tell_timer);
  FL.tell_timer = ArmIn(FINISH_TELL_FIRST_USECS, TellFired);
}

void ScribCtrlFL_GiveUpFinish(void) {
  int pids[SCRIBCTRL_MAX_WRITERS], n;
  char* what;
  if (!FL.finishing) return;
  what = DescribeUnwritten();
  /* Nothing is rescued into files now: the disk is what nobody waits for. */
  ScribCtrl_DropMotData();
  n = ScribCtrl_KillWriters(pids);
  fprintf(stderr,
          "krel-proxy: not waiting for the recording in %s any more: what was not written yet is "
          "lost (%s); its %d writers are killed, their files keep their in-progress names\n",
          FL.shown ? FL.shown : "?", what ? what : "its files", n);
  free(what);
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "finish given up: killed %d writers\n", n);
  FL.writers_killed = 1;
  FL.unfinished_keys = FL.unfinished_mots = 0;
  FL.glyphs_in_progress = FL.final_glyphs_pending = 0;
  FL.layout_writers_given_up = 1;
  FL.sound_given_up = 1;
  FL.telling = 0;
  RemoveTimer(&FL.tell_timer);
  CheckCompletion();
}

/* ---- reports ---- */

static void KeyFileBecameFinished(ScribCtrlFL_KeyfileRec* k) {
  if (k->finished) return;
  k->finished = 1;
  FL.unfinished_keys--;
  CheckCompletion();
}

static void DefineMotfileAsFinished(ScribCtrlFL_MotfileRec* m) {
  if (m->finished) return;
  m->finished = 1;
  FL.unfinished_mots--;
  CheckCompletion();
}

void ScribCtrlFL_IndicateStartedKeyFile(const struct timeval* id) {
  ScribCtrlFL_KeyfileRec* k = FindKeyRecord(id);
  if (k) k->started = 1;
}

void ScribCtrlFL_IndicateKeyFileProcessStarted(const struct timeval* id) {
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "key-file writer of %lu.%06lu started\n",
              (unsigned long)id->tv_sec, (unsigned long)id->tv_usec);
}

void ScribCtrlFL_IndicateFinishedKeyFile(const struct timeval* id, int64_t size) {
  ScribCtrlFL_KeyfileRec* k = FindKeyRecord(id);
  if (!k) return;
  if (size < 0) {
    if (FL.finishing)
      FL.final_reason = XScribCtrl_WriteError;
    else if (FL.recording)
      ScheduleFinish(size == SCRIBCTRLFL_KEYFILE_FAILED ? XScribCtrl_WriteError : XScribCtrl_FileDisappeared);
  } else {
    k->size = size;
  }
  KeyFileBecameFinished(k);
}

void ScribCtrlFL_IndicateKeyFileProcessFinished(const struct timeval* id) {
  ScribCtrlFL_KeyfileRec* k = FindKeyRecord(id);
  if (!k || k->finished) return;
  KSLOG_ENTRY(gLog, "ScribCtrlFL", "key-file writer of %lu.%06lu ended without its key file\n",
              (unsigned long)id->tv_sec, (unsigned long)id->tv_usec);
  if (FL.finishing)
    FL.final_reason = SCRIBCTRLFL_REASON_KEYFILE_WRITER_LOST;
  else if (FL.recording)
    ScheduleFinish(XScribCtrl_FileDisappeared);
  /* Counted as finished, so that the finish can complete. */
  KeyFileBecameFinished(k);
}

void ScribCtrlFL_IndicateFinalMotFileSize(const struct timeval* id, int64_t size) {
  ScribCtrlFL_MotfileRec* m = FindMotRecord(id);
  if (!m) return;
  if (size < 0) {
    if (!FL.finishing && FL.recording) ScheduleFinish(XScribCtrl_FileDisappeared);
    return;
  }
  m->size = size;
  m->watch = 0;
}

void ScribCtrlFL_IndicateMotFileClosed(const struct timeval* id) {
  ScribCtrlFL_MotfileRec* m = FindMotRecord(id);
  if (m) DefineMotfileAsFinished(m);
}

void ScribCtrlFL_IndicateMotFileSubprocessStarted(const struct timeval* id) {
  ScribCtrlFL_MotfileRec* m = FindMotRecord(id);
  if (m) m->subprocesses++;
}

void ScribCtrlFL_IndicateMotFileSubprocessFinished(const struct timeval* id) {
  ScribCtrlFL_MotfileRec* m = FindMotRecord(id);
  if (!m) return;
  if (--m->subprocesses <= 0) DefineMotfileAsFinished(m);
}

void ScribCtrlFL_IndicateFinishedThisProcessPartOfClosingMotFileWithSubprocesses(
    const struct timeval* id) {
  ScribCtrlFL_MotfileRec* m = FindMotRecord(id);
  if (m && m->subprocesses < 1) DefineMotfileAsFinished(m);
}

void ScribCtrlFL_IndicateMotCompressorLost(int stalled) {
  if (!FL.recording && !FL.finishing) return;
  if (stalled) FL.compressor_killed = 1;
  if (FL.recording)
    ScheduleFinish(stalled ? XScribCtrl_Killed : XScribCtrl_WriteError);
  else if (!stalled && !IsFailure(FL.final_reason))
    FL.final_reason = XScribCtrl_WriteError;
}

static void GlyphsWritten(const struct timeval* id) {
  /* Only the writer that carries the current flush ends it; a late report of
   * an earlier one changes nothing. */
  if (!FL.glyphs_in_progress || !id || !SameId((uint64_t)FL.glyph_id.tv_sec,
                                               (uint64_t)FL.glyph_id.tv_usec, id))
    return;
  FL.glyphs_in_progress = 0;
  if (!FL.finishing) return;
  if (FL.final_glyphs_pending)
    ForkFinalGlyphWriter();
  CheckCompletion();
}

void ScribCtrlFL_IndicateFinishedWritingGlyphs(const struct timeval* id, uint32_t generation) {
  (void)generation;
  /* The writer reports before the file writers of its compressed glyph files are done:
   * a finish, which says the recording is whole, waits for the writer's end, which
   * comes after theirs. */
  if (FL.finishing) return;
  GlyphsWritten(id);
}

void ScribCtrlFL_IndicateGlyphWriterEnded(const struct timeval* id) { GlyphsWritten(id); }
